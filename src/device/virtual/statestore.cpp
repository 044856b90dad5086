#include "statestore.h"

#include "util/errors.h"
#include "util/jsonread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <thread>

#ifndef Q_OS_UNIX
#include <QLockFile>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessaro::virt {
namespace {

namespace fs = std::filesystem;

int LockWaitMs = 5000;
#ifndef Q_OS_UNIX
constexpr int StaleLockMs = 10000; // a holder that died leaves its lock; nobody holds one this long
#endif

fs::path FsPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

#ifdef Q_OS_UNIX
// The state's lock: an exclusive flock on "<state>.lock", which the system drops when the holder
// dies. QLockFile does the same but syncs its file to disk on every lock, which alone cost more
// than a whole cell write may. The file is removed on release, as QLockFile removes it, so
// either kind of holder keeps the other out; a waiter that locked a file removed meanwhile
// tries again on the new one.
class TStateLock
{
public:
    TStateLock() = default;
    TStateLock(const TStateLock &) = delete;
    TStateLock &operator=(const TStateLock &) = delete;
    ~TStateLock()
    {
        if (FFd >= 0) {
            ::unlink(FPath.constData());
            ::close(FFd);
        }
    }

    bool Acquire(const QString &path, int waitMs)
    {
        FPath = QFile::encodeName(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        auto pause = std::chrono::microseconds(200);
        for (;;) {
            const int fd = ::open(FPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                return false;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct ::stat held, named;
                if (::fstat(fd, &held) == 0 && ::stat(FPath.constData(), &named) == 0 && held.st_ino == named.st_ino
                    && held.st_dev == named.st_dev) {
                    FFd = fd;
                    return true;
                }
                ::close(fd);
                continue;
            }
            const int why = errno;
            ::close(fd);
            if (why != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(20'000));
        }
    }

private:
    QByteArray FPath;
    int FFd = -1;
};
#else
class TStateLock
{
public:
    bool Acquire(const QString &path, int waitMs)
    {
        FLock = std::make_unique<QLockFile>(path);
        FLock->setStaleLockTime(StaleLockMs);
        return FLock->tryLock(waitMs);
    }

private:
    std::unique_ptr<QLockFile> FLock;
};
#endif

std::unique_ptr<TStateLock> Lock(const QString &path, QString &error)
{
    auto lock = std::make_unique<TStateLock>();
    if (!lock->Acquire(path + QStringLiteral(".lock"), LockWaitMs)) {
        error = QStringLiteral("%1 is locked by another process").arg(path);
        return nullptr;
    }
    return lock;
}

// Writes the state next to path and renames it over path. The new file's time is made later
// than after (file_time_type::min(): no earlier file), so every process that saw the old file notices the change even
// when both writes fall within the file system's clock step.
bool WriteFile(const QString &path, const TVirtualState &state, fs::file_time_type after, QString &error)
{
    const QString temp = path + QStringLiteral(".new");
    {
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = QStringLiteral("cannot write %1: %2").arg(temp, file.errorString());
            return false;
        }
        const std::string text = WriteJson(StateToJson(state), TJsonForm::Ascii);
        if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
            error = QStringLiteral("cannot write %1: %2").arg(temp, file.errorString());
            file.close();
            QFile::remove(temp);
            return false;
        }
    }
    std::error_code ec;
    if (after != fs::file_time_type::min()) {
        for (const auto step : {std::chrono::microseconds(1), std::chrono::microseconds(2'000'000)}) {
            const fs::file_time_type written = fs::last_write_time(FsPath(temp), ec);
            if (ec || written > after)
                break;
            fs::last_write_time(FsPath(temp), after + step, ec);
        }
    }
    fs::rename(FsPath(temp), FsPath(path), ec);
    if (ec) {
        error = QStringLiteral("cannot replace %1: %2").arg(path, QString::fromStdString(ec.message()));
        QFile::remove(temp);
        return false;
    }
    return true;
}

// The one line a cell write adds to the journal: its generation, the cell and the value as the
// state holds it after the write.
std::string JournalLine(const TVirtualState &state, const TStateChange &change)
{
    const TVirtualTable *t = state.Table(change.Table);
    if (!t || change.Row < 1 || change.Row > t->Rows || change.Field < 1 || change.Field > int(t->Fields.size()))
        return {};
    const TVirtualField &f = t->Fields[size_t(change.Field - 1)];
    std::string line = "{\"g\":" + std::to_string(state.Generation) + ",\"t\":" + std::to_string(change.Table)
        + ",\"r\":" + std::to_string(change.Row) + ",\"f\":" + std::to_string(change.Field);
    if (f.IsText) {
        line += ",\"s\":";
        AppendJsonString(line, U8(f.Texts.at(change.Row - 1)), TJsonForm::Ascii);
    } else {
        line += ",\"i\":" + std::to_string(f.Ints[size_t(change.Row - 1)]);
    }
    line += "}\n";
    return line;
}

enum class TLineResult { Applied, Stale, Broken };

// Applies one journal line to state when it is the change right after state's generation.
TLineResult ApplyJournalLine(TVirtualState &state, std::string_view text)
{
    const nlohmann::json j
        = ReadPlainJsonOrDiscarded(QByteArrayView(text.data(), qsizetype(text.size())), TInputKind::VirtualState);
    if (!j.is_object())
        return TLineResult::Broken;
    const auto number = [&](const char *key) -> std::optional<qint64> {
        const auto it = j.find(key);
        return it != j.end() && it->is_number_integer() ? std::optional<qint64>(it->get<qint64>()) : std::nullopt;
    };
    const auto g = number("g"), t = number("t"), r = number("r"), f = number("f");
    if (!g || !t || !r || !f)
        return TLineResult::Broken;
    if (*g <= state.Generation)
        return TLineResult::Stale; // already in the state file
    if (*g != state.Generation + 1)
        return TLineResult::Broken;
    TVirtualTable *table = *t >= INT_MIN && *t <= INT_MAX ? state.Table(int(*t)) : nullptr;
    if (!table || *r < 1 || *r > table->Rows || *f < 1 || *f > qint64(table->Fields.size()))
        return TLineResult::Broken;
    TVirtualField &field = table->Fields[size_t(*f - 1)];
    if (field.IsText) {
        const auto it = j.find("s");
        if (it == j.end() || !it->is_string())
            return TLineResult::Broken;
        field.Texts[*r - 1] = QString::fromStdString(it->get<std::string>());
    } else {
        const auto value = number("i");
        if (!value)
            return TLineResult::Broken;
        field.Ints[size_t(*r - 1)] = *value;
    }
    state.Generation = *g;
    return TLineResult::Applied;
}

} // namespace

QString TVirtualStore::JournalPath(const QString &statePath)
{
    return statePath + QStringLiteral(".journal");
}

void TVirtualStore::SetLockWait(int milliseconds)
{
    LockWaitMs = std::max(0, milliseconds);
}
int TVirtualStore::LockWait()
{
    return LockWaitMs;
}

TVirtualStore::TVirtualStore(QString path)
    : FPath(std::move(path))
    , FFsPath(FsPath(FPath))
    , FJournalFsPath(FsPath(JournalPath(FPath)))
{ }

TVirtualStore::TStamp TVirtualStore::StampOf(const fs::path &path)
{
    TStamp stamp;
#ifdef Q_OS_UNIX
    // One call for time, size and identity: reads look at both files on every driver call.
    struct ::stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    stamp.Time = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.Size = std::uintmax_t(st.st_size);
    stamp.Inode = std::uint64_t(st.st_ino);
    stamp.Exists = true;
#else
    std::error_code ec;
    stamp.Time = fs::last_write_time(path, ec).time_since_epoch().count();
    if (ec)
        return {};
    stamp.Size = fs::file_size(path, ec);
    stamp.Exists = !ec;
#endif
    return stamp;
}

bool TVirtualStore::Reload(const TStamp &stamp)
{
    FLoaded = false;
    FStamp = stamp;
    FJournalStamp = {};
    FJournalRead = 0;
    FJournalUntidy = false;
    if (!stamp.Exists) {
        FError = QStringLiteral("%1 does not exist").arg(FPath);
        return false;
    }
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly)) {
        FError = QStringLiteral("cannot read %1: %2").arg(FPath, file.errorString());
        return false;
    }
    try {
        FState = StateFromText(file.readAll());
    } catch (const Exception &e) {
        FError = QStringLiteral("%1: %2").arg(FPath, e.Message());
        return false;
    }
    FLoaded = true;
    ReadJournal(true);
    return true;
}

bool TVirtualStore::ReadJournal(bool fromStart)
{
    const TStamp stamp = StampOf(FJournalFsPath);
    FJournalStamp = stamp;
    if (!stamp.Exists)
        return fromStart;
    QFile file(JournalPath(FPath));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(FJournalRead)))
        return fromStart;
    const QByteArray data = file.readAll();
    // What was really there, which a writer may have extended since the stamp was taken.
    FJournalStamp.Size = FJournalRead + std::uint64_t(data.size());
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = data.indexOf('\n', at);
        if (end < 0)
            break; // a line still being written, or cut short by a killed writer
        switch (ApplyJournalLine(FState, std::string_view(data.constData() + at, size_t(end - at)))) {
        case TLineResult::Applied:
            break;
        case TLineResult::Stale:
            FJournalUntidy = true;
            break;
        case TLineResult::Broken:
            // Nothing after a line that does not follow can be trusted; the state stays as it was
            // before it.
            FJournalUntidy = true;
            return fromStart;
        }
        FJournalRead += std::uint64_t(end + 1 - at);
        at = end + 1;
    }
    return true;
}

TVirtualState *TVirtualStore::Peek()
{
    // The stamp is taken before the content is read: a change in between is then seen next time.
    const TStamp stamp = StampOf(FFsPath);
    if (!(stamp == FStamp) || (!FLoaded && stamp.Exists)) {
        Reload(stamp);
    } else if (FLoaded) {
        // The journal only grows between replacements, so its size and identity tell all.
        const TStamp journal = StampOf(FJournalFsPath);
        if (journal.Exists != FJournalStamp.Exists || journal.Inode != FJournalStamp.Inode
            || journal.Size != FJournalStamp.Size) {
            // Lines appended to the journal read so far (or to a new one) are read on from where
            // reading stopped; anything else means the files were replaced.
            const bool appended = journal.Exists
                && (FJournalStamp.Exists ? journal.Inode == FJournalStamp.Inode && journal.Size > FJournalStamp.Size
                                         : FJournalRead == 0);
            if (!appended || !ReadJournal(false))
                Reload(StampOf(FFsPath));
        }
    }
    return FLoaded ? &FState : nullptr;
}

TVirtualStore::TResult TVirtualStore::Update(const std::function<bool(TVirtualState &)> &change)
{
    return Change([&](TVirtualState &s) { return change(s) ? TStateChange::Everything() : TStateChange::Nothing(); });
}

TVirtualStore::TResult TVirtualStore::Change(const std::function<TStateChange(TVirtualState &)> &change)
{
    const auto lock = Lock(FPath, FError);
    if (!lock) {
        if (StampOf(FFsPath).Exists)
            return TResult::Busy;
        FError = QStringLiteral("%1 does not exist").arg(FPath);
        return TResult::Missing;
    }
    if (!Peek())
        return StampOf(FFsPath).Exists ? TResult::Failed : TResult::Missing;
    const TStateChange what = change(FState);
    if (what.Kind == TStateChange::TKind::None)
        return TResult::Ok;
    // The first change of a store folds any journal it found into the state file, and so does
    // one that finds the journal long, untidy or ending in a cut-short line.
    const bool append = what.Kind == TStateChange::TKind::Cell && FWrote && !FJournalUntidy
        && FJournalStamp.Size == FJournalRead && FJournalRead < JournalCompactSize;
    if (!(append ? Append(FState, what) : Save(FState))) {
        // Memory must not claim a change the files do not hold.
        FStamp = {};
        FLoaded = false;
        return TResult::Failed;
    }
    return TResult::Ok;
}

bool TVirtualStore::Append(TVirtualState &state, const TStateChange &change)
{
    ++state.Generation;
    const std::string line = JournalLine(state, change);
    if (line.empty()) {
        --state.Generation;
        return Save(state);
    }
    const QString path = JournalPath(FPath);
    // The journal stays open between appends while it is the one on disk (the caller holds the
    // lock and has just looked at it), which saves opening and closing it for every cell.
    const bool reuse
        = FJournal && FJournalStamp.Exists && FJournalStamp.Inode == FJournalInode && FJournalStamp.Inode != 0;
    if (!reuse) {
        FJournal = std::make_unique<QFile>(path);
        if (!FJournal->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            FError = QStringLiteral("cannot write %1: %2").arg(path, FJournal->errorString());
            FJournal.reset();
            return false;
        }
        FJournalInode = 0;
#ifdef Q_OS_UNIX
        struct ::stat st;
        if (::fstat(FJournal->handle(), &st) == 0)
            FJournalInode = std::uint64_t(st.st_ino);
#endif
    }
    // One write of one whole line: a reader sees the line complete or not at all, and a writer
    // killed half-way leaves a cut-short line that nobody applies.
    if (FJournal->write(line.data(), qint64(line.size())) != qint64(line.size())) {
        FError = QStringLiteral("cannot write %1: %2").arg(path, FJournal->errorString());
        FJournal.reset();
        return false;
    }
    if (!reuse) {
        FJournalRead += line.size();
        FJournalStamp = StampOf(FJournalFsPath);
        return true;
    }
    // Nobody else writes while the lock is held: the journal is what it was, one line longer.
    FJournalRead += line.size();
    FJournalStamp.Size += line.size();
    return true;
}

bool TVirtualStore::Save(TVirtualState &state)
{
    ++state.Generation;
    std::error_code ec;
    const fs::file_time_type before = fs::last_write_time(FFsPath, ec);
    if (!WriteFile(FPath, state, ec ? fs::file_time_type::min() : before, FError))
        return false;
    // Its lines are all in the new state file now; a journal left behind by a kill just here is
    // skipped by their generations.
    fs::remove(FJournalFsPath, ec);
    FJournal.reset();
    FStamp = StampOf(FFsPath);
    FJournalStamp = {};
    FJournalRead = 0;
    FJournalUntidy = false;
    FWrote = true;
    return true;
}

bool TVirtualStore::Create(const QString &path, const TVirtualState &state, bool overwrite, QString *error)
{
    QString message;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const auto lock = Lock(path, message);
    bool ok = false;
    if (lock) {
        const TStamp old = StampOf(FsPath(path));
        if (old.Exists && !overwrite) {
            message = QStringLiteral("%1 already exists").arg(path);
        } else {
            // A journal belongs to the state it was written on, never to a new one.
            std::error_code ec;
            fs::remove(FsPath(JournalPath(path)), ec);
            const fs::file_time_type before = fs::last_write_time(FsPath(path), ec);
            ok = WriteFile(path, state, ec ? fs::file_time_type::min() : before, message);
        }
    }
    if (!ok && error)
        *error = message;
    return ok;
}

} // namespace tessaro::virt
