// What --jobs shows while several registers are checked at once: on a terminal every running
// register keeps one line with its latest bar and the lines said scroll above them; elsewhere each
// line is written as it came.
#include "cli/registerboard.h"
#include "cli/terminalui.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

// The screen a terminal shows after the escape sequences the board writes: cursor up, carriage
// return, clear to the end of the line or of the screen. Anything else it cannot show fails.
QStringList Screen(const QString &written)
{
    // The screen starts as one empty line with the cursor at row 0, column 0.
    QStringList lines {QString()};
    int row = 0, column = 0;
    // Only ESC [ with optional digits and then A (up), J (clear to end of screen) or K (clear to
    // end of line) is understood; an eight-character window is enough for such a sequence.
    static const QRegularExpression sequence(QStringLiteral("^\\x1b\\[(\\d*)([AJK])"));
    for (int i = 0; i < written.size();) {
        const QChar c = written.at(i);
        if (c == u'\x1b') {
            const QRegularExpressionMatch m = sequence.match(written.mid(i, 8));
            EXPECT_TRUE(m.hasMatch()) << "unknown sequence in " << written.mid(i, 8).toStdString();
            if (!m.hasMatch())
                return lines;
            // Empty digits give 0, so a bare A does not move the cursor. The row never goes above
            // 0.
            if (m.captured(2) == QLatin1String("A"))
                row = std::max(0, row - m.captured(1).toInt());
            else if (m.captured(2) == QLatin1String("K"))
                lines[row].truncate(column);
            else {
                // J clears the rest of the current line and drops every line below it.
                lines[row].truncate(column);
                while (lines.size() > row + 1)
                    lines.removeLast();
            }
            i += int(m.capturedLength());
            continue;
        }
        // CR returns to column 0. LF moves down a row and adds a line when the cursor passes the
        // last one. Any other character overwrites at the cursor or appends. Columns count QChars,
        // not display width.
        if (c == u'\r')
            column = 0;
        else if (c == u'\n') {
            ++row;
            column = 0;
            if (row == lines.size())
                lines.append(QString());
        } else {
            QString &line = lines[row];
            if (column < line.size())
                line[column] = c;
            else
                line.append(c);
            ++column;
        }
        ++i;
    }
    // A closing newline leaves an empty last line, which is dropped so the expected lists need no
    // trailing entry.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Expected lines are built with the same BarText the board is given, so the tests never depend on
// the bar's exact look.
QString Bar(const QString &caption, int percent)
{
    return BarText(caption, percent);
}

TEST(RegisterBoard, OnATerminalEachRunningRegisterKeepsOneLineBelowWhatWasSaid)
{
    QString written;
    QTextStream out(&written);
    {
        // true selects terminal mode, in which the board redraws its register lines with cursor-up
        // and clear sequences.
        TRegisterBoard board(out, true);
        board.Started(QStringLiteral("Касса 1"));
        board.Started(QStringLiteral("Касса 2"));
        board.Line(QStringLiteral("Касса 1"), Bar(QStringLiteral("Загрузка"), 10));
        board.Line(QStringLiteral("Касса 2"), Bar(QStringLiteral("Загрузка"), 20));
        board.Line(QStringLiteral("Касса 1"), QStringLiteral("information: Перевод в режим DFU"));
        board.Line(QStringLiteral("Касса 1"), Bar(QStringLiteral("Загрузка"), 60));
        board.Line(QStringLiteral("Касса 2"), Bar(QStringLiteral("Загрузка"), 70));
        out.flush();
        // The said line of Касса 1 has scrolled above both bar lines, and each bar line shows only
        // its latest value (60 and 70).
        EXPECT_EQ(Screen(written),
                  QStringList({QStringLiteral("[Касса 1] information: Перевод в режим DFU"),
                               QStringLiteral("[Касса 1] ") + Bar(QStringLiteral("Загрузка"), 60),
                               QStringLiteral("[Касса 2] ") + Bar(QStringLiteral("Загрузка"), 70)}));

        // A register that ends takes its line away; the others stay below what was said.
        board.Line(QStringLiteral("Касса 2"), Bar(QStringLiteral("Загрузка"), 100));
        // Finished removes the line of Касса 2 even at 100%. Касса 3 then shows "…" until its
        // first line arrives.
        board.Finished(QStringLiteral("Касса 2"));
        board.Started(QStringLiteral("Касса 3"));
        out.flush();
        EXPECT_EQ(Screen(written),
                  QStringList({QStringLiteral("[Касса 1] information: Перевод в режим DFU"),
                               QStringLiteral("[Касса 1] ") + Bar(QStringLiteral("Загрузка"), 60),
                               QStringLiteral("[Касса 3] …")}));
        board.Finished(QStringLiteral("Касса 1"));
        board.Finished(QStringLiteral("Касса 3"));
        out << "summary\n";
    }
    // Once every register has finished, no bar line is left, so only the said line and the text
    // written afterwards remain.
    EXPECT_EQ(Screen(written),
              QStringList({QStringLiteral("[Касса 1] information: Перевод в режим DFU"), QStringLiteral("summary")}));
}

TEST(RegisterBoard, OffATerminalEveryLineIsWrittenAsItCame)
{
    QString written;
    QTextStream out(&written);
    {
        // false selects plain mode. Each line is written once, with the "[name] " prefix and a
        // newline, and Started and Finished write nothing.
        TRegisterBoard board(out, false);
        board.Started(QStringLiteral("Касса 1"));
        board.Line(QStringLiteral("Касса 1"), Bar(QStringLiteral("Загрузка"), 10));
        board.Line(QStringLiteral("Касса 1"), QStringLiteral("plain line"));
        board.Finished(QStringLiteral("Касса 1"));
    }
    EXPECT_EQ(written,
              QStringLiteral("[Касса 1] ") + Bar(QStringLiteral("Загрузка"), 10)
                  + QStringLiteral("\n[Касса 1] plain line\n"));
}

// A line counts as a bar only if it is exactly BarText output. Bar-like brackets inside other
// text, or a real bar followed by more words, are not bars.
TEST(RegisterBoard, OnlyTheTerminalsOwnBarsAreTakenForBars)
{
    EXPECT_TRUE(IsBarText(Bar(QStringLiteral("Чтение таблиц"), 0)));
    EXPECT_TRUE(IsBarText(Bar(QStringLiteral("x"), 100)));
    EXPECT_FALSE(IsBarText(QStringLiteral("information: [####] 10%")));
    EXPECT_FALSE(IsBarText(Bar(QStringLiteral("x"), 50) + QStringLiteral(" and more")));
}

} // namespace
