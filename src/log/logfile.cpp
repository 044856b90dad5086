/*
 * Implements the process log. Each level method prefixes a tag and goes through Write, which
 * builds the header and the escaped text. Under FLock, Write appends the line to the file, opening
 * it on demand, and copies the echo and failure callbacks so it can call them after unlocking.
 * FLock guards the handle, name, flags and callbacks; the Locked helpers and Rotate expect it to
 * be held. A failed write closes the handle so the next write reopens it. Past the size limit, the
 * file is renamed into numbered files. FormatValue and FormatParams render the call values that
 * are logged.
 */
#include "logfile.h"

#include "util/codepage.h"
#include "util/displaytext.h"
#include "util/errors.h"
#include "util/fileio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tessaro {
namespace {

constexpr qint64 MiB = 1048576;

// The operating system's thread number (gettid on Linux), so it matches what system tools show.
qint64 CurrentThreadNumber()
{
#if defined(Q_OS_WIN)
    return qint64(GetCurrentThreadId());
#else
    return qint64(syscall(SYS_gettid));
#endif
}

// The program's own Exception carries a QString message; any other exception's what() is read as
// UTF-8.
QString ExceptionText(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

// Printable runs are quoted and control characters become #$XX outside the quotes. For example
// "ab\ncd" gives 'ab'#$0A'cd', "\t" alone gives #$09 with no quotes, and an empty text gives ''.
QString QuoteText(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("''");
    QString out;
    bool inQuotes = false;
    for (const QChar c : text) {
        if (c.unicode() < 32) {
            if (inQuotes) {
                out += QLatin1Char('\'');
                inQuotes = false;
            }
            out += QStringLiteral("#$%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            if (!inQuotes) {
                out += QLatin1Char('\'');
                inQuotes = true;
            }
            out += c;
        }
    }
    if (inQuotes)
        out += QLatin1Char('\'');
    return out;
}

} // namespace

TLogFile::TLogFile() = default;

TLogFile::~TLogFile()
{
    std::lock_guard guard(FLock);
    CloseLocked();
}

QString TLogFile::FileName() const
{
    std::lock_guard guard(FLock);
    return FFileName;
}

void TLogFile::SetFileName(const QString &name)
{
    std::lock_guard guard(FLock);
    // The same name keeps the open handle and the failure flag. A new name closes the file and
    // arms the failure notice again.
    if (name == FFileName)
        return;
    CloseLocked();
    FFileName = name;
    FFailed = false;
}

void TLogFile::SetEcho(std::function<void(const QString &line)> echo)
{
    std::lock_guard guard(FLock);
    FEcho = std::move(echo);
}

void TLogFile::SetWriteFailed(std::function<void(const QString &reason)> handler)
{
    std::lock_guard guard(FLock);
    FWriteFailed = std::move(handler);
}

bool TLogFile::Enabled() const
{
    std::lock_guard guard(FLock);
    return FEnabled;
}

void TLogFile::SetEnabled(bool enabled)
{
    std::lock_guard guard(FLock);
    if (enabled == FEnabled)
        return;
    // The file is closed on either change: turning the log off releases it, and turning it on
    // makes the next write open it afresh.
    FEnabled = enabled;
    CloseLocked();
}

QString TLogFile::GetTimeStamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Day first, with zero padding: 9:07:03.042 in the morning appears as 09:07:03.042 after the
    // date.
    return QString::asprintf("%.2d.%.2d.%.4d %.2d:%.2d:%.2d.%.3d", d.day(), d.month(), d.year(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

QString TLogFile::GetLineHeader()
{
    // The thread number is padded to at least 8 decimal digits, so 1234 gives 00001234; longer
    // numbers are kept whole.
    return QStringLiteral("[%1] [%2] ").arg(GetTimeStamp()).arg(CurrentThreadNumber(), 8, 10, QLatin1Char('0'));
}

void TLogFile::Trace(const QString &data)
{
    Write(QStringLiteral("[TRACE] ") + data);
}
void TLogFile::Info(const QString &data)
{
    Write(QStringLiteral("[ INFO] ") + data);
}
void TLogFile::Error(const QString &data)
{
    Write(QStringLiteral("[ERROR] ") + data);
}
void TLogFile::Debug(const QString &data)
{
    Write(QStringLiteral("[DEBUG] ") + data);
}

void TLogFile::Error(const QString &data, const std::exception &e)
{
    Error(data + QLatin1Char(' ') + ExceptionText(e));
}

void TLogFile::Trace(const QString &data, const QVariantList &params)
{
    Trace(data + FormatParams(params));
}
void TLogFile::Info(const QString &data, const QVariantList &params)
{
    Info(data + FormatParams(params));
}
void TLogFile::Error(const QString &data, const QVariantList &params)
{
    Error(data + FormatParams(params));
}
void TLogFile::Debug(const QString &data, const QVariantList &params)
{
    Debug(data + FormatParams(params));
}

void TLogFile::Debug(const QString &data, const QVariant &result)
{
    Debug(data + QLatin1Char('=') + FormatValue(result));
}

void TLogFile::Debug(const QString &data, const QVariantList &params, const QVariant &result)
{
    Debug(data + FormatParams(params) + QLatin1Char('=') + FormatValue(result));
}

QString TLogFile::FormatParams(const QVariantList &params)
{
    QStringList parts;
    for (const QVariant &value : params)
        parts << FormatValue(value);
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString TLogFile::FormatValue(const QVariant &value)
{
    // An invalid QVariant and a null one both print NULL, so a null QString gives NULL rather than
    // ''.
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float: {
        // Up to 15 significant digits, so 0.1 gives 0.1. The dot is then replaced by the system
        // locale's decimal separator; exponent forms such as 1e+20 contain no dot.
        QString text = QString::number(value.toDouble(), 'g', 15);
        return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    }
    case QMetaType::QString:
    case QMetaType::QChar:
        return QuoteText(value.toString());
    case QMetaType::QByteArray:
        // Byte arrays are taken as ANSI text and decoded before quoting, so they print like
        // strings.
        return QuoteText(FromAnsi(value.toByteArray()));
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QuoteText(FromAnsi(QByteArray(1, value.value<char>())));
    default:
        // Objects, pointers and the like: their type name, which says what was passed.
        return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
    }
}

bool TLogFile::OpenLocked(QString *reason)
{
    // An empty name returns false with no reason. Write then does not call the failure handler,
    // because it also checks for an empty name.
    if (FHandle)
        return true;
    if (FFileName.isEmpty())
        return false;
    const QFileInfo info(FFileName);
    QDir().mkdir(info.absolutePath()); // one level only: missing parents make the open fail
    // Only a regular file or a new name: a link, FIFO or device at the name is never written.
    auto file = std::make_unique<QFile>();
    QString error;
    if (OpenUserFileForAppend(*file, FFileName, error) != TOpenFile::Opened) {
        if (reason)
            *reason = error;
        return false;
    }
    // Positioned at the end, so the first line follows the content already in the file.
    file->seek(file->size());
    FHandle = std::move(file);
    return true;
}

void TLogFile::CloseLocked()
{
    FHandle.reset();
}

void TLogFile::Write(const QString &taggedText)
{
    {
        std::lock_guard guard(FLock);
        // This checks early, so nothing is formatted when no file and no echo would take the line.
        if (!FEnabled && !FEcho)
            return; // the usual case: nothing listens, so no line is made
    }
    // What comes from outside (a serial, an address, a tool's output) is written with its control
    // and reordering characters as visible escapes: a line cannot break in two or read backwards.
    const QString line = GetLineHeader() + TerminalText(taggedText);
    std::function<void(const QString &)> echo;
    std::function<void(const QString &)> failed;
    QString reason;
    {
        std::lock_guard guard(FLock);
        echo = FEcho;
        // The failure handler runs only on the first failure. FFailed stays set after later
        // successful writes; only SetFileName with a different name clears it.
        if (FEnabled && !WriteLocked(line, reason) && !FFailed && !FFileName.isEmpty()) {
            FFailed = true;
            failed = FWriteFailed;
        }
    }
    // Outside the lock: either may well write to this log again.
    if (echo)
        echo(line);
    if (failed)
        failed(reason);
}

bool TLogFile::WriteLocked(const QString &line, QString &reason)
{
    if (!OpenLocked(&reason))
        return false;
    const QByteArray bytes = ToAnsi(line + QStringLiteral("\r\n"));
    // Each line is flushed so it is on disk at once. On failure the handle is dropped, so the next
    // Write tries to open the file again.
    if (FHandle->write(bytes) != bytes.size() || !FHandle->flush()) {
        reason = FHandle->errorString();
        CloseLocked();
        return false;
    }
    // With MaxFileSize 10, rotation happens once the file exceeds 10485760 bytes. The check runs
    // after the write, so the file may pass the limit by one line.
    if (MaxFileSize > 0 && FHandle->size() > qint64(MaxFileSize) * MiB)
        Rotate();
    return true;
}

void TLogFile::Rotate()
{
    // With no count, the file grows without limit, whatever MaxFileSize says.
    if (MaxFileCount <= 0)
        return;
    const auto numbered = [this](int n) {
        // With MaxFileCount 3 and file app.log: app.log.3 and app.log.3.log are removed, .2.log
        // becomes .3.log and .1.log becomes .2.log. app.log then becomes app.log.1.log and a new
        // app.log is opened.
        return FFileName + QLatin1Char('.') + QString::number(n) + ".log";
    };
    QFile::remove(FFileName + QLatin1Char('.') + QString::number(MaxFileCount));
    QFile::remove(numbered(MaxFileCount));
    for (int n = MaxFileCount - 1; n >= 1; --n) {
        if (QFile::exists(numbered(n)))
            QFile::rename(numbered(n), numbered(n + 1));
    }
    CloseLocked();
    QFile::rename(FFileName, numbered(1));
    // If the reopen fails, FHandle stays empty and the next write tries again. The line just
    // written has already reached the renamed file.
    OpenLocked();
}

TLogFile &LogFile()
{
    // As a function-local static, it is constructed once, even when first called from several
    // threads.
    static TLogFile instance;
    return instance;
}

} // namespace tessaro
