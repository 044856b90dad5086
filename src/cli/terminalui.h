#pragma once

#include "util/uiport.h"

#include <QString>
#include <QTextStream>

namespace tessaro {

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
    };

    TTerminalUserInterface(TOptions options, QTextStream &out, QTextStream &err, QTextStream &in);

    void ShowMessage(TMsgKind kind, const QString &text) override;
    bool AskYesNo(const QString &caption, const QString &text) override;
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

    // A bar "caption [#####-----] 45%" redrawn in place on the error stream.
    void DrawBar(const QString &caption, int minimum, int maximum, int position);
    void EndBar();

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
    int FLastDrawn = -1;
    QString FLastCaption;
    bool FBarOpen = false;
};

} // namespace tessaro
