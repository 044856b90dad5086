#include "updatehistory.h"

#include "app/exitstatus.h"
#include "util/displaytext.h"
#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/programpaths.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tessaro {
namespace {

TJson FirmwareJson(const THistoryFirmware &fw)
{
    TJson j = TJson::object();
    j["firmware"] = U8(fw.Firmware);
    j["build"] = U8(fw.Build);
    j["date"] = U8(fw.Date);
    j["bootloader"] = U8(fw.Bootloader);
    return j;
}

// Local time with its offset written out, so a record read in another zone still means one instant.
std::string TimeText(const QDateTime &time)
{
    return U8(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate));
}

TJson RecordJson(const THistoryRecord &r)
{
    TJson j = TJson::object();
    j["time"] = TimeText(r.Time);
    j["program"] = U8(r.ProgramVersion);
    j["package"] = {{"url", U8(DisplayUrl(r.PackageUrl))}, {"sha256", U8(r.PackageSha256)}};
    j["authenticity"] = U8(r.Authenticity);
    j["device"] = {{"serial", U8(r.Serial)}, {"model", U8(r.Model)}, {"name", U8(r.Name)}};
    if (!r.Inn.isEmpty())
        j["device"]["inn"] = U8(r.Inn);
    j["before"] = FirmwareJson(r.Before);
    j["after"] = FirmwareJson(r.After);
    j["method"] = U8(r.Method);
    TJson steps = TJson::array();
    for (const THistoryStep &step : r.Steps) {
        TJson s = {{"step", U8(step.Name)}, {"result", U8(step.Result)}};
        if (step.Start.isValid())
            s["start"] = TimeText(step.Start);
        if (step.Time.isValid())
            s["time"] = TimeText(step.Time);
        if (!step.Detail.isEmpty())
            s["detail"] = U8(step.Detail);
        steps.push_back(std::move(s));
    }
    j["steps"] = std::move(steps);
    j["outcome"] = U8(r.Outcome);
    j["exit_status"] = r.ExitStatus;
    j["message"] = U8(r.Message);
    j["backup"] = U8(r.BackupFile);
    j["backup_sha256"] = U8(r.BackupSha256);
    if (!r.BackupMismatchAccepted.isEmpty())
        j["backup_mismatch_accepted"] = U8(r.BackupMismatchAccepted);
    if (r.Flash.Rule >= 0)
        j["flash"] = {{"rule", r.Flash.Rule},
                      {"level", r.Flash.Level},
                      {"image", U8(r.Flash.Image)},
                      {"dfu", r.Flash.DfuEntered},
                      {"verified", r.Flash.Verified}};
    return j;
}

// Reading is lenient about members: a record written by another version may lack some, and a
// missing text is simply empty. A member of the wrong type makes the line damaged.
QString Text(const TJson &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw EConvertError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

const TJson &Object(const TJson &object, const char *key)
{
    static const TJson empty = TJson::object();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return empty;
    if (!it->is_object())
        throw EConvertError(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
    return *it;
}

int Integer(const TJson &object, const char *key, int missing)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return missing;
    const auto value = JsonInteger<int>(*it);
    if (!value)
        throw EConvertError(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
    return *value;
}

bool Flag(const TJson &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw EConvertError(QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
    return it->get<bool>();
}

THistoryFlash FlashFrom(const TJson &j)
{
    return {Integer(j, "rule", -1), Integer(j, "level", 0), Text(j, "image"), Flag(j, "dfu"), Flag(j, "verified")};
}

THistoryFirmware FirmwareFrom(const TJson &j)
{
    return {Text(j, "firmware"), Text(j, "build"), Text(j, "date"), Text(j, "bootloader")};
}

THistoryRecord RecordFrom(const TJson &j)
{
    if (!j.is_object())
        throw EConvertError(QStringLiteral("not a JSON object"));
    THistoryRecord r;
    r.Time = QDateTime::fromString(Text(j, "time"), Qt::ISODate);
    if (!r.Time.isValid())
        throw EConvertError(QStringLiteral("no valid \"time\""));
    r.ProgramVersion = Text(j, "program");
    const TJson &package = Object(j, "package");
    r.PackageUrl = Text(package, "url");
    r.PackageSha256 = Text(package, "sha256");
    r.Authenticity = Text(j, "authenticity");
    const TJson &device = Object(j, "device");
    r.Serial = Text(device, "serial");
    r.Model = Text(device, "model");
    r.Name = Text(device, "name");
    r.Inn = Text(device, "inn");
    r.Before = FirmwareFrom(Object(j, "before"));
    r.After = FirmwareFrom(Object(j, "after"));
    r.Method = Text(j, "method");
    if (const auto it = j.find("steps"); it != j.end() && !it->is_null()) {
        if (!it->is_array())
            throw EConvertError(QStringLiteral("\"steps\" is not an array"));
        for (const TJson &step : *it) {
            if (!step.is_object())
                throw EConvertError(QStringLiteral("a step is not an object"));
            // A step's time that does not parse is left unknown rather than losing the record.
            r.Steps.push_back({Text(step, "step"), Text(step, "result"),
                               QDateTime::fromString(Text(step, "time"), Qt::ISODate),
                               QDateTime::fromString(Text(step, "start"), Qt::ISODate), Text(step, "detail")});
        }
    }
    r.Outcome = Text(j, "outcome");
    r.ExitStatus = Integer(j, "exit_status", 0);
    r.Message = Text(j, "message");
    r.BackupFile = Text(j, "backup");
    r.BackupSha256 = Text(j, "backup_sha256");
    r.BackupMismatchAccepted = Text(j, "backup_mismatch_accepted");
    r.Flash = FlashFrom(Object(j, "flash"));
    return r;
}

QString SystemReason(const QFileDevice &file)
{
    return file.errorString();
}

QString LockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

QString RotatedPath(const QString &path, int n)
{
    return path + QLatin1Char('.') + QString::number(n);
}

// The history's lock is a file of its own, never rotated: a lock on the history file itself
// would stay with the renamed file, and a second run could then write to the new one at once.
#ifdef Q_OS_WIN
class THistoryLock
{
public:
    explicit THistoryLock(const QString &path)
        : FLock(LockPath(path))
    {
        FLock.setStaleLockTime(0);
        FLocked = FLock.lock();
    }
    bool Locked() const { return FLocked; }

private:
    QLockFile FLock;
    bool FLocked = false;
};
#else
// flock: released by the system if the process dies mid-append.
class THistoryLock
{
public:
    explicit THistoryLock(const QString &path)
        : FHandle(::open(QFile::encodeName(LockPath(path)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (FHandle < 0)
            return;
        int rc;
        do
            rc = ::flock(FHandle, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        FLocked = rc == 0;
    }
    ~THistoryLock()
    {
        if (FHandle >= 0)
            ::close(FHandle); // releases the lock
    }
    bool Locked() const { return FLocked; }

private:
    int FHandle;
    bool FLocked = false;
};
#endif

// The newest whole lines of the file, at most maxBytes of them, into target.
bool CopyTail(const QString &source, const QString &target, qint64 maxBytes, QString *error)
{
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(source), SystemReason(in));
        return false;
    }
    QFile::remove(target); // a leftover of a run that died here
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("Cannot open \"%1\": %2").arg(QDir::toNativeSeparators(target), SystemReason(out));
        return false;
    }
    // Start after the first line end at or past the cut, so no line is kept in part.
    const qint64 cut = in.size() - maxBytes;
    bool ok = in.seek(cut - 1);
    char c = 0;
    while (ok && in.getChar(&c) && c != '\n') { }
    QByteArray chunk;
    while (ok && !(chunk = in.read(1 << 20)).isEmpty())
        ok = WriteAll(out, chunk.constData(), chunk.size());
    ok = ok && in.error() == QFileDevice::NoError && out.flush();
    if (!ok) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(target), SystemReason(out));
        out.close();
        QFile::remove(target);
    }
    return ok;
}

// history.jsonl becomes history.jsonl.1, the older ones move up and the oldest goes. Runs under
// the lock; a file far past the bound keeps only its newest maxBytes.
bool RotateHistory(const QString &path, qint64 size, qint64 maxBytes, QString *error)
{
    QFile::remove(RotatedPath(path, HistoryKeptFiles));
    for (int n = HistoryKeptFiles - 1; n >= 1; --n) {
        if (QFile::exists(RotatedPath(path, n)))
            QFile::rename(RotatedPath(path, n), RotatedPath(path, n + 1));
    }
    const QString first = RotatedPath(path, 1);
    if (size > maxBytes) {
        const QString part = first + QStringLiteral(".tmp");
        if (!CopyTail(path, part, maxBytes, error))
            return false;
        QFile::remove(path);
        return QFile::rename(part, first);
    }
    if (!QFile::rename(path, first)) {
        if (error)
            *error = QStringLiteral("Cannot rename \"%1\"").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

// Every readable record of one file through each; false when the file exists but cannot be read.
bool ScanFile(const QString &path, const QString &serial, const std::function<void(const THistoryRecord &)> &each,
              const std::function<void(const QString &)> &warn, THistoryScan &scan)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        scan.Error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(path), SystemReason(file));
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    const QByteArray serialBytes = serial.toUtf8();
    const qint64 bound = TInputBound(TInputKind::HistoryLine).MaxBytes;
    // One buffer for every line: a line is never held longer than it is read.
    QByteArray buffer(bound + 2, Qt::Uninitialized);
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const qint64 length = file.readLine(buffer.data(), buffer.size());
        if (length < 0) {
            scan.Error
                = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(path), SystemReason(file));
            return false;
        }
        QByteArrayView line(buffer.constData(), length);
        if (length > bound && !line.endsWith('\n')) {
            // Skip the rest of an over-long line without holding it.
            qint64 part = 0;
            while (!file.atEnd() && (part = file.readLine(buffer.data(), buffer.size())) > 0
                   && buffer[part - 1] != '\n') { }
            warn(QStringLiteral("%1 line %2 skipped: longer than %3 bytes").arg(name).arg(number).arg(bound));
            continue;
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // A line without an escape holds the serial's own bytes if it is that register's; one that
        // does not is not parsed at all.
        if (!serialBytes.isEmpty() && !line.contains('\\') && !line.contains(serialBytes))
            continue;
        try {
            const THistoryRecord record = RecordFrom(ReadJson(line, TInputKind::HistoryLine));
            if (serial.isEmpty() || record.Serial == serial) {
                ++scan.Records;
                each(record);
            }
        } catch (const Exception &e) {
            warn(QStringLiteral("%1 line %2 skipped: %3").arg(name).arg(number).arg(e.Message()));
        }
    }
    return true;
}

} // namespace

QString HistoryFilePath()
{
    return UserDataFolder() + QStringLiteral("/history.jsonl");
}

qint64 HistoryMaxBytes(const TProgramSettings &settings)
{
    bool ok = false;
    const qint64 value = settings.Value(HistoryMaxBytesKey).toLongLong(&ok);
    return ok && value > 0 ? value : DefaultHistoryMaxBytes;
}

QByteArray HistoryLine(const THistoryRecord &record)
{
    return QByteArray::fromStdString(WriteJson(RecordJson(record), TJsonForm::Utf8));
}

bool AppendHistory(const QString &path, const THistoryRecord &record, QString *error, qint64 maxBytes)
{
    const QByteArray line = HistoryLine(record) + '\n';
    const QString folder = QFileInfo(path).absolutePath();
    try {
        MakePath(folder);
    } catch (const EInOutError &e) {
        if (error)
            *error = e.Message();
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    THistoryLock lock(path);
    if (!lock.Locked()) {
        if (error)
            *error = QStringLiteral("Cannot lock \"%1\"").arg(QDir::toNativeSeparators(LockPath(path)));
        return false;
    }
    const qint64 size = QFileInfo(path).size();
    if (maxBytes > 0 && size > 0 && size + line.size() > maxBytes && !RotateHistory(path, size, maxBytes, error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot open \"%1\": %2").arg(QDir::toNativeSeparators(path), SystemReason(file));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A line cut short by an earlier crash would swallow this record: start on a line of its own.
    QByteArray data = line;
    if (file.size() > 0) {
        QFile reader(path);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(file.size() - 1) && reader.read(1) != "\n")
            data.prepend('\n');
    }
    if (!WriteAll(file, data.constData(), data.size()) || !file.flush()) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(path), SystemReason(file));
        return false;
    }
    return true;
}

QStringList HistoryFiles(const QString &path)
{
    QStringList files;
    for (int n = HistoryKeptFiles; n >= 1; --n) {
        if (QFileInfo::exists(RotatedPath(path, n)))
            files << RotatedPath(path, n);
    }
    return files << path;
}

THistoryScan ScanHistory(const QString &path, const QString &serial,
                         const std::function<void(const THistoryRecord &)> &each,
                         const std::function<void(const QString &)> &warn)
{
    // No lock is taken: a reader whose output waits on a pager must never hold up an update's
    // record. A rotation in the middle of the scan can at worst show a record twice or not at all.
    THistoryScan scan;
    for (const QString &file : HistoryFiles(path)) {
        if (!ScanFile(file, serial, each, warn, scan))
            break;
    }
    return scan;
}

THistoryRead ReadHistory(const QString &path, const QString &serial)
{
    THistoryRead result;
    result.Error = ScanHistory(
                       path, serial, [&](const THistoryRecord &record) { result.Records.push_back(record); },
                       [&](const QString &warning) { result.Warnings << warning; })
                       .Error;
    return result;
}

namespace {

// Wide enough for what registers really hold; a longer cell pushes the rest of its row along.
const QList<qsizetype> ColumnWidths = {19, 16, 6, 18, 18, 6};

QString FirmwareCell(const THistoryFirmware &fw)
{
    if (fw.Firmware.isEmpty() && fw.Bootloader.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 (%2) з.%3").arg(fw.Firmware, fw.Build, fw.Bootloader);
}

// How the check ended, in words, with its last message when that says more.
QString OutcomeCell(const THistoryRecord &r)
{
    QString words = OutcomeWords(r.Outcome);
    if (words.isEmpty())
        words = r.Outcome.isEmpty() ? QStringLiteral("-") : r.Outcome; // a name of a newer version
    QString message = r.Message.trimmed();
    if (message.endsWith(u'.'))
        message.chop(1);
    if (message.isEmpty() || message.compare(words, Qt::CaseInsensitive) == 0)
        return words;
    return words + QStringLiteral(": ") + r.Message;
}

QString TableLine(const QStringList &cells)
{
    QString line;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        const QString shown = TerminalText(cells[c]);
        line += c < ColumnWidths.size() ? shown.leftJustified(ColumnWidths[c]) + QStringLiteral("  ") : shown;
    }
    return line + QLatin1Char('\n');
}

} // namespace

QString HistoryTableHeader()
{
    return TableLine({QStringLiteral("Время"), QStringLiteral("Заводской номер"), QStringLiteral("Модель"),
                      QStringLiteral("ПО до"), QStringLiteral("ПО после"), QStringLiteral("Способ"),
                      QStringLiteral("Итог")});
}

QString HistoryTableRow(const THistoryRecord &r)
{
    return TableLine({r.Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.Serial, r.Model, FirmwareCell(r.Before),
                      FirmwareCell(r.After), r.Method.isEmpty() ? QStringLiteral("-") : r.Method, OutcomeCell(r)});
}

} // namespace tessaro
