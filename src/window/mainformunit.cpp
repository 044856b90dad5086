/*
 * Builds the main window, a fixed-size row with the method choice, the connection check and the
 * driver settings, and hands its events to TMainWorkflow. Work that may flash runs through
 * RunBusy, which counts nesting in FBusy, disables the method controls and hides the certificate
 * offer. Afterwards it offers the certificate again from the last recorded check. A close asked
 * for while busy is remembered and carried out once the count is back to zero. Every call into the
 * workflow goes through GuardedEvent.
 */
#include "mainformunit.h"

#include "app/runrecording.h"
#include "certificate/certificate.h"
#include "ui/slotguard.h"
#include "ui/windowplacement.h"
#include "util/displaytext.h"
#include "util/uiport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

namespace tessaro {

// The certificate goes into the user's documents folder, or into home when Qt gives none or that
// folder does not exist.
QString SuggestedCertificatePath(const THistoryRecord &record)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QDir(folder).filePath(CertificateFileName(record));
}

TMainForm::TMainForm(TDeviceContext &context, TWorkflowOptions options)
    : QWidget(nullptr,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , FContext(context)
    , FWorkflow(std::make_unique<TMainWorkflow>(context, *this, std::move(options)))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));

    cbMethod = new QComboBox(this);
    cbMethod->setObjectName(QStringLiteral("cbMethod"));
    cbMethod->addItems({QStringLiteral("DFU"), QStringLiteral("XModem")});
    cbMethod->setCurrentIndex(0);

    // Enter on a focused button presses it, as Space does.
    CheckConnectButton = new QPushButton(QStringLiteral("Проверить соединение с ККТ"), this);
    CheckConnectButton->setObjectName(QStringLiteral("CheckConnectButton"));
    CheckConnectButton->setAutoDefault(true);
    connect(CheckConnectButton, &QPushButton::clicked, this, [this] { CheckConnectButtonClick(); });

    DrvSetButton = new QPushButton(QStringLiteral("Настройка"), this);
    DrvSetButton->setObjectName(QStringLiteral("DrvSetButton"));
    DrvSetButton->setAutoDefault(true);
    connect(DrvSetButton, &QPushButton::clicked, this, [this] { DrvSetButtonClick(); });

    // The designed places, each control as wide as its text needs where the font is larger.
    const QRect method = GrowToText(*cbMethod, QRect(8, 10, 81, 21));
    cbMethod->setGeometry(method);
    const QRect check = GrowToText(*CheckConnectButton, QRect(method.right() + 8, 8, 374, 25));
    CheckConnectButton->setGeometry(check);
    const QRect settings = GrowToText(*DrvSetButton, QRect(check.right() + 7, 8, 75, 25));
    DrvSetButton->setGeometry(settings);
    // The width ends 11 pixels past the settings button. The height is at least 53, keeping 21
    // below the buttons and 23 below the combo box. With no growth, check.bottom() is 32 and
    // method.bottom() is 30, giving max(53, 53, 53) = 53; the width is 550 + 11 = 561.
    FBaseSize = QSize(settings.right() + 11, std::max({53, check.bottom() + 21, method.bottom() + 23}));
    setFixedSize(FBaseSize);

    // Under the row, at its right end, once a check has flashed.
    SaveCertificateButton = new QPushButton(QStringLiteral("Сохранить акт…"), this);
    SaveCertificateButton->setObjectName(QStringLiteral("SaveCertificateButton"));
    SaveCertificateButton->setAutoDefault(true);
    // The button sits 8 pixels under the check button, right-aligned with the settings button, so
    // it stays within the width FBaseSize already allows.
    QRect save = GrowToText(*SaveCertificateButton, QRect(0, check.bottom() + 8, 120, 25));
    save.moveRight(settings.right());
    SaveCertificateButton->setGeometry(save);
    SaveCertificateButton->hide();
    connect(SaveCertificateButton, &QPushButton::clicked, this, [this] { SaveCertificateButtonClick(); });
    CheckConnectButton->setFocus();

    // The window sees keys before its controls.
    qApp->installEventFilter(this);
}

TMainForm::~TMainForm()
{
    // Removing the filter keeps the application from calling it on a destroyed window.
    qApp->removeEventFilter(this);
}

bool TMainForm::FormCreate(const QStringList &arguments)
{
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
    // The wish is kept apart from the busy count, so a request made during a check takes effect
    // only when UpdateControls runs after it.
    FMethodControlsWanted = enabled;
    UpdateControls();
}

void TMainForm::UpdateControls()
{
    // An XModem transfer that ends inside a check gives them back only when the check is over.
    const bool enabled = FMethodControlsWanted && !Busy();
    cbMethod->setEnabled(enabled);
    DrvSetButton->setEnabled(enabled);
}

void TMainForm::RunBusy(const std::function<void()> &operation)
{
    // FBusy is a counter, so a RunBusy nested in another keeps the controls disabled until the
    // outer one ends.
    ++FBusy;
    UpdateControls();
    // The certificate is the last check's: not offered while another may be under way.
    ShowCertificateOffer(false);
    GuardedEvent(operation);
    --FBusy;
    UpdateControls();
    OfferCertificate();
    // A deferred close happens only here. close() then passes closeEvent's Busy test only when no
    // outer RunBusy is still running.
    if (!Busy() && FCloseWanted) {
        FCloseWanted = false;
        close();
    }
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
    if (Busy()) {
        // Closing now would take the package from under a flash: the window closes once it is over.
        event->ignore();
        // The log line is written once, however often closing is tried during the same check.
        if (!FCloseWanted) {
            FCloseWanted = true;
            // In the log window the check already has open, not in a second one over it.
            FWorkflow->VisualLog().Info(QStringLiteral("Идёт обновление ККТ. Дождитесь его окончания."));
        }
        return;
    }
    // FClosed keeps FormClose to a single run, while closed is still emitted each time the close
    // goes through.
    if (!FClosed) {
        FClosed = true;
        GuardedEvent([this] { FWorkflow->FormClose(); });
    }
    QWidget::closeEvent(event);
    emit closed();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Key release rather than key press is matched, and only for widgets of this window, because
    // the filter sees every object of the application.
    if (event->type() == QEvent::KeyRelease) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == this) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers mods = key->modifiers();
            const bool ctrl = mods.testFlag(Qt::ControlModifier);
            const bool alt = mods.testFlag(Qt::AltModifier);
            const int code = key->key();
            // Only Ctrl+Alt+O, T or F is taken. It is consumed even while busy, so no control
            // reacts to it, and every other key passes on.
            if (ctrl && alt && (code == Qt::Key_O || code == Qt::Key_T || code == Qt::Key_F)) {
                // Nothing of theirs may run in the middle of a check.
                if (!Busy()) {
                    const QChar letter = code == Qt::Key_O ? u'O' : code == Qt::Key_T ? u'T' : u'F';
                    RunBusy([&] { FWorkflow->FormKeyUp(letter, ctrl, alt); });
                }
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::CheckConnectButtonClick()
{
    if (Busy())
        return;
    RunBusy([this] { FWorkflow->CheckConnectButtonClick(); });
}

void TMainForm::OfferCertificate()
{
    // FRecording may be unset, and its last check may be empty or may have flashed nothing; each
    // case hides the offer.
    const std::optional<THistoryRecord> *last = FRecording ? &FRecording->LastCheck() : nullptr;
    if (last && *last && FlashedAnything(**last))
        FCertificateRecord = **last;
    else
        FCertificateRecord.reset();
    ShowCertificateOffer(FCertificateRecord.has_value());
}

void TMainForm::ShowCertificateOffer(bool shown)
{
    SaveCertificateButton->setVisible(shown);
    // The height grows to 11 pixels under the save button. With no growth the button spans 40 to
    // 64, so the window is 75 high instead of 53.
    setFixedSize(shown ? QSize(FBaseSize.width(), SaveCertificateButton->geometry().bottom() + 11) : FBaseSize);
}

void TMainForm::SaveCertificateButtonClick()
{
    // Saving uses the copy of the record taken when the offer was made.
    if (Busy() || !FCertificateRecord)
        return;
    GuardedEvent([this] {
        const QString path = FContext.Ui.ChooseSaveFile(QStringLiteral("Сохранить акт"),
                                                        SuggestedCertificatePath(*FCertificateRecord),
                                                        QStringLiteral("PDF (*.pdf)"));
        // An empty path means the dialog was cancelled or the port cannot ask, and nothing is
        // written.
        if (path.isEmpty())
            return;
        QString error;
        if (!WriteCertificate(*FCertificateRecord, path, &error))
            FContext.Ui.ShowMessage(TMsgKind::Error, error);
        else
            FContext.Ui.ShowMessage(TMsgKind::Information,
                                    QStringLiteral("Акт сохранён: ") + TerminalText(QDir::toNativeSeparators(path)));
    });
}

void TMainForm::DrvSetButtonClick()
{
    if (!Busy())
        GuardedEvent([this] { FWorkflow->DrvSetButtonClick(); });
}

} // namespace tessaro
