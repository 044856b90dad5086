#pragma once

#include <QWidget>

class QLabel;

namespace tessaro {

class TBusyAnimation;

// The start-up busy window: no border, its animation on a plain background; while the package
// downloads, its progress as a line of text below the animation (the window grows to hold it).
class TInfoForm : public QWidget
{
    Q_OBJECT
public:
    explicit TInfoForm(QWidget *parent = nullptr);

    // Shows text below the animation (the window grows to hold it).
    void SetText(const QString &text);

    TBusyAnimation *Animation = nullptr;
    QLabel *Text = nullptr;
    // The user closed the window (or pressed Escape) while the download ran: it is to stop.
    bool CancelRequested = false;

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace tessaro
