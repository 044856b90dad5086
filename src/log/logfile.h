#pragma once

#include "util/logport.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QFile;

namespace tessaro {

// A diagnostic log file: one line per call with a time stamp, the thread's identifier and a
// level tag, rotated into numbered files when it grows past MaxFileSize mebibytes. Every file
// failure is silent: logging never disturbs the program.
class TLogFile : public ILog
{
public:
    TLogFile();
    ~TLogFile() override;
    TLogFile(const TLogFile &) = delete;
    TLogFile &operator=(const TLogFile &) = delete;

    QString FileName() const;
    void SetFileName(const QString &name);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // Mebibytes; 0 or less: no limit. Takes effect at the next write.
    int MaxFileSize = 0;
    // Rotated files kept; 0 or less: never rotated.
    int MaxFileCount = 0;

    // Every line (without its header's line break) also goes to echo, whether or not the file is
    // enabled; empty: no echo.
    void SetEcho(std::function<void(const QString &line)> echo);
    // Told once, with the system's reason, when the file cannot be opened or written; the lines
    // that follow are dropped silently. Called without the log's lock held. A new file name
    // arms it again.
    void SetWriteFailed(std::function<void(const QString &reason)> handler);

    // "dd.mm.yyyy hh:nn:ss.zzz" of the local time.
    static QString GetTimeStamp();
    // "[<time stamp>] [<thread id, 8 digits at least>] "
    static QString GetLineHeader();

    void Trace(const QString &data);
    void Info(const QString &data) override;
    void Error(const QString &data) override;
    void Debug(const QString &data);
    void Error(const QString &data, const std::exception &e);
    void Trace(const QString &data, const QVariantList &params);
    void Info(const QString &data, const QVariantList &params);
    void Error(const QString &data, const QVariantList &params);
    void Debug(const QString &data, const QVariantList &params);
    void Debug(const QString &data, const QVariant &result);
    void Debug(const QString &data, const QVariantList &params, const QVariant &result);

    // "(" + values separated by ", " + ")"; one value as below.
    static QString FormatParams(const QVariantList &params);
    // NULL, True/False, decimal numbers, texts quoted with control characters as #$XX.
    static QString FormatValue(const QVariant &value);

private:
    void Write(const QString &taggedText);
    // False with the system's reason when the line could not be written.
    bool WriteLocked(const QString &line, QString &reason);
    void Rotate();
    void CloseLocked();
    bool OpenLocked(QString *reason = nullptr);

    mutable std::mutex FLock;
    std::unique_ptr<QFile> FHandle;
    QString FFileName;
    bool FEnabled = false;
    bool FFailed = false;
    std::function<void(const QString &)> FEcho;
    std::function<void(const QString &)> FWriteFailed;
};

// The process-wide log, created on first use.
TLogFile &LogFile();

} // namespace tessaro
