#include "infoformunit.h"

#include "busyanimation.h"
#include "windowplacement.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <algorithm>

namespace tessaro {
namespace {

constexpr int Margin = 8;
constexpr int DesignWidth = 233;
constexpr int DesignHeight = 42;
constexpr int AnimationRightGap = DesignWidth - Margin - 214;
constexpr int TextTop = 30;

} // namespace

TInfoForm::TInfoForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("InfoForm"));
    // Drawn on a plain background of its own: without a compositing window manager a transparent
    // window shows black, and the text on it could not be read.
    setAutoFillBackground(true);
    setFixedSize(DesignWidth, DesignHeight);
    Animation = new TBusyAnimation(TBusyAnimation::TStyle::Strip, this);
    Animation->setGeometry(Margin, Margin, 214, 15);
    Text = new QLabel(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setTextFormat(Qt::PlainText);
    Text->setAlignment(Qt::AlignCenter);
    Text->hide();
    CentreOnScreen(*this);
}

void TInfoForm::SetText(const QString &text)
{
    Text->setText(text);
    // The window grows to the longest text it has shown, so that it does not jump with every figure.
    const int textHeight = Text->fontMetrics().height() + 4;
    const int width = std::max(this->width(), Text->sizeHint().width() + 2 * Margin);
    const int height = TextTop + textHeight + Margin;
    if (Text->isHidden() || width != this->width()) {
        setFixedSize(width, height);
        Animation->setGeometry(Margin, Margin, width - Margin - AnimationRightGap, Animation->height());
        Text->setGeometry(Margin, TextTop, width - 2 * Margin, textHeight);
        Text->show();
        CentreOnScreen(*this);
    }
}

void TInfoForm::paintEvent(QPaintEvent *)
{
    // A one-pixel edge, as it has no frame of the window manager's.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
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
