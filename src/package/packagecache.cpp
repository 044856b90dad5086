#include "packagecache.h"

#include "util/context.h"
#include "util/displaytext.h"
#include "util/fileio.h"
#include "util/interrupt.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/settings.h"
#include "util/sha256.h"
#include "util/uiport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace tessaro {
namespace {

const QString IndexName = QStringLiteral("index.json");
const QString LockName = QStringLiteral("index.lock");
const QString ContentSuffix = QStringLiteral(".data");
const QString EntrySuffix = QStringLiteral(".json");
const QString PartSuffix = QStringLiteral(".part");
// What the cache keeps is the user's alone: an address may have carried a credential.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString TimeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

TJson EntryToJson(const TCacheEntry &entry)
{
    return TJson {{"url", U8(entry.Url)},
                  {"key", U8(entry.Key)},
                  {"size", entry.Size},
                  {"sha256", U8(entry.Sha256)},
                  {"etag", entry.ETag.toStdString()},
                  {"lastModified", entry.LastModified.toStdString()},
                  {"stored", U8(TimeText(entry.Stored))},
                  {"used", U8(TimeText(entry.Used))}};
}

QString TextOf(const nlohmann::json &object, const char *key, bool &ok)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        ok = false;
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}

// An entry as the index or its own file holds it; nothing when a member is missing or wrong.
std::optional<TCacheEntry> EntryFromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    bool ok = true;
    TCacheEntry entry;
    entry.Url = TextOf(object, "url", ok);
    entry.Key = TextOf(object, "key", ok);
    entry.Sha256 = TextOf(object, "sha256", ok);
    entry.ETag = TextOf(object, "etag", ok).toLatin1();
    entry.LastModified = TextOf(object, "lastModified", ok).toLatin1();
    entry.Stored = QDateTime::fromString(TextOf(object, "stored", ok), Qt::ISODateWithMs);
    entry.Used = QDateTime::fromString(TextOf(object, "used", ok), Qt::ISODateWithMs);
    const auto size = object.find("size");
    const std::optional<qint64> bytes = size == object.end() ? std::nullopt : JsonInteger<qint64>(*size);
    if (!ok || !bytes || *bytes < 0 || entry.Url.isEmpty() || entry.Key.size() != 32 || entry.Sha256.size() != 64
        || !entry.Stored.isValid() || !entry.Used.isValid())
        return std::nullopt;
    entry.Size = *bytes;
    return entry;
}

// Durable writes reach the disk before they replace the old file; quick ones (a copy's last use,
// which a crash may lose at no cost) are only renamed into place, so taking a copy waits for no disk.
enum class TWrite { Durable, Quick };

bool WriteWhole(const QString &path, const std::string &text, QString &error, TWrite how = TWrite::Durable)
{
    if (how == TWrite::Durable) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(OwnerOnly)
            || !WriteAll(file, text.data(), qint64(text.size())) || !file.commit()) {
            error = file.errorString();
            return false;
        }
        return true;
    }
    QTemporaryFile file(path + QStringLiteral(".XXXXXX") + PartSuffix);
    if (!file.open() || !WriteAll(file, text.data(), qint64(text.size())) || !file.flush()) {
        error = file.errorString();
        return false;
    }
    file.close(); // an open file cannot be renamed everywhere
    if (!ReplaceFile(file.fileName(), path, error))
        return false;
    file.setAutoRemove(false);
    return true;
}

bool NewerFirst(const TCacheEntry &a, const TCacheEntry &b)
{
    return a.Used > b.Used;
}

// Copies from into the open part in blocks, looking for an interrupt between them.
bool CopyInto(const QString &from, QFile &part, QString &error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = in.errorString();
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        StopIfInterrupted();
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0) {
            error = in.errorString();
            return false;
        }
        if (got == 0)
            return true;
        if (!WriteAll(part, block.constData(), got)) {
            error = part.errorString();
            return false;
        }
    }
}

} // namespace

#ifdef Q_OS_UNIX
// An exclusive flock on "index.lock", which the system drops when its holder dies. The cache may be
// cleared (its folder removed) while a run waits, so the lock taken must still be the file's.
class TPackageCache::TIndexLock
{
public:
    explicit TIndexLock(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + LockName);
        for (;;) {
            FHandle = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (FHandle < 0) {
                FError = QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            int rc;
            do
                rc = ::flock(FHandle, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            struct stat held
            {
            }, named {};
            if (rc == 0 && ::fstat(FHandle, &held) == 0 && ::stat(path.constData(), &named) == 0
                && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            if (rc != 0)
                FError = QString::fromLocal8Bit(std::strerror(errno));
            ::close(FHandle);
            FHandle = -1;
            if (rc != 0)
                return;
        }
    }
    ~TIndexLock()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    bool Locked() const { return FHandle >= 0; }
    const QString &Error() const { return FError; }

private:
    int FHandle = -1;
    QString FError;
};

namespace {

// A part is held (flocked) by the run that writes it; one that nobody holds was left by a run that
// died or was killed.
void HoldPart(QFile &part)
{
    ::flock(part.handle(), LOCK_EX | LOCK_NB);
}

bool PartAbandoned(const QString &path)
{
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool free = ::flock(handle, LOCK_EX | LOCK_NB) == 0;
    ::close(handle);
    return free;
}

} // namespace
#else
class TPackageCache::TIndexLock
{
public:
    explicit TIndexLock(const QString &folder)
        : FLock(folder + QLatin1Char('/') + LockName)
    {
        FLock.setStaleLockTime(0);
        if (!FLock.lock())
            FError = QStringLiteral("cannot lock %1").arg(folder + QLatin1Char('/') + LockName);
    }
    bool Locked() const { return FLock.isLocked(); }
    const QString &Error() const { return FError; }

private:
    QLockFile FLock;
    QString FError;
};

namespace {

// An open file cannot be deleted here: a part that goes was not being written.
void HoldPart(QFile &) { }

bool PartAbandoned(const QString &path)
{
    return QFile::remove(path);
}

} // namespace
#endif

qint64 CacheMaxBytes(const TProgramSettings &settings)
{
    bool ok = false;
    const qint64 value = settings.Value(CacheMaxBytesKey).toLongLong(&ok);
    return ok && value > 0 ? value : DefaultCacheMaxBytes;
}

QString DefaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Veltrona/Tessaro/packages");
}

TPackageCache::TPackageCache(TContext &context)
    : TPackageCache(DefaultCacheFolder(), CacheMaxBytes(context.Settings), context.Ui)
{
    FLog = &context.Log;
}

TPackageCache::TPackageCache(QString folder, qint64 maxBytes, IUserInterface &ui)
    : FFolder(std::move(folder))
    , FMaxBytes(maxBytes)
    , FUi(ui)
{ }

QString TPackageCache::Key(const QString &url)
{
    // The same content whoever signs in for it; a credential never reaches a file name.
    return Sha256Hex(WithoutUserInfo(url).toUtf8()).left(32);
}

QString TPackageCache::PathOf(const QString &key, const QString &suffix) const
{
    return FFolder + QLatin1Char('/') + key + suffix;
}

QString TPackageCache::IndexPath() const
{
    return FFolder + QLatin1Char('/') + IndexName;
}

QString TPackageCache::ContentPath(const QString &url) const
{
    return PathOf(Key(url), ContentSuffix);
}

bool TPackageCache::Fail(const QString &reason)
{
    if (!FWarned) {
        FWarned = true;
        FUi.ShowMessage(
            TMsgKind::Warning,
            QStringLiteral("Не удалось записать в папку кэша пакетов %1: %2. Обновление продолжается без кэша.")
                .arg(QDir::toNativeSeparators(FFolder), reason));
    }
    return false;
}

bool TPackageCache::Verify(const TCacheEntry &entry) const
{
    const QString path = PathOf(entry.Key, ContentSuffix);
    return QFileInfo(path).size() == entry.Size && FileSha256(path) == entry.Sha256;
}

std::optional<TCacheEntry> TPackageCache::ReadEntryFile(const QString &path) const
{
    try {
        return EntryFromJson(ReadPlainJson(ReadBoundedFile(path, TInputKind::CacheIndex), TInputKind::CacheIndex));
    } catch (const Exception &) {
        return std::nullopt;
    }
}

bool TPackageCache::ReadIndex()
{
    FEntries.clear();
    try {
        const nlohmann::json index
            = ReadPlainJson(ReadBoundedFile(IndexPath(), TInputKind::CacheIndex), TInputKind::CacheIndex);
        const auto list = index.is_object() ? index.find("entries") : index.end();
        if (list == index.end() || !list->is_array())
            return false;
        QSet<QString> urls;
        for (const nlohmann::json &item : *list) {
            std::optional<TCacheEntry> entry = EntryFromJson(item);
            if (!entry) {
                FEntries.clear();
                return false;
            }
            if (!urls.contains(entry->Key)) {
                urls.insert(entry->Key);
                FEntries.append(std::move(*entry));
            }
        }
    } catch (const Exception &) {
        FEntries.clear();
        return false;
    }
    return true;
}

void TPackageCache::Load()
{
    if (FLoaded)
        return;
    FLoaded = true;
    FEntries.clear();
    if (!QFileInfo(FFolder).isDir())
        return;
    const TIndexLock lock(FFolder);
    if (lock.Locked())
        Tidy();
    else if (!ReadIndex()) // a folder this user may only read: taken as it is
        FEntries.clear();
}

void TPackageCache::Tidy()
{
    const bool hadIndex = QFileInfo::exists(IndexPath());
    bool changed = hadIndex && !ReadIndex();
    // Content deleted by hand, or cut short, leaves its entry; it is useless and goes now.
    const qsizetype before = FEntries.size();
    FEntries.removeIf([this](const TCacheEntry &entry) {
        if (QFileInfo(PathOf(entry.Key, ContentSuffix)).size() == entry.Size)
            return false;
        DeleteFiles(entry.Key);
        return true;
    });
    changed = changed || FEntries.size() != before;

    QSet<QString> named {IndexName, LockName};
    for (const TCacheEntry &entry : std::as_const(FEntries))
        named << entry.Key + ContentSuffix << entry.Key + EntrySuffix;
    const QDir dir(FFolder);
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    // A copy no entry names (its index entry lost, or the index damaged) is taken back when its
    // own entry file says what it is and its content still has that size and SHA-256.
    for (const QString &name : dir.entryList({QLatin1Char('*') + EntrySuffix}, files)) {
        if (named.contains(name))
            continue;
        const std::optional<TCacheEntry> entry = ReadEntryFile(dir.filePath(name));
        if (entry && entry->Key + EntrySuffix == name && Verify(*entry)) {
            named << entry->Key + ContentSuffix << name;
            FEntries.append(*entry);
            changed = true;
        }
    }
    // What cannot be verified cannot be trusted: content without an entry, a failed entry, the
    // parts of copies whose run is gone. Only parts still held by their writer stay.
    for (const QString &name : dir.entryList(files)) {
        const QString path = dir.filePath(name);
        if (named.contains(name)) {
            // Copies kept by an earlier version may be readable by everyone.
            QFile::setPermissions(path, OwnerOnly);
            continue;
        }
        if (name.endsWith(PartSuffix) && !PartAbandoned(path))
            continue;
        QFile::remove(path);
    }
    std::stable_sort(FEntries.begin(), FEntries.end(), NewerFirst);
    changed = Evict({}) || changed;
    if (changed || (!hadIndex && !FEntries.isEmpty()))
        SaveIndex();
}

bool TPackageCache::Change(const std::function<bool()> &change)
{
    try {
        MakePath(FFolder);
    } catch (const Exception &e) {
        return Fail(e.Message());
    }
    QFile::setPermissions(FFolder, OwnerOnly | QFileDevice::ExeOwner);
    const TIndexLock lock(FFolder);
    if (!lock.Locked())
        return Fail(lock.Error());
    FLoaded = true;
    Tidy();
    return change();
}

bool TPackageCache::SaveIndex(bool quick)
{
    TJson list = TJson::array();
    for (const TCacheEntry &entry : FEntries)
        list.push_back(EntryToJson(entry));
    QString error;
    try {
        MakePath(FFolder);
    } catch (const Exception &e) {
        return Fail(e.Message());
    }
    if (!WriteWhole(IndexPath(), WriteJson(TJson {{"version", 1}, {"entries", std::move(list)}}, TJsonForm::Ascii),
                    error, quick ? TWrite::Quick : TWrite::Durable))
        return Fail(error);
    return true;
}

bool TPackageCache::WriteEntryFile(const TCacheEntry &entry, bool quick)
{
    QString error;
    if (!WriteWhole(PathOf(entry.Key, EntrySuffix), WriteJson(EntryToJson(entry), TJsonForm::Ascii), error,
                    quick ? TWrite::Quick : TWrite::Durable))
        return Fail(error);
    return true;
}

void TPackageCache::DeleteFiles(const QString &key)
{
    QFile::remove(PathOf(key, EntrySuffix));
    QFile::remove(PathOf(key, ContentSuffix));
}

QList<TCacheEntry> TPackageCache::Entries()
{
    Load();
    return FEntries;
}

std::optional<TCacheEntry> TPackageCache::Find(const QString &url)
{
    Load();
    const QString key = Key(url);
    for (const TCacheEntry &entry : FEntries) {
        if (entry.Key == key)
            return entry;
    }
    return std::nullopt;
}

bool TPackageCache::Store(const QString &url, const QString &file, const QString &sha256, const QByteArray &etag,
                          const QByteArray &lastModified)
{
    return Put(url, {{}, QFileInfo(file).size(), sha256, etag, lastModified, {}, {}, {}},
               [&file](QFile &part, QString &error) { return CopyInto(file, part, error); });
}

bool TPackageCache::StoreBytes(const QString &url, const QByteArray &content, const QString &sha256,
                               const QByteArray &etag, const QByteArray &lastModified)
{
    return Put(url, {{}, content.size(), sha256, etag, lastModified, {}, {}, {}},
               [&content](QFile &part, QString &error) {
                   if (WriteAll(part, content.constData(), content.size()))
                       return true;
                   error = part.errorString();
                   return false;
               });
}

bool TPackageCache::Put(const QString &url, TCacheEntry entry,
                        const std::function<bool(QFile &part, QString &error)> &fill)
{
    // The address is kept as it may be shown: no user information, no query values.
    entry.Url = DisplayUrl(url);
    entry.Key = Key(url);
    if (entry.Size > FMaxBytes) {
        // Kept by nobody: a bound is a bound. The copy kept before is out of date now.
        Remove(url);
        return true;
    }
    // A plan looks at what is kept; it does not fill the cache with what it had not.
    if (FKeepNothingNew && !Find(url))
        return true;
    // The part is made and held under the lock, so that no run opening the cache takes it for one
    // left behind; it is filled without the lock, and renamed into place under it again. An
    // interrupt or a failure removes it with its temporary file.
    QTemporaryFile part(PathOf(entry.Key, QStringLiteral(".XXXXXX") + PartSuffix));
    if (!Change([&] {
            if (!part.open())
                return Fail(part.errorString());
            HoldPart(part);
            return true;
        }))
        return false;
    QString error;
    if (!fill(part, error) || !part.flush())
        return Fail(error.isEmpty() ? part.errorString() : error);
    return Change([&] {
        part.close(); // an open file cannot be renamed everywhere
        if (!ReplaceFile(part.fileName(), PathOf(entry.Key, ContentSuffix), error))
            return Fail(error);
        part.setAutoRemove(false);
        entry.Stored = entry.Used = QDateTime::currentDateTimeUtc();
        if (!WriteEntryFile(entry)) {
            DeleteFiles(entry.Key);
            FEntries.removeIf([&entry](const TCacheEntry &kept) { return kept.Key == entry.Key; });
            SaveIndex();
            return false;
        }
        FEntries.removeIf([&entry](const TCacheEntry &kept) { return kept.Key == entry.Key; });
        FEntries.prepend(entry);
        Evict(entry.Key);
        return SaveIndex();
    });
}

bool TPackageCache::Evict(const QString &keep)
{
    qint64 total = 0;
    for (const TCacheEntry &entry : FEntries)
        total += entry.Size;
    std::stable_sort(FEntries.begin(), FEntries.end(), NewerFirst);
    bool evicted = false;
    while (total > FMaxBytes && !FEntries.isEmpty()) {
        // The least recently used is last; the entry just stored goes only if nothing else is left.
        qsizetype victim = FEntries.size() - 1;
        if (FEntries[victim].Key == keep && victim > 0)
            --victim;
        total -= FEntries[victim].Size;
        DeleteFiles(FEntries[victim].Key);
        FEntries.removeAt(victim);
        evicted = true;
    }
    return evicted;
}

void TPackageCache::Touch(const QString &url)
{
    if (!QFileInfo(FFolder).isDir())
        return;
    const QString key = Key(url);
    Change([&] {
        for (TCacheEntry &entry : FEntries) {
            if (entry.Key != key)
                continue;
            entry.Used = QDateTime::currentDateTimeUtc();
            if (!WriteEntryFile(entry, true))
                return false;
            std::stable_sort(FEntries.begin(), FEntries.end(), NewerFirst);
            return SaveIndex(true);
        }
        return true;
    });
}

void TPackageCache::Remove(const QString &url)
{
    if (!QFileInfo(FFolder).isDir())
        return;
    const QString key = Key(url);
    Change([&] {
        const qsizetype before = FEntries.size();
        FEntries.removeIf([&key](const TCacheEntry &entry) { return entry.Key == key; });
        DeleteFiles(key);
        return FEntries.size() == before || SaveIndex();
    });
}

bool TPackageCache::Clear()
{
    FEntries.clear();
    FLoaded = true;
    QDir dir(FFolder);
    if (!dir.exists())
        return true;
    // Under the lock, so that no run is half-way through a change; a run waiting for the lock
    // finds its file gone and takes the new one.
    const TIndexLock lock(FFolder);
    return dir.removeRecursively();
}

} // namespace tessaro
