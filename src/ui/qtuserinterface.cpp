/*
 * Implements the program's user-interface port with Qt: message and yes/no boxes, file dialogs,
 * the firmware and device choices, the update prompt, the unsupported-model notice, reboot
 * progress, the busy windows, and factories for progress windows and visual logs. The long-lived
 * forms are made in the constructor and reused; the firmware chooser is made for each call, and
 * the start-up window is made on demand and destroyed when hidden. Modal dialogs run through exec
 * and centre over the window registered by SetMainWindow, which also holds the caption. Several
 * calls pump the event queue so their windows paint while the caller keeps working.
 */
#include "qtuserinterface.h"

#include "infoformunit.h"
#include "msgformunit.h"
#include "progressformunit.h"
#include "progresstformunit.h"
#include "rebootformunit.h"
#include "selectfirmwareformunit.h"
#include "selectldformunit.h"
#include "updateformunit.h"
#include "visuallogger.h"
#include "windowplacement.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace tessaro {
namespace {

// Maps a message kind to the box's title; the switch has no default, so any kind it does not list
// falls through to the application's name.
QString BoxCaption(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Error:
        return QStringLiteral("Ошибка");
    case TMsgKind::Information:
        return QStringLiteral("Информация");
    case TMsgKind::Warning:
        return QStringLiteral("Предупреждение");
    case TMsgKind::Plain:
        break;
    }
    // A plain message carries the application's title, as the platform's simple message does.
    return QApplication::applicationDisplayName();
}

// A plain message gets no icon, as the platform's simple message box shows none.
QMessageBox::Icon BoxIcon(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Error:
        return QMessageBox::Critical;
    case TMsgKind::Information:
        return QMessageBox::Information;
    case TMsgKind::Warning:
        return QMessageBox::Warning;
    case TMsgKind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

TQtUserInterface::TQtUserInterface()
    : FSelectLDForm(std::make_unique<TSelectLDForm>())
    , FUpdateForm(std::make_unique<TUpdateForm>())
    , FRebootForm(std::make_unique<TRebootForm>())
    , FMsgForm(std::make_unique<TMsgForm>())
    , FProrgessTForm(std::make_unique<TProrgessTForm>())
{ }

TQtUserInterface::~TQtUserInterface() = default;

void TQtUserInterface::SetMainWindow(QWidget *window)
{
    FMainWindow = window;
    if (window && !FCaption.isEmpty())
        window->setWindowTitle(FCaption);
}

void TQtUserInterface::ShowMessage(TMsgKind kind, const QString &text)
{
    // The main window is held by a QPointer, so once it is destroyed the box simply has no owner;
    // exec blocks in its own event loop until the box is closed.
    QMessageBox box(BoxIcon(kind), BoxCaption(kind), text, QMessageBox::Ok, FMainWindow);
    CentreOverWhenShown(box, FMainWindow);
    box.exec();
}

namespace {

// Asks a yes/no question in a warning box with Russian button texts; NoButton as the fallback
// leaves Qt's own default choice. Only Yes yields true; any other outcome, closing the box
// included, yields false.
bool AskInBox(QWidget *owner, const QString &caption, const QString &text, QMessageBox::StandardButton fallback)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    if (fallback != QMessageBox::NoButton)
        box.setDefaultButton(fallback);
    CentreOverWhenShown(box, owner);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

bool TQtUserInterface::AskYesNo(const QString &caption, const QString &text)
{
    return AskInBox(FMainWindow, caption, text, QMessageBox::NoButton);
}

bool TQtUserInterface::ConfirmRisk(const QString &caption, const QString &text)
{
    // Enter alone must not flash over a register the backup does not match.
    return AskInBox(FMainWindow, caption, text, QMessageBox::No);
}

void TQtUserInterface::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TQtUserInterface::SetCaption(const QString &caption)
{
    FCaption = caption;
    if (FMainWindow)
        FMainWindow->setWindowTitle(caption);
}

QString TQtUserInterface::Caption() const
{
    // Once a main window is registered its title is the caption; before that, the text kept by
    // SetCaption.
    return FMainWindow ? FMainWindow->windowTitle() : FCaption;
}

int TQtUserInterface::ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries)
{
    // The dialog lives for one choice only.
    TSelectFirmwareForm form;
    form.LoadEntries(entries);
    // A cancelled choice is reported as -1.
    return form.exec() == QDialog::Accepted ? form.Chosen() : -1;
}

int TQtUserInterface::ChooseLogicalDevice(const TDeviceGrid &grid)
{
    // The same dialog is reused, so its grid and list are rebuilt on every call before it is
    // shown.
    FSelectLDForm->PrepareGrid(grid);
    FSelectLDForm->FillEcrList();
    // Where an earlier run left it, or else over the main window; from then on where the user puts it.
    if (!FSelectLDPlaced && !FSelectLDForm->PositionLoaded())
        CentreOverWhenShown(*FSelectLDForm, FMainWindow);
    // After the first call the flag stops any further centring, so the kept dialog reopens where
    // the user last left it.
    FSelectLDPlaced = true;
    return FSelectLDForm->exec() == QDialog::Accepted ? FSelectLDForm->Chosen() : -1;
}

bool TQtUserInterface::ShowUpdatePrompt(const QString &title, const QString &info)
{
    return FUpdateForm->Prompt(title, info);
}

void TQtUserInterface::ShowUnsupportedModel()
{
    FMsgForm->exec();
}

QString TQtUserInterface::ChooseOpenFile(const QString &initialFolder)
{
    return QFileDialog::getOpenFileName(FMainWindow, QString(), initialFolder);
}

QString TQtUserInterface::ChooseSaveFile(const QString &caption, const QString &suggestedPath, const QString &filter)
{
    return QFileDialog::getSaveFileName(FMainWindow, caption, suggestedPath, filter);
}

void TQtUserInterface::ShowRebootProgress(const QString &caption, int minimum, int maximum, int position)
{
    FRebootForm->setWindowTitle(caption);
    // The upper bound is raised to the minimum when it is lower: 1 and 0 give the range 1..1, and
    // a position of 500 in 1..450 shows as 450.
    FRebootForm->Progress->setRange(minimum, qMax(minimum, maximum));
    FRebootForm->Progress->setValue(qBound(minimum, position, qMax(minimum, maximum)));
    // The window is placed only when it first appears, so repeated calls update the bar without
    // moving it.
    if (!FRebootForm->isVisible()) {
        CentreOver(*FRebootForm, FMainWindow);
        FitOnScreen(*FRebootForm);
        FRebootForm->show();
        FitOnScreen(*FRebootForm); // again with its frame, where the platform knows it by now
    }
}

void TQtUserInterface::SetRebootProgress(int position)
{
    QProgressBar &bar = *FRebootForm->Progress;
    // Clamped to the range the last ShowRebootProgress call set.
    bar.setValue(qBound(bar.minimum(), position, bar.maximum()));
}

void TQtUserInterface::HideRebootProgress()
{
    FRebootForm->hide();
}

void TQtUserInterface::ShowBusy(TBusyWindow window, const QString &caption)
{
    // The start-up phase has its own window; every other kind shares the persistent busy form.
    if (window == TBusyWindow::Start) {
        // Made for the start-up and destroyed after it.
        if (!FInfoForm)
            FInfoForm = std::make_unique<TInfoForm>();
        FInfoForm->setWindowTitle(caption);
        FInfoForm->show();
    } else {
        FProrgessTForm->setWindowTitle(caption);
        FProrgessTForm->show();
    }
    // Lets the window paint before the caller goes on with its blocking work.
    QCoreApplication::processEvents();
}

void TQtUserInterface::HideBusy(TBusyWindow window)
{
    // Resetting destroys the start-up window; the next ShowBusy or ShowDownloadProgress makes a
    // fresh one with CancelRequested cleared.
    if (window == TBusyWindow::Start)
        FInfoForm.reset();
    else
        FProrgessTForm->hide();
}

bool TQtUserInterface::ShowDownloadProgress(const TDownloadProgress &progress)
{
    if (!FInfoForm)
        FInfoForm = std::make_unique<TInfoForm>();
    FInfoForm->SetText(DownloadProgressText(progress));
    FInfoForm->show();
    // Handles pending input first, so a close or Escape already pressed sets CancelRequested
    // before it is read.
    QCoreApplication::processEvents();
    // False once the user has closed the window, telling the caller to stop the download.
    return !FInfoForm->CancelRequested;
}

void TQtUserInterface::HideDownloadProgress()
{
    // This destroys the same window as HideBusy for the start-up phase.
    FInfoForm.reset();
}

std::unique_ptr<IProgressWindow> TQtUserInterface::CreateProgressWindow()
{
    // Each call makes a new window that the caller owns.
    return std::make_unique<TProgressForm>();
}

std::unique_ptr<IVisualLog> TQtUserInterface::CreateVisualLog(const QString &className)
{
    return std::make_unique<TVisualLogger>(className);
}

} // namespace tessaro
