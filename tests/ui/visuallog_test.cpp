/*
 * Tests TVisualLogger and its log form. The window stays hidden until the first line arrives. Each
 * line becomes one list item, stamped with FakeClock time to the millisecond and a level padded to
 * five characters. The form shows itself again after it has been closed. Auto-scroll follows new
 * lines only while its box is checked. Long lines wrap to the list's width, and pending events are
 * processed after each line.
 */
#include "support/fakeclock.h"
#include "ui/logformunit.h"
#include "ui/visuallogger.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::FakeClock;

// Collects the item texts in order, for comparison with a whole list of lines.
QStringList Lines(const TVisualLogger &logger)
{
    QStringList lines;
    for (int i = 0; i < logger.Form()->LogLB->count(); ++i)
        lines << logger.Form()->LogLB->item(i)->text();
    return lines;
}

TEST(VisualLog, HiddenUntilTheFirstLineThenTimeStampedLines)
{
    TVisualLogger logger(QStringLiteral("TECRTables"));
    EXPECT_FALSE(logger.Form()->isVisible());
    // FakeClock sets the time that each line is stamped with.
    FakeClock().Current = QDateTime(QDate(2024, 5, 1), QTime(14, 7, 9, 45));
    logger.Info(QStringLiteral("Ошибка записи поля"));
    EXPECT_TRUE(logger.Form()->isVisible());
    // Advances the clock by 1001 ms, so 09.045 becomes 10.046 in the second stamp.
    FakeClock().Sleep(1001);
    logger.Debug(QStringLiteral("d"));
    EXPECT_EQ(Lines(logger),
              (QStringList {QStringLiteral("[2024-05-01 14:07:09.045] [INFO ] Ошибка записи поля"),
                            QStringLiteral("[2024-05-01 14:07:10.046] [DEBUG] d")}));
    EXPECT_EQ(logger.Form()->windowTitle(), QStringLiteral("LogForm"));
    EXPECT_EQ(logger.Form()->AutoScrollChB->text(), QStringLiteral("Автопрокрутка"));
}

TEST(VisualLog, LineWithLineBreakStaysOneItem)
{
    TVisualLogger logger(QStringLiteral("x"));
    // The \r\n is kept inside the item's text instead of splitting it into two items.
    logger.Info(QStringLiteral("first\r\nsecond"));
    ASSERT_EQ(logger.Form()->LogLB->count(), 1);
    EXPECT_TRUE(logger.Form()->LogLB->item(0)->text().endsWith(QStringLiteral("first\r\nsecond")));
}

TEST(VisualLog, ReappearsAfterBeingClosedWithAllLines)
{
    TVisualLogger logger(QStringLiteral("x"));
    logger.Info(QStringLiteral("one"));
    logger.Form()->close();
    EXPECT_FALSE(logger.Form()->isVisible());
    logger.Info(QStringLiteral("two"));
    EXPECT_TRUE(logger.Form()->isVisible());
    EXPECT_EQ(logger.Form()->LogLB->count(), 2);
}

TEST(VisualLog, AutoScrollFollowsTheNewestLineOnlyWhenChecked)
{
    TVisualLogger logger(QStringLiteral("x"));
    QScrollBar *bar = logger.Form()->LogLB->verticalScrollBar();
    // 200 lines make the list taller than the window, so there is something to scroll.
    for (int i = 0; i < 200; ++i)
        logger.Info(QString::number(i));
    ASSERT_GT(bar->maximum(), 0) << "the list must be longer than the window for this test";
    EXPECT_EQ(bar->value(), bar->maximum());

    logger.Form()->AutoScrollChB->setChecked(false);
    bar->setValue(10);
    for (int i = 0; i < 50; ++i)
        logger.Info(QStringLiteral("more"));
    // With auto-scroll off, new lines leave the position the user set.
    EXPECT_EQ(bar->value(), 10);

    logger.Form()->AutoScrollChB->setChecked(true);
    logger.Info(QStringLiteral("last"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// However narrow the window, a long line is broken at its width and shown whole, never cut.
TEST(VisualLog, ALongLineWrapsAtTheWindowsWidth)
{
    TVisualLogger logger(QStringLiteral("x"));
    const QString words = QStringLiteral("Проход 1: загрузчик 106 по правилу 2, ожидание перезагрузки 45 с; ");
    logger.Info(words.repeated(4));
    logger.Info(QStringLiteral("short"));
    QListWidget *list = logger.Form()->LogLB;
    for (const int width : {852, 400}) {
        logger.Form()->resize(width, 300);
        QCoreApplication::processEvents();
        const QRect rect = list->visualItemRect(list->item(0));
        EXPECT_LE(rect.right(), list->viewport()->width()) << width;
        // Four repeats of the sentence must wrap onto at least three lines at either width.
        EXPECT_GE(rect.height(), 3 * list->fontMetrics().lineSpacing()) << width;
        EXPECT_LT(list->visualItemRect(list->item(1)).height(), 2 * list->fontMetrics().lineSpacing()) << width;
        // The next item starts below the wrapped one, with no overlap.
        EXPECT_GE(list->visualItemRect(list->item(1)).top(), rect.bottom()) << width;
    }
}

TEST(VisualLog, ProcessesPendingEventsAfterEachLine)
{
    TVisualLogger logger(QStringLiteral("x"));
    bool ran = false;
    // A zero timer runs only when events are processed, so ran shows that Info processed them.
    QTimer::singleShot(0, [&ran] { ran = true; });
    logger.Info(QStringLiteral("line"));
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace tessaro
