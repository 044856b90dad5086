#include "selectldformunit.h"

#include "slotguard.h"
#include "uifonts.h"
#include "windowplacement.h"

#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>

namespace tessaro {
namespace {

constexpr int ColumnCount = 5;
constexpr int FixedColumnWidth = 20;
constexpr int DefaultColumnWidth = 64;
constexpr int RowHeight = 24;
constexpr int GridHeight = 209;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 6; // between the buttons, one under the other
constexpr int Margin = 14; // between the grid and the buttons, and right of them

// Draws the data cells: the window colour, the highlight when selected, and red whatever the
// selection for a row that cannot be chosen; the text 3 pixels in and 5 down, clipped to the cell.
class TLDGridDelegate : public QStyledItemDelegate
{
public:
    TLDGridDelegate(const TSelectLDForm &form, QObject *parent)
        : QStyledItemDelegate(parent)
        , FForm(form)
    { }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QPalette &palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        QColor background;
        QColor text = palette.color(QPalette::Text);
        if (index.column() == 0) {
            background = palette.color(QPalette::Button); // the fixed column
        } else if (!FForm.RowEnabled(index.row())) {
            background = DisabledRowColour;
        } else if (selected) {
            background = palette.color(QPalette::Highlight);
            text = palette.color(QPalette::HighlightedText);
        } else {
            background = palette.color(QPalette::Base);
        }
        painter->save();
        painter->fillRect(option.rect, background);
        painter->setClipRect(option.rect);
        painter->setPen(text);
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(3, 5, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    const TSelectLDForm &FForm;
};

} // namespace

TSelectLDForm::TSelectLDForm(QWidget *parent)
    : TSavedForm(QStringLiteral("SelectLDForm"), parent)
{
    setWindowTitle(QStringLiteral("В системе зарегистрировано более одного логического устройства. Выберете то, "
                                  "которое хотите обновить."));
    setFont(TahomaFont(11));

    LDGrid = new QTableWidget(0, ColumnCount, this);
    LDGrid->setObjectName(QStringLiteral("LDGrid"));
    LDGrid->setGeometry(8, 8, 449, GridHeight);
    LDGrid->verticalHeader()->hide();
    LDGrid->verticalHeader()->setDefaultSectionSize(RowHeight);
    LDGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LDGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LDGrid->horizontalHeader()->setFixedHeight(RowHeight);
    LDGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    LDGrid->horizontalHeader()->setStretchLastSection(false);
    LDGrid->horizontalHeader()->setMinimumSectionSize(FixedColumnWidth);
    LDGrid->horizontalHeader()->setHighlightSections(false);
    // Only when the screen is too narrow for every column.
    LDGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LDGrid->setTabKeyNavigation(false); // Tab goes on to the buttons
    LDGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LDGrid->setShowGrid(true);
    LDGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    LDGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    LDGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LDGrid->setItemDelegate(new TLDGridDelegate(*this, LDGrid));
    for (int column = 0; column < ColumnCount; ++column)
        LDGrid->setColumnWidth(column, DefaultColumnWidth);

    // No default button: Enter presses the focused one, as Space does.
    const auto button = [this](const QString &caption, const char *name) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(true);
        return b;
    };
    OkButton = button(QStringLiteral("Выбрать"), "OkButton");
    CancelButton = button(QStringLiteral("Отмена"), "CancelButton");
    SetupButton = button(QStringLiteral("Настроить"), "SetupButton");
    // One width and height for the three, grown where the font needs more than 75 x 25.
    QSize buttonSize(ButtonWidth, ButtonHeight);
    for (QPushButton *b : {OkButton, CancelButton, SetupButton})
        buttonSize = buttonSize.expandedTo(GrowToText(*b, QRect(0, 0, ButtonWidth, ButtonHeight)).size());
    int top = 8;
    for (QPushButton *b : {OkButton, CancelButton, SetupButton}) {
        b->setGeometry(463, top, buttonSize.width(), buttonSize.height());
        top += buttonSize.height() + ButtonGap;
    }

    connect(OkButton, &QPushButton::clicked, this, &TSelectLDForm::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SetupButton, &QPushButton::clicked, this, &TSelectLDForm::SetupButtonClick);
    connect(LDGrid, &QTableWidget::cellDoubleClicked, this, &TSelectLDForm::LDGridDblClick);

    resize(463 + buttonSize.width() + Margin, std::max(GridHeight + 16, top + 8));
    LoadPosition();
    // A dialog border: the user does not resize it, the column widths decide its width.
    setFixedSize(size());
}

void TSelectLDForm::WidenColumn(int column, const QString &text)
{
    const int needed = LDGrid->fontMetrics().horizontalAdvance(text) + 20;
    if (LDGrid->columnWidth(column) < needed)
        LDGrid->setColumnWidth(column, needed);
}

void TSelectLDForm::PrepareGrid(const TDeviceGrid &grid)
{
    FGrid = grid;
    FChosen = -1;
    LDGrid->setColumnWidth(0, FixedColumnWidth);
    QStringList header {QString()};
    header << grid.Header.mid(0, ColumnCount - 1);
    LDGrid->setHorizontalHeaderLabels(header);
    for (int column = 0; column < header.size(); ++column)
        WidenColumn(column, header[column]);
}

void TSelectLDForm::FillEcrList()
{
    const int previous = LDGrid->currentRow();
    LDGrid->clearContents();
    const int count = int(FGrid.Rows.size());
    FEnabled = QList<bool>(count, false);
    LDGrid->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        FEnabled[row] = row < FGrid.Enabled.size() && FGrid.Enabled[row];
        LDGrid->setItem(row, 0, new QTableWidgetItem);
        const QStringList &cells = FGrid.Rows[row];
        for (int column = 1; column < ColumnCount; ++column) {
            const QString text = column - 1 < cells.size() ? cells[column - 1] : QString();
            LDGrid->setItem(row, column, new QTableWidgetItem(text));
            WidenColumn(column, text);
        }
    }

    int gridWidth = 5;
    for (int column = 0; column < ColumnCount; ++column)
        gridWidth += LDGrid->columnWidth(column);
    // Names longer than the screen is wide: the grid scrolls rather than the dialog leaving the screen.
    const int room = AvailableScreenArea(*this).width() - LDGrid->x() - 2 * Margin - OkButton->width();
    gridWidth = std::max(1, std::min(gridWidth, room));
    LDGrid->resize(gridWidth, LDGrid->height());
    for (QPushButton *button : {OkButton, CancelButton, SetupButton})
        button->move(gridWidth + Margin, button->y());
    setFixedSize(OkButton->x() + OkButton->width() + Margin, height());

    // Like any grid, this one always has a current row: the one kept from before the refill, the
    // one the grid names, or else the first.
    int selected = previous >= 0 && previous < count ? previous : FGrid.Selected;
    if (selected < 0 || selected >= count)
        selected = 0;
    if (count > 0)
        LDGrid->selectRow(selected);
}

void TSelectLDForm::showEvent(QShowEvent *event)
{
    TSavedForm::showEvent(event);
    FitOnScreen(*this);
    LDGrid->setFocus(Qt::OtherFocusReason);
}

bool TSelectLDForm::SelectDevice()
{
    const QModelIndexList rows = LDGrid->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    const int row = rows.first().row();
    if (!RowEnabled(row))
        return false;
    // The grid's owner makes the device active; a driver that refuses keeps the window open.
    if (FGrid.Select && !FGrid.Select(row))
        return false;
    FChosen = row;
    return true;
}

void TSelectLDForm::OkButtonClick()
{
    GuardedEvent([this] {
        if (SelectDevice())
            accept();
    });
}

void TSelectLDForm::LDGridDblClick()
{
    GuardedEvent([this] {
        if (SelectDevice())
            accept();
    });
}

void TSelectLDForm::SetupButtonClick()
{
    GuardedEvent([this] {
        if (!FGrid.Configure)
            return;
        TDeviceGrid refilled = FGrid.Configure();
        if (!refilled.Configure)
            refilled.Configure = FGrid.Configure;
        if (!refilled.Select)
            refilled.Select = FGrid.Select;
        FGrid = std::move(refilled);
        FillEcrList();
    });
}

} // namespace tessaro
