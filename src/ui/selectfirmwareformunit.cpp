#include "selectfirmwareformunit.h"

#include "uifonts.h"
#include "windowplacement.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaro {
namespace {

constexpr int ButtonTop = 7;
constexpr int ItemHeight = 14;
// Both buttons keep their distance from the right edge: "Выход" at 514 of 600, 75 wide, and
// "Продолжить" 5 pixels left of it.
constexpr int ExitRightMargin = 600 - 514 - 75;
constexpr int ButtonGap = 514 - 434 - 75;

} // namespace

TSelectFirmwareForm::TSelectFirmwareForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SelectFirmwareForm"));
    setWindowTitle(QStringLiteral("Выберите необходимую версию ПО и нажмите кнопку \"Продолжить\""));
    setSizeGripEnabled(true);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Splitter1 = new QSplitter(Qt::Horizontal, Panel2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);

    FirmwareList = new QListWidget(Splitter1);
    FirmwareList->setObjectName(QStringLiteral("FirmwareList"));
    FirmwareList->setFont(CourierPointFont(8));
    FirmwareList->setUniformItemSizes(true);
    FirmwareList->setSelectionMode(QAbstractItemView::SingleSelection);
    memoInfo = new QPlainTextEdit(Splitter1);
    memoInfo->setObjectName(QStringLiteral("memoInfo"));
    memoInfo->setFont(CourierPointFont(8));
    // The description is to be read, not edited; Tab leaves it for the buttons.
    memoInfo->setReadOnly(true);
    memoInfo->setTabChangesFocus(true);
    Splitter1->addWidget(FirmwareList);
    Splitter1->addWidget(memoInfo);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({233, 600 - 233});
    auto *panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->addWidget(Splitter1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(38);
    btnNext = new QPushButton(QStringLiteral("Продолжить"), Panel1);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnExit = new QPushButton(QStringLiteral("Выход"), Panel1);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Neither is the default; Enter presses the one that has the focus, as Space does.
    for (QPushButton *button : {btnNext, btnExit}) {
        button->setAutoDefault(true);
        button->setDefault(false);
        button->resize(GrowToText(*button, QRect(0, 0, 75, 25)).size());
    }
    Panel1->setFixedHeight(std::max(38, btnNext->height() + 2 * ButtonTop - 1));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel2, 1);
    layout->addWidget(Panel1);

    // Whether the selection moves by mouse or keyboard, the description follows it; a double
    // click only shows it too.
    connect(FirmwareList, &QListWidget::currentRowChanged, this, &TSelectFirmwareForm::ShowFirmwareInfo);
    connect(FirmwareList, &QListWidget::itemClicked, this, &TSelectFirmwareForm::ShowFirmwareInfo);
    connect(FirmwareList, &QListWidget::itemDoubleClicked, this, &TSelectFirmwareForm::ShowFirmwareInfo);
    connect(btnNext, &QPushButton::clicked, this, &TSelectFirmwareForm::btnNextClick);
    connect(btnExit, &QPushButton::clicked, this, [this] { done(AbortResult); });

    resize(600, 306);
    PlaceButtons();
    CentreOnScreen(*this);
}

void TSelectFirmwareForm::LoadEntries(const QList<TCatalogueChoiceEntry> &entries)
{
    FList = entries;
    FChosen = -1;
    FirmwareList->clear();
    memoInfo->clear();
    for (const TCatalogueChoiceEntry &entry : entries) {
        auto *item = new QListWidgetItem(entry.Name, FirmwareList);
        item->setSizeHint(QSize(FirmwareList->fontMetrics().horizontalAdvance(entry.Name) + 4, ItemHeight));
    }
    if (FirmwareList->count() > 0) {
        FirmwareList->setCurrentRow(0);
        ShowFirmwareInfo();
    }
}

void TSelectFirmwareForm::ShowFirmwareInfo()
{
    const int row = FirmwareList->currentRow();
    if (row < 0 || row >= FList.size())
        return;
    // The description's lines are joined with CR LF; the memo wants bare line feeds.
    QString text = FList[row].Description;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    memoInfo->setPlainText(text);
}

void TSelectFirmwareForm::btnNextClick()
{
    const int row = FirmwareList->currentRow();
    if (row >= 0 && row < FList.size() && FirmwareList->currentItem() && FirmwareList->currentItem()->isSelected())
        FChosen = row;
    accept();
}

void TSelectFirmwareForm::keyPressEvent(QKeyEvent *event)
{
    // No default and no cancel button: Enter and Escape leave the dialog alone (a focused button
    // takes Enter itself before it gets here).
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->ignore();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TSelectFirmwareForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    PlaceButtons();
}

void TSelectFirmwareForm::PlaceButtons()
{
    btnExit->move(width() - ExitRightMargin - btnExit->width(), ButtonTop);
    btnNext->move(btnExit->x() - ButtonGap - btnNext->width(), ButtonTop);
}

void TSelectFirmwareForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FitOnScreen(*this);
    FirmwareList->setFocus(Qt::OtherFocusReason);
}

} // namespace tessaro
