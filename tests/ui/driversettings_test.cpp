// The virtual driver's settings dialog driven like a user: a device added through its form is
// listed, bad input keeps the form open with a message, edits and removals show in the list, and
// the driver's ShowProperties opens it once the program installed it.
#include "fakeclock.h"
#include "modalanswer.h"
#include "support/fakeui.h"

#include "device/mirvalt.h"
#include "ui/driversettingsdialog.h"
#include "virtualdevice.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::Child;
using test::TModalAnswer;

// Each test starts from an empty list of virtual registers and leaves one behind, since the dialog
// and the driver factory both work from that stored list.
class DriverSettingsDialogTest : public testing::Test
{
protected:
    void SetUp() override { test::ClearDriverSettings(); }
    void TearDown() override { test::ClearDriverSettings(); }
    // Collects one grid row as strings, one per column; a cell with no item gives an empty string,
    // so a row still compares against a full-width list such as the ten-column one below.
    static QStringList RowTexts(const TDriverSettingsDialog &dialog, int row)
    {
        QStringList texts;
        for (int column = 0; column < dialog.LDGrid->columnCount(); ++column) {
            const QTableWidgetItem *item = dialog.LDGrid->item(row, column);
            texts << (item ? item->text() : QString());
        }
        return texts;
    }
    // Selecting all first makes the typed text replace the field's whole content instead of being
    // inserted into the prefilled value.
    static void Retype(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(DriverSettingsDialogTest, DeviceAddedThroughTheFormIsListed)
{
    TDriverSettingsDialog dialog;
    dialog.show();
    // A fresh dialog over the empty list has no row, so Edit and Remove stay disabled until a row
    // is selected.
    EXPECT_EQ(dialog.LDGrid->rowCount(), 0);
    EXPECT_FALSE(dialog.EditButton->isEnabled());
    EXPECT_FALSE(dialog.RemoveButton->isEnabled());

    // The callback works the form that the Add click below opens; Answered() afterwards shows it
    // ran.
    TModalAnswer answer([](QWidget *form) {
        auto *name = Child<QLineEdit>(form, "NameEdit");
        auto *ok = Child<QPushButton>(form, "OkButton");
        ASSERT_TRUE(name && ok);
        // Refused: the message is shown and the form stays with what was typed.
        name->clear();
        ok->click();
        EXPECT_EQ(test::Ui().Messages,
                  QStringList {QStringLiteral("error: Укажите наименование логического устройства.")});
        EXPECT_TRUE(form->isVisible());

        name->setText(QStringLiteral("Касса в зале")); // key clicks take only ASCII
        auto *type = Child<QComboBox>(form, "cbConnectionType");
        type->setCurrentIndex(type->findText(QStringLiteral("Подключение через TCP-сокет")));
        // Choosing the TCP connection disables the COM port number, and the grid's fourth column
        // stays empty for this register.
        EXPECT_FALSE(Child<QSpinBox>(form, "ComNumberEdit")->isEnabled());
        Retype(Child<QLineEdit>(form, "IPAddressEdit"), QStringLiteral("192.168.0.10"));
        Child<QSpinBox>(form, "TCPPortEdit")->setValue(7000);
        Retype(Child<QLineEdit>(form, "SerialEdit"), QStringLiteral("0001110150000777"));
        // Digits 7 to 10 of the serial, 0150 here, are copied into the model code field as the
        // serial is typed.
        EXPECT_EQ(Child<QLineEdit>(form, "ModelCodeEdit")->text(), QStringLiteral("0150"))
            << "the model code follows the serial";
        Retype(Child<QLineEdit>(form, "FirmwareEdit"), QStringLiteral("D.1"));
        Child<QSpinBox>(form, "BuildEdit")->setValue(24000);
        ok->click();
    });
    dialog.AddButton->click();
    ASSERT_TRUE(answer.Answered());

    ASSERT_EQ(dialog.LDGrid->rowCount(), 1);
    // The register's id is made by the program, not typed, so it is read back from storage and
    // expected in column 5.
    const QString id = virt::ReadLogicalDevices().at(0).VirtualDevice;
    // Column 0 is the one-based row number and column 9 the bootloader value; 105 is what the
    // untouched form gives, as the edit test shows by changing it to 130.
    EXPECT_EQ(RowTexts(dialog, 0),
              (QStringList {QStringLiteral("1"), QStringLiteral("Касса в зале"),
                            QStringLiteral("Подключение через TCP-сокет"), QString(),
                            QStringLiteral("192.168.0.10:7000"), id, QStringLiteral("0001110150000777"),
                            QStringLiteral("D.1"), QStringLiteral("24000"), QStringLiteral("105")}));
    EXPECT_EQ(dialog.SelectedIndex(), 0);
    EXPECT_TRUE(dialog.EditButton->isEnabled());

    // The driver reaches the new register.
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    ASSERT_EQ(drv.GetECRStatus(), 0);
    EXPECT_EQ(drv.SerialNumber, QStringLiteral("0001110150000777"));
    EXPECT_EQ(drv.ECRSoftVersion, QStringLiteral("D.1"));
}

TEST_F(DriverSettingsDialogTest, EditAndRemoveShowInTheList)
{
    virt::TLogicalDevice device;
    device.Name = QStringLiteral("Первая");
    virt::AddVirtualLogicalDevice(device, {});
    device.Name = QStringLiteral("Вторая");
    virt::TRegisterIdentity second;
    second.Serial = QStringLiteral("0002220149000456");
    // With the model code cleared the identity carries just the serial, which the edit form then
    // shows as given.
    second.ModelCode.clear();
    virt::AddVirtualLogicalDevice(device, second);

    TDriverSettingsDialog dialog;
    dialog.show();
    ASSERT_EQ(dialog.LDGrid->rowCount(), 2);
    dialog.LDGrid->selectRow(1);
    {
        TModalAnswer answer([](QWidget *form) {
            EXPECT_EQ(Child<QLineEdit>(form, "SerialEdit")->text(), QStringLiteral("0002220149000456"));
            // Typing a model code rewrites digits 7 to 10 of the serial: 0002220149000456 becomes
            // 0002220150000456.
            Retype(Child<QLineEdit>(form, "ModelCodeEdit"), QStringLiteral("0150"));
            EXPECT_EQ(Child<QLineEdit>(form, "SerialEdit")->text(), QStringLiteral("0002220150000456"));
            Child<QSpinBox>(form, "BootloaderEdit")->setValue(130);
            Child<QPushButton>(form, "OkButton")->click();
        });
        dialog.EditButton->click();
        ASSERT_TRUE(answer.Answered());
    }
    QStringList row = RowTexts(dialog, 1);
    EXPECT_EQ(row[1], QStringLiteral("Вторая"));
    EXPECT_EQ(row[6], QStringLiteral("0002220150000456"));
    EXPECT_EQ(row[9], QStringLiteral("130"));
    EXPECT_EQ(dialog.SelectedIndex(), 1) << "the edited row stays selected";

    dialog.LDGrid->selectRow(0);
    // The first confirmation is answered No and keeps both rows; the second is Yes and removes row
    // 0, after which the second register moves up and is renumbered 1.
    test::Ui().YesNoAnswers = {false, true};
    dialog.RemoveButton->click();
    EXPECT_EQ(dialog.LDGrid->rowCount(), 2) << "answered No";
    dialog.RemoveButton->click();
    ASSERT_EQ(dialog.LDGrid->rowCount(), 1);
    row = RowTexts(dialog, 0);
    EXPECT_EQ(row[0], QStringLiteral("1"));
    EXPECT_EQ(row[1], QStringLiteral("Вторая"));
    // The removal deletes the register's virtual device as well, not only its grid row.
    EXPECT_EQ(virt::ListVirtualDeviceIds().size(), 1);
}

// Two registers with one serial would share their backups and their lock.
TEST_F(DriverSettingsDialogTest, RegistersAddedWithTheFormsDefaultsGetSerialsOfTheirOwn)
{
    TDriverSettingsDialog dialog;
    dialog.show();
    for (int i = 0; i < 2; ++i) {
        // Each form is accepted unchanged; the second default serial comes out one above the
        // first, 0001110149000123 then 0001110149000124.
        TModalAnswer answer([](QWidget *form) { Child<QPushButton>(form, "OkButton")->click(); });
        dialog.AddButton->click();
        ASSERT_TRUE(answer.Answered());
    }
    ASSERT_EQ(dialog.LDGrid->rowCount(), 2);
    EXPECT_EQ(RowTexts(dialog, 0)[6], QStringLiteral("0001110149000123"));
    EXPECT_EQ(RowTexts(dialog, 1)[6], QStringLiteral("0001110149000124"));
}

TEST_F(DriverSettingsDialogTest, ShowPropertiesOpensTheDialogOnceInstalled)
{
    // A driver made without a handler returns 0 from ShowProperties and opens no window.
    TMirvalt plain(virt::VirtualDriverFactory(tessaro::test::FakeClock())());
    EXPECT_EQ(plain.ShowProperties(), 0) << "no handler installed: nothing opens";
    // As the program makes its driver.
    TMirvalt drv(virt::VirtualDriverFactory(tessaro::test::FakeClock(), &ShowDriverSettingsDialog)());
    QString opened;
    TModalAnswer answer([&opened](QWidget *window) {
        opened = window->objectName();
        Child<QPushButton>(window, "CloseButton")->click();
    });
    EXPECT_EQ(drv.ShowProperties(), 0);
    EXPECT_EQ(opened, QStringLiteral("DriverSettingsDialog"));
}

} // namespace
} // namespace tessaro
