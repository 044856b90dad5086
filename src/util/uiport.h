#pragma once

#include "downloadprogress.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tessaro {

// How the logic reaches a person. The Qt windows, the terminal front end and the tests' scripted
// fake implement it; logic never includes a widget header.

enum class TMsgKind {
    Plain, // a plain message box (no icon)
    Information, // a final result
    Warning,
    Error, // an error box with one OK button
};

// One entry of the firmware catalogue as the choice window lists it.
struct TCatalogueChoiceEntry
{
    QString Name;
    QString Description;
};

// The logical-device list as the choice window draws it: a header row, one row per device and
// whether each row may be chosen. Configure (the "Настроить" button) lets the driver's settings
// be edited and returns the refilled grid.
struct TDeviceGrid
{
    QStringList Header;
    QList<QStringList> Rows;
    QList<bool> Enabled;
    int Selected = -1;
    std::function<TDeviceGrid()> Configure;
    // OK or a double click on a row (index into Rows): makes that device the driver's active
    // one; false (a row that may not be chosen, or the driver refused) keeps the window open.
    std::function<bool(int row)> Select;
};

// The progress window of the table operations: a JSON description, JSON updates, hide.
class IProgressWindow
{
public:
    virtual ~IProgressWindow() = default;
    virtual void Do_Show(QObject *sender, const QString &params) = 0;
    virtual void DoProgress(QObject *sender, const QString &params) = 0;
    virtual void Do_Hide(QObject *sender, const QString &params) = 0;
};

// The on-screen log of the table operations.
class IVisualLog
{
public:
    virtual ~IVisualLog() = default;
    virtual void Debug(const QString &message) = 0;
    virtual void Info(const QString &message) = 0;
};

enum class TBusyWindow {
    Start, // the start-up busy animation shown while the reporter starts
    Progress, // the animation shown while settings are reset or tables are written
};

class IUserInterface
{
public:
    virtual ~IUserInterface() = default;

    // Modal message box of the given kind with one OK button.
    virtual void ShowMessage(TMsgKind kind, const QString &text) = 0;
    // Modal warning with Yes and No; true for Yes.
    virtual bool AskYesNo(const QString &caption, const QString &text) = 0;
    // The same for a question whose Yes puts the register at risk: No is the default, and an
    // answer given in advance for every question (the terminal's --yes) does not answer it.
    virtual bool ConfirmRisk(const QString &caption, const QString &text) { return AskYesNo(caption, text); }
    // Lets the windows repaint and take input during long work.
    virtual void ProcessMessages() = 0;

    virtual void SetCaption(const QString &caption) = 0;
    virtual QString Caption() const = 0;

    // The catalogue choice: the index of the chosen entry, or -1 when the user leaves.
    virtual int ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries) = 0;
    // The logical-device choice: the chosen row, or -1 when cancelled.
    virtual int ChooseLogicalDevice(const TDeviceGrid &grid) = 0;
    // The update prompt: true when the user pressed "Обновить".
    virtual bool ShowUpdatePrompt(const QString &title, const QString &info) = 0;
    // The unsupported-model notice (modal).
    virtual void ShowUnsupportedModel() = 0;
    // A file to open, or empty when cancelled.
    virtual QString ChooseOpenFile(const QString &initialFolder) = 0;

    // The flashing/restart progress window (not modal).
    virtual void ShowRebootProgress(const QString &caption, int minimum, int maximum, int position) = 0;
    virtual void SetRebootProgress(int position) = 0;
    virtual void HideRebootProgress() = 0;

    // The busy animations (not modal).
    virtual void ShowBusy(TBusyWindow window, const QString &caption) = 0;
    virtual void HideBusy(TBusyWindow window) = 0;

    virtual std::unique_ptr<IProgressWindow> CreateProgressWindow() = 0;
    virtual std::unique_ptr<IVisualLog> CreateVisualLog(const QString &className) = 0;

    // The package download as it goes (not modal): false once the user asked to cancel it.
    virtual bool ShowDownloadProgress(const TDownloadProgress &) { return true; }
    // The download is over, whichever way it ended.
    virtual void HideDownloadProgress() { }
    // Where to save a file: the path chosen (starting from suggestedPath), or empty when
    // cancelled. filter is a file dialog's filter ("PDF (*.pdf)"). A port that cannot ask says empty.
    virtual QString ChooseSaveFile(const QString & /*caption*/, const QString & /*suggestedPath*/,
                                   const QString & /*filter*/)
    {
        return {};
    }
};

// The process-wide port. Until one is installed, a quiet default writes messages to the
// diagnostic output and declines every question.
IUserInterface &UserInterface();
// Installs a port (not owned); nullptr restores the quiet default. Returns the previous one.
IUserInterface *SetUserInterface(IUserInterface *ui);

// A port that shows nothing; subclasses override what they need.
class TNullUserInterface : public IUserInterface
{
public:
    void ShowMessage(TMsgKind kind, const QString &text) override;
    bool AskYesNo(const QString &, const QString &) override { return false; }
    void ProcessMessages() override { }
    void SetCaption(const QString &caption) override { FCaption = caption; }
    QString Caption() const override { return FCaption; }
    int ChooseFirmware(const QList<TCatalogueChoiceEntry> &) override { return -1; }
    int ChooseLogicalDevice(const TDeviceGrid &) override { return -1; }
    bool ShowUpdatePrompt(const QString &, const QString &) override { return false; }
    void ShowUnsupportedModel() override { }
    QString ChooseOpenFile(const QString &) override { return {}; }
    void ShowRebootProgress(const QString &, int, int, int) override { }
    void SetRebootProgress(int) override { }
    void HideRebootProgress() override { }
    void ShowBusy(TBusyWindow, const QString &) override { }
    void HideBusy(TBusyWindow) override { }
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override;
    std::unique_ptr<IVisualLog> CreateVisualLog(const QString &className) override;

private:
    QString FCaption;
};

} // namespace tessaro
