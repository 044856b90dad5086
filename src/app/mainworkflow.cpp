#include "mainworkflow.h"

#include "app/ecrutils.h"
#include "app/execproc.h"
#include "app/fileutils.h"
#include "app/flashroutes.h"
#include "app/pendingbackup.h"
#include "app/runevents.h"
#include "device/untdriver.h"
#include "package/cachedfetch.h"
#include "package/catalogue.h"
#include "package/inetutils.h"
#include "package/packagecache.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "package/trustedfetch.h"
#include "tables/devicelock.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "telemetry/ostrellogger.h"
#include "telemetry/telemetrysettings.h"
#include "trust/tufrepository.h"
#include "util/clock.h"
#include "util/displaytext.h"
#include "util/errorboundary.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/interrupt.h"
#include "util/logport.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tessaro {

TMainWorkflow::TMainWorkflow(TDeviceContext &context, IMainView &view, TWorkflowOptions options)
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

IRunEvents &TMainWorkflow::Events() const
{
    static IRunEvents nobody;
    return FOptions.Events ? *FOptions.Events : nobody;
}

bool TMainWorkflow::Reporting() const
{
    return FNetLogEnabled && FLogger;
}

TDfuTool TMainWorkflow::ToolPath() const
{
    return FindDfuTool(FContext.Settings, FTempPath);
}

bool TMainWorkflow::TimerEnabled() const
{
    return FCheck && FCheck->TimerEnabled;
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
    QString localFile = FOptions.PackageFile;
    TPackageCache cache(FContext); // one per start-up, so an unwritable folder is told once
    if (FOptions.PlanOnly)
        cache.KeepNothingNew();
    const QString catalogue = FOptions.CatalogueUrl.isEmpty() ? CatalogueUrl(FContext.Settings) : FOptions.CatalogueUrl;
    // A refusal of the maker's signatures leaves the package not loaded, as a failed download does.
    if (!OpenTrust(catalogue))
        return true;
    if (localFile.isEmpty()) {
        try {
            const QString target = FTrust ? FTrust->TargetOf(catalogue) : QString();
            const TContentCheck check = FTrust ? FTrust->CheckOf(target) : TContentCheck();
            TDownloadLimits limits = DownloadLimits(FContext.Settings);
            limits.KeptCopyOnly = Offline();
            if (!SelectFirmwarePackage(FContext, cache, url, catalogue, limits, check,
                                       FTrust ? FTrust->FetchAddressOf(target) : QString()))
                return false;
        } catch (const ETrustError &e) {
            FContext.Ui.ShowMessage(TMsgKind::Error, e.Message());
            return true;
        }
        Events().CatalogueRead(catalogue);
        // Only a catalogue the user named on this machine may name files on it.
        if (IsLocalAddress(catalogue) && IsLocalAddress(url))
            localFile = LocalPathOf(url);
    }
    bool loaded = false;
    RunGuarded(FContext.Ui, [&] { loaded = RunStartup(cache, url, localFile); });
    FInfoFileIsLoaded = loaded;
    if (!loaded)
        DiscardPackage();
    return true;
}

bool TMainWorkflow::RunStartup(TPackageCache &cache, const QString &chosenUrl, const QString &chosenFile)
{
    // Ctrl+C or SIGTERM from here on stops the step under way and lets the run clean up: no
    // temporary folder stays behind and nothing partial is kept in the cache.
    const TInterruptScope interrupts;
    QString url = chosenUrl;
    QString localFile = chosenFile;
    const bool haveUrl = !url.isEmpty(); // url.txt cannot make an empty choice download anything
    if (FNetLogEnabled) {
        FContext.Ui.ShowBusy(TBusyWindow::Start, QString());
        CreateLogger();
        FContext.Ui.HideBusy(TBusyWindow::Start);
        if (Reporting())
            FLogger->LogAppRun();
    }
    // "url.txt" replaces a package address, never a package file the user gave on the command line.
    if (FOptions.PackageFile.isEmpty() && ReadUrlOverride(url, ProgramFolder()))
        localFile.clear();
    FTempPath = CreateTempFolder();

    const QString archive = FTempPath + QLatin1String(PackageArchiveName);
    QString sha256; // a download hashes what it receives; a file on disk is hashed here
    if (!localFile.isEmpty()) {
        if (FTrust)
            CheckPackageFile(localFile, {}, {});
        sha256 = CopyPackageFile(localFile, archive, PackageMaxBytes(FContext.Settings));
        if (FTrust)
            CheckPackageFile(localFile, archive, sha256);
    } else if (!haveUrl || !DownloadPackage(cache, url, archive, sha256)) {
        StopIfInterrupted();
        FContext.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Не удалось скачать файл прошивки."));
        return false;
    }
    AnnounceAuthenticity();
    // A damaged package is named as the user knows it: his file, or the address without its
    // credentials and query.
    ExtractPackage(FTempPath, MaxExtractedSize, DiskFreeSpace,
                   localFile.isEmpty() ? DisplayUrl(url)
                                       : QDir::toNativeSeparators(QFileInfo(localFile).absoluteFilePath()));
    DecryptPackage(FTempPath, PackagePassword(FContext.Settings));
    StopIfInterrupted();
    // A package file another run fetched for this one is recorded by the address it came from.
    const QString source = localFile.isEmpty() ? url
        : FOptions.PackageFileUrl.isEmpty()    ? localFile
                                               : FOptions.PackageFileUrl;
    Events().PackageLoaded(source, sha256);
    FPackageSha256 = sha256;
    return true;
}

bool TMainWorkflow::DownloadPackage(TPackageCache &cache, const QString &url, const QString &archive, QString &sha256)
{
    IUserInterface &ui = FContext.Ui;
    TDownloadMeter meter(FContext.Clock.TickCount());
    TScopeExit hide([&ui] { ui.HideDownloadProgress(); });
    // With the maker's key only what targets lists is taken, and no more than its listed length
    // is received; without it no more than the largest package a file may be.
    TDownloadLimits limits = DownloadLimits(FContext.Settings);
    limits.KeptCopyOnly = Offline();
    TContentCheck check;
    QString address = url;
    if (FTrust) {
        const QString target = FTrust->TargetOf(url);
        limits.MaxFileBytes = FTrust->ListedLength(target);
        check = FTrust->CheckOf(target);
        address = FTrust->FetchAddressOf(target);
    } else {
        limits.MaxFileBytes = PackageMaxBytes(FContext.Settings);
    }
    TFetchResult fetched;
    try {
        fetched = FetchFile(
            cache, address, archive, limits,
            [&](qint64 received, qint64 total) {
                const quint64 now = FContext.Clock.TickCount();
                if (InterruptRequested())
                    return false;
                const TDownloadProgress progress = meter.Update(received, total, now);
                return !meter.WorthShowing(progress, now) || ui.ShowDownloadProgress(progress);
            },
            check);
    } catch (const EDownloadError &e) {
        if (Offline() && e.Unreachable())
            throw ETrustError(TTrustFailure::MetadataMissing,
                              QStringLiteral("Сервер недоступен, а проверенной сохранённой копии пакета %1 нет: без "
                                             "связи с сервером обновить можно только из неё или из файла пакета "
                                             "(--package-file).")
                                  .arg(DisplayUrl(url)));
        if (FTrust && e.TooLarge())
            throw ETrustError(TTrustFailure::WrongLength,
                              QStringLiteral("Пакет %1 длиннее %2 байт, указанных в подписанных метаданных targets: "
                                             "загрузка остановлена.")
                                  .arg(DisplayUrl(url))
                                  .arg(limits.MaxFileBytes));
        if (e.TooLarge())
            throw EDownloadError(QStringLiteral("Пакет %1 больше %2 байт (настройка %3): загрузка остановлена.")
                                     .arg(DisplayUrl(url))
                                     .arg(limits.MaxFileBytes)
                                     .arg(PackageMaxBytesKey),
                                 true);
        throw;
    }
    if (fetched.Source == TFetchSource::Offline)
        ui.ShowMessage(TMsgKind::Warning,
                       FTrust ? VerifiedOfflineCopyText(fetched.CopyStored, FTrust->TargetsExpires())
                              : OfflineCopyText(fetched.CopyStored));
    sha256 = fetched.Sha256;
    return fetched.Ok;
}

bool TMainWorkflow::OpenTrust(const QString &catalogue)
{
    FTrust.reset();
    const bool opened = RunGuarded(FContext.Ui, [&] {
        FTrust = TTrustedSource::FromSettings(
            FContext.Settings, catalogue, [this] { return FContext.Clock.Now(); }, FOptions.TrustRoot);
        // A package on disk is judged by what an earlier run verified; no server is asked.
        if (FTrust && FOptions.PackageFile.isEmpty())
            FTrust->Refresh(DownloadLimits(FContext.Settings));
    });
    if (!opened)
        FTrust.reset();
    return opened;
}

void TMainWorkflow::CheckPackageFile(const QString &file, const QString &archive, const QString &sha256)
{
    const qint64 length = QFileInfo(file).size();
    if (!FOptions.PackageFile.isEmpty()) {
        if (!archive.isEmpty())
            FTrust->AcceptPackageFile(file, QFileInfo(archive).size(), sha256);
        return;
    }
    // A package beside a local catalogue: its path below the catalogue's folder is its target.
    const QString target = FTrust->TargetOf(file);
    if (archive.isEmpty()) {
        // The length first, so that nothing longer than listed is copied in.
        if (length != FTrust->ListedLength(target))
            FTrust->Check(target, length, {});
        return;
    }
    FTrust->Check(target, QFileInfo(archive).size(), sha256);
}

IVisualLog &TMainWorkflow::VisualLog()
{
    if (!FVLog)
        FVLog = FContext.Ui.CreateVisualLog(QStringLiteral("TMainWorkflow"));
    return *FVLog;
}

void TMainWorkflow::AnnounceAuthenticity()
{
    VisualLog().Info(FTrust ? VerifiedPackageText(FTrust->TargetsVersion()) : UnverifiedPackageText());
    Events().PackageAuthenticity(!FTrust         ? AuthenticityUnverified
                                     : Offline() ? AuthenticityVerifiedOffline
                                                 : AuthenticityVerified);
}

bool TMainWorkflow::Offline() const
{
    return FTrust && FTrust->Offline();
}

void TMainWorkflow::DiscardPackage()
{
    FInfoFileIsLoaded = false;
    FRules.clear();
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
    QString refusal;
    FLogger.reset(); // it reads the settings below
    FReportSettings = FContext.Settings;
    if (FOptions.RegistryUrl)
        FReportSettings.SetForRun(telemetry::RegistryUrlKey, *FOptions.RegistryUrl);
    if (FOptions.CaFile)
        FReportSettings.SetForRun(telemetry::CaFileKey, *FOptions.CaFile);
    FLogger = ostrel::CreateLogger(FReportSettings, FContext.Clock, FNetLogEnabled, &refusal);
    if (!FNetLogEnabled)
        FLogger.reset();
    if (FLogger)
        FLogger->Trace = [&log = FContext.Log](const QString &line) {
            log.Info(line);
        };
    if (!refusal.isEmpty())
        FContext.Ui.ShowMessage(TMsgKind::Warning, refusal);
}

void TMainWorkflow::FormShow()
{
    const QString exe
        = FOptions.ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath() : FOptions.ExecutablePath;
    FContext.Ui.SetCaption(texts::ApplicationTitle + QStringLiteral(" ver. ") + GetFileVersionText(exe));
    // The start-up has already said why; there is no package folder to read rules from.
    if (!PackageReady()) {
        FView.RequestClose();
        return;
    }

    bool loaded = false;
    RunGuarded(FContext.Ui, [&] { loaded = ReadRules(); });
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

bool TMainWorkflow::ReadRules()
{
    const QString rulesPath = FTempPath + QStringLiteral("rules.json");
    if (!QFileInfo::exists(rulesPath)) {
        FContext.Ui.ShowMessage(TMsgKind::Error, texts::FileNotFound(QFileInfo(rulesPath).absoluteFilePath()));
        return false;
    }
    QString error;
    QStringList notes; // informational members that could not be read
    const bool loaded = LoadRules(rulesPath, FRules, error, notes, {TInputKind::Rules, FContext.Settings});
    for (const QString &note : notes)
        FContext.Ui.ShowMessage(TMsgKind::Plain, note);
    if (!loaded)
        FContext.Ui.ShowMessage(TMsgKind::Error, error);
    return loaded;
}

void TMainWorkflow::UsePackage(const QString &folder, TFWRules rules, const QString &sha256)
{
    FTempPath = folder;
    FPackageSha256 = sha256;
    FRules = std::move(rules);
    FInfoFileIsLoaded = true;
}

bool TMainWorkflow::StartReporting()
{
    FNetLogEnabled = true;
    CreateLogger();
    return Reporting();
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
        RestoreTablesLocked();
    else if (key.toUpper() == u'F')
        RestoreChosenTablesLocked();
}

void TMainWorkflow::WithTablesLocked(const std::function<void(const QString &serial)> &restore)
{
    // A restore writes the register's tables: no other run may flash or restore it meanwhile,
    // whether it reaches it by the same connection or finds it by its serial elsewhere.
    TDeviceLocks locks;
    TDriver &drv = FContext.Driver.Get();
    if (!LockConnection(drv, locks))
        return;
    const QString serial = ReadECRSerial(drv);
    if (HoldLock(locks, DeviceLockPath(serial), DeviceBusyText(serial)))
        restore(serial);
}

void TMainWorkflow::RestoreTablesLocked()
{
    WithTablesLocked([this](const QString &serial) {
        if (RestoreTablesOf(FTables, serial, {}, FContext.Ui))
            FContext.Ui.ShowMessage(TMsgKind::Information, TablesRestoredText);
    });
}

void TMainWorkflow::RestoreChosenTablesLocked()
{
    WithTablesLocked([this](const QString &serial) {
        // The backups sit below ecrdata, one folder per serial.
        const QString file = FContext.Ui.ChooseOpenFile(QFileInfo(PrepareTablesFile(QString())).absolutePath());
        if (!file.isEmpty() && RestoreTablesOf(FTables, serial, file, FContext.Ui))
            FContext.Ui.ShowMessage(TMsgKind::Information, TablesRestoredText);
    });
}

void TMainWorkflow::DrvSetButtonClick()
{
    FContext.Driver.Get().ShowProperties();
}

void TMainWorkflow::SendHexCommand(const QByteArray &hex)
{
    tessaro::SendHexCommand(FContext.Driver.Get(), hex);
}

} // namespace tessaro
