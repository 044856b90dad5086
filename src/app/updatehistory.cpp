#include "updatehistory.h"

#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/programpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <sys/file.h>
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

TJson RecordJson(const THistoryRecord &r)
{
    TJson j = TJson::object();
    // Local time with its offset written out, so a record read in another zone still means one instant.
    j["time"] = U8(r.Time.toOffsetFromUtc(r.Time.offsetFromUtc()).toString(Qt::ISODate));
    j["program"] = U8(r.ProgramVersion);
    j["package"] = {{"url", U8(HistoryUrl(r.PackageUrl))}, {"sha256", U8(r.PackageSha256)}};
    j["authenticity"] = U8(r.Authenticity);
    j["device"] = {{"serial", U8(r.Serial)}, {"model", U8(r.Model)}, {"name", U8(r.Name)}};
    j["before"] = FirmwareJson(r.Before);
    j["after"] = FirmwareJson(r.After);
    j["method"] = U8(r.Method);
    TJson steps = TJson::array();
    for (const THistoryStep &step : r.Steps)
        steps.push_back({{"step", U8(step.Name)}, {"result", U8(step.Result)}});
    j["steps"] = std::move(steps);
    j["outcome"] = U8(r.Outcome);
    j["exit_status"] = r.ExitStatus;
    j["message"] = U8(r.Message);
    j["backup"] = U8(r.BackupFile);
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
    r.Before = FirmwareFrom(Object(j, "before"));
    r.After = FirmwareFrom(Object(j, "after"));
    r.Method = Text(j, "method");
    if (const auto it = j.find("steps"); it != j.end() && !it->is_null()) {
        if (!it->is_array())
            throw EConvertError(QStringLiteral("\"steps\" is not an array"));
        for (const TJson &step : *it) {
            if (!step.is_object())
                throw EConvertError(QStringLiteral("a step is not an object"));
            r.Steps.push_back({Text(step, "step"), Text(step, "result")});
        }
    }
    r.Outcome = Text(j, "outcome");
    if (const auto it = j.find("exit_status"); it != j.end()) {
        const auto status = JsonInteger<int>(*it);
        if (!status)
            throw EConvertError(QStringLiteral("\"exit_status\" is not an integer"));
        r.ExitStatus = *status;
    }
    r.Message = Text(j, "message");
    r.BackupFile = Text(j, "backup");
    return r;
}

QString SystemReason(const QFileDevice &file)
{
    return file.errorString();
}

#ifdef Q_OS_WIN
class TFileLock
{
public:
    explicit TFileLock(QFile &file)
        : FLock(file.fileName() + QStringLiteral(".lock"))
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
// flock on the open file itself: released by the system if the process dies mid-append.
class TFileLock
{
public:
    explicit TFileLock(QFile &file)
        : FHandle(file.handle())
    {
        int rc;
        do
            rc = ::flock(FHandle, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        FLocked = rc == 0;
    }
    ~TFileLock()
    {
        if (FLocked)
            ::flock(FHandle, LOCK_UN);
    }
    bool Locked() const { return FLocked; }

private:
    int FHandle;
    bool FLocked = false;
};
#endif

} // namespace

QString HistoryFilePath()
{
    return UserDataFolder() + QStringLiteral("/history.jsonl");
}

QString HistoryUrl(const QString &url)
{
    QUrl parsed(url);
    if (!parsed.isValid() || parsed.isRelative())
        return url;
    return parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QByteArray HistoryLine(const THistoryRecord &record)
{
    return QByteArray::fromStdString(WriteJson(RecordJson(record), TJsonForm::Utf8));
}

bool AppendHistory(const QString &path, const THistoryRecord &record, QString *error)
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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot open \"%1\": %2").arg(QDir::toNativeSeparators(path), SystemReason(file));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TFileLock lock(file);
    if (!lock.Locked()) {
        if (error)
            *error = QStringLiteral("Cannot lock \"%1\"").arg(QDir::toNativeSeparators(path));
        return false;
    }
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

THistoryRead ReadHistory(const QString &path, const QString &serial)
{
    THistoryRead result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.Error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(path), SystemReason(file));
        return result;
    }
    const qint64 bound = TInputBound(TInputKind::HistoryLine).MaxBytes;
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        QByteArray line = file.readLine(bound + 2);
        if (line.size() > bound && !line.endsWith('\n')) {
            // Skip the rest of an over-long line without holding it.
            while (!file.atEnd() && !file.readLine(bound + 2).endsWith('\n')) { }
            result.Warnings << QStringLiteral("history line %1 skipped: longer than %2 bytes").arg(number).arg(bound);
            continue;
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        try {
            THistoryRecord record = RecordFrom(ReadJson(line, TInputKind::HistoryLine));
            if (serial.isEmpty() || record.Serial == serial)
                result.Records.push_back(std::move(record));
        } catch (const Exception &e) {
            result.Warnings << QStringLiteral("history line %1 skipped: %2").arg(number).arg(e.Message());
        }
    }
    return result;
}

QString FormatHistoryTable(const std::vector<THistoryRecord> &records)
{
    const QStringList header = {QStringLiteral("Время"), QStringLiteral("Заводской номер"), QStringLiteral("Модель"),
                                QStringLiteral("ПО до"), QStringLiteral("ПО после"),        QStringLiteral("Способ"),
                                QStringLiteral("Итог")};
    auto firmware = [](const THistoryFirmware &fw) {
        if (fw.Firmware.isEmpty() && fw.Bootloader.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("%1 (%2) з.%3").arg(fw.Firmware, fw.Build, fw.Bootloader);
    };
    QList<QStringList> rows {header};
    for (const THistoryRecord &r : records)
        rows << QStringList {r.Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             r.Serial,
                             r.Model,
                             firmware(r.Before),
                             firmware(r.After),
                             r.Method.isEmpty() ? QStringLiteral("-") : r.Method,
                             r.Message.isEmpty() ? r.Outcome : r.Message};
    QList<int> widths(header.size(), 0);
    for (const QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], int(row[c].size()));
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace tessaro
