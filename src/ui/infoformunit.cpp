#include "infoformunit.h"

#include "busyanimation.h"
#include "windowplacement.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

namespace tessaro {

TInfoForm::TInfoForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("InfoForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(233, 42);
    Animation = new TBusyAnimation(TBusyAnimation::TStyle::Strip, this);
    Animation->setGeometry(8, 8, 214, 15);
    Text = new QLabel(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setGeometry(8, 30, 217, 20);
    Text->setAlignment(Qt::AlignCenter);
    Text->hide();
    CentreOnScreen(*this);
}

void TInfoForm::SetText(const QString &text)
{
    if (Text->isHidden()) {
        // An opaque background, or the text would float over whatever lies beneath.
        setAttribute(Qt::WA_TranslucentBackground, false);
        setFixedSize(233, 58);
        Text->show();
    }
    Text->setText(text);
}

void TInfoForm::closeEvent(QCloseEvent *event)
{
    CancelRequested = true;
    event->ignore(); // it goes once the download has stopped
}

void TInfoForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        CancelRequested = true;
    else
        QWidget::keyPressEvent(event);
}

} // namespace tessaro
