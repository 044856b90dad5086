/*
 * Implements the scripted user interface. Each method that shows something appends one text line
 * to Events, and message boxes also go to Messages. Each question pops the front of its own queue
 * through Next. When no answer is queued, a non-fatal failure is recorded and the question gets a
 * refusing fallback: false, -1 or an empty path. Progress windows and visual logs from the factory
 * methods hold a reference to ProgressEvents, so their lines stay in one list, in order, while the
 * fake lives.
 */
#include "fakeui.h"

#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

// Gives the word that starts each Messages line; for example, Warning with "Low battery" becomes
// "warning: Low battery".
QString KindText(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Plain:
        return QStringLiteral("plain");
    case TMsgKind::Information:
        return QStringLiteral("info");
    case TMsgKind::Warning:
        return QStringLiteral("warning");
    case TMsgKind::Error:
        return QStringLiteral("error");
    }
    // A value outside the four kinds gives empty text, so the line reads ": <text>".
    return {};
}

// Takes answers first in, first out. ADD_FAILURE is non-fatal, so the program under test goes on
// with the fallback and the test still fails.
template<typename T> T Next(std::deque<T> &queue, const char *what, T fallback)
{
    if (queue.empty()) {
        ADD_FAILURE() << "The program asked for " << what << " but the test queued no answer";
        return fallback;
    }
    T value = queue.front();
    queue.pop_front();
    return value;
}

// The QObject argument is ignored; only the params text is recorded, as "show: <params>",
// "progress: <params>" or "hide".
class TFakeProgressWindow : public IProgressWindow
{
public:
    explicit TFakeProgressWindow(QStringList &events)
        : FEvents(events)
    { }
    void Do_Show(QObject *, const QString &params) override { FEvents << QStringLiteral("show: ") + params; }
    void DoProgress(QObject *, const QString &params) override { FEvents << QStringLiteral("progress: ") + params; }
    void Do_Hide(QObject *, const QString &) override { FEvents << QStringLiteral("hide"); }

private:
    QStringList &FEvents;
};

// Records each line into the shared list first and then forwards it to the window it owns, if
// there is one.
class TFakeVisualLog : public IVisualLog
{
public:
    TFakeVisualLog(QStringList &events, std::unique_ptr<IVisualLog> window)
        : FEvents(events)
        , FWindow(std::move(window))
    { }
    void Debug(const QString &message) override
    {
        FEvents << QStringLiteral("log debug: ") + message;
        // The window is null when MakeLogWindow was unset at creation.
        if (FWindow)
            FWindow->Debug(message);
    }
    void Info(const QString &message) override
    {
        FEvents << QStringLiteral("log info: ") + message;
        if (FWindow)
            FWindow->Info(message);
    }

private:
    QStringList &FEvents;
    std::unique_ptr<IVisualLog> FWindow;
};

} // namespace

// Assigning a fresh object empties every queue and list and clears the callbacks and the caption.
// Windows already made keep their reference to this object's ProgressEvents.
void TFakeUserInterface::Reset()
{
    *this = TFakeUserInterface();
}

void TFakeUserInterface::ShowMessage(TMsgKind kind, const QString &text)
{
    Messages << KindText(kind) + QStringLiteral(": ") + text;
    // The same line also goes into Events, so a message keeps its place among the other events.
    Events << Messages.back();
}

bool TFakeUserInterface::AskYesNo(const QString &caption, const QString &text)
{
    Events << QStringLiteral("ask: %1: %2").arg(caption, text);
    return Next(YesNoAnswers, "a Yes/No answer", false);
}

void TFakeUserInterface::SetCaption(const QString &caption)
{
    FCaption = caption;
    Events << QStringLiteral("caption: ") + caption;
}

int TFakeUserInterface::ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries)
{
    // Kept so that a test can check what was offered after the choice is made.
    LastCatalogue = entries;
    Events << QStringLiteral("choose firmware: %1 entries").arg(entries.size());
    return Next(FirmwareChoices, "a catalogue choice", -1);
}

int TFakeUserInterface::ChooseLogicalDevice(const TDeviceGrid &grid)
{
    LastDeviceGrid = grid;
    Events << QStringLiteral("choose device: %1 rows").arg(grid.Rows.size());
    return Next(DeviceChoices, "a device choice", -1);
}

bool TFakeUserInterface::ShowUpdatePrompt(const QString &title, const QString &info)
{
    Events << QStringLiteral("update prompt: %1 | %2").arg(title, info);
    return Next(UpdatePromptAnswers, "an update prompt answer", false);
}

void TFakeUserInterface::ShowUnsupportedModel()
{
    Events << QStringLiteral("unsupported model");
}

QString TFakeUserInterface::ChooseOpenFile(const QString &initialFolder)
{
    Events << QStringLiteral("open file in: ") + initialFolder;
    return Next(OpenFileAnswers, "a file to open", QString());
}

QString TFakeUserInterface::ChooseSaveFile(const QString &caption, const QString &suggestedPath, const QString &)
{
    Events << QStringLiteral("save file: %1 | %2").arg(caption, suggestedPath);
    return Next(SaveFileAnswers, "a file to save", QString());
}

void TFakeUserInterface::ShowRebootProgress(const QString &caption, int minimum, int maximum, int position)
{
    // Stored so that HideRebootProgress can say where the bar stood. SetRebootProgress updates it
    // too, so show at 0, then set to 40, then hide records "reboot: hide at 40".
    RebootPosition = position;
    Events << QStringLiteral("reboot: show %1 %2..%3 at %4").arg(caption).arg(minimum).arg(maximum).arg(position);
}

void TFakeUserInterface::HideRebootProgress()
{
    Events << QStringLiteral("reboot: hide at %1").arg(RebootPosition);
}

void TFakeUserInterface::ShowBusy(TBusyWindow window, const QString &caption)
{
    // The window kind is written as its integer value.
    Events << QStringLiteral("busy %1: show %2").arg(int(window)).arg(caption);
}

void TFakeUserInterface::HideBusy(TBusyWindow window)
{
    Events << QStringLiteral("busy %1: hide").arg(int(window));
}

std::unique_ptr<IProgressWindow> TFakeUserInterface::CreateProgressWindow()
{
    return std::make_unique<TFakeProgressWindow>(ProgressEvents);
}

std::unique_ptr<IVisualLog> TFakeUserInterface::CreateVisualLog(const QString &className)
{
    // Logs and progress windows share ProgressEvents; WindowEvents filters the log lines back out
    // by their "log " prefix.
    return std::make_unique<TFakeVisualLog>(ProgressEvents, MakeLogWindow ? MakeLogWindow(className) : nullptr);
}

} // namespace tessaro::test
