/*
 * Tests for how the registry lookup finds the support logger address and how the REST layer
 * beneath it behaves. Most tests start a test registry with a canned info answer plus options that
 * make it misbehave. They then run LoggerURL through LookUp and check either the returned URL or
 * the raised error. The test registry records each request it receives as a JSON line with method,
 * target, headers and body, which LastRequest and Header read back. The later tests drive
 * TOstrelClient and TRestService directly to cover redirects, credential stripping, TLS limits and
 * answer size bounds.
 */
#include "support/fakeclock.h"
#include "telemetry/loggerclient.h"
#include "telemetry/ostrelregistry.h"
#include "telemetry_fixture.h"
#include "util/jsonread.h"
#include "util/settings.h"

namespace tessaro::test {
namespace {

using namespace tessaro::ostrel;

// The given text is spliced in raw as the value of SupportLogger.Versions.V1, so callers can pass
// non-arrays, null or mixed lists. The four closing braces end Versions, SupportLogger, Types and
// the root object.
QByteArray InfoWithV1(const QByteArray &v1)
{
    return R"({"Hash":"h1","CreateDate":"2026-12-01T00:00:00Z","Types":{"Production":{"RootCertificate":"",)"
           R"("Versions":{"V1":[{"Url":"https://production/"}]}},"SupportLogger":{"Versions":{"V1":)"
        + v1 + "}}}}";
}

class RegistryTest : public TTelemetryTest
{
protected:
    // A fresh registry is built on every call from the shared Settings and the fake clock, so
    // SetSetting calls and clock changes made between lookups take effect on the next one.
    QString LookUp()
    {
        TOstrelRegistry registry(Settings, FakeClock());
        registry.SetURL(RegistryUrl() + QLatin1Char('/'));
        return registry.LoggerURL();
    }
    // The message of the exception the lookup raises, or "no error".
    QString LookUpError()
    {
        // Only Exception is caught here; any other throw escapes and fails the calling test.
        try {
            LookUp();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QStringLiteral("no error");
    }
    // Reads the most recent request the test registry recorded, so it reflects only the last
    // exchange, including the last hop of a redirect chain.
    nlohmann::json LastRequest() const { return nlohmann::json::parse(RegistryRequests().last().toStdString()); }
    // Headers are recorded as [name, value] pairs and matched case-insensitively, with the first
    // match winning. "<absent>" marks a missing header so it cannot be confused with an empty
    // value.
    static QString Header(const nlohmann::json &request, const char *name)
    {
        for (const auto &h : request["headers"]) {
            if (QString::fromStdString(h[0]).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(h[1]);
        }
        return QStringLiteral("<absent>");
    }
};

// Expiry is checked against the fake clock. An entry is skipped only when its date is earlier than
// now; a missing, null or numeric date never expires it. An entry without a Url is still taken and
// yields an empty string instead of moving on. An empty list, or one where all entries have
// expired, falls back to FallbackLoggerUrl. A compact 20261213T095959.999 date is parsed as well
// and counts as expired at 10:00. A non-object after the chosen entry is never reached.
TEST_F(RegistryTest, TakesTheFirstUsableSupportLoggerEntry)
{
    // The fake clock's now is 2026-12-13 10:00 local.
    struct TCase
    {
        QByteArray V1;
        QString Expected;
    };
    const QList<TCase> cases = {
        {R"([{"Url":"https://a/","ExpirationDate":"2026-12-12T10:00:00"},)"
         R"({"Url":"https://b/","ExpirationDate":"2026-12-14T10:00:00"},{"Url":"https://c/"}])",
         QStringLiteral("https://b/")},
        {R"([{"Url":"https://none/"}])", QStringLiteral("https://none/")},
        {R"([{"Url":"https://null/","ExpirationDate":null}])", QStringLiteral("https://null/")},
        {R"([{"Url":"https://number/","ExpirationDate":20301231}])", QStringLiteral("https://number/")},
        {R"([{"Url":"https://old/","ExpirationDate":"1899-12-30T12:00:00"}])", QStringLiteral("https://old/")},
        {R"([{"ExpirationDate":"2027-01-01"},{"Url":"https://later/"}])", QString()},
        {R"([])", FallbackLoggerUrl},
        {R"([{"Url":"https://a/","ExpirationDate":"2026-12-13T09:59:59"},)"
         R"({"Url":"https://b/","ExpirationDate":"20261213T095959.999"}])",
         FallbackLoggerUrl},
        {R"([{"Url":"https://a/"},7])", QStringLiteral("https://a/")},
    };
    for (const TCase &c : cases) {
        StartRegistry(InfoWithV1(c.V1));
        EXPECT_EQ(LookUp(), c.Expected) << c.V1.constData();
    }
    // Only the final case's request is inspected: a GET to the info path carrying the default API
    // key and a JSON Accept header, with no Authorization.
    const auto request = LastRequest();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["target"], "/api/v1/register/info");
    EXPECT_EQ(Header(request, "X-API-Key"), telemetry::DefaultRegistryApiKey);
    EXPECT_EQ(Header(request, "Accept"), QStringLiteral("application/json"));
    EXPECT_EQ(Header(request, "Authorization"), QStringLiteral("<absent>"));
}

// Keys are matched case-sensitively, so "supportLogger" or "versions" do not count. A missing
// path, a V1 that is not an array, null at any step, or text that is not JSON must all raise. A
// non-object before a usable entry fails the lookup rather than being skipped, unlike the trailing
// 7 in the case list above.
TEST_F(RegistryTest, AnAnswerWithoutAUsablePathToTheListFails)
{
    const QList<QByteArray> answers = {
        InfoWithV1(R"([7,{"Url":"https://b/"}])"), // an empty slot before a usable entry
        InfoWithV1(R"({"Url":"https://b/"})"), // V1 not an array
        InfoWithV1("null"),
        R"({"Types":{"supportLogger":{"Versions":{"V1":[{"Url":"https://b/"}]}}}})",
        R"({"Types":{"SupportLogger":{"versions":{"V1":[{"Url":"https://b/"}]}}}})",
        R"({"Types":{"SupportLogger":[]}})",
        R"({"Types":null})",
        R"({"Hash":"no types"})",
        R"([{"Url":"https://b/"}])",
        "not json",
    };
    for (const QByteArray &answer : answers) {
        StartRegistry(answer);
        const QString error = LookUpError();
        EXPECT_NE(error, QStringLiteral("no error")) << answer.constData();
    }
}

TEST_F(RegistryTest, AnUnreadableDateRaisesTheConversionError)
{
    StartRegistry(InfoWithV1(R"([{"Url":"https://a/","ExpirationDate":"2026-13-01"}])"));
    // The date conversion error reaches the caller unchanged instead of being treated as no
    // expiry.
    EXPECT_EQ(LookUpError(), QStringLiteral("Value 2026-13-01 is not a valid datetime"));
}

TEST_F(RegistryTest, ExpiryWithAZoneIsComparedInLocalTime)
{
    // The POSIX zone string sets local time to UTC+3, so 2030-01-01T00:00Z is 03:00 local. The
    // fake clock's local times on either side of it select the entry and then the fallback.
    const TTimeZone zone("<+03>-3");
    StartRegistry(InfoWithV1(R"([{"Url":"https://a/","ExpirationDate":"2030-01-01T00:00:00Z"}])"));
    FakeClock().Current = QDateTime(QDate(2030, 1, 1), QTime(2, 59, 59)); // before 03:00 local
    EXPECT_EQ(LookUp(), QStringLiteral("https://a/"));
    FakeClock().Current = QDateTime(QDate(2030, 1, 1), QTime(3, 0, 1));
    EXPECT_EQ(LookUp(), FallbackLoggerUrl);
}

TEST_F(RegistryTest, ErrorStatusesRaiseWithStatusAndBody)
{
    // A wrong key on the server side gives 401, and the message joins the status and the response
    // body on separate lines.
    StartRegistry(InfoWithV1("[]"), {QStringLiteral("--registry-key"), QStringLiteral("other-key")});
    try {
        LookUp();
        FAIL() << "no error";
    } catch (const EOpenApiClientException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Request failed\nstatus: 401\nResponse: missing or wrong X-API-Key"));
        EXPECT_EQ(e.Response().Status, 401);
    }
    StartRegistry(InfoWithV1("[]"), {QStringLiteral("--registry-status"), QStringLiteral("204")});
    // A 204 counts as success at the HTTP level, but its empty body cannot be parsed, so the
    // lookup still fails.
    EXPECT_NE(LookUpError(), QStringLiteral("no error")); // 204 passes, but an empty body is no answer
    const QString longBody = QStringLiteral("ошибка ") + QString(600, QLatin1Char('e'));
    StartRegistry(
        InfoWithV1("[]"),
        {QStringLiteral("--registry-status"), QStringLiteral("500"), QStringLiteral("--registry-body"), longBody});
    // The body is 7 + 600 = 607 characters including Cyrillic text. The message keeps only the
    // first 512 characters of the decoded string.
    EXPECT_EQ(LookUpError(), QStringLiteral("Request failed\nstatus: 500\nResponse: ") + longBody.left(512));
    StartRegistry(InfoWithV1("[]"), {QStringLiteral("--registry-status"), QStringLiteral("404")});
    EXPECT_EQ(LookUpError(), QStringLiteral("Request failed\nstatus: 404\nResponse: the test registry answers 404"));
}

// Five redirects in a row are followed for each of 301, 302, 303, 307 and 308. A sixth ends with
// the redirect status and no Response line.
TEST_F(RegistryTest, RedirectsAreFollowedAtMostFiveTimes)
{
    struct TCase
    {
        const char *Count;
        const char *Status;
        QString Expected;
    };
    const QList<TCase> cases = {
        {"3", "302", QStringLiteral("https://b/")}, {"5", "301", QStringLiteral("https://b/")},
        {"2", "307", QStringLiteral("https://b/")}, {"1", "308", QStringLiteral("https://b/")},
        {"1", "303", QStringLiteral("https://b/")}, {"6", "302", QStringLiteral("Request failed\nstatus: 302")},
    };
    for (const TCase &c : cases) {
        StartRegistry(InfoWithV1(R"([{"Url":"https://b/"}])"),
                      {QStringLiteral("--registry-redirect"), QLatin1String(c.Count),
                       QStringLiteral("--registry-redirect-status"), QLatin1String(c.Status)});
        QString result;
        try {
            result = LookUp();
        } catch (const EOpenApiClientException &e) {
            result = e.Message();
        }
        EXPECT_EQ(result, c.Expected) << c.Count << " x " << c.Status;
    }
    // The key travels with every follow-up.
    for (const QByteArray &line : RegistryRequests())
        EXPECT_EQ(Header(nlohmann::json::parse(line.toStdString()), "X-API-Key"), telemetry::DefaultRegistryApiKey);
}

// The Cyrillic host in the URL must come through unchanged after gzip or deflate decompression and
// windows-1251 decoding, also when both are combined.
TEST_F(RegistryTest, CompressedAndOtherCharsetAnswersAreDecoded)
{
    const QList<QStringList> options = {
        {QStringLiteral("--registry-encoding"), QStringLiteral("gzip")},
        {QStringLiteral("--registry-encoding"), QStringLiteral("deflate")},
        {QStringLiteral("--registry-charset"), QStringLiteral("windows-1251")},
        {QStringLiteral("--registry-charset"), QStringLiteral("windows-1251"), QStringLiteral("--registry-encoding"),
         QStringLiteral("gzip")},
    };
    for (const QStringList &more : options) {
        StartRegistry(InfoWithV1(R"([{"Url":"https://логгер.рф/"}])"), more);
        EXPECT_EQ(LookUp(), QStringLiteral("https://логгер.рф/")) << more.join(' ').toStdString();
    }
}

TEST_F(RegistryTest, ARegistryWithACertificateFromAnUnknownCaIsRefused)
{
    StartRegistry(InfoWithV1(R"([{"Url":"https://b/"}])"));
    // Without the CA file the registry's certificate is untrusted. The handshake fails before any
    // HTTP request is recorded.
    OpenProgramRegistry()->remove(telemetry::CaFileKey);
    EXPECT_THROW(LookUp(), EHttpError);
    EXPECT_TRUE(RegistryRequests().isEmpty());
}

TEST_F(RegistryTest, TheRegistryIsReachedOverTls13Only)
{
    // The server accepts at most TLS 1.2. The registry connection refuses it, while a logger
    // client given the same CA file still completes one request.
    StartRegistry(InfoWithV1(R"([{"Url":"https://b/"}])"),
                  {QStringLiteral("--tls12-only"), QStringLiteral("--logger")});
    EXPECT_THROW(LookUp(), EHttpError);
    EXPECT_TRUE(RegistryRequests().isEmpty());
    // The logger has no such limit.
    auto json = std::make_shared<logger::TJsonClient>(LoggerUrl());
    json->CaFile = CaFile();
    logger::TLoggerClient(json).HealthCheck();
    EXPECT_EQ(LoggerHeads().size(), 1);
}

TEST_F(RegistryTest, AStalledRegistryEndsWithTheNetworkError)
{
    // With a 300 ms timeout, a registry that accepts the connection but never answers ends in
    // EHttpError instead of hanging the test.
    SetSetting(telemetry::TimeoutMsKey, 300);
    StartRegistry(InfoWithV1("[]"), {QStringLiteral("--registry-stall")});
    EXPECT_THROW(LookUp(), EHttpError);
}

TEST_F(RegistryTest, AnUnreachableRegistryRaisesTheNetworkError)
{
    // Only the server is started, without a registry listener, so the connection itself fails.
    StartServer({QStringLiteral("--registry-absent")});
    EXPECT_THROW(LookUp(), EHttpError);
}

TEST_F(RegistryTest, ServicesPingDescriptionAndHealth)
{
    StartRegistry(InfoWithV1("[]"));
    TOstrelRegistry registry(Settings, FakeClock()); // installs the TLS settings on the default factory
    TOstrelClient client;
    client.Config()->BaseUrl = RegistryUrl();

    // Ping and Info take the API key as an argument. A wrong key raises EOpenApiClientException,
    // as the last line checks.
    const auto ping = client.Реестрконечныхточек()->Ping(telemetry::DefaultRegistryApiKey);
    ASSERT_NE(ping, nullptr);
    EXPECT_GT(ping->CreateDate, DateFromQDate(QDate(2020, 1, 1)));

    const auto info = client.Реестрконечныхточек()->Info(telemetry::DefaultRegistryApiKey);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Hash, QStringLiteral("h1"));
    ASSERT_NE(info->Types()->Production(), nullptr);
    EXPECT_EQ(info->Types()->Production()->Versions()->V1()->Items(0)->Url, QStringLiteral("https://production/"));
    // A type missing from the answer comes back as nullptr rather than an empty object.
    EXPECT_EQ(info->Types()->Files(), nullptr);

    const auto description = client.Служебное()->Description();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->ProductVersion(), QStringLiteral("2.1"));
    EXPECT_TRUE(description->DateTimeHasValue);
    EXPECT_NE(description->Properties(), nullptr);
    // Description is sent without an X-API-Key header.
    EXPECT_EQ(Header(LastRequest(), "X-API-Key"), QStringLiteral("<absent>"));

    EXPECT_NO_THROW(client.Мониториг()->HealthCheck());
    EXPECT_EQ(LastRequest()["target"], "/health");
    EXPECT_THROW(client.Реестрконечныхточек()->Ping(QStringLiteral("wrong")), EOpenApiClientException);
}

TEST_F(RegistryTest, RuntimeJoinsAddressesAndHandlesTokensAndRedirects)
{
    StartRegistry(InfoWithV1("[]"));
    TOstrelRegistry registry(Settings, FakeClock());
    auto config = std::make_shared<TOstrelConfig>();
    EXPECT_EQ(config->BaseUrl, DefaultConfigBaseUrl);
    TRestService service(config);

    // An empty BaseUrl is rejected with EArgumentException before any request is made.
    config->BaseUrl.clear();
    try {
        service.Execute("GET", QStringLiteral("/health"), {});
        ADD_FAILURE() << "no error for an empty BaseUrl";
    } catch (const EArgumentException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid BaseUrl"));
    }

    config->BaseUrl = RegistryUrl() + QLatin1Char('/');
    // A relative path without a leading slash is joined to a base ending in a slash without
    // doubling it, giving the target /health.
    service.Execute("GET", QStringLiteral("health"), {});
    EXPECT_EQ(LastRequest()["target"], "/health");
    EXPECT_EQ(Header(LastRequest(), "Authorization"), QStringLiteral("<absent>"));

    // A set AccessToken is sent as a Bearer Authorization header on direct requests.
    config->AccessToken = QStringLiteral("t0ken");
    service.Execute("GET", QStringLiteral("/health"), {{"Cookie", "c=1"}});
    EXPECT_EQ(Header(LastRequest(), "Authorization"), QStringLiteral("Bearer t0ken"));

    // A 303 after a POST: the follow-up is a GET without body, content headers, token or cookie.
    service.Execute(
        "POST", QStringLiteral("/redirect?status=303&to=/health"),
        {{"Cookie", "c=1"}, {"X-API-Key", "k"}, {"Content-Type", "application/json"}, {"Content-Language", "ru"}},
        R"({"a":1})");
    auto requests = RegistryRequests();
    auto followUp = nlohmann::json::parse(requests.last().toStdString());
    EXPECT_EQ(followUp["method"], "GET");
    EXPECT_EQ(followUp["target"], "/health");
    EXPECT_EQ(followUp["body"], "");
    for (const char *gone : {"Authorization", "Cookie", "Content-Type", "Content-Language"})
        EXPECT_EQ(Header(followUp, gone), QStringLiteral("<absent>")) << gone;
    // X-API-Key is not among the headers dropped on a same-origin 303 follow-up.
    EXPECT_EQ(Header(followUp, "X-API-Key"), QStringLiteral("k"));

    // A 307 keeps the method and the body.
    service.Execute("POST", QStringLiteral("/redirect?status=307&to=/health"), {{"Content-Type", "application/json"}},
                    R"({"a":1})");
    followUp = nlohmann::json::parse(RegistryRequests().last().toStdString());
    EXPECT_EQ(followUp["method"], "POST");
    EXPECT_EQ(followUp["body"], R"({"a":1})");
    // Even when a 307 keeps the method and body, the bearer token is not carried to the follow-up.
    EXPECT_EQ(Header(followUp, "Authorization"), QStringLiteral("<absent>"));
}

TEST_F(RegistryTest, CredentialsStayWithTheirOriginAndHttpsIsNeverGivenUpForHttp)
{
    // The logger listens on another port, which makes it another origin. PlainListener adds a
    // plain http address for the refusal case below.
    StartRegistry(InfoWithV1("[]"), QStringList {QStringLiteral("--logger")} + PlainListener());
    TOstrelRegistry registry(Settings, FakeClock()); // installs the TLS settings on the default factory
    auto config = std::make_shared<TOstrelConfig>();
    config->BaseUrl = RegistryUrl();
    TRestService service(config);
    const THeaders sent {{"X-API-Key", "k"}, {"Cookie", "c=1"}, {"X-Trace", "t"}};

    // The logger's port is another origin: the follow-up goes there without a credential.
    service.Execute("GET", QStringLiteral("/redirect?status=302&to=%1/health").arg(LoggerUrl()), sent);
    // The first hop to the registry carried the key; only the cross-origin follow-up loses it.
    EXPECT_EQ(Header(LastRequest(), "X-API-Key"), QStringLiteral("k"));
    ASSERT_EQ(LoggerHeads().size(), 1);
    // LoggerHeads holds each request head as text, with a "METHOD target" line followed by "Name:
    // value" lines. The checks below therefore look for a newline before each header name.
    const QByteArray head = LoggerHeads().first();
    EXPECT_TRUE(head.startsWith("GET /health\n")) << head.constData();
    EXPECT_TRUE(head.contains("\nX-Trace: t\n")) << head.constData();
    for (const char *gone : {"X-API-Key:", "Cookie:", "Authorization:"})
        EXPECT_FALSE(head.contains(QByteArray("\n") + gone)) << gone;

    // From https to plain http: refused before anything is sent in clear.
    try {
        // Following a redirect from https to plain http is refused before any request is sent, so
        // the plain listener records nothing.
        service.Execute("GET", QStringLiteral("/redirect?status=302&to=%1/x").arg(FServer.Address()), sent);
        ADD_FAILURE() << "followed to plain http";
    } catch (const EHttpError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("from https to plain http"))) << e.what();
    }
    EXPECT_EQ(HttpRequestCount(), 0);
}

TEST_F(RegistryTest, AnAnswerPastTheBoundEndsWithAClearError)
{
    StartRegistry(InfoWithV1(R"([{"Url":"https://logger.example/"}])"));
    // The info answer is far larger than 64 bytes and must fail with the bound in the message.
    // Raising the bound to 4096 lets the same answer through, since LookUp reads the setting anew
    // each time.
    SetSetting(ServiceAnswerMaxBytesKey, 64);
    EXPECT_TRUE(LookUpError().contains(QStringLiteral("larger than the 64 bytes allowed")))
        << LookUpError().toStdString();
    SetSetting(ServiceAnswerMaxBytesKey, 4096);
    EXPECT_EQ(LookUp(), QStringLiteral("https://logger.example/"));
}

} // namespace
} // namespace tessaro::test
