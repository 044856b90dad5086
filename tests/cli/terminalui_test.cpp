// What tessaro-cli prints: outside text can never reach the terminal as control sequences, and a
// log file gets a bounded number of progress lines.
#include "cli/terminalui.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

// Bundles string-backed stdout, stderr and stdin streams with a TTerminalUserInterface that writes
// to them, so a test reads back exactly what would have reached the terminal. Members are built in
// declaration order, so the strings and streams exist before Ui is constructed from Out, Err and
// In.
struct TTerminal
{
    // inPlace selects whether progress bars are redrawn on one line, as on a terminal, or written
    // as separate lines, as into a log file; package becomes the Package option.
    explicit TTerminal(bool inPlace = false, const QString &package = QStringLiteral("1"))
        : Out(&OutText)
        , Err(&ErrText)
        , In(&InText)
        , Ui(Options(inPlace, package), Out, Err, In)
    { }
    // AssumeYes lets the update prompt in the escaping test return true with nothing in In. With
    // Package "1" and Device 0, the firmware and device choices in that test come back as index 0.
    static TTerminalUserInterface::TOptions Options(bool inPlace, const QString &package)
    {
        TTerminalUserInterface::TOptions options;
        options.AssumeYes = true;
        options.Package = package;
        options.Device = 0;
        options.BarsInPlace = inPlace;
        return options;
    }
    // Err is flushed first because QTextStream buffers, and ErrText could otherwise miss the last
    // writes. Empty parts are skipped, so a trailing newline adds no empty line.
    QStringList ErrLines()
    {
        Err.flush();
        return ErrText.split(u'\n', Qt::SkipEmptyParts);
    }
    QString OutText, ErrText, InText;
    QTextStream Out, Err, In;
    TTerminalUserInterface Ui;
};

// The ESC character that starts every control sequence used in these tests.
const QString Esc = QStringLiteral("\x1b");

// Builds the JSON for a progress window as the device sends it: a caption and two progress
// controls. Only progress1's max varies, and the tests expect the caption and progress1 to make up
// the printed line.
QString Description(int tables)
{
    return QStringLiteral(R"({"func":{"type":"notify","name":"showprogress"},"form":{"caption":"Сохранение таблиц.",)"
                          R"("left":3,"top":3,"width":-2,"height":-9,"controls":{"progress":[)"
                          R"({"left":25,"top":25,"width":-1,"height":17,"min":1,"max":%1,"pos":1,"name":"progress1"},)"
                          R"({"left":25,"top":65,"width":-1,"height":17,"min":1,"max":50,"pos":1,"name":"progress2"}],)"
                          R"("label":[]}}})")
        .arg(tables);
}

// Builds a progress update that moves progress1 to table and sets label1 to name. The tests expect
// label1 to follow the caption in the printed line.
QString Update(int table, const QString &name)
{
    return QStringLiteral(R"({"progress":{"progress1":%1,"progress2":1,"label1":"%2","label2":"f"}})")
        .arg(table)
        .arg(name);
}

} // namespace

// ESC, the other C0 controls, DEL and the C1 character 0x9B are shown as uppercase \xHH. With
// KeepLineBreaks, CRLF becomes LF but a lone CR is still escaped. Without it, CR and LF are both
// escaped, so outside text cannot start a fake line. Cyrillic text and backslashes pass unchanged.
TEST(TerminalText, ControlCharactersAreShownVisibly)
{
    const struct
    {
        QString Text;
        bool KeepLineBreaks;
        QString Shown;
    } cases[] = {
        {Esc + QStringLiteral("]0;title\a"), false, QStringLiteral("\\x1B]0;title\\x07")},
        {Esc + QStringLiteral("[2J") + Esc + QStringLiteral("[31mred"), false, QStringLiteral("\\x1B[2J\\x1B[31mred")},
        {QStringLiteral("a\tb\x7f") + QChar(0x9B) + QStringLiteral("c"), false, QStringLiteral("a\\x09b\\x7F\\x9Bc")},
        {QString(QChar(0)) + QStringLiteral("\x01\x1f"), false, QStringLiteral("\\x00\\x01\\x1F")},
        {QStringLiteral("line 1\r\nline 2\nline 3"), true, QStringLiteral("line 1\nline 2\nline 3")},
        {QStringLiteral("over\rwrite"), true, QStringLiteral("over\\x0Dwrite")},
        {QStringLiteral("name\r\nfake line"), false, QStringLiteral("name\\x0D\\x0Afake line")},
        {QStringLiteral("Касса №1 (C:\\ecr\\)"), false, QStringLiteral("Касса №1 (C:\\ecr\\)")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerminalText(c.Text, c.KeepLineBreaks), c.Shown) << c.Text.toStdString();
}

// Feeds escape sequences into every kind of output: a message, the firmware list, the device grid
// and the update prompt. It then checks that no raw ESC or CR reaches Out and that each item
// appears as one escaped line.
TEST(TerminalText, OutsideTextReachesTheTerminalEscapedAndLineBreaksOfMessagesStay)
{
    TTerminal t;
    // The CRLF inside the message splits it into two printed lines. Only the first carries the
    // "error: " prefix, and the second begins with the escaped sequence.
    t.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Параметр x не найден.\r\n") + Esc + QStringLiteral("[2Jgone"));
    EXPECT_EQ(t.Ui.ChooseFirmware(
                  {{QStringLiteral("Пакет") + Esc + QStringLiteral("[8m"), {}}, {QStringLiteral("two\rlines"), {}}}),
              0);
    TDeviceGrid grid;
    grid.Header = {QStringLiteral("Name")};
    grid.Rows = {{QStringLiteral("Касса") + Esc + QStringLiteral("]0;x\a")}};
    grid.Enabled = {true};
    EXPECT_EQ(t.Ui.ChooseLogicalDevice(grid), 0);
    EXPECT_TRUE(t.Ui.ShowUpdatePrompt(QStringLiteral("C.2") + Esc + QStringLiteral("[A"),
                                      QStringLiteral("first\r\nsecond") + Esc + QStringLiteral("[K")));
    t.Out.flush();
    EXPECT_FALSE(t.OutText.contains(Esc));
    EXPECT_FALSE(t.OutText.contains(u'\r'));
    // No CR is left in the output, so splitting on LF gives whole lines to compare. Firmware
    // entries are numbered from 1 and grid rows from 0.
    const QStringList lines = t.OutText.split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("error: Параметр x не найден.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("\\x1B[2Jgone")));
    EXPECT_TRUE(lines.contains(QStringLiteral("1. Пакет\\x1B[8m")));
    EXPECT_TRUE(lines.contains(QStringLiteral("2. two\\x0Dlines")));
    EXPECT_TRUE(lines.contains(QStringLiteral("0. Касса\\x1B]0;x\\x07")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Доступно обновление: C.2\\x1B[A")));
    EXPECT_TRUE(lines.contains(QStringLiteral("second\\x1B[K")));

    // Names from the device in the progress lines, and the log lines.
    const auto progress = t.Ui.CreateProgressWindow();
    progress->Do_Show(nullptr, Description(2));
    progress->DoProgress(nullptr, Update(1, QStringLiteral("\\u001b[31mТаблица")));
    progress->Do_Hide(nullptr, {});
    // The visual log writes to Err, prefixed with "[INFO ] ".
    t.Ui.CreateVisualLog(QStringLiteral("x"))->Info(QStringLiteral("read ") + Esc + QStringLiteral("c"));
    const QStringList err = t.ErrLines();
    EXPECT_FALSE(t.ErrText.contains(Esc));
    // Without in-place bars, stderr holds one finished progress line and one log line.
    ASSERT_EQ(err.size(), 2);
    EXPECT_TRUE(err[0].startsWith(QStringLiteral("Сохранение таблиц. \\x1B[31mТаблица [")));
    EXPECT_EQ(err[1], QStringLiteral("[INFO ] read \\x1Bc"));
}

// Off a terminal, progress is written as a line for each tenth reached, plus a final line when the
// window hides. The line count is bounded even for 19000 tables. In the second case the window
// hides at about half, and the last line shows 50% with 15 of the 30 bar cells filled.
TEST(TerminalProgress, OffATerminalALinePerTenthAndAFinalLine)
{
    const struct
    {
        int Tables;
        int StopAt; // the last table reported before the window hides
        int MaxLines;
        const char *LastLine;
    } cases[] = {
        {19000, 19000, 11, "Сохранение таблиц. t19000 [##############################] 100%"},
        {19000, 9549, 7, "Сохранение таблиц. t9549 [###############---------------] 50%"},
        {3, 3, 3, "Сохранение таблиц. t3 [##############################] 100%"},
    };
    // A fresh TTerminal for each case keeps output from earlier cases out of the count.
    for (const auto &c : cases) {
        TTerminal t;
        const auto progress = t.Ui.CreateProgressWindow();
        progress->Do_Show(nullptr, Description(c.Tables));
        for (int table = 1; table <= c.StopAt; ++table)
            progress->DoProgress(nullptr, Update(table, QStringLiteral("t%1").arg(table)));
        // Hiding writes the final line even when the last update was below 100%.
        progress->Do_Hide(nullptr, {});
        const QStringList lines = t.ErrLines();
        EXPECT_LE(lines.size(), c.MaxLines) << c.Tables << "/" << c.StopAt;
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.LastLine)) << c.Tables << "/" << c.StopAt;
        // Lines written as a log are never redrawn, so no carriage return appears.
        EXPECT_FALSE(t.ErrText.contains(u'\r'));
    }
}

// In place, each redraw starts with CR and ends with ESC[K, which clears the rest of the old line.
// The only newline is written when the window hides.
TEST(TerminalProgress, OnATerminalTheBarIsRedrawnInPlace)
{
    TTerminal t(true);
    const auto progress = t.Ui.CreateProgressWindow();
    progress->Do_Show(nullptr, Description(100));
    for (int table = 1; table <= 100; ++table)
        progress->DoProgress(nullptr, Update(table, QStringLiteral("t")));
    progress->Do_Hide(nullptr, {});
    t.Err.flush();
    // One newline for the whole run: the bar stays on a single terminal line until it hides.
    EXPECT_EQ(t.ErrText.count(u'\n'), 1);
    EXPECT_EQ(t.ErrText.count(u'\r'), 100); // every percent, none twice
    EXPECT_TRUE(t.ErrText.endsWith(QStringLiteral("100%\x1b[K\n")));
}
