/*
 * Shows the virtual driver's logical devices in a read-only grid and opens an edit form to add or
 * change one. Every change goes through the virt functions. FillList then reloads FRows from the
 * settings and rebuilds the grid, so the grid never holds edits of its own. The edit form hands
 * its input back only through the TApply callback its caller supplies. The first fill and each
 * button handler run inside GuardedEvent, and the selection enables Edit and Remove through
 * UpdateButtons.
 */
#include "driversettingsdialog.h"

#include "slotguard.h"
#include "uifonts.h"
#include "windowplacement.h"

#include "device/logicaldevices.h"
#include "util/uiport.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tessaro {
namespace {

constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;

const QStringList GridHeader = {
    QStringLiteral("№"),
    QStringLiteral("Наименование"),
    QStringLiteral("Тип подключения"),
    QStringLiteral("Настройки COM порта"),
    QStringLiteral("Настройки TCP соединения"),
    QStringLiteral("Виртуальная ККТ"),
    QStringLiteral("Заводской номер"),
    QStringLiteral("Версия ПО"),
    QStringLiteral("Сборка"),
    QStringLiteral("Загрузчик"),
};

// Builds one grid row: five device columns, then either the five register columns or, when the row
// has no register, one reason text that FillList spans across the register's columns. The number
// shown is one-based.
QStringList RowTexts(const virt::TDriverSettingsRow &row)
{
    QStringList texts {QString::number(row.Index + 1), row.Device.Name, row.ConnectionText, row.ComSettings,
                       row.TcpSettings};
    if (row.Register)
        texts << row.Device.VirtualDevice << row.Register->Serial << row.Register->Firmware
              << QString::number(row.Register->Build) << QString::number(row.Register->Bootloader);
    else
        texts << row.RegisterError;
    return texts;
}

// Enter presses the focused button, as Space does; a wider font widens it.
QPushButton *Button(const QString &caption, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(true);
    button->setFixedSize(ButtonWidth, ButtonHeight);
    GrowFixedSizeToText(*button);
    return button;
}

QSpinBox *SpinBox(const char *name, int min, int max, int value, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

QLineEdit *LineEdit(const char *name, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

} // namespace

TDriverSettingsDialog::TDriverSettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DriverSettingsDialog"));
    setWindowTitle(QStringLiteral("Настройка драйвера ККТ"));
    setFont(TahomaFont(11));

    // One column per header label; FillList sets the rows.
    LDGrid = new QTableWidget(0, int(GridHeader.size()), this);
    LDGrid->setObjectName(QStringLiteral("LDGrid"));
    LDGrid->setHorizontalHeaderLabels(GridHeader);
    LDGrid->verticalHeader()->hide();
    LDGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LDGrid->horizontalHeader()->setStretchLastSection(false);
    LDGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    LDGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    LDGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LDGrid->setTabKeyNavigation(false); // Tab goes on to the buttons
    // The grid is narrower than 640 only when the screen leaves less room than that beside the
    // buttons.
    LDGrid->setMinimumSize(std::min(640, GridRoom()), 209);

    AddButton = Button(QStringLiteral("Добавить"), "AddButton", this);
    EditButton = Button(QStringLiteral("Изменить"), "EditButton", this);
    RemoveButton = Button(QStringLiteral("Удалить"), "RemoveButton", this);
    CloseButton = Button(QStringLiteral("Закрыть"), "CloseButton", this);

    auto *buttons = new QVBoxLayout;
    for (QPushButton *button : {AddButton, EditButton, RemoveButton})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(LDGrid, 1);
    layout->addLayout(buttons);

    connect(AddButton, &QPushButton::clicked, this, &TDriverSettingsDialog::AddButtonClick);
    connect(EditButton, &QPushButton::clicked, this, &TDriverSettingsDialog::EditButtonClick);
    connect(RemoveButton, &QPushButton::clicked, this, &TDriverSettingsDialog::RemoveButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(LDGrid, &QTableWidget::cellDoubleClicked, this, &TDriverSettingsDialog::EditButtonClick);
    connect(LDGrid, &QTableWidget::itemSelectionChanged, this, &TDriverSettingsDialog::UpdateButtons);

    // The first fill is guarded in the same way as the button handlers.
    GuardedEvent([this] { FillList(); });
    // Sized after the fill, so the minimum grid width FillList has just set counts.
    adjustSize();
    LDGrid->setFocus();
}

// Used only as an upper bound, through std::min, on the design width of 640 and on the width
// FillList computes.
int TDriverSettingsDialog::GridRoom() const
{
    // The screen's width less the buttons and the margins.
    return AvailableScreenArea(*this).width() - ButtonWidth - 48;
}

void TDriverSettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FitOnScreen(*this);
}

void TDriverSettingsDialog::FillList()
{
    // Taken before FRows is replaced, because SelectedIndex reads FRows.
    const int previous = SelectedIndex();
    FRows = virt::ListDriverSettings();
    // clearContents leaves the old rows' spans in place, so clearSpans is needed; without it a row
    // that now has a register would stay merged.
    LDGrid->clearContents();
    LDGrid->clearSpans();
    LDGrid->setRowCount(int(FRows.size()));
    for (int row = 0; row < FRows.size(); ++row) {
        const QStringList texts = RowTexts(FRows[row]);
        for (int column = 0; column < texts.size(); ++column)
            LDGrid->setItem(row, column, new QTableWidgetItem(texts[column]));
        // With ten header columns the span covers columns 5 to 9, five cells merged into one for
        // the reason.
        if (!FRows[row].Register) // the reason spans the register's columns
            LDGrid->setSpan(row, 5, 1, int(GridHeader.size()) - 5);
    }
    LDGrid->resizeColumnsToContents();
    // The dialog widens to show every column, up to most of the screen; it never narrows.
    int width = 2 * LDGrid->frameWidth() + LDGrid->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < LDGrid->columnCount(); ++column)
        width += LDGrid->columnWidth(column);
    // Columns summing to 1500 pixels on a screen leaving 1200 give 1200, and the grid's scroll bar
    // shows the rest.
    width = std::min(width, GridRoom());
    LDGrid->setMinimumWidth(std::max(LDGrid->minimumWidth(), width));
    // The same row stays selected after a refill when it still exists, otherwise the first; an
    // empty list makes SelectIndex clear the selection.
    SelectIndex(previous >= 0 && previous < FRows.size() ? previous : 0);
    // Keeps Edit and Remove in step with the selection just set.
    UpdateButtons();
}

int TDriverSettingsDialog::SelectedIndex() const
{
    const QList<QTableWidgetSelectionRange> ranges = LDGrid->selectedRanges();
    if (ranges.isEmpty())
        return -1;
    const int row = ranges.first().topRow();
    // Gives the row's stored Index, not the grid row; a row beyond FRows gives -1.
    return row < FRows.size() ? FRows[row].Index : -1;
}

void TDriverSettingsDialog::SelectIndex(int index)
{
    // Any out-of-range index, including -1, clears the selection.
    if (index >= 0 && index < LDGrid->rowCount())
        LDGrid->selectRow(index);
    else
        LDGrid->clearSelection();
}

void TDriverSettingsDialog::UpdateButtons()
{
    const bool selected = SelectedIndex() >= 0;
    EditButton->setEnabled(selected);
    RemoveButton->setEnabled(selected);
}

void TDriverSettingsDialog::AddButtonClick()
{
    GuardedEvent([this] {
        virt::TLogicalDevice device;
        // Proposes the number one past the current count, so "Виртуальная ККТ 4" when three
        // devices are listed.
        device.Name = QStringLiteral("Виртуальная ККТ %1").arg(FRows.size() + 1);
        virt::TRegisterIdentity identity; // the serial is made from the model code
        // Stays -1 unless apply succeeds; the value AddVirtualLogicalDevice returns is then
        // selected as a grid row.
        int added = -1;
        TLogicalDeviceEditForm form(
            QStringLiteral("Новое логическое устройство"), device, identity,
            [&added](const virt::TLogicalDevice &d, const virt::TRegisterIdentity &i) {
                // Capturing by reference is sound because the callback runs only inside
                // form.exec(), while added still exists.
                added = virt::AddVirtualLogicalDevice(d, i);
            },
            this);
        // Cancel leaves the settings untouched, so there is nothing to reload.
        if (form.exec() != QDialog::Accepted)
            return;
        FillList();
        // FillList has reselected the previous row, so the new device's row replaces that
        // selection.
        SelectIndex(added);
    });
}

void TDriverSettingsDialog::EditButtonClick()
{
    GuardedEvent([this] {
        const int index = SelectedIndex();
        if (index < 0)
            return;
        // The reference into FRows only seeds the form; the list is refilled only after exec
        // returns.
        const virt::TDriverSettingsRow &row = FRows[index];
        TLogicalDeviceEditForm form(
            QStringLiteral("Логическое устройство №%1").arg(index + 1), row.Device,
            row.Register.value_or(virt::TRegisterIdentity {}),
            [index](const virt::TLogicalDevice &d, const virt::TRegisterIdentity &i) {
                virt::EditVirtualLogicalDevice(index, d, i);
            },
            this);
        if (form.exec() == QDialog::Accepted)
            FillList();
    });
}

void TDriverSettingsDialog::RemoveButtonClick()
{
    GuardedEvent([this] {
        const int index = SelectedIndex();
        if (index < 0)
            return;
        // Names the device by its one-based number and its name, as the grid shows it.
        const QString question = QStringLiteral("Удалить логическое устройство №%1 \"%2\"? Его виртуальная ККТ "
                                                "тоже будет удалена.")
                                     .arg(index + 1)
                                     .arg(FRows[index].Device.Name);
        // Answering no leaves everything as it was.
        if (!UserInterface().AskYesNo(QStringLiteral("Удаление"), question))
            return;
        virt::RemoveVirtualLogicalDevice(index);
        FillList();
        // Selects the row that moved into the removed one's place, or the new last row; removing
        // the only device gives -1, which clears the selection.
        SelectIndex(std::min(index, int(FRows.size()) - 1));
    });
}

TLogicalDeviceEditForm::TLogicalDeviceEditForm(const QString &caption, const virt::TLogicalDevice &device,
                                               const virt::TRegisterIdentity &identity, TApply apply, QWidget *parent)
    : QDialog(parent)
    , FDevice(device)
    , FApply(std::move(apply))
{
    setObjectName(QStringLiteral("LogicalDeviceEditForm"));
    setWindowTitle(caption);
    setFont(TahomaFont(11));

    auto *deviceBox = new QGroupBox(QStringLiteral("Логическое устройство"), this);
    NameEdit = LineEdit("NameEdit", device.Name, deviceBox);
    cbConnectionType = new QComboBox(deviceBox);
    cbConnectionType->setObjectName(QStringLiteral("cbConnectionType"));
    for (int type = 0; type < virt::ConnectionTypeCount; ++type)
        cbConnectionType->addItem(ConnectionTypeText(type), type);
    // For a type outside the list no item is current, and Device() then keeps the stored type.
    cbConnectionType->setCurrentIndex(cbConnectionType->findData(device.ConnectionType)); // unknown: none
    ComNumberEdit = SpinBox("ComNumberEdit", 1, 255, device.ComNumber, deviceBox);
    cbBaudrate = new QComboBox(deviceBox);
    cbBaudrate->setObjectName(QStringLiteral("cbBaudrate"));
    for (int index = 0; index < virt::BaudRateCount; ++index)
        cbBaudrate->addItem(BaudRateText(index), index);
    // The combo's data is the baud rate's index, not the rate itself; an unknown index likewise
    // leaves no item selected.
    cbBaudrate->setCurrentIndex(cbBaudrate->findData(device.Baudrate));
    UseIPAddressButton = new QRadioButton(QStringLiteral("IP адрес"), deviceBox);
    UseIPAddressButton->setObjectName(QStringLiteral("UseIPAddressButton"));
    IPAddressEdit = LineEdit("IPAddressEdit", device.IPAddress, deviceBox);
    UseComputerNameButton = new QRadioButton(QStringLiteral("Имя компьютера"), deviceBox);
    UseComputerNameButton->setObjectName(QStringLiteral("UseComputerNameButton"));
    ComputerNameEdit = LineEdit("ComputerNameEdit", device.ComputerName, deviceBox);
    (device.UseIPAddress == 1 ? UseIPAddressButton : UseComputerNameButton)->setChecked(true);
    // QSpinBox clamps the stored value into its range, so an out-of-range port shows as the
    // nearest bound.
    TCPPortEdit = SpinBox("TCPPortEdit", 1, 65535, device.TCPPort, deviceBox);

    auto *deviceForm = new QFormLayout(deviceBox);
    deviceForm->addRow(QStringLiteral("Наименование:"), NameEdit);
    deviceForm->addRow(QStringLiteral("Тип подключения:"), cbConnectionType);
    deviceForm->addRow(QStringLiteral("COM порт:"), ComNumberEdit);
    deviceForm->addRow(QStringLiteral("Скорость:"), cbBaudrate);
    deviceForm->addRow(UseIPAddressButton, IPAddressEdit);
    deviceForm->addRow(UseComputerNameButton, ComputerNameEdit);
    deviceForm->addRow(QStringLiteral("TCP порт:"), TCPPortEdit);

    auto *registerBox = new QGroupBox(QStringLiteral("Виртуальная ККТ"), this);
    SerialEdit = LineEdit("SerialEdit", identity.Serial, registerBox);
    SerialEdit->setPlaceholderText(QStringLiteral("по коду модели"));
    // Limits the serial to 20 characters and the model code to the 4 that the serial sync below
    // replaces.
    SerialEdit->setMaxLength(20);
    ModelCodeEdit = LineEdit("ModelCodeEdit", identity.ModelCode, registerBox);
    ModelCodeEdit->setMaxLength(4);
    FirmwareEdit = LineEdit("FirmwareEdit", identity.Firmware, registerBox);
    BuildEdit = SpinBox("BuildEdit", 0, 65535, identity.Build, registerBox);
    BootloaderEdit = SpinBox("BootloaderEdit", 0, 65535, identity.Bootloader, registerBox);
    auto *registerForm = new QFormLayout(registerBox);
    registerForm->addRow(QStringLiteral("Заводской номер:"), SerialEdit);
    registerForm->addRow(QStringLiteral("Код модели:"), ModelCodeEdit);
    registerForm->addRow(QStringLiteral("Версия ПО:"), FirmwareEdit);
    registerForm->addRow(QStringLiteral("Сборка ПО:"), BuildEdit);
    registerForm->addRow(QStringLiteral("Версия загрузчика:"), BootloaderEdit);

    OkButton = Button(QStringLiteral("OK"), "OkButton", this);
    CancelButton = Button(QStringLiteral("Отмена"), "CancelButton", this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    // Side by side, so that the form stays low enough for a scaled screen.
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(deviceBox);
    boxes->addWidget(registerBox, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addLayout(buttons);
    // Enter in a field applies the form.
    OkButton->setDefault(true);
    NameEdit->setFocus();

    // The model code is characters 7 to 10 of the serial: typing one keeps the other in step.
    connect(SerialEdit, &QLineEdit::textEdited, this, [this](const QString &serial) {
        // Needs at least 10 characters so that zero-based positions 6 to 9 exist: "ABCDEF1234XY"
        // gives "1234", and a shorter serial leaves the code alone.
        if (serial.size() >= 10)
            ModelCodeEdit->setText(serial.mid(6, 4));
    });
    connect(ModelCodeEdit, &QLineEdit::textEdited, this, [this](const QString &code) {
        const QString serial = SerialEdit->text();
        // Only a complete four-character code is written back, and only into a serial long enough
        // to hold it. textEdited does not fire for setText, so the two handlers do not set each
        // other off.
        if (code.size() == 4 && serial.size() >= 10)
            SerialEdit->setText(serial.left(6) + code + serial.mid(10));
    });
    connect(cbConnectionType, &QComboBox::currentIndexChanged, this, &TLogicalDeviceEditForm::UpdateEnabled);
    connect(UseIPAddressButton, &QRadioButton::toggled, this, &TLogicalDeviceEditForm::UpdateEnabled);
    connect(OkButton, &QPushButton::clicked, this, &TLogicalDeviceEditForm::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the initial enabled state, because the connected signals fire only on later changes.
    UpdateEnabled();
}

virt::TLogicalDevice TLogicalDeviceEditForm::Device() const
{
    virt::TLogicalDevice d = FDevice;
    d.Name = NameEdit->text();
    // With no item current, the stored connection type stays as it was.
    if (cbConnectionType->currentIndex() >= 0)
        d.ConnectionType = cbConnectionType->currentData().toInt();
    d.ComNumber = ComNumberEdit->value();
    if (cbBaudrate->currentIndex() >= 0)
        d.Baudrate = cbBaudrate->currentData().toInt();
    // Stored as 1 or 0, which matches the == 1 test the constructor uses to check a radio button.
    d.UseIPAddress = UseIPAddressButton->isChecked() ? 1 : 0;
    d.IPAddress = IPAddressEdit->text();
    d.ComputerName = ComputerNameEdit->text();
    d.TCPPort = TCPPortEdit->value();
    return d;
}

virt::TRegisterIdentity TLogicalDeviceEditForm::Identity() const
{
    virt::TRegisterIdentity i;
    i.Serial = SerialEdit->text();
    i.ModelCode = ModelCodeEdit->text();
    i.Firmware = FirmwareEdit->text();
    i.Build = BuildEdit->value();
    i.Bootloader = BootloaderEdit->value();
    return i;
}

void TLogicalDeviceEditForm::UpdateEnabled()
{
    // currentData() with no current item reads as 0, so type counts only when known is set.
    const bool known = cbConnectionType->currentIndex() >= 0;
    const int type = cbConnectionType->currentData().toInt();
    const bool local = known && type == ConnectionLocal;
    const bool network = known && virt::UsesNetworkConnection(type);
    ComNumberEdit->setEnabled(local);
    cbBaudrate->setEnabled(local);
    for (QWidget *w : std::initializer_list<QWidget *> {UseIPAddressButton, UseComputerNameButton, TCPPortEdit})
        w->setEnabled(network);
    // The address and computer-name fields are exclusive: only the field of the checked radio
    // button can be edited.
    IPAddressEdit->setEnabled(network && UseIPAddressButton->isChecked());
    ComputerNameEdit->setEnabled(network && !UseIPAddressButton->isChecked());
}

void TLogicalDeviceEditForm::OkButtonClick()
{
    GuardedEvent([this] {
        FApply(Device(), Identity());
        accept();
    });
}

void TLogicalDeviceEditForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FitOnScreen(*this);
}

int ShowDriverSettingsDialog()
{
    // An open modal window is preferred as parent so the dialog stacks above it; with neither, the
    // dialog has no parent.
    QWidget *parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    TDriverSettingsDialog dialog(parent);
    dialog.exec();
    // The dialog's result is not passed on.
    return 0;
}

} // namespace tessaro
