// The two ways an image reaches the device (an XModem transfer through the driver, or the DFU
// tool with the restart that follows), and the settings tables around a flash.
#include "flashroutes.h"

#include "app/checkstate.h"
#include "app/ecrutils.h"
#include "app/execproc.h"
#include "app/mainview.h"
#include "app/recovery.h"
#include "app/runevents.h"
#include "app/scopeguard.h"
#include "device/adminpassword.h"
#include "device/untdriver.h"
#include "package/packagefiles.h"
#include "tables/devicelock.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/logport.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cctype>

namespace tessaro {
namespace {

// Timing of a flashing pass, in milliseconds.
// The designed waits are in app/updateplan.h, which plans them.
constexpr int WaitTick = 50;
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
QString ToolStartProblem(const QString &tool, int timeoutMs, ILog &log)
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

TFlashRoute::TFlashRoute(TDeviceContext &context, IMainView &view, TTableOperations &tables, IRunEvents &events,
                         TCheckState &check, QString folder, TFWRule rule, std::function<void()> discardPackage)
    : FContext(context)
    , FView(view)
    , FTables(tables)
    , FEvents(events)
    , FCheck(check)
    , FFolder(std::move(folder))
    , FRule(std::move(rule))
    , FDiscardPackage(std::move(discardPackage))
{ }

bool TFlashRoute::Flash()
{
    if (!IsInsidePackage(FRule.filename)) {
        FContext.Ui.ShowMessage(TMsgKind::Error, UnusableRuleText(FRule));
        return false;
    }
    if (FView.MethodIndex() == 1 && !FCheck.ResumingFlash) { // a register in DFU mode takes DFU only
        FView.SetMethodControlsEnabled(false);
        const bool result = StartXModemUpdate();
        WaitForTimer();
        return result;
    }
    return FlashDeviceDfu();
}

void TFlashRoute::TellFlash()
{
    FEvents.FlashChanged(FCheck.Flash);
}

bool TFlashRoute::StartXModemUpdate()
{
    TDriver &drv = FContext.Driver.Get();
    drv.UpdateFirmwareMethod = 1;
    drv.FileName = FFolder + FRule.filename;
    const int code = drv.UpdateFirmware();
    FCheck.TimerEnabled = true; // whatever the code: the driver says when it is done
    FTimerDue = FContext.Clock.TickCount() + XModemPoll;
    return code == 0;
}

void TFlashRoute::TimerTimer()
{
    TDriver &drv = FContext.Driver.Get();
    FContext.Ui.SetCaption(drv.UpdateFirmwareStatusMessage());
    if (drv.UpdateFirmwareStatus() == 1)
        return;
    FCheck.TimerEnabled = false;
    FView.SetMethodControlsEnabled(true);
}

void TFlashRoute::WaitForTimer()
{
    while (FCheck.TimerEnabled) {
        FContext.Ui.ProcessMessages();
        FContext.Clock.Sleep(WaitTick);
        if (FCheck.TimerEnabled && FContext.Clock.TickCount() >= FTimerDue) {
            FTimerDue += XModemPoll;
            TimerTimer();
        }
    }
}

void TFlashRoute::WaitWithProgress(int waitMs, int maximum)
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

TShownWindow TFlashRoute::ShowRebootWindow(const QString &caption, int maximum)
{
    FRebootPosition = 1;
    FContext.Ui.ShowRebootProgress(caption, 1, maximum, FRebootPosition);
    return TShownWindow([this] { FContext.Ui.HideRebootProgress(); });
}

TShownWindow TFlashRoute::ShowBusyWindow(const QString &caption)
{
    FContext.Ui.ShowBusy(TBusyWindow::Progress, caption);
    return TShownWindow([this] { FContext.Ui.HideBusy(TBusyWindow::Progress); });
}

bool TFlashRoute::FlashDeviceDfu()
{
    const QString image = FFolder + FRule.filename;
    QString tool;
    // A register found in DFU mode is already where EnterDfuMode would put it.
    if (!PrepareDfuFlash(image, tool) || !(FCheck.ResumingFlash || EnterDfuMode()))
        return false;
    FCheck.Flash.DfuEntered = true;
    TellFlash();
    if (!WriteImage(tool, image))
        return false;
    WaitForRestart();
    return TakeBackRestartedDevice() && SetUpFlashedDevice();
}

bool TFlashRoute::PrepareDfuFlash(const QString &image, QString &toolPath)
{
    if (!QFileInfo(image).isFile()) {
        FContext.Ui.ShowMessage(TMsgKind::Plain, texts::FileNotFound(image));
        return false;
    }
    const TDfuTool tool = FindDfuTool(FContext.Settings, FFolder);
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
    if (FRule.savesetting && !FCheck.ResumingFlash && !BackUpTables())
        return false;
    toolPath = tool.Path;
    return true;
}

bool TFlashRoute::EnterDfuMode()
{
    if (FContext.Driver.Get().SetDFUMode() == 0)
        return true;
    FContext.Ui.ShowMessage(TMsgKind::Plain, QStringLiteral("Can not set DFU mode."));
    // Nothing was written, so the device still holds what the backup holds.
    if (FRule.savesetting)
        ClearPendingBackup(FCheck.Serial);
    return false;
}

bool TFlashRoute::WriteImage(const QString &tool, const QString &image)
{
    TShownWindow reboot = ShowRebootWindow(QStringLiteral("Прошивка"), FlashingBarMaximum);
    WaitWithProgress(DfuSettleWait, FlashingBarMaximum);
    // The tool is told which register, so that another one waiting in its loader on the same
    // computer is never written; and the list must show that register before anything is.
    const QStringList serial = {QStringLiteral("-S"), FCheck.Serial};
    QString output;
    if (!RunDfuTool(tool, QStringList {QStringLiteral("-l")} + serial, DfuListTimeoutMs(FContext.Settings), output,
                    reboot))
        return false;
    if (FCheck.Serial.isEmpty() || !ListedDfuSerials(output).contains(FCheck.Serial)) {
        reboot.Hide();
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                DfuNotListedText(FCheck.Serial) + QStringLiteral("\r\n") + DfuModeAdvice);
        return false;
    }
    if (!RunDfuTool(tool, QStringList {QStringLiteral("-D"), image} + serial, DfuFlashTimeoutMs(FContext.Settings),
                    output, reboot))
        return false;
    // Shown over the window: the restart that follows tells whether anything was written.
    FDownloadUnconfirmed = !output.toUpper().contains(QStringLiteral("DONE"));
    if (FDownloadUnconfirmed)
        FContext.Ui.ShowMessage(TMsgKind::Plain, QStringLiteral("Не удалось загрузить прошивку в ККТ.\r\n") + output);
    return true;
}

void TFlashRoute::WaitForRestart()
{
    TShownWindow reboot = ShowRebootWindow(QStringLiteral("Перезагрузка"), RestartBarMaximum);
    WaitWithProgress(FRule.level == 1 ? RebootWaitBootloader : RebootWaitOther, RestartBarMaximum);
}

bool TFlashRoute::TakeBackRestartedDevice()
{
    TDriver &drv = FContext.Driver.Get();
    const int code = drv.ReadSerialNumber();
    QString serial;
    if (AsksToBeSetUp(code)) {
        TShownWindow busy = ShowBusyWindow(QStringLiteral("Настройка"));
        if (!ResetRestartedDevice(drv)) {
            if (FRule.savesetting)
                TellBackupPending(QStringLiteral("не удалось настроить после прошивки"));
            return false;
        }
        serial = drv.SerialNumber;
    } else if (code == 0) {
        serial = drv.SerialNumber;
    }
    if (serial != FCheck.Serial) {
        if (serial.isEmpty() && FDownloadUnconfirmed)
            TellFirmwareNotWritten();
        else if (FRule.savesetting)
            TellBackupPending(QStringLiteral("не вернулась после прошивки с тем же заводским номером"));
        return false;
    }
    FCameBack = true;
    return true;
}

bool TFlashRoute::SetUpFlashedDevice()
{
    if (FRule.savesetting && !RestoreBackedUpTables())
        return false;
    if (FRule.updatetables.isEmpty())
        return true;
    TEventStep step(FEvents, QStringLiteral("tables"));
    QString refused;
    {
        TShownWindow busy = ShowBusyWindow(QStringLiteral("Обновление таблиц"));
        refused = ApplyUpdateTables();
    }
    if (refused.isEmpty())
        return step.End(true);
    // The firmware is in, but the register is not set up as the rule requires: the step fails.
    FContext.Ui.ShowMessage(
        TMsgKind::Error,
        QStringLiteral("ККТ %1 не приняла изменение таблиц по правилу пакета: %2").arg(FCheck.Serial, refused));
    return step.Fail(refused);
}

bool TFlashRoute::RunDfuTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString &output,
                             TShownWindow &window)
{
    QString reason;
    bool timedOut = false;
    try {
        // The tool holds the register's locks with us, so that no other run takes the register
        // while it writes, even when this one is killed.
        QList<int> locks;
        for (const auto &lock : FCheck.Locks)
            if (lock->Descriptor() >= 0)
                locks.append(lock->Descriptor());
        ExecuteAndCapture(tool, arguments, output, timeoutMs, &FContext.Log, locks);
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
        FDiscardPackage();
    return false;
}

bool TFlashRoute::BackUpTables()
{
    TEventStep step(FEvents, QStringLiteral("backup"));
    // A backup that is not whole must not be the one a flash relies on: the flash does not start.
    if (!FTables.Save())
        return step.End(false);
    if (!FTables.Verify()) {
        // A restore from this backup would not give the register back what it has now.
        const QString mismatch = FTables.VerifyErrorText();
        if (!FContext.Ui.ConfirmRisk(texts::ApplicationTitle,
                                     QStringLiteral("Резервная копия таблиц ККТ %1 не совпадает с ККТ. Первое "
                                                    "расхождение:\r\n%2\r\nПосле прошивки таблицы будут "
                                                    "восстановлены из этой копии. Прошить ККТ всё равно?")
                                         .arg(FCheck.Serial, mismatch))) {
            // Nothing is written and the copy an earlier update kept stays the pending one.
            FCheck.MismatchDeclined = true;
            FContext.Ui.ShowMessage(TMsgKind::Error,
                                    QStringLiteral("Прошивка ККТ %1 не выполнялась: резервная копия её таблиц не "
                                                   "совпала с ККТ.")
                                        .arg(FCheck.Serial));
            return step.Fail(mismatch);
        }
        FEvents.BackupMismatchAccepted(mismatch);
    }
    // From here until a restore from it succeeds, this backup must survive whatever follows.
    const QString backup = PrepareTablesFile(FCheck.Serial);
    MarkBackupPending(backup);
    // The backup as saved: its pending copy goes once the restore from it succeeds.
    FEvents.BackupWritten(QDir::toNativeSeparators(backup));
    return step.End(true);
}

bool TFlashRoute::RestoreBackedUpTables()
{
    // From the pending copy, which no later save can rotate away: a failed restore names it. The
    // message of which cells failed has been shown; the copy stays for another attempt.
    TEventStep step(FEvents, QStringLiteral("restore"));
    if (!FTables.Restore(PendingBackupFor(FCheck.Serial)))
        return step.End(false);
    ClearPendingBackup(FCheck.Serial);
    return step.End(true);
}

void TFlashRoute::TellBackupPending(const QString &what)
{
    FContext.Ui.ShowMessage(TMsgKind::Error,
                            QStringLiteral("ККТ %1 %2. Резервная копия её таблиц сохранена:\r\n%3\r\nОна будет "
                                           "предложена для восстановления при следующей проверке этой ККТ.")
                                .arg(FCheck.Serial, what, QDir::toNativeSeparators(PendingBackupFor(FCheck.Serial))));
}

void TFlashRoute::TellFirmwareNotWritten()
{
    QString text = QStringLiteral("Прошивка не была записана в ККТ %1: после загрузки ККТ не отвечает и, возможно, "
                                  "осталась в режиме DFU.\r\nЧтобы завершить обновление, нажмите «Проверить "
                                  "соединение с ККТ»: Tessaro найдёт ККТ в режиме DFU и предложит записать прошивку "
                                  "снова. В терминале то же делает команда: tessaro-cli recover --serial %1")
                       .arg(FCheck.Serial);
    const QString pending = PendingBackupFor(FCheck.Serial);
    if (FRule.savesetting && !pending.isEmpty())
        text += QStringLiteral("\r\nРезервная копия таблиц ККТ сохранена и будет восстановлена после прошивки:\r\n")
            + QDir::toNativeSeparators(pending);
    FContext.Ui.ShowMessage(TMsgKind::Error, text);
}

bool TFlashRoute::ResetRestartedDevice(TDriver &drv)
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

QString TFlashRoute::ApplyUpdateTables()
{
    TDriver &drv = FContext.Driver.Get();
    for (const TUpdateTable &change : FRule.updatetables) {
        drv.Password = AdminPassword(FContext.Settings);
        drv.TableNumber = change.table;
        drv.RowNumber = change.row;
        drv.FieldNumber = change.field;
        const QString cell
            = QStringLiteral("таблица %1, строка %2, поле %3").arg(change.table).arg(change.row).arg(change.field);
        std::optional<int> code;
        switch (change._type) {
        case 0:
            drv.ValueOfFieldInteger = change.intvalue;
            code = drv.WriteTable();
            break;
        case 1:
            drv.ValueOfFieldString = FromAnsi(change.strvalue);
            code = drv.WriteTable();
            break;
        case 2:
            code = SendHexCommand(drv, change.strvalue);
            if (!code)
                return QStringLiteral("команда \"%1\" (%2) не отправлена: в ней нечётное число шестнадцатеричных "
                                      "цифр или их нет")
                    .arg(FromAnsi(change.strvalue), cell);
            break;
        default:
            return QStringLiteral("%1: тип изменения %2 не поддерживается").arg(cell).arg(change._type);
        }
        FContext.Ui.ProcessMessages();
        // The changes go in order and may build on one another: the first refusal ends them.
        if (*code != 0)
            return QStringLiteral("%1: ошибка %2, %3").arg(cell).arg(*code).arg(drv.ResultCodeDescription);
    }
    return {};
}

} // namespace tessaro
