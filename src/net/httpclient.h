#pragma once

#include "util/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

namespace tessaro {

// The one HTTP(S) client of the program, over libcurl. Each call uses a fresh connection.
// Redirects are followed here, hop by hop, so credentials never travel to another origin and
// an https address is never given up for plain http.
struct THttpRequest
{
    QByteArray Method = "GET";
    QString Url;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body; // sent when non-empty or when Method is POST/PUT/PATCH
    QByteArray UserAgent;
    int ConnectTimeoutMs = 0; // 0: the library's default
    int LowSpeedTimeoutMs = 0; // abort when no byte arrives for this long; 0: never
    // The rate floor: a transfer whose body arrives at fewer than MinBytesPerSecond on average
    // over the last SlowMs is cut, so a server that drips its answer cannot hold a run for
    // hours. Either 0: no floor.
    qint64 MinBytesPerSecond = 0;
    int SlowMs = 0;
    int TotalTimeoutMs = 0; // 0: no limit on the whole exchange
    int MaxRedirects = 0; // redirects followed; 0: a 3xx is returned as is
    qint64 MaxBodyBytes = 0; // a longer body (after decoding) ends the transfer; 0: no bound
    QString CaFile; // extra trust anchors added to the system's store
    bool Tls13Only = false;
    bool DecodeContent = false; // ask for gzip/deflate and decode it
    int KeepAliveMs = 0; // TCP keep-alive idle time; 0: off
    // Streams the body instead of collecting it; returning false aborts the transfer.
    std::function<bool(const char *data, size_t size)> OnBody;
    // Called as the body arrives and at least once a second while the transfer waits: bytes of the
    // final response's body so far and its announced length (-1 when none). Returning false aborts
    // the transfer with EHttpError; Cancelled() on the response then says so.
    std::function<bool(qint64 received, qint64 total)> OnProgress;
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
    explicit EHttpError(QString message, bool cancelled = false, bool tooLarge = false, bool tooSlow = false,
                        bool unreachable = false)
        : Exception(std::move(message))
        , FCancelled(cancelled)
        , FTooLarge(tooLarge)
        , FTooSlow(tooSlow)
        , FUnreachable(unreachable)
    { }
    // The request's OnProgress asked for the stop (the user cancelled).
    bool Cancelled() const { return FCancelled; }
    // The body grew past the request's MaxBodyBytes: the server answered, with too much.
    bool TooLarge() const { return FTooLarge; }
    // The body arrived slower than the request's rate floor: the server answered, too slowly.
    bool TooSlow() const { return FTooSlow; }
    // No connection to the server was made at all (name not resolved, connection refused or
    // timed out): the server is out of reach. Anything after a connection is an answer.
    bool Unreachable() const { return FUnreachable; }

private:
    bool FCancelled = false;
    bool FTooLarge = false;
    bool FTooSlow = false;
    bool FUnreachable = false;
};

THttpResponse HttpPerform(const THttpRequest &request);

// Headers that carry a credential; they go only to the origin they were meant for.
bool IsCredentialHeader(const QByteArray &name);
// Same scheme, host and port (the scheme's default port when none is given).
bool SameOrigin(const QString &a, const QString &b);
// Checks one redirect hop before it is followed: only http and https, and never from https to
// http (EHttpError otherwise). Returns true when the target is another origin, so the caller
// must drop the credential headers.
bool CheckRedirect(const QString &from, const QString &to);
// Removes every header IsCredentialHeader names.
void DropCredentials(QList<QPair<QByteArray, QByteArray>> &headers);

} // namespace tessaro
