#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>

namespace tessaro::testserver {

// How one path (or every path, "*") misbehaves.
struct TBehaviour
{
    int Status = 0; // 0: serve the file
    int Redirects = 0; // redirects before the file is served
    bool RedirectLoop = false;
    int StallSeconds = 0; // silence after the headers
    long long TruncateAt = -1; // bytes of the body sent before the connection is closed; -1: all
    std::string RedirectTo; // a 302 to this address (another origin, say) instead of the file
    bool Endless = false; // a 200 whose body never ends
    int DripBytesPerSecond = 0; // the body sent this many bytes a second; 0: as fast as it goes
};

struct TFileServerConfig
{
    QString Root;
    QString RecordFile;
    std::map<std::string, TBehaviour> Behaviour; // by request path; "*" for every path
};

// Reads the PATH=VALUE options into config; false with error set when one is malformed.
bool ParseBehaviour(const QStringList &status, const QStringList &redirect, const QStringList &stall,
                    const QStringList &truncate, TFileServerConfig &config, QString &error);
// --redirect-to PATH=URL, --endless PATH and --drip PATH=BYTES.
bool ParseMoreBehaviour(const QStringList &redirectTo, const QStringList &endless, const QStringList &drip,
                        TFileServerConfig &config, QString &error);

class TFileServer
{
public:
    explicit TFileServer(TFileServerConfig config);
    ~TFileServer();
    TFileServer(const TFileServer &) = delete;
    TFileServer &operator=(const TFileServer &) = delete;

    // Listens on 127.0.0.1:port (0: any free port) in a thread of its own. The port, or -1.
    int Start(int port);
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace tessaro::testserver
