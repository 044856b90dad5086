#include "alldevices.h"

#include "app/historyrecorder.h"
#include "app/mainworkflow.h"
#include "app/runrecording.h"
#include "app/scopeguard.h"
#include "cli/clitasks.h"
#include "cli/jsonevents.h"
#include "cli/parallelregisters.h"
#include "cli/terminalui.h"
#include "device/logicaldevices.h"
#include "device/untdriver.h"
#include "log/logfile.h"
#include "package/packagefiles.h"
#include "util/context.h"
#include "util/displaytext.h"
#include "util/errorboundary.h"
#include "util/interrupt.h"
#include "util/jsonwriter.h"
#include "util/logport.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace tessaro {
namespace {

// The register one check found and left, as the run's events told it.
class TCheckWatch : public IRunEvents
{
public:
    void DeviceIdentified(const TRunDevice &device) override
    {
        if (!Identified)
            Before = device; // the first identity of a check is the register before any pass
        Identified = true;
    }
    void CheckEnded(TCheckOutcome /*outcome*/, const TRunDevice &after) override { After = after; }
    void PackageLoaded(const QString &url, const QString & /*sha256*/) override { PackageUrl = url; }
    void Reset()
    {
        Identified = false;
        Before = {};
        After = {};
    }

    bool Identified = false;
    TRunDevice Before;
    TRunDevice After;
    QString PackageUrl; // where the run's package came from
};

struct TDeviceResult
{
    int Row = 0;
    QString Name;
    QString Serial;
    QString Before;
    QString After;
    QString Outcome;
    bool Interrupted = false; // a stop was asked for before or during this register's check
    int Status = 0;
};

// The outcome's name as the JSON summary has it.
QString OutcomeText(const TDeviceResult &r)
{
    return r.Interrupted ? r.Outcome + QStringLiteral(" (interrupted)") : r.Outcome;
}

// The outcome in words, as the summary table shows it to people.
QString OutcomeWordsText(const TDeviceResult &r)
{
    const QString words = OutcomeWords(r.Outcome);
    const QString shown = words.isEmpty() ? r.Outcome : words;
    return r.Interrupted ? shown + QStringLiteral(" (прервано)") : shown;
}

void PrintSummary(QTextStream &out, const std::vector<TDeviceResult> &results)
{
    const QStringList header = {QStringLiteral("Устройство"), QStringLiteral("Заводской номер"),
                                QStringLiteral("ПО до → после"), QStringLiteral("Итог"), QStringLiteral("Код")};
    QList<QStringList> rows;
    for (const TDeviceResult &r : results)
        rows.append({QStringLiteral("%1 %2").arg(r.Row).arg(TerminalText(r.Name)), TerminalText(r.Serial),
                     TerminalText(r.Before) + QStringLiteral(" → ") + TerminalText(r.After), OutcomeWordsText(r),
                     QString::number(r.Status)});
    QList<int> widths;
    for (const QString &h : header)
        widths.append(int(h.size()));
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row[i].size()));
    const auto line = [&](const QStringList &cells) {
        QStringList padded;
        for (int i = 0; i < cells.size(); ++i)
            padded.append(i + 1 < cells.size() ? cells[i].leftJustified(widths[i]) : cells[i]);
        out << padded.join(QStringLiteral("  ")) << '\n';
    };
    out << '\n';
    line(header);
    for (const QStringList &row : rows)
        line(row);
    out.flush();
}

TJson SummaryJson(const std::vector<TDeviceResult> &results, int worst)
{
    TJson devices = TJson::array();
    for (const TDeviceResult &r : results)
        devices.push_back({{"device", r.Row},
                           {"name", U8(r.Name)},
                           {"serial", U8(r.Serial)},
                           {"before", U8(r.Before)},
                           {"after", U8(r.After)},
                           {"outcome", U8(OutcomeText(r))},
                           {"exit_status", r.Status}});
    return {{"devices", std::move(devices)}, {"exit_status", worst}};
}

// The configured logical devices' names; nothing when the driver cannot list them.
std::optional<QStringList> DeviceNames(TDeviceContext &context)
{
    TDriver &drv = context.Driver.Get();
    if (drv.GetCountLD() != 0)
        return std::nullopt;
    TSelectLD list(drv);
    list.FillEcrList();
    QStringList names;
    for (int i = 0; i < std::max(0, drv.LDCount); ++i)
        names.append(list.Rows().value(i).value(0));
    return names;
}

} // namespace

int RunAllDevicesTask(const TCliOptions &options, TDeviceContext &context, TRunRecording &recording,
                      TTerminalUserInterface &terminal, QTextStream &out, TJsonEventWriter *events)
{
    IUserInterface &ui = context.Ui;
    std::optional<QStringList> names;
    if (!RunGuarded(ui, [&] { names = DeviceNames(context); }))
        return int(TExitStatus::Error);
    if (!names) {
        ui.ShowMessage(TMsgKind::Error, QStringLiteral("Не удалось получить список логических устройств."));
        return int(TExitStatus::Error);
    }
    if (names->isEmpty()) {
        ui.ShowMessage(TMsgKind::Error, QStringLiteral("Логические устройства не настроены: обновлять нечего."));
        return int(TExitStatus::NoSuchDevice);
    }
    // Held over every check, so that Ctrl+C during one is still known when it has ended.
    const TInterruptScope interrupts;
    TCheckWatch watch;
    recording.Add(&watch);
    const TScopeExit unwatch([&] { recording.Remove(&watch); });
    std::vector<TDeviceResult> results;
    const int status = RunUpdateTask(options, context, recording.Events(), [&](TMainWorkflow &workflow) {
        int worst = 0;
        if (options.Jobs > 1) {
            // Each register by a run of its own, from the package this run has loaded and verified.
            const QString package = workflow.PackageFolder() + QLatin1String(PackageArchiveName);
            TCliOptions each = options;
            each.PackageFileUrl = watch.PackageUrl; // their records name where it came from
            // The registers' bars stand still on a terminal; the lines said to people go to out.
            const bool inPlace = isatty(fileno(events ? stderr : stdout)) != 0;
            for (const TRegisterRun &run : RunRegistersInParallel(each, QCoreApplication::applicationFilePath(), *names,
                                                                  package, out, inPlace, events, context.Log)) {
                worst = WorseStatus(worst, run.Status);
                // A register's run tells its stop in its outcome's name; the summary keeps it apart.
                const QString stopped = QStringLiteral(" (interrupted)");
                const bool interrupted = run.Outcome.endsWith(stopped);
                const QString outcome = interrupted ? run.Outcome.chopped(stopped.size()) : run.Outcome;
                results.push_back(
                    {run.Row, run.Name, run.Serial, run.Before, run.After, outcome, interrupted, run.Status});
            }
            return worst;
        }
        for (int row = 0; row < names->size(); ++row) {
            TDeviceResult result;
            result.Row = row;
            result.Name = names->at(row);
            if (InterruptRequested()) {
                // Never started: the register keeps what it had, so it counts as not updated.
                result.Outcome = QString::fromUtf8(NotCheckedOutcome.Name);
                result.Interrupted = true;
                result.Before = result.After = QStringLiteral("-");
                result.Status = int(NotCheckedOutcome.Status);
            } else {
                watch.Reset();
                terminal.SetDevice(row);
                context.Log.Info(QStringLiteral("logical device %1 (%2): check").arg(row).arg(result.Name));
                RunGuarded(ui, [&] { workflow.CheckConnectButtonClick(); });
                const TCheckOutcome outcome = workflow.LastOutcome();
                result.Status = OutcomeExitStatus(outcome);
                result.Outcome
                    = outcome == TCheckOutcome::None ? OutcomeName(TCheckOutcome::Error) : OutcomeName(outcome);
                result.Interrupted = InterruptRequested();
                result.Serial = watch.Identified ? watch.Before.Serial : watch.After.Serial;
                result.Before = FirmwareText(watch.Before.Firmware);
                result.After = FirmwareText(watch.After.Firmware);
            }
            context.Log.Info(QStringLiteral("logical device %1: %2, exit status %3")
                                 .arg(row)
                                 .arg(OutcomeText(result))
                                 .arg(result.Status));
            worst = WorseStatus(worst, result.Status);
            results.push_back(result);
        }
        return worst;
    });
    if (!results.empty()) {
        PrintSummary(out, results);
        if (events)
            events->Write("summary", SummaryJson(results, status));
    }
    return status;
}

} // namespace tessaro
