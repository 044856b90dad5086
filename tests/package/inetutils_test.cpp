/*
 * Tests the HTTP download helpers against a local test server that each test starts with its own
 * fault options (fixed statuses, redirect chains, stalls, truncated or endless bodies). The server
 * records every request to a file. DownloadToStrings fills lines only on status 200.
 * DownloadToFile keeps whatever body arrives and returns whether the status was 200. Transport
 * failures throw EHttpError with the client's message. The Download fixture prepares the served
 * and output folders in SetUp, and each test then calls StartServer before making requests.
 */
#include "net/httpclient.h"
#include "package/catalogue.h"
#include "package/inetutils.h"
#include "support/testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/errors.h"
#include "util/jsonread.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessaro;

using tessaro::test::Pattern;
using tessaro::test::ReadAll;
using tessaro::test::WriteFile;

class Download : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRoot = tessaro::test::NewTempDir(QStringLiteral("served"));
        FOut = tessaro::test::NewTempDir(QStringLiteral("out"));
        FRecord = FOut + QStringLiteral("/requests.jsonl");
        // CRLF, a lone CR and LF all appear, so the line split must end a line on each of them.
        WriteFile(FRoot + QStringLiteral("/lines.txt"), "first\r\nsecond\rthird\n");
        // A body above 3 MiB and not a whole number of kilobytes.
        WriteFile(FRoot + QStringLiteral("/big.bin"), Pattern(3 * 1024 * 1024 + 17));
    }

    void StartServer(const QStringList &extra = {})
    {
        ASSERT_TRUE(
            FServer.Start(QStringList {QStringLiteral("--root"), FRoot, QStringLiteral("--record"), FRecord} + extra))
            << FServer.Error().toStdString();
    }

    // The record holds one JSON object per line. The empty text after the final newline is
    // skipped.
    QList<QJsonObject> Requests() const
    {
        QList<QJsonObject> requests;
        for (const QByteArray &line : ReadAll(FRecord).split('\n')) {
            if (!line.isEmpty())
                requests << QJsonDocument::fromJson(line).object();
        }
        return requests;
    }

    QString FRoot, FOut, FRecord;
    tessaro::test::TTestServer FServer;
};

TEST_F(Download, StringsOnlyFor200AndSentAsTheBrowserWould)
{
    StartServer({QStringLiteral("--status"), QStringLiteral("/error.txt=500")});
    QStringList lines {QStringLiteral("stale")};
    // The stale entry is replaced by the three lines.
    EXPECT_TRUE(DownloadToStrings(FServer.Url(QStringLiteral("/lines.txt")), lines));
    EXPECT_EQ(lines, (QStringList {"first", "second", "third"}));

    for (const char *path : {"/missing.txt", "/error.txt"}) {
        lines = QStringList {QStringLiteral("stale")};
        // Both 404 and 500 give false and leave the list empty.
        EXPECT_FALSE(DownloadToStrings(FServer.Url(QLatin1String(path)), lines)) << path;
        EXPECT_TRUE(lines.isEmpty()) << path;
    }

    const QList<QJsonObject> requests = Requests();
    // One request per call, three calls in all, and each must be a GET with the browser user
    // agent.
    ASSERT_EQ(requests.size(), 3);
    for (const QJsonObject &request : requests) {
        EXPECT_EQ(request["method"].toString(), "GET");
        EXPECT_EQ(request["headers"].toObject()["User-Agent"].toString(), "Mozilla/5.0");
    }
}

TEST_F(Download, FileHoldsTheBodyWhateverTheStatus)
{
    StartServer({QStringLiteral("--status"), QStringLiteral("/gone.bin=500")});
    const QString target = FOut + QStringLiteral("/arhive.zip");
    WriteFile(target, QByteArray(5 * 1024 * 1024, 'x')); // an older, longer file is emptied first

    EXPECT_TRUE(DownloadToFile(FServer.Url(QStringLiteral("/big.bin")), target));
    EXPECT_EQ(ReadAll(target), ReadAll(FRoot + QStringLiteral("/big.bin")));

    EXPECT_FALSE(DownloadToFile(FServer.Url(QStringLiteral("/nothing.bin")), target));
    // A non-200 answer still overwrites the file with its body and returns false. These are the
    // test server's own error bodies.
    EXPECT_EQ(ReadAll(target), "Not found\n");
    EXPECT_FALSE(DownloadToFile(FServer.Url(QStringLiteral("/gone.bin")), target));
    EXPECT_EQ(ReadAll(target), "Status 500\n");
}

TEST_F(Download, RedirectsUpToFiveAreFollowed)
{
    StartServer({QStringLiteral("--redirect"), QStringLiteral("/five.txt=5"), QStringLiteral("--redirect"),
                 QStringLiteral("/six.txt=6"), QStringLiteral("--redirect"), QStringLiteral("/loop.txt=loop")});
    WriteFile(FRoot + QStringLiteral("/five.txt"), "arrived");
    WriteFile(FRoot + QStringLiteral("/six.txt"), "never");
    QStringList lines;
    // Five redirects are followed. Six, or a loop, throws EHttpError whose message mentions the
    // redirect.
    EXPECT_TRUE(DownloadToStrings(FServer.Url(QStringLiteral("/five.txt")), lines));
    EXPECT_EQ(lines, QStringList {"arrived"});

    for (const char *path : {"/six.txt", "/loop.txt"}) {
        const QString target = FOut + QStringLiteral("/redirected");
        try {
            DownloadToFile(FServer.Url(QLatin1String(path)), target);
            ADD_FAILURE() << path << " was not refused";
        } catch (const EHttpError &e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("redirect"), Qt::CaseInsensitive)) << e.what();
        }
        // The file was created before the request and stays.
        EXPECT_TRUE(QFile::exists(target)) << path;
    }
}

TEST_F(Download, TransportFailuresRaiseTheClientsMessage)
{
    StartServer({QStringLiteral("--stall"), QStringLiteral("/big.bin=20"), QStringLiteral("--truncate"),
                 QStringLiteral("/lines.txt=6")});
    // Nothing listens on this port, so the connection is refused.
    const int unused = tessaro::test::TTestServer::UnusedLoopbackPort();
    TDownloadLimits quick;
    // A one-second timeout, well under the 20-second stall.
    quick.ResponseTimeoutMs = 1000;

    const struct
    {
        QString url;
        const char *expected; // a word of the client's message
        QByteArray kept; // what arrived before the failure stays on disk
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(unused), "connect", ""},
        {FServer.Url(QStringLiteral("/big.bin")), "slow", ""},
        {FServer.Url(QStringLiteral("/lines.txt")), "remaining", "first\r"},
        {QStringLiteral("http://[bad"), "URL", ""},
        {QString(), "URL", ""}, // an empty "url.txt" leaves no address at all
    };
    // Each address must throw from both functions. With truncation at 6 bytes, "first\r" (six
    // bytes) is what stays on disk.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const QString target = FOut + QStringLiteral("/failed");
        QStringList lines {QStringLiteral("stale")};
        EXPECT_THROW(DownloadToStrings(c.url, lines, quick), EHttpError);
        try {
            DownloadToFile(c.url, target, quick);
            ADD_FAILURE() << "no error";
        } catch (const EHttpError &e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.expected), Qt::CaseInsensitive)) << e.what();
        }
        EXPECT_EQ(ReadAll(target), c.kept);
    }
}

TEST_F(Download, SilenceShorterThanTheTimeoutIsWaitedOut)
{
    StartServer({QStringLiteral("--stall"), QStringLiteral("/big.bin=1")});
    TDownloadLimits limits;
    limits.ResponseTimeoutMs = 3000;
    const QString target = FOut + QStringLiteral("/late.bin");
    // A one-second silence is shorter than the three-second timeout, so the whole file arrives.
    EXPECT_TRUE(DownloadToFile(FServer.Url(QStringLiteral("/big.bin")), target, limits));
    EXPECT_EQ(QFileInfo(target).size(), QFileInfo(FRoot + QStringLiteral("/big.bin")).size());
}

// A download window must show a stall: while nothing arrives the progress is still told at least
// twice a second (the transfer alone tells it about once a second then).
TEST_F(Download, ProgressIsToldThroughASilence)
{
    StartServer({QStringLiteral("--stall"), QStringLiteral("/big.bin=2")});
    TDownloadLimits limits;
    limits.ResponseTimeoutMs = 5000;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    TDownloadExtras extras;
    extras.OnProgress = [&](qint64, qint64) {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        return true;
    };
    const TDownloadResult result
        = DownloadFile(FServer.Url(QStringLiteral("/big.bin")), FOut + QStringLiteral("/late.bin"), limits, extras);
    EXPECT_EQ(result.Status, 200);
    // The stall lasts two seconds, inside the five-second timeout. No gap between progress calls
    // may exceed 500 ms.
    EXPECT_LE(longestGap, 500);
}

TEST_F(Download, TheCatalogueIsBoundedWhileItArrives)
{
    WriteFile(FRoot + QStringLiteral("/exact.txt"), QByteArray(100, 'c'));
    StartServer({QStringLiteral("--endless"), QStringLiteral("/forever.txt")});
    const QString endless = FServer.Url(QStringLiteral("/forever.txt"));
    TDownloadLimits limits;
    const auto refusal = [&] {
        QStringList lines;
        try {
            DownloadToStrings(endless, lines, limits);
        } catch (const EHttpError &e) {
            return e.Message();
        }
        return QStringLiteral("no error");
    };

    limits.MaxBodyBytes = 100;
    QStringList lines;
    // A body of exactly 100 bytes passes a 100-byte limit, so the bound allows a body equal to it.
    EXPECT_TRUE(DownloadToStrings(FServer.Url(QStringLiteral("/exact.txt")), lines, limits));
    EXPECT_EQ(refusal(), QStringLiteral("The answer from %1 is larger than the 100 bytes allowed").arg(endless));
    // What the user is told names the cause.
    EXPECT_TRUE(FetchCatalogue(endless, limits).Message.contains(QStringLiteral("larger than the 100 bytes allowed")));
    // A package goes to disk as it arrives and is not held to the catalogue's bound.
    EXPECT_TRUE(DownloadToFile(FServer.Url(QStringLiteral("/big.bin")), FOut + QStringLiteral("/big.bin")));

    // With default limits the endless answer is cut at 4194304 bytes (4 MiB).
    limits = {};
    EXPECT_TRUE(refusal().endsWith(QStringLiteral("larger than the 4194304 bytes allowed"))) << refusal().toStdString();
}

TEST(DownloadFile, UnwritableTargetIsAnInOutError)
{
    const QString folder = tessaro::test::NewTempDir(QStringLiteral("nowrite"));
    // The target's parent folders are not created. Since the file is opened before the request,
    // the error is EInOutError, not an HTTP error.
    EXPECT_THROW(DownloadToFile(QStringLiteral("http://127.0.0.1:1/x"), folder + QStringLiteral("/no/such/dir/f")),
                 EInOutError);
}

TEST(TestServer, RefusesMalformedMisbehaviourOptions)
{
    const QString root = tessaro::test::NewTempDir(QStringLiteral("served"));
    // A non-numeric status, a zero redirect count, a stall without "=" and a negative truncation
    // each make Start fail with a message containing "needs".
    for (const char *option : {"--status=/a=abc", "--redirect=/a=0", "--stall=nopath", "--truncate=/a=-1"}) {
        tessaro::test::TTestServer server;
        EXPECT_FALSE(server.Start({QStringLiteral("--root"), root, QLatin1String(option)})) << option;
        EXPECT_TRUE(server.Error().contains(QStringLiteral("needs"))) << server.Error().toStdString();
    }
}
