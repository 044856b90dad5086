/*
 * Tests the Qt implementation of the user interface against real widgets. Modal calls such as
 * `ShowMessage`, `AskYesNo` and the choice dialogs block until their window closes. Each test
 * therefore creates a `TModalAnswer` before the call; it finds the open modal window by polling
 * and clicks or accepts in it. Non-modal windows (reboot progress, busy windows, the download
 * view) are checked directly through the accessors `FUi` exposes. `GuardedEvent` is tested on its
 * own, with its reports read from the fake user interface.
 */
#include "modalanswer.h"
#include "support/fakeui.h"
#include "support/testenv.h"
#include "ui/infoformunit.h"
#include "ui/msgformunit.h"
#include "ui/progressformunit.h"
#include "ui/progresstformunit.h"
#include "ui/qtuserinterface.h"
#include "ui/rebootformunit.h"
#include "ui/selectldformunit.h"
#include "ui/slotguard.h"
#include "ui/updateformunit.h"
#include "ui/visuallogger.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TModalAnswer;

class QtUserInterfaceTest : public testing::Test
{
protected:
    // Removes the "SelectLDForm" entry from the registry object after each test, so every test
    // starts without it.
    void TearDown() override { OpenProgramRegistry()->remove(QStringLiteral("SelectLDForm")); }
    TQtUserInterface FUi;
};

TEST_F(QtUserInterfaceTest, MessageBoxesHaveTheKindsIconAndOneOk)
{
    struct TCase
    {
        TMsgKind Kind;
        QMessageBox::Icon Icon;
    };
    // Each message kind maps to one icon, and every box has a single Ok button.
    for (const TCase &c :
         {TCase {TMsgKind::Error, QMessageBox::Critical}, TCase {TMsgKind::Information, QMessageBox::Information},
          TCase {TMsgKind::Plain, QMessageBox::NoIcon}}) {
        QMessageBox::Icon icon {};
        QString text;
        int buttons = 0;
        // Declared inside the loop, so each pass gets its own poller, destroyed before the next
        // message.
        TModalAnswer answer([&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            text = box->text();
            buttons = int(box->buttons().size());
            box->button(QMessageBox::Ok)->click();
        });
        FUi.ShowMessage(c.Kind, QStringLiteral("Текст"));
        EXPECT_EQ(icon, c.Icon);
        EXPECT_EQ(text, QStringLiteral("Текст"));
        EXPECT_EQ(buttons, 1);
    }
}

TEST_F(QtUserInterfaceTest, AskYesNoIsAWarningWithTheCaption)
{
    for (const bool yes : {true, false}) {
        QString caption;
        QMessageBox::Icon icon {};
        TModalAnswer answer([&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            icon = box->icon();
            // The answer decides what `AskYesNo` returns; both answers are tried.
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(FUi.AskYesNo(QStringLiteral("Внимание"), QStringLiteral("Продолжить выполнение ?")), yes);
        EXPECT_EQ(caption, QStringLiteral("Внимание"));
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
}

TEST_F(QtUserInterfaceTest, CaptionIsKeptUntilAMainWindowRegisters)
{
    // With no main window registered, the caption is only stored and read back as stored.
    FUi.SetCaption(QStringLiteral("Tessaro ver. 1.0.0.1"));
    EXPECT_EQ(FUi.Caption(), QStringLiteral("Tessaro ver. 1.0.0.1"));
    QWidget main;
    FUi.SetMainWindow(&main);
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Tessaro ver. 1.0.0.1"));
    FUi.SetCaption(QStringLiteral("Прошивка..."));
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Прошивка..."));
    // Once a window is registered, `Caption` reads the window's title, even a title the window set
    // itself.
    main.setWindowTitle(QStringLiteral("set by the window"));
    EXPECT_EQ(FUi.Caption(), QStringLiteral("set by the window"));
    // Unregistered before `main` goes out of scope, so the interface is not left holding a
    // destroyed widget.
    FUi.SetMainWindow(nullptr);
}

TEST_F(QtUserInterfaceTest, ChoicesComeBackFromTheDialogs)
{
    {
        TModalAnswer answer([](QWidget *window) {
            auto *list = window->findChild<QListWidget *>(QStringLiteral("FirmwareList"));
            list->setCurrentRow(1);
            window->findChild<QPushButton *>(QStringLiteral("btnNext"))->click();
        });
        // Two entries; choosing row 1 and pressing Next returns index 1.
        EXPECT_EQ(FUi.ChooseFirmware({{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}}), 1);
    }
    {
        TDeviceGrid grid;
        grid.Header = {QStringLiteral("Наименование")};
        grid.Rows = {{QStringLiteral("x")}, {QStringLiteral("y")}};
        // The first row is disabled and row 1 is preselected, so OK returns 1.
        grid.Enabled = {false, true};
        grid.Selected = 1;
        TModalAnswer answer([&](QWidget *) { FUi.SelectLDForm().OkButton->click(); });
        EXPECT_EQ(FUi.ChooseLogicalDevice(grid), 1);
    }
    {
        // Button2 confirms the prompt, so the call returns true, and the title label shows the
        // text passed in.
        TModalAnswer answer([&](QWidget *) { FUi.UpdateForm().Button2->click(); });
        EXPECT_TRUE(FUi.ShowUpdatePrompt(QStringLiteral("Загрузчик. Версия: 3"), QStringLiteral("info")));
        EXPECT_EQ(FUi.UpdateForm().TitleLabel->text(), QStringLiteral("Загрузчик. Версия: 3"));
    }
    {
        TModalAnswer answer([&](QWidget *window) {
            EXPECT_EQ(window, &FUi.MsgForm());
            FUi.MsgForm().Button1->click();
        });
        FUi.ShowUnsupportedModel();
        // `Answered` shows that a modal window actually opened, and the check above shows it was
        // the message form.
        EXPECT_TRUE(answer.Answered());
    }
}

TEST_F(QtUserInterfaceTest, OpenFileStartsInTheGivenFolder)
{
    const QString folder = test::NewTempDir();
    const QString file = folder + QStringLiteral("/rules.json");
    // Creates an empty file, so the dialog can select an existing file.
    QFile(file).open(QIODevice::WriteOnly);
    QString shownFolder;
    {
        TModalAnswer answer([&](QWidget *window) {
            auto *dialog = qobject_cast<QFileDialog *>(window);
            ASSERT_NE(dialog, nullptr);
            shownFolder = dialog->directory().absolutePath();
            dialog->selectFile(file);
            // `accept` is called through the meta-object, as if the dialog's own button had been
            // pressed.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        EXPECT_EQ(FUi.ChooseOpenFile(folder), file);
    }
    EXPECT_EQ(shownFolder, folder);
    // A rejected dialog gives an empty path.
    TModalAnswer cancel([](QWidget *window) { qobject_cast<QDialog *>(window)->reject(); });
    EXPECT_EQ(FUi.ChooseOpenFile(folder), QString());
}

TEST_F(QtUserInterfaceTest, RebootProgressKeepsCaptionAndRange)
{
    // The arguments here set a maximum of 30 and a starting value of 5; `SetRebootProgress` then
    // moves the value within that range.
    FUi.ShowRebootProgress(QStringLiteral("Прошивка загрузчика"), 1, 30, 5);
    const TRebootForm &form = FUi.RebootForm();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Прошивка загрузчика"));
    EXPECT_EQ(form.Progress->maximum(), 30);
    EXPECT_EQ(form.Progress->value(), 5);
    FUi.SetRebootProgress(29);
    EXPECT_EQ(form.Progress->value(), 29);
    FUi.HideRebootProgress();
    EXPECT_FALSE(form.isVisible());
    // Hiding leaves the caption as it was.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Прошивка загрузчика"));
}

TEST_F(QtUserInterfaceTest, BusyWindows)
{
    // The start-up window is created on demand and destroyed on hide. The progress window persists
    // and is only hidden.
    FUi.ShowBusy(TBusyWindow::Start, QString());
    ASSERT_NE(FUi.InfoForm(), nullptr);
    EXPECT_TRUE(FUi.InfoForm()->isVisible());
    FUi.HideBusy(TBusyWindow::Start);
    EXPECT_EQ(FUi.InfoForm(), nullptr) << "the start-up window is destroyed after use";

    FUi.ShowBusy(TBusyWindow::Progress, QStringLiteral("Сброс настроек"));
    EXPECT_TRUE(FUi.ProrgessTForm().isVisible());
    FUi.HideBusy(TBusyWindow::Progress);
    EXPECT_FALSE(FUi.ProrgessTForm().isVisible());
}

// The download in the start-up busy window's text; closing the window (or Escape) cancels it.
TEST_F(QtUserInterfaceTest, TheDownloadShowsInTheBusyWindowUntilItIsClosed)
{
    // The four values are done, total, bytes per second and seconds left: 1048576 bytes is 1.0 МБ,
    // 4194304 bytes is 4.0 МБ, 524288/1024 is 512 КБ/с, and 6 seconds shows as 0:06. The call
    // returns true while the download is not cancelled.
    EXPECT_TRUE(FUi.ShowDownloadProgress({1024 * 1024, 4 * 1024 * 1024, 512 * 1024, 6}));
    ASSERT_NE(FUi.InfoForm(), nullptr);
    EXPECT_TRUE(FUi.InfoForm()->isVisible());
    EXPECT_TRUE(FUi.InfoForm()->Text->isVisible());
    EXPECT_EQ(FUi.InfoForm()->Text->text(), QStringLiteral("1.0 МБ из 4.0 МБ, 512 КБ/с, осталось 0:06"));

    // The close is refused but counts as a cancel, so the next update returns false.
    EXPECT_FALSE(FUi.InfoForm()->close()) << "it stays until the download has stopped";
    EXPECT_FALSE(FUi.ShowDownloadProgress({2 * 1024 * 1024, 4 * 1024 * 1024, 0, -1}));
    FUi.HideDownloadProgress();
    EXPECT_EQ(FUi.InfoForm(), nullptr);

    // A new download starts uncancelled; Escape cancels too.
    EXPECT_TRUE(FUi.ShowDownloadProgress({}));
    // Escape sent to the busy window cancels the download just as a close does.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(FUi.InfoForm(), &escape);
    EXPECT_FALSE(FUi.ShowDownloadProgress({}));
    FUi.HideDownloadProgress();
}

TEST_F(QtUserInterfaceTest, FactoriesMakeTheQtWindows)
{
    // Each factory returns the Qt window type.
    EXPECT_NE(dynamic_cast<TProgressForm *>(FUi.CreateProgressWindow().get()), nullptr);
    EXPECT_NE(dynamic_cast<TVisualLogger *>(FUi.CreateVisualLog(QStringLiteral("T")).get()), nullptr);
}

TEST(GuardedEvent, ErrorsStopAtTheBoundary)
{
    // `EAbort` passes silently; the other two exceptions each become one error message with their
    // text, and a body that does not throw reports nothing.
    GuardedEvent([] { throw EAbort(); });
    GuardedEvent([] { throw EInOutError(QStringLiteral("Нет файла")); });
    GuardedEvent([] { throw std::runtime_error("boom"); });
    GuardedEvent([] {});
    EXPECT_EQ(test::Ui().Messages, (QStringList {QStringLiteral("error: Нет файла"), QStringLiteral("error: boom")}));
}

} // namespace
} // namespace tessaro
