#include "fileserver.h"

#include "util/jsonwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaro::testserver {
namespace {

// Splits at the last '=', so a path may contain '=' but the value may not: "/a=b=3" gives path
// "/a=b" and value "3". An '=' in first or last place means an empty path or an empty value, and
// is rejected.
bool SplitOption(const QString &option, const char *name, std::string &path, QString &value, QString &error)
{
    const qsizetype eq = option.lastIndexOf(u'=');
    if (eq <= 0 || eq == option.size() - 1) {
        error = QStringLiteral("--%1 needs PATH=VALUE, got \"%2\"").arg(QLatin1String(name), option);
        return false;
    }
    path = option.left(eq).toStdString();
    value = option.mid(eq + 1);
    return true;
}

// Fails on text that is not a number and on values below minimum. Callers check the upper bounds
// themselves.
bool ToNumber(const QString &text, long long minimum, long long &number)
{
    bool ok = false;
    number = text.toLongLong(&ok);
    return ok && number >= minimum;
}

// The behaviour for a path: the path's own setting if any, else the one for every path.
TBehaviour BehaviourFor(const TFileServerConfig &config, const std::string &path)
{
    // Matching is exact and there is no merging. With --status '*=500' and --stall /a=5, the path
    // /a gets only the stall, and its Status stays 0.
    if (const auto it = config.Behaviour.find(path); it != config.Behaviour.end())
        return it->second;
    if (const auto it = config.Behaviour.find("*"); it != config.Behaviour.end())
        return it->second;
    return {};
}

std::string HttpDate(const QDateTime &utc)
{
    // The C locale keeps day and month names in English whatever the system locale is. Callers
    // pass a UTC time.
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString();
}

// If-None-Match decides when present; else If-Modified-Since, to the second.
bool NotModified(const httplib::Request &req, const std::string &etag, const QDateTime &modified)
{
    // When If-None-Match is present it alone decides, even if If-Modified-Since would match. Tags
    // are compared verbatim after trimming, and "*" matches any.
    if (req.has_header("If-None-Match")) {
        const QString tags = QString::fromStdString(req.get_header_value("If-None-Match"));
        for (const QString &tag : tags.split(u',')) {
            if (tag.trimmed() == QLatin1String("*") || tag.trimmed().toStdString() == etag)
                return true;
        }
        return false;
    }
    if (!req.has_header("If-Modified-Since"))
        return false;
    QString since = QString::fromStdString(req.get_header_value("If-Modified-Since"));
    // The date is parsed without a zone and then rebuilt as UTC. Comparing whole seconds means a
    // file modified at 12:00:00.700 counts as not modified since 12:00:00.
    since.remove(QStringLiteral(" GMT"));
    const QDateTime time = QLocale::c().toDateTime(since, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    if (!time.isValid())
        return false;
    const QDateTime sinceUtc(time.date(), time.time(), Qt::UTC);
    return modified.toSecsSinceEpoch() <= sinceUtc.toSecsSinceEpoch();
}

// Sleeps in small steps so that a stop is not held up by a long stall.
void Pause(std::chrono::milliseconds span, const std::atomic<bool> &stopping)
{
    // The steady clock is not affected by wall-clock changes. Sleeping in 50 ms steps limits the
    // delay before a stop is noticed to about that much.
    const auto until = std::chrono::steady_clock::now() + span;
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void Stall(int seconds, const std::atomic<bool> &stopping)
{
    Pause(std::chrono::seconds(seconds), stopping);
}

} // namespace

// Each list is read in turn, and operator[] gives options for the same path one shared entry, so a
// stall and a truncate on /a combine. The first malformed option stops parsing, and entries
// already made stay in config.
bool ParseBehaviour(const QStringList &status, const QStringList &redirect, const QStringList &stall,
                    const QStringList &truncate, TFileServerConfig &config, QString &error)
{
    std::string path;
    QString value;
    long long number = 0;
    for (const QString &option : status) {
        if (!SplitOption(option, "status", path, value, error))
            return false;
        if (!ToNumber(value, 100, number) || number > 999) {
            error = QStringLiteral("--status needs a code from 100 to 999, got \"%1\"").arg(value);
            return false;
        }
        config.Behaviour[path].Status = int(number);
    }
    for (const QString &option : redirect) {
        if (!SplitOption(option, "redirect", path, value, error))
            return false;
        // "loop" sets RedirectLoop, and a count from 1 to 999 sets Redirects. "0" is rejected.
        if (value == QLatin1String("loop")) {
            config.Behaviour[path].RedirectLoop = true;
        } else if (ToNumber(value, 1, number) && number < 1000) {
            config.Behaviour[path].Redirects = int(number);
        } else {
            error = QStringLiteral("--redirect needs a count or \"loop\", got \"%1\"").arg(value);
            return false;
        }
    }
    for (const QString &option : stall) {
        if (!SplitOption(option, "stall", path, value, error))
            return false;
        if (!ToNumber(value, 0, number) || number > 3600) {
            error = QStringLiteral("--stall needs seconds from 0 to 3600, got \"%1\"").arg(value);
            return false;
        }
        config.Behaviour[path].StallSeconds = int(number);
    }
    for (const QString &option : truncate) {
        if (!SplitOption(option, "truncate", path, value, error))
            return false;
        // There is no upper bound. A value of 0 sends the headers and then closes the connection
        // with no body.
        if (!ToNumber(value, 0, number)) {
            error = QStringLiteral("--truncate needs a byte count, got \"%1\"").arg(value);
            return false;
        }
        config.Behaviour[path].TruncateAt = number;
    }
    return true;
}

bool ParseMoreBehaviour(const QStringList &redirectTo, const QStringList &endless, const QStringList &drip,
                        TFileServerConfig &config, QString &error)
{
    std::string path;
    QString value;
    long long number = 0;
    // The drip rate, from 1 to 1000000 bytes a second, later becomes the most a single provider
    // call asks to send.
    for (const QString &option : drip) {
        if (!SplitOption(option, "drip", path, value, error))
            return false;
        if (!ToNumber(value, 1, number) || number > 1000000) {
            error = QStringLiteral("--drip needs bytes a second from 1 to 1000000, got \"%1\"").arg(value);
            return false;
        }
        config.Behaviour[path].DripBytesPerSecond = int(number);
    }
    for (const QString &option : redirectTo) {
        if (!SplitOption(option, "redirect-to", path, value, error))
            return false;
        // The address is taken as given, without validation.
        config.Behaviour[path].RedirectTo = value.toStdString();
    }
    for (const QString &option : endless) {
        // --endless takes a bare path that must start with '/', so '*' cannot be given to it.
        if (option.isEmpty() || !option.startsWith(u'/')) {
            error = QStringLiteral("--endless needs a PATH, got \"%1\"").arg(option);
            return false;
        }
        config.Behaviour[option.toStdString()].Endless = true;
    }
    return true;
}

// Holds all the state that Start, Stop and the handler threads share, and it lives as long as the
// TFileServer.
struct TFileServer::TImpl
{
    TFileServerConfig Config;
    QString CanonicalRoot;
    httplib::Server Server;
    std::thread Thread;
    std::atomic<bool> Stopping {false};
    std::mutex RecordLock;
    // Opened for appending by Start and closed by Stop. It stays null when no record file is set,
    // and RecordRequest then does nothing.
    FILE *Record = nullptr;
    // The bound port, used to build the absolute addresses of counted redirects.
    int Port = 0;

    // One line per request; status is the answer's (0 for a request no handler took).
    void RecordRequest(const httplib::Request &req, int status)
    {
        if (!Record)
            return;
        TJson headers = TJson::object();
        for (const auto &[name, value] : req.headers)
            headers[name] = value;
        TJson line
            = {{"method", req.method}, {"path", req.path}, {"target", req.target}, {"headers", std::move(headers)}};
        if (status != 0)
            line["status"] = status;
        // The JSON line is built outside the lock. Only the write and the flush are serialized, so
        // lines from concurrent requests never interleave, and the flush lets a reader see each
        // line at once.
        const std::string text = WriteJson(line, TJsonForm::Utf8) + "\n";
        const std::lock_guard lock(RecordLock);
        std::fwrite(text.data(), 1, text.size(), Record);
        std::fflush(Record);
    }

    // The file below the root that the path names, or empty when there is none.
    QString Resolve(const std::string &path) const
    {
        const QString relative = QString::fromStdString(path);
        // Any ".." segment is refused before the file system is touched. The canonical-prefix test
        // below also rejects symbolic links that lead out of the root.
        if (relative.split(u'/').contains(QStringLiteral("..")))
            return {};
        const QFileInfo info(CanonicalRoot + QLatin1Char('/') + relative);
        const QString canonical = info.canonicalFilePath();
        // canonicalFilePath is empty for a missing file, and a folder fails isFile, so both answer
        // 404.
        if (canonical.isEmpty() || !info.isFile() || !canonical.startsWith(CanonicalRoot + QLatin1Char('/')))
            return {};
        return canonical;
    }

    void Handle(const httplib::Request &req, httplib::Response &res)
    {
        const TBehaviour behaviour = BehaviourFor(Config, req.path);
        if (behaviour.RedirectLoop || behaviour.Redirects > 0) {
            // The hop count travels in the query string. With Redirects 2, /f goes to /f?hop=1,
            // then to /f?hop=2, and is then served. With a loop, the hop count keeps growing. Only
            // req.path is kept, so any other query parameters are dropped.
            const int hop = req.has_param("hop") ? std::atoi(req.get_param_value("hop").c_str()) : 0;
            if (behaviour.RedirectLoop || hop < behaviour.Redirects) {
                res.set_redirect(
                    "http://127.0.0.1:" + std::to_string(Port) + req.path + "?hop=" + std::to_string(hop + 1), 302);
                return;
            }
        }
        // Checked after the counted redirects, so a path that has both is first redirected N times
        // and then sent to RedirectTo.
        if (!behaviour.RedirectTo.empty()) {
            res.set_redirect(behaviour.RedirectTo, 302);
            res.set_content("Moved to " + behaviour.RedirectTo + "\n", "text/plain"); // as real servers do
            return;
        }
        if (behaviour.Endless) {
            // Lines of text, chunk after chunk, until the client gives up or the server stops.
            res.status = 200;
            // The 64 KiB chunk is built once, on first use. Returning false, once stopping or once
            // a write fails, ends the response.
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink &sink) {
                static const std::string chunk = [] {
                    std::string text;
                    while (text.size() < 64 * 1024)
                        text += "an answer that never ends\r\n";
                    return text;
                }();
                return !Stopping && sink.write(chunk.data(), chunk.size());
            });
            return;
        }
        // A fixed status is answered whether or not the file exists.
        if (behaviour.Status != 0) {
            res.status = behaviour.Status;
            res.set_content("Status " + std::to_string(behaviour.Status) + "\n", "text/plain");
            return;
        }
        const QString file = Resolve(req.path);
        if (file.isEmpty()) {
            res.status = 404;
            res.set_content("Not found\n", "text/plain");
            return;
        }
        // A shared_ptr is used because the content provider keeps a copy after Handle returns. The
        // file is closed when the last copy goes away.
        auto stream = std::shared_ptr<FILE>(std::fopen(QFile::encodeName(file).constData(), "rb"), [](FILE *f) {
            if (f)
                std::fclose(f);
        });
        if (!stream) {
            res.status = 403;
            res.set_content("Cannot open\n", "text/plain");
            return;
        }
        // Validators as real servers send them; a request that still holds them gets a 304.
        const QFileInfo fileInfo(file);
        const QDateTime modified = fileInfo.lastModified().toUTC();
        // The tag is made of the size and the modification time in milliseconds, so it changes
        // whenever either of them changes.
        const std::string etag = "\"" + std::to_string(fileInfo.size()) + "-"
            + std::to_string(fileInfo.lastModified().toMSecsSinceEpoch()) + "\"";
        const std::string lastModified = HttpDate(modified);
        res.set_header("ETag", etag);
        res.set_header("Last-Modified", lastModified);
        // The validators are set on the 304 as well.
        if (NotModified(req, etag, modified)) {
            res.status = 304;
            return;
        }
        const size_t size = size_t(fileInfo.size());
        const int stallSeconds = behaviour.StallSeconds;
        const long long cut = behaviour.TruncateAt;
        const int drip = behaviour.DripBytesPerSecond;
        res.status = 200;
        // The server calls the provider repeatedly with the next offset. Returning false drops the
        // connection.
        res.set_content_provider(size, "application/octet-stream",
                                 [this, stream, stallSeconds, cut, drip,
                                  stalled = false](size_t offset, size_t length, httplib::DataSink &sink) mutable {
                                     // The stall happens at most once per response, before the
                                     // first body bytes; stalled is this response's own copy.
                                     if (!stalled && stallSeconds > 0) {
                                         stalled = true;
                                         Stall(stallSeconds, Stopping);
                                     }
                                     // A dripped body: one second's bytes, then a second's pause.
                                     if (drip > 0 && offset > 0)
                                         Pause(std::chrono::seconds(1), Stopping);
                                     if (Stopping)
                                         return false;
                                     // With a drip of 100 and a 1000-byte file, each call sends
                                     // 100 bytes and every call after the first waits a second,
                                     // about nine seconds in all. Without a drip, each call sends
                                     // up to 256 KiB.
                                     size_t want = std::min(length, size_t(drip > 0 ? drip : 256 * 1024));
                                     // With a size of 1000 and a cut of 300, the first call sends
                                     // 300 bytes and the second, at offset 300, returns false.
                                     if (cut >= 0) {
                                         if (offset >= size_t(cut))
                                             return false; // closes the connection short of the length
                                         want = std::min(want, size_t(cut) - offset);
                                     }
                                     // One buffer per server thread, reused across requests.
                                     static thread_local std::vector<char> buffer(256 * 1024);
                                     // The offset comes from the server on every call, so the
                                     // stream is positioned anew each time.
                                     if (std::fseek(stream.get(), long(offset), SEEK_SET) != 0)
                                         return false;
                                     const size_t got = std::fread(buffer.data(), 1, want, stream.get());
                                     // A read of zero bytes, for example when the file shrank
                                     // after its size was taken, ends the response.
                                     if (got == 0)
                                         return false;
                                     return sink.write(buffer.data(), got);
                                 });
    }
};

TFileServer::TFileServer(TFileServerConfig config)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Config = std::move(config);
    // The canonical path is empty when the root does not exist, so the caller has to check the
    // root first.
    FImpl->CanonicalRoot = QFileInfo(FImpl->Config.Root).canonicalFilePath();
}

TFileServer::~TFileServer()
{
    // The handlers and the thread refer to TImpl, so the thread must be joined before FImpl is
    // freed.
    Stop();
}

int TFileServer::Start(int port)
{
    TImpl &d = *FImpl;
    // The record file is opened before binding, and failing to open it returns -1 without
    // listening.
    if (!d.Config.RecordFile.isEmpty()) {
        d.Record = std::fopen(QFile::encodeName(d.Config.RecordFile).constData(), "ab");
        if (!d.Record)
            return -1;
    }
    // GET and HEAD are recorded with the status the handler chose, before the answer is sent;
    // every other request as it arrives.
    d.Server.set_pre_routing_handler([&d](const httplib::Request &req, httplib::Response &) {
        if (req.method != "GET" && req.method != "HEAD")
            d.RecordRequest(req, 0);
        // Unhandled lets routing continue, so the request still reaches the GET handler or a
        // default answer.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    d.Server.Get(R"(/.*)", [&d](const httplib::Request &req, httplib::Response &res) {
        d.Handle(req, res);
        d.RecordRequest(req, res.status);
    });
    // Only loopback is bound. Port 0 lets the system pick a free port, and a failed bind gives a
    // Port of -1 or less.
    if (port == 0)
        d.Port = d.Server.bind_to_any_port("127.0.0.1");
    else
        d.Port = d.Server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (d.Port <= 0)
        return -1;
    // listen_after_bind blocks until Stop, so it runs on its own thread.
    d.Thread = std::thread([&d] { d.Server.listen_after_bind(); });
    return d.Port;
}

void TFileServer::Stop()
{
    TImpl &d = *FImpl;
    // Stopping is set first, so stalls, drips and endless bodies end quickly and the server
    // threads can finish. Stop may run twice (explicitly and from the destructor); the second call
    // finds no joinable thread and a null Record.
    d.Stopping = true;
    if (d.Thread.joinable()) {
        d.Server.stop();
        d.Thread.join();
    }
    if (d.Record) {
        std::fclose(d.Record);
        d.Record = nullptr;
    }
}

} // namespace tessaro::testserver
