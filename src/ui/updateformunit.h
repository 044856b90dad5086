#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tessaro {

// The update prompt. It keeps its width and title between uses: a title wider than the window
// widens it, and it never becomes narrower again.
class TUpdateForm : public QDialog
{
    Q_OBJECT
public:
    explicit TUpdateForm(QWidget *parent = nullptr);

    // Shows the prompt modally; true when the user pressed "Обновить".
    bool Prompt(const QString &title, const QString &info);
    // Puts the texts in and widens the window for the title, without showing it.
    void Fill(const QString &title, const QString &info);

    QLabel *TitleLabel = nullptr;
    QWidget *Panel1 = nullptr;
    QPlainTextEdit *InfoMemo = nullptr;
    QWidget *Panel2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

protected:
    // Each showing fits the screen and starts on "Обновить".
    void showEvent(QShowEvent *event) override;

private:
    void FitTitle();
    int TitleLineHeight() const;
};

} // namespace tessaro
