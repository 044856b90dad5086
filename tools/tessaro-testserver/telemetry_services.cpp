/*
 * Runs up to two loopback HTTPS stubs for tests, an endpoint registry and a support logger, set up
 * from command-line options. StartTelemetryServices builds a TServices whose Start reads the
 * options and gets a TLS identity, either loaded from files or freshly made. It can write the CA
 * PEM, then starts the logger before the registry so the registry's info answer can carry the
 * logger's URL. Each service is an httplib SSL server with its own listening thread and one
 * handler that can record requests, stall, force a status or answer a few fixed paths. Destroying
 * the object wakes stalled handlers, stops every server and joins its thread.
 */
#include "telemetry_services.h"

#include "loopbackport.h"
#include "telemetry_tls.h"
#include "util/codepage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <zlib.h>

namespace tessaro::testserver {
namespace {

// Option names shared by AddTelemetryOptions, which declares them, and Start, StartLogger and
// StartRegistry, which read them; a rename must keep both sides in step.
const QString RegistryInfo = QStringLiteral("registry-info");
const QString RegistryKey = QStringLiteral("registry-key");
const QString RegistryStatus = QStringLiteral("registry-status");
const QString RegistryBody = QStringLiteral("registry-body");
const QString RegistryRedirect = QStringLiteral("registry-redirect");
const QString RegistryRedirectStatus = QStringLiteral("registry-redirect-status");
const QString RegistryEncoding = QStringLiteral("registry-encoding");
const QString RegistryCharset = QStringLiteral("registry-charset");
const QString RegistryRecord = QStringLiteral("registry-record");
const QString RegistryStall = QStringLiteral("registry-stall");
const QString RegistryAbsent = QStringLiteral("registry-absent");
const QString Logger = QStringLiteral("logger");
const QString LoggerRecord = QStringLiteral("logger-record");
const QString LoggerStatus = QStringLiteral("logger-status");
const QString LoggerBody = QStringLiteral("logger-body");
const QString LoggerStall = QStringLiteral("logger-stall");
const QString LoggerAbsent = QStringLiteral("logger-absent");
const QString Cert = QStringLiteral("cert");
const QString Key = QStringLiteral("key");
const QString CaOut = QStringLiteral("ca-out");
const QString Tls12 = QStringLiteral("tls12-only");

// The X-API-Key the registry expects when --registry-key is not given; OnRegistry compares it byte
// for byte with the request's header.
const char *const DefaultRegistryKey = "Wn3KpR7tYb5MqZ9eLc2VjH6sXd4FgA8u";

// Compresses the whole input in one Z_FINISH call. windowBits 16+MAX_WBITS makes zlib write a gzip
// wrapper, and plain MAX_WBITS a zlib wrapper, which is what the "deflate" content coding carries.
std::string Compress(const std::string &data, bool gzip)
{
    z_stream z {};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is taken after deflateInit2, so it covers the wrapper chosen there; the extra
    // slack lets the single deflate call finish inside the buffer.
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // total_out is the number of compressed bytes written; trimming drops the unused tail of the
    // buffer.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Current UTC time with milliseconds and a literal Z, used for the DateTime and CreateDate fields
// of the JSON answers.
std::string UtcNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

// The library adds the connection's addresses to the headers; they were not sent.
bool IsSentHeader(const std::string &name)
{
    return name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT";
}

// One JSON object per request: method, raw target (path with query), headers and body. Headers are
// [name, value] pairs in the header map's order rather than an object, so repeated headers are all
// kept.
nlohmann::json RequestRecord(const httplib::Request &req)
{
    nlohmann::json headers = nlohmann::json::array();
    for (const auto &[name, value] : req.headers) {
        if (IsSentHeader(name))
            headers.push_back({name, value});
    }
    return {{"method", req.method}, {"target", req.target}, {"headers", headers}, {"body", req.body}};
}

// Holds the TLS identity, the running servers and every per-service setting. The handlers capture
// this, so the object has to outlive every server thread, which the destructor ensures by joining
// them.
class TServices : public TRunningServices
{
public:
    // FStopping is set under the lock so a handler about to wait in Stall cannot miss it. Waking
    // stalled handlers first lets their worker threads finish, so stop() and the joins below can
    // return.
    ~TServices() override
    {
        {
            const std::lock_guard guard(FStallLock);
            FStopping = true;
        }
        FStallWake.notify_all();
        for (auto &service : FServers) {
            service->Server->stop();
            if (service->Thread.joinable())
                service->Thread.join();
        }
    }

    // Returns true with nothing started and error empty when no option asks for a service. The
    // registry is wanted only through --registry-info or --registry-absent, so the other registry
    // options alone start nothing. Identity failures are detected by a non-empty error, not by the
    // returned value.
    bool Start(const QCommandLineParser &parser, QString &error)
    {
        const bool wantRegistry = parser.isSet(RegistryInfo) || parser.isSet(RegistryAbsent);
        const bool wantLogger = parser.isSet(Logger) || parser.isSet(LoggerRecord) || parser.isSet(LoggerStatus)
            || parser.isSet(LoggerStall) || parser.isSet(LoggerAbsent);
        if (!wantRegistry && !wantLogger)
            return true;
        FTls12Only = parser.isSet(Tls12);
        // --cert selects loading both PEM files; --key without --cert is ignored and a generated
        // identity is used.
        FIdentity = parser.isSet(Cert) ? LoadServerIdentity(parser.value(Cert), parser.value(Key), error)
                                       : MakeServerIdentity(error);
        if (!error.isEmpty())
            return false;
        // A loaded identity has an empty CaPem, so --ca-out writes nothing then. A short write
        // counts as failure.
        if (parser.isSet(CaOut) && !FIdentity.CaPem.isEmpty()) {
            QFile out(parser.value(CaOut));
            if (!out.open(QIODevice::WriteOnly) || out.write(FIdentity.CaPem) != FIdentity.CaPem.size()) {
                error = QStringLiteral("cannot write %1").arg(parser.value(CaOut));
                return false;
            }
        }
        // The logger first, so the registry's answer can name its address.
        if (wantLogger && !StartLogger(parser, error))
            return false;
        if (wantRegistry && !StartRegistry(parser, error))
            return false;
        return true;
    }

private:
    // A server together with the thread running its accept loop. It sits behind a unique_ptr so
    // the raw server pointer the thread holds stays valid while FServers grows.
    struct TServer
    {
        std::unique_ptr<httplib::SSLServer> Server;
        std::thread Thread;
    };

    // Binds a new HTTPS server on loopback, runs it, and prints "name: https://127.0.0.1:PORT".
    bool Listen(const char *name, std::unique_ptr<httplib::SSLServer> server, QString &url, QString &error)
    {
        // Each connection serves a single request and is then closed.
        server->set_keep_alive_max_count(1);
        // Lets the system pick a free loopback port. A non-positive result means binding failed.
        const int port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            error = QStringLiteral("cannot listen for the %1").arg(QLatin1String(name));
            return false;
        }
        auto entry = std::make_unique<TServer>();
        entry->Server = std::move(server);
        httplib::SSLServer *raw = entry->Server.get();
        // The thread gets the raw pointer because the unique_ptr itself is moved into FServers
        // just after.
        entry->Thread = std::thread([raw] { raw->listen_after_bind(); });
        FServers.push_back(std::move(entry));
        url = QStringLiteral("https://127.0.0.1:%1").arg(port);
        // Printed only after the thread starts, so a reader that connects right after the line
        // finds the port bound.
        Announce(name, url);
        return true;
    }

    // Flushes at once so a parent reading stdout through a pipe sees each address line without
    // waiting for the buffer to fill.
    static void Announce(const char *name, const QString &url)
    {
        std::printf("%s: %s\n", name, url.toUtf8().constData());
        std::fflush(stdout);
    }

    // Returns null when httplib cannot build an SSL context from the identity, so FIdentity must
    // be set first. With --tls12-only the highest protocol is capped at TLS 1.2; the lowest is
    // left as the library sets it.
    std::unique_ptr<httplib::SSLServer> NewServer()
    {
        auto server = std::make_unique<httplib::SSLServer>(FIdentity.Certificate.get(), FIdentity.Key.get());
        if (!server->is_valid())
            return nullptr;
        if (FTls12Only)
            SSL_CTX_set_max_proto_version(server->ssl_context(), TLS1_2_VERSION);
        return server;
    }

    // Holds the connection without answering until the services stop.
    void Stall()
    {
        std::unique_lock lock(FStallLock);
        FStallWake.wait(lock, [this] { return FStopping; });
    }

    // With --logger-absent only an address where nothing listens is printed and kept in
    // FLoggerUrl, so the registry still fills it into its info answer. Otherwise every option is
    // read into fields before Listen starts the thread, so handlers never see them half set. A
    // missing --logger-status reads as 0, meaning no forced status.
    bool StartLogger(const QCommandLineParser &parser, QString &error)
    {
        if (parser.isSet(LoggerAbsent)) {
            FLoggerUrl = QStringLiteral("https://127.0.0.1:%1").arg(UnusedLoopbackPort());
            Announce("logger", FLoggerUrl);
            return true;
        }
        auto server = NewServer();
        if (!server) {
            error = QStringLiteral("the logger's TLS set-up failed");
            return false;
        }
        FLoggerDir = parser.value(LoggerRecord);
        if (!FLoggerDir.isEmpty())
            QDir().mkpath(FLoggerDir);
        FLoggerStatus = parser.value(LoggerStatus).toInt();
        FLoggerStall = parser.isSet(LoggerStall);
        FLoggerBody = parser.value(LoggerBody).toStdString();
        // Default bodies when --logger-body is absent. For example, status 409 gives the JSON
        // error, 500 gives the plain refusal text, and 200 gives an empty body on every request.
        if (!parser.isSet(LoggerBody)) {
            FLoggerBody = FLoggerStatus == 409 ? R"({"Message":"Conflict in the workflow","Code":7})"
                : FLoggerStatus >= 400         ? "refused by the test logger"
                                               : "";
        }
        auto handler = [this](const httplib::Request &req, httplib::Response &res) {
            OnLogger(req, res);
        };
        // The ".*" pattern routes every path for GET and POST into one handler; other methods are
        // not routed.
        server->Get(".*", handler);
        server->Post(".*", handler);
        return Listen("logger", std::move(server), FLoggerUrl, error);
    }

    // Recording happens before the answer is chosen, so stalled and refused requests are kept too.
    // The counter and the file writes run under FRecordLock because handlers run on several worker
    // threads. For example, the third request becomes 0003.body and 0003.head; the number is
    // zero-padded to four digits and simply grows past 9999.
    void OnLogger(const httplib::Request &req, httplib::Response &res)
    {
        if (!FLoggerDir.isEmpty()) {
            const std::lock_guard guard(FRecordLock);
            const QString base = QStringLiteral("%1/%2").arg(FLoggerDir).arg(++FLoggerCount, 4, 10, QLatin1Char('0'));
            QFile body(base + QStringLiteral(".body"));
            if (body.open(QIODevice::WriteOnly))
                body.write(req.body.data(), qint64(req.body.size()));
            QFile head(base + QStringLiteral(".head"));
            if (head.open(QIODevice::WriteOnly)) {
                // The head file starts with "METHOD target", followed by one "name: value" line
                // per header, leaving out the ones the library adds itself.
                QByteArray text = QByteArray::fromStdString(req.method + " " + req.target + "\n");
                for (const auto &[name, value] : req.headers) {
                    if (IsSentHeader(name))
                        text += QByteArray::fromStdString(name + ": " + value + "\n");
                }
                head.write(text);
            }
        }
        if (FLoggerStall)
            return Stall();
        // A forced status answers every path. The content type is JSON only for 409, which matches
        // the default body chosen in StartLogger.
        if (FLoggerStatus != 0) {
            res.status = FLoggerStatus;
            res.set_content(FLoggerBody,
                            FLoggerStatus == 409 ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
            return;
        }
        // Ping answers with only the current time; /description answers with a fixed product
        // description stamped with the current time.
        if (req.path == "/api/v1/support/logger/ping" || req.path == "/description") {
            res.set_content(req.path == "/description"
                                ? R"({"ProductId":"{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}","ProductVersion":"1.0",)"
                                  R"("ProductBuildVersion":"1","InstallationName":"test logger",)"
                                  R"("InstallationId":"{00000000-0000-0000-0000-000000000001}","DateTime":")"
                                    + UtcNow() + R"(","Properties":{}})"
                                : R"({"CreateDate":")" + UtcNow() + R"("})",
                            "application/json; charset=utf-8");
            return;
        }
        if (req.path == "/health") {
            res.set_content("Healthy", "text/plain");
            return;
        }
        // The batch endpoints accept only POST. Any other path or method falls through to a 404
        // with no body.
        if (req.method == "POST"
            && (req.path == "/api/v1/support/logger/logs/batch/slim"
                || req.path == "/api/v1/support/logger/logs/batch"))
            return; // 200, no body
        res.status = 404;
    }

    // With --registry-absent only an address is printed; nothing is stored, since no other service
    // reads it. Otherwise the options are read before Listen starts the thread. For example,
    // --registry-status 503 without --registry-body gives the body "the test registry answers
    // 503".
    bool StartRegistry(const QCommandLineParser &parser, QString &error)
    {
        if (parser.isSet(RegistryAbsent)) {
            Announce("registry", QStringLiteral("https://127.0.0.1:%1").arg(UnusedLoopbackPort()));
            return true;
        }
        auto server = NewServer();
        if (!server) {
            error = QStringLiteral("the registry's TLS set-up failed");
            return false;
        }
        FInfoFile = parser.value(RegistryInfo);
        FRegistryKey = parser.isSet(RegistryKey) ? parser.value(RegistryKey).toStdString() : DefaultRegistryKey;
        FRegistryStatus = parser.value(RegistryStatus).toInt();
        FRegistryBody = parser.isSet(RegistryBody) ? parser.value(RegistryBody).toStdString()
                                                   : "the test registry answers " + std::to_string(FRegistryStatus);
        FRedirects = parser.value(RegistryRedirect).toInt();
        // The redirect status defaults to 302 here as well as in the field initializer.
        FRedirectStatus = parser.isSet(RegistryRedirectStatus) ? parser.value(RegistryRedirectStatus).toInt() : 302;
        FEncoding = parser.value(RegistryEncoding).toStdString();
        FCharset = parser.value(RegistryCharset).toStdString();
        FRegistryRecord = parser.value(RegistryRecord);
        FRegistryStall = parser.isSet(RegistryStall);
        auto handler = [this](const httplib::Request &req, httplib::Response &res) {
            OnRegistry(req, res);
        };
        server->Get(".*", handler);
        server->Post(".*", handler);
        // The registry's URL is only announced; no other code needs it, so it is not kept.
        QString url;
        return Listen("registry", std::move(server), url, error);
    }

    // Checks run in a fixed order: record, stall, /redirect, forced status, /health, /description,
    // unknown path (404), API key (401), ping, redirect hops, and finally the info file. Recording
    // comes first, so every request is logged whatever the answer.
    void OnRegistry(const httplib::Request &req, httplib::Response &res)
    {
        if (!FRegistryRecord.isEmpty()) {
            const std::lock_guard guard(FRecordLock);
            QFile file(FRegistryRecord);
            if (file.open(QIODevice::Append))
                file.write(QByteArray::fromStdString(RequestRecord(req).dump() + "\n"));
        }
        if (FRegistryStall)
            return Stall();
        // A redirect on request, for any method: /redirect?status=N&to=PATH.
        if (req.path == "/redirect") {
            // A missing status parameter gives 0 from atoi. /redirect is handled before the forced
            // status and the key check, so it works in every configuration.
            res.status = std::atoi(req.get_param_value("status").c_str());
            res.set_header("Location", req.get_param_value("to"));
            return;
        }
        // A forced status covers every path except /redirect, including /health and /description.
        if (FRegistryStatus != 0) {
            res.status = FRegistryStatus;
            res.set_content(FRegistryBody, "text/plain; charset=utf-8");
            return;
        }
        if (req.path == "/health") {
            res.set_content("Healthy", "text/plain");
            return;
        }
        if (req.path == "/description") {
            Answer(res,
                   R"({"ProductId":"{0D8A7C61-2B3E-4F50-9A1B-C2D3E4F5A6B7}","ProductVersion":"2.1",)"
                   R"("ProductBuildVersion":"2.1.7","InstallationName":"test registry",)"
                   R"("InstallationId":"{11111111-2222-3333-4444-555555555555}","DateTime":")"
                       + UtcNow() + R"(","Properties":{"Region":"loopback"}})");
            return;
        }
        if (req.path != "/api/v1/register/info" && req.path != "/api/v1/register/ping") {
            res.status = 404;
            return;
        }
        // The header lookup yields an empty string when the header is absent, so a missing or
        // different key gets 401.
        if (req.get_header_value("X-API-Key") != FRegistryKey) {
            res.status = 401;
            res.set_content("missing or wrong X-API-Key", "text/plain");
            return;
        }
        if (req.path == "/api/v1/register/ping") {
            Answer(res, R"({"CreateDate":")" + UtcNow() + R"("})");
            return;
        }
        // The hop count comes from the query and is 0 when absent. For example, with FRedirects 2:
        // hop 0 redirects to ?hop=1, hop 1 redirects to ?hop=2, and hop 2 is not below 2, so the
        // info file is served after two relative redirects.
        const int hop = std::atoi(req.get_param_value("hop").c_str());
        if (hop < FRedirects) {
            res.status = FRedirectStatus;
            res.set_header("Location", "/api/v1/register/info?hop=" + std::to_string(hop + 1));
            return;
        }
        // The file is read on every request, so edits to it show on the next call. The registry
        // only runs when --registry-info was given, so the path is set.
        QFile file(FInfoFile);
        if (!file.open(QIODevice::ReadOnly)) {
            res.status = 500;
            res.set_content("cannot read the info file", "text/plain");
            return;
        }
        QByteArray info = file.readAll();
        // Every "{logger}" becomes the logger's URL. It is empty when no logger was started,
        // because FLoggerUrl was never set.
        info.replace("{logger}", FLoggerUrl.toUtf8());
        Answer(res, info.toStdString());
    }

    // A JSON answer in the configured charset and content coding.
    void Answer(httplib::Response &res, std::string body) const
    {
        std::string type = "application/json";
        if (!FCharset.empty()) {
            if (FCharset == "windows-1251")
                body = ToAnsi(QString::fromStdString(body)).toStdString();
            type += "; charset=" + FCharset;
        } else if (!FEncoding.empty()) {
            type += "; charset=utf-8"; // keeps the library from compressing it a second time
        }
        if (FEncoding == "gzip" || FEncoding == "deflate") {
            body = Compress(body, FEncoding == "gzip");
            res.set_header("Content-Encoding", FEncoding);
        }
        res.set_content(body, type);
    }

    TServerIdentity FIdentity;
    bool FTls12Only = false;
    std::vector<std::unique_ptr<TServer>> FServers;
    // FStallLock guards FStopping; FStallWake is what Stall waits on and the destructor notifies.
    std::mutex FStallLock;
    std::condition_variable FStallWake;
    bool FStopping = false;
    // Serialises request recording for both services, and also guards FLoggerCount.
    std::mutex FRecordLock;

    QString FLoggerUrl;
    QString FLoggerDir;
    // Number of the last recorded logger request; the first recorded request gets 1.
    int FLoggerCount = 0;
    int FLoggerStatus = 0;
    bool FLoggerStall = false;
    std::string FLoggerBody;

    QString FInfoFile;
    std::string FRegistryKey;
    int FRegistryStatus = 0;
    std::string FRegistryBody;
    int FRedirects = 0;
    int FRedirectStatus = 302;
    std::string FEncoding;
    std::string FCharset;
    QString FRegistryRecord;
    bool FRegistryStall = false;
};

} // namespace

// Entries with a third string take a value; the rest are flags. These options must be added before
// the parser processes the arguments for Start to see them.
void AddTelemetryOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {RegistryInfo,
         QStringLiteral("Start the endpoint registry over HTTPS; its info answer is FILE (\"{logger}\" in it becomes "
                        "the logger's address)."),
         QStringLiteral("FILE")},
        {RegistryKey, QStringLiteral("The X-API-Key the registry expects (default: the program's)."),
         QStringLiteral("KEY")},
        {RegistryStatus, QStringLiteral("The registry answers every request with status CODE."),
         QStringLiteral("CODE")},
        {RegistryBody, QStringLiteral("Body of those answers."), QStringLiteral("TEXT")},
        {RegistryRedirect, QStringLiteral("The info operation redirects N times before answering."),
         QStringLiteral("N")},
        {RegistryRedirectStatus, QStringLiteral("Status of those redirects (default 302)."), QStringLiteral("CODE")},
        {RegistryEncoding, QStringLiteral("Send the registry's answers compressed: gzip or deflate."),
         QStringLiteral("CODING")},
        {RegistryCharset, QStringLiteral("Declare CHARSET for the registry's answers (windows-1251 is also applied)."),
         QStringLiteral("CHARSET")},
        {RegistryRecord, QStringLiteral("Append every registry request to FILE, one JSON object per line."),
         QStringLiteral("FILE")},
        {RegistryStall, QStringLiteral("The registry accepts requests and never answers.")},
        {RegistryAbsent, QStringLiteral("Print a registry address on which nothing listens.")},
        {Logger, QStringLiteral("Start the support logger over HTTPS.")},
        {LoggerRecord, QStringLiteral("Keep every logger request verbatim in DIR: NNNN.body and NNNN.head."),
         QStringLiteral("DIR")},
        {LoggerStatus, QStringLiteral("The logger answers every request with status CODE (400, 409, 500, ...)."),
         QStringLiteral("CODE")},
        {LoggerBody, QStringLiteral("Body of those answers."), QStringLiteral("TEXT")},
        {LoggerStall, QStringLiteral("The logger accepts requests and never answers.")},
        {LoggerAbsent, QStringLiteral("Print a logger address on which nothing listens.")},
        {Cert, QStringLiteral("Server certificate (PEM) of the HTTPS services; with --key."), QStringLiteral("FILE")},
        {Key, QStringLiteral("Private key (PEM) of --cert."), QStringLiteral("FILE")},
        {CaOut, QStringLiteral("Write the generated CA certificate (PEM) to FILE."), QStringLiteral("FILE")},
        {Tls12, QStringLiteral("The HTTPS services offer TLS 1.2 at most.")},
    });
}

// Returns null after printing the reason to stderr. When no telemetry option is set it still
// returns a non-null object that runs nothing.
std::unique_ptr<TRunningServices> StartTelemetryServices(const QCommandLineParser &parser)
{
    auto services = std::make_unique<TServices>();
    QString error;
    if (!services->Start(parser, error)) {
        std::fprintf(stderr, "tessaro-testserver: %s\n", error.toLocal8Bit().constData());
        return nullptr;
    }
    return services;
}

} // namespace tessaro::testserver
