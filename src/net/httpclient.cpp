#include "httpclient.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tessaro {
namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer
{
    const THttpRequest *Request = nullptr;
    THttpResponse *Response = nullptr;
    bool SinkRefused = false;
};

size_t OnWrite(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    if (t->Request->OnBody) {
        if (!t->Request->OnBody(data, n)) {
            t->SinkRefused = true;
            return 0; // makes curl stop with a write error
        }
    } else {
        t->Response->Body.append(data, qsizetype(n));
    }
    return n;
}

size_t OnHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->Response->Headers.clear(); // a new response (after a redirect or 100 Continue)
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

THttpResponse HttpPerform(const THttpRequest &request)
{
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw EHttpError(QStringLiteral("Cannot create an HTTP client"));
    CURL *curl = handle.get();

    THttpResponse response;
    TTransfer transfer {&request, &response, false};
    char errorText[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.Url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
    if (request.MaxRedirects > 0) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, long(request.MaxRedirects));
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

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        QString message = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)).trimmed();
        if (transfer.SinkRefused)
            message = QStringLiteral("The transfer was stopped while writing the received data");
        throw EHttpError(message);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.Status);
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    response.RedirectCount = int(redirects);
    char *effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.EffectiveUrl = QString::fromUtf8(effective);
    return response;
}

} // namespace tessaro
