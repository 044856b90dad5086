/*
 * Binds a package catalogue, either a local folder or an HTTP address, to a signed trusted
 * repository and answers which package files that repository vouches for. The constructor derives
 * the catalogue's base folder and its own state folder. Refresh then verifies the metadata through
 * a folder or HTTP fetcher, and falls back to the stored metadata only when the server cannot be
 * reached at all. The lookups use the fetcher Refresh kept; without one they see only what the
 * repository already holds. A file the user named is accepted only when the stored signed targets
 * list it with the same length and hash.
 */
#include "trustedfetch.h"

#include "net/httpclient.h"
#include "trust/trustedstate.h"
#include "trust/tufdelegation.h"
#include "trust/tufrepository.h"
#include "tufhttpfetcher.h"
#include "util/errors.h"
#include "util/jsonread.h"
#include "util/programpaths.h"
#include "util/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tessaro {
namespace {

// Formats a byte count for the messages below; for example, 4096 gives "4096 байт".
QString Bytes(qint64 n)
{
    return QStringLiteral("%1 байт").arg(n);
}

// The repository in a folder (a copy of the server on a stick).
class TFolderFetcher : public ITufFetcher
{
public:
    // base is expected to end with "/", since fetch paths are appended to it directly.
    explicit TFolderFetcher(QString base)
        : FBase(std::move(base))
    { }

    // A missing file yields nullopt rather than an error. The size is checked from metadata first,
    // so an oversized file is refused as WrongLength without being read. The read itself is
    // bounded as well.
    std::optional<QByteArray> Fetch(const QString &path, qint64 maxLength) override
    {
        const QFileInfo file(FBase + path);
        if (!file.exists())
            return std::nullopt;
        if (file.size() > maxLength)
            throw ETrustError(TTrustFailure::WrongLength,
                              QStringLiteral("Файл %1 длиннее допустимых %2: такие метаданные не принимаются.")
                                  .arg(file.filePath(), Bytes(maxLength)));
        return ReadBoundedFile(file.filePath(), TInputBound(maxLength));
    }

private:
    // The repository folder, which TTrustedSource passes with a trailing "/".
    QString FBase;
};

} // namespace

QString UnverifiedPackageText()
{
    return QStringLiteral("Подлинность пакета не проверена: ключ производителя не настроен.");
}

QString VerifiedPackageText(int targetsVersion)
{
    return QStringLiteral("Подлинность пакета проверена: подписи производителя верны (метаданные targets версии %1).")
        .arg(targetsVersion);
}

// Both times are shown in local time as dd.MM.yyyy hh:mm.
QString VerifiedOfflineCopyText(const QDateTime &stored, const QDateTime &metadataExpires)
{
    return QStringLiteral("Сервер недоступен: используется сохранённая копия пакета от %1, указанная в сохранённых "
                          "подписанных метаданных (действительны до %2).")
        .arg(stored.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")),
             metadataExpires.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
}

TTrustedSource::TTrustedSource(QByteArray rootJson, QString catalogue, QString dataFolder,
                               std::function<QDateTime()> now)
    : FCatalogue(std::move(catalogue))
    , FLocal(IsLocalAddress(FCatalogue))
{
    if (FLocal) {
        FBase = QFileInfo(LocalPathOf(FCatalogue)).absolutePath();
        if (!FBase.endsWith(QLatin1Char('/')))
            FBase += QLatin1Char('/');
    } else {
        const QUrl url(FCatalogue);
        FBase = url.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    }
    // This must come before dataFolder is moved on the next line. The state folder depends on
    // FBase, so each catalogue base keeps its own trusted state.
    FStateFolder = TrustStateFolder(dataFolder, FBase);
    FDataFolder = std::move(dataFolder);
    FRepository = std::make_unique<TTrustedRepository>(std::move(rootJson), FStateFolder, std::move(now));
}

TTrustedSource::~TTrustedSource() = default;

// A given runRootFile replaces the setting even when it is blank, and a blank value returns
// nullptr. A read error becomes MetadataMissing naming the file and the setting key.
std::unique_ptr<TTrustedSource> TTrustedSource::FromSettings(const TProgramSettings &settings, const QString &catalogue,
                                                             std::function<QDateTime()> now,
                                                             const std::optional<QString> &runRootFile)
{
    const QString rootFile = (runRootFile ? *runRootFile : settings.Value(TrustRootFileKey).toString()).trimmed();
    if (rootFile.isEmpty())
        return nullptr;
    QByteArray root;
    try {
        root = ReadBoundedFile(rootFile, TInputBound(TufRootMaxBytes));
    } catch (const Exception &e) {
        throw ETrustError(TTrustFailure::MetadataMissing,
                          QStringLiteral("Не удалось прочитать ключ производителя %1 (настройка %2): %3")
                              .arg(rootFile, TrustRootFileKey, e.Message()));
    }
    return std::make_unique<TTrustedSource>(std::move(root), catalogue, UserDataFolder(), std::move(now));
}

// The offline flag and the fetcher are cleared first, so a refresh that throws leaves no fetcher
// behind. The fetcher is kept only after a successful refresh.
void TTrustedSource::Refresh(const TDownloadLimits &limits)
{
    FOffline = false;
    FFetcher.reset();
    CheckTrustStateFolder(FStateFolder, FDataFolder);
    // A local folder has no offline fallback; any failure propagates.
    if (FLocal) {
        auto fetcher = std::make_unique<TFolderFetcher>(FBase);
        FRepository->Refresh(*fetcher);
        FFetcher = std::move(fetcher);
        return;
    }
    auto fetcher = std::make_unique<THttpTufFetcher>(FBase, limits);
    try {
        FRepository->Refresh(*fetcher);
        FFetcher = std::move(fetcher);
    } catch (const EHttpError &e) {
        // Only a server that cannot be reached at all makes the run offline; any answer it gave
        // (a slow one too) had to verify.
        if (!e.Unreachable())
            throw;
        // What an earlier run verified, while it has not expired.
        FRepository->LoadTrusted();
        FOffline = true;
    }
}

int TTrustedSource::TargetsVersion() const
{
    return FRepository->TargetsVersion();
}

QDateTime TTrustedSource::TargetsExpires() const
{
    return FRepository->TargetsExpires();
}

QString TTrustedSource::TargetOf(const QString &address) const
{
    QString relative;
    if (FLocal) {
        if (IsLocalAddress(address)) {
            const QString path = QDir::cleanPath(QFileInfo(LocalPathOf(address)).absoluteFilePath());
            if (path.startsWith(FBase))
                relative = path.mid(FBase.size());
        }
    } else {
        const QUrl base(FBase);
        const QUrl url(address);
        const QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
        const QString basePath = base.path(QUrl::FullyDecoded);
        if (url.isValid() && url.scheme().toLower() == base.scheme().toLower()
            && url.host().toLower() == base.host().toLower() && url.port() == base.port() && url.userInfo().isEmpty()
            && !url.hasQuery() && !url.hasFragment() && path.startsWith(basePath))
            relative = path.mid(basePath.size());
    }
    // An empty result covers an address outside the base as well as the base itself.
    if (relative.isEmpty() || relative.startsWith(QLatin1String("../")))
        throw ETrustError(TTrustFailure::NotListed,
                          QStringLiteral("Пакет %1 лежит вне папки каталога %2: подписи производителя его не "
                                         "охватывают.")
                              .arg(address, FBase));
    return relative;
}

// With a fetcher the lookup goes through FindTarget; offline, or before Refresh, Target answers
// from the repository's current state alone.
std::optional<TTufTarget> TTrustedSource::Listed(const QString &target) const
{
    return FFetcher ? FRepository->FindTarget(*FFetcher, target) : FRepository->Target(target);
}

QString TTrustedSource::FetchAddressOf(const QString &target) const
{
    // The result is discarded; the call only loads the delegated roles for target, as in Check,
    // before TargetFetchPath is asked. A remote path is quoted; a local one is joined as is.
    Listed(target);
    return FLocal ? FBase + target : FBase + TufQuotePath(FRepository->TargetFetchPath(target));
}

qint64 TTrustedSource::ListedLength(const QString &target) const
{
    // An unlisted target raises NotListed naming the targets version.
    const std::optional<TTufTarget> listed = Listed(target);
    if (!listed)
        throw ETrustError(TTrustFailure::NotListed,
                          QStringLiteral("Файл %1 не указан в подписанных метаданных targets версии %2.")
                              .arg(target)
                              .arg(FRepository->TargetsVersion()));
    return listed->Length;
}

void TTrustedSource::Check(const QString &target, qint64 length, const QString &sha256) const
{
    Listed(target); // the delegated roles that speak for it, loaded and verified
    FRepository->CheckTarget(target, length, sha256.toLatin1());
}

// The returned check holds this, so it must not be called after the source is destroyed.
TContentCheck TTrustedSource::CheckOf(const QString &target) const
{
    return [this, target](qint64 length, const QString &sha256) {
        Check(target, length, sha256);
    };
}

// Collects target paths from every readable targets file in the state folder whose entry has
// exactly this length and sha256. The hash is compared as text, so callers pass it lower-case.
// Signatures are not checked here, which is why these are only candidates.
QStringList TTrustedSource::StoredCandidates(qint64 length, const QString &sha256) const
{
    QStringList candidates;
    const QStringList names = QDir(FStateFolder).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString &name : names) {
        nlohmann::json stored;
        try {
            stored = ReadPlainJson(ReadBoundedFile(FStateFolder + u'/' + name, TInputBound(TufTargetsMaxBytes)),
                                   TInputBound(TufTargetsMaxBytes));
        } catch (const Exception &) {
            continue; // not a file any lookup would trust either
        }
        const auto s = stored.is_object() ? stored.find("signed") : stored.end();
        if (s == stored.end() || !s->is_object() || s->value("_type", nlohmann::json()) != "targets")
            continue;
        const auto t = s->find("targets");
        if (t == s->end() || !t->is_object())
            continue;
        for (const auto &[path, entry] : t->items()) {
            const auto hashes = entry.is_object() ? entry.find("hashes") : entry.end();
            // A missing "length" or "sha256" compares as null and never matches.
            if (hashes != entry.end() && hashes->is_object() && entry.value("length", nlohmann::json()) == length
                && hashes->value("sha256", nlohmann::json()) == sha256.toStdString())
                candidates << QString::fromStdString(path);
        }
    }
    // The same path can appear in several stored files.
    candidates.removeDuplicates();
    return candidates;
}

// Works only from stored metadata, without a refresh. The first candidate that the delegation
// lookup confirms with the same length and lower-cased hash is checked and returned. Trust errors
// are rethrown with the advice appended; other errors pass through unchanged.
QString TTrustedSource::AcceptPackageFile(const QString &file, qint64 length, const QString &sha256)
{
    const QString advice = QStringLiteral(" Файл пакета принимается, только если он указан в подписанных метаданных "
                                          "производителя; обновите ККТ из каталога (--catalogue).");
    CheckTrustStateFolder(FStateFolder, FDataFolder);
    try {
        FRepository->LoadTrusted();
        // The paths that the stored targets files (the top-level one and the delegated roles an
        // earlier run looked up) list with this length and hash are only candidates: each is
        // looked up through the delegations, as a download would be, and only what that search
        // finds counts.
        for (const QString &target : StoredCandidates(length, sha256.toLower())) {
            const std::optional<TTufTarget> listed = FRepository->Target(target);
            if (listed && listed->Length == length && listed->Sha256 == sha256.toLower()) {
                Check(target, length, sha256);
                return target;
            }
        }
    } catch (const ETrustError &e) {
        throw ETrustError(e.Failure(), e.Message() + advice);
    }
    // Reached when no candidate survived, including when there were none.
    throw ETrustError(TTrustFailure::NotListed,
                      QStringLiteral("Файл пакета %1 не указан в подписанных метаданных производителя (targets "
                                     "версии %2).")
                              .arg(file)
                              .arg(FRepository->TargetsVersion())
                          + advice);
}

} // namespace tessaro
