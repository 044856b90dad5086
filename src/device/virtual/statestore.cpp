#include "statestore.h"

#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <filesystem>
#include <system_error>

namespace tessaro::virt {
namespace {

namespace fs = std::filesystem;

int LockWaitMs = 5000;
constexpr int StaleLockMs = 10000; // a holder that died leaves its lock; nobody holds one this long

fs::path FsPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

std::unique_ptr<QLockFile> Lock(const QString &path, QString &error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    lock->setStaleLockTime(StaleLockMs);
    if (!lock->tryLock(LockWaitMs)) {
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

} // namespace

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
{ }

TVirtualStore::TStamp TVirtualStore::StampOf(const fs::path &path)
{
    TStamp stamp;
    std::error_code ec;
    stamp.Time = fs::last_write_time(path, ec);
    if (ec)
        return {};
    stamp.Size = fs::file_size(path, ec);
    stamp.Exists = !ec;
    return stamp;
}

bool TVirtualStore::Reload(const TStamp &stamp)
{
    FLoaded = false;
    FStamp = stamp;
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
    return true;
}

TVirtualState *TVirtualStore::Peek()
{
    // The stamp is taken before the content is read: a change in between is then seen next time.
    const TStamp stamp = StampOf(FFsPath);
    if (!(stamp == FStamp) || (!FLoaded && stamp.Exists))
        Reload(stamp);
    return FLoaded ? &FState : nullptr;
}

TVirtualStore::TResult TVirtualStore::Update(const std::function<bool(TVirtualState &)> &change)
{
    const auto lock = Lock(FPath, FError);
    if (!lock)
        return TResult::Busy;
    if (!Peek())
        return StampOf(FFsPath).Exists ? TResult::Failed : TResult::Missing;
    if (!change(FState))
        return TResult::Ok;
    if (!Save(FState)) {
        // Memory must not claim a change the file does not hold.
        FStamp = {};
        FLoaded = false;
        return TResult::Failed;
    }
    return TResult::Ok;
}

bool TVirtualStore::Save(TVirtualState &state)
{
    ++state.Generation;
    if (!WriteFile(FPath, state, FStamp.Exists ? FStamp.Time : fs::file_time_type::min(), FError))
        return false;
    FStamp = StampOf(FFsPath);
    return true;
}

bool TVirtualStore::Create(const QString &path, const TVirtualState &state, bool overwrite, QString *error)
{
    QString message;
    const auto lock = Lock(path, message);
    bool ok = false;
    if (lock) {
        const TStamp old = StampOf(FsPath(path));
        if (old.Exists && !overwrite)
            message = QStringLiteral("%1 already exists").arg(path);
        else
            ok = WriteFile(path, state, old.Exists ? old.Time : fs::file_time_type::min(), message);
    }
    if (!ok && error)
        *error = message;
    return ok;
}

} // namespace tessaro::virt
