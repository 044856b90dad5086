/*
 * Computes SHA-256 through OpenSSL's EVP digest, either directly or on a worker thread. The
 * background hasher queues blocks to digest and pools emptied ones to hand back. Exchange feeds
 * the queue and recycles buffers, and Run digests the blocks in order. HexResult stops the thread
 * before finalising and rethrows any failure the worker kept.
 */
#include "sha256.h"

#include "errors.h"

#include <openssl/evp.h>

namespace tessaro {

TSha256::TSha256()
    : FCtx(EVP_MD_CTX_new())
{
    if (!FCtx || EVP_DigestInit_ex(FCtx, EVP_sha256(), nullptr) != 1)
        throw Exception(QStringLiteral("The SHA-256 digest could not be set up."));
}

TSha256::~TSha256()
{
    EVP_MD_CTX_free(FCtx);
}

void TSha256::AddData(QByteArrayView data)
{
    if (!data.isEmpty() && EVP_DigestUpdate(FCtx, data.data(), std::size_t(data.size())) != 1)
        throw Exception(QStringLiteral("The SHA-256 digest failed."));
}

QString TSha256::HexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(FCtx, digest, &size) != 1)
        throw Exception(QStringLiteral("The SHA-256 digest failed."));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
}

QString Sha256Hex(QByteArrayView data)
{
    TSha256 hash;
    hash.AddData(data);
    return hash.HexResult();
}

TBackgroundSha256::TBackgroundSha256()
    : FThread([this] { Run(); })
{ }

TBackgroundSha256::~TBackgroundSha256()
{
    Stop();
}

void TBackgroundSha256::Stop()
{
    {
        const std::lock_guard lock(FLock);
        FEnd = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TBackgroundSha256::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        // Waiting blocks are drained before FEnd is obeyed, so Stop still digests every block
        // handed over.
        FChanged.wait(lock, [this] { return !FWaiting.empty() || FEnd; });
        if (FWaiting.empty())
            return;
        std::vector<char> block = std::move(FWaiting.front());
        FWaiting.pop_front();
        // The lock is dropped while hashing so Exchange can queue more meanwhile; FHash and
        // FFailure are touched here only until Stop has joined the thread.
        lock.unlock();
        try {
            if (!FFailure)
                FHash.AddData(QByteArrayView(block.data(), qsizetype(block.size())));
        } catch (...) {
            FFailure = std::current_exception();
        }
        block.clear();
        lock.lock();
        FDone.push_back(std::move(block));
        FChanged.notify_all();
    }
}

std::vector<char> TBackgroundSha256::Exchange(std::vector<char> &&block)
{
    std::unique_lock lock(FLock);
    FWaiting.push_back(std::move(block));
    FChanged.notify_all();
    // Until MaxBlocks (4) buffers are in use and none has come back, the caller gets an empty
    // vector and allocates anew; after that it waits for a digested block to reuse.
    if (FDone.empty() && FBlocks < MaxBlocks) {
        ++FBlocks;
        return {};
    }
    FChanged.wait(lock, [this] { return !FDone.empty(); });
    std::vector<char> next = std::move(FDone.back());
    FDone.pop_back();
    return next;
}

QString TBackgroundSha256::HexResult()
{
    Stop();
    if (FFailure)
        std::rethrow_exception(FFailure);
    return FHash.HexResult();
}

} // namespace tessaro
