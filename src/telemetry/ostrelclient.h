#pragma once

#include "net/httpclient.h"
#include "ostreldtos.h"
#include "util/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

// The endpoint registry's REST client: a small runtime (configuration, request factory,
// request handling) and the three generated services.
namespace tessaro::ostrel {

using THeaders = QList<QPair<QByteArray, QByteArray>>;

struct TApiRequest
{
    QByteArray Method = "GET";
    QString Url;
    THeaders Headers;
    QByteArray Body;
};

struct TApiResponse
{
    long Status = 0;
    QString Url;
    THeaders Headers;
    QString Content; // decompressed and decoded
};

// A status outside 200..299 after redirects.
class EOpenApiClientException : public Exception
{
public:
    EOpenApiClientException(QString message, TApiResponse response)
        : Exception(std::move(message))
        , FResponse(std::move(response))
    { }
    const TApiResponse &Response() const { return FResponse; }

private:
    TApiResponse FResponse;
};

class EArgumentException : public Exception
{
public:
    using Exception::Exception;
};

class TRequestFactory
{
public:
    // Given the HTTP client settings of every new request before it is sent.
    std::function<void(THttpRequest &client, const TApiRequest &request)> OnClientCreated;
};

// The process-wide factory every new configuration uses.
std::shared_ptr<TRequestFactory> DefaultRequestFactory();

inline const QString DefaultConfigBaseUrl = QStringLiteral("http://registry.veltrona.ru:9505/");

class TOstrelConfig
{
public:
    TOstrelConfig();
    QString BaseUrl;
    QString AccessToken;
    std::shared_ptr<TRequestFactory> RequestFactory;
    // Upper bound of one exchange, redirects included.
    int TimeoutMs;
    // The largest answer taken; a longer one ends the exchange with an error.
    qint64 MaxAnswerBytes;
    // Told the method and address of each request and its final status; never headers.
    std::function<void(const QString &line)> Logger;
};

class TRestService
{
public:
    explicit TRestService(std::shared_ptr<TOstrelConfig> config);
    virtual ~TRestService() = default;
    // Sends one request as the runtime does (address joining, token, redirects, status check,
    // decompression and charset) and returns the final answer.
    TApiResponse Execute(const QByteArray &method, const QString &path, const THeaders &headers,
                         const QByteArray &body = {});

protected:
    std::shared_ptr<TOstrelConfig> FConfig;
};

class IРеестрконечныхточекService
{
public:
    virtual ~IРеестрконечныхточекService() = default;
    virtual std::unique_ptr<TPingResultInfo> Ping(const QString &XAPIKey) = 0;
    virtual std::unique_ptr<TGatewayRegisterInfo> Info(const QString &XAPIKey) = 0;
};

class IСлужебноеService
{
public:
    virtual ~IСлужебноеService() = default;
    virtual std::unique_ptr<TMetaServerDescription> Description() = 0;
};

class IМониторигService
{
public:
    virtual ~IМониторигService() = default;
    virtual void HealthCheck() = 0;
};

class TРеестрконечныхточекService : public TRestService, public IРеестрконечныхточекService
{
public:
    using TRestService::TRestService;
    std::unique_ptr<TPingResultInfo> Ping(const QString &XAPIKey) override;
    std::unique_ptr<TGatewayRegisterInfo> Info(const QString &XAPIKey) override;
};

class TСлужебноеService : public TRestService, public IСлужебноеService
{
public:
    using TRestService::TRestService;
    std::unique_ptr<TMetaServerDescription> Description() override;
};

class TМониторигService : public TRestService, public IМониторигService
{
public:
    using TRestService::TRestService;
    void HealthCheck() override;
};

class TOstrelClient
{
public:
    TOstrelClient();
    const std::shared_ptr<TOstrelConfig> &Config() const { return FConfig; }
    std::unique_ptr<IРеестрконечныхточекService> Реестрконечныхточек() const;
    std::unique_ptr<IСлужебноеService> Служебное() const;
    std::unique_ptr<IМониторигService> Мониториг() const;

private:
    std::shared_ptr<TOstrelConfig> FConfig;
};

} // namespace tessaro::ostrel
