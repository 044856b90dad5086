#pragma once

#include "util/displaytext.h"
#include "util/uiport.h"

#include <QString>
#include <QTextStream>
#include <memory>
#include <optional>

namespace tessaro {

class TTerminalDownload;

// A progress bar as the terminal shows it: "caption [#####-----] 45%".
QString BarText(const QString &caption, int percent);
// Whether a line is such a bar (a register's run writes its bars as lines for the run above it).
bool IsBarText(const QString &line);

// The user-interface port on a terminal: messages printed whole with their kind, questions asked
// on standard input (or answered by options), progress drawn as bars on standard error.
class TTerminalUserInterface : public TNullUserInterface
{
public:
    struct TOptions
    {
        bool AssumeYes = false; // accept update prompts and "continue?" questions
        QString Package; // catalogue entry: 1-based number or exact name; empty: ask
        int Device = -1; // logical-device row (0-based); -1: ask
        // Bars redrawn in place (a terminal) or a line per tenth of each operation (a log file);
        // unset: decided by whether standard error is a terminal.
        std::optional<bool> BarsInPlace;
    };

    TTerminalUserInterface(TOptions options, QTextStream &out, QTextStream &err, QTextStream &in);
    ~TTerminalUserInterface() override;

    // The logical-device row the next choice takes (--all-devices goes through them in turn).
    void SetDevice(int row) { FOptions.Device = row; }

    void ShowMessage(TMsgKind kind, const QString &text) override;
    bool AskYesNo(const QString &caption, const QString &text) override;
    // Asked on the terminal even under --yes; no answer (end of input) is No.
    bool ConfirmRisk(const QString &caption, const QString &text) override;
    void SetCaption(const QString &caption) override;
    int ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries) override;
    int ChooseLogicalDevice(const TDeviceGrid &grid) override;
    bool ShowUpdatePrompt(const QString &title, const QString &info) override;
    void ShowUnsupportedModel() override;
    QString ChooseOpenFile(const QString &initialFolder) override;
    void ShowRebootProgress(const QString &caption, int minimum, int maximum, int position) override;
    void SetRebootProgress(int position) override;
    void HideRebootProgress() override;
    void ShowBusy(TBusyWindow window, const QString &caption) override;
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override;
    std::unique_ptr<IVisualLog> CreateVisualLog(const QString &className) override;
    bool ShowDownloadProgress(const TDownloadProgress &progress) override;
    void HideDownloadProgress() override;

    // A bar "operation detail [#####-----] 45%" on the error stream: redrawn in place on a
    // terminal; elsewhere one line per tenth of the operation.
    void DrawBar(const QString &operation, const QString &detail, int minimum, int maximum, int position);
    // Ends the bar's line before other output; the operation may go on drawing.
    void EndBar();
    // The operation is over: off a terminal its last state is written if no line showed it yet.
    void FinishBar();

private:
    bool Ask(const QString &question, bool assumed);
    QString ReadLine();

    TOptions FOptions;
    QTextStream &FOut;
    QTextStream &FErr;
    QTextStream &FIn;
    QString FRebootCaption;
    int FRebootMin = 0;
    int FRebootMax = 0;
    bool FInPlace;
    int FLastDrawn = -1;
    QString FLastCaption;
    bool FBarOpen = false;
    // Off a terminal: the operation drawn, the tenth of it last written, and the last bar with
    // whether it was written.
    QString FOperation;
    int FLastTenth = -1;
    QString FLastBar;
    bool FLastBarWritten = true;
    std::unique_ptr<TTerminalDownload> FDownload; // while a download runs
};

} // namespace tessaro
