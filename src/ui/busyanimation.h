#pragma once

#include <QTimer>
#include <QWidget>

namespace tessaro {

// A small looping busy animation drawn by the widget itself, so no image resource is needed:
// a strip of blocks running left to right, or a ring of dots turning.
class TBusyAnimation : public QWidget
{
    Q_OBJECT
public:
    enum class TStyle { Strip, Ring };

    TBusyAnimation(TStyle style, QWidget *parent = nullptr);

    int Frame() const { return FFrame; }
    int FrameCount() const;
    bool Playing() const { return FTimer.isActive(); }
    // One step of the loop; the timer calls it while the widget is shown.
    void NextFrame();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void PaintStrip(QPainter &painter) const;
    void PaintRing(QPainter &painter) const;

    TStyle FStyle;
    QTimer FTimer;
    int FFrame = 0;
};

} // namespace tessaro
