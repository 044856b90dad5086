#pragma once

#include "installreport.h"
#include "loggerdto.h"
#include "util/datetime.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

namespace tessaro {
class IClock;
class TProgramSettings;
} // namespace tessaro

namespace tessaro::ostrel {

// Turns what happens during a run into messages for the support logger: one synchronous
// message per report, each over its own client and connection. Reporting must never end or slow
// an update: the first report that fails in any way (no answer, a time-out, an error status, an
// exception, an address that is not https) turns reporting off for the rest of the run, and every
// later report returns at once. Nothing is raised to the caller.
class TOstrelLogger
{
public:
    // Reads "LocalID" from the program's registry place, creating it on the first run. A value
    // that is not GUID text, or not a string, raises and is left as it is. Reports are dated by
    // the clock and sent with the CA file and time-out the settings hold at the time.
    TOstrelLogger(const TProgramSettings &settings, IClock &clock);

    QString APIKey() const { return FAPIKey; }
    void SetAPIKey(const QString &value) { FAPIKey = value; }
    QString URL() const { return FURL; }
    void SetURL(const QString &value) { FURL = value; }

    // The last message body built, also after a failed send.
    const QByteArray &JSON() const { return FJSON; }
    QUuid LocalID() const { return FLocalID; }
    QUuid SessionID() const { return FSessionID; }
    // False once a report has failed; then nothing more is sent in this run.
    bool Enabled() const { return FDisabledReason.isEmpty(); }
    // Why reporting stopped, empty while it is on.
    QString DisabledReason() const { return FDisabledReason; }

    // Told one line per report: where it went and whether it was taken, or why it was not sent.
    // Never the message itself (it carries the logger's key in its request).
    std::function<void(const QString &line)> Trace;

    void NewSession();
    void Log(const QString &AValue, logger::TLogEntryLevels ALevel);
    void LogAppRun();
    void LogAppClose();
    void LogKKMDescription(const QString &ASerial, const QString &AName, const QString &INN, const QString &Firmware,
                           int Build, TDateTime ADate, int BootLoader, const QString &DriverVer);
    // APort: 0 DFU ("Usb"), 1 XModem ("Rs232").
    void LogBootloaderLoad(const QString &ASerial, int APort, int AVerFrom, int AVerTo, bool Res,
                           const QString &Message);
    void LogFirmwareLoad(const QString &ASerial, int APort, const QString &FirmwareOld, const QString &FirmwareNew,
                         int BuildOld, int BuildNew, bool Res, const QString &Message);
    void LogInstallResult(const TInstallReport &report);

private:
    void SendEvent(const TJson &event, logger::TLogEntryLevels level);
    void Send(const TJson &entry);
    void Disable(const QString &reason);
    TJson EventHead(logger::TTessaroEventTypes type) const;

    const TProgramSettings &FSettings;
    IClock &FClock;
    QByteArray FJSON;
    QString FAPIKey;
    QString FURL;
    QUuid FProductID;
    QUuid FLocalID;
    QUuid FSessionID;
    QString FDisabledReason;
};

inline const QString ProductIdText = QStringLiteral("{AB69F421-66EE-42ED-B929-2E1A33CBD3D0}");
inline constexpr int LoggerKeepAliveMs = 5000;

// The main window's start of reporting: looks the logger up through the endpoint registry and
// creates the reporter. Any error, and a logger address that is not https (reports carry the
// device's identity and the logger's key), turns netLogEnabled off and gives nullptr; nothing is
// shown. A registry address that is not https (it would carry the registry's key in clear) is
// never asked: reporting is turned off and refusal, when given, is told the one line saying why.
std::unique_ptr<TOstrelLogger> CreateLogger(const TProgramSettings &settings, IClock &clock, bool &netLogEnabled,
                                            QString *refusal = nullptr);

} // namespace tessaro::ostrel
