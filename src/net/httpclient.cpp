#include "httpclient.h"

#include "util/displaytext.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <deque>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>

#include <QUrl>

namespace tessaro {
namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsFollowedStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Judges the rate of a body against a floor, averaged over a sliding window of the last
// WindowMs: a server that sends a little now and then is cut as surely as one that stops.
class TRateFloor
{
public:
    TRateFloor(qint64 minBytesPerSecond, qint64 windowMs)
        : FMinBytesPerSecond(minBytesPerSecond)
        , FWindowMs(windowMs)
    {
        FSamples.push_back({0, 0});
    }

    // received: the body's bytes so far. True when the last window brought less than the floor.
    bool TooSlow(qint64 received)
    {
        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - FStart).count();
        // Samples at most ten a second, so a fast transfer's many calls keep few of them.
        if (now - FSamples.back().Ms >= 100)
            FSamples.push_back({now, received});
        // The oldest sample kept is the last one at least a window old.
        while (FSamples.size() > 1 && FSamples[1].Ms <= now - FWindowMs)
            FSamples.pop_front();
        const TSample &from = FSamples.front();
        const qint64 span = now - from.Ms;
        return span >= FWindowMs && (received - from.Bytes) * 1000 < FMinBytesPerSecond * span;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct TSample
    {
        qint64 Ms;
        qint64 Bytes;
    };
    const qint64 FMinBytesPerSecond;
    const qint64 FWindowMs;
    const Clock::time_point FStart = Clock::now();
    std::deque<TSample> FSamples;
};

struct TTransfer
{
    const THttpRequest *Request = nullptr;
    THttpResponse *Response = nullptr;
    CURL *Curl = nullptr;
    bool SinkRefused = false;
    bool TooLarge = false;
    bool Cancelled = false;
    bool TooSlow = false;
    qint64 Received = 0;
    int BodyKind = 0; // 0: not yet known, 1: delivered, 2: a redirect's body, discarded
    std::optional<TRateFloor> Floor {};

    // A redirect that will be followed has a body nobody wants; it is read and dropped.
    bool Delivers()
    {
        if (BodyKind == 0) {
            long status = 0;
            curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
            const bool follows
                = Request->MaxRedirects > 0 && IsFollowedStatus(status) && !Response->Header("Location").isEmpty();
            BodyKind = follows ? 2 : 1;
        }
        return BodyKind == 1;
    }
};

size_t OnWrite(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    t->Received += qint64(n);
    if (t->Request->MaxBodyBytes > 0 && t->Received > t->Request->MaxBodyBytes) {
        t->TooLarge = true;
        return 0; // makes curl stop with a write error
    }
    if (!t->Delivers())
        return n;
    if (t->Request->OnBody) {
        if (!t->Request->OnBody(data, n)) {
            t->SinkRefused = true;
            return 0;
        }
    } else {
        t->Response->Body.append(data, qsizetype(n));
    }
    return n;
}

int OnTransferInfo(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<TTransfer *>(user);
    if (t->Floor && t->Floor->TooSlow(t->Received)) {
        t->TooSlow = true;
        return 1;
    }
    // A redirect's body is no part of the download; nothing is shown until the final answer.
    if (t->BodyKind == 2 || !t->Request->OnProgress)
        return 0;
    qint64 total = -1;
    const QByteArray length = t->Response->Header("Content-Length");
    bool ok = false;
    if (const qint64 n = length.toLongLong(&ok); ok && n >= 0)
        total = n;
    const qint64 delivered = t->BodyKind == 1 ? t->Received : 0;
    if (!t->Request->OnProgress(delivered, total)) {
        t->Cancelled = true;
        return 1;
    }
    return 0;
}

size_t OnHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->Response->Headers.clear(); // a new response (after 100 Continue)
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        t->Response->Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return n;
}

// Adds the certificates of the request's CA file to the default trust store, so both the
// system's anchors and ours are accepted.
CURLcode OnSslContext(CURL *, void *sslctx, void *user)
{
    const auto *request = static_cast<const THttpRequest *>(user);
    const QByteArray path = request->CaFile.toLocal8Bit();
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslctx));
    if (X509_STORE_load_file(store, path.constData()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

} // namespace

QByteArray THttpResponse::Header(const QByteArray &name) const
{
    for (const auto &[key, value] : Headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool IsCredentialHeader(const QByteArray &name)
{
    for (const char *credential : {"Authorization", "Cookie", "X-API-Key"}) {
        if (name.compare(credential, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void DropCredentials(QList<QPair<QByteArray, QByteArray>> &headers)
{
    headers.removeIf([](const auto &header) { return IsCredentialHeader(header.first); });
}

bool SameOrigin(const QString &a, const QString &b)
{
    const QUrl x(a);
    const QUrl y(b);
    const auto defaultPort = [](const QUrl &url) {
        return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return x.scheme().compare(y.scheme(), Qt::CaseInsensitive) == 0
        && x.host().compare(y.host(), Qt::CaseInsensitive) == 0 && x.port(defaultPort(x)) == y.port(defaultPort(y));
}

bool CheckRedirect(const QString &from, const QString &to)
{
    const QString fromScheme = QUrl(from).scheme().toLower();
    const QString toScheme = QUrl(to).scheme().toLower();
    if (toScheme != QLatin1String("http") && toScheme != QLatin1String("https"))
        throw EHttpError(QStringLiteral("Refused a redirect to the scheme \"%1\" (only http and https): %2")
                             .arg(toScheme, DisplayUrl(to)));
    if (fromScheme == QLatin1String("https") && toScheme == QLatin1String("http"))
        throw EHttpError(QStringLiteral("Refused a redirect from https to plain http: %1").arg(DisplayUrl(to)));
    return !SameOrigin(from, to);
}

namespace {

// How often a transfer that shows its progress wakes while nothing arrives.
constexpr int ProgressTickMs = 250;

// curl_easy_perform calls the progress function only about once a second while the server sends
// nothing, too seldom for a download window that must show a stall or a rate floor of a few
// seconds; the multi interface wakes every tick, and each wake runs the transfer's progress
// function.
CURLcode PerformWithTicks(CURL *curl)
{
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
        return curl_easy_perform(curl);
    CURLcode result = CURLE_OK;
    bool failed = false;
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK
            || (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, ProgressTickMs, nullptr) != CURLM_OK)) {
            failed = true;
            break;
        }
    }
    bool done = false;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
            result = message->data.result;
            done = true;
        }
    }
    curl_multi_remove_handle(multi.get(), curl);
    return done && !failed ? result : CURLE_RECV_ERROR;
}

// The transfer failed before any connection was made: the server is out of reach, not answering
// badly. A time-out counts only when the connection itself never came up.
bool NoConnection(CURL *curl, CURLcode code)
{
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT)
        return true;
    if (code != CURLE_OPERATION_TIMEDOUT)
        return false;
    curl_off_t connected = 0;
    return curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
}

// One exchange without following anything. location receives the absolute target of a
// redirect the caller should follow, else stays empty.
THttpResponse PerformOnce(const THttpRequest &request, QString &location)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw EHttpError(QStringLiteral("Cannot create an HTTP client"));
    CURL *curl = handle.get();

    THttpResponse response;
    TTransfer transfer {&request, &response, curl};
    char errorText[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.Url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);

    if (!request.UserAgent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.UserAgent.constData());
    if (request.ConnectTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.ConnectTimeoutMs));
    if (request.TotalTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.TotalTimeoutMs));
    if (request.LowSpeedTimeoutMs > 0) {
        // "No data for N ms": fewer than 1 byte per second for the whole span aborts.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((request.LowSpeedTimeoutMs + 999) / 1000));
    }
    const bool floor = request.MinBytesPerSecond > 0 && request.SlowMs > 0;
    if (floor)
        transfer.Floor.emplace(request.MinBytesPerSecond, request.SlowMs);
    const bool watched = request.OnProgress || floor;
    if (watched) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.DecodeContent)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    if (request.Tls13Only)
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
    if (!request.CaFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &request);
    }
    if (request.KeepAliveMs > 0) {
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        const long seconds = std::max(1L, long(request.KeepAliveMs / 1000));
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, seconds);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, seconds);
    }

    const bool sendsBody
        = !request.Body.isEmpty() || request.Method == "POST" || request.Method == "PUT" || request.Method == "PATCH";
    if (request.Method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
        if (request.Method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.Method.constData());
    } else if (request.Method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.Method.constData());
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto &[name, value] : request.Headers) {
        const QByteArray line = value.isEmpty() ? name + ";" : name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    }
    // curl would otherwise add "Expect: 100-continue" to larger bodies, which some servers mishandle.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = watched ? PerformWithTicks(curl) : curl_easy_perform(curl);
    if (code != CURLE_OK) {
        QString message = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)).trimmed();
        if (transfer.TooLarge)
            message = QStringLiteral("The answer from %1 is larger than the %2 bytes allowed")
                          .arg(DisplayUrl(request.Url))
                          .arg(request.MaxBodyBytes);
        else if (transfer.TooSlow)
            message = QStringLiteral("The download from %1 was stopped: less than %2 bytes a second arrived for %3 s")
                          .arg(DisplayUrl(request.Url))
                          .arg(request.MinBytesPerSecond)
                          .arg(QString::number(request.SlowMs / 1000.0));
        else if (transfer.SinkRefused)
            message = QStringLiteral("The transfer was stopped while writing the received data");
        else if (transfer.Cancelled)
            message = QStringLiteral("The transfer was cancelled");
        throw EHttpError(message, transfer.Cancelled, transfer.TooLarge, transfer.TooSlow,
                         NoConnection(curl, code));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.Status);
    char *effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.EffectiveUrl = QString::fromUtf8(effective);
    char *target = nullptr;
    if (request.MaxRedirects > 0 && IsFollowedStatus(response.Status)
        && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
        location = QString::fromUtf8(target);
    return response;
}

} // namespace

THttpResponse HttpPerform(const THttpRequest &request)
{
    GlobalInit();
    THttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        QString location;
        THttpResponse response;
        try {
            response = PerformOnce(hop, location);
        } catch (const EHttpError &e) {
            // The first server answered with this redirect: it was reached, whatever follows.
            if (redirects == 0 || !e.Unreachable())
                throw;
            throw EHttpError(e.Message(), e.Cancelled(), e.TooLarge(), e.TooSlow());
        }
        response.RedirectCount = redirects;
        if (location.isEmpty())
            return response;
        if (redirects >= request.MaxRedirects)
            throw EHttpError(QStringLiteral("Maximum (%1) redirects followed").arg(request.MaxRedirects));
        if (CheckRedirect(hop.Url, location))
            DropCredentials(hop.Headers);
        // As browsers do: a 303, or a 301/302 after a POST, is followed by a GET without body.
        if (response.Status == 303 || ((response.Status == 301 || response.Status == 302) && hop.Method == "POST")) {
            if (hop.Method != "HEAD")
                hop.Method = "GET";
            hop.Body.clear();
            hop.Headers.removeIf([](const auto &header) { return header.first.toLower().startsWith("content-"); });
        }
        hop.Url = location;
    }
}

} // namespace tessaro
