// The two ways an image reaches the device (an XModem transfer through the driver, or the DFU
// tool with the restart that follows), and the settings tables around a flash.
#include "mainworkflow.h"

#include "app/runevents.h"

#include "app/execproc.h"
#include "device/adminpassword.h"
#include "device/untdriver.h"
#include "log/logfile.h"
#include "package/packagefiles.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cctype>

namespace tessaro {
namespace {

// Timing of a flashing pass, in milliseconds.
constexpr int WaitTick = 50;
constexpr int DfuSettleWait = 3000;
constexpr int RebootWaitBootloader = 20000;
constexpr int RebootWaitOther = 30000;
constexpr int XModemPoll = 500;

// The reboot window's bar: the settle wait before the tool runs, and the restart after it.
constexpr int FlashingBarMaximum = 45;
constexpr int RestartBarMaximum = 450;

TDateTime TimeOfDay(const QDateTime &now)
{
    return now.time().msecsSinceStartOfDay() / 86400000.0;
}

// What a user does with a register that a failed tool left in its loader.
const QString DfuModeAdvice = QStringLiteral(
    "ККТ осталась в режиме DFU (режим загрузчика). Не отключайте ККТ от компьютера: выключите и снова включите "
    "её, затем запустите Tessaro заново и повторите обновление.");

QString SecondsText(int milliseconds)
{
    return QString::number(milliseconds / 1000.0, 'f', milliseconds % 1000 == 0 ? 0 : 1);
}

QString UnusableRuleText(const TFWRule &rule)
{
    return QStringLiteral("Правило пакета указывает файл \"%1\" вне пакета прошивки. Такое правило не может быть "
                          "применено, ККТ не прошивается.")
        .arg(rule.filename);
}

QString CannotStartText(const QString &tool, const QString &reason)
{
    return QStringLiteral("Не удалось запустить программу прошивки %1: %2").arg(tool, reason);
}

// Why the tool cannot flash, found while the register still runs its firmware: it must start,
// answer "-V" (its version, as dfu-util prints it) and end normally with status 0 within the
// listing's time-out. Empty when it did.
QString ToolStartProblem(const QString &tool, int timeoutMs, TLogFile &log)
{
    QString output;
    QString reason;
    try {
        const int status = ExecuteAndCapture(tool, {QStringLiteral("-V")}, output, timeoutMs, &log);
        if (status == 0)
            return {};
        reason = status < 0 ? QStringLiteral("программа завершилась аварийно")
                            : QStringLiteral("программа завершилась с кодом %1").arg(status);
    } catch (const EProcessTimeout &) {
        reason = QStringLiteral("программа не завершилась за %1 с и была остановлена").arg(SecondsText(timeoutMs));
    } catch (const Exception &e) {
        reason = e.Message();
    }
    output = output.trimmed();
    return CannotStartText(tool, reason) + (output.isEmpty() ? QString() : QStringLiteral("\r\n") + output.left(500))
        + QStringLiteral("\r\nККТ не переводилась в режим DFU, прошивка не начиналась.");
}

bool AsksToBeSetUp(int code)
{
    return code == MirvaltCode::NotInitialised116 || code == MirvaltCode::NotInitialised120
        || code == MirvaltCode::NotInitialised121;
}

} // namespace

bool TMainWorkflow::FlashDevice()
{
    if (!PackageReady() || FRuleIndex < 0 || FRuleIndex >= FRules.size())
        return false;
    const TFWRule &rule = FRules.at(FRuleIndex);
    if (!IsInsidePackage(rule.filename)) {
        FContext.Ui.ShowMessage(TMsgKind::Error, UnusableRuleText(rule));
        return false;
    }
    if (FView.MethodIndex() == 1 && !FResumingFlash) { // a register in DFU mode takes DFU only
        FView.SetMethodControlsEnabled(false);
        const bool result = StartXModemUpdate();
        WaitForTimer();
        return result;
    }
    return FlashDeviceDfu(rule);
}

bool TMainWorkflow::StartXModemUpdate()
{
    const TFWRule &rule = FRules.at(FRuleIndex);
    TDriver &drv = FContext.Driver.Get();
    drv.UpdateFirmwareMethod = 1;
    drv.FileName = FTempPath + rule.filename;
    const int code = drv.UpdateFirmware();
    FLastCaption = FContext.Ui.Caption();
    FTimerEnabled = true; // whatever the code: the driver says when it is done
    FTimerDue = FContext.Clock.TickCount() + XModemPoll;
    return code == 0;
}

void TMainWorkflow::TimerTimer()
{
    TDriver &drv = FContext.Driver.Get();
    FContext.Ui.SetCaption(drv.UpdateFirmwareStatusMessage());
    if (drv.UpdateFirmwareStatus() == 1)
        return;
    FTimerEnabled = false;
    FView.SetMethodControlsEnabled(true);
}

void TMainWorkflow::WaitForTimer()
{
    while (FTimerEnabled) {
        FContext.Ui.ProcessMessages();
        FContext.Clock.Sleep(WaitTick);
        if (FTimerEnabled && FContext.Clock.TickCount() >= FTimerDue) {
            FTimerDue += XModemPoll;
            TimerTimer();
        }
    }
}

void TMainWorkflow::WaitWithProgress(int waitMs, int maximum)
{
    FContext.Log.Info(QStringLiteral("wait %1 ms").arg(waitMs));
    const quint64 t0 = FContext.Clock.TickCount();
    do {
        FContext.Clock.Sleep(WaitTick);
        if (FRebootPosition < maximum)
            ++FRebootPosition;
        FContext.Ui.SetRebootProgress(FRebootPosition);
        FContext.Ui.ProcessMessages();
    } while (FContext.Clock.TickCount() <= t0 + quint64(waitMs));
}

TShownWindow TMainWorkflow::ShowRebootWindow(const QString &caption, int maximum)
{
    FRebootPosition = 1;
    FContext.Ui.ShowRebootProgress(caption, 1, maximum, FRebootPosition);
    return TShownWindow([this] { FContext.Ui.HideRebootProgress(); });
}

TShownWindow TMainWorkflow::ShowBusyWindow(const QString &caption)
{
    FContext.Ui.ShowBusy(TBusyWindow::Progress, caption);
    return TShownWindow([this] { FContext.Ui.HideBusy(TBusyWindow::Progress); });
}

bool TMainWorkflow::FlashDeviceDfu(const TFWRule &rule)
{
    const QString image = FTempPath + rule.filename;
    QString tool;
    // A register found in DFU mode is already where EnterDfuMode would put it.
    if (!PrepareDfuFlash(rule, image, tool) || !(FResumingFlash || EnterDfuMode(rule)))
        return false;
    FFlash.DfuEntered = true;
    TellFlash();
    if (!WriteImage(tool, image))
        return false;
    WaitForRestart(rule);
    return TakeBackRestartedDevice(rule) && SetUpFlashedDevice(rule);
}

bool TMainWorkflow::PrepareDfuFlash(const TFWRule &rule, const QString &image, QString &toolPath)
{
    if (!QFileInfo(image).isFile()) {
        FContext.Ui.ShowMessage(TMsgKind::Plain, texts::FileNotFound(image));
        return false;
    }
    const TDfuTool tool = ToolPath();
    if (tool.Path.isEmpty()) {
        FContext.Ui.ShowMessage(TMsgKind::Plain, tool.Error);
        return false;
    }
    if (const QString problem = ToolStartProblem(tool.Path, DfuListTimeoutMs(FContext.Settings), FContext.Log);
        !problem.isEmpty()) {
        FContext.Ui.ShowMessage(TMsgKind::Error, problem);
        return false;
    }
    // A register in DFU mode cannot be read: the backup its flash relies on is the one kept pending.
    if (rule.savesetting && !FResumingFlash && !BackUpTables())
        return false;
    toolPath = tool.Path;
    return true;
}

bool TMainWorkflow::EnterDfuMode(const TFWRule &rule)
{
    if (FContext.Driver.Get().SetDFUMode() == 0)
        return true;
    FContext.Ui.ShowMessage(TMsgKind::Plain, QStringLiteral("Can not set DFU mode."));
    // Nothing was written, so the device still holds what the backup holds.
    if (rule.savesetting)
        ClearPendingBackup(FSerial);
    return false;
}

bool TMainWorkflow::WriteImage(const QString &tool, const QString &image)
{
    TShownWindow reboot = ShowRebootWindow(QStringLiteral("Прошивка"), FlashingBarMaximum);
    WaitWithProgress(DfuSettleWait, FlashingBarMaximum);
    QString output;
    if (!RunDfuTool(tool, {QStringLiteral("-l")}, DfuListTimeoutMs(FContext.Settings), output, reboot)
        || !RunDfuTool(tool, {QStringLiteral("-D"), image}, DfuFlashTimeoutMs(FContext.Settings), output, reboot))
        return false;
    // Shown over the window: the restart that follows tells whether anything was written.
    FDownloadUnconfirmed = !output.toUpper().contains(QStringLiteral("DONE"));
    if (FDownloadUnconfirmed)
        FContext.Ui.ShowMessage(TMsgKind::Plain, QStringLiteral("Не удалось загрузить прошивку в ККТ.\r\n") + output);
    return true;
}

void TMainWorkflow::WaitForRestart(const TFWRule &rule)
{
    TShownWindow reboot = ShowRebootWindow(QStringLiteral("Перезагрузка"), RestartBarMaximum);
    WaitWithProgress(rule.level == 1 ? RebootWaitBootloader : RebootWaitOther, RestartBarMaximum);
}

bool TMainWorkflow::TakeBackRestartedDevice(const TFWRule &rule)
{
    TDriver &drv = FContext.Driver.Get();
    const int code = drv.ReadSerialNumber();
    QString serial;
    if (AsksToBeSetUp(code)) {
        TShownWindow busy = ShowBusyWindow(QStringLiteral("Настройка"));
        if (!ResetRestartedDevice(drv)) {
            if (rule.savesetting)
                TellBackupPending(QStringLiteral("не удалось настроить после прошивки"));
            return false;
        }
        serial = drv.SerialNumber;
    } else if (code == 0) {
        serial = drv.SerialNumber;
    }
    if (serial != FSerial) {
        if (serial.isEmpty() && FDownloadUnconfirmed)
            TellFirmwareNotWritten(rule);
        else if (rule.savesetting)
            TellBackupPending(QStringLiteral("не вернулась после прошивки с тем же заводским номером"));
        return false;
    }
    return true;
}

bool TMainWorkflow::SetUpFlashedDevice(const TFWRule &rule)
{
    if (rule.savesetting && !RestoreBackedUpTables())
        return false;
    if (!rule.updatetables.isEmpty()) {
        TShownWindow busy = ShowBusyWindow(QStringLiteral("Обновление таблиц"));
        TEventStep step(Events(), QStringLiteral("tables"));
        ApplyUpdateTables(rule);
        step.End(true);
    }
    return true;
}

bool TMainWorkflow::RunDfuTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString &output,
                               TShownWindow &window)
{
    QString reason;
    bool timedOut = false;
    try {
        ExecuteAndCapture(tool, arguments, output, timeoutMs, &FContext.Log);
        return true;
    } catch (const EProcessTimeout &) {
        timedOut = true;
        reason = QStringLiteral("Программа прошивки %1 не завершилась за %2 с и была остановлена.")
                     .arg(QFileInfo(tool).fileName(), SecondsText(timeoutMs));
    } catch (const Exception &e) {
        reason = CannotStartText(tool, e.Message());
    }
    window.Hide();
    FContext.Ui.ShowMessage(TMsgKind::Error, reason + QStringLiteral("\r\n") + DfuModeAdvice);
    // The package is not used again in this run; a new start fetches it afresh.
    if (timedOut)
        DiscardPackage();
    return false;
}

bool TMainWorkflow::BackUpTables()
{
    TEventStep step(Events(), QStringLiteral("backup"));
    // A backup that is not whole must not be the one a flash relies on: the flash does not start.
    try {
        FTables.Save();
    } catch (const EAbort &) {
        return step.End(false);
    } catch (const Exception &e) {
        FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
        return step.End(false);
    }
    if (!FTables.Verify())
        FContext.Ui.ShowMessage(TMsgKind::Error, FTables.VerifyErrorText());
    // From here until a restore from it succeeds, this backup must survive whatever follows.
    const QString backup = PrepareTablesFile(FSerial);
    MarkBackupPending(backup);
    // The backup as saved: its pending copy goes once the restore from it succeeds.
    Events().BackupWritten(QDir::toNativeSeparators(backup));
    return step.End(true);
}

bool TMainWorkflow::RestoreBackedUpTables()
{
    // From the pending copy, which no later save can rotate away: a failed restore names it. The
    // message of which cells failed has been shown; the copy stays for another attempt.
    TEventStep step(Events(), QStringLiteral("restore"));
    if (!FTables.Restore(PendingBackupFor(FSerial)))
        return step.End(false);
    ClearPendingBackup(FSerial);
    return step.End(true);
}

void TMainWorkflow::TellBackupPending(const QString &what)
{
    FContext.Ui.ShowMessage(TMsgKind::Error,
                            QStringLiteral("ККТ %1 %2. Резервная копия её таблиц сохранена:\r\n%3\r\nОна будет "
                                           "предложена для восстановления при следующей проверке этой ККТ.")
                                .arg(FSerial, what, QDir::toNativeSeparators(PendingBackupFor(FSerial))));
}

bool TMainWorkflow::ResetRestartedDevice(TDriver &drv)
{
    int code = drv.ResetSettings();
    if (code == MirvaltCode::ResetRetry)
        code = drv.ResetSettings();
    if (code != 0)
        return false;
    const QDateTime now = FContext.Clock.Now();
    const TDateTime today = DateFromQDate(now.date());
    drv.Date = today;
    if (drv.SetDate() != 0)
        return false;
    drv.Date = today;
    if (drv.ConfirmDate() != 0)
        return false;
    drv.Time = TimeOfDay(now);
    if (drv.SetTime() != 0)
        return false;
    return drv.ReadSerialNumber() == 0;
}

void TMainWorkflow::ApplyUpdateTables(const TFWRule &rule)
{
    TDriver &drv = FContext.Driver.Get();
    for (const TUpdateTable &change : rule.updatetables) {
        drv.Password = AdminPassword(FContext.Settings);
        drv.TableNumber = change.table;
        drv.RowNumber = change.row;
        drv.FieldNumber = change.field;
        switch (change._type) {
        case 0:
            drv.ValueOfFieldInteger = change.intvalue;
            drv.WriteTable();
            break;
        case 1:
            drv.ValueOfFieldString = FromAnsi(change.strvalue);
            drv.WriteTable();
            break;
        case 2:
            SendHexCommand(change.strvalue);
            break;
        default:
            break;
        }
        FContext.Ui.ProcessMessages();
    }
}

void TMainWorkflow::SendHexCommand(const QByteArray &hex)
{
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return;
    QByteArray bytes;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const QByteArray pair = hex.mid(i, 2);
        bool ok = false;
        const uint value = pair.toUInt(&ok, 16);
        const bool digits = std::all_of(pair.begin(), pair.end(), [](char c) { return std::isxdigit(uchar(c)); });
        if (!ok || !digits)
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(QString::fromLatin1(pair)));
        bytes.append(char(value));
    }
    FContext.Driver.Get().SendCommand(bytes);
}

} // namespace tessaro
