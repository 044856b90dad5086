#pragma once

#include "app/mainworkflow.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QPushButton;

namespace tessaro {

class TRunRecording;

// Where "Сохранить акт…" suggests saving the certificate of record: the user's documents folder
// (home when there is none), under the register's serial and the check's time.
QString SuggestedCertificatePath(const THistoryRecord &record);

// The main window: three controls and the update workflow behind them.
class TMainForm : public QWidget, public IMainView
{
    Q_OBJECT

public:
    // context must outlive the window.
    explicit TMainForm(TDeviceContext &context, TWorkflowOptions options = {});
    ~TMainForm() override;

    // The start-up sequence; false when the program must end without showing the window.
    bool FormCreate(const QStringList &arguments);
    TMainWorkflow &Workflow() { return *FWorkflow; }
    // A device check (or a table restore) is running: nothing else may start, and the window
    // does not close until it has ended.
    bool Busy() const { return FBusy > 0; }

    // After a check that flashed the register the window offers its certificate ("Сохранить
    // акт…"), made from the check's record in recording (not owned, must outlive the window).
    void OfferCertificates(const TRunRecording *recording) { FRecording = recording; }

    int MethodIndex() const override;
    void SetCheckButtonEnabled(bool enabled) override;
    void SetMethodControlsEnabled(bool enabled) override;
    void RequestClose() override;

    QPushButton *CheckConnectButton = nullptr;
    QPushButton *DrvSetButton = nullptr;
    QComboBox *cbMethod = nullptr;
    QPushButton *SaveCertificateButton = nullptr; // shown after a check that flashed

signals:
    // The window has closed and its close sequence has run: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CheckConnectButtonClick();
    void DrvSetButtonClick();
    // Runs one of the window's long operations: the controls that could start another are off
    // meanwhile, and a close asked for in between happens once it is over.
    void RunBusy(const std::function<void()> &operation);
    void UpdateControls();
    // The certificate button for the check that just ended: shown, with the window grown to hold
    // it, when that check flashed; hidden otherwise.
    void OfferCertificate();
    // Shows or hides the button, the window growing to hold it or back to its size without it.
    void ShowCertificateOffer(bool shown);
    void SaveCertificateButtonClick();

    TDeviceContext &FContext;
    std::unique_ptr<TMainWorkflow> FWorkflow;
    bool FShown = false;
    bool FClosed = false;
    int FBusy = 0;
    bool FMethodControlsWanted = true; // what the workflow last asked for the method controls
    bool FCloseWanted = false; // the user tried to close the window during an operation
    const TRunRecording *FRecording = nullptr;
    std::optional<THistoryRecord> FCertificateRecord; // the check the button certifies
    QSize FBaseSize; // the window without the certificate button
};

} // namespace tessaro
