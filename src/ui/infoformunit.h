#pragma once

#include <QWidget>

namespace tessaro {

class TBusyAnimation;

// The start-up busy window: no border, a transparent background, only its animation shows.
class TInfoForm : public QWidget
{
    Q_OBJECT
public:
    explicit TInfoForm(QWidget *parent = nullptr);

    TBusyAnimation *Animation = nullptr;
};

} // namespace tessaro
