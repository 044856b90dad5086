// The real main window driving a whole update of a virtual register: the button, the controls
// it disables and enables, and the hidden keys, with the scripted user interface and fake clock.
#include "workflowfixture.h"
#include "app/main/mainformunit.h"
#include "workflowfixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class MainFormTest : public WorkflowTest
{
protected:
    // A main window that shares the fixture's package folder and rules.
    std::unique_ptr<TMainForm> MakeForm()
    {
        auto form = std::make_unique<TMainForm>(Ctx);
        form->Workflow().UsePackage(Package, Workflow->Rules());
        return form;
    }
};

} // namespace

TEST_F(MainFormTest, TheButtonRunsAWholeUpdate)
{
    SaveDevice();
    StandardPackage();
    const auto form = MakeForm();
    EXPECT_EQ(form->size(), QSize(561, 53));
    EXPECT_EQ(form->cbMethod->count(), 2);
    EXPECT_EQ(form->cbMethod->currentText(), QStringLiteral("DFU"));
    Ui().UpdatePromptAnswers = {true};

    QTest::mouseClick(form->CheckConnectButton, Qt::LeftButton);

    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});
    EXPECT_EQ(Device().Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(Device().Bootloader, 106);
    EXPECT_TRUE(form->CheckConnectButton->isEnabled());
}

TEST_F(MainFormTest, XModemShowsTheTransferAndGivesTheControlsBack)
{
    SaveDevice();
    StandardPackage();
    const auto form = MakeForm();
    form->cbMethod->setCurrentIndex(1);
    Ui().UpdatePromptAnswers = {true};
    QTest::mouseClick(form->CheckConnectButton, Qt::LeftButton);
    // During the transfer the caption followed the driver's progress text.
    bool progressShown = false;
    for (const QString &event : Ui().Events)
        progressShown |= event.startsWith(QStringLiteral("caption: ")) && !event.contains(QStringLiteral("S/N"));
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(form->cbMethod->isEnabled());
    EXPECT_TRUE(form->DrvSetButton->isEnabled());
    EXPECT_EQ(Device().Firmware, QStringLiteral("C.2"));
}

TEST_F(MainFormTest, HiddenKeysNeedBothCtrlAndAlt)
{
    SaveDevice();
    StandardPackage();
    QFile rules(Package + QStringLiteral("rules.json"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(R"({"RULES":[]})"); // a package without its rules would close the window
    rules.close();
    const auto form = MakeForm();
    form->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->isVisible());
    Ui().Reset();

    QTest::keyClick(form->cbMethod, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(form->CheckConnectButton, Qt::Key_O, Qt::AltModifier);
    QTest::keyClick(form->CheckConnectButton, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Ui().Events.filter(QStringLiteral("open file in")).isEmpty());
    EXPECT_TRUE(Ui().Messages.isEmpty());

    // Ctrl+Alt+O from any control opens the file dialog in the package folder.
    Ui().OpenFileAnswers = {QString()};
    QTest::keyClick(form->cbMethod, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(Ui().Events.filter(QStringLiteral("open file in")),
              QStringList {QStringLiteral("open file in: ") + Package});

    // Ctrl+Alt+Shift+T restores the tables; with no backup of this device that says the file is missing.
    QTest::keyClick(form->DrvSetButton, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(Ui().Messages.size(), 1);
    form->hide();
}

TEST_F(MainFormTest, APackageWithoutItsRulesClosesTheWindowAndTakesItsFolder)
{
    StandardPackage(); // images, but no rules.json
    const auto form = MakeForm();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Ui().Messages,
              QStringList {QStringLiteral("error: File: ") + Package + QStringLiteral("rules.json not found.")});
    EXPECT_FALSE(QDir(Package).exists());
}
