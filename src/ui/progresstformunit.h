#pragma once

#include <QWidget>

namespace tessaro {

class TBusyAnimation;

// The busy window shown while settings are reset or tables are written: no border, a plain
// background and its animation; it cannot be closed. On showing it shrinks to the animation with
// a one-pixel edge.
class TProrgessTForm : public QWidget
{
    Q_OBJECT
public:
    explicit TProrgessTForm(QWidget *parent = nullptr);

    TBusyAnimation *Gif = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormShow();
};

} // namespace tessaro
