#pragma once

#include "loggerdto.h"
#include "util/errors.h"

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
    EWorkflowExceptionData(QString message, TJsonResponse response);
    TWorkflowExceptionData Error;
};

enum TJsonClientOption : unsigned {
    jcoParseTolerant = 1u << 0, // keys the record lacks are skipped
    jcoPayloadWithoutVoid = 1u << 1, // empty strings and nulls are left out of a payload
    jcoHttpErrorRaise = 1u << 2, // a status outside 200..399 (but not 0) raises
    jcoParseErrorClear = 1u << 3, // an unreadable answer clears the result
    jcoParseErrorRaise = 1u << 4, // an unreadable answer raises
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
    TOnUpdateBeforeRequest OnUpdateBeforeRequest;

    // One request. A transport failure is caught and reported as status 0, which is no error.
    TJsonResponse Request(const QByteArray &method, const QString &path, const THeaders &headers, const TJson *payload,
                          const TOnJsonClientError &onError);
    // Reads a successful answer into a record the caller has cleared; an unreadable answer
    // keeps what was read before the parser stopped.
    template<class R> void ReadResult(const TJsonResponse &response, R &result) const;

    QString BaseUrl() const { return FRoot; }

private:
    bool ParseAnswer(const QByteArray &content, nlohmann::json &into) const;

    QString FRoot; // scheme://host:port
    std::mutex FLock;
};

template<class R> void TJsonClient::ReadResult(const TJsonResponse &response, R &result) const
{
    nlohmann::json parsed;
    if (!ParseAnswer(response.Content, parsed)) {
        if (Options & jcoParseErrorClear)
            result = R {};
        else
            FromJson(parsed, result);
        if (Options & jcoParseErrorRaise)
            throw EJsonClient(QStringLiteral("TJsonClient: the answer of %1 cannot be read").arg(response.Url),
                              response);
        return;
    }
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
