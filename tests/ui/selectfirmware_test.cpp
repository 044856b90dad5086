/*
 * Tests the firmware choice dialog: its designed geometry, the description pane that follows the
 * list's current row, and which ways of leaving it accept a row. LoadEntries fills the list from
 * name and description pairs. Chosen() gives the confirmed row index, or -1 when none was
 * confirmed. The modal cases hand TModalAnswer a callback that presses a button or closes the
 * frame on the open dialog, and they expect that press to end exec().
 */
#include "modalanswer.h"
#include "ui/selectfirmwareformunit.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TModalAnswer;

// Rows 0 and 2 share a name, so only the index can tell them apart (the first case expects 2). The
// descriptions start with \r\n, and the memo is expected to show them with \n line ends. Row 1 has
// no description at all.
const QList<TCatalogueChoiceEntry> Entries {
    {QStringLiteral("Прошивка 1"), QStringLiteral("\r\nПервая строка\r\nВторая строка")},
    {QStringLiteral("Прошивка 2"), QString()},
    {QStringLiteral("Прошивка 1"), QStringLiteral("\r\nдругая")},
};

TEST(SelectFirmwareForm, DesignState)
{
    TSelectFirmwareForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Выберите необходимую версию ПО и нажмите кнопку \"Продолжить\""));
    EXPECT_EQ(form.size(), QSize(600, 306));
    // 75 x 25 at 434 and 514, or wider to the left where the font needs it.
    for (QPushButton *button : {form.btnNext, form.btnExit}) {
        EXPECT_GE(button->width(), 75);
        EXPECT_EQ(button->y(), 7);
        EXPECT_EQ(button->height(), 25);
        EXPECT_FALSE(button->isDefault()) << "none is the default";
    }
    // right() is inclusive: a 75 pixel button at x 514 ends at 514 + 75 - 1 = 588.
    EXPECT_EQ(form.btnExit->geometry().right(), 514 + 75 - 1);
    // Next ends 5 pixels before Exit begins, so with Exit at 514 its right edge is 508, whatever
    // its width.
    EXPECT_EQ(form.btnNext->geometry().right(), form.btnExit->x() - 5 - 1);
    form.show();
    form.resize(800, 400);
    // Lets the resize reach the layout before the geometry is read.
    QCoreApplication::processEvents();
    // The window grew by 200 pixels, so Exit moves by 200: 714 + 75 - 1 = 788.
    EXPECT_EQ(form.btnExit->geometry().right(), 714 + 75 - 1) << "anchored to the right";
}

TEST(SelectFirmwareForm, DescriptionFollowsTheSelection)
{
    TSelectFirmwareForm form;
    form.LoadEntries(Entries);
    form.show();
    ASSERT_EQ(form.FirmwareList->count(), 3);
    EXPECT_EQ(form.FirmwareList->currentRow(), 0);
    EXPECT_EQ(form.memoInfo->toPlainText(), QStringLiteral("\nПервая строка\nВторая строка"));

    form.FirmwareList->setFocus();
    QTest::keyClick(form.FirmwareList, Qt::Key_Down);
    // Down moves to row 1, whose empty description clears the memo.
    EXPECT_EQ(form.memoInfo->toPlainText(), QString());
    const QRect third = form.FirmwareList->visualItemRect(form.FirmwareList->item(2));
    QTest::mouseClick(form.FirmwareList->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(form.memoInfo->toPlainText(), QStringLiteral("\nдругая"));
    QTest::mouseDClick(form.FirmwareList->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_TRUE(form.isVisible()) << "a double click does not confirm";
}

TEST(SelectFirmwareForm, OnlyContinueWithARowChooses)
{
    struct TCase
    {
        const char *Name;
        std::function<void(TSelectFirmwareForm &)> Answer;
        int Expected;
    };
    const TCase cases[] = {
        {"continue on the third of two equal names",
         [](TSelectFirmwareForm &f) {
             f.FirmwareList->setCurrentRow(2);
             f.btnNext->click();
         },
         2},
        {"continue without a row",
         [](TSelectFirmwareForm &f) {
             f.FirmwareList->clearSelection();
             f.btnNext->click();
         },
         -1},
        {"exit", [](TSelectFirmwareForm &f) { f.btnExit->click(); }, -1},
        {"frame", [](TSelectFirmwareForm &f) { f.close(); }, -1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TSelectFirmwareForm form;
        form.LoadEntries(Entries);
        TModalAnswer answer([&](QWidget *) { c.Answer(form); });
        const int result = form.exec();
        // A rejected dialog counts as -1, so every case compares against one number, and only the
        // first expects a row.
        EXPECT_EQ(result == QDialog::Accepted ? form.Chosen() : -1, c.Expected);
    }
}

// No default and no cancel button: Escape never closes it, and Enter only presses a button that
// has the focus (the keyboard tests press it).
TEST(SelectFirmwareForm, EnterAndEscapeDoNotCloseIt)
{
    TSelectFirmwareForm form;
    form.LoadEntries(Entries);
    form.show();
    form.FirmwareList->setFocus();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(form.FirmwareList, key);
    EXPECT_TRUE(form.isVisible());
    form.btnNext->setFocus();
    QTest::keyClick(form.btnNext, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    // Nothing was confirmed, so no row is chosen even though row 0 is current.
    EXPECT_EQ(form.Chosen(), -1);
}

TEST(SelectFirmwareForm, EmptyCatalogueContinuesWithoutChoice)
{
    TSelectFirmwareForm form;
    form.LoadEntries({});
    EXPECT_EQ(form.FirmwareList->count(), 0);
    TModalAnswer answer([&](QWidget *) { form.btnNext->click(); });
    // With no rows, Continue still accepts, and Chosen() reports -1.
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.Chosen(), -1);
}

} // namespace
} // namespace tessaro
