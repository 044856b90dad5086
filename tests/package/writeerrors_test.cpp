// A full disk, as the writers meet it: the system lets a write through only in part and then
// refuses the rest. A child process with a small file-size limit shows that on any machine.
#include "package/inetutils.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "support/testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace tessaro::test {
namespace {

// Runs action in a child process whose files cannot grow past limit bytes and returns the
// message of what it raised, or "no error".
QString ErrorUnderFileSizeLimit(rlim_t limit, const std::function<void()> &action)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of killing the child
        const rlimit bound {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &bound);
        QByteArray message = "no error";
        try {
            action();
        } catch (const std::exception &e) {
            message = e.what();
        }
        const ssize_t ignored = ::write(fds[1], message.constData(), size_t(message.size()));
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray message;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(message);
}

void MakeDeflatedZip(const QString &path, const QString &member, const QByteArray &data)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
    const zip_int64_t index = zip_file_add(archive, member.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    ASSERT_EQ(zip_close(archive), 0);
}

TEST(WriteErrors, NameTheFileAndTheSystemsReason)
{
    constexpr rlim_t Limit = 256 * 1024;
    const QByteArray big(1024 * 1024, 'z'); // compresses to a few KiB, unpacks past the limit
    const QString dir = NewTempDir(QStringLiteral("fsize"));
    WriteFile(dir + QStringLiteral("/www/pkg.bin"), Pattern(1024 * 1024));
    TTestServer server;
    ASSERT_TRUE(server.Start({QStringLiteral("--root"), dir + QStringLiteral("/www")})) << server.Error().toStdString();

    const QString run = dir + QStringLiteral("/run/");
    QDir().mkpath(run);
    MakeDeflatedZip(run + QLatin1String(PackageArchiveName), QStringLiteral("fw.bin"), big);
    WriteFile(dir + QStringLiteral("/fw.enc"), EncryptPackageData(big, QStringLiteral("p")));

    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const struct
    {
        const char *name;
        std::function<void()> action;
        QString file;
        QString reason;
    } cases[] = {
        {"download", [&] { DownloadToFile(server.Url(QStringLiteral("/pkg.bin")), dir + QStringLiteral("/got.zip")); },
         dir + QStringLiteral("/got.zip"), tooLarge},
        {"download to a full device",
         [&] { DownloadToFile(server.Url(QStringLiteral("/pkg.bin")), QStringLiteral("/dev/full")); },
         QStringLiteral("/dev/full"), noSpace},
        {"extraction", [&] { ExtractPackage(run); }, run + QStringLiteral("encrypt/fw.bin"), tooLarge},
        {"decryption",
         [&] {
             DecryptPackageFile(dir + QStringLiteral("/fw.plain"), dir + QStringLiteral("/fw.enc"),
                                QStringLiteral("p"));
         },
         dir + QStringLiteral("/fw.plain"), tooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = ErrorUnderFileSizeLimit(Limit, c.action);
        EXPECT_TRUE(message.contains(c.file)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(c.reason)) << message.toStdString();
    }
    // A failed extraction leaves no half package behind.
    EXPECT_FALSE(QDir(run + QLatin1String(PackageEncryptFolder)).exists());
}

} // namespace
} // namespace tessaro::test
