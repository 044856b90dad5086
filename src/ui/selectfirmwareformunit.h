#pragma once

#include "util/uiport.h"

#include <QDialog>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QWidget;

namespace tessaro {

// The catalogue choice: package names on the left, the selected one's description on the right.
// Neither Enter nor Escape acts on it; only "Продолжить" confirms.
class TSelectFirmwareForm : public QDialog
{
    Q_OBJECT
public:
    // The result "Выход" closes the dialog with.
    static constexpr int AbortResult = 3;

    explicit TSelectFirmwareForm(QWidget *parent = nullptr);

    void LoadEntries(const QList<TCatalogueChoiceEntry> &entries);
    // The entry confirmed with "Продолжить", or -1.
    int Chosen() const { return FChosen; }

    QWidget *Panel1 = nullptr;
    QWidget *Panel2 = nullptr;
    QListWidget *FirmwareList = nullptr;
    QSplitter *Splitter1 = nullptr;
    QPlainTextEdit *memoInfo = nullptr;
    QPushButton *btnNext = nullptr;
    QPushButton *btnExit = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Each showing fits the screen and starts in the list.
    void showEvent(QShowEvent *event) override;

private:
    void ShowFirmwareInfo();
    void btnNextClick();
    void PlaceButtons();

    QList<TCatalogueChoiceEntry> FList;
    int FChosen = -1;
};

} // namespace tessaro
