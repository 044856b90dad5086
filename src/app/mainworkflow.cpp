#include "mainworkflow.h"

#include "app/ecrutils.h"
#include "app/execproc.h"
#include "app/fileutils.h"
#include "app/updateprompt.h"
#include "device/adminpassword.h"
#include "device/logicaldevices.h"
#include "device/untdriver.h"
#include "package/catalogue.h"
#include "package/inetutils.h"
#include "package/packagefiles.h"
#include "tables/devicelock.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "telemetry/ostrellogger.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/errors.h"
#include "util/uiport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace tessaro {
namespace {

// Timing of a flashing pass, in milliseconds.
constexpr int WaitTick = 50;
constexpr int DfuSettleWait = 3000;
constexpr int RebootWaitBootloader = 20000;
constexpr int RebootWaitOther = 30000;
constexpr int VerificationDelay = 2000;
constexpr int XModemPoll = 500;

const QString ApplicationTitle = QStringLiteral("Tessaro");

// Runs a closing action on every way out of a scope, an exception included.
template<typename F> class TFinally
{
public:
    explicit TFinally(F f)
        : FAction(std::move(f))
    { }
    ~TFinally() { FAction(); }
    TFinally(const TFinally &) = delete;
    TFinally &operator=(const TFinally &) = delete;

private:
    F FAction;
};

// A device text that must be a decimal integer; anything else raises a conversion error.
int StrToInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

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

QString ShortDate(TDateTime date)
{
    return QLocale::system().toString(QDateFromDateTime(date), QLocale::ShortFormat);
}

} // namespace

TMainWorkflow::TMainWorkflow(TContext &context, IMainView &view, TWorkflowOptions options)
    : FContext(context)
    , FTables(context)
    , FView(view)
    , FOptions(std::move(options))
{ }

TMainWorkflow::~TMainWorkflow() = default;

QString TMainWorkflow::ProgramFolder() const
{
    return FOptions.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : FOptions.ProgramFolder;
}

bool TMainWorkflow::Reporting() const
{
    return FNetLogEnabled && FLogger;
}

TDfuTool TMainWorkflow::ToolPath() const
{
    return FindDfuTool(FTempPath);
}

bool TMainWorkflow::PackageReady() const
{
    return FInfoFileIsLoaded && !FTempPath.isEmpty();
}

bool TMainWorkflow::FormCreate(const QStringList &arguments)
{
    FLogger.reset();
    FNetLogEnabled = true;
    for (const QString &argument : arguments) {
        if (argument.toUpper().contains(QStringLiteral("NOLOG")))
            FNetLogEnabled = false;
    }
    // Loaded only once every step below has succeeded; a half-made package must never be checked.
    FInfoFileIsLoaded = false;

    QString url;
    const QString catalogue = FOptions.CatalogueUrl.isEmpty() ? CatalogueUrl(FContext.Settings) : FOptions.CatalogueUrl;
    if (!SelectFirmwarePackage(FContext, url, catalogue))
        return false;
    bool loaded = false;
    try {
        loaded = RunStartup(url);
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
    } catch (const std::exception &e) {
        FContext.Ui.ShowMessage(TMsgKind::Error, QString::fromUtf8(e.what()));
    }
    FInfoFileIsLoaded = loaded;
    if (!loaded)
        DiscardPackage();
    return true;
}

bool TMainWorkflow::RunStartup(const QString &chosenUrl)
{
    QString url = chosenUrl;
    const bool haveUrl = !url.isEmpty(); // url.txt cannot make an empty choice download anything
    if (FNetLogEnabled) {
        FContext.Ui.ShowBusy(TBusyWindow::Start, QString());
        CreateLogger();
        FContext.Ui.HideBusy(TBusyWindow::Start);
        if (Reporting())
            FLogger->LogAppRun();
    }
    ReadUrlOverride(url, ProgramFolder());
    FRuleIndex = -1;
    FTempPath = CreateTempFolder();

    if (!haveUrl || !DownloadToFile(url, FTempPath + QLatin1String(PackageArchiveName))) {
        FContext.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Не удалось скачать файл прошивки."));
        return false;
    }
    ExtractPackage(FTempPath);
    DecryptPackage(FTempPath);
    return true;
}

void TMainWorkflow::DiscardPackage()
{
    FInfoFileIsLoaded = false;
    FRules.clear();
    FRuleIndex = -1;
    if (FTempPath.isEmpty())
        return;
    try {
        RemoveTempFolder(FTempPath);
        FTempPath.clear();
    } catch (const Exception &e) {
        // The path is kept so that closing tries once more.
        FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
    }
}

void TMainWorkflow::CreateLogger()
{
    // A reporter that cannot start only turns reporting off; the update goes on.
    FLogger = ostrel::CreateLogger(FNetLogEnabled);
    if (!FNetLogEnabled)
        FLogger.reset();
}

void TMainWorkflow::FormShow()
{
    const QString exe
        = FOptions.ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath() : FOptions.ExecutablePath;
    FContext.Ui.SetCaption(ApplicationTitle + QStringLiteral(" ver. ") + GetFileVersionText(exe));
    // The start-up has already said why; there is no package folder to read rules from.
    if (!PackageReady()) {
        FView.RequestClose();
        return;
    }

    const QString rulesPath = FTempPath + QStringLiteral("rules.json");
    bool loaded = false;
    try {
        if (QFileInfo::exists(rulesPath)) {
            QString error;
            loaded = LoadRules(FContext.Ui, rulesPath, FRules, error);
            if (!loaded)
                FContext.Ui.ShowMessage(TMsgKind::Error, error);
        } else {
            FContext.Ui.ShowMessage(TMsgKind::Error,
                                    QStringLiteral("File: ") + QFileInfo(rulesPath).absoluteFilePath()
                                        + QStringLiteral(" not found."));
        }
    } catch (const Exception &e) {
        FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
    } catch (const std::exception &e) {
        FContext.Ui.ShowMessage(TMsgKind::Error, QString::fromUtf8(e.what()));
    }
    // Without its rules the package cannot update anything; a check would only claim the device
    // is up to date.
    if (!loaded) {
        DiscardPackage();
        FView.RequestClose();
        return;
    }
    if (!CheckRuleFiles(FTempPath, FRules))
        FContext.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Недостаточно файлов для работы."));
}

void TMainWorkflow::FormClose()
{
    try {
        RemoveTempFolder(FTempPath);
        if (FLogger) {
            if (FNetLogEnabled)
                FLogger->LogAppClose();
        }
    } catch (...) {
        // Closing never fails in front of the user.
    }
    FLogger.reset();
}

void TMainWorkflow::FormKeyUp(QChar key, bool ctrl, bool alt)
{
    if (!ctrl || !alt)
        return;
    if (key.toUpper() == u'O')
        OpenRulesFile(FContext, FTempPath, FRules);
    else if (key.toUpper() == u'T')
        FTables.Restore();
}

void TMainWorkflow::DrvSetButtonClick()
{
    FContext.Driver.Get().ShowProperties();
}

void TMainWorkflow::CheckConnectButtonClick()
{
    FNoUpdDialog = false;
    FRefuseUpdate = false;
    FNoAnswerSeen = false;
    FLastOutcome = TCheckOutcome::Error; // until the check ends one of its ways
    if (!PackageReady()) {
        FContext.Ui.ShowMessage(TMsgKind::Error,
                                QStringLiteral("Пакет прошивки не загружен, проверка ККТ невозможна. Запустите "
                                               "Tessaro снова."));
        return;
    }
    FView.SetCheckButtonEnabled(false);
    TFinally enableAgain([this] { FView.SetCheckButtonEnabled(true); });
    FPendingOffered = false;
    TFinally unlock([this] { FDeviceLocks.clear(); });

    TDriver &drv = FContext.Driver.Get();
    if (drv.GetCountLD() != 0) {
        FLastOutcome = TCheckOutcome::Cancelled;
        return;
    }
    if (drv.LDCount > 1 && !SelectLogicalDevice(FContext.Ui, drv)) {
        FLastOutcome = TCheckOutcome::Cancelled;
        return;
    }

    FECRData.firmware.clear();
    FECRData.build = -1;
    FECRData.bootloader = -1;
    FECRData.date = -1;
    if (Reporting())
        FLogger->NewSession();
    FFirstStep = true;
    FOneUpdate = false;

    do {
        if (drv.GetECRStatus() == 0) {
            FSerial = ReadECRSerial(drv);
            if (!LockDevice() || !OfferPendingBackup())
                return;
            if (drv.ReadLoaderVersion() == 0)
                FECRData.bootloader = StrToInt(drv.LoaderVersion);
            else
                FECRData.bootloader = -1;
            FECRData.firmware = ToAnsi(drv.ECRSoftVersion);
            FECRData.build = drv.ECRBuild;
            FECRData.date = drv.ECRSoftDate;
            FECRData.name = ReadECRName(drv);
            FECRData.Inn = ReadECRInn(drv);
            FECRData.Step = usStart;
            FECRData.Status = stOk;
            FNewECRInfo = FECRData;
            if (FFirstStep && Reporting()) {
                FLogger->LogKKMDescription(FSerial, FromAnsi(FECRData.name), FromAnsi(FECRData.Inn),
                                           FromAnsi(FECRData.firmware), FECRData.build, FECRData.date,
                                           FECRData.bootloader, drv.DriverVersion);
                FFirstECRINFO = FECRData;
                FFirstStep = false;
            }
            FContext.Ui.SetCaption(
                QStringLiteral("S/N: ") + FSerial + QStringLiteral(", Firmware version: ") + FromAnsi(FECRData.firmware)
                + QStringLiteral(", Build: ") + QString::number(FECRData.build) + QStringLiteral(", Date: ")
                + ShortDate(FECRData.date) + QStringLiteral(" , Loader: ") + QString::number(FECRData.bootloader));

            const QString firmware = FromAnsi(FECRData.firmware);
            if (!IsSupportedModel(ToAnsi(FSerial))) {
                FContext.Ui.ShowUnsupportedModel();
                FLastOutcome = TCheckOutcome::Unsupported;
                if (Reporting()) {
                    FLogger->LogInstallResult(FSerial, firmware, firmware, drv.DriverVersion,
                                              QStringLiteral("Неподдерживаемое устройство. Модель: ")
                                                  + FromAnsi(GetModelCode(ToAnsi(FSerial))),
                                              4, FECRData.build, FECRData.build, FECRData.bootloader,
                                              FECRData.bootloader, FECRData.date, FECRData.date);
                }
                return;
            }
            if (drv.ECRMode != 4) {
                FContext.Ui.ShowMessage(TMsgKind::Error,
                                        QStringLiteral("ККТ на связи. Однако в данном режиме перепрошивка "
                                                       "невозможна.\r\nРежим: ")
                                            + drv.ECRModeDescription);
                FLastOutcome = TCheckOutcome::WrongMode;
                if (Reporting()) {
                    FLogger->LogInstallResult(FSerial, firmware, firmware, drv.DriverVersion,
                                              QStringLiteral("ККТ на связи. Однако в данном режиме перепрошивка "
                                                             "невозможна. Режим: ")
                                                  + drv.ECRModeDescription,
                                              6, FECRData.build, FECRData.build, FECRData.bootloader,
                                              FECRData.bootloader, FECRData.date, FECRData.date);
                }
                return;
            }
            if (FECRData.bootloader == -1) {
                FContext.Ui.ShowMessage(TMsgKind::Error,
                                        QStringLiteral("ККТ на связи. Однако не удалось прочитать версию "
                                                       "загрузчика, прошивка невозможна."));
                FLastOutcome = TCheckOutcome::LoaderUnreadable;
                return;
            }
        } else {
            FContext.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Не удалось соединиться с ККТ"));
            if (Reporting()) {
                FLogger->LogInstallResult(QString(), QString(), QString(), drv.DriverVersion,
                                          QStringLiteral("ККТ не отвечает."), 5, 0, 0, 0, 0, 0, 0);
            }
            FRefuseUpdate = true;
            FNoAnswerSeen = true;
        }
    } while (RunUpdateStep() != 0);

    if (Reporting()) {
        const int result = FRefuseUpdate ? FFailRes : (FOneUpdate ? 0 : 1);
        FLogger->LogInstallResult(FSerial, FromAnsi(FFirstECRINFO.firmware), FromAnsi(FECRData.firmware),
                                  drv.DriverVersion, QStringLiteral("Установлена последняя версия ПО."), result,
                                  FFirstECRINFO.build, FECRData.build, FFirstECRINFO.bootloader, FECRData.bootloader,
                                  FFirstECRINFO.date, FECRData.date);
    }
    if (FRefuseUpdate) {
        FLastOutcome = FFailRes == 2 ? TCheckOutcome::BootloaderFailed
            : FFailRes == 3          ? TCheckOutcome::FirmwareFailed
            : FNoAnswerSeen          ? TCheckOutcome::NoAnswer
                                     : TCheckOutcome::NotUpdated;
        FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("ПО не было обновлено."));
    } else {
        FLastOutcome = TCheckOutcome::Latest;
        FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("Установлена последняя версия ПО."));
    }
}

int TMainWorkflow::RunUpdateStep()
{
    int r = 0;
    const auto prompt = [this] {
        const TFWRule &rule = FRules.at(FRuleIndex);
        FPromptTitle = UpdatePromptTitle(rule, FPromptTitle);
        return FContext.Ui.ShowUpdatePrompt(FPromptTitle, FromAnsi(rule.info));
    };
    if (MatchRule(1)) {
        if (FNoUpdDialog || prompt()) {
            FNoUpdDialog = true;
            const TFWRule rule = FRules.at(FRuleIndex);
            if (FlashDevice()) {
                r = 1;
                if (VerifyFlashResult()) {
                    if (Reporting())
                        FLogger->LogBootloaderLoad(FSerial, FView.MethodIndex(), rule.bootloader, rule.blver, true, {});
                } else {
                    FFailRes = 2;
                    r = 0;
                    FRefuseUpdate = true;
                    if (Reporting())
                        FLogger->LogBootloaderLoad(FSerial, FView.MethodIndex(), rule.bootloader, rule.blver, false,
                                                   QStringLiteral("Не удалось обновить загрузчик"));
                }
            } else {
                FFailRes = 2;
                FRefuseUpdate = true;
                if (Reporting())
                    FLogger->LogBootloaderLoad(FSerial, FView.MethodIndex(), rule.bootloader, rule.blver, false,
                                               QStringLiteral("Не удалось обновить загрузчик"));
                return 0;
            }
        } else {
            FRefuseUpdate = true;
        }
    }
    if (MatchRule(2)) {
        if (FNoUpdDialog || prompt()) {
            FNoUpdDialog = true;
            const TFWRule rule = FRules.at(FRuleIndex);
            const auto report = [&](bool ok, const QString &message) {
                if (Reporting())
                    FLogger->LogFirmwareLoad(FSerial, FView.MethodIndex(), FromAnsi(rule.firmware),
                                             FromAnsi(rule.fwver), rule.build, rule.fwbuild, ok, message);
            };
            if (FlashDevice()) {
                r = 2;
                if (VerifyFlashResult()) {
                    report(true, {});
                } else {
                    FFailRes = 3;
                    r = 0;
                    FRefuseUpdate = true;
                    report(false, QStringLiteral("Не удалось обновить прошивку"));
                }
            } else {
                FFailRes = 3;
                r = 0;
                FRefuseUpdate = true;
                report(false, QStringLiteral("Не удалось обновить прошивку"));
                return r;
            }
        } else {
            FRefuseUpdate = true;
        }
    }
    return r;
}

bool TMainWorkflow::MatchRule(int level)
{
    FRuleIndex = -1;
    FRuleIndex = FindRule(FECRData, FRules, level);
    return FRuleIndex != -1;
}

bool TMainWorkflow::FlashDevice()
{
    if (!PackageReady() || FRuleIndex < 0 || FRuleIndex >= FRules.size())
        return false;
    const TFWRule &rule = FRules.at(FRuleIndex);
    if (!IsInsidePackage(rule.filename)) {
        FContext.Ui.ShowMessage(TMsgKind::Error, UnusableRuleText(rule));
        return false;
    }
    if (FView.MethodIndex() == 1) {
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
    const quint64 t0 = FContext.Clock.TickCount();
    do {
        FContext.Clock.Sleep(WaitTick);
        if (FRebootPosition < maximum)
            ++FRebootPosition;
        FContext.Ui.SetRebootProgress(FRebootPosition);
        FContext.Ui.ProcessMessages();
    } while (FContext.Clock.TickCount() <= t0 + quint64(waitMs));
}

bool TMainWorkflow::FlashDeviceDfu(const TFWRule &rule)
{
    IUserInterface &ui = FContext.Ui;
    TDriver &drv = FContext.Driver.Get();
    // Everything the flash needs is checked while the device still runs its firmware: once in DFU
    // mode it stays there until something is written.
    const QString image = FTempPath + rule.filename;
    if (!QFileInfo(image).isFile()) {
        ui.ShowMessage(TMsgKind::Plain, QStringLiteral("File: ") + image + QStringLiteral(" not found."));
        return false;
    }
    const TDfuTool tool = ToolPath();
    if (tool.Path.isEmpty()) {
        ui.ShowMessage(TMsgKind::Plain, tool.Error);
        return false;
    }
    if (rule.savesetting && !BackUpTables())
        return false;
    if (drv.SetDFUMode() != 0) {
        ui.ShowMessage(TMsgKind::Plain, QStringLiteral("Can not set DFU mode."));
        // Nothing was written, so the device still holds what the backup holds.
        if (rule.savesetting)
            ClearPendingBackup(FSerial);
        return false;
    }
    FRebootPosition = 1;
    ui.ShowRebootProgress(QStringLiteral("Прошивка"), 1, 45, FRebootPosition);
    WaitWithProgress(DfuSettleWait, 45);

    QString output;
    if (!RunDfuTool(tool.Path, {QStringLiteral("-l")}, DfuListTimeoutMs(), output))
        return false;
    if (!RunDfuTool(tool.Path, {QStringLiteral("-D"), image}, DfuFlashTimeoutMs(), output))
        return false;
    if (!output.toUpper().contains(QStringLiteral("DONE")))
        ui.ShowMessage(TMsgKind::Plain, QStringLiteral("Не удалось загрузить прошивку в ККТ.\r\n") + output);

    ui.HideRebootProgress();
    FRebootPosition = 1;
    ui.ShowRebootProgress(QStringLiteral("Перезагрузка"), 1, 450, FRebootPosition);
    WaitWithProgress(rule.level == 1 ? RebootWaitBootloader : RebootWaitOther, 450);
    ui.HideRebootProgress();

    bool busyShown = false;
    TFinally hideBusy([&] {
        if (busyShown)
            ui.HideBusy(TBusyWindow::Progress);
    });
    int code = drv.ReadSerialNumber();
    QString serial;
    if (code == MirvaltCode::NotInitialised116 || code == MirvaltCode::NotInitialised120
        || code == MirvaltCode::NotInitialised121) {
        ui.ShowBusy(TBusyWindow::Progress, QStringLiteral("Настройка"));
        busyShown = true;
        if (!ResetRestartedDevice(drv)) {
            if (rule.savesetting)
                TellBackupPending(QStringLiteral("не удалось настроить после прошивки"));
            return false;
        }
        serial = drv.SerialNumber;
        ui.HideBusy(TBusyWindow::Progress);
        busyShown = false;
    } else if (code == 0) {
        serial = drv.SerialNumber;
    }
    if (serial != FSerial) {
        if (rule.savesetting)
            TellBackupPending(QStringLiteral("не вернулась после прошивки с тем же заводским номером"));
        return false;
    }

    if (rule.savesetting && !RestoreBackedUpTables())
        return false;
    if (!rule.updatetables.isEmpty()) {
        ui.ShowBusy(TBusyWindow::Progress, QStringLiteral("Обновление таблиц"));
        busyShown = true;
        ApplyUpdateTables(rule);
        ui.HideBusy(TBusyWindow::Progress);
        busyShown = false;
    }
    return true;
}

bool TMainWorkflow::RunDfuTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString &output)
{
    IUserInterface &ui = FContext.Ui;
    QString reason;
    bool timedOut = false;
    try {
        ExecuteAndCapture(tool, arguments, output, timeoutMs);
        return true;
    } catch (const EProcessTimeout &) {
        timedOut = true;
        reason = QStringLiteral("Программа прошивки %1 не завершилась за %2 с и была остановлена.")
                     .arg(QFileInfo(tool).fileName(), SecondsText(timeoutMs));
    } catch (const Exception &e) {
        reason = QStringLiteral("Не удалось запустить программу прошивки %1: %2").arg(tool, e.Message());
    }
    ui.HideRebootProgress();
    ui.ShowMessage(TMsgKind::Error, reason + QStringLiteral("\r\n") + DfuModeAdvice);
    // The package is not used again in this run; a new start fetches it afresh.
    if (timedOut)
        DiscardPackage();
    return false;
}

bool TMainWorkflow::LockDevice()
{
    for (const auto &lock : FDeviceLocks)
        if (lock->Serial() == FSerial)
            return true;
    // A device that comes back with another serial is locked under that one as well.
    std::unique_ptr<TDeviceLock> lock = TDeviceLock::TryAcquire(FSerial);
    if (!lock) {
        FContext.Ui.ShowMessage(TMsgKind::Error, DeviceBusyText(FSerial));
        FLastOutcome = TCheckOutcome::Busy;
        return false;
    }
    FDeviceLocks.push_back(std::move(lock));
    return true;
}

bool TMainWorkflow::OfferPendingBackup()
{
    if (FPendingOffered)
        return true;
    FPendingOffered = true;
    const QString pending = PendingBackupFor(FSerial);
    if (pending.isEmpty()
        || !FContext.Ui.AskYesNo(QStringLiteral("Tessaro"),
                                 QStringLiteral("Найдена резервная копия таблиц ККТ %1, снятая перед "
                                                "незавершённым обновлением:\r\n%2\r\nВосстановить её сейчас?")
                                     .arg(FSerial, QDir::toNativeSeparators(pending))))
        return true;
    if (!FTables.Restore(pending)) {
        FLastOutcome = TCheckOutcome::Error; // the copy stays pending for the next attempt
        return false;
    }
    ClearPendingBackup(FSerial);
    FContext.Ui.ShowMessage(TMsgKind::Information, QStringLiteral("Таблицы ККТ восстановлены из резервной копии."));
    return true;
}

bool TMainWorkflow::BackUpTables()
{
    // A backup that is not whole must not be the one a flash relies on: the flash does not start.
    try {
        FTables.Save();
    } catch (const EAbort &) {
        return false;
    } catch (const Exception &e) {
        FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
        return false;
    }
    if (!FTables.Verify())
        FContext.Ui.ShowMessage(TMsgKind::Error, FTables.VerifyErrorText());
    // From here until a restore from it succeeds, this backup must survive whatever follows.
    MarkBackupPending(PrepareTablesFile(FSerial));
    return true;
}

bool TMainWorkflow::RestoreBackedUpTables()
{
    // From the pending copy, which no later save can rotate away: a failed restore names it. The
    // message of which cells failed has been shown; the copy stays for another attempt.
    if (!FTables.Restore(PendingBackupFor(FSerial)))
        return false;
    ClearPendingBackup(FSerial);
    return true;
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
        drv.Password = AdminPassword();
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

bool TMainWorkflow::VerifyFlashResult()
{
    FContext.Clock.Sleep(VerificationDelay);
    const TFWRule &rule = FRules.at(FRuleIndex);
    TDriver &drv = FContext.Driver.Get();
    if (rule.level == 1) {
        if (drv.ReadLoaderVersion() != 0)
            return false;
        const int version = StrToInt(drv.LoaderVersion);
        FNewECRInfo.bootloader = version;
        FOneUpdate = true;
        return version == rule.blver;
    }
    if (rule.level == 2) {
        if (drv.GetECRStatus() != 0)
            return false;
        const bool same = ToAnsi(drv.ECRSoftVersion) == rule.fwver && drv.ECRBuild == rule.fwbuild;
        FNewECRInfo.firmware = ToAnsi(drv.ECRSoftVersion);
        FNewECRInfo.build = drv.ECRBuild;
        FNewECRInfo.date = drv.ECRSoftDate;
        FOneUpdate = true;
        return same;
    }
    return false;
}

} // namespace tessaro
