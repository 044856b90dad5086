#pragma once

// Downloaded packages and catalogues kept between runs, so the next run can ask the server whether
// its copy is still current, and an engineer without a network can still work from a copy he has.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tessaro {

class IUserInterface;
class ILog;
class TProgramSettings;
struct TContext;

inline const QString CacheMaxBytesKey = QStringLiteral("Cache/MaxBytes");
inline constexpr qint64 DefaultCacheMaxBytes = qint64(1) << 30;

// The bound on what the cache keeps: the "Cache/MaxBytes" setting when it holds a positive
// number, else 1 GiB.
qint64 CacheMaxBytes(const TProgramSettings &settings);
// "packages" in the user's cache folder (XDG cache; the local application data on Windows).
QString DefaultCacheFolder();

// One cached download: the address it came from and what the server said of it.
struct TCacheEntry
{
    QString Url; // as it may be shown (DisplayUrl): the cache keeps no credential
    qint64 Size = 0;
    QString Sha256; // of the content, lower-case hex
    QByteArray ETag; // as the server sent it, quotes included; empty when it sent none
    QByteArray LastModified;
    QDateTime Stored; // when the content was downloaded (UTC)
    QDateTime Used; // when a run last took it (UTC); the least recently used goes first
    QString Key; // names the entry's files: a digest of the address without its user information
};

// The cache folder holds, per address, "<key>.data" (the content) and "<key>.json" (its entry,
// so a lost index can be rebuilt), and "index.json" listing every entry. The index is written
// whole and renamed into place; content is copied in under a temporary name and renamed, so a
// failed or cancelled copy never leaves a partial file under a real name.
//
// Several runs may use the cache at once: every change is made under an exclusive lock on
// "index.lock", which re-reads the index first, so no run loses another's entries. Opening the
// cache (its first use) tidies it under that lock: a copy that no entry names is taken back when
// its entry file and content verify, else deleted with every other stray file, and the bound is
// applied to what is on disk.
class TPackageCache
{
public:
    // The user's cache, bounded by the context's settings; warnings go to its user interface.
    explicit TPackageCache(TContext &context);
    TPackageCache(QString folder, qint64 maxBytes, IUserInterface &ui);

    const QString &Folder() const { return FFolder; }
    // The diagnostics log the downloads through this cache write their answers to; nullptr: none.
    ILog *Log() const { return FLog; }
    qint64 MaxBytes() const { return FMaxBytes; }
    // Every entry, most recently used first. A damaged or missing index is rebuilt from the
    // entries whose content still has their size and SHA-256; everything else is deleted.
    // A folder that cannot be locked (one the user may only read) is taken as its index says.
    QList<TCacheEntry> Entries();
    std::optional<TCacheEntry> Find(const QString &url);
    QString ContentPath(const QString &url) const;
    // The content is there with the entry's size and SHA-256.
    bool Verify(const TCacheEntry &entry) const;

    // Copies file in as url's content (replacing what was kept for url), then drops the least
    // recently used entries until the cache fits its bound; content larger than the bound is not
    // kept. False when the folder cannot be written: the user is warned once by this cache. An
    // interrupt (StopIfInterrupted) stops the copy with EAbort and leaves nothing behind.
    bool Store(const QString &url, const QString &file, const QString &sha256, const QByteArray &etag,
               const QByteArray &lastModified);
    // The same for content held in memory (a catalogue).
    bool StoreBytes(const QString &url, const QByteArray &content, const QString &sha256, const QByteArray &etag,
                    const QByteArray &lastModified);
    // The server confirmed url's copy (or a run used it offline): it becomes the most recent.
    void Touch(const QString &url);
    void Remove(const QString &url);
    // Deletes every file of the cache; false when something stays.
    bool Clear();

    // From now on content is kept only for addresses the cache already has an entry for.
    void KeepNothingNew() { FKeepNothingNew = true; }

    // Reads the index again at the next use: another run may have changed it since.
    void Refresh() { FLoaded = false; }

private:
    class TIndexLock;

    static QString Key(const QString &url);
    QString PathOf(const QString &key, const QString &suffix) const;
    QString IndexPath() const;
    void Load();
    // The index as written into FEntries; false (and nothing) when it is missing or damaged.
    bool ReadIndex();
    std::optional<TCacheEntry> ReadEntryFile(const QString &path) const;
    // Under the lock: the index read again and squared with the folder, as the class comment says.
    void Tidy();
    // Runs change under the lock on a freshly tidied index; false (the user warned) when the
    // folder cannot be made or locked.
    bool Change(const std::function<bool()> &change);
    // quick: not synced to disk first (for what a crash may lose, the time of a copy's last use).
    bool SaveIndex(bool quick = false);
    bool WriteEntryFile(const TCacheEntry &entry, bool quick = false);
    void DeleteFiles(const QString &key);
    // Drops the least recently used until the entries fit the bound; true when any went.
    bool Evict(const QString &keep);
    // Stores an entry whose content fill writes into the open temporary part (false with a reason).
    bool Put(const QString &url, TCacheEntry entry, const std::function<bool(QFile &part, QString &error)> &fill);
    bool Fail(const QString &reason);

    QString FFolder;
    qint64 FMaxBytes;
    IUserInterface &FUi;
    ILog *FLog = nullptr;
    bool FWarned = false;
    bool FLoaded = false;
    bool FKeepNothingNew = false;
    QList<TCacheEntry> FEntries;
};

} // namespace tessaro
