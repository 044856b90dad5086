/*
 * Implements the user-interface port on a terminal: messages and questions go to the output
 * stream, and every progress source goes to the error stream through DrawBar, EndBar and
 * FinishBar. These share the bar state, and each writer of other output calls EndBar first, so an
 * open in-place bar line is ended before anything else is printed. The table code's progress
 * windows and logs are small classes that parse their JSON parameters and draw through this
 * object. Download progress lives in a TTerminalDownload made on the first ShowDownloadProgress
 * and destroyed by HideDownloadProgress.
 */
#include "terminalui.h"

#include "util/downloadprogress.h"
#include "util/interrupt.h"
#include "util/jsonread.h"
#include "util/usertexts.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tessaro {
namespace {

const QString DownloadOperation = QStringLiteral("Загрузка пакета");

QString KindTag(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Error:
        return QStringLiteral("error");
    case TMsgKind::Warning:
        return QStringLiteral("warning");
    case TMsgKind::Information:
        return QStringLiteral("info");
    case TMsgKind::Plain:
        return QStringLiteral("message");
    }
    // Reached only for a value outside the enumerators; the tag is then empty.
    return {};
}

using json = nlohmann::json;

// Members of the wrong type read as absent: the texts come from the table code, but a window
// must not fail on them.
const json &Member(const json &object, const char *key)
{
    // A static null value, so an absent member can still be returned by reference.
    static const json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}
QString TextMember(const json &object, const char *key)
{
    const json &v = Member(object, key);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
int IntMember(const json &object, const char *key)
{
    // Yields 0 whenever JsonInteger yields no value.
    return JsonInteger<int>(Member(object, key)).value_or(0);
}

// The table operations' progress window drawn as one bar: the tables done, with the table's name.
class TTerminalProgress : public IProgressWindow
{
public:
    explicit TTerminalProgress(TTerminalUserInterface &ui)
        : FUi(ui)
    { }
    // Caption and maximum come from form.controls.progress; the last entry named "progress1" sets
    // FMax. Without such an entry FMax stays 0.
    void Do_Show(QObject *, const QString &params) override
    {
        const json description = ReadPlainJsonOrDiscarded(params.toUtf8(), TInputKind::Progress);
        const json &form = Member(description, "form");
        FCaption = TextMember(form, "caption");
        FMax = 0;
        const json &bars = Member(Member(form, "controls"), "progress");
        if (bars.is_array()) {
            for (const json &bar : bars) {
                if (TextMember(bar, "name") == QLatin1String("progress1"))
                    FMax = IntMember(bar, "max");
            }
        }
    }
    // The minimum is 1, so with max 10 and progress1 at 5 the bar shows (5-1)*100/9 = 44%. An
    // update without a "progress" object draws nothing.
    void DoProgress(QObject *, const QString &params) override
    {
        const json update = ReadPlainJsonOrDiscarded(params.toUtf8(), TInputKind::Progress);
        const json &progress = Member(update, "progress");
        if (!progress.is_object())
            return;
        FUi.DrawBar(FCaption, TextMember(progress, "label1"), 1, FMax, IntMember(progress, "progress1"));
    }
    void Do_Hide(QObject *, const QString &) override { FUi.FinishBar(); }

private:
    TTerminalUserInterface &FUi;
    QString FCaption;
    int FMax = 0;
};

class TTerminalLog : public IVisualLog
{
public:
    TTerminalLog(TTerminalUserInterface &ui, QTextStream &err)
        : FUi(ui)
        , FErr(err)
    { }
    void Debug(const QString &message) override { Write(QStringLiteral("[DEBUG]"), message); }
    void Info(const QString &message) override { Write(QStringLiteral("[INFO ]"), message); }

private:
    // EndBar first, so a log line never lands on the end of an in-place bar.
    void Write(const QString &tag, const QString &message)
    {
        FUi.EndBar();
        FErr << tag << ' ' << TerminalText(message, true) << Qt::endl;
    }
    TTerminalUserInterface &FUi;
    QTextStream &FErr;
};

} // namespace

namespace {
constexpr int BarWidth = 30;
}

// Expects percent in 0..100, which DrawBar's clamp ensures; at 45, 45*30/100 gives 13 '#' and 17
// '-'.
QString BarText(const QString &caption, int percent)
{
    const int filled = percent * BarWidth / 100;
    return caption + QStringLiteral(" [") + QString(filled, u'#') + QString(BarWidth - filled, u'-')
        + QStringLiteral("] ") + QString::number(percent) + QLatin1Char('%');
}

bool IsBarText(const QString &line)
{
    // Only the tail is matched: a space, exactly BarWidth '#' or '-' in brackets, a space, one to
    // three digits and '%'. Any caption passes.
    static const QRegularExpression bar(QStringLiteral(" \\[[#-]{%1}\\] \\d{1,3}%$").arg(BarWidth));
    return bar.match(line).hasMatch();
}

// The package download on a terminal: a bar with bytes, rate and time left, drawn by the terminal
// port's bar (in place on a terminal, a line per tenth elsewhere). While it lives, Ctrl+C asks the
// download to stop instead of killing the program, so nothing half-made is left behind.
class TTerminalDownload
{
public:
    explicit TTerminalDownload(TTerminalUserInterface &ui);
    ~TTerminalDownload();
    TTerminalDownload(const TTerminalDownload &) = delete;
    TTerminalDownload &operator=(const TTerminalDownload &) = delete;

    // False once Ctrl+C was pressed.
    bool Show(const TDownloadProgress &progress);

private:
    TTerminalUserInterface &FUi;
    TInterruptScope FInterrupts;
};

TTerminalDownload::TTerminalDownload(TTerminalUserInterface &ui)
    : FUi(ui)
{ }

TTerminalDownload::~TTerminalDownload()
{
    FUi.FinishBar();
}

bool TTerminalDownload::Show(const TDownloadProgress &progress)
{
    // In thousandths, so that a package of any size fits the bar's int range.
    const int done = progress.Total > 0 ? int(std::min(progress.Received, progress.Total) * 1000 / progress.Total) : 0;
    // With the range 0..1000, 250 thousandths becomes 25% in DrawBar.
    FUi.DrawBar(DownloadOperation, DownloadProgressText(progress), 0, 1000, done);
    return !InterruptRequested();
}

TTerminalUserInterface::TTerminalUserInterface(TOptions options, QTextStream &out, QTextStream &err, QTextStream &in)
    : FOptions(std::move(options))
    , FOut(out)
    , FErr(err)
    , FIn(in)
    , FInPlace(FOptions.BarsInPlace.value_or(isatty(fileno(stderr)) != 0))
{ }

TTerminalUserInterface::~TTerminalUserInterface() = default;

bool TTerminalUserInterface::ShowDownloadProgress(const TDownloadProgress &progress)
{
    // The download object, and its Ctrl+C handling, lives from the first progress report until
    // HideDownloadProgress.
    if (!FDownload)
        FDownload = std::make_unique<TTerminalDownload>(*this);
    return FDownload->Show(progress);
}

void TTerminalUserInterface::HideDownloadProgress()
{
    FDownload.reset();
}

void TTerminalUserInterface::ShowMessage(TMsgKind kind, const QString &text)
{
    EndBar();
    FOut << KindTag(kind) << ": " << TerminalText(text, true) << Qt::endl;
}

QString TTerminalUserInterface::ReadLine()
{
    // Flushes so the prompt is visible before the read blocks; at end of input the answer is
    // empty.
    FOut.flush();
    return FIn.atEnd() ? QString() : FIn.readLine().trimmed();
}

bool TTerminalUserInterface::Ask(const QString &question, bool assumed)
{
    EndBar();
    // Under an assumed answer the question is echoed with "y" and nothing is read.
    if (assumed) {
        FOut << question << " [y/N] y (--yes)" << Qt::endl;
        return true;
    }
    FOut << question << " [y/N] ";
    const QString answer = ReadLine().toLower();
    // Compared after trimming and lowering case, so "Да" or " YES " mean yes; anything else, empty
    // included, is No.
    return answer == QStringLiteral("y") || answer == QStringLiteral("yes") || answer == QStringLiteral("д")
        || answer == QStringLiteral("да");
}

bool TTerminalUserInterface::AskYesNo(const QString &caption, const QString &text)
{
    return Ask(QStringLiteral("warning: %1: %2").arg(TerminalText(caption), TerminalText(text, true)),
               FOptions.AssumeYes);
}

bool TTerminalUserInterface::ConfirmRisk(const QString &caption, const QString &text)
{
    // Always passes false, so --yes never answers this question.
    return Ask(QStringLiteral("warning: %1: %2").arg(TerminalText(caption), TerminalText(text, true)), false);
}

void TTerminalUserInterface::SetCaption(const QString &caption)
{
    // A repeated caption prints nothing.
    if (caption == Caption())
        return;
    TNullUserInterface::SetCaption(caption);
    EndBar();
    FOut << "== " << TerminalText(caption) << Qt::endl;
}

int TTerminalUserInterface::ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries)
{
    EndBar();
    for (int i = 0; i < entries.size(); ++i)
        FOut << QStringLiteral("%1. %2").arg(i + 1).arg(TerminalText(entries[i].Name)) << Qt::endl;
    // An answer given by the Package option is used as if typed.
    QString answer = FOptions.Package;
    if (answer.isEmpty()) {
        FOut << "Package number (empty to leave): ";
        answer = ReadLine();
    }
    if (answer.isEmpty())
        return -1;
    bool isNumber = false;
    const int number = answer.toInt(&isNumber);
    // A number out of range is tried as an exact name next; "3" against two entries matches only
    // an entry named "3".
    if (isNumber && number >= 1 && number <= entries.size())
        return number - 1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].Name == answer)
            return i;
    }
    FOut << "error: no package " << TerminalText(answer) << " in the catalogue" << Qt::endl;
    return -1;
}

int TTerminalUserInterface::ChooseLogicalDevice(const TDeviceGrid &grid)
{
    EndBar();
    FOut << "   " << TerminalText(grid.Header.join(QStringLiteral(" | "))) << Qt::endl;
    // Rows are numbered from 0 here, unlike the 1-based catalogue list.
    for (int i = 0; i < grid.Rows.size(); ++i) {
        const bool allowed = i < grid.Enabled.size() && grid.Enabled[i];
        FOut << QStringLiteral("%1. ").arg(i) << TerminalText(grid.Rows[i].join(QStringLiteral(" | ")))
             << (allowed ? "" : "  (cannot be chosen)") << Qt::endl;
    }
    int row = FOptions.Device;
    if (row < 0) {
        FOut << "Device number (empty to cancel): ";
        bool ok = false;
        // Empty or non-numeric input cancels without an error line.
        row = ReadLine().toInt(&ok);
        if (!ok)
            return -1;
    }
    // QList::value yields false for a row past Enabled's end, so such a row is refused too.
    if (row < 0 || row >= grid.Rows.size() || !grid.Enabled.value(row)) {
        FOut << "error: device " << row << " cannot be chosen" << Qt::endl;
        return -1;
    }
    return row;
}

bool TTerminalUserInterface::ShowUpdatePrompt(const QString &title, const QString &info)
{
    EndBar();
    FOut << "Доступно обновление: " << TerminalText(title) << Qt::endl;
    const QString shown = TerminalText(info, true);
    if (!shown.isEmpty())
        FOut << shown << Qt::endl;
    return Ask(QStringLiteral("Обновить?"), FOptions.AssumeYes);
}

void TTerminalUserInterface::ShowUnsupportedModel()
{
    ShowMessage(TMsgKind::Plain, texts::UnsupportedModel);
}

QString TTerminalUserInterface::ChooseOpenFile(const QString &initialFolder)
{
    EndBar();
    FOut << "File to open (in " << TerminalText(initialFolder) << "; empty to cancel): ";
    return ReadLine();
}

void TTerminalUserInterface::ShowRebootProgress(const QString &caption, int minimum, int maximum, int position)
{
    FRebootCaption = caption;
    FRebootMin = minimum;
    FRebootMax = maximum;
    // Resets FLastDrawn so the new operation draws at once even at an already shown percent.
    FLastDrawn = -1;
    DrawBar(caption, {}, minimum, maximum, position);
}

void TTerminalUserInterface::SetRebootProgress(int position)
{
    DrawBar(FRebootCaption, {}, FRebootMin, FRebootMax, position);
}

void TTerminalUserInterface::HideRebootProgress()
{
    FinishBar();
}

void TTerminalUserInterface::ShowBusy(TBusyWindow, const QString &caption)
{
    // An empty caption prints nothing and leaves an open bar as it is.
    if (caption.isEmpty())
        return;
    EndBar();
    FOut << TerminalText(caption) << "..." << Qt::endl;
}

void TTerminalUserInterface::DrawBar(const QString &operation, const QString &detail, int minimum, int maximum,
                                     int position)
{
    // The span is at least 1, so max <= min divides by 1. 64-bit arithmetic keeps position -
    // minimum from overflowing int.
    const qint64 span = std::max<qint64>(1, qint64(maximum) - minimum);
    const int percent = int(std::clamp((qint64(position) - minimum) * 100 / span, qint64(0), qint64(100)));
    const QString caption = TerminalText(detail.isEmpty() ? operation : operation + QLatin1Char(' ') + detail);
    if (FInPlace && FBarOpen && percent == FLastDrawn && caption == FLastCaption)
        return; // redraw only when something changes
    FLastDrawn = percent;
    FLastCaption = caption;
    const QString bar = BarText(caption, percent);
    if (FInPlace) {
        // The line is left open without a newline; EndBar or the next draw's '\r' takes it over.
        FErr << '\r' << bar << "\x1b[K"; // clear what a longer caption left behind
        FBarOpen = true;
        FErr.flush();
        return;
    }
    // A log file gets a line when the operation starts and when it reaches a new tenth; the
    // details (the table being read) change far more often than that.
    const int tenth = percent / 10;
    FLastBar = bar;
    // The comparison uses the operation, not the caption, so detail changes alone write nothing.
    // Percents 0, 5, 12 write lines at 0 and 12; the 5 is kept unwritten in FLastBar.
    if (operation == FOperation && tenth == FLastTenth) {
        FLastBarWritten = false;
        return;
    }
    FOperation = operation;
    FLastTenth = tenth;
    FLastBarWritten = true;
    FErr << bar << Qt::endl;
}

void TTerminalUserInterface::EndBar()
{
    // Only in-place drawing opens a bar, so off a terminal this does nothing.
    if (!FBarOpen)
        return;
    FErr << Qt::endl;
    FBarOpen = false;
    // Forces the next DrawBar to draw on the fresh line even at the same percent.
    FLastDrawn = -1;
}

void TTerminalUserInterface::FinishBar()
{
    EndBar();
    // Writes the final state if the last tenth's line did not show it; 91% written, then 97%
    // drawn, writes the 97% bar here.
    if (!FInPlace && !FLastBarWritten)
        FErr << FLastBar << Qt::endl;
    // Resets the state so the next operation writes its first line even under the same name.
    FOperation.clear();
    FLastTenth = -1;
    FLastBar.clear();
    FLastBarWritten = true;
}

std::unique_ptr<IProgressWindow> TTerminalUserInterface::CreateProgressWindow()
{
    // The window and the log below keep a reference to this object and must not outlive it.
    return std::make_unique<TTerminalProgress>(*this);
}

std::unique_ptr<IVisualLog> TTerminalUserInterface::CreateVisualLog(const QString &)
{
    return std::make_unique<TTerminalLog>(*this, FErr);
}

} // namespace tessaro
