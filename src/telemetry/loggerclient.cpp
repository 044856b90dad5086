/*
 * Wraps a support-logger HTTP service in typed calls. TJsonClient keeps only the scheme, host and
 * port of its base address, serializes the payload and sends each request under its lock. A
 * transport failure comes back as status 0 with TransportError set. With jcoHttpErrorRaise, a
 * failing status first goes to the caller's onError and then raises EJsonClient. TLoggerClient
 * always sets that option and passes its own OnError, which raises a status-specific exception, so
 * the generic raise in Request is reached only if onError returns.
 */
#include "loggerclient.h"

#include "net/httpclient.h"
#include "util/displaytext.h"
#include "util/jsonread.h"

#include <QUrl>
#include <map>

namespace tessaro::logger {
namespace {

// The "status reason" part of an OnError message is cut to this many characters, and the quoted
// body to MaxBodyInMessage characters.
constexpr int MaxStatusText = 47;
constexpr int MaxBodyInMessage = 255;

// Gives the standard reason phrase for the listed codes and empty text for any other code. For
// example, 404 gives "Not Found" and 418 gives empty text, so OnError then shows the bare number.
QString ReasonPhrase(int status)
{
    static const std::map<int, const char *> phrases = {{200, "OK"},
                                                        {201, "Created"},
                                                        {202, "Accepted"},
                                                        {204, "No Content"},
                                                        {301, "Moved Permanently"},
                                                        {302, "Found"},
                                                        {303, "See Other"},
                                                        {304, "Not Modified"},
                                                        {307, "Temporary Redirect"},
                                                        {308, "Permanent Redirect"},
                                                        {400, "Bad Request"},
                                                        {401, "Unauthorized"},
                                                        {403, "Forbidden"},
                                                        {404, "Not Found"},
                                                        {405, "Method Not Allowed"},
                                                        {408, "Request Timeout"},
                                                        {409, "Conflict"},
                                                        {413, "Payload Too Large"},
                                                        {415, "Unsupported Media Type"},
                                                        {429, "Too Many Requests"},
                                                        {500, "Internal Server Error"},
                                                        {501, "Not Implemented"},
                                                        {502, "Bad Gateway"},
                                                        {503, "Service Unavailable"},
                                                        {504, "Gateway Timeout"}};
    const auto it = phrases.find(status);
    return it == phrases.end() ? QString() : QString::fromLatin1(it->second);
}

} // namespace

// Error is built from Resp() rather than from the parameter, because the base class has already
// moved the response into its own copy. Error holds the whole body as UTF-8, unlike the truncated
// message.
ETextResponse::ETextResponse(QString message, TJsonResponse response)
    : EJsonClient(std::move(message), std::move(response))
    , Error(QString::fromUtf8(Resp().Content))
{ }

// If the body cannot be read, or it is larger than maxBytes, the parse is discarded and Error
// keeps its default values. Otherwise only the keys present are filled.
EWorkflowExceptionData::EWorkflowExceptionData(QString message, TJsonResponse response, qint64 maxBytes)
    : EJsonClient(std::move(message), std::move(response))
{
    const auto parsed = ReadPlainJsonOrDiscarded(Resp().Content, TInputBound(maxBytes));
    if (!parsed.is_discarded())
        FromJson(parsed, Error);
}

TJsonClient::TJsonClient(const QString &baseUrl)
{
    const QUrl url(baseUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw EJsonClient(QStringLiteral("Unexpected TJsonClient.Create(%1)").arg(DisplayUrl(baseUrl)), {});
    QUrl root;
    root.setScheme(scheme);
    root.setHost(url.host());
    root.setPort(url.port());
    FRoot = root.toString(QUrl::FullyEncoded);
}

// The parser's result flag is ignored on purpose: the record gets whatever prefix was read,
// possibly nothing.
void TJsonClient::ParseAnswer(const QByteArray &content, nlohmann::json &into) const
{
    // What was read before the parser stopped is kept; an answer over the size bound is not read.
    (void)ReadPlainJsonPrefix(content, TInputBound(MaxAnswerBytes), into);
}

// The payload is serialized and passed to OnUpdateBeforeRequest before the lock is taken. Only
// building the request, sending it and recording the answer are serialized per client.
TJsonResponse TJsonClient::Request(const QByteArray &method, const QString &path, const THeaders &headers,
                                   const TJson *payload, const TOnJsonClientError &onError)
{
    QByteArray body;
    if (payload)
        body = QByteArray::fromStdString(WriteJson(*payload, TJsonForm::Utf8));
    if (OnUpdateBeforeRequest)
        OnUpdateBeforeRequest(*this, body);

    const std::lock_guard guard(FLock);
    THttpRequest request;
    request.Method = method;
    request.Url = FRoot + path;
    // Accept always comes first. The caller's headers are appended after the defaults and do not
    // replace them. If the hook empties the body, no Content-Type is sent.
    request.Headers.emplaceBack("Accept", "application/json");
    if (!body.isEmpty())
        request.Headers.emplaceBack("Content-Type", "application/json");
    request.Headers.append(headers);
    request.Body = body;
    request.KeepAliveMs = KeepAliveMs;
    request.CaFile = CaFile;
    request.TotalTimeoutMs = TimeoutMs;
    request.MaxBodyBytes = MaxAnswerBytes;

    // Method and URL are filled in up front, so a transport failure still returns them.
    TJsonResponse response {0, method, request.Url, {}, {}};
    TransportError.clear();
    try {
        const THttpResponse answer = HttpPerform(request);
        response.Status = int(answer.Status);
        // Headers are flattened into "Name: value\r\n" lines, in the order the transport gave
        // them.
        for (const auto &[name, value] : answer.Headers)
            response.Headers += name + ": " + value + "\r\n";
        response.Content = answer.Body;
    } catch (const EHttpError &e) {
        // The callers treat status 0 as "no answer", so this message is the only record of why the
        // request failed.
        TransportError = e.Message();
        return response; // the connection is gone; status 0 is not an error
    }

    // 404 and 500 count as failures. A 302 passes as success, and status 0 is never a failure.
    const bool failed = response.Status != 0 && (response.Status < 200 || response.Status > 399);
    // onError runs before the raise. If onError raises itself, as TLoggerClient's does, its
    // exception replaces this one.
    if (failed && (Options & jcoHttpErrorRaise)) {
        if (onError)
            onError(response);
        throw EJsonClient(QStringLiteral("TJsonClient.Request: %1 on %2 %3")
                              .arg(response.Status)
                              .arg(QString::fromLatin1(method), response.Url),
                          response);
    }
    return response;
}

TLoggerClient::TLoggerClient(IJsonClient aClient)
    : fClient(std::move(aClient))
{
    // This overwrites every other option bit. Because the client is shared, other holders of the
    // same pointer see the change. SetJsonClient does not set the option on a replacement client.
    fClient->Options = jcoHttpErrorRaise;
}

// Always raises. For status 404 the message reads "TLoggerClient.Request: 404 Not Found on GET
// <url> - <first 255 characters of the body>".
void TLoggerClient::OnError(const TJsonResponse &response) const
{
    const QString reason = ReasonPhrase(response.Status);
    const QString status = (reason.isEmpty() ? QString::number(response.Status)
                                             : QStringLiteral("%1 %2").arg(response.Status).arg(reason))
                               .left(MaxStatusText);
    const QString message = QStringLiteral("TLoggerClient.Request: %1 on %2 %3 - %4")
                                .arg(status, QString::fromLatin1(response.Method), response.Url,
                                     QString::fromUtf8(response.Content).left(MaxBodyInMessage));
    if (response.Status == 400)
        throw ETextResponse(message, response);
    if (response.Status == 409)
        throw EWorkflowExceptionData(message, response, fClient->MaxAnswerBytes);
    throw EJsonClient(message, response);
}

// The result starts value-initialized. On status 0 it is returned empty without raising, so only
// TransportError tells that case apart. A failing status never reaches ReadResult because OnError
// raises first.
template<class R> R TLoggerClient::Get(const QString &path, const THeaders &headers)
{
    R result {};
    const TJsonResponse response
        = fClient->Request("GET", path, headers, nullptr, [this](const TJsonResponse &r) { OnError(r); });
    if (response.Status != 0)
        fClient->ReadResult(response, result);
    return result;
}

TMetaServerDescription TLoggerClient::Description()
{
    return Get<TMetaServerDescription>(QStringLiteral("/description"), {});
}

TPingResultInfo TLoggerClient::Ping(const QByteArray &XAPIKey)
{
    return Get<TPingResultInfo>(QStringLiteral("/api/v1/support/logger/ping"), {{"X-API-Key", XAPIKey}});
}

// The answer body is ignored. Only a failing status, which raises, is reported to the caller.
void TLoggerClient::LogsBatch(const QByteArray &XAPIKey, const TLogBatchInfo &Payload)
{
    const TJson body = ToJson(Payload);
    fClient->Request("POST", QStringLiteral("/api/v1/support/logger/logs/batch"), {{"X-API-Key", XAPIKey}}, &body,
                     [this](const TJsonResponse &r) { OnError(r); });
}

void TLoggerClient::LogsBatchSlim(const QByteArray &XAPIKey, const TLogBatchSlimInfo &Payload)
{
    const TJson body = ToJson(Payload);
    fClient->Request("POST", QStringLiteral("/api/v1/support/logger/logs/batch/slim"), {{"X-API-Key", XAPIKey}}, &body,
                     [this](const TJsonResponse &r) { OnError(r); });
}

// Nothing is read. A failure raises through OnError, and an unreachable server passes silently
// apart from TransportError.
void TLoggerClient::HealthCheck()
{
    fClient->Request("GET", QStringLiteral("/health"), {}, nullptr, [this](const TJsonResponse &r) { OnError(r); });
}

} // namespace tessaro::logger
