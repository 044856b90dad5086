#include "trust/tufrepository.h"

#include "trust/tufkeys.h"
#include "trust/tufmetadata.h"
#include "util/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace tessaro {

namespace {

const QString RootRole = QStringLiteral("root");
const QString TimestampRole = QStringLiteral("timestamp");
const QString SnapshotRole = QStringLiteral("snapshot");
const QString TargetsRole = QStringLiteral("targets");

QString StateFileName(const QString &role)
{
    return role + QStringLiteral(".json");
}

void CheckNotExpired(const TTufMetadata &md, const QDateTime &now, const QString &fileName)
{
    if (now >= md.Expires)
        throw ETrustError(TTrustFailure::Expired,
                          QStringLiteral("Срок действия метаданных роли %1 (%2) истёк %3.")
                              .arg(md.Type, fileName, md.Expires.toString(Qt::ISODate)));
}

QString MetadataPath(const QString &name)
{
    return QStringLiteral("metadata/") + name;
}

} // namespace

struct TTrustedRepository::TImpl
{
    QByteArray InitialRoot;
    QString Folder;
    std::function<QDateTime()> Now;
    std::optional<TTufMetadata> Root, Timestamp, Snapshot, Targets;

    QString StatePath(const QString &role) const { return Folder + u'/' + StateFileName(role); }

    [[noreturn]] void Damaged(const QString &role, const QString &why) const
    {
        throw ETrustError(TTrustFailure::StateDamaged,
                          QStringLiteral("Файл доверенного состояния %1 повреждён: %2. Удалите его, чтобы "
                                         "снова довериться только настроенному корневому ключу.")
                              .arg(QDir::toNativeSeparators(StatePath(role)), why));
    }

    // The stored file of role, or nothing when none is stored. Anything unreadable is damage.
    std::optional<TTufMetadata> ReadState(const QString &role) const
    {
        const QString path = StatePath(role);
        if (!QFileInfo::exists(path))
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            Damaged(role, file.errorString());
        const QByteArray text = file.read(TufTargetsMaxBytes + 1);
        try {
            return ParseTufMetadata(text, role, path);
        } catch (const ETrustError &e) {
            Damaged(role, e.Message());
        }
    }

    // A stored file checked against the trusted root: a stored file that no longer verifies was
    // not written by this client (or not under this root) and is damage, not a reason to start over.
    std::optional<TTufMetadata> ReadVerifiedState(const QString &role) const
    {
        std::optional<TTufMetadata> md = ReadState(role);
        if (md)
            VerifyStored(*Root, role, *md);
        return md;
    }

    // A stored file that its signer's keys do not vouch for is damage, named with its file.
    void VerifyStored(const TTufMetadata &signer, const QString &role, const TTufMetadata &md) const
    {
        try {
            VerifyTufRole(signer, role, md, StatePath(role));
        } catch (const ETrustError &e) {
            Damaged(role, e.Message());
        }
    }

    void WriteState(const QString &role, const QByteArray &text) const { WriteTufFile(StatePath(role), text); }

    void RemoveState(const QString &role)
    {
        const QString path = StatePath(role);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw EInOutError(QStringLiteral("Cannot remove %1").arg(path));
    }

    // The configured root or the stored one, whichever is newer; either must be signed by itself.
    void LoadRoot()
    {
        const QString initialName = QStringLiteral("root.json");
        TTufMetadata initial = ParseTufMetadata(InitialRoot, RootRole, initialName);
        VerifyTufRole(initial, RootRole, initial, initialName);
        std::optional<TTufMetadata> stored = ReadState(RootRole);
        if (stored)
            VerifyStored(*stored, RootRole, *stored);
        if (stored && stored->Version >= initial.Version) {
            Root = std::move(stored);
            return;
        }
        if (stored)
            ForgetOnRotation(*stored, initial);
        Root = std::move(initial);
        WriteState(RootRole, InitialRoot);
    }

    // New timestamp or snapshot keys make the stored timestamp and snapshot meaningless: a
    // compromised key may have pushed their versions far ahead, which the new keys undo.
    void ForgetOnRotation(const TTufMetadata &oldRoot, const TTufMetadata &newRoot)
    {
        const auto changed = [&](const QString &role) {
            return oldRoot.Roles.at(role.toStdString()) != newRoot.Roles.at(role.toStdString());
        };
        if (changed(TimestampRole) || changed(SnapshotRole)) {
            RemoveState(TimestampRole);
            RemoveState(SnapshotRole);
        }
    }

    QByteArray Fetch(ITufFetcher &fetcher, const QString &path, qint64 maxLength, const QString &role) const
    {
        std::optional<QByteArray> data = fetcher.Fetch(path, maxLength);
        if (!data)
            throw ETrustError(TTrustFailure::MetadataMissing,
                              QStringLiteral("Репозиторий не отдаёт метаданные роли %1 (%2): без них подлинность "
                                             "не проверить.")
                                  .arg(role, path));
        if (data->size() > maxLength)
            throw ETrustError(
                TTrustFailure::WrongLength,
                QStringLiteral("Метаданные роли %1 (%2) длиннее допустимых %3 байт.").arg(role, path).arg(maxLength));
        return *std::move(data);
    }

    void UpdateRoot(ITufFetcher &fetcher)
    {
        for (int step = 0; step < TufMaxRootRotations; ++step) {
            const QString path = MetadataPath(QStringLiteral("%1.root.json").arg(Root->Version + 1));
            std::optional<QByteArray> text = fetcher.Fetch(path, TufRootMaxBytes);
            if (!text)
                break;
            if (text->size() > TufRootMaxBytes)
                throw ETrustError(TTrustFailure::WrongLength,
                                  QStringLiteral("Метаданные роли root (%1) длиннее допустимых %2 байт.")
                                      .arg(path)
                                      .arg(TufRootMaxBytes));
            TTufMetadata next = ParseTufMetadata(*text, RootRole, path);
            // Signed by the root trusted so far and by the new one itself.
            VerifyTufRole(*Root, RootRole, next, path);
            VerifyTufRole(next, RootRole, next, path);
            if (next.Version != Root->Version + 1)
                throw ETrustError(next.Version <= Root->Version ? TTrustFailure::RolledBack
                                                                : TTrustFailure::VersionMismatch,
                                  QStringLiteral("Файл %1 содержит версию %2 роли root вместо %3.")
                                      .arg(path)
                                      .arg(next.Version)
                                      .arg(Root->Version + 1));
            ForgetOnRotation(*Root, next);
            WriteState(RootRole, *text);
            Root = std::move(next);
        }
    }

    void UpdateTimestamp(ITufFetcher &fetcher, const QDateTime &now)
    {
        const QString path = MetadataPath(StateFileName(TimestampRole));
        const QByteArray text = Fetch(fetcher, path, TufTimestampMaxBytes, TimestampRole);
        TTufMetadata fresh = ParseTufMetadata(text, TimestampRole, path);
        VerifyTufRole(*Root, TimestampRole, fresh, path);
        bool keep = false;
        if (Timestamp) {
            const int trustedSnapshot = Timestamp->Meta.at("snapshot.json").Version;
            const int freshSnapshot = fresh.Meta.at("snapshot.json").Version;
            if (fresh.Version < Timestamp->Version)
                throw ETrustError(
                    TTrustFailure::RolledBack,
                    QStringLiteral("Метаданные роли timestamp (%1) версии %2 старее уже проверенной версии %3.")
                        .arg(path)
                        .arg(fresh.Version)
                        .arg(Timestamp->Version));
            if (freshSnapshot < trustedSnapshot)
                throw ETrustError(TTrustFailure::RolledBack,
                                  QStringLiteral("Метаданные роли timestamp (%1) называют версию %2 роли snapshot, "
                                                 "старее уже проверенной версии %3.")
                                      .arg(path)
                                      .arg(freshSnapshot)
                                      .arg(trustedSnapshot));
            // The same version again: the one trusted already stays.
            keep = fresh.Version == Timestamp->Version;
        }
        if (!keep)
            Timestamp = std::move(fresh);
        CheckNotExpired(*Timestamp, now, keep ? StatePath(TimestampRole) : path);
        if (!keep)
            WriteState(TimestampRole, text);
    }

    // A role file that the parent lists: downloaded no longer than listed, checked against the
    // listed length and hashes, signed, of the listed version.
    TTufMetadata UpdateListed(ITufFetcher &fetcher, const QString &role, const TTufMetaEntry &entry, qint64 bound,
                              QByteArray &text)
    {
        const QString path = MetadataPath(
            Root->ConsistentSnapshot ? QStringLiteral("%1.%2.json").arg(entry.Version).arg(role) : StateFileName(role));
        text = Fetch(fetcher, path, entry.Length.value_or(bound), role);
        CheckTufContent(text, entry.Length, entry.Hashes, path);
        TTufMetadata fresh = ParseTufMetadata(text, role, path);
        VerifyTufRole(*Root, role, fresh, path);
        if (fresh.Version != entry.Version)
            throw ETrustError(TTrustFailure::VersionMismatch,
                              QStringLiteral("Метаданные роли %1 (%2) версии %3, а роль %4 называет версию %5.")
                                  .arg(role, path)
                                  .arg(fresh.Version)
                                  .arg(role == SnapshotRole ? TimestampRole : SnapshotRole)
                                  .arg(entry.Version));
        return fresh;
    }

    void UpdateSnapshot(ITufFetcher &fetcher, const QDateTime &now)
    {
        QByteArray text;
        TTufMetadata fresh
            = UpdateListed(fetcher, SnapshotRole, Timestamp->Meta.at("snapshot.json"), TufSnapshotMaxBytes, text);
        if (Snapshot) {
            for (const auto &[name, trusted] : Snapshot->Meta) {
                const auto listed = fresh.Meta.find(name);
                if (listed == fresh.Meta.end() || listed->second.Version < trusted.Version)
                    throw ETrustError(TTrustFailure::RolledBack,
                                      QStringLiteral("Метаданные роли snapshot версии %1 называют %2 версии %3, старее "
                                                     "уже проверенной версии %4.")
                                          .arg(fresh.Version)
                                          .arg(QString::fromStdString(name))
                                          .arg(listed == fresh.Meta.end() ? 0 : listed->second.Version)
                                          .arg(trusted.Version));
            }
        }
        CheckNotExpired(fresh, now, MetadataPath(StateFileName(SnapshotRole)));
        Snapshot = std::move(fresh);
        WriteState(SnapshotRole, text);
    }

    void UpdateTargets(ITufFetcher &fetcher, const QDateTime &now)
    {
        QByteArray text;
        TTufMetadata fresh
            = UpdateListed(fetcher, TargetsRole, Snapshot->Meta.at("targets.json"), TufTargetsMaxBytes, text);
        CheckNotExpired(fresh, now, MetadataPath(StateFileName(TargetsRole)));
        CheckNoDelegations(fresh, MetadataPath(StateFileName(TargetsRole)));
        Targets = std::move(fresh);
        WriteState(TargetsRole, text);
    }

    static void CheckNoDelegations(const TTufMetadata &targets, const QString &fileName)
    {
        if (targets.DelegatesRoles)
            throw ETrustError(
                TTrustFailure::Unsupported,
                QStringLiteral("Метаданные роли targets (%1) передают подпись другим ролям (delegations); "
                               "такие репозитории не поддерживаются.")
                    .arg(fileName));
    }

    const TTufMetadata &ReadyTargets() const
    {
        if (!Targets)
            throw ETrustError(TTrustFailure::MetadataMissing,
                              QStringLiteral("Подписанные метаданные targets ещё не проверены."));
        return *Targets;
    }
};

TTrustedRepository::TTrustedRepository(QByteArray initialRootJson, QString stateFolder, std::function<QDateTime()> now)
    : F(std::make_unique<TImpl>())
{
    F->InitialRoot = std::move(initialRootJson);
    F->Folder = std::move(stateFolder);
    F->Now = std::move(now);
}

TTrustedRepository::~TTrustedRepository() = default;

void TTrustedRepository::Refresh(ITufFetcher &fetcher)
{
    // One moment for the whole refresh, so that no file expires half-way through.
    const QDateTime now = F->Now().toUTC();
    F->Root.reset();
    F->Timestamp.reset();
    F->Snapshot.reset();
    F->Targets.reset();
    F->LoadRoot();
    F->UpdateRoot(fetcher);
    CheckNotExpired(*F->Root, now, F->StatePath(RootRole));
    // What was trusted before, for the rollback checks; read after a rotation has removed what
    // the new keys no longer vouch for.
    F->Timestamp = F->ReadVerifiedState(TimestampRole);
    F->Snapshot = F->ReadVerifiedState(SnapshotRole);
    F->UpdateTimestamp(fetcher, now);
    F->UpdateSnapshot(fetcher, now);
    F->UpdateTargets(fetcher, now);
}

void TTrustedRepository::LoadTrusted()
{
    const QDateTime now = F->Now().toUTC();
    F->Root.reset();
    F->Timestamp.reset();
    F->Snapshot.reset();
    F->Targets.reset();
    {
        F->LoadRoot();
        CheckNotExpired(*F->Root, now, F->StatePath(RootRole));
        std::optional<TTufMetadata> timestamp = F->ReadVerifiedState(TimestampRole);
        std::optional<TTufMetadata> snapshot = F->ReadVerifiedState(SnapshotRole);
        std::optional<TTufMetadata> targets = F->ReadVerifiedState(TargetsRole);
        if (!timestamp || !snapshot || !targets)
            throw ETrustError(
                TTrustFailure::MetadataMissing,
                QStringLiteral("В папке %1 нет проверенных метаданных репозитория: он ещё не был проверен "
                               "при связи с сервером.")
                    .arg(QDir::toNativeSeparators(F->Folder)));
        // The stored files must still belong together, as they did when they were verified.
        const auto matches = [&](const TTufMetadata &md, const TTufMetaEntry &entry, const QString &parent) {
            if (md.Version != entry.Version)
                throw ETrustError(TTrustFailure::VersionMismatch,
                                  QStringLiteral("Сохранённые метаданные роли %1 (%2) версии %3, а роль %4 называет "
                                                 "версию %5.")
                                      .arg(md.Type, F->StatePath(md.Type))
                                      .arg(md.Version)
                                      .arg(parent)
                                      .arg(entry.Version));
        };
        matches(*snapshot, timestamp->Meta.at("snapshot.json"), TimestampRole);
        matches(*targets, snapshot->Meta.at("targets.json"), SnapshotRole);
        // Offline nothing can be frozen by a server: what matters is whether the maker still
        // vouches for the list of files.
        CheckNotExpired(*targets, now, F->StatePath(TargetsRole));
        TImpl::CheckNoDelegations(*targets, F->StatePath(TargetsRole));
        F->Timestamp = std::move(timestamp);
        F->Snapshot = std::move(snapshot);
        F->Targets = std::move(targets);
    }
}

std::optional<TTufTarget> TTrustedRepository::Target(const QString &targetPath) const
{
    const TTufMetadata &targets = F->ReadyTargets();
    const auto it = targets.Targets.find(targetPath);
    if (it == targets.Targets.end())
        return std::nullopt;
    return it->second;
}

void TTrustedRepository::CheckTarget(const QString &targetPath, qint64 length, const QByteArray &sha256Hex) const
{
    const std::optional<TTufTarget> target = Target(targetPath);
    if (!target)
        throw ETrustError(TTrustFailure::NotListed,
                          QStringLiteral("Файл %1 не перечислен в подписанных метаданных targets версии %2.")
                              .arg(targetPath)
                              .arg(TargetsVersion()));
    if (length != target->Length)
        throw ETrustError(TTrustFailure::WrongLength,
                          QStringLiteral("Длина %1 — %2 байт, а подписанные метаданные называют %3.")
                              .arg(targetPath)
                              .arg(length)
                              .arg(target->Length));
    if (target->Sha256.isEmpty() || QString::fromLatin1(sha256Hex).toLower() != target->Sha256)
        throw ETrustError(TTrustFailure::WrongDigest,
                          QStringLiteral("SHA-256 файла %1 не совпадает с подписанными метаданными.").arg(targetPath));
}

int TTrustedRepository::RootVersion() const
{
    return F->Root ? F->Root->Version : 0;
}

int TTrustedRepository::TargetsVersion() const
{
    return F->ReadyTargets().Version;
}

QDateTime TTrustedRepository::TargetsExpires() const
{
    return F->ReadyTargets().Expires;
}

QString TTrustedRepository::TargetFetchPath(const QString &targetPath) const
{
    const std::optional<TTufTarget> target = Target(targetPath);
    if (!F->Root || !F->Root->ConsistentSnapshot || !target || target->Sha256.isEmpty())
        return targetPath;
    const qsizetype slash = targetPath.lastIndexOf(u'/');
    return targetPath.left(slash + 1) + target->Sha256 + u'.' + targetPath.mid(slash + 1);
}

QString TrustStateFolder(const QString &dataFolder, const QString &baseUrl)
{
    return dataFolder + QStringLiteral("/trust/") + Sha256Hex(baseUrl.toUtf8()).left(16);
}

} // namespace tessaro
