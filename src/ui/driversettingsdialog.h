#pragma once

#include "device/virtual/virtualsettings.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace tessaro {

// The virtual driver's settings dialog, what the driver's ShowProperties opens: the logical
// devices with the virtual register behind each, and buttons to add, edit and remove them. The
// work itself is done by virt::AddVirtualLogicalDevice and its neighbours; this window only
// collects the input and shows the list again.
class TDriverSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TDriverSettingsDialog(QWidget *parent = nullptr);

    // Reads the list again from the driver's settings.
    void FillList();
    // The zero-based logical device of the selected row, or -1.
    int SelectedIndex() const;

    QTableWidget *LDGrid = nullptr;
    QPushButton *AddButton = nullptr;
    QPushButton *EditButton = nullptr;
    QPushButton *RemoveButton = nullptr;
    QPushButton *CloseButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // How wide the grid may be on this screen.
    int GridRoom() const;
    void AddButtonClick();
    void EditButtonClick();
    void RemoveButtonClick();
    void UpdateButtons();
    void SelectIndex(int index);

    QList<virt::TDriverSettingsRow> FRows;
};

// The form for one logical device and the identity of its register. OK hands the input to apply;
// when apply refuses it (an exception), the message is shown and the form stays open with the
// input as it was.
class TLogicalDeviceEditForm : public QDialog
{
    Q_OBJECT
public:
    using TApply = std::function<void(const virt::TLogicalDevice &, const virt::TRegisterIdentity &)>;

    TLogicalDeviceEditForm(const QString &caption, const virt::TLogicalDevice &device,
                           const virt::TRegisterIdentity &identity, TApply apply, QWidget *parent = nullptr);

    virt::TLogicalDevice Device() const;
    virt::TRegisterIdentity Identity() const;

    QLineEdit *NameEdit = nullptr;
    QComboBox *cbConnectionType = nullptr;
    QSpinBox *ComNumberEdit = nullptr;
    QComboBox *cbBaudrate = nullptr;
    QRadioButton *UseIPAddressButton = nullptr;
    QLineEdit *IPAddressEdit = nullptr;
    QRadioButton *UseComputerNameButton = nullptr;
    QLineEdit *ComputerNameEdit = nullptr;
    QSpinBox *TCPPortEdit = nullptr;
    QLineEdit *SerialEdit = nullptr;
    QLineEdit *ModelCodeEdit = nullptr;
    QLineEdit *FirmwareEdit = nullptr;
    QSpinBox *BuildEdit = nullptr;
    QSpinBox *BootloaderEdit = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void OkButtonClick();
    void UpdateEnabled();

    virt::TLogicalDevice FDevice; // what the form does not show is kept as it was
    TApply FApply;
};

// Runs the settings dialog modally over the active window; the virtual driver's ShowProperties
// handler of the windowed program. Answers 0.
int ShowDriverSettingsDialog();

} // namespace tessaro
