#pragma once

#include <QDialog>

namespace tessaro {

// A dialog that keeps its position and size between runs in the program's registry place, under
// a key named after the form ("Left", "Top", "Width", "Height"). A derived form calls
// LoadPosition at the end of its constructor, once it is built; the destructor writes them back.
class TSavedForm : public QDialog
{
    Q_OBJECT
public:
    TSavedForm(const QString &componentName, QWidget *parent = nullptr);
    ~TSavedForm() override;

    // A position was read back from an earlier run.
    bool PositionLoaded() const { return FPositionLoaded; }

protected:
    void LoadPosition();

private:
    void SavePosition() const;

    bool FPositionLoaded = false;
};

} // namespace tessaro
