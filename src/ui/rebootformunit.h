#pragma once

#include <QWidget>

class QProgressBar;

namespace tessaro {

// The flashing and restart progress window; the flashing steps set its caption and bar range.
class TRebootForm : public QWidget
{
    Q_OBJECT
public:
    explicit TRebootForm(QWidget *parent = nullptr);

    QProgressBar *Progress = nullptr;
};

} // namespace tessaro
