/*
 * Tests how the firmware catalogue is read. DecodeText and SplitLines turn raw bytes into lines,
 * and LoadFirmwareList and ReadCatalogue turn those lines into entries plus a result with a
 * message. SelectFirmwarePackage then fetches the catalogue from a local test server, a file path
 * or the configured address, and asks the fake UI for a row. The fake UI is driven through Ui():
 * FirmwareChoices queues the rows it will answer, while LastCatalogue and Messages record what it
 * was shown. Failing calls are expected to show exactly one message and return false.
 */
#include "fakeui.h"
#include "fifoguard.h"
#include "package/catalogue.h"
#include "package/inetutils.h"
#include "package/packagecache.h"
#include "support/testenv.h"
#include "testcontext.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;
using tessaro::test::TTestContext;
using tessaro::test::Ui;

namespace {

// Full messages as the UI receives them, prefix included; the status one covers both a missing
// file and a forced server error.
const QString MsgFormat
    = QStringLiteral("error: Неверный формат файла с описанием програмного обеспечения. Работа программы невозможна.");
const QString MsgStatus = QStringLiteral(
    "error: Не удалось загрузить файл с описанием програмного обеспечения. Работа программы невозможна.");

} // namespace

// The byte order mark is stripped and decides the decoding: EF BB BF for UTF-8, FF FE for UTF-16
// little-endian, FE FF for big-endian.
TEST(CatalogueText, DecodesByteOrderMarksElseAnsi)
{
    const QString expected = QStringLiteral("ver2\r\nПрошивка");
    EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBF") + expected.toUtf8()), expected);
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    for (const QChar c : expected) {
        // Builds the UTF-16 bodies by hand, one code unit at a time, low byte first for le and
        // high byte first for be.
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(DecodeText(le), expected);
    EXPECT_EQ(DecodeText(be), expected);
    // No mark: windows-1251, so UTF-8 bytes are not taken as UTF-8.
    EXPECT_EQ(DecodeText(QByteArray("\xCF\xF0\xEE")), QStringLiteral("Про"));
}

// CR, LF and CRLF each end one line, and a break at the very end adds no empty line: "a\n\n" gives
// "a" and one empty line, while "\r\n\r" gives two empty lines.
TEST(CatalogueText, SplitsAtCrLfAndCrLf)
{
    EXPECT_EQ(SplitLines(QStringLiteral("a\rb\nc\r\nd")), (QStringList {"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines(QStringLiteral("a\r\n")), (QStringList {"a"}));
    EXPECT_EQ(SplitLines(QStringLiteral("a\n\n")), (QStringList {"a", ""}));
    EXPECT_EQ(SplitLines(QStringLiteral("\r\n\r")), (QStringList {"", ""}));
    // An empty string yields no lines at all, not one empty line.
    EXPECT_TRUE(SplitLines(QString()).isEmpty());
}

TEST(CatalogueParse, EntriesDescriptionsCommentsAndTrimming)
{
    // The first line is a header and is skipped. Each entry is then a name line, an address line
    // and description lines up to a line with '#' in column zero. Names and addresses are trimmed,
    // description lines keep their spaces, and lines whose first non-blank text is // are dropped.
    const QString text = QStringLiteral("header text\n"
                                        "  First \t\n"
                                        "// a comment between name and address\n"
                                        " \thttp://h/a.zip \t\n"
                                        " #not a terminator\n"
                                        "line two\n"
                                        "#end of first\n"
                                        "   // indented comment\n"
                                        "Second\n"
                                        "http://h/b.zip\n"
                                        "#\n"
                                        "\n"
                                        "http://h/c.zip\n"
                                        "#");
    const TFirmwareList list = LoadFirmwareList(text);
    EXPECT_FALSE(list.Empty);
    EXPECT_FALSE(list.CutShort);
    ASSERT_EQ(list.Entries.size(), 3);
    EXPECT_EQ(list.Entries[0].FFirmwareName, "First");
    EXPECT_EQ(list.Entries[0].FFileName, "http://h/a.zip");
    // Each description line is added with a leading CRLF, so even the first one starts with
    // "\r\n"; " #not a terminator" stays because its '#' is not in column zero.
    EXPECT_EQ(list.Entries[0].FFirmwareInfo, QStringLiteral("\r\n #not a terminator\r\nline two"));
    EXPECT_EQ(list.Entries[1].FFirmwareName, "Second");
    // The terminator follows the address directly here, so the description is empty.
    EXPECT_EQ(list.Entries[1].FFirmwareInfo, QString());
    // A blank line where a name is expected starts an entry with an empty name.
    EXPECT_EQ(list.Entries[2].FFirmwareName, QString());
    EXPECT_EQ(list.Entries[2].FFileName, "http://h/c.zip");
}

TEST(CatalogueParse, CutShortAndEmptyTextsStopCleanly)
{
    struct Case
    {
        const char *text;
        bool empty;
        bool cutShort;
        int entries;
    };
    // Empty is set only for text with no characters. CutShort marks text that ends inside an entry
    // or holds only comments. Entries finished before the cut are still kept, as the three cases
    // ending after B show.
    const Case cases[] = {
        {"", true, false, 0},
        {"header", false, false, 0},
        {"// only\n//comments", false, true, 0},
        {"header\nname only", false, true, 0},
        {"header\nA\nhttp://a\n#\nB", false, true, 1},
        {"header\nA\nhttp://a\n#\nB\nhttp://b", false, true, 1},
        {"header\nA\nhttp://a\n#\nB\nhttp://b\ndescription but no terminator", false, true, 1},
        {"header\nA\nhttp://a\n#\n// trailing comment", false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const TFirmwareList list = LoadFirmwareList(QString::fromUtf8(c.text));
        EXPECT_EQ(list.Empty, c.empty);
        EXPECT_EQ(list.CutShort, c.cutShort);
        EXPECT_EQ(list.Entries.size(), c.entries);
    }
}

// ReadCatalogue requires the first line to be exactly "ver2", with no spaces and in lower case.
// The remaining lines go through the entry parser. A missing header, an empty line list, or a
// cut-short or comment-only remainder is a format failure.
TEST(CatalogueRead, VersionLineAndShapeDecideTheMessage)
{
    const QString empty = QStringLiteral("Файл с описанием программного обеспечения загружен, однако он пуст.");
    // mid(7) drops the seven characters of "error: ", so ReadCatalogue's message is the text
    // without the prefix that the UI message carries.
    const QString format = MsgFormat.mid(7);
    struct Case
    {
        QStringList lines;
        bool ok;
        QString message;
        int entries;
    };
    // A blank second line still counts as ok but carries the empty-file message, while a real
    // header with no entries is ok with no message at all.
    const Case cases[] = {
        {{"ver2", "header", "A", "http://a", "#"}, true, {}, 1},
        {{"ver2", "header"}, true, {}, 0},
        {{"ver2", ""}, true, empty, 0},
        {{"ver2"}, false, format, 0},
        {{}, false, format, 0},
        {{"ver2 ", "header"}, false, format, 0},
        {{"VER2", "header"}, false, format, 0},
        {{" ver2", "header"}, false, format, 0},
        {{"ver2", "header", "A", "http://a"}, false, format, 0},
        {{"ver2", "// nothing but comments"}, false, format, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.join(u'|').toStdString());
        const TCatalogue catalogue = ReadCatalogue(c.lines);
        EXPECT_EQ(catalogue.Ok, c.ok);
        EXPECT_EQ(catalogue.Message, c.message);
        EXPECT_EQ(catalogue.Entries.size(), c.entries);
    }
}

// Serves a fresh temporary root over HTTP, with files placed under /firmware/ so their URL paths
// match the catalogue path.
class CatalogueServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRoot = tessaro::test::NewTempDir(QStringLiteral("catalogue"));
        QDir().mkpath(FRoot + QStringLiteral("/firmware"));
    }

    void Serve(const QByteArray &body, const QString &name = QStringLiteral("firmwareinfo.txt"))
    {
        tessaro::test::WriteFile(FRoot + QStringLiteral("/firmware/") + name, body);
    }

    // Extra arguments pass through to the test server, such as --status to force a reply code for
    // one path.
    void StartServer(const QStringList &extra = {})
    {
        // A failed ASSERT here returns only from this helper; the test body goes on, and its own
        // checks then fail.
        ASSERT_TRUE(FServer.Start(QStringList {QStringLiteral("--root"), FRoot} + extra))
            << FServer.Error().toStdString();
    }

    QString CatalogueAddress() const { return FServer.Url(QStringLiteral("/firmware/firmwareinfo.txt")); }

    QString FRoot;
    tessaro::test::TTestServer FServer;
};

TEST_F(CatalogueServer, ChoiceReturnsTheAddressOfTheChosenRow)
{
    TTestContext context;
    TPackageCache cache(context);
    // Two entries share a name: the row decides, and the address (not the name) comes back.
    Serve(QByteArray("\xEF\xBB\xBF")
          + QStringLiteral("ver2\r\nheader\r\nПрошивка\r\n  http://h/one.zip \r\nfirst\r\n"
                           "second\r\n#\r\nПрошивка\r\nhttp://h/two.zip\r\n#\r\n")
                .toUtf8());
    StartServer();
    // Row index 1 is the second row, so the shared name cannot be what picks the address.
    Ui().FirmwareChoices = {1};
    QString address;
    EXPECT_TRUE(SelectFirmwarePackage(context, cache, address, CatalogueAddress()));
    EXPECT_EQ(address, "http://h/two.zip");
    ASSERT_EQ(Ui().LastCatalogue.size(), 2);
    EXPECT_EQ(Ui().LastCatalogue[0].Name, QStringLiteral("Прошивка"));
    // Description lines are joined with CRLF, each one prefixed, matching LoadFirmwareList.
    EXPECT_EQ(Ui().LastCatalogue[0].Description, QStringLiteral("\r\nfirst\r\nsecond"));
    EXPECT_TRUE(Ui().Messages.isEmpty());

    // The same context and cache serve a second fetch; row 0 gives the first address with its
    // surrounding spaces trimmed.
    Ui().FirmwareChoices = {0};
    EXPECT_TRUE(SelectFirmwarePackage(context, cache, address, CatalogueAddress()));
    EXPECT_EQ(address, "http://h/one.zip");
}

TEST_F(CatalogueServer, NoChoiceOrEmptyListGivesFalseWithoutMessage)
{
    TTestContext context;
    TPackageCache cache(context);
    Serve("ver2\nheader\n");
    StartServer();
    // "Выход" (-1), and "Продолжить" with no row to select (0 of an empty list), both mean no choice.
    Ui().FirmwareChoices = {-1, 0};
    // Each call takes one queued choice, which is why the queue is empty afterwards.
    for (int i = 0; i < 2; ++i) {
        QString address = QStringLiteral("unchanged");
        EXPECT_FALSE(SelectFirmwarePackage(context, cache, address, CatalogueAddress()));
        // When nothing is chosen, the output argument is left as it was.
        EXPECT_EQ(address, "unchanged");
    }
    EXPECT_TRUE(Ui().FirmwareChoices.empty());
    EXPECT_TRUE(Ui().LastCatalogue.isEmpty());
    EXPECT_TRUE(Ui().Messages.isEmpty());
}

TEST_F(CatalogueServer, FailuresShowTheirMessage)
{
    TTestContext context;
    TPackageCache cache(context);
    // Three catalogues the server has, plus one path below that it has no file for.
    Serve("VER2\nheader\n", QStringLiteral("upper.txt"));
    Serve("ver2\nheader\nA\nhttp://a\n", QStringLiteral("cut.txt"));
    Serve("ver2\nheader\n", QStringLiteral("fine.txt"));
    // fine.txt is well formed but forced to a 500 reply, so its failure can only come from the
    // status.
    StartServer({QStringLiteral("--status"), QStringLiteral("/firmware/fine.txt=500")});
    const struct
    {
        QString path;
        QString message;
    } cases[] = {
        {QStringLiteral("/firmware/missing.txt"), MsgStatus},
        {QStringLiteral("/firmware/fine.txt"), MsgStatus},
        {QStringLiteral("/firmware/upper.txt"), MsgFormat},
        {QStringLiteral("/firmware/cut.txt"), MsgFormat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Ui().Messages.clear();
        QString address;
        EXPECT_FALSE(SelectFirmwarePackage(context, cache, address, FServer.Url(c.path)));
        // One message per failure, and LastCatalogue stays empty because no list reached the fake
        // UI.
        EXPECT_EQ(Ui().Messages, QStringList {c.message});
        EXPECT_TRUE(Ui().LastCatalogue.isEmpty());
    }
}

// The bound is the run's setting, whatever the caller's download limits say.
TEST_F(CatalogueServer, TheRunsSettingBoundsTheCatalogue)
{
    TTestContext context;
    TPackageCache cache(context);
    Serve("ver2\nheader\n// a catalogue longer than twenty bytes\n", QStringLiteral("long.txt"));
    StartServer({});
    // The run setting caps the catalogue at 20 bytes, and the served text is longer.
    SetProgramSettingForRun(CatalogueMaxBytesKey, 20);
    QString address;
    EXPECT_FALSE(SelectFirmwarePackage(context, cache, address, FServer.Url(QStringLiteral("/firmware/long.txt"))));
    // Cleared before the assertions, since a failing ASSERT returns early and would leave the cap
    // set for later tests.
    SetProgramSettingForRun(CatalogueMaxBytesKey, QVariant());
    ASSERT_EQ(Ui().Messages.size(), 1);
    EXPECT_TRUE(Ui().Messages[0].contains(QStringLiteral("larger than the 20 bytes allowed")))
        << Ui().Messages[0].toStdString();
}

TEST(CatalogueSelect, TransportFailureNamesTheClientsError)
{
    TTestContext context;
    TPackageCache cache(context);
    QString address;
    // A loopback port with nothing listening, so the request fails at transport level rather than
    // with an HTTP status.
    const int port = tessaro::test::TTestServer::UnusedLoopbackPort();
    EXPECT_FALSE(SelectFirmwarePackage(context, cache, address,
                                       QStringLiteral("http://127.0.0.1:%1/firmware/firmwareinfo.txt").arg(port)));
    ASSERT_EQ(Ui().Messages.size(), 1);
    const QString message = Ui().Messages.first();
    // The client's error text sits between the fixed prefix and suffix, and it names the host it
    // tried.
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("error: При загрузке файла с описанием программного обеспечания произошла ошибка: ")));
    EXPECT_TRUE(message.endsWith(QStringLiteral(" Работа программы невозможна.")));
    EXPECT_TRUE(message.contains(QStringLiteral("127.0.0.1"))) << message.toStdString();
}

TEST(CatalogueSelect, AddressComesFromTheSettingElseTheConstant)
{
    TTestContext context;
    TPackageCache cache(context);
    // With no CatalogueURL value in the program registry, the built-in constant is used.
    EXPECT_EQ(CatalogueUrl(ProcessSettings()), FirmwareCatalogueURL);
    EXPECT_TRUE(FirmwareCatalogueURL.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(FirmwareCatalogueURL.endsWith(QStringLiteral(":8080/firmware/firmwareinfo.txt")));
    // Port 1 on loopback gets no answer here, so the call below fails on transport after reading
    // this address.
    OpenProgramRegistry()->setValue(QStringLiteral("CatalogueURL"),
                                    QStringLiteral("http://127.0.0.1:1/x/firmwareinfo.txt"));
    EXPECT_EQ(CatalogueUrl(ProcessSettings()), QStringLiteral("http://127.0.0.1:1/x/firmwareinfo.txt"));
    QString address;
    // With no address argument, SelectFirmwarePackage reads the setting itself.
    EXPECT_FALSE(SelectFirmwarePackage(context, cache, address));
    // Removed before the assertions so an early return cannot leave the setting behind.
    OpenProgramRegistry()->remove(QStringLiteral("CatalogueURL"));
    ASSERT_EQ(Ui().Messages.size(), 1);
    EXPECT_TRUE(Ui().Messages.first().contains(QStringLiteral("произошла ошибка")));
    EXPECT_EQ(CatalogueUrl(ProcessSettings()), FirmwareCatalogueURL);
}

// A local catalogue that is not a regular file is refused at once: a FIFO would block the read.
TEST(CatalogueSelect, ALocalCatalogueMustBeARegularFile)
{
    TTestContext context;
    TPackageCache cache(context);
    const QString dir = tessaro::test::NewTempDir(QStringLiteral("stick"));
    // The FIFO carries the catalogue's usual file name inside a fresh directory.
    tessaro::test::TFifoGuard fifo(dir + QStringLiteral("/firmwareinfo.txt"));
    ASSERT_TRUE(fifo.Made);
    const struct
    {
        QString Catalogue;
        QString Says;
    } cases[] = {
        {fifo.Path(), fifo.Path() + QStringLiteral(" не является обычным файлом.")},
        {QStringLiteral("file://") + fifo.Path(), fifo.Path() + QStringLiteral(" не является обычным файлом.")},
        {dir, dir + QStringLiteral(" не является обычным файлом.")},
        {dir + QStringLiteral("/none.txt"), QStringLiteral("файл %1/none.txt не найден.").arg(dir)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Catalogue.toStdString());
        Ui().Messages.clear();
        QString address;
        EXPECT_FALSE(SelectFirmwarePackage(context, cache, address, c.Catalogue));
        // The reason is placed between the usual transport-error prefix and suffix.
        EXPECT_EQ(Ui().Messages,
                  QStringList {QStringLiteral("error: При загрузке файла с описанием программного обеспечания "
                                              "произошла ошибка: %1 Работа программы невозможна.")
                                   .arg(c.Says)});
    }
    EXPECT_FALSE(fifo.Released);
}
