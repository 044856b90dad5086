#pragma once

#include "util/uiport.h"

#include <QPointer>
#include <memory>

class QWidget;

namespace tessaro {

class TInfoForm;
class TMsgForm;
class TProrgessTForm;
class TRebootForm;
class TSelectLDForm;
class TUpdateForm;

// The user-interface port on Qt windows. The windows that live for the whole run are made here
// once, in the order the program creates them, and keep their state between uses. Make it after
// the QApplication and destroy it before; the device choice writes its position when destroyed.
class TQtUserInterface : public IUserInterface
{
public:
    TQtUserInterface();
    ~TQtUserInterface() override;

    // The main window registers itself here: it owns the caption and is the owner the dialogs
    // centre over. Until then the caption text is only kept.
    void SetMainWindow(QWidget *window);

    void ShowMessage(TMsgKind kind, const QString &text) override;
    bool AskYesNo(const QString &caption, const QString &text) override;
    bool ConfirmRisk(const QString &caption, const QString &text) override;
    void ProcessMessages() override;
    void SetCaption(const QString &caption) override;
    QString Caption() const override;
    int ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries) override;
    int ChooseLogicalDevice(const TDeviceGrid &grid) override;
    bool ShowUpdatePrompt(const QString &title, const QString &info) override;
    void ShowUnsupportedModel() override;
    QString ChooseOpenFile(const QString &initialFolder) override;
    QString ChooseSaveFile(const QString &caption, const QString &suggestedPath, const QString &filter) override;
    void ShowRebootProgress(const QString &caption, int minimum, int maximum, int position) override;
    void SetRebootProgress(int position) override;
    void HideRebootProgress() override;
    void ShowBusy(TBusyWindow window, const QString &caption) override;
    void HideBusy(TBusyWindow window) override;
    bool ShowDownloadProgress(const TDownloadProgress &progress) override;
    void HideDownloadProgress() override;
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override;
    std::unique_ptr<IVisualLog> CreateVisualLog(const QString &className) override;

    TSelectLDForm &SelectLDForm() const { return *FSelectLDForm; }
    TUpdateForm &UpdateForm() const { return *FUpdateForm; }
    TRebootForm &RebootForm() const { return *FRebootForm; }
    TMsgForm &MsgForm() const { return *FMsgForm; }
    TProrgessTForm &ProrgessTForm() const { return *FProrgessTForm; }
    // The start-up busy window while it is shown, else nullptr.
    TInfoForm *InfoForm() const { return FInfoForm.get(); }

private:
    QPointer<QWidget> FMainWindow;
    QString FCaption;
    std::unique_ptr<TSelectLDForm> FSelectLDForm;
    std::unique_ptr<TUpdateForm> FUpdateForm;
    std::unique_ptr<TRebootForm> FRebootForm;
    std::unique_ptr<TMsgForm> FMsgForm;
    std::unique_ptr<TProrgessTForm> FProrgessTForm;
    std::unique_ptr<TInfoForm> FInfoForm;
    bool FSelectLDPlaced = false;
};

} // namespace tessaro
