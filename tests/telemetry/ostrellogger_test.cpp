/*
 * Tests the telemetry logger that sends each report as one slim batch to the logger service, and
 * the CreateLogger path that finds that service through the registry. A golden test fixes the
 * bytes of every message kind in four time zones. Other tests fix which clock reading goes where,
 * the session ids, and the local instance id kept in the program registry settings. Further tests
 * cover refusal of any address that is not https, with no secrets in the refusal text, and the
 * rule that the first failed send turns reporting off without raising. The fixture's server
 * records logger bodies and heads, registry requests and plain-listener requests for the checks.
 */
#include "support/fakeclock.h"
#include "telemetry/loggerclient.h"
#include "telemetry/ostrellogger.h"
#include "telemetry/ostrelregistry.h"
#include "telemetry_fixture.h"
#include "util/jsonread.h"
#include "util/settings.h"

#include <QStringList>

namespace tessaro::test {
namespace {

using namespace tessaro::ostrel;
using namespace tessaro::logger;

// Storing this id beforehand makes InstanceId in every body predictable.
const QString LocalId = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
const QString Serial = QStringLiteral("0012345678901234");

// An https address on a loopback port with no listener, so every send fails at connect.
QString ClosedLoggerUrl()
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(TTestServer::UnusedLoopbackPort());
}

class OstrelLoggerTest : public TTelemetryTest
{
protected:
    // The logger reads the fixture's Settings and the given clock. The API key set here is checked
    // later in each X-API-Key header.
    std::unique_ptr<TOstrelLogger> NewLogger(const QString &url, IClock &clock = FakeClock())
    {
        auto logger = std::make_unique<TOstrelLogger>(Settings, clock);
        logger->SetURL(url);
        logger->SetAPIKey(QStringLiteral("logger-key-1"));
        return logger;
    }
};

// The whole body: envelope, entry and event, for a zone suffix and the entry's own part.
QByteArray Envelope(const QString &zone, const QString &entryTail)
{
    // The same date text, the fake clock's time plus the zone suffix, fills both CreateDate
    // members. %2 is the local id. The entry head depends on the tail: text entries are Text at
    // Warning, every other entry is TessaroEvent at Information, matching the one Log call in the
    // golden test.
    const QString date = QStringLiteral("2026-12-13T10:00:00.000") + zone;
    return (QStringLiteral("{\"CreateDate\":\"%1\",\"Version\":\"1.2.3.4\",\"Id\":\"{AB69F421-66EE-42ED-B929-"
                           "2E1A33CBD3D0}\",\"InstanceId\":\"%2\",\"SessionId\":\"{00000000-0000-0000-0000-"
                           "000000000000}\",\"Log\":{%3,\"CreateDate\":\"%1\",%4}}")
                .arg(date, LocalId,
                     entryTail.startsWith(QLatin1String("\"Text\""))
                         ? QStringLiteral("\"type\":\"Text\",\"Level\":\"Warning\"")
                         : QStringLiteral("\"type\":\"TessaroEvent\",\"Level\":\"Information\""),
                     entryTail))
        .toUtf8();
}

// Name labels the test instance, Tz is the TZ rule given to TTimeZone, and Suffix is what written
// dates must end with in that zone.
struct TZoneCase
{
    const char *Name;
    const char *Tz;
    const char *Suffix;
};

// gtest prints this for a failing case, so the zone is visible in the output.
void PrintTo(const TZoneCase &c, std::ostream *os)
{
    *os << "TZ=" << c.Tz;
}

class OstrelLoggerGoldenTest : public OstrelLoggerTest, public ::testing::WithParamInterface<TZoneCase>
{
};

TEST_P(OstrelLoggerGoldenTest, EveryMessageKindIsSentByteForByte)
{
    const TTimeZone zone(GetParam().Tz);
    const QString z = QString::fromLatin1(GetParam().Suffix);
    // Set before the logger is built, so it is used as is and no new id is made.
    SetSetting(telemetry::LocalIdValue, LocalId);
    StartServer({QStringLiteral("--logger")});
    // The base path is ignored, as every head below starts at the root path.
    auto logger = NewLogger(LoggerUrl() + QStringLiteral("/ignored/base/path"));

    // Start goes out before any session exists, so its event has no SessionId. NewSession sends
    // nothing itself but gives each later event the session id.
    logger->LogAppRun();
    logger->NewSession();
    const QString session = GuidText(logger->SessionID());
    logger->LogKKMDescription(Serial, QStringLiteral("ВЕЛТРОНА-Ф \"Мини\""), QStringLiteral("7701234567"),
                              QStringLiteral("A.1/2\n\\"), -1, DateFromQDate(QDate(2025, 3, 4)), 17,
                              QStringLiteral("4.15.2.3"));
    // Port 0 is written as "Usb" and the old bootloader -1 as 0. In the next call port 1 becomes
    // "Rs232" and build -5 becomes 0. KkmDescription and InstallResult keep their -1 values.
    logger->LogBootloaderLoad(Serial, 0, -1, 18, true, QString());
    logger->LogFirmwareLoad(Serial, 1, QStringLiteral("A.1"), QStringLiteral("A.2"), -5, 1300, false,
                            QStringLiteral("Ошибка\tDFU\r\b\f"));
    // Members left out of the designated initialiser keep their defaults: empty texts, zeros and
    // the zero date.
    logger->LogInstallResult({.DriverVer = QStringLiteral("4.15"),
                              .Description = QStringLiteral("Описание"),
                              .Result = TInstallResult::ShiftNotClosed,
                              .BootloaderOld = -1,
                              .DateNew = DateFromQDate(QDate(2026, 1, 31))});
    logger->Log(QStringLiteral("free / text"), lelWarning);
    logger->LogAppClose();

    // The expected events check escaping. "/" becomes "\/", a backslash and newline become "\\"
    // and "\n", and tab, CR, backspace and form feed become short escapes. Cyrillic text is
    // written as raw UTF-8.
    const QStringList events = {
        QStringLiteral(R"("Event":{"type":"Start"})"),
        QStringLiteral(R"("Event":{"type":"KkmDescription","SessionId":"%1","SerialNumber":"0012345678901234",)"
                       R"("Name":"ВЕЛТРОНА-Ф \"Мини\"","Inn":"7701234567","Firmware":"A.1\/2\n\\","Build":-1,)"
                       R"("Date":"2025-03-04","Bootloader":17,"DriverVer":"4.15.2.3"})"),
        QStringLiteral(R"("Event":{"type":"LoaderInstallResult","SessionId":"%1","SerialNumber":"0012345678901234",)"
                       R"("Port":"Usb","BootloaderOld":0,"BootloaderNew":18,"Result":"Successful","ErrorMessage":""})"),
        QStringLiteral(R"("Event":{"type":"FirmwareInstallResult","SessionId":"%1","SerialNumber":"0012345678901234",)"
                       R"("Port":"Rs232","FirmwareOld":"A.1","FirmwareNew":"A.2","BuildOld":0,"BuildNew":1300,)"
                       R"("Result":"Fail","ErrorMessage":"Ошибка\tDFU\r\b\f"})"),
        QStringLiteral(R"("Event":{"type":"InstallResult","SessionId":"%1","SerialNumber":"","FirmwareOld":"",)"
                       R"("FirmwareNew":"","Description":"Описание","DriverVer":"4.15","Result":"ShiftNotClosed",)"
                       R"("BuildOld":0,"BuildNew":0,"BootloaderOld":-1,"BootloaderNew":0,"DateOld":"1899-12-30",)"
                       R"("DateNew":"2026-01-31"})"),
        QStringLiteral(R"("Text":"free \/ text")"),
        QStringLiteral(R"("Event":{"type":"Stop"})"),
    };
    const QList<QByteArray> bodies = LoggerBodies();
    ASSERT_EQ(bodies.size(), events.size());
    for (int i = 0; i < events.size(); ++i) {
        // Only events with a session carry "%1"; the rest are compared as written.
        const QString event = events[i].contains(QLatin1String("%1")) ? events[i].arg(session) : events[i];
        EXPECT_EQ(bodies[i], Envelope(z, event)) << "message " << i;
    }
    // JSON() keeps the body of the last message, here the Stop event.
    EXPECT_EQ(bodies.last(), logger->JSON());
    // Every message kind, Start and Stop included, goes to the slim batch path with the same three
    // headers.
    for (const QByteArray &head : LoggerHeads()) {
        EXPECT_TRUE(head.startsWith("POST /api/v1/support/logger/logs/batch/slim\n")) << head.constData();
        EXPECT_TRUE(head.contains("\nX-API-Key: logger-key-1\n"));
        EXPECT_TRUE(head.contains("\nContent-Type: application/json\n"));
        EXPECT_TRUE(head.contains("\nAccept: application/json\n"));
    }
}

// UTC, +03, -05 and the half-hour +05:30 zone. The lambda names each instance by its Name.
INSTANTIATE_TEST_SUITE_P(Zones, OstrelLoggerGoldenTest,
                         ::testing::Values(TZoneCase {"Utc", "UTC0", "Z"}, TZoneCase {"UtcPlus3", "<+03>-3", "+03:00"},
                                           TZoneCase {"UtcMinus5", "<-05>5", "-05:00"},
                                           TZoneCase {"UtcPlus5h30", "<+0530>-5:30", "+05:30"}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Advances one millisecond at every reading, to show which date is taken first.
class TSteppingClock : public TFakeClock
{
public:
    // Returns the current time, then moves it on, so the first reading gets the base time and the
    // second gets 1 ms more.
    QDateTime Now() override
    {
        const QDateTime now = Current;
        Current = Current.addMSecs(1);
        return now;
    }
};

TEST_F(OstrelLoggerTest, EntryDateIsTakenBeforeTheEnvelopesAndTheBodyIsKeptWhenTheSendFails)
{
    const TTimeZone zone("UTC0");
    TSteppingClock clock;
    auto logger = NewLogger(ClosedLoggerUrl(), clock);
    EXPECT_NO_THROW(logger->LogAppRun()); // nothing listens: the report is lost silently
    const auto body = nlohmann::json::parse(logger->JSON().toStdString());
    // The entry's date is read first (.000) and the envelope's second (.001). The body is kept
    // even though its send failed.
    EXPECT_EQ(body["Log"]["CreateDate"], "2026-12-13T10:00:00.000Z");
    EXPECT_EQ(body["CreateDate"], "2026-12-13T10:00:00.001Z");
}

TEST_F(OstrelLoggerTest, EachCheckHasItsOwnSessionAndTheEnvelopeKeepsTheNilOne)
{
    auto logger = NewLogger(ClosedLoggerUrl());
    // There is no session until NewSession is called.
    EXPECT_TRUE(logger->SessionID().isNull());
    logger->NewSession();
    logger->LogBootloaderLoad(Serial, 0, 1, 2, true, QString());
    const auto first = nlohmann::json::parse(logger->JSON().toStdString());
    logger->NewSession();
    logger->LogBootloaderLoad(Serial, 0, 1, 2, true, QString());
    const auto second = nlohmann::json::parse(logger->JSON().toStdString());
    // Each NewSession makes a fresh id that goes into the event. The envelope's SessionId stays
    // the nil GUID.
    EXPECT_NE(first["Log"]["Event"]["SessionId"], second["Log"]["Event"]["SessionId"]);
    EXPECT_EQ(second["Log"]["Event"]["SessionId"], U8(GuidText(logger->SessionID())));
    EXPECT_EQ(second["SessionId"], U8(NilGuidText));
}

TEST_F(OstrelLoggerTest, LocalIdIsCreatedOnTheFirstRunAndSentAgainOnTheNext)
{
    StartServer({QStringLiteral("--logger")});
    // The id does not exist before the first run. LogAppRun creates it and stores it as an
    // upper-case GUID string.
    ASSERT_FALSE(OpenProgramRegistry()->contains(telemetry::LocalIdValue));
    NewLogger(LoggerUrl())->LogAppRun();
    const QVariant stored = OpenProgramRegistry()->value(telemetry::LocalIdValue);
    ASSERT_EQ(stored.typeId(), QMetaType::QString);
    EXPECT_TRUE(IsGuidText(stored.toString()));
    EXPECT_EQ(stored.toString(), stored.toString().toUpper());
    // A second logger reads the stored id instead of making a new one, so both bodies carry the
    // same InstanceId.
    NewLogger(LoggerUrl())->LogAppRun(); // the next run

    const QList<QByteArray> bodies = LoggerBodies();
    ASSERT_EQ(bodies.size(), 2);
    for (const QByteArray &body : bodies)
        EXPECT_EQ(nlohmann::json::parse(body.toStdString())["InstanceId"], U8(stored.toString()));
}

TEST_F(OstrelLoggerTest, AMalformedLocalIdTurnsReportingOffAndIsLeftAsItIs)
{
    // A working registry and logger are started, so only the local id can be why creation fails.
    StartRegistry(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})",
                  {QStringLiteral("--logger")});
    // Three values are rejected: text that is not a GUID, a GUID without braces and a list of two
    // valid ids. Each is left in the settings unchanged, and nothing is sent.
    const QList<QVariant> values
        = {QStringLiteral("not-a-guid"), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
           QStringList {LocalId, LocalId}};
    for (const QVariant &value : values) {
        SetSetting(telemetry::LocalIdValue, value);
        bool enabled = true;
        EXPECT_EQ(CreateLogger(Settings, FakeClock(), enabled), nullptr);
        EXPECT_FALSE(enabled);
        EXPECT_EQ(OpenProgramRegistry()->value(telemetry::LocalIdValue), value);
    }
    EXPECT_TRUE(LoggerBodies().isEmpty());
}

TEST_F(OstrelLoggerTest, ALocalIdThatCannotBeStoredFailsTheCreation)
{
    // A folder where the settings file should be: nothing can be written there.
    const QString file = OpenProgramRegistry()->fileName();
    // The settings file is replaced by a folder at its path, so storing the new id fails and the
    // constructor throws.
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    EXPECT_THROW(TOstrelLogger(Settings, FakeClock()), Exception);
    // The folder is removed after the check.
    QDir(file).removeRecursively();
}

TEST_F(OstrelLoggerTest, CreateLoggerFindsTheLoggerThroughTheRegistry)
{
    SetSetting(telemetry::LocalIdValue, LocalId);
    // "{logger}" in the registry answer is replaced by the test logger's address, which the URL
    // check below confirms.
    StartRegistry(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})",
                  {QStringLiteral("--logger")});
    SetSetting(telemetry::RegistryUrlKey, RegistryUrl() + QLatin1Char('/'));
    bool enabled = true;
    const auto logger = CreateLogger(Settings, FakeClock(), enabled);
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(logger->URL(), LoggerUrl() + QLatin1Char('/'));
    // No key was set, so the logger uses the default API key, and it is sent in the header.
    EXPECT_EQ(logger->APIKey(), telemetry::DefaultLoggerApiKey);
    logger->LogAppRun();
    ASSERT_EQ(LoggerHeads().size(), 1);
    EXPECT_TRUE(LoggerHeads().first().contains("\nX-API-Key: " + telemetry::DefaultLoggerApiKey.toUtf8() + "\n"));
}

TEST_F(OstrelLoggerTest, CreateLoggerRefusesALoggerAddressThatIsNotHttps)
{
    // The plain listener is started alongside the registry. Its address is known only after start,
    // so info.json is rewritten afterwards.
    StartRegistry("{}", PlainListener());
    SetSetting(telemetry::RegistryUrlKey, RegistryUrl());
    // The registry reads its answer at every request, so it can name the listener started with it.
    QFile info(Path(QStringLiteral("info.json")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The registry names the plain-http listener as the logger address.
    info.write(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":")" + FServer.Address().toUtf8() + R"(/"}]}}}})");
    info.close();

    bool enabled = true;
    EXPECT_EQ(CreateLogger(Settings, FakeClock(), enabled), nullptr);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(RegistryRequests().size(), 1); // the lookup itself did happen
    // The lookup succeeded but the http address was refused, so the plain listener got no request.
    EXPECT_EQ(HttpRequestCount(), 0);
}

// The registry's key travels in a header of every lookup: a hand-set plain-http registry is
// never asked, and the user is told why reporting is off.
TEST_F(OstrelLoggerTest, CreateLoggerRefusesARegistryAddressThatIsNotHttps)
{
    StartRegistry(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})",
                  QStringList {QStringLiteral("--logger")} + PlainListener());
    // A plain-http address for the same server. The second form adds user credentials and a query
    // token, which must not show up in the refusal text. The third form has no scheme.
    const QString plain = FServer.Address(QStringLiteral("http"));
    const QString withCredentials
        = QString(plain).replace(QStringLiteral("http://"), QStringLiteral("http://u:s3cret@"))
        + QStringLiteral("/?token=abc");
    for (const QString &url : {plain + QLatin1Char('/'), withCredentials, QStringLiteral("registry.example:9504")}) {
        SCOPED_TRACE(url.toStdString());
        SetSetting(telemetry::RegistryUrlKey, url);
        bool enabled = true;
        QString refusal;
        EXPECT_EQ(CreateLogger(Settings, FakeClock(), enabled, &refusal), nullptr);
        EXPECT_FALSE(enabled);
        EXPECT_TRUE(refusal.contains(QStringLiteral("не https"))) << refusal.toStdString();
        EXPECT_FALSE(refusal.contains(QStringLiteral("s3cret")) || refusal.contains(QStringLiteral("abc")))
            << refusal.toStdString();
        // Nor does the registry itself send to such an address, whoever asks it.
        TOstrelRegistry registry(Settings, FakeClock());
        // TOstrelRegistry refuses such an address too and raises ERegistryAddress rather than
        // sending.
        EXPECT_THROW(registry.LoggerURL(), ERegistryAddress);
    }
    // No case reached the plain listener, the registry or the logger.
    EXPECT_EQ(HttpRequestCount(), 0);
    EXPECT_TRUE(RegistryRequests().isEmpty());
    EXPECT_TRUE(LoggerBodies().isEmpty());

    // The https registry of the same server is asked as usual, and nothing is refused.
    SetSetting(telemetry::RegistryUrlKey, RegistryUrl() + QLatin1Char('/'));
    bool enabled = true;
    QString refusal;
    EXPECT_NE(CreateLogger(Settings, FakeClock(), enabled, &refusal), nullptr);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(refusal.isEmpty());
}

TEST_F(OstrelLoggerTest, CreateLoggerSwallowsEveryRegistryFailure)
{
    // A missing registry answer, a 500 status and a mismatched registry key. Each ends in nullptr
    // and reporting off, with nothing raised.
    const QList<QStringList> servers = {{QStringLiteral("--registry-absent")},
                                        {QStringLiteral("--registry-status"), QStringLiteral("500")},
                                        {QStringLiteral("--registry-key"), QStringLiteral("another")}};
    for (const QStringList &more : servers) {
        StartRegistry(R"({"Types":{"SupportLogger":{"Versions":{"V1":[]}}}})", more);
        SetSetting(telemetry::RegistryUrlKey, RegistryUrl());
        bool enabled = true;
        EXPECT_EQ(CreateLogger(Settings, FakeClock(), enabled), nullptr) << more.join(' ').toStdString();
        EXPECT_FALSE(enabled);
    }
}

// Sends the reports of a whole run; none of them may raise.
void ReportAWholeRun(TOstrelLogger &logger)
{
    // NewSession sends nothing, so a run that stays enabled posts five messages.
    EXPECT_NO_THROW({
        logger.LogAppRun();
        logger.NewSession();
        logger.LogKKMDescription(Serial, QStringLiteral("Касса"), QStringLiteral("7701234567"), QStringLiteral("C.1"),
                                 22414, ZeroDate, 105, QStringLiteral("4.15"));
        logger.LogBootloaderLoad(Serial, 0, 105, 106, true, QString());
        logger.LogInstallResult({.Serial = Serial,
                                 .FirmwareOld = QStringLiteral("C.1"),
                                 .FirmwareNew = QStringLiteral("C.2"),
                                 .DriverVer = QStringLiteral("4.15"),
                                 .Result = TInstallResult::Successful,
                                 .BuildOld = 22414,
                                 .BuildNew = 22500,
                                 .BootloaderOld = 105,
                                 .BootloaderNew = 106});
        logger.LogAppClose();
    });
}

TEST_F(OstrelLoggerTest, TheFirstFailedReportTurnsReportingOffAndNothingRaises)
{
    struct TCase
    {
        const char *Name;
        QStringList Server; // the logger's misbehaviour; empty: the address alone is the fault
        QString Url; // used instead of the test logger's when set ("{http}": the plain listener)
        int Received; // requests the logger (or the plain listener) gets in the whole run
        const char *Reason; // a part of why reporting stopped
    };
    const QList<TCase> cases = {
        {"400", {QStringLiteral("--logger-status"), QStringLiteral("400")}, {}, 1, "400 Bad Request"},
        {"409", {QStringLiteral("--logger-status"), QStringLiteral("409")}, {}, 1, "409 Conflict"},
        {"500", {QStringLiteral("--logger-status"), QStringLiteral("500")}, {}, 1, "500 Internal Server Error"},
        {"stalled", {QStringLiteral("--logger-stall")}, {}, 1, "timed out"},
        {"nothing listens", {}, ClosedLoggerUrl(), 0, "onnect"},
        {"plain http", {}, QStringLiteral("{http}"), 0, "not https"},
        {"not a URL", {}, QStringLiteral("not a url"), 0, "not https"},
        {"ftp", {}, QStringLiteral("ftp://127.0.0.1/"), 0, "not https"},
        {"empty", {}, QString(), 0, "not https"},
    };
    // A 500 ms timeout keeps the stalled case short.
    SetSetting(telemetry::TimeoutMsKey, 500);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The records are cleared per case, so each count belongs to one case only.
        QDir(LoggerDir()).removeRecursively();
        QFile::remove(HttpRecord());
        StartServer(QStringList {QStringLiteral("--logger")} + c.Server + PlainListener());
        // Server faults use the test logger's https address. The other cases use their own URL,
        // with "{http}" replaced by the plain listener's address.
        QString url = c.Server.isEmpty() ? c.Url : LoggerUrl();
        url.replace(QStringLiteral("{http}"), FServer.Address(QStringLiteral("http")));
        auto logger = NewLogger(url);
        ReportAWholeRun(*logger);
        EXPECT_FALSE(logger->Enabled());
        // The reason fragment "onnect" matches the word whether it starts with a capital or not.
        EXPECT_TRUE(logger->DisabledReason().contains(QLatin1String(c.Reason)))
            << logger->DisabledReason().toStdString();
        // Server faults reach the logger once and nothing is sent after the first failure. Bad
        // addresses are refused before any request.
        EXPECT_EQ(LoggerHeads().size() + HttpRequestCount(), c.Received);
        EXPECT_FALSE(logger->JSON().isEmpty()); // the last message is still built, only not sent
    }
}

TEST_F(OstrelLoggerTest, AnAnswerPastTheBoundIsAFailedReport)
{
    // The answer bound of 64 bytes is far below the 1000-byte body, so the first answer counts as
    // a failure.
    SetSetting(ServiceAnswerMaxBytesKey, 64);
    StartServer({QStringLiteral("--logger"), QStringLiteral("--logger-status"), QStringLiteral("200"),
                 QStringLiteral("--logger-body"), QString(1000, u'x')});
    auto logger = NewLogger(LoggerUrl());
    ReportAWholeRun(*logger);
    EXPECT_FALSE(logger->Enabled());
    EXPECT_TRUE(logger->DisabledReason().contains(QStringLiteral("larger than the 64 bytes allowed")))
        << logger->DisabledReason().toStdString();
    // Only the first report was sent before reporting stopped.
    EXPECT_EQ(LoggerHeads().size(), 1);
}

TEST_F(OstrelLoggerTest, AnswersThatAreNoFailureKeepReportingOn)
{
    // A redirect is not followed and not an error, as the service's client has it.
    StartServer({QStringLiteral("--logger"), QStringLiteral("--logger-status"), QStringLiteral("302")});
    auto logger = NewLogger(LoggerUrl());
    ReportAWholeRun(*logger);
    EXPECT_TRUE(logger->Enabled());
    // Five messages were sent, one for each call of the run except NewSession, so the 302 never
    // turned reporting off.
    EXPECT_EQ(LoggerHeads().size(), 5);
}

TEST_F(OstrelLoggerTest, ALoggerWithACertificateFromAnUnknownCaIsRefused)
{
    // The server's certificate is not from the trusted CA, so TLS fails and no body is recorded.
    StartServer({QStringLiteral("--logger")}, /*trustCa=*/false);
    auto logger = NewLogger(LoggerUrl());
    EXPECT_NO_THROW(logger->LogAppRun()); // refused like any unreachable service: silently
    EXPECT_TRUE(LoggerBodies().isEmpty());
}

} // namespace
} // namespace tessaro::test
