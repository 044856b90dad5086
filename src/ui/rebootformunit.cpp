#include "rebootformunit.h"

#include "uifonts.h"
#include "windowplacement.h"

#include <QCloseEvent>
#include <QProgressBar>

namespace tessaro {
namespace {

constexpr int BarLeft = 8;

} // namespace

TRebootForm::TRebootForm(QWidget *parent)
    // A title and nothing to close it with: the flash it shows cannot be stopped from here.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("RebootForm"));
    setWindowTitle(QStringLiteral("Перезагрузка..."));
    setFont(TahomaPointFont(8));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setTextVisible(false);
    Progress->setRange(1, 450);
    Progress->setValue(1);
    resize(852, 69);
    Progress->setGeometry(BarLeft, 24, 836, 17);
}

void TRebootForm::closeEvent(QCloseEvent *event)
{
    // Alt+F4 or the window manager: the program hides it when the step is over.
    event->ignore();
}

void TRebootForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FitOnScreen(*this);
}

void TRebootForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bar keeps its margins when the window is narrowed to fit a smaller screen.
    Progress->setGeometry(BarLeft, Progress->y(), width() - 2 * BarLeft, Progress->height());
}

} // namespace tessaro
