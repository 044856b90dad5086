// The windows by keyboard alone: each starts on its main action or its list, the panes that show
// information take no typing and let Tab go on, and Enter presses the default button where there
// is one, else the focused button, as Space does.
#include "modalanswer.h"
#include "support/fakeclock.h"
#include "support/fakeui.h"
#include "support/testenv.h"
#include "testcontext.h"

#include "window/mainformunit.h"
#include "ui/driversettingsdialog.h"
#include "ui/logformunit.h"
#include "ui/msgformunit.h"
#include "ui/selectfirmwareformunit.h"
#include "ui/selectldformunit.h"
#include "ui/updateformunit.h"
#include "ui/visuallogger.h"
#include "util/settings.h"
#include "virtualdevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TModalAnswer;

// Typing into an information pane changes nothing, and Tab leaves it.
void ExpectReadOnlyPane(QPlainTextEdit *pane)
{
    // ASSERT in a void helper returns from the helper only; the calling test goes on.
    ASSERT_NE(pane, nullptr);
    const QString before = pane->toPlainText();
    // Focus is put on the pane so that the Tab check below starts from it.
    pane->setFocus();
    QTest::keyClicks(pane, QStringLiteral("abc"));
    QTest::keyClick(pane, Qt::Key_Backspace);
    EXPECT_EQ(pane->toPlainText(), before) << pane->objectName().toStdString();
    // An editable plain-text pane could take Tab as a character; here the text must stay the same
    // and focus must move on.
    QTest::keyClick(pane, Qt::Key_Tab);
    EXPECT_EQ(pane->toPlainText(), before);
    EXPECT_NE(pane->window()->focusWidget(), pane) << "Tab leaves " << pane->objectName().toStdString();
}

TEST(Keyboard, UpdatePromptStartsOnUpdateAndEnterUpdates)
{
    TUpdateForm form;
    // Each case is a key sequence typed while the prompt is open, with the value Prompt must then
    // return.
    struct TCase
    {
        const char *What;
        std::function<void()> Keys;
        bool Expected;
    };
    const TCase cases[] = {
        {"Enter at once", [&] { QTest::keyClick(form.focusWidget(), Qt::Key_Return); }, true},
        {"Enter in the release notes",
         [&] {
             form.InfoMemo->setFocus();
             QTest::keyClick(form.InfoMemo, Qt::Key_Return);
         },
         true},
        {"Tab to Выйти, then Enter",
         [&] {
             QTest::keyClick(form.Button2, Qt::Key_Tab);
             ASSERT_EQ(form.focusWidget(), form.Button1);
             QTest::keyClick(form.Button1, Qt::Key_Return);
         },
         false},
        {"Escape", [&] { QTest::keyClick(form.focusWidget(), Qt::Key_Escape); }, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        // Every prompt has to open with focus on Button2 before the case's keys are typed.
        TModalAnswer answer([&](QWidget *) {
            EXPECT_EQ(form.focusWidget(), form.Button2);
            c.Keys();
        });
        // Prompt fills InfoMemo with its second argument each time, which the next line checks.
        EXPECT_EQ(form.Prompt(QStringLiteral("Загрузчик. Версия: 3"), QStringLiteral("Заметки к выпуску")), c.Expected);
        EXPECT_EQ(form.InfoMemo->toPlainText(), QStringLiteral("Заметки к выпуску"));
    }
    // A last prompt, opened only to check the release-notes pane; Button1 closes it and its result
    // is not checked.
    TModalAnswer answer([&](QWidget *) {
        ExpectReadOnlyPane(form.InfoMemo);
        form.Button1->click();
    });
    form.Prompt(QStringLiteral("t"), QStringLiteral("Заметки к выпуску"));
}

TEST(Keyboard, CatalogueStartsInTheListAndEnterPressesTheFocusedButton)
{
    TSelectFirmwareForm form;
    // The first entry's description starts with a line break; the second has none.
    form.LoadEntries(
        {{QStringLiteral("Прошивка 1"), QStringLiteral("\r\nОписание")}, {QStringLiteral("Прошивка 2"), QString()}});
    TModalAnswer answer([&](QWidget *) {
        EXPECT_EQ(form.focusWidget(), form.FirmwareList);
        // Enter inside the list must not close the form, since it has no default button.
        QTest::keyClick(form.FirmwareList, Qt::Key_Return);
        EXPECT_TRUE(form.isVisible()) << "no default button: Enter in the list does nothing";
        ExpectReadOnlyPane(form.memoInfo);
        // Enter on btnNext accepts; no key moved the list, so Chosen() gives the first entry, 0.
        form.btnNext->setFocus();
        QTest::keyClick(form.btnNext, Qt::Key_Return);
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.Chosen(), 0);
    EXPECT_TRUE(answer.Answered());
}

TEST(Keyboard, DeviceChoiceStartsInTheGridAndTabLeavesIt)
{
    TSelectLDForm form;
    TDeviceGrid grid;
    grid.Header = {QStringLiteral("Наименование")};
    grid.Rows = {{QStringLiteral("x")}, {QStringLiteral("y")}};
    grid.Enabled = {true, true};
    // Two enabled rows, so Down moves from the first row to the second and Chosen() ends at 1.
    form.PrepareGrid(grid);
    form.FillEcrList();
    TModalAnswer answer([&](QWidget *) {
        // On failure the message names the active window and the focused widget, to show where
        // focus went instead.
        EXPECT_EQ(form.focusWidget(), form.LDGrid)
            << "active "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none")
            << " fw " << (form.focusWidget() ? form.focusWidget()->objectName().toStdString() : "none");
        QTest::keyClick(form.LDGrid, Qt::Key_Down);
        QTest::keyClick(form.LDGrid, Qt::Key_Tab);
        ASSERT_EQ(form.focusWidget(), form.OkButton);
        QTest::keyClick(form.OkButton, Qt::Key_Return);
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.Chosen(), 1);
    // Removes the SelectLDForm key from the program's registry so that later tests do not start
    // from it.
    OpenProgramRegistry()->remove(QStringLiteral("SelectLDForm"));
}

TEST(Keyboard, NoticeStartsOnOk)
{
    TMsgForm form;
    TModalAnswer answer([&](QWidget *) {
        // The notice opens on Button1, and Enter on it accepts the dialog.
        EXPECT_EQ(form.focusWidget(), form.Button1);
        QTest::keyClick(form.Button1, Qt::Key_Return);
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
}

TEST(Keyboard, DriverSettingsStartInTheListAndTabLeavesIt)
{
    // Cleared settings give an empty grid, so Tab from it goes straight to AddButton.
    test::ClearDriverSettings();
    TDriverSettingsDialog dialog;
    TModalAnswer answer([&](QWidget *) {
        EXPECT_EQ(dialog.focusWidget(), dialog.LDGrid);
        QTest::keyClick(dialog.LDGrid, Qt::Key_Tab);
        EXPECT_EQ(dialog.focusWidget(), dialog.AddButton);
        dialog.CloseButton->setFocus();
        QTest::keyClick(dialog.CloseButton, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(answer.Answered());
}

TEST(Keyboard, MainWindowStartsOnTheCheckAndEnterPressesTheFocusedButton)
{
    int settingsShown = 0;
    // The settings handler only counts its calls and returns 0, so pressing DrvSetButton opens no
    // window.
    test::TTestContext context(virt::VirtualDriverFactory(test::FakeClock(), [&settingsShown] {
        ++settingsShown;
        return 0;
    }));
    TMainForm form(context);
    EXPECT_EQ(form.focusWidget(), form.CheckConnectButton);
    form.DrvSetButton->setFocus();
    // Return and the keypad's Enter each press the focused button, making two calls.
    QTest::keyClick(form.DrvSetButton, Qt::Key_Return);
    QTest::keyClick(form.DrvSetButton, Qt::Key_Enter);
    EXPECT_EQ(settingsShown, 2);
}

TEST(Keyboard, LogWindowTakesNoTypingAndTabLeavesTheList)
{
    // Info adds one line to the logger's window; the item's text ends with the message, with
    // something put before it.
    TVisualLogger log(QStringLiteral("TECRTables"));
    log.Info(QStringLiteral("строка"));
    TLogForm &form = *log.Form();
    form.LogLB->setFocus();
    // Typing into the list adds no item.
    QTest::keyClicks(form.LogLB, QStringLiteral("abc"));
    EXPECT_EQ(form.LogLB->count(), 1);
    EXPECT_TRUE(form.LogLB->item(0)->text().endsWith(QStringLiteral("строка")));
    QTest::keyClick(form.LogLB, Qt::Key_Tab);
    EXPECT_EQ(form.focusWidget(), form.AutoScrollChB);
}

} // namespace
} // namespace tessaro
