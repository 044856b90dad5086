#pragma once

// SHA-256 for the package checks and the cache. OpenSSL's implementation uses the processor's
// SHA instructions and runs many times faster than QCryptographicHash's portable one, which
// matters for packages of tens of MiB that are hashed on every download and every cache hit.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

struct evp_md_ctx_st;

namespace tessaro {

class TSha256
{
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256 &) = delete;
    TSha256 &operator=(const TSha256 &) = delete;

    void AddData(QByteArrayView data);
    // The digest of everything added, in lower-case hex; the object is spent afterwards.
    QString HexResult();

private:
    evp_md_ctx_st *FCtx;
};

// The SHA-256 of data in lower-case hex.
QString Sha256Hex(QByteArrayView data);

// SHA-256 of blocks handed over in order, computed on a thread of its own, so that whoever
// produces them (a download) goes on while the digest catches up. A few blocks at most wait.
class TBackgroundSha256
{
public:
    TBackgroundSha256();
    ~TBackgroundSha256();
    TBackgroundSha256(const TBackgroundSha256 &) = delete;
    TBackgroundSha256 &operator=(const TBackgroundSha256 &) = delete;

    // Takes a block to digest and gives back an empty one to fill next (one digested already
    // when enough wait).
    std::vector<char> Exchange(std::vector<char> &&block);
    // Waits for every block; the digest in lower-case hex. Raises what the digest raised.
    QString HexResult();

private:
    void Run();
    void Stop();

    static constexpr std::size_t MaxBlocks = 4;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::vector<char>> FWaiting;
    std::vector<std::vector<char>> FDone;
    std::size_t FBlocks = 0;
    bool FEnd = false;
    std::exception_ptr FFailure;
    TSha256 FHash;
    std::thread FThread; // last: it starts once everything it uses exists
};

} // namespace tessaro
