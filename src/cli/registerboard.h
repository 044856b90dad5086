#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

namespace tessaro {

// What the registers checked at the same time tell people, each line headed "[name] ". On a
// terminal their progress bars do not scroll: below the lines said so far stands one line per
// running register with its latest bar, redrawn in place. Elsewhere (a pipe, a log file) every
// line is written as it comes, bars included.
class TRegisterBoard
{
public:
    TRegisterBoard(QTextStream &out, bool inPlace);
    ~TRegisterBoard();
    TRegisterBoard(const TRegisterBoard &) = delete;
    TRegisterBoard &operator=(const TRegisterBoard &) = delete;

    // A register's run has started: on a terminal it gets its line.
    void Started(const QString &name);
    // A line of the register's run.
    void Line(const QString &name, const QString &text);
    // Its run has ended: its line goes (what it said stays above).
    void Finished(const QString &name);

private:
    struct TRow
    {
        QString Name;
        QString Shown;
    };
    void Said(const QString &name, const QString &text);
    void Clear();
    void Draw();
    int RowOf(const QString &name) const;

    QTextStream &FOut;
    const bool FInPlace;
    std::vector<TRow> FRows;
    int FDrawn = 0; // board lines on the screen below the lines said
};

} // namespace tessaro
