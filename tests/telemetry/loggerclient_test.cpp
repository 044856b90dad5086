/*
 * Tests the logger service client against the fixture's HTTP test server, which is started with
 * flags that pick its status and body. A failing status raises one of three exception classes in
 * the shown cases: EWorkflowExceptionData for a JSON error record, ETextResponse for a text body
 * and plain EJsonClient for an empty one. A transport failure is status 0 and raises nothing.
 * Other tests check the exact path, headers and body of each operation, tolerant reading of
 * cut-off or too-deep answers, and the texts enums take on the wire. A test calls StartServer
 * again to change the answer and builds a new client for LoggerUrl().
 */
#include "telemetry/loggerclient.h"
#include "telemetry_fixture.h"

#include <typeinfo>

namespace tessaro::test {
namespace {

using namespace tessaro::logger;

// Shared by the tests below: each client gets a fresh JSON client that trusts the test server's
// certificate.
class LoggerClientTest : public TTelemetryTest
{
protected:
    // The client shares the JSON client through a shared_ptr. CaFile makes the test server's
    // certificate trusted, and the 3000 ms timeout bounds every request.
    TLoggerClient NewClient(const QString &url)
    {
        auto json = std::make_shared<TJsonClient>(url);
        json->CaFile = CaFile();
        json->TimeoutMs = 3000;
        return TLoggerClient(json);
    }
    // A minimal slim batch: a version and a one-key log object, with everything else left at its
    // defaults.
    TLogBatchSlimInfo Payload()
    {
        TLogBatchSlimInfo p;
        p.Version = QStringLiteral("1.2.3.4");
        p.Log = TJson {{"type", "Text"}};
        return p;
    }
};

TEST_F(LoggerClientTest, StatusErrorsCarryTheResponseAndTheMessage)
{
    // A 409 with a JSON error record. Message and Code are read into Error, the unknown "Other" is
    // skipped, and the absent Details and Severity keep their empty and zero defaults.
    StartServer({QStringLiteral("--logger"), QStringLiteral("--logger-status"), QStringLiteral("409"),
                 QStringLiteral("--logger-body"), QStringLiteral(R"({"Message":"m","Code":7,"Other":[1]})")});
    try {
        NewClient(LoggerUrl()).LogsBatchSlim("key", Payload());
        FAIL() << "no error";
    } catch (const EWorkflowExceptionData &e) {
        EXPECT_EQ(e.Error.Message, QStringLiteral("m"));
        EXPECT_EQ(e.Error.Code, 7);
        EXPECT_EQ(e.Error.Details, QString());
        EXPECT_EQ(e.Error.Severity, 0);
        EXPECT_EQ(e.Resp().Status, 409);
        // The message is built from the client and method, the status with its reason phrase, the
        // HTTP method, the full URL and the raw body.
        EXPECT_EQ(e.Message(),
                  QStringLiteral("TLoggerClient.Request: 409 Conflict on POST %1/api/v1/support/logger/logs/"
                                 "batch/slim - {\"Message\":\"m\",\"Code\":7,\"Other\":[1]}")
                      .arg(LoggerUrl()));
    }

    // The body is longer than 255 characters. Error keeps all of it, but the message carries only
    // body.left(255), counted in UTF-16 units with the Cyrillic prefix included.
    const QString body = QStringLiteral("Неверный запрос: ") + QString(300, QLatin1Char('x'));
    StartServer({QStringLiteral("--logger"), QStringLiteral("--logger-status"), QStringLiteral("400"),
                 QStringLiteral("--logger-body"), body});
    try {
        NewClient(LoggerUrl()).LogsBatch("key", TLogBatchInfo {});
        FAIL() << "no error";
    } catch (const ETextResponse &e) {
        EXPECT_EQ(e.Error, body);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("TLoggerClient.Request: 400 Bad Request on POST %1/api/v1/support/logger/"
                                 "logs/batch - %2")
                      .arg(LoggerUrl(), body.left(255)));
    }

    // With no body, each of these statuses raises the base class. The typeid check rules out any
    // subclass.
    for (const char *status : {"500", "401", "404", "418"}) {
        StartServer({QStringLiteral("--logger"), QStringLiteral("--logger-status"), QLatin1String(status)});
        try {
            NewClient(LoggerUrl()).HealthCheck();
            ADD_FAILURE() << "no error for " << status;
        } catch (const EJsonClient &e) {
            // typeid compares the dynamic type, so a caught subclass of EJsonClient would fail
            // here.
            EXPECT_EQ(typeid(e), typeid(EJsonClient)) << status;
            EXPECT_EQ(e.Resp().Status, QByteArray(status).toInt());
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("TLoggerClient.Request: %1").arg(QLatin1String(status))));
        }
    }
}

TEST_F(LoggerClientTest, ATransportFailureIsStatusZeroAndNoError)
{
    // A loopback port nothing listens on makes the connection fail before any HTTP exchange.
    auto json
        = std::make_shared<TJsonClient>(QStringLiteral("https://127.0.0.1:%1").arg(TTestServer::UnusedLoopbackPort()));
    TLoggerClient client(json);
    // The failed send is swallowed, and Ping returns a result whose CreateDate keeps the zero
    // date.
    EXPECT_NO_THROW(client.LogsBatchSlim("key", Payload()));
    const TPingResultInfo ping = client.Ping("key");
    EXPECT_EQ(ping.CreateDate, ZeroDate);
    const TJsonResponse response = json->Request("GET", QStringLiteral("/health"), {}, nullptr, {});
    EXPECT_EQ(response.Status, 0);
}

TEST_F(LoggerClientTest, OperationsUseTheirPathsHeadersAndBodies)
{
    // The UTC zone makes the default CreateDate in the body end in "Z".
    const TTimeZone zone("UTC0");
    StartServer({QStringLiteral("--logger")});
    // The base URL carries a path, yet the heads below start at the root. The client uses only the
    // scheme, host and port of its base.
    auto json = std::make_shared<TJsonClient>(LoggerUrl() + QStringLiteral("/base/is/not/used"));
    json->CaFile = CaFile();
    TLoggerClient client(json);

    TLogBatchSlimInfo payload;
    payload.Version = QStringLiteral("9");
    payload.Id = QUuid::fromString(QStringLiteral("{AB69F421-66EE-42ED-B929-2E1A33CBD3D0}"));
    payload.Log = TJson {{"type", "Text"}, {"Text", "a/b"}};
    // This request goes out before the hook is set, so bodies[0] is the body as the client built
    // it.
    client.LogsBatchSlim("k1", payload);

    QList<QByteArray> given;
    // The hook sees each outgoing body and may change it in place. Only non-empty bodies are
    // replaced, so the GET keeps no body.
    json->OnUpdateBeforeRequest = [&](TJsonClient &, QByteArray &body) {
        given << body;
        if (!body.isEmpty())
            body = "replaced";
    };
    client.LogsBatch("k2", TLogBatchInfo {});
    client.HealthCheck();
    ASSERT_EQ(given.size(), 2);
    EXPECT_TRUE(given[0].startsWith(R"({"CreateDate":)"));
    EXPECT_TRUE(given[1].isEmpty()); // no payload

    const QList<QByteArray> bodies = LoggerBodies();
    const QList<QByteArray> heads = LoggerHeads();
    // Three requests were recorded: the slim batch, the batch whose body the hook replaced, and
    // the health check.
    ASSERT_EQ(bodies.size(), 3);
    // The exact bytes fix the member order. Unset ids are written as nil GUIDs, and "/" is escaped
    // as "\/".
    EXPECT_EQ(bodies[0],
              R"({"CreateDate":"1899-12-30T00:00:00.000Z","Version":"9","Id":"{AB69F421-66EE-42ED-B929-)"
              R"(2E1A33CBD3D0}","InstanceId":"{00000000-0000-0000-0000-000000000000}","SessionId":"{00000000-)"
              R"(0000-0000-0000-000000000000}","Log":{"type":"Text","Text":"a\/b"}})");
    // A recorded head is the method and path on one line, then one header per line, so matching
    // "\n...\n" finds a whole header.
    EXPECT_TRUE(heads[0].startsWith("POST /api/v1/support/logger/logs/batch/slim\n"));
    EXPECT_TRUE(heads[0].contains("\nX-API-Key: k1\n"));
    EXPECT_EQ(bodies[1], "replaced");
    EXPECT_TRUE(heads[1].startsWith("POST /api/v1/support/logger/logs/batch\n"));
    EXPECT_TRUE(heads[2].startsWith("GET /health\n"));
    EXPECT_TRUE(heads[2].contains("\nAccept: application/json\n"));
    // The GET carries no body, so no Content-Type is sent, though Accept is.
    EXPECT_FALSE(heads[2].contains("Content-Type"));
}

TEST_F(LoggerClientTest, ResultsAreReadTolerantly)
{
    StartServer({QStringLiteral("--logger")});
    TLoggerClient client = NewClient(LoggerUrl());
    const TMetaServerDescription description = client.Description();
    EXPECT_EQ(GuidText(description.ProductId), QStringLiteral("{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}"));
    EXPECT_EQ(description.InstallationName, QStringLiteral("test logger"));
    EXPECT_TRUE(description.Properties.is_object());
    // Ping returns the server's current time, which is later than the fixed past date.
    EXPECT_GT(client.Ping("k").CreateDate, DateFromQDate(QDate(2020, 1, 1)));

    // An answer cut short keeps what was read before the parser stopped.
    StartServer({QStringLiteral("--logger"), QStringLiteral("--logger-status"), QStringLiteral("200"),
                 QStringLiteral("--logger-body"), QStringLiteral(R"({"Unknown":1,"CreateDate":"2021-02-03","Cre)")});
    // The body stops in the middle of a key. The unknown key is skipped, CreateDate is kept, and
    // the broken tail is ignored without an error.
    EXPECT_EQ(NewClient(LoggerUrl()).Ping("k").CreateDate, DateFromQDate(QDate(2021, 2, 3)));
}

TEST_F(LoggerClientTest, DeepAnswersStopWhereTheyGetTooDeep)
{
    // The client never connects. ReadResult is fed a response built by hand.
    const TJsonClient client(QStringLiteral("http://127.0.0.1:9"));
    TJsonResponse response {200, "GET", client.BaseUrl(), {}, {}};
    // 31000 nested arrays go past the parser's depth limit. Members read before Properties keep
    // their values and members after it stay empty.
    const QByteArray deep = QByteArray(31000, '[') + QByteArray(31000, ']');
    response.Content = R"({"InstallationName":"kept","Properties":)" + deep + R"(,"ProductVersion":"lost"})";
    TMetaServerDescription description;
    client.ReadResult(response, description);
    EXPECT_EQ(description.InstallationName, QStringLiteral("kept"));
    EXPECT_EQ(description.ProductVersion, QString());

    response.Status = 409;
    response.Content = R"({"Message":"m","Code":)" + deep + "}";
    // The same depth inside an error body gives no error record at all, so Message stays empty.
    const EWorkflowExceptionData conflict(QStringLiteral("409"), response, client.MaxAnswerBytes);
    EXPECT_EQ(conflict.Error.Message, QString()); // an unreadable body is no error record
}

TEST_F(LoggerClientTest, EnumerationsTravelAsTheirWireTexts)
{
    // tevNone has an empty wire text; the other values use their names without the prefix.
    EXPECT_EQ(WireText(tevNone), "");
    EXPECT_EQ(WireText(tevLoaderInstallResult), "LoaderInstallResult");
    EXPECT_EQ(WireText(letTessaroEvent), "TessaroEvent");
    EXPECT_EQ(WireText(lelInformation), "Information");
    // The round trips assume the enum values run without gaps from 0 up to lelWarning and tevStop.
    for (int i = 0; i <= lelWarning; ++i)
        EXPECT_EQ(LogEntryLevelFromText(WireText(TLogEntryLevels(i))), TLogEntryLevels(i));
    for (int i = 0; i <= tevStop; ++i)
        EXPECT_EQ(TessaroEventTypeFromText(WireText(TTessaroEventTypes(i))), TTessaroEventTypes(i));
    EXPECT_EQ(LogEntryTypeFromText("Text"), letText);
    // Lookup is case-sensitive: a lower-case text matches nothing and gives lelNone.
    EXPECT_EQ(LogEntryLevelFromText("information"), lelNone); // exact texts only
}

} // namespace
} // namespace tessaro::test
