// The project's test server, on loopback only: serves a folder over HTTP, records every request,
// and can be told to misbehave per path (status, redirects, stalls, cut bodies). The HTTPS
// services of the telemetry side are started from telemetry_services.
#include "fileserver.h"
#include "telemetry_services.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

// Set by the WatchStdin thread and checked by the main loop on each tick.
std::atomic<bool> StdinClosed {false};

// Reads and discards input until end of file. EINTR is retried, and any other error counts as the
// input being closed.
void WatchStdin()
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    StdinClosed = true;
}

// Every startup error ends the process with status 2.
int Fail(const QString &message)
{
    std::fprintf(stderr, "tessaro-testserver: %s\n", message.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Signals are taken synchronously by the main thread; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The mask is set before QCoreApplication or any server thread starts, so SIGTERM and SIGINT
    // stay pending for sigtimedwait. Without it, a signal delivered to another thread would take
    // its default action and end the process before Stop runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client closing mid-body then makes the write fail instead of killing the server.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test server bound to 127.0.0.1.\n"
                       "PATH is a request path such as /firmware/firmwareinfo.txt, or * for every path; a path's own\n"
                       "setting wins over *. Every misbehaviour option may be repeated.\n"
                       "Prints \"http: http://127.0.0.1:PORT\" once the file server listens."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Serve the files of DIR over HTTP."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("HTTP port; 0 (default) picks a free one."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Append every request (method, path, target, headers; the "
                                                   "answer's status for GET) to FILE as one JSON object per line. "
                                                   "Files carry ETag and Last-Modified and are answered 304 to a "
                                                   "request whose validators still match."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Answer PATH with status CODE and a short text body."),
                                    QStringLiteral("PATH=CODE"));
    const QCommandLineOption redirect(QStringLiteral("redirect"),
                                      QStringLiteral("Redirect PATH N times (302) before serving it; N = loop "
                                                     "redirects forever."),
                                      QStringLiteral("PATH=N"));
    const QCommandLineOption stall(QStringLiteral("stall"),
                                   QStringLiteral("Send the headers of PATH, then nothing for SECONDS, then the body."),
                                   QStringLiteral("PATH=SECONDS"));
    const QCommandLineOption truncate(QStringLiteral("truncate"),
                                      QStringLiteral("Announce the full length of PATH but send only BYTES of the "
                                                     "body, then close the connection."),
                                      QStringLiteral("PATH=BYTES"));
    const QCommandLineOption redirectTo(QStringLiteral("redirect-to"),
                                        QStringLiteral("Answer PATH with a 302 to URL (another origin, say)."),
                                        QStringLiteral("PATH=URL"));
    const QCommandLineOption endless(
        QStringLiteral("endless"), QStringLiteral("Answer PATH with a body that never ends."), QStringLiteral("PATH"));
    const QCommandLineOption drip(QStringLiteral("drip"),
                                  QStringLiteral("Send the body of PATH at BYTES a second (a slow-retrieval attack)."),
                                  QStringLiteral("PATH=BYTES"));
    const QCommandLineOption exitOnStdinClose(QStringLiteral("exit-on-stdin-close"),
                                              QStringLiteral("Stop when standard input reaches its end."));
    parser.addOptions(
        {root, port, record, status, redirect, stall, truncate, redirectTo, endless, drip, exitOnStdinClose});
    tessaro::testserver::AddTelemetryOptions(parser);
    // process exits on --help or on an unknown option.
    parser.process(app);

    tessaro::testserver::TFileServerConfig config;
    QString error;
    // Both parsers fill the same config, and ParseBehaviour's error is reported first.
    if (!tessaro::testserver::ParseBehaviour(parser.values(status), parser.values(redirect), parser.values(stall),
                                             parser.values(truncate), config, error)
        || !tessaro::testserver::ParseMoreBehaviour(parser.values(redirectTo), parser.values(endless),
                                                    parser.values(drip), config, error))
        return Fail(error);
    bool portOk = false;
    const int portNumber = parser.value(port).toInt(&portOk);
    if (!portOk || portNumber < 0 || portNumber > 65535)
        return Fail(QStringLiteral("--port needs a number from 0 to 65535"));

    std::unique_ptr<tessaro::testserver::TFileServer> files;
    // The file server runs only when --root is given; otherwise only the telemetry services run.
    if (parser.isSet(root)) {
        // The root is made absolute and checked to exist, so TFileServer's canonical root is not
        // empty.
        config.Root = QDir(parser.value(root)).absolutePath();
        if (!QDir(config.Root).exists())
            return Fail(QStringLiteral("--root: no folder %1").arg(config.Root));
        config.RecordFile = parser.value(record);
        files = std::make_unique<tessaro::testserver::TFileServer>(config);
        const int bound = files->Start(portNumber);
        if (bound <= 0)
            return Fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(portNumber));
        // A harness reads this line to learn the port, and the flush sends it at once even when
        // standard output is a pipe.
        std::printf("http: http://127.0.0.1:%d\n", bound);
        std::fflush(stdout);
    }

    // services stays in scope until main returns, so the telemetry services last as long as the
    // loop below.
    const auto services = tessaro::testserver::StartTelemetryServices(parser);
    std::fflush(stdout);

    if (parser.isSet(exitOnStdinClose))
        std::thread(WatchStdin).detach();

    // The 200 ms timeout lets the loop recheck StdinClosed. A timeout makes sigtimedwait return
    // -1, which matches neither signal.
    const timespec tick {0, 200 * 1000 * 1000};
    while (!StdinClosed) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGTERM || signal == SIGINT)
            break;
    }
    // Stopped explicitly, so the server thread is joined and the record file closed before main
    // returns.
    if (files)
        files->Stop();
    return 0;
}
