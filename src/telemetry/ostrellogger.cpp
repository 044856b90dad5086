/*
 * Builds the support logger's JSON reports and posts each one synchronously. Every public Log
 * method fills an event or a text entry. SendEvent or Log stamps it with the clock's time and a
 * level, and Send wraps it in an envelope carrying the product and installation identifiers (the
 * session travels inside the event). Send keeps the body in FJSON and posts it over a fresh
 * client. Any failure in Send goes through Disable, whose non-empty reason makes Enabled() false,
 * so later calls still build a body but post nothing. CreateLogger resolves the address through
 * TOstrelRegistry and sets the URL and key; a logger made otherwise has an empty URL, which is not
 * https and disables reporting on the first send.
 */
#include "ostrellogger.h"

#include "loggerclient.h"
#include "ostrelregistry.h"
#include "telemetrysettings.h"
#include "util/clock.h"
#include "util/displaytext.h"
#include "util/errors.h"
#include "util/guid.h"
#include "util/jsonread.h"
#include "util/settings.h"
#include "wiredate.h"

#include <QUrl>
#include <array>

namespace tessaro::ostrel {
namespace {

using namespace tessaro::logger;

// Indexed by the port number the caller passes: 0 gives "Usb", 1 gives "Rs232".
constexpr std::array<const char *, 2> PortTexts = {"Usb", "Rs232"};
// The text for an install result is the one at its integer value, e.g. value 2 gives
// "FailLoaderInstall".
constexpr std::array<const char *, 7> InstallResultTexts
    = {"Successful",        "Skip",          "FailLoaderInstall", "FailFirmwareInstall",
       "UnsupportedDevice", "KkmNotRespond", "ShiftNotClosed"};

// An index that is negative or not below N gives empty text instead of reading past the array;
// e.g. port 2 or -1 sends an empty "Port".
template<size_t N> std::string TextAt(const std::array<const char *, N> &texts, int index)
{
    return index >= 0 && size_t(index) < N ? texts[size_t(index)] : "";
}

std::string ResultText(bool res)
{
    return res ? "Successful" : "Fail";
}
std::string Date(TDateTime d)
{
    return U8(telemetry::DateText(d));
}
// Clamps negative version or build numbers before they go into a report, so -1 is sent as 0.
int NotNegative(int value)
{
    return value < 0 ? 0 : value;
}

// Raised by the constructor when the stored installation identifier cannot be read or cannot be
// saved.
class ELocalId : public Exception
{
public:
    using Exception::Exception;
};

} // namespace

TOstrelLogger::TOstrelLogger(const TProgramSettings &settings, IClock &clock)
    : FSettings(settings)
    , FClock(clock)
    , FProductID(QUuid::fromString(ProductIdText))
{
    // The identifier persists across runs: an existing value is validated and reused, otherwise a
    // new one is generated and written back.
    const auto registry = OpenProgramRegistry();
    if (registry->contains(telemetry::LocalIdValue)) {
        const QVariant value = registry->value(telemetry::LocalIdValue);
        // A value that exists but is not a GUID string raises and is not replaced by a new
        // identifier, so the entry stays as it was.
        if (value.typeId() != QMetaType::QString || !IsGuidText(value.toString()))
            throw ELocalId(QStringLiteral("The installation identifier is not GUID text"));
        FLocalID = QUuid::fromString(value.toString());
    } else {
        FLocalID = QUuid::createUuid();
        registry->setValue(telemetry::LocalIdValue, GuidText(FLocalID));
        // sync writes the value out and updates status(), so a storage failure is caught here
        // instead of the identifier being lost unnoticed.
        registry->sync();
        if (registry->status() != QSettings::NoError)
            throw ELocalId(QStringLiteral("The installation identifier cannot be stored"));
    }
}

void TOstrelLogger::NewSession()
{
    // Until this is called FSessionID is the null UUID, and events built by EventHead carry that
    // as their SessionId.
    FSessionID = QUuid::createUuid();
}

// Common start of each device event: its wire type plus the current session. LogAppRun and
// LogAppClose do not use it, so their events carry only the type.
TJson TOstrelLogger::EventHead(TTessaroEventTypes type) const
{
    return TJson {{"type", WireText(type)}, {"SessionId", U8(GuidText(FSessionID))}};
}

void TOstrelLogger::LogAppRun()
{
    SendEvent(TJson {{"type", WireText(tevStart)}}, lelInformation);
}

void TOstrelLogger::LogAppClose()
{
    SendEvent(TJson {{"type", WireText(tevStop)}}, lelInformation);
}

void TOstrelLogger::LogKKMDescription(const QString &ASerial, const QString &AName, const QString &INN,
                                      const QString &Firmware, int Build, TDateTime ADate, int BootLoader,
                                      const QString &DriverVer)
{
    TJson e = EventHead(tevKkmDescription);
    e["SerialNumber"] = U8(ASerial);
    e["Name"] = U8(AName);
    e["Inn"] = U8(INN);
    e["Firmware"] = U8(Firmware);
    e["Build"] = Build;
    // Only the date part of ADate is sent, as "yyyy-mm-dd"; the time of day is dropped.
    e["Date"] = Date(ADate);
    e["Bootloader"] = BootLoader;
    e["DriverVer"] = U8(DriverVer);
    SendEvent(e, lelInformation);
}

void TOstrelLogger::LogBootloaderLoad(const QString &ASerial, int APort, int AVerFrom, int AVerTo, bool Res,
                                      const QString &Message)
{
    TJson e = EventHead(tevLoaderInstallResult);
    e["SerialNumber"] = U8(ASerial);
    e["Port"] = TextAt(PortTexts, APort);
    e["BootloaderOld"] = NotNegative(AVerFrom);
    e["BootloaderNew"] = NotNegative(AVerTo);
    e["Result"] = ResultText(Res);
    e["ErrorMessage"] = U8(Message);
    SendEvent(e, lelInformation);
}

void TOstrelLogger::LogFirmwareLoad(const QString &ASerial, int APort, const QString &FirmwareOld,
                                    const QString &FirmwareNew, int BuildOld, int BuildNew, bool Res,
                                    const QString &Message)
{
    TJson e = EventHead(tevFirmwareInstallResult);
    e["SerialNumber"] = U8(ASerial);
    e["Port"] = TextAt(PortTexts, APort);
    e["FirmwareOld"] = U8(FirmwareOld);
    e["FirmwareNew"] = U8(FirmwareNew);
    e["BuildOld"] = NotNegative(BuildOld);
    e["BuildNew"] = NotNegative(BuildNew);
    e["Result"] = ResultText(Res);
    e["ErrorMessage"] = U8(Message);
    SendEvent(e, lelInformation);
}

void TOstrelLogger::LogInstallResult(const TInstallReport &report)
{
    TJson e = EventHead(tevInstallResult);
    e["SerialNumber"] = U8(report.Serial);
    e["FirmwareOld"] = U8(report.FirmwareOld);
    e["FirmwareNew"] = U8(report.FirmwareNew);
    e["Description"] = U8(report.Description);
    e["DriverVer"] = U8(report.DriverVer);
    // Sent as text, not a number; a result outside the seven known ones gives an empty "Result".
    // Unlike LogFirmwareLoad, the build and bootloader numbers below are not clamped.
    e["Result"] = TextAt(InstallResultTexts, int(report.Result));
    e["BuildOld"] = report.BuildOld;
    e["BuildNew"] = report.BuildNew;
    e["BootloaderOld"] = report.BootloaderOld;
    e["BootloaderNew"] = report.BootloaderNew;
    e["DateOld"] = Date(report.DateOld);
    e["DateNew"] = Date(report.DateNew);
    SendEvent(e, lelInformation);
}

void TOstrelLogger::Log(const QString &AValue, TLogEntryLevels ALevel)
{
    // The entry is stamped when Log runs; Send reads the clock again for the envelope, so the two
    // times can differ slightly.
    TJson entry = ToJson(TBaseLogEntryInfo {letText, ALevel, DateTimeFromQDateTime(FClock.Now())});
    entry["Text"] = U8(AValue);
    Send(entry);
}

void TOstrelLogger::SendEvent(const TJson &event, TLogEntryLevels level)
{
    // Device events share this wrapper: the event object goes under "Event" in an entry of type
    // letTessaroEvent.
    TJson entry = ToJson(TBaseLogEntryInfo {letTessaroEvent, level, DateTimeFromQDateTime(FClock.Now())});
    entry["Event"] = event;
    Send(entry);
}

void TOstrelLogger::Send(const TJson &entry)
{
    TLogBatchSlimInfo envelope;
    envelope.CreateDate = DateTimeFromQDateTime(FClock.Now()); // read after the entry's
    envelope.Version = QStringLiteral("1.2.3.4");
    envelope.Id = FProductID;
    envelope.InstanceId = FLocalID;
    envelope.SessionId = QUuid(); // the session travels inside the event
    envelope.Log = entry;
    // The body is built and kept in FJSON before the enabled check, so JSON() shows the last
    // report even when nothing was posted.
    FJSON = QByteArray::fromStdString(WriteJson(ToJson(envelope), TJsonForm::Utf8));

    // Once disabled, every later report returns here without any network attempt.
    if (!Enabled()) {
        if (Trace)
            Trace(QStringLiteral("report not sent: reporting is off (%1)").arg(FDisabledReason));
        return;
    }
    // Checked on each send because SetURL can change the address; a non-https one turns reporting
    // off before any request is made.
    if (!IsHttpsUrl(FURL)) {
        Disable(QStringLiteral("the support logger's address is not https: %1").arg(DisplayUrl(FURL)));
        return;
    }
    try {
        // A new client for each report, so no connection state carries over from one report to the
        // next.
        auto client = std::make_shared<TJsonClient>(FURL);
        client->KeepAliveMs = LoggerKeepAliveMs;
        client->CaFile = telemetry::CaFileSetting(FSettings);
        client->TimeoutMs = telemetry::TimeoutMsSetting(FSettings);
        client->MaxAnswerBytes = TInputBound(TInputKind::ServiceAnswer, FSettings).MaxBytes;
        // The request object passed below is empty; this hook replaces the serialized body with
        // FJSON before the request goes out, so what is sent matches JSON().
        client->OnUpdateBeforeRequest = [this](TJsonClient &, QByteArray &body) {
            body = FJSON;
        };
        // The logger's key is passed as UTF-8 bytes.
        TLoggerClient(client).LogsBatchSlim(FAPIKey.toUtf8(), TLogBatchSlimInfo {});
        // A transport error recorded by the client counts as a failure even when nothing was
        // thrown.
        if (!client->TransportError.isEmpty())
            Disable(client->TransportError);
        else if (Trace)
            Trace(QStringLiteral("report sent to %1: taken").arg(DisplayUrl(FURL)));
    } catch (const Exception &e) {
        // Exception is caught before std::exception so its own message is kept as the reason.
        Disable(e.Message());
    } catch (const std::exception &e) {
        Disable(QString::fromUtf8(e.what()));
    } catch (...) {
        // An unknown exception has no text; Disable substitutes its default reason.
        Disable({});
    }
}

void TOstrelLogger::Disable(const QString &reason)
{
    // An empty reason would leave FDisabledReason empty and Enabled() true, so it is replaced by a
    // fixed text. This is what makes the catch-all branch in Send actually turn reporting off.
    FDisabledReason = reason.isEmpty() ? QStringLiteral("a report failed") : reason;
    if (Trace)
        Trace(QStringLiteral("report to %1 failed: %2; reporting is off for this run")
                  .arg(DisplayUrl(FURL), FDisabledReason));
}

std::unique_ptr<TOstrelLogger> CreateLogger(const TProgramSettings &settings, IClock &clock, bool &netLogEnabled,
                                            QString *refusal)
{
    // Only a hand-set address can be anything but https; it is the user's to mend, so it is told.
    if (const QString registryUrl = telemetry::RegistryUrlSetting(settings); !IsHttpsUrl(registryUrl)) {
        // The registry's address is checked before any request, and this is the only path that
        // fills refusal.
        netLogEnabled = false;
        if (refusal)
            *refusal = RegistryNotHttpsText(registryUrl);
        return nullptr;
    }
    try {
        QString url;
        {
            // The registry object exists only in this block and is destroyed before the logger is
            // made; only the looked-up address outlives it.
            TOstrelRegistry registry(settings, clock);
            url = registry.LoggerURL();
        }
        // The address comes from the registry's answer or its fallback, so it is checked again; a
        // non-https one turns reporting off without setting refusal.
        if (!IsHttpsUrl(url)) {
            netLogEnabled = false;
            return nullptr;
        }
        // The constructor can throw ELocalId; the catch below turns that, like any registry
        // failure, into netLogEnabled false and nullptr.
        auto result = std::make_unique<TOstrelLogger>(settings, clock);
        result->SetURL(url);
        result->SetAPIKey(telemetry::LoggerApiKeySetting(settings));
        return result;
    } catch (...) {
        netLogEnabled = false;
        return nullptr;
    }
}

} // namespace tessaro::ostrel
