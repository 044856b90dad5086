#include "trust/tufrepository.h"

#include "trust/trustedstate.h"
#include "trust/tufdelegation.h"
#include "trust/tufkeys.h"
#include "trust/tufmetadata.h"
#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <set>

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
    // Delegated targets roles loaded since the last refresh, by name. Each is verified again
    // against the delegator of every lookup that reaches it: the name alone vouches for nothing.
    mutable std::map<std::string, TTufMetadata> Delegated;
    QDateTime Moment; // the time of the last refresh or offline load, for the delegated roles' expiry
    bool KeepRootVersions = true;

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
        const QByteArray text = ReadAtMost(file, TufTargetsMaxBytes + 1);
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

    // The stored file of role as the floor for a refresh's rollback checks. A file whose signatures
    // are good but whose keys or threshold the current root no longer vouches for is left out, not
    // damage: a new root may raise a threshold or drop a key, and the next verified file replaces it.
    // A signature that does not verify means the file was changed after it was stored: damage.
    std::optional<TTufMetadata> ReadVouchedState(const QString &role) const
    {
        std::optional<TTufMetadata> md = ReadState(role);
        if (!md)
            return md;
        try {
            VerifyTufRole(*Root, role, *md, StatePath(role));
        } catch (const ETrustError &e) {
            if (e.Failure() == TTrustFailure::BadSignature)
                Damaged(role, e.Message());
            return std::nullopt;
        }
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

    // The state is the user's alone.
    void WriteState(const QString &role, const QByteArray &text) const { WriteTufFile(StatePath(role), text, true); }

    void RemoveState(const QString &role)
    {
        const QString path = StatePath(role);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw EInOutError(QStringLiteral("Cannot remove %1").arg(path));
    }

    // The newest root the stored roots reach from the configured one, each step signed by the
    // step before: the configured root is the only root of trust, whatever the folder holds.
    void LoadRoot()
    {
        const QString initialName = QStringLiteral("root.json");
        TTufMetadata initial = ParseTufMetadata(InitialRoot, RootRole, initialName);
        VerifyTufRole(initial, RootRole, initial, initialName);
        // Without kept versions "root.json" is the root of trust itself: nothing else in the folder is a root.
        TRootChain chain = KeepRootVersions ? TrustedRootChain(initial, InitialRoot, Folder)
                                            : TRootChain {initial, InitialRoot, std::nullopt};
        if (chain.Outdated)
            ForgetOnRotation(*chain.Outdated, chain.Root);
        // "root.json" is the current root for whoever reads the folder; a run cut short after
        // storing a new version may have left the one before.
        const bool stale = [&] {
            QFile current(StatePath(RootRole));
            return !current.open(QIODevice::ReadOnly) || ReadAtMost(current, TufRootMaxBytes + 1) != chain.Text;
        }();
        if (stale)
            WriteState(RootRole, chain.Text);
        Root = std::move(chain.Root);
    }

    // New timestamp or snapshot keys make the stored timestamp and snapshot meaningless: a
    // compromised key may have pushed their versions far ahead, which the new keys undo.
    void ForgetOnRotation(const TTufMetadata &oldRoot, const TTufMetadata &newRoot)
    {
        // A new threshold alone keeps the keys: what they signed still counts where it verifies.
        const auto changed = [&](const QString &role) {
            const std::vector<std::string> &before = oldRoot.Roles.at(role.toStdString()).KeyIds;
            const std::vector<std::string> &after = newRoot.Roles.at(role.toStdString()).KeyIds;
            return std::set<std::string>(before.begin(), before.end())
                != std::set<std::string>(after.begin(), after.end());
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
            // Each version is kept, so every later run can follow the chain from the configured root.
            if (KeepRootVersions)
                WriteTufFile(Folder + u'/' + StoredRootName(next.Version), *text, true);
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

    QString ListedPath(const QString &quotedRole, int version) const
    {
        return MetadataPath(Root->ConsistentSnapshot ? QStringLiteral("%1.%2.json").arg(version).arg(quotedRole)
                                                     : StateFileName(quotedRole));
    }

    // A role file that the parent lists: downloaded no longer than listed, checked against the
    // listed length and hashes, signed, of the listed version.
    TTufMetadata UpdateListed(ITufFetcher &fetcher, const QString &role, const TTufMetaEntry &entry, qint64 bound,
                              QByteArray &text)
    {
        const QString path = ListedPath(role, entry.Version);
        text = Fetch(fetcher, path, entry.Length.value_or(bound), role);
        CheckTufContent(text, entry.Length, entry.Hashes, path);
        TTufMetadata fresh = ParseTufMetadata(text, role, path);
        VerifyTufRole(*Root, role, fresh, path);
        CheckListedVersion(fresh, role, path, role == SnapshotRole ? TimestampRole : SnapshotRole, entry);
        return fresh;
    }

    static void CheckListedVersion(const TTufMetadata &fresh, const QString &role, const QString &path,
                                   const QString &parent, const TTufMetaEntry &entry)
    {
        if (fresh.Version != entry.Version)
            throw ETrustError(TTrustFailure::VersionMismatch,
                              QStringLiteral("Метаданные роли %1 (%2) версии %3, а роль %4 называет версию %5.")
                                  .arg(role, path)
                                  .arg(fresh.Version)
                                  .arg(parent)
                                  .arg(entry.Version));
    }

    // The stored file of a targets role when it is still the one the snapshot lists: of the listed
    // length and hashes, signed by the keys trusted now, of the listed version and not expired.
    // Anything else is fetched again.
    std::optional<TTufMetadata> CurrentStored(const QString &fileName,
                                              const std::function<void(const TTufMetadata &)> &verify,
                                              const TTufMetaEntry &entry, const QDateTime &now) const
    {
        const QString path = Folder + u'/' + fileName;
        if (!QFileInfo::exists(path))
            return std::nullopt;
        try {
            const QByteArray text = ReadBoundedFile(path, TInputBound(TufTargetsMaxBytes));
            CheckTufContent(text, entry.Length, entry.Hashes, path);
            TTufMetadata stored = ParseTufMetadata(text, TargetsRole, path);
            verify(stored);
            if (stored.Version == entry.Version && now < stored.Expires)
                return stored;
        } catch (const Exception &) {
            // Not the current file: fetched again.
        }
        return std::nullopt;
    }

    void UpdateSnapshot(ITufFetcher &fetcher, const QDateTime &now)
    {
        const TTufMetaEntry &entry = Timestamp->Meta.at("snapshot.json");
        if (Snapshot && Snapshot->Version == entry.Version && now < Snapshot->Expires)
            return;
        QByteArray text;
        TTufMetadata fresh = UpdateListed(fetcher, SnapshotRole, entry, TufSnapshotMaxBytes, text);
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
        const TTufMetaEntry &entry = Snapshot->Meta.at("targets.json");
        Targets = CurrentStored(
            StateFileName(TargetsRole), [&](const TTufMetadata &md) { VerifyTufRole(*Root, TargetsRole, md, {}); },
            entry, now);
        if (Targets)
            return;
        QByteArray text;
        TTufMetadata fresh = UpdateListed(fetcher, TargetsRole, entry, TufTargetsMaxBytes, text);
        CheckNotExpired(fresh, now, MetadataPath(StateFileName(TargetsRole)));
        Targets = std::move(fresh);
        WriteState(TargetsRole, text);
    }

    // A delegated role as reached from delegator: the copy loaded before, the stored file or a
    // fresh download, each verified against this delegator's keys for it, of the version the
    // snapshot lists and not expired. Without a fetcher only what is stored counts.
    const TTufMetadata &LoadDelegated(ITufFetcher *fetcher, const TTufChildRole &child,
                                      const TTufMetadata &delegator) const
    {
        const QString role = QString::fromStdString(child.Name);
        const QString quoted = TufQuote(role);
        const QDateTime &now = Moment;
        const auto verify = [&](const TTufMetadata &md, const QString &path) {
            VerifyTufSignatures(delegator.Delegations->Keys, child.Entry, role, md, path);
        };
        const auto listed = Snapshot->Meta.find(child.Name + ".json");
        if (listed == Snapshot->Meta.end())
            throw ETrustError(
                TTrustFailure::NotListed,
                QStringLiteral("Роль %1 не названа в метаданных snapshot версии %2.").arg(role).arg(Snapshot->Version));
        const TTufMetaEntry &entry = listed->second;
        if (const auto loaded = Delegated.find(child.Name); loaded != Delegated.end()) {
            try {
                verify(loaded->second, role);
                return loaded->second;
            } catch (const ETrustError &) {
                // Loaded under another delegator's keys: this one must vouch for a copy itself.
            }
        }
        std::optional<TTufMetadata> md = CurrentStored(
            StateFileName(quoted), [&](const TTufMetadata &m) { verify(m, role); }, entry, now);
        if (!md) {
            if (!fetcher)
                throw ETrustError(
                    TTrustFailure::MetadataMissing,
                    QStringLiteral("Метаданные роли %1 не сохранены: без связи с сервером их не проверить.").arg(role));
            const QString path = ListedPath(quoted, entry.Version);
            const QByteArray text = Fetch(*fetcher, path, entry.Length.value_or(TufTargetsMaxBytes), role);
            CheckTufContent(text, entry.Length, entry.Hashes, path);
            TTufMetadata fresh = ParseTufMetadata(text, TargetsRole, path);
            verify(fresh, path);
            CheckListedVersion(fresh, role, path, SnapshotRole, entry);
            CheckNotExpired(fresh, now, path);
            // A role named like a kept root version ("2.root") would pass for one in the folder: it
            // stays in memory only and is fetched again by the next run.
            static const QRegularExpression rootVersion(QStringLiteral("^[1-9][0-9]*\\.root$"));
            if (!KeepRootVersions || !rootVersion.match(quoted).hasMatch())
                WriteTufFile(Folder + u'/' + quoted + QStringLiteral(".json"), text);
            md = std::move(fresh);
        }
        return Delegated.insert_or_assign(child.Name, *std::move(md)).first->second;
    }

    std::optional<TTufTarget> Lookup(ITufFetcher *fetcher, const QString &targetPath) const
    {
        return TufFindTarget(ReadyTargets(), targetPath,
                             [&](const TTufChildRole &child, const TTufMetadata &delegator) -> const TTufMetadata & {
                                 return LoadDelegated(fetcher, child, delegator);
                             });
    }

    void Forget(const QDateTime &now)
    {
        Root.reset();
        Timestamp.reset();
        Snapshot.reset();
        Targets.reset();
        Delegated.clear();
        Moment = now;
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
    F->Forget(now);
    F->LoadRoot();
    F->UpdateRoot(fetcher);
    CheckNotExpired(*F->Root, now, F->StatePath(RootRole));
    // What was trusted before, for the rollback checks; read after a rotation has removed what
    // the new keys no longer vouch for.
    F->Timestamp = F->ReadVouchedState(TimestampRole);
    F->Snapshot = F->ReadVouchedState(SnapshotRole);
    F->UpdateTimestamp(fetcher, now);
    F->UpdateSnapshot(fetcher, now);
    F->UpdateTargets(fetcher, now);
}

void TTrustedRepository::LoadTrusted()
{
    const QDateTime now = F->Now().toUTC();
    F->Forget(now);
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
        F->Timestamp = std::move(timestamp);
        F->Snapshot = std::move(snapshot);
        F->Targets = std::move(targets);
    }
}

std::optional<TTufTarget> TTrustedRepository::Target(const QString &targetPath) const
{
    return F->Lookup(nullptr, targetPath);
}

std::optional<TTufTarget> TTrustedRepository::FindTarget(ITufFetcher &fetcher, const QString &targetPath)
{
    return F->Lookup(&fetcher, targetPath);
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

void TTrustedRepository::KeepRootVersions(bool keep)
{
    F->KeepRootVersions = keep;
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
    if (!F->Root || !F->Root->ConsistentSnapshot || !target || target->Hashes.empty())
        return targetPath;
    // Any listed hash names the file; sha256 when there is one, as most repositories write it.
    const QString hash = target->Sha256.isEmpty() ? target->Hashes.begin()->second : target->Sha256;
    const qsizetype slash = targetPath.lastIndexOf(u'/');
    return targetPath.left(slash + 1) + hash + u'.' + targetPath.mid(slash + 1);
}

QString TrustStateFolder(const QString &dataFolder, const QString &baseUrl)
{
    return dataFolder + QStringLiteral("/trust/") + Sha256Hex(baseUrl.toUtf8()).left(16);
}

} // namespace tessaro
