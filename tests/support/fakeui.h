#pragma once

#include "util/uiport.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

namespace tessaro::test {

// A scripted user interface: answers are queued in advance, everything shown is recorded.
// A question with no queued answer is a test fault and fails the running test.
class TFakeUserInterface : public IUserInterface
{
public:
    // Every message box as "<kind>: <text>", kind one of plain, info, warning, error.
    QStringList Messages;
    // Every event in order, messages included ("caption: ...", "reboot: show ...", ...).
    QStringList Events;

    std::deque<bool> YesNoAnswers;
    std::deque<int> FirmwareChoices;
    std::deque<int> DeviceChoices;
    std::deque<bool> UpdatePromptAnswers;
    std::deque<QString> OpenFileAnswers;
    std::deque<QString> SaveFileAnswers;

    QList<TCatalogueChoiceEntry> LastCatalogue;
    TDeviceGrid LastDeviceGrid;
    int ProcessMessagesCalls = 0;
    int RebootPosition = 0;
    // Runs on every move of the reboot window's bar: what a person does while a flash waits.
    std::function<void()> WhileRebootWaits;
    // Texts the progress windows and visual logs received, as "show: ...", "progress: ...",
    // "hide", "log info: ...", "log debug: ...".
    QStringList ProgressEvents;
    // When set, every visual log also writes its lines into the log this makes (a real log window
    // in the window tests).
    std::function<std::unique_ptr<IVisualLog>(const QString &className)> MakeLogWindow;
    // ProgressEvents of the progress windows alone, without the log windows' lines.
    QStringList WindowEvents() const
    {
        QStringList windows;
        for (const QString &event : ProgressEvents)
            if (!event.startsWith(QLatin1String("log ")))
                windows << event;
        return windows;
    }

    void Reset();

    void ShowMessage(TMsgKind kind, const QString &text) override;
    bool AskYesNo(const QString &caption, const QString &text) override;
    void ProcessMessages() override { ++ProcessMessagesCalls; }
    void SetCaption(const QString &caption) override;
    QString Caption() const override { return FCaption; }
    int ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries) override;
    int ChooseLogicalDevice(const TDeviceGrid &grid) override;
    bool ShowUpdatePrompt(const QString &title, const QString &info) override;
    void ShowUnsupportedModel() override;
    QString ChooseOpenFile(const QString &initialFolder) override;
    // Recorded as "save file: <caption> | <suggested path>".
    QString ChooseSaveFile(const QString &caption, const QString &suggestedPath, const QString &filter) override;
    void ShowRebootProgress(const QString &caption, int minimum, int maximum, int position) override;
    void SetRebootProgress(int position) override
    {
        RebootPosition = position;
        if (WhileRebootWaits)
            WhileRebootWaits();
    }
    void HideRebootProgress() override;
    void ShowBusy(TBusyWindow window, const QString &caption) override;
    void HideBusy(TBusyWindow window) override;
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override;
    std::unique_ptr<IVisualLog> CreateVisualLog(const QString &className) override;

private:
    QString FCaption;
};

// The fake installed for the running test (reset before each test).
TFakeUserInterface &Ui();

} // namespace tessaro::test
