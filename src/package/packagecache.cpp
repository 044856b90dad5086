#include "packagecache.h"

#include "util/context.h"
#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/settings.h"
#include "util/sha256.h"
#include "util/uiport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>

namespace tessaro {
namespace {

const QString IndexName = QStringLiteral("index.json");
const QString ContentSuffix = QStringLiteral(".data");
const QString EntrySuffix = QStringLiteral(".json");
const QString PartSuffix = QStringLiteral(".part");

QString TimeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

TJson EntryToJson(const TCacheEntry &entry)
{
    return TJson {{"url", U8(entry.Url)},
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
    entry.Sha256 = TextOf(object, "sha256", ok);
    entry.ETag = TextOf(object, "etag", ok).toLatin1();
    entry.LastModified = TextOf(object, "lastModified", ok).toLatin1();
    entry.Stored = QDateTime::fromString(TextOf(object, "stored", ok), Qt::ISODateWithMs);
    entry.Used = QDateTime::fromString(TextOf(object, "used", ok), Qt::ISODateWithMs);
    const auto size = object.find("size");
    const std::optional<qint64> bytes = size == object.end() ? std::nullopt : JsonInteger<qint64>(*size);
    if (!ok || !bytes || *bytes < 0 || entry.Url.isEmpty() || entry.Sha256.size() != 64 || !entry.Stored.isValid()
        || !entry.Used.isValid())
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
        if (!file.open(QIODevice::WriteOnly) || !WriteAll(file, text.data(), qint64(text.size())) || !file.commit()) {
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

} // namespace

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
{ }

TPackageCache::TPackageCache(QString folder, qint64 maxBytes, IUserInterface &ui)
    : FFolder(std::move(folder))
    , FMaxBytes(maxBytes)
    , FUi(ui)
{ }

QString TPackageCache::Key(const QString &url) const
{
    return Sha256Hex(url.toUtf8()).left(32);
}

QString TPackageCache::IndexPath() const
{
    return FFolder + QLatin1Char('/') + IndexName;
}

QString TPackageCache::ContentPath(const QString &url) const
{
    return FFolder + QLatin1Char('/') + Key(url) + ContentSuffix;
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
    const QString path = ContentPath(entry.Url);
    return QFileInfo(path).size() == entry.Size && FileSha256(path) == entry.Sha256;
}

void TPackageCache::Load()
{
    if (FLoaded)
        return;
    FLoaded = true;
    FEntries.clear();
    if (!QFileInfo::exists(IndexPath())) {
        if (!QDir(FFolder).entryList(QDir::Files).isEmpty())
            Rebuild();
        return;
    }
    bool damaged = false;
    try {
        const nlohmann::json index
            = ReadPlainJson(ReadBoundedFile(IndexPath(), TInputKind::CacheIndex), TInputKind::CacheIndex);
        const auto list = index.is_object() ? index.find("entries") : index.end();
        if (list == index.end() || !list->is_array()) {
            damaged = true;
        } else {
            for (const nlohmann::json &item : *list) {
                std::optional<TCacheEntry> entry = EntryFromJson(item);
                if (!entry) {
                    damaged = true;
                    break;
                }
                FEntries.append(std::move(*entry));
            }
        }
    } catch (const Exception &) {
        damaged = true;
    }
    if (damaged) {
        Rebuild();
        return;
    }
    // Content deleted by hand, or cut short, leaves its entry; it is useless and goes now.
    const qsizetype before = FEntries.size();
    FEntries.removeIf([this](const TCacheEntry &entry) {
        if (QFileInfo(ContentPath(entry.Url)).size() == entry.Size)
            return false;
        DeleteFiles(entry.Url);
        return true;
    });
    if (FEntries.size() != before)
        SaveIndex();
}

void TPackageCache::Rebuild()
{
    FEntries.clear();
    const QDir dir(FFolder);
    QStringList kept;
    for (const QString &name : dir.entryList({QLatin1Char('*') + EntrySuffix}, QDir::Files)) {
        if (name == IndexName)
            continue;
        std::optional<TCacheEntry> entry;
        try {
            entry = EntryFromJson(
                ReadPlainJson(ReadBoundedFile(dir.filePath(name), TInputKind::CacheIndex), TInputKind::CacheIndex));
        } catch (const Exception &) { }
        if (entry && Key(entry->Url) + EntrySuffix == name && Verify(*entry)) {
            kept << Key(entry->Url) + ContentSuffix << name;
            FEntries.append(std::move(*entry));
        }
    }
    // What cannot be verified cannot be trusted: content without an entry, a failed entry, parts.
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (name != IndexName && !kept.contains(name))
            QFile::remove(dir.filePath(name));
    }
    std::sort(FEntries.begin(), FEntries.end(),
              [](const TCacheEntry &a, const TCacheEntry &b) { return a.Used > b.Used; });
    SaveIndex();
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
    if (!WriteWhole(FFolder + QLatin1Char('/') + Key(entry.Url) + EntrySuffix,
                    WriteJson(EntryToJson(entry), TJsonForm::Ascii), error, quick ? TWrite::Quick : TWrite::Durable))
        return Fail(error);
    return true;
}

void TPackageCache::DeleteFiles(const QString &url)
{
    const QString base = FFolder + QLatin1Char('/') + Key(url);
    QFile::remove(base + EntrySuffix);
    QFile::remove(base + ContentSuffix);
    QFile::remove(base + PartSuffix);
}

QList<TCacheEntry> TPackageCache::Entries()
{
    Load();
    return FEntries;
}

std::optional<TCacheEntry> TPackageCache::Find(const QString &url)
{
    Load();
    for (const TCacheEntry &entry : FEntries) {
        if (entry.Url == url)
            return entry;
    }
    return std::nullopt;
}

bool TPackageCache::Store(const QString &url, const QString &file, const QString &sha256, const QByteArray &etag,
                          const QByteArray &lastModified)
{
    return Put({url, QFileInfo(file).size(), sha256, etag, lastModified, {}, {}},
               [&file](const QString &part, QString &error) { return CopyWholeFile(file, part, error); });
}

bool TPackageCache::StoreBytes(const QString &url, const QByteArray &content, const QString &sha256,
                               const QByteArray &etag, const QByteArray &lastModified)
{
    return Put({url, content.size(), sha256, etag, lastModified, {}, {}},
               [&content](const QString &part, QString &error) {
                   QFile target(part);
                   if (target.open(QIODevice::WriteOnly) && WriteAll(target, content.constData(), content.size())) {
                       target.close();
                       if (target.error() == QFileDevice::NoError)
                           return true;
                   }
                   error = target.errorString();
                   return false;
               });
}

bool TPackageCache::Put(TCacheEntry entry, const std::function<bool(const QString &part, QString &error)> &fill)
{
    Load();
    Remove(entry.Url);
    entry.Stored = entry.Used = QDateTime::currentDateTimeUtc();
    if (entry.Size > FMaxBytes)
        return true; // kept by nobody: a bound is a bound
    try {
        MakePath(FFolder);
    } catch (const Exception &e) {
        return Fail(e.Message());
    }
    const QString part = FFolder + QLatin1Char('/') + Key(entry.Url) + PartSuffix;
    QFile::remove(part);
    QString error;
    if (!fill(part, error)) {
        QFile::remove(part);
        return Fail(error);
    }
    QFile copied(part);
    if (!copied.rename(ContentPath(entry.Url))) {
        error = copied.errorString();
        QFile::remove(part);
        return Fail(error);
    }
    if (!WriteEntryFile(entry)) {
        DeleteFiles(entry.Url);
        return false;
    }
    FEntries.prepend(entry);
    Evict(entry.Url);
    return SaveIndex();
}

void TPackageCache::Evict(const QString &keep)
{
    qint64 total = 0;
    for (const TCacheEntry &entry : FEntries)
        total += entry.Size;
    std::stable_sort(FEntries.begin(), FEntries.end(),
                     [](const TCacheEntry &a, const TCacheEntry &b) { return a.Used > b.Used; });
    while (total > FMaxBytes && !FEntries.isEmpty()) {
        // The least recently used is last; the entry just stored goes only if nothing else is left.
        qsizetype victim = FEntries.size() - 1;
        if (FEntries[victim].Url == keep && victim > 0)
            --victim;
        total -= FEntries[victim].Size;
        DeleteFiles(FEntries[victim].Url);
        FEntries.removeAt(victim);
    }
}

void TPackageCache::Touch(const QString &url)
{
    Load();
    for (TCacheEntry &entry : FEntries) {
        if (entry.Url != url)
            continue;
        entry.Used = QDateTime::currentDateTimeUtc();
        if (WriteEntryFile(entry, true)) {
            std::stable_sort(FEntries.begin(), FEntries.end(),
                             [](const TCacheEntry &a, const TCacheEntry &b) { return a.Used > b.Used; });
            SaveIndex(true);
        }
        return;
    }
}

void TPackageCache::Remove(const QString &url)
{
    Load();
    const qsizetype before = FEntries.size();
    FEntries.removeIf([&url](const TCacheEntry &entry) { return entry.Url == url; });
    DeleteFiles(url);
    if (FEntries.size() != before)
        SaveIndex();
}

bool TPackageCache::Clear()
{
    FEntries.clear();
    FLoaded = true;
    QDir dir(FFolder);
    if (!dir.exists())
        return true;
    return dir.removeRecursively();
}

} // namespace tessaro
