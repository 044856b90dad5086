/*
 * Builds the fixed-size main window with a method box and two buttons, routes each of its events
 * into TMainWorkflow through GuardedEvent, and answers the workflow's IMainView calls using those
 * controls. The calls come in this order: construction, FormCreate before the window is shown,
 * FormShow on the first show, and FormClose once on close. After that, the closed signal lets the
 * program quit.
 */
#include "mainformunit.h"

#include "ui/slotguard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace tessaro {

TMainForm::TMainForm(TContext &context, TWorkflowOptions options)
    : QWidget(nullptr,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , FWorkflow(std::make_unique<TMainWorkflow>(context, *this, std::move(options)))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));
    setFixedSize(561, 53);

    cbMethod = new QComboBox(this);
    cbMethod->setObjectName(QStringLiteral("cbMethod"));
    cbMethod->setGeometry(8, 10, 81, 21);
    // MethodIndex reports this index as is, with 0 for DFU and 1 for XModem, so reordering these
    // items changes what it reports.
    cbMethod->addItems({QStringLiteral("DFU"), QStringLiteral("XModem")});
    cbMethod->setCurrentIndex(0);

    CheckConnectButton = new QPushButton(QStringLiteral("Проверить соединение с ККТ"), this);
    CheckConnectButton->setObjectName(QStringLiteral("CheckConnectButton"));
    CheckConnectButton->setGeometry(96, 8, 374, 25);
    CheckConnectButton->setAutoDefault(false);
    connect(CheckConnectButton, &QPushButton::clicked, this, [this] { CheckConnectButtonClick(); });

    DrvSetButton = new QPushButton(QStringLiteral("Настройка"), this);
    DrvSetButton->setObjectName(QStringLiteral("DrvSetButton"));
    DrvSetButton->setGeometry(476, 8, 75, 25);
    DrvSetButton->setAutoDefault(false);
    connect(DrvSetButton, &QPushButton::clicked, this, [this] { DrvSetButtonClick(); });

    // The window sees keys before its controls.
    qApp->installEventFilter(this);
}

TMainForm::~TMainForm()
{
    // The application keeps a pointer to this filter, so it must be removed before the window goes
    // away.
    qApp->removeEventFilter(this);
}

bool TMainForm::FormCreate(const QStringList &arguments)
{
    // If the guarded call does not complete, created stays true and the window is still shown.
    bool created = true;
    GuardedEvent([&] { created = FWorkflow->FormCreate(arguments); });
    return created;
}

int TMainForm::MethodIndex() const
{
    return cbMethod->currentIndex();
}

void TMainForm::SetCheckButtonEnabled(bool enabled)
{
    CheckConnectButton->setEnabled(enabled);
}

void TMainForm::SetMethodControlsEnabled(bool enabled)
{
    cbMethod->setEnabled(enabled);
    DrvSetButton->setEnabled(enabled);
}

void TMainForm::RequestClose()
{
    // Closing runs once the show sequence has finished, as a close request does.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    GuardedEvent([this] { FWorkflow->FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Close may arrive more than once. FormClose runs only the first time, while closed is emitted
    // every time and the close is never refused.
    if (!FClosed) {
        FClosed = true;
        GuardedEvent([this] { FWorkflow->FormClose(); });
    }
    QWidget::closeEvent(event);
    emit closed();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyRelease) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        // The filter sees events for every object in the application, and only key releases in
        // this window's widgets are considered.
        if (widget && widget->window() == this) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers mods = key->modifiers();
            const bool ctrl = mods.testFlag(Qt::ControlModifier);
            const bool alt = mods.testFlag(Qt::AltModifier);
            // Ctrl+Alt+O and Ctrl+Alt+T, even with other modifiers held, go to the workflow and
            // are consumed so no control reacts to them.
            if (ctrl && alt && (key->key() == Qt::Key_O || key->key() == Qt::Key_T)) {
                const QChar letter = key->key() == Qt::Key_O ? u'O' : u'T';
                GuardedEvent([&] { FWorkflow->FormKeyUp(letter, ctrl, alt); });
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::CheckConnectButtonClick()
{
    GuardedEvent([this] { FWorkflow->CheckConnectButtonClick(); });
}

void TMainForm::DrvSetButtonClick()
{
    GuardedEvent([this] { FWorkflow->DrvSetButtonClick(); });
}

} // namespace tessaro
