#pragma once

#include "app/mainworkflow.h"

#include <QWidget>
#include <memory>

class QComboBox;
class QPushButton;

namespace tessaro {

// The main window: three controls and the update workflow behind them.
class TMainForm : public QWidget, public IMainView
{
    Q_OBJECT

public:
    // context must outlive the window.
    explicit TMainForm(TContext &context, TWorkflowOptions options = {});
    ~TMainForm() override;

    // The start-up sequence; false when the program must end without showing the window.
    bool FormCreate(const QStringList &arguments);
    TMainWorkflow &Workflow() { return *FWorkflow; }

    int MethodIndex() const override;
    void SetCheckButtonEnabled(bool enabled) override;
    void SetMethodControlsEnabled(bool enabled) override;
    void RequestClose() override;

    QPushButton *CheckConnectButton = nullptr;
    QPushButton *DrvSetButton = nullptr;
    QComboBox *cbMethod = nullptr;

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

    std::unique_ptr<TMainWorkflow> FWorkflow;
    bool FShown = false;
    bool FClosed = false;
};

} // namespace tessaro
