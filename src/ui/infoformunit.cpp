#include "infoformunit.h"

#include "busyanimation.h"
#include "windowplacement.h"

namespace tessaro {

TInfoForm::TInfoForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("InfoForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(233, 42);
    Animation = new TBusyAnimation(TBusyAnimation::TStyle::Strip, this);
    Animation->setGeometry(8, 8, 214, 15);
    CentreOnScreen(*this);
}

} // namespace tessaro
