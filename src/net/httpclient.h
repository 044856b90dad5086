#pragma once

#include "util/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

namespace tessaro {

// The one HTTP(S) client of the program, over libcurl. Each call uses a fresh connection.
struct THttpRequest
{
    QByteArray Method = "GET";
    QString Url;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body; // sent when non-empty or when Method is POST/PUT/PATCH
    QByteArray UserAgent;
    int ConnectTimeoutMs = 0; // 0: the library's default
    int LowSpeedTimeoutMs = 0; // abort when no byte arrives for this long; 0: never
    int TotalTimeoutMs = 0; // 0: no limit on the whole exchange
    int MaxRedirects = 0; // redirects the library follows itself; 0: a 3xx is returned as is
    QString CaFile; // extra trust anchors added to the system's store
    bool Tls13Only = false;
    bool DecodeContent = false; // ask for gzip/deflate and decode it
    int KeepAliveMs = 0; // TCP keep-alive idle time; 0: off
    // Streams the body instead of collecting it; returning false aborts the transfer.
    std::function<bool(const char *data, size_t size)> OnBody;
};

struct THttpResponse
{
    long Status = 0; // of the final response
    QList<QPair<QByteArray, QByteArray>> Headers; // of the final response, in order
    QByteArray Body; // empty when OnBody took it
    QString EffectiveUrl;
    int RedirectCount = 0;

    // The first header of that name (case-insensitive), or empty.
    QByteArray Header(const QByteArray &name) const;
};

// A transport failure (no connection, time-out, TLS refused, too many redirects, aborted):
// the message is the client library's own description.
class EHttpError : public Exception
{
public:
    using Exception::Exception;
};

THttpResponse HttpPerform(const THttpRequest &request);

} // namespace tessaro
