#include "logformunit.h"

#include "uifonts.h"
#include "windowplacement.h"

#include <QCheckBox>
#include <QListWidget>
#include <QVBoxLayout>

namespace tessaro {

TLogForm::TLogForm(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("LogForm"));
    setFont(TahomaFont(11));

    LogLB = new QListWidget(this);
    LogLB->setObjectName(QStringLiteral("LogLB"));
    LogLB->setFont(CourierFont(13));
    // A long line (the plan's) wraps at the window's width and stays readable at any scale; one
    // item's height is not every item's then, so sizes are not taken as uniform.
    LogLB->setWordWrap(true);
    LogLB->setTextElideMode(Qt::ElideNone);
    LogLB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LogLB->setResizeMode(QListView::Adjust);

    AutoScrollChB = new QCheckBox(QStringLiteral("Автопрокрутка"), this);
    AutoScrollChB->setObjectName(QStringLiteral("AutoScrollChB"));
    AutoScrollChB->setFont(CourierFont(13));
    AutoScrollChB->setChecked(true);
    // The designed height is the least it gets: a font with a taller line makes it taller.
    AutoScrollChB->setMinimumHeight(17);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(6);
    layout->addWidget(LogLB);
    layout->addWidget(AutoScrollChB);

    resize(852, 411);
    CentreOnScreen(*this);
}

void TLogForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FitOnScreen(*this);
}

} // namespace tessaro
