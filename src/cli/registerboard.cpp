/*
 * Shows parallel registers' lines with a block of live bar rows, one per running register, kept
 * below the text already written. Each change erases the block with ANSI codes and redraws it, so
 * a said line lands above it. Off a terminal Started adds no row, so RowOf finds none, every line
 * goes straight out through Said, and Clear has nothing to erase.
 */
#include "registerboard.h"

#include "cli/terminalui.h"
#include "util/displaytext.h"

namespace tessaro {

TRegisterBoard::TRegisterBoard(QTextStream &out, bool inPlace)
    : FOut(out)
    , FInPlace(inPlace)
{ }

TRegisterBoard::~TRegisterBoard()
{
    // Erases the remaining rows on destruction; lines already said stay on screen.
    Clear();
    FOut.flush();
}

void TRegisterBoard::Started(const QString &name)
{
    if (!FInPlace)
        return;
    FRows.push_back({name, QStringLiteral("…")});
    Clear();
    Draw();
}

void TRegisterBoard::Line(const QString &name, const QString &text)
{
    const int row = RowOf(name);
    // Text that is not a bar, a register without a row, or any line off a terminal goes out as a
    // said line above the board.
    if (!FInPlace || row < 0 || !IsBarText(text)) {
        Said(name, text);
        return;
    }
    // An unchanged bar skips the erase and redraw.
    if (FRows[row].Shown == text)
        return;
    FRows[row].Shown = text;
    Clear();
    Draw();
}

void TRegisterBoard::Finished(const QString &name)
{
    const int row = RowOf(name);
    if (row < 0)
        return;
    FRows.erase(FRows.begin() + row);
    Clear();
    Draw();
}

void TRegisterBoard::Said(const QString &name, const QString &text)
{
    Clear();
    FOut << '[' << TerminalText(name) << "] " << text << '\n';
    Draw();
}

// Takes the board off the screen: the cursor goes back to where the board began.
void TRegisterBoard::Clear()
{
    // Moves the cursor up FDrawn lines, back to column 0, then erases to the end of the screen;
    // two drawn rows send "\x1b[2A\r\x1b[J".
    if (FDrawn > 0)
        FOut << "\x1b[" << FDrawn << "A\r\x1b[J";
    FDrawn = 0;
}

void TRegisterBoard::Draw()
{
    for (const TRow &row : FRows)
        FOut << '[' << TerminalText(row.Name) << "] " << row.Shown << "\x1b[K\n";
    FDrawn = int(FRows.size());
    FOut.flush();
}

int TRegisterBoard::RowOf(const QString &name) const
{
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Name == name)
            return int(i);
    return -1;
}

} // namespace tessaro
