#pragma once

// A FIFO that a test hands to code which must refuse it. Code that opens it anyway would wait for
// a writer for good; after a grace period the guard opens the writing end and closes it again, so
// the reader sees an empty stream and the test fails on its outcome instead of hanging.

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessaro::test {

class TFifoGuard
{
public:
    explicit TFifoGuard(QString path, std::chrono::seconds grace = std::chrono::seconds(10))
        : FPath(std::move(path))
    {
        Made = ::mkfifo(QFile::encodeName(FPath).constData(), 0600) == 0;
        FWatch = std::thread([this, grace] {
            const auto until = std::chrono::steady_clock::now() + grace;
            while (!FDone && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (!FDone) {
                // Succeeds only while someone has the reading end open.
                const int fd = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    Released = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~TFifoGuard()
    {
        FDone = true;
        FWatch.join();
    }
    TFifoGuard(const TFifoGuard &) = delete;
    TFifoGuard &operator=(const TFifoGuard &) = delete;

    const QString &Path() const { return FPath; }
    bool Made = false;
    // The code under test opened the FIFO and had to be let go.
    std::atomic<bool> Released {false};

private:
    QString FPath;
    std::atomic<bool> FDone {false};
    std::thread FWatch;
};

} // namespace tessaro::test
