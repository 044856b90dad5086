/*
 * Drives a self-painted busy indicator. A QTimer that runs only while the widget is shown advances
 * FFrame modulo the style's frame count and asks for a repaint. paintEvent then draws the strip or
 * the ring from FFrame alone, so no other state carries from one frame to the next.
 */
#include "busyanimation.h"

#include <QPainter>
#include <QtMath>

namespace tessaro {
namespace {

constexpr int FrameMs = 80;
constexpr int StripFrames = 24;
constexpr int RingDots = 12;
const QColor AnimationColour(0, 120, 215);

} // namespace

TBusyAnimation::TBusyAnimation(TStyle style, QWidget *parent)
    : QWidget(parent)
    , FStyle(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    FTimer.setInterval(FrameMs);
    connect(&FTimer, &QTimer::timeout, this, &TBusyAnimation::NextFrame);
}

int TBusyAnimation::FrameCount() const
{
    return FStyle == TStyle::Strip ? StripFrames : RingDots;
}

void TBusyAnimation::NextFrame()
{
    // Wraps at the style's count, so the strip steps 0 to 23 and the ring 0 to 11; update()
    // schedules the repaint rather than painting at once.
    FFrame = (FFrame + 1) % FrameCount();
    update();
}

void TBusyAnimation::showEvent(QShowEvent *event)
{
    // The timer runs only while the widget is shown, so a hidden widget takes no ticks; FFrame is
    // kept, so the loop resumes where it stopped.
    FTimer.start();
    QWidget::showEvent(event);
}

void TBusyAnimation::hideEvent(QHideEvent *event)
{
    FTimer.stop();
    QWidget::hideEvent(event);
}

void TBusyAnimation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (FStyle == TStyle::Strip)
        PaintStrip(painter);
    else
        PaintRing(painter);
}

void TBusyAnimation::PaintStrip(QPainter &painter) const
{
    // Five blocks whose brightest one runs along the strip and wraps around.
    const int blocks = 5;
    const qreal step = qreal(width()) / StripFrames;
    // Each block is two steps wide, so neighbours overlap; it is at least 4 pixels, so a very
    // narrow widget still shows blocks.
    const qreal blockWidth = qMax<qreal>(step * 2, 4);
    for (int i = 0; i < blocks; ++i) {
        // Block i trails the head by i steps, and adding StripFrames before the modulo keeps the
        // result non-negative: frame 1, block 3 gives (1 + 24 - 3) % 24 = 22, at the right end.
        const int position = (FFrame + StripFrames - i) % StripFrames;
        QColor colour = AnimationColour;
        // The five blocks get alphas 1.0, 0.82, 0.64, 0.46 and 0.28.
        colour.setAlphaF(1.0 - 0.18 * i);
        painter.fillRect(QRectF(position * step, 1, blockWidth - 1, height() - 2), colour);
    }
}

void TBusyAnimation::PaintRing(QPainter &painter) const
{
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = qMin(width(), height()) * 0.36;
    const qreal dot = qMin(width(), height()) * 0.07;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < RingDots; ++i) {
        // Subtracting a quarter turn puts dot 0 at the top, and because screen y grows downward
        // the angles run clockwise.
        const qreal angle = 2 * M_PI * i / RingDots - M_PI / 2;
        // The dot at the current frame is the head; the ones behind it fade.
        const int behind = (FFrame - i + RingDots) % RingDots;
        QColor colour = AnimationColour;
        // Behind 0 is full strength and behind 11 would be 0, but the 0.12 floor keeps every dot
        // faintly visible.
        colour.setAlphaF(qMax(0.12, 1.0 - behind / qreal(RingDots - 1)));
        painter.setBrush(colour);
        painter.drawEllipse(centre + QPointF(radius * qCos(angle), radius * qSin(angle)), dot, dot);
    }
}

} // namespace tessaro
