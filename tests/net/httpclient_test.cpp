/*
 * Exercises the HTTP client. CheckRedirect judges each redirect hop by origin and scheme.
 * HttpPerform runs against two file servers that record each request's headers as JSON lines,
 * which shows credential headers are dropped only on a cross-origin hop. The tests also cover
 * MaxRedirects returning or failing, MaxBodyBytes cutting a body while it arrives, and a
 * bytes-per-second floor stopping a slow download within its window.
 */
#include "net/httpclient.h"
#include "support/testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

// Three headers IsCredentialHeader counts as credentials and X-Trace, which it does not, so a hop
// can be seen to keep the one while dropping the others.
const QList<QPair<QByteArray, QByteArray>> Credentials
    = {{"X-API-Key", "k"}, {"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"X-Trace", "t"}};

// The headers of every request a file server recorded, in order.
QList<QJsonObject> RecordedHeaders(const QString &record)
{
    // Each non-empty line of the record is one JSON object, and its "headers" object is what gets
    // kept.
    QList<QJsonObject> result;
    for (const QByteArray &line : ReadAll(record).split('\n')) {
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object()["headers"].toObject();
    }
    return result;
}

QStringList CredentialNames(const QJsonObject &headers)
{
    QStringList names;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (IsCredentialHeader(it.key().toUtf8()))
            names << it.key();
    }
    // Sorting makes the comparison independent of the record's key order.
    names.sort(Qt::CaseInsensitive);
    return names;
}

// Every request carries all four headers. The 3 s connect and 10 s total timeouts bound a server
// that never answers.
THttpRequest Get(const QString &url, int maxRedirects = 5)
{
    THttpRequest request;
    request.Url = url;
    request.Headers = Credentials;
    request.MaxRedirects = maxRedirects;
    request.ConnectTimeoutMs = 3000;
    request.TotalTimeoutMs = 10000;
    return request;
}

// CheckRedirect returns true for another origin and false for the same one, and throws EHttpError
// to refuse. Host case and default ports 80 and 443 keep the origin. A different port, host name
// or scheme changes it. Going from https to http, or to a non-HTTP scheme, is refused.
TEST(HttpRedirects, OriginsAndSchemesAreJudgedPerHop)
{
    const struct
    {
        const char *from;
        const char *to;
        const char *outcome; // "same", "other" origin, or "refused"
    } cases[] = {
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?x=1", "same"},
        {"http://Example.org/a", "http://example.org:80/b", "same"},
        {"https://example.org/a", "https://example.org:443/b", "same"},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", "other"},
        {"http://127.0.0.1:8080/a", "http://localhost:8080/a", "other"},
        {"http://example.org/a", "https://example.org/a", "other"},
        {"https://example.org/a", "http://example.org/a", "refused"},
        {"https://example.org:9504/a", "http://example.org:9504/a", "refused"},
        {"http://example.org/a", "file:///etc/passwd", "refused"},
        {"http://example.org/a", "ftp://example.org/a", "refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        QString outcome;
        try {
            outcome = CheckRedirect(QLatin1String(c.from), QLatin1String(c.to)) ? QStringLiteral("other")
                                                                                : QStringLiteral("same");
        } catch (const EHttpError &) {
            outcome = QStringLiteral("refused");
        }
        EXPECT_EQ(outcome, QLatin1String(c.outcome));
    }
}

class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FDir = NewTempDir(QStringLiteral("net"));
        for (const char *name : {"a", "b"})
            QDir().mkpath(Path(name));
        WriteFile(Path("b") + QStringLiteral("/file.txt"), "from b");
        WriteFile(Path("a") + QStringLiteral("/same.txt"), "from a");
    }

    QString Path(const char *name) const { return FDir + QLatin1Char('/') + QLatin1String(name); }
    QString Record(const char *name) const { return Path(name) + QStringLiteral(".jsonl"); }

    // Server B plain; server A redirects /cross to B and /same.txt to itself.
    void StartServers(const QStringList &moreForA = {})
    {
        // B starts first because A's --redirect-to needs B's URL.
        ASSERT_TRUE(FB.Start({QStringLiteral("--root"), Path("b"), QStringLiteral("--record"), Record("b")}))
            << FB.Error().toStdString();
        // Going by the counts below, "/same.txt=2" makes A redirect to itself twice before it
        // serves the file.
        ASSERT_TRUE(FA.Start(QStringList {QStringLiteral("--root"), Path("a"), QStringLiteral("--record"), Record("a"),
                                          QStringLiteral("--redirect-to"),
                                          QStringLiteral("/cross=") + FB.Url(QStringLiteral("/file.txt")),
                                          QStringLiteral("--redirect"), QStringLiteral("/same.txt=2")}
                             + moreForA))
            << FA.Error().toStdString();
    }

    QString FDir;
    TTestServer FA, FB;
};

TEST_F(HttpClientTest, CredentialsAreDroppedOnARedirectToAnotherOriginOnly)
{
    StartServers();
    // One hop from A to B, with only B's file in the body.
    const THttpResponse cross = HttpPerform(Get(FA.Url(QStringLiteral("/cross"))));
    EXPECT_EQ(cross.Status, 200);
    EXPECT_EQ(cross.Body, "from b"); // the redirect's own body is not part of it
    EXPECT_EQ(cross.RedirectCount, 1);

    const THttpResponse same = HttpPerform(Get(FA.Url(QStringLiteral("/same.txt"))));
    EXPECT_EQ(same.Body, "from a");
    EXPECT_EQ(same.RedirectCount, 2);

    const QStringList all {QStringLiteral("Authorization"), QStringLiteral("Cookie"), QStringLiteral("X-API-Key")};
    const QList<QJsonObject> a = RecordedHeaders(Record("a"));
    ASSERT_EQ(a.size(), 4); // /cross, then /same.txt three times
    for (const QJsonObject &headers : a)
        EXPECT_EQ(CredentialNames(headers), all);
    const QList<QJsonObject> b = RecordedHeaders(Record("b"));
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(CredentialNames(b.first()), QStringList());
    EXPECT_EQ(b.first()["X-Trace"].toString(), QStringLiteral("t")); // other headers still go
}

TEST_F(HttpClientTest, ARedirectIsReturnedAsItIsWhenNotFollowedAndTooManyIsAnError)
{
    StartServers();
    // With zero redirects allowed, the 302 comes back as it is, with its Location and body, and B
    // is never asked.
    const THttpResponse response = HttpPerform(Get(FA.Url(QStringLiteral("/cross")), 0));
    EXPECT_EQ(response.Status, 302);
    EXPECT_EQ(response.Header("Location"), FB.Url(QStringLiteral("/file.txt")).toUtf8());
    EXPECT_TRUE(response.Body.startsWith("Moved to ")) << response.Body.constData();
    EXPECT_TRUE(RecordedHeaders(Record("b")).isEmpty());

    try {
        // /same.txt needs two hops, so a limit of one throws an error whose message names
        // redirects.
        HttpPerform(Get(FA.Url(QStringLiteral("/same.txt")), 1));
        ADD_FAILURE() << "two redirects followed with one allowed";
    } catch (const EHttpError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("redirects"))) << e.what();
    }
}

TEST_F(HttpClientTest, BodiesAreBoundedWhileTheyArrive)
{
    WriteFile(Path("a") + QStringLiteral("/exact.txt"), QByteArray(1000, 'e'));
    StartServers({QStringLiteral("--endless"), QStringLiteral("/forever")});

    THttpRequest exact = Get(FA.Url(QStringLiteral("/exact.txt")));
    // The bound is inclusive: a 1000-byte body under a 1000-byte limit is taken whole.
    exact.MaxBodyBytes = 1000;
    EXPECT_EQ(HttpPerform(exact).Body.size(), 1000);

    const struct
    {
        const char *path;
        qint64 bound;
    } refused[] = {{"/exact.txt", 999}, {"/forever", 256 * 1024}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        THttpRequest request = Get(FA.Url(QLatin1String(c.path)));
        request.MaxBodyBytes = c.bound;
        qint64 delivered = 0;
        // OnBody sees the body as it arrives. The delivered total staying within the bound shows
        // the cut happens before any excess reaches the callback.
        request.OnBody = [&](const char *, size_t size) {
            delivered += qint64(size);
            return true;
        };
        try {
            HttpPerform(request);
            ADD_FAILURE() << "no error";
        } catch (const EHttpError &e) {
            EXPECT_EQ(
                e.Message(),
                QStringLiteral("The answer from %1 is larger than the %2 bytes allowed").arg(request.Url).arg(c.bound));
        }
        EXPECT_LE(delivered, c.bound);
    }
}

TEST_F(HttpClientTest, ABodyUnderTheRateFloorIsCutAndOneAboveItIsNot)
{
    WriteFile(Path("a") + QStringLiteral("/drip.bin"), Pattern(4000));
    WriteFile(Path("a") + QStringLiteral("/steady.bin"), Pattern(9000, 1));
    // 2 bytes a second would take over half an hour; 3000 a second, in one burst a second, about two.
    StartServers({QStringLiteral("--drip"), QStringLiteral("/drip.bin=2"), QStringLiteral("--drip"),
                  QStringLiteral("/steady.bin=3000")});
    // Below 1024 bytes a second for a 2 s window is cut. The 60 s total timeout is far enough away
    // that only the floor can stop the drip.
    const auto floored = [&](const char *path) {
        THttpRequest request = Get(FA.Url(QLatin1String(path)));
        request.TotalTimeoutMs = 60000;
        request.MinBytesPerSecond = 1024;
        request.SlowMs = 2000;
        return request;
    };

    const THttpRequest steady = floored("/steady.bin");
    // At 3000 bytes a second the body stays above the floor and arrives whole.
    EXPECT_EQ(HttpPerform(steady).Body, Pattern(9000, 1));

    const THttpRequest drip = floored("/drip.bin");
    QElapsedTimer clock;
    clock.start();
    try {
        HttpPerform(drip);
        ADD_FAILURE() << "a dripped body was taken";
    } catch (const EHttpError &e) {
        // Only TooSlow is set, which tells the floor apart from a cancel or a size cut.
        EXPECT_TRUE(e.TooSlow());
        EXPECT_FALSE(e.Cancelled() || e.TooLarge());
        EXPECT_EQ(e.Message(),
                  QStringLiteral("The download from %1 was stopped: less than 1024 bytes a second arrived for 2 s")
                      .arg(drip.Url));
    }
    // The window is 2 s; a progress tick or two may pass before the cut.
    EXPECT_GE(clock.elapsed(), 2000);
    // Well under the 60 s total timeout, which shows the floor's window did the cutting.
    EXPECT_LT(clock.elapsed(), 5000);
}

} // namespace
} // namespace tessaro::test
