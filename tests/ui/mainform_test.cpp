// The real main window driving a whole update of a virtual register: the button, the controls
// it disables and enables, and the hidden keys, with the scripted user interface and fake clock.
#include "app/runrecording.h"
#include "ui/logformunit.h"
#include "ui/visuallogger.h"
#include "window/mainformunit.h"
#include "workflowfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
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

QList<TLogForm *> LogWindowsShown()
{
    QList<TLogForm *> shown;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *log = qobject_cast<TLogForm *>(window); log && log->isVisible())
            shown << log;
    return shown;
}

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

// While a flash waits for the register to restart, the person tries everything that could break
// it: the window's close, "Настройка", the method list and the hidden keys. Nothing of it runs;
// the refused close is one line in the log window and the window closes once the check is over.
TEST_F(MainFormTest, NothingInterruptsAFlash)
{
    SaveDevice();
    StandardPackage();
    const QString historyPath = NewTempDir(QStringLiteral("history")) + QStringLiteral("/history.jsonl");
    TRunRecording recording(Ui(), historyPath);
    TDeviceContext &base = Ctx;
    TDeviceContext recorded {recording.Ui(), base.Clock, base.Settings, base.Log, base.Driver};
    TWorkflowOptions options;
    options.Events = &recording.Events();
    TMainForm form(recorded, options);
    form.Workflow().UsePackage(Package, Workflow->Rules());
    QSignalSpy closed(&form, &TMainForm::closed);
    Ui().UpdatePromptAnswers = {true};
    // The log lines go into real log windows too, so that they can be counted.
    Ui().MakeLogWindow = [](const QString &className) {
        return std::make_unique<TVisualLogger>(className);
    };

    const QString refused = QStringLiteral("log info: Идёт обновление ККТ. Дождитесь его окончания.");
    // Once in each wait: while the image is written and while the register restarts, for the
    // bootloader and for the firmware. A close that went through in the bootloader's restart would
    // take the package, and the firmware step, which never ran, would be recorded as failed.
    int shown = 0;
    int tried = 0;
    Ui().WhileRebootWaits = [&] {
        const qsizetype windows = Ui().Events.filter(QStringLiteral("reboot: show")).size();
        if (windows == shown)
            return;
        shown = int(windows);
        ++tried;
        EXPECT_TRUE(form.Busy());
        EXPECT_FALSE(form.CheckConnectButton->isEnabled());
        EXPECT_FALSE(form.DrvSetButton->isEnabled());
        EXPECT_FALSE(form.cbMethod->isEnabled());
        const qsizetype eventsBefore = Ui().Events.size();
        QTest::mouseClick(form.DrvSetButton, Qt::LeftButton);
        QTest::keyClick(form.CheckConnectButton, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(form.cbMethod, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(form.cbMethod, Qt::Key_Down);
        EXPECT_EQ(form.cbMethod->currentIndex(), 0);
        EXPECT_EQ(Ui().Events.size(), eventsBefore) << Ui().Events.mid(eventsBefore).join(u'\n').toStdString();

        // Asked again and again, told once; nothing is asked and the package stays.
        EXPECT_FALSE(form.close());
        EXPECT_FALSE(form.close());
        EXPECT_EQ(Ui().ProgressEvents.count(refused), 1);
        // Told in the log window the check opened for its plan, not in a second one over it.
        const QList<TLogForm *> logs = LogWindowsShown();
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(logs[0]->LogLB->item(0)->text().contains(QStringLiteral("План обновления")));
        EXPECT_TRUE(logs[0]->LogLB->item(logs[0]->LogLB->count() - 1)->text().endsWith(refused.mid(10)));
        EXPECT_TRUE(QDir(Package).exists());
        EXPECT_TRUE(closed.isEmpty());
    };
    QTest::mouseClick(form.CheckConnectButton, Qt::LeftButton);
    EXPECT_EQ(tried, 4) << Ui().Events.filter(QStringLiteral("reboot: show")).join(u'\n').toStdString();

    // The whole update went through and was recorded as it ran; then the window closed itself.
    EXPECT_EQ(Device().Bootloader, 106);
    EXPECT_EQ(Device().Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});
    EXPECT_TRUE(Ui().YesNoAnswers.empty());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(form.Busy());
    EXPECT_FALSE(QDir(Package).exists()) << "the close sequence ran";
    const THistoryRead history = ReadHistory(historyPath);
    ASSERT_EQ(history.Records.size(), 1u);
    QStringList steps;
    for (const THistoryStep &step : history.Records[0].Steps)
        steps << step.Name + u'=' + step.Result;
    EXPECT_TRUE(steps.contains(QStringLiteral("bootloader=ok"))) << steps.join(u' ').toStdString();
    EXPECT_TRUE(steps.contains(QStringLiteral("firmware=ok"))) << steps.join(u' ').toStdString();
    EXPECT_EQ(steps.filter(QStringLiteral("failed")), QStringList());
    EXPECT_EQ(history.Records[0].Outcome, QStringLiteral("latest"));
}

// Without a check the window closes at once, and the keys and buttons work as before.
TEST_F(MainFormTest, OutsideACheckTheWindowClosesAtOnce)
{
    const auto form = MakeForm();
    QSignalSpy closed(form.get(), &TMainForm::closed);
    EXPECT_FALSE(form->Busy());
    EXPECT_TRUE(form->close());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(Ui().ProgressEvents.isEmpty());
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
