/*
 * Turns each run event into one diagnostics-log line, folding any multi-line text onto one line
 * with OneLine. Failed steps and error messages are written as errors, and the rest as
 * information.
 */
#include "runlog.h"

#include "app/historyrecorder.h"
#include "app/updateplan.h"
#include "util/displaytext.h"
#include "util/logport.h"

namespace tessaro {
namespace {

// One line per entry: a message of several lines is kept on one.
QString OneLine(const QString &text)
{
    QString line = text;
    // The pair is replaced first. Replacing the lone \n first would leave each \r behind, so
    // "a\r\nb" would become "a\r | b".
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    line.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    return TerminalText(line);
}

} // namespace

QString DeviceLogText(const TRunDevice &d)
{
    // Only the name is folded onto one line here; the other fields go in as they stand.
    return QStringLiteral("serial %1, model %2, name %3, firmware %4 build %5 date %6, bootloader %7")
        .arg(d.Serial, d.Model, OneLine(d.Name), d.Firmware.Firmware, d.Firmware.Build, d.Firmware.Date,
             d.Firmware.Bootloader);
}

void TRunLog::CatalogueRead(const QString &url)
{
    FLog.Info(QStringLiteral("catalogue read: ") + DisplayUrl(url));
}

void TRunLog::PackageLoaded(const QString &url, const QString &sha256)
{
    FLog.Info(QStringLiteral("package loaded: %1, SHA-256 %2").arg(DisplayUrl(url), sha256));
}

void TRunLog::PackageAuthenticity(const QString &authenticity)
{
    FLog.Info(QStringLiteral("package authenticity: ") + authenticity);
}

void TRunLog::CheckStarted(const QString &method)
{
    FLog.Info(QStringLiteral("check started, method ") + method);
}

void TRunLog::DeviceIdentified(const TRunDevice &device)
{
    FLog.Info(QStringLiteral("register: ") + DeviceLogText(device));
}

void TRunLog::PromptAnswered(const QString &question, bool accepted)
{
    FLog.Info(QStringLiteral("prompt: %1 -> %2").arg(OneLine(question), accepted ? "yes" : "no"));
}

void TRunLog::StepStarted(const QString &step)
{
    FLog.Info(QStringLiteral("step %1 started").arg(step));
}

void TRunLog::StepEnded(const QString &step, bool ok)
{
    if (ok)
        FLog.Info(QStringLiteral("step %1 ok").arg(step));
    else
        FLog.Error(QStringLiteral("step %1 failed").arg(step));
}

void TRunLog::MessageShown(TMsgKind kind, const QString &text)
{
    const QString line = QStringLiteral("message: ") + OneLine(text);
    // Only TMsgKind::Error becomes an error line; warnings and plain messages are logged as
    // information.
    if (kind == TMsgKind::Error)
        FLog.Error(line);
    else
        FLog.Info(line);
}

void TRunLog::BackupWritten(const QString &path)
{
    FLog.Info(QStringLiteral("table backup written: ") + path);
}

void TRunLog::FlashChanged(const THistoryFlash &flash)
{
    // Rule and level are numbers and take their own arg calls; the three texts are filled in by
    // one multi-argument call.
    FLog.Info(QStringLiteral("flash: rule %1, level %2, image %3, DFU mode %4, verified %5")
                  .arg(flash.Rule)
                  .arg(flash.Level)
                  .arg(flash.Image, flash.DfuEntered ? "yes" : "no", flash.Verified ? "yes" : "no"));
}

void TRunLog::PlanMade(const TUpdatePlan &plan)
{
    // Each plan line becomes its own log entry, trimmed and folded before the arrow is replaced.
    for (const QString &line : PlanLines(plan))
        // The log file is in the ANSI code page, which has no arrow: the file and the echo agree.
        FLog.Info(QStringLiteral("plan: ") + OneLine(line.trimmed()).replace(u'→', QStringLiteral("->")));
}

void TRunLog::CheckEnded(TCheckOutcome outcome, const TRunDevice &after)
{
    // The register after the check is described even when its identity is empty, so such a line
    // shows empty serial and model fields.
    FLog.Info(QStringLiteral("check ended: %1; register after: %2").arg(OutcomeName(outcome), DeviceLogText(after)));
}

} // namespace tessaro
