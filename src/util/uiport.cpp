/*
 * Supplies the quiet default port: a TNullUserInterface whose messages and visual-log lines go to
 * Qt's diagnostic output and whose progress windows do nothing. UserInterface returns the
 * installed port or else that default.
 */
#include "uiport.h"

#include <QDebug>

namespace tessaro {
namespace {

class TNullProgressWindow : public IProgressWindow
{
public:
    void Do_Show(QObject *, const QString &) override { }
    void DoProgress(QObject *, const QString &) override { }
    void Do_Hide(QObject *, const QString &) override { }
};

class TNullVisualLog : public IVisualLog
{
public:
    void Debug(const QString &) override { }
    void Info(const QString &message) override { qInfo().noquote() << message; }
};

TNullUserInterface &QuietDefault()
{
    static TNullUserInterface ui;
    return ui;
}

IUserInterface *Current = nullptr;

} // namespace

void TNullUserInterface::ShowMessage(TMsgKind, const QString &text)
{
    // Every kind, Information included, goes out as a qWarning.
    qWarning().noquote() << text;
}

std::unique_ptr<IProgressWindow> TNullUserInterface::CreateProgressWindow()
{
    return std::make_unique<TNullProgressWindow>();
}

std::unique_ptr<IVisualLog> TNullUserInterface::CreateVisualLog(const QString &)
{
    return std::make_unique<TNullVisualLog>();
}

IUserInterface &UserInterface()
{
    // The default is built on first use and lives for the whole process, so clearing the port with
    // nullptr always leaves one to return.
    return Current ? *Current : QuietDefault();
}

IUserInterface *SetUserInterface(IUserInterface *ui)
{
    IUserInterface *previous = Current;
    Current = ui;
    return previous;
}

} // namespace tessaro
