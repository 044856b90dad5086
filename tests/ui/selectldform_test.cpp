/*
 * Tests the logical device choice dialog. The grid is built from a TDeviceGrid by PrepareGrid and
 * then FillEcrList. The tests cover how rows that cannot be chosen are coloured, which actions
 * accept a row, the optional Select and Configure callbacks, column widths and the dialog's size,
 * and the geometry saved in the program registry. The SelectLDForm registry group is removed
 * before and after each test, so a position saved by one test cannot reach another, and the
 * first-run geometry test starts from nothing.
 */
#include "modalanswer.h"
#include "support/fakeui.h"
#include "ui/selectldformunit.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TModalAnswer;

// Four captions; the grid shows them in columns 1 to 4, after an extra first column 20 pixels
// wide.
const QStringList Header {QStringLiteral("Наименование"), QStringLiteral("Тип подключения"),
                          QStringLiteral("Настройки COM порта"), QStringLiteral("Настройки TCP соединения")};

// One local register (can be chosen) and one behind a TCP socket (cannot).
TDeviceGrid TwoDevices()
{
    TDeviceGrid grid;
    grid.Header = Header;
    grid.Rows = {{QStringLiteral("Касса 1"), QStringLiteral("Локально"), QStringLiteral("COM:3 115200 бит/с"), {}},
                 {QStringLiteral("Касса 2"),
                  QStringLiteral("Подключение через TCP-сокет"),
                  {},
                  QStringLiteral("192.168.0.10:7778")}};
    // Enabled runs parallel to Rows: only row 0, the local register, may be chosen.
    grid.Enabled = {true, false};
    return grid;
}

class SelectLDFormTest : public testing::Test
{
protected:
    void SetUp() override { OpenProgramRegistry()->remove(QStringLiteral("SelectLDForm")); }
    void TearDown() override { OpenProgramRegistry()->remove(QStringLiteral("SelectLDForm")); }

    // Fills and shows the form in that order; it is also used to refill a form that has already
    // been shown or accepted.
    static void Show(TSelectLDForm &form, const TDeviceGrid &grid)
    {
        form.PrepareGrid(grid);
        form.FillEcrList();
        form.show();
        // Lets the form lay out and paint before cells are measured or grabbed.
        QCoreApplication::processEvents();
    }

    // The colour drawn near the bottom right corner of a cell, where no text reaches.
    static QColor CellColour(TSelectLDForm &form, int row, int column)
    {
        const QImage image = form.LDGrid->viewport()->grab().toImage();
        const QRect cell = form.LDGrid->visualRect(form.LDGrid->model()->index(row, column));
        // The viewport grab and visualRect share viewport coordinates, so the point 2 pixels
        // inside the cell's corner can be read straight from the image.
        return image.pixelColor(cell.right() - 2, cell.bottom() - 2);
    }
};

TEST_F(SelectLDFormTest, RowsThatCannotBeChosenAreRedWhateverTheSelection)
{
    TSelectLDForm form;
    Show(form, TwoDevices());
    // Rows that cannot be chosen are painted this red, both unselected and selected.
    const QColor red(255, 99, 71);
    const QPalette palette = form.LDGrid->palette();
    form.LDGrid->clearSelection();
    EXPECT_EQ(CellColour(form, 1, 2), red);
    EXPECT_EQ(CellColour(form, 0, 2), palette.color(QPalette::Base));
    form.LDGrid->selectRow(0);
    EXPECT_EQ(CellColour(form, 0, 1), palette.color(QPalette::Highlight));
    form.LDGrid->selectRow(1);
    // Even when selected, row 1 stays red rather than taking the highlight colour.
    EXPECT_EQ(CellColour(form, 1, 1), red);
    // Selecting row 1 has deselected row 0, which is back on the base colour.
    EXPECT_EQ(CellColour(form, 0, 1), palette.color(QPalette::Base));
}

TEST_F(SelectLDFormTest, OkAndDoubleClickTakeOnlyAllowedRows)
{
    TSelectLDForm form;
    Show(form, TwoDevices());
    const auto doubleClick = [&](int row) {
        const QRect cell = form.LDGrid->visualRect(form.LDGrid->model()->index(row, 1));
        // A real double click starts with a single one, which selects the row.
        QTest::mouseClick(form.LDGrid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(form.LDGrid->viewport(), Qt::LeftButton, {}, cell.center());
    };

    form.LDGrid->clearSelection();
    form.OkButton->click();
    // result() still holds the Rejected a dialog starts with, because nothing accepted it.
    EXPECT_EQ(form.result(), QDialog::Rejected) << "no row: nothing happens";
    EXPECT_EQ(form.Chosen(), -1);

    form.LDGrid->selectRow(1);
    // OK on the TCP row is ignored, like the double click that follows.
    form.OkButton->click();
    doubleClick(1);
    EXPECT_TRUE(form.isVisible()) << "the TCP row cannot be taken";
    EXPECT_EQ(form.Chosen(), -1);

    doubleClick(0);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Chosen(), 0);

    // Refilling the already accepted form lets OK accept again.
    Show(form, TwoDevices());
    form.LDGrid->selectRow(0);
    form.OkButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Chosen(), 0);
}

TEST_F(SelectLDFormTest, FirstRowIsCurrentUnlessTheGridNamesAnother)
{
    TSelectLDForm form;
    TDeviceGrid grid = TwoDevices();
    Show(form, grid);
    EXPECT_EQ(form.LDGrid->currentRow(), 0);
    form.OkButton->click();
    // No row was selected by hand: OK takes the current row, which is the first one.
    EXPECT_EQ(form.Chosen(), 0) << "OK at once takes the first device";

    TSelectLDForm other;
    // Selected names the row that is current after the grid is filled.
    grid.Selected = 1;
    Show(other, grid);
    EXPECT_EQ(other.LDGrid->currentRow(), 1);
}

TEST_F(SelectLDFormTest, ModalChoiceAndCancel)
{
    TSelectLDForm form;
    TDeviceGrid grid = TwoDevices();
    grid.Selected = 0;
    form.PrepareGrid(grid);
    form.FillEcrList();
    {
        // The braces end this answer before the second one is made, so each exec() gets its own
        // answer.
        TModalAnswer answer([&](QWidget *) { form.OkButton->click(); });
        EXPECT_EQ(form.exec(), QDialog::Accepted);
        EXPECT_EQ(form.Chosen(), 0);
    }
    form.PrepareGrid(grid);
    form.FillEcrList();
    TModalAnswer answer([&](QWidget *) { form.CancelButton->click(); });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    // Cancel gives -1 even though the previous exec() chose row 0.
    EXPECT_EQ(form.Chosen(), -1);
}

TEST_F(SelectLDFormTest, DriverRefusingTheDeviceKeepsTheWindowOpen)
{
    TSelectLDForm form;
    TDeviceGrid grid = TwoDevices();
    QList<int> asked;
    bool accept = false;
    // The driver's check: it records every row it is asked about and answers with the current
    // value of accept.
    grid.Select = [&](int row) {
        asked << row;
        return accept;
    };
    Show(form, grid);
    form.LDGrid->selectRow(1);
    form.OkButton->click();
    EXPECT_TRUE(asked.isEmpty()) << "a row that cannot be chosen never reaches the driver";
    form.LDGrid->selectRow(0);
    form.OkButton->click();
    // The driver refused, so the dialog stays open with nothing chosen.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Chosen(), -1);
    accept = true;
    form.OkButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Chosen(), 0);
    // Row 0 was asked twice, refused and then accepted; row 1 was never asked.
    EXPECT_EQ(asked, (QList<int> {0, 0}));
}

TEST_F(SelectLDFormTest, SetupRefillsTheList)
{
    TSelectLDForm form;
    TDeviceGrid grid = TwoDevices();
    int configured = 0;
    // Configure returns the grid to show after setup; here it has a third, choosable row.
    grid.Configure = [&configured] {
        ++configured;
        TDeviceGrid refilled = TwoDevices();
        refilled.Rows.append(
            {QStringLiteral("Новая касса"), QStringLiteral("Локально"), QStringLiteral("COM:4 9600 бит/с"), {}});
        refilled.Enabled.append(true);
        return refilled;
    };
    Show(form, grid);
    form.SetupButton->click();
    EXPECT_EQ(configured, 1);
    ASSERT_EQ(form.LDGrid->rowCount(), 3);
    // Column 1 holds the name, because column 0 is the extra narrow column.
    EXPECT_EQ(form.LDGrid->item(2, 1)->text(), QStringLiteral("Новая касса"));
    form.LDGrid->selectRow(2);
    form.OkButton->click();
    EXPECT_EQ(form.Chosen(), 2);
    // The callback stays for the next press.
    Show(form, grid);
    form.SetupButton->click();
    EXPECT_EQ(configured, 2);
}

TEST_F(SelectLDFormTest, SetupErrorIsShownAndTheDialogStays)
{
    TSelectLDForm form;
    TDeviceGrid grid = TwoDevices();
    // Setup that throws must leave the dialog open and the grid as it was.
    grid.Configure = []() -> TDeviceGrid {
        throw Exception(QStringLiteral("Драйвер недоступен"));
    };
    Show(form, grid);
    form.SetupButton->click();
    // test::Ui() records the message text that the form shows for the exception.
    EXPECT_EQ(test::Ui().Messages, QStringList {QStringLiteral("error: Драйвер недоступен")});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.LDGrid->rowCount(), 2);
}

TEST_F(SelectLDFormTest, ColumnsWidenToTheirTextsAndTheDialogFollows)
{
    TSelectLDForm form;
    TDeviceGrid grid = TwoDevices();
    const QString longName = QStringLiteral("Касса у окна номер два");
    grid.Rows[1][0] = longName;
    Show(form, grid);
    const QFontMetrics metrics = form.LDGrid->fontMetrics();
    // Column 0 stays at 20 pixels; the text columns are their widest text plus 20.
    EXPECT_EQ(form.LDGrid->columnWidth(0), 20);
    EXPECT_EQ(form.LDGrid->columnWidth(1), metrics.horizontalAdvance(longName) + 20);
    // Column 3 holds the COM settings; its header is wider than "COM:3 115200 бит/с", so the
    // header sets the width.
    EXPECT_EQ(form.LDGrid->columnWidth(3), metrics.horizontalAdvance(Header[2]) + 20) << "the header is widest";
    EXPECT_EQ(form.LDGrid->horizontalHeaderItem(4)->text(), Header[3]);
    int sum = 0;
    for (int column = 0; column < 5; ++column)
        sum += form.LDGrid->columnWidth(column);
    // The layout measured below: the grid is the column sum + 5 wide, the buttons sit 14 pixels to
    // its right and are 75 wide, and 14 pixels follow them. With a column sum of 600 the grid is
    // 605, the buttons are at 619, and the window is 708 wide.
    ASSERT_LE(8 + sum + 5 + 14 + 75 + 14, form.screen()->availableGeometry().width()) << "the screen holds it all";
    EXPECT_EQ(form.LDGrid->width(), sum + 5);
    EXPECT_EQ(form.OkButton->x(), sum + 5 + 14);
    EXPECT_EQ(form.SetupButton->x(), form.OkButton->x());
    EXPECT_EQ(form.width(), form.OkButton->x() + 75 + 14);

    // Widening only: a shorter list later keeps the wide column.
    const int wide = form.LDGrid->columnWidth(1);
    // A shorter list does not narrow a column that has already been widened.
    Show(form, TwoDevices());
    EXPECT_EQ(form.LDGrid->columnWidth(1), wide);

    // Names wider than the screen: the grid scrolls and the dialog stays on the screen.
    TSelectLDForm wider;
    TDeviceGrid huge = TwoDevices();
    // 200 W's make a column wider than any screen.
    huge.Rows[1][0] = QString(200, QLatin1Char('W'));
    Show(wider, huge);
    // The grid is capped below its column width and scrolls instead.
    EXPECT_GT(wider.LDGrid->columnWidth(1), wider.LDGrid->width());
    EXPECT_TRUE(wider.screen()->availableGeometry().contains(wider.frameGeometry()));
    EXPECT_TRUE(wider.rect().contains(wider.OkButton->geometry()));
}

TEST_F(SelectLDFormTest, PositionIsKeptBetweenRuns)
{
    {
        TSelectLDForm form;
        // Destroying the form at the end of the block writes Left, Top, Width and Height to the
        // SelectLDForm group.
        form.move(123, 77);
        form.setFixedHeight(260);
    }
    const auto settings = OpenProgramRegistry();
    settings->beginGroup(QStringLiteral("SelectLDForm"));
    EXPECT_EQ(settings->value(QStringLiteral("Left")).toInt(), 123);
    EXPECT_EQ(settings->value(QStringLiteral("Top")).toInt(), 77);
    EXPECT_EQ(settings->value(QStringLiteral("Height")).toInt(), 260);
    // Only the presence of Width is checked, not its value.
    EXPECT_TRUE(settings->contains(QStringLiteral("Width")));

    TSelectLDForm again;
    // A new form takes the saved position and height.
    EXPECT_EQ(again.pos(), QPoint(123, 77));
    EXPECT_EQ(again.height(), 260);
}

TEST_F(SelectLDFormTest, FirstRunKeepsTheDesignedGeometry)
{
    TSelectLDForm form;
    // With no saved geometry: 463 + 75 + 14 = 552 wide and 209 + 16 = 225 high.
    EXPECT_EQ(form.size(), QSize(463 + 75 + 14, 209 + 16));
    EXPECT_EQ(form.OkButton->text(), QStringLiteral("Выбрать"));
    EXPECT_EQ(form.CancelButton->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(form.SetupButton->text(), QStringLiteral("Настроить"));
}

} // namespace
} // namespace tessaro
