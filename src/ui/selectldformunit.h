#pragma once

#include "savedformclassunit.h"
#include "util/uiport.h"

class QPushButton;
class QTableWidget;

namespace tessaro {

// The choice among several logical devices. It draws the grid it is given: rows that cannot be
// chosen are red, and only the others can be taken with "Выбрать" or a double click.
// "Настроить" lets the driver's settings be edited and draws the grid again.
class TSelectLDForm : public TSavedForm
{
    Q_OBJECT
public:
    explicit TSelectLDForm(QWidget *parent = nullptr);

    // The header and column widths, then the rows; the dialog widens to the columns.
    void PrepareGrid(const TDeviceGrid &grid);
    void FillEcrList();
    // The row (index into the grid's rows) taken by the last OK, or -1.
    int Chosen() const { return FChosen; }
    bool RowEnabled(int row) const { return row >= 0 && row < FEnabled.size() && FEnabled[row]; }

    QTableWidget *LDGrid = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;
    QPushButton *SetupButton = nullptr;

protected:
    // Each showing fits the screen and starts in the grid.
    void showEvent(QShowEvent *event) override;

private:
    bool SelectDevice();
    void OkButtonClick();
    void LDGridDblClick();
    void SetupButtonClick();
    void WidenColumn(int column, const QString &text);

    TDeviceGrid FGrid;
    QList<bool> FEnabled;
    int FChosen = -1;
};

// The colour of rows that cannot be chosen.
inline const QColor DisabledRowColour(255, 99, 71);

} // namespace tessaro
