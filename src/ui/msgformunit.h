#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

namespace tessaro {

// The maker's web site, shown and opened by the unsupported-model notice.
inline constexpr const char *MakerSiteUrl = "https://www.veltrona.ru";

// The notice for a register model this program does not update, with a link to the maker's site.
class TMsgForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMsgForm(QWidget *parent = nullptr);

    QWidget *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Button1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Each showing fits the screen and starts on "Ok".
    void showEvent(QShowEvent *event) override;

private:
    void Label2Click();
    void Label2MouseEnter();
    void Label2MouseLeave();
};

} // namespace tessaro
