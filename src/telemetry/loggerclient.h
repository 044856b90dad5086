#pragma once

#include "loggerdto.h"
#include "util/errors.h"
#include "util/jsonread.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// The support logger's typed client over a small JSON-over-HTTP client.
namespace tessaro::logger {

using THeaders = QList<QPair<QByteArray, QByteArray>>;

struct TJsonResponse
{
    int Status = 0;
    QByteArray Method;
    QString Url;
    QByteArray Headers; // "Name: value" lines
    QByteArray Content;
};

class EJsonClient : public Exception
{
public:
    EJsonClient(QString message, TJsonResponse response)
        : Exception(std::move(message))
        , FResp(std::move(response))
    { }
    const TJsonResponse &Resp() const { return FResp; }

private:
    TJsonResponse FResp;
};

// Status 400: the body as text.
class ETextResponse : public EJsonClient
{
public:
    ETextResponse(QString message, TJsonResponse response);
    QString Error;
};

// Status 409: the body read as TWorkflowExceptionData.
class EWorkflowExceptionData : public EJsonClient
{
public:
    // response's content is read under the bound its client took it with.
    EWorkflowExceptionData(QString message, TJsonResponse response, qint64 maxBytes);
    TWorkflowExceptionData Error;
};

// Answers are always read tolerantly (keys a record lacks are skipped; an unreadable answer keeps
// what was read and raises nothing) and payloads always carry their empty fields, so the one
// behaviour left to choose is whether an error status raises.
enum TJsonClientOption : unsigned {
    jcoHttpErrorRaise = 1u << 0, // a status outside 200..399 (but not 0) raises
};
using TJsonClientOptions = unsigned;

class TJsonClient;
using IJsonClient = std::shared_ptr<TJsonClient>;
using TOnUpdateBeforeRequest = std::function<void(TJsonClient &client, QByteArray &body)>;
// Called for a failing status; it normally raises.
using TOnJsonClientError = std::function<void(const TJsonResponse &response)>;

class TJsonClient
{
public:
    // Raises EJsonClient "Unexpected TJsonClient.Create(url)" for an address that is not a
    // usable http(s) URL. Only its scheme, host and port are used.
    explicit TJsonClient(const QString &baseUrl);

    TJsonClientOptions Options = 0;
    int KeepAliveMs = 0;
    // Server certificates are always verified; this adds one CA file to the system's store.
    QString CaFile;
    int TimeoutMs = 0;
    // The largest answer taken ("Limits/ServiceAnswerMaxBytes" of the run's settings).
    qint64 MaxAnswerBytes = TInputBound(TInputKind::ServiceAnswer).MaxBytes;
    TOnUpdateBeforeRequest OnUpdateBeforeRequest;
    // The transport failure of the last request (no connection, time-out, an answer past the
    // "Limits/ServiceAnswerMaxBytes" bound), empty when it was answered. Such a request still
    // reports status 0, which is no error; this lets a caller tell it from a quiet success.
    QString TransportError;

    // One request. OnUpdateBeforeRequest may replace the body (empty without a payload); the
    // content type is sent with a non-empty body. A transport failure is caught and reported
    // as status 0, which is no error.
    TJsonResponse Request(const QByteArray &method, const QString &path, const THeaders &headers, const TJson *payload,
                          const TOnJsonClientError &onError);
    // Reads a successful answer into a record the caller has cleared; an unreadable answer
    // keeps what was read before the parser stopped.
    template<class R> void ReadResult(const TJsonResponse &response, R &result) const;

    QString BaseUrl() const { return FRoot; }

private:
    void ParseAnswer(const QByteArray &content, nlohmann::json &into) const;

    QString FRoot; // scheme://host:port
    std::mutex FLock;
};

template<class R> void TJsonClient::ReadResult(const TJsonResponse &response, R &result) const
{
    nlohmann::json parsed;
    ParseAnswer(response.Content, parsed);
    FromJson(parsed, result);
}

class TLoggerClient
{
public:
    explicit TLoggerClient(IJsonClient aClient);
    const IJsonClient &JsonClient() const { return fClient; }
    void SetJsonClient(IJsonClient client) { fClient = std::move(client); }

    TMetaServerDescription Description();
    TPingResultInfo Ping(const QByteArray &XAPIKey);
    void LogsBatch(const QByteArray &XAPIKey, const TLogBatchInfo &Payload);
    void LogsBatchSlim(const QByteArray &XAPIKey, const TLogBatchSlimInfo &Payload);
    void HealthCheck();

private:
    // Raises ETextResponse (400), EWorkflowExceptionData (409) or EJsonClient.
    void OnError(const TJsonResponse &response) const;
    template<class R> R Get(const QString &path, const THeaders &headers);

    IJsonClient fClient;
};

} // namespace tessaro::logger
