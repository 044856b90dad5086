/*
 * Sends REST requests for the registry, service and monitoring endpoints, using a config that
 * TOstrelClient shares with every service it creates. Execute joins the base address and path and
 * adds the bearer token. It then follows redirects itself, so it can drop credentials and rewrite
 * the method on each hop. Afterwards it decodes the body by its declared charset and raises
 * EOpenApiClientException for any non-2xx final status. Each service method is one Execute
 * followed by a JSON read bounded by the config's MaxAnswerBytes.
 */
#include "ostrelclient.h"

#include "ostreljson.h"
#include "telemetrysettings.h"
#include "util/codepage.h"
#include "util/displaytext.h"
#include "util/jsonread.h"

#include <QStringDecoder>
#include <QUrl>

namespace tessaro::ostrel {
namespace {

// follows counts redirects already taken, so one call makes at most six requests.
constexpr int MaxRedirects = 5;
constexpr int MaxBodyInMessage = 512;

// 304 through 306 are not followed, so their answers end the loop and raise as non-2xx.
bool IsRedirect(long status)
{
    return (status >= 300 && status <= 303) || status == 307 || status == 308;
}

void RemoveHeader(THeaders &headers, const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Finds the charset parameter by any letter case. For example, `text/plain; Charset="UTF-8"`
// becomes "utf-8": the part is trimmed, the 8-character prefix is cut, the quotes are removed and
// the result is lowered.
QByteArray CharsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            return p.mid(8).trimmed().replace('"', QByteArray()).toLower();
    }
    return {};
}

// Empty, utf-8 or utf8 decode as UTF-8. The two cp1251 spellings go to FromAnsi. Other names go
// through Qt's lookup, and an unknown name also falls back to UTF-8.
QString Decode(const QByteArray &body, const QByteArray &charset)
{
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
        return QString::fromUtf8(body);
    if (charset == "windows-1251" || charset == "cp1251")
        return FromAnsi(body);
    if (const auto encoding = QStringConverter::encodingForName(charset.constData())) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(body);
    }
    return QString::fromUtf8(body); // an unknown charset: UTF-8 is the service's own
}

} // namespace

std::shared_ptr<TRequestFactory> DefaultRequestFactory()
{
    // One instance is created per process and shared by every default config, so any
    // OnClientCreated set on it applies to all of them.
    static const auto factory = std::make_shared<TRequestFactory>();
    return factory;
}

TOstrelConfig::TOstrelConfig()
    : BaseUrl(DefaultConfigBaseUrl)
    , RequestFactory(DefaultRequestFactory())
    , TimeoutMs(telemetry::DefaultTimeoutMs)
    , MaxAnswerBytes(TInputBound(TInputKind::ServiceAnswer).MaxBytes)
{ }

TRestService::TRestService(std::shared_ptr<TOstrelConfig> config)
    : FConfig(std::move(config))
{ }

TApiResponse TRestService::Execute(const QByteArray &method, const QString &path, const THeaders &headers,
                                   const QByteArray &body)
{
    // The check is made before any request goes out.
    if (FConfig->BaseUrl.isEmpty())
        throw EArgumentException(QStringLiteral("Invalid BaseUrl"));
    QString base = FConfig->BaseUrl;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    TApiRequest request {method, base + (path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + path,
                         headers, body};
    if (!FConfig->AccessToken.isEmpty())
        request.Headers.append({"Authorization", "Bearer " + FConfig->AccessToken.toUtf8()});

    THttpResponse answer;
    for (int follows = 0;; ++follows) {
        THttpRequest client;
        client.Method = request.Method;
        client.Url = request.Url;
        client.Headers = request.Headers;
        client.Body = request.Body;
        client.MaxRedirects = 0; // followed here, so the headers can be dropped on the way
        client.DecodeContent = true;
        client.TotalTimeoutMs = FConfig->TimeoutMs;
        client.MaxBodyBytes = FConfig->MaxAnswerBytes;
        // The hook runs on every hop with the current request, so it sees the URL and headers
        // after any redirect rewrite.
        if (FConfig->RequestFactory && FConfig->RequestFactory->OnClientCreated)
            FConfig->RequestFactory->OnClientCreated(client, request);
        if (FConfig->Logger)
            FConfig->Logger(QString::fromLatin1(request.Method) + QLatin1Char(' ') + DisplayUrl(request.Url));
        answer = HttpPerform(client);
        if (FConfig->Logger)
            FConfig->Logger(QStringLiteral("status: %1").arg(answer.Status));

        const QByteArray location = answer.Header("Location");
        // When the limit is reached or Location is missing, the redirect answer itself becomes the
        // result and raises below as non-2xx.
        if (!IsRedirect(answer.Status) || follows >= MaxRedirects || location.isEmpty())
            break;
        // A relative Location is resolved against the URL just requested, not the original one.
        const QString next = QUrl(request.Url).resolved(QUrl::fromEncoded(location)).toString(QUrl::FullyEncoded);
        // The API key is meant for the registry alone; https is never given up for http.
        if (CheckRedirect(request.Url, next))
            DropCredentials(request.Headers);
        request.Url = next;
        // These are removed on every hop, even to the same host, so the bearer token goes only
        // with the first request.
        RemoveHeader(request.Headers, "Authorization");
        RemoveHeader(request.Headers, "Cookie");
        // A 303 always becomes a GET, and a 301 or 302 does so only for a POST. In those cases the
        // body and the headers that describe it are dropped. A 307 or 308 keeps the method and the
        // body.
        if (answer.Status == 303 || ((answer.Status == 301 || answer.Status == 302) && request.Method == "POST")) {
            request.Method = "GET";
            request.Body.clear();
            for (const char *name : {"Content-Encoding", "Content-Language", "Content-Location", "Content-Type",
                                     "Content-Length", "Digest", "Last-Modified"})
                RemoveHeader(request.Headers, name);
        }
    }

    // Url is the last address requested after any redirects.
    TApiResponse response {answer.Status, request.Url, answer.Headers,
                           Decode(answer.Body, CharsetOf(answer.Header("Content-Type")))};
    // Only 2xx succeeds. A 404 raises "Request failed\nstatus: 404", followed by up to 512
    // characters of the decoded body when there is one.
    if (response.Status < 200 || response.Status > 299) {
        QString message = QStringLiteral("Request failed\nstatus: %1").arg(response.Status);
        if (!response.Content.isEmpty())
            message += QStringLiteral("\nResponse: ") + response.Content.left(MaxBodyInMessage);
        throw EOpenApiClientException(message, std::move(response));
    }
    return response;
}

std::unique_ptr<TPingResultInfo> TРеестрконечныхточекService::Ping(const QString &XAPIKey)
{
    const auto r = Execute("GET", QStringLiteral("/api/v1/register/ping"),
                           {{"X-API-Key", XAPIKey.toUtf8()}, {"Accept", "application/json"}});
    // The body is read under the config's answer bound, which may have been changed after this
    // service was created, since the config is shared.
    return TJsonConverter::FromJson<TPingResultInfo>(r.Content, TInputBound(FConfig->MaxAnswerBytes));
}

std::unique_ptr<TGatewayRegisterInfo> TРеестрконечныхточекService::Info(const QString &XAPIKey)
{
    const auto r = Execute("GET", QStringLiteral("/api/v1/register/info"),
                           {{"X-API-Key", XAPIKey.toUtf8()}, {"Accept", "application/json"}});
    return TJsonConverter::FromJson<TGatewayRegisterInfo>(r.Content, TInputBound(FConfig->MaxAnswerBytes));
}

std::unique_ptr<TMetaServerDescription> TСлужебноеService::Description()
{
    const auto r = Execute("GET", QStringLiteral("/description"), {{"Accept", "application/json"}});
    return TJsonConverter::FromJson<TMetaServerDescription>(r.Content, TInputBound(FConfig->MaxAnswerBytes));
}

void TМониторигService::HealthCheck()
{
    // Any 2xx answer passes and its body is ignored. Any other status raises from Execute.
    Execute("GET", QStringLiteral("/health"), {});
}

TOstrelClient::TOstrelClient()
    : FConfig(std::make_shared<TOstrelConfig>())
{ }

// Each call returns a new service object over the same config.
std::unique_ptr<IРеестрконечныхточекService> TOstrelClient::Реестрконечныхточек() const
{
    return std::make_unique<TРеестрконечныхточекService>(FConfig);
}

std::unique_ptr<IСлужебноеService> TOstrelClient::Служебное() const
{
    return std::make_unique<TСлужебноеService>(FConfig);
}

std::unique_ptr<IМониторигService> TOstrelClient::Мониториг() const
{
    return std::make_unique<TМониторигService>(FConfig);
}

} // namespace tessaro::ostrel
