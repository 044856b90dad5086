#include "progresstformunit.h"

#include "busyanimation.h"
#include "windowplacement.h"

namespace tessaro {

TProrgessTForm::TProrgessTForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ProrgessTForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(868, 450);
    Gif = new TBusyAnimation(TBusyAnimation::TStyle::Ring, this);
    Gif->setGeometry(8, 8, 66, 66);
}

void TProrgessTForm::showEvent(QShowEvent *event)
{
    FormShow();
    QWidget::showEvent(event);
}

void TProrgessTForm::FormShow()
{
    resize(Gif->width() + 2, Gif->height() + 2);
    Gif->move(1, 1);
    CentreOnScreen(*this);
    repaint();
}

} // namespace tessaro
