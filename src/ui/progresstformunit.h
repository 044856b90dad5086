#pragma once

#include <QWidget>

namespace tessaro {

class TBusyAnimation;

// The busy window shown while settings are reset or tables are written: no border, a transparent
// background and its animation. On showing it shrinks to the animation with a one-pixel edge.
class TProrgessTForm : public QWidget
{
    Q_OBJECT
public:
    explicit TProrgessTForm(QWidget *parent = nullptr);

    TBusyAnimation *Gif = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
};

} // namespace tessaro
