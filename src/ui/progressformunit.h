#pragma once

#include "util/uiport.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace tessaro {

// One control made from the description; the record owns it, so hiding the window destroys it.
struct TFormControl
{
    QString ControlType; // "progress" or "label"
    std::unique_ptr<QWidget> Control;
};
using TFormControls = std::vector<TFormControl>;

// The progress window of the table operations. It has no controls of its own: a JSON description
// builds them, JSON updates move the bars and fill the labels' caption templates. It has no close
// button and cannot be closed: the operation hides it.
class TProgressForm : public QWidget, public IProgressWindow
{
    Q_OBJECT
public:
    explicit TProgressForm(QWidget *parent = nullptr);
    ~TProgressForm() override;

    void Do_Show(QObject *sender, const QString &params) override;
    void DoProgress(QObject *sender, const QString &params) override;
    void Do_Hide(QObject *sender, const QString &params) override;

    const TFormControls &FormControls() const { return FFormControls; }
    // A label's caption template (kept where the original kept it, in the label's hint).
    static QString Hint(const QWidget &control);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Grows the window to hold every control it built.
    void HoldControls();

    TFormControls FFormControls;
};

} // namespace tessaro
