#pragma once

#include <QWidget>

class QProgressBar;

namespace tessaro {

// The flashing and restart progress window; the flashing steps set its caption and bar range. It
// has no close button and cannot be closed: only the program hides it.
class TRebootForm : public QWidget
{
    Q_OBJECT
public:
    explicit TRebootForm(QWidget *parent = nullptr);

    QProgressBar *Progress = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

} // namespace tessaro
