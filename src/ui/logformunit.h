#pragma once

#include <QWidget>

class QCheckBox;
class QListWidget;

namespace tessaro {

// The on-screen log: time-stamped lines and the auto-scroll switch. Closing it only hides it.
class TLogForm : public QWidget
{
    Q_OBJECT
public:
    explicit TLogForm(QWidget *parent = nullptr);

    QCheckBox *AutoScrollChB = nullptr;
    QListWidget *LogLB = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace tessaro
