#include "progresstformunit.h"

#include "busyanimation.h"
#include "windowplacement.h"

#include <QCloseEvent>
#include <QPainter>

namespace tessaro {

TProrgessTForm::TProrgessTForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ProrgessTForm"));
    // A plain background of its own: without a compositing window manager a transparent window
    // shows black.
    setAutoFillBackground(true);
    resize(868, 450);
    Gif = new TBusyAnimation(TBusyAnimation::TStyle::Ring, this);
    Gif->setGeometry(8, 8, 66, 66);
}

void TProrgessTForm::showEvent(QShowEvent *event)
{
    FormShow();
    QWidget::showEvent(event);
}

void TProrgessTForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TProrgessTForm::closeEvent(QCloseEvent *event)
{
    // The work it stands for goes on; the program hides it when that is over.
    event->ignore();
}

void TProrgessTForm::FormShow()
{
    resize(Gif->width() + 2, Gif->height() + 2);
    Gif->move(1, 1);
    CentreOnScreen(*this);
    repaint();
}

} // namespace tessaro
