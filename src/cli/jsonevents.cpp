/*
 * Turns each run event into one JSON object per line on the given stream. Write builds an object
 * with "event" and the local time with its UTC offset, merges in the fields, and Forward
 * serialises the object and flushes it. The IRunEvents overrides map their arguments to fields
 * through DeviceJson, IdentityJson and PassJson. PackageAuthenticity writes nothing and only
 * stores its text, which CheckEnded later adds as "authenticity", so it has to be called before
 * CheckEnded for the value to appear.
 */
#include "jsonevents.h"

#include "app/historyrecorder.h"
#include "app/updateplan.h"
#include "util/codepage.h"
#include "util/displaytext.h"
#include "util/jsonwriter.h"

#include <QDateTime>

namespace tessaro {
namespace {

QString KindName(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Plain:
        return QStringLiteral("plain");
    case TMsgKind::Information:
        return QStringLiteral("information");
    case TMsgKind::Warning:
        return QStringLiteral("warning");
    case TMsgKind::Error:
        return QStringLiteral("error");
    }
    // This is reached only for a value outside the four enumerators, so the function always
    // returns a name.
    return QStringLiteral("plain");
}

TJson DeviceJson(const TRunDevice &d)
{
    return {{"serial", U8(d.Serial)},
            {"model", U8(d.Model)},
            {"name", U8(d.Name)},
            {"firmware", U8(d.Firmware.Firmware)},
            {"build", U8(d.Firmware.Build)},
            {"date", U8(d.Firmware.Date)},
            {"bootloader", U8(d.Firmware.Bootloader)}};
}

TJson IdentityJson(const TPlanIdentity &identity)
{
    // Only the firmware text goes through FromAnsi before being turned into UTF-8; build and
    // bootloader go in as they are.
    return {
        {"firmware", U8(FromAnsi(identity.Firmware))}, {"build", identity.Build}, {"bootloader", identity.Bootloader}};
}

TJson PassJson(const TPlannedPass &pass)
{
    // Each planned wait becomes an object with its name and milliseconds. "wait_ms" and
    // "exit_if_not_verified" come from the pass's own methods.
    TJson waits = TJson::array();
    for (const TPlannedWait &wait : pass.Waits)
        waits.push_back({{"name", U8(wait.Name)}, {"ms", wait.Ms}});
    return {{"rule", pass.RuleIndex},
            {"level", pass.Level},
            {"image", U8(pass.Image)},
            {"before", IdentityJson(pass.Before)},
            {"after", IdentityJson(pass.After)},
            {"settings_kept", pass.SettingsKept},
            {"table_changes", pass.TableChanges},
            {"waits", std::move(waits)},
            {"wait_ms", pass.WaitMs()},
            {"exit_if_not_verified", pass.ExitIfNotVerified()}};
}

} // namespace

TJsonEventWriter::TJsonEventWriter(QTextStream &out)
    : FOut(out)
{ }

void TJsonEventWriter::Write(const char *event, TJson fields)
{
    TJson line = TJson::object();
    // "event" and "time" are set first, so a field with either name, merged below, would replace
    // them.
    line["event"] = event;
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to an offset-from-UTC time with the current offset makes the ISO text end in that
    // offset, such as "+03:00".
    line["time"] = U8(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs));
    // `fields` is taken by value, so its members can be moved into the line rather than copied.
    for (auto &[key, value] : fields.items())
        line[key] = std::move(value);
    Forward(line);
}

void TJsonEventWriter::Forward(const TJson &line)
{
    // Flushed at once: a script reads the events while the update runs.
    FOut << QString::fromStdString(WriteJson(line, TJsonForm::Utf8)) << '\n';
    FOut.flush();
}

void TJsonEventWriter::CatalogueRead(const QString &url)
{
    Write("catalogue", {{"url", U8(DisplayUrl(url))}});
}

void TJsonEventWriter::PackageLoaded(const QString &url, const QString &sha256)
{
    Write("package", {{"url", U8(DisplayUrl(url))}, {"sha256", U8(sha256)}});
}

void TJsonEventWriter::PackageAuthenticity(const QString &authenticity)
{
    // Nothing is written here; the text waits for CheckEnded.
    FAuthenticity = authenticity;
}

void TJsonEventWriter::CheckStarted(const QString &method)
{
    Write("check-started", {{"method", U8(method)}});
}

void TJsonEventWriter::DeviceIdentified(const TRunDevice &device)
{
    Write("device", DeviceJson(device));
}

void TJsonEventWriter::PlanMade(const TUpdatePlan &plan)
{
    TJson passes = TJson::array();
    for (const TPlannedPass &pass : plan.Passes)
        passes.push_back(PassJson(pass));
    // The method is "xmodem" when the plan uses XModem and "dfu" otherwise.
    TJson fields = {{"method", plan.XModem ? "xmodem" : "dfu"},
                    {"start", IdentityJson(plan.Start)},
                    {"passes", std::move(passes)},
                    {"wait_ms", plan.WaitMs()}};
    // The loop fields are present only for a plan whose passes go round.
    if (plan.Loops()) {
        // LoopRules is copied into a std::vector<int> so that it becomes a JSON array.
        fields["loop_rules"] = TJson(std::vector<int>(plan.LoopRules.begin(), plan.LoopRules.end()));
        fields["loop_identity"] = IdentityJson(plan.LoopIdentity);
    }
    Write("plan", std::move(fields));
}

void TJsonEventWriter::PromptAnswered(const QString &question, bool accepted)
{
    Write("prompt", {{"question", U8(question)}, {"answer", accepted ? "yes" : "no"}});
}

void TJsonEventWriter::StepStarted(const QString &step)
{
    Write("step-started", {{"step", U8(step)}});
}

void TJsonEventWriter::StepEnded(const QString &step, bool ok)
{
    Write("step-ended", {{"step", U8(step)}, {"result", ok ? "ok" : "failed"}});
}

void TJsonEventWriter::MessageShown(TMsgKind kind, const QString &text)
{
    Write("message", {{"kind", U8(KindName(kind))}, {"text", U8(text)}});
}

void TJsonEventWriter::BackupWritten(const QString &path)
{
    Write("backup", {{"path", U8(path)}});
}

void TJsonEventWriter::CheckEnded(TCheckOutcome outcome, const TRunDevice &after)
{
    // `authenticity` is the last text PackageAuthenticity stored, and stays empty if it was never
    // called.
    Write("check-ended",
          {{"outcome", U8(OutcomeName(outcome))}, {"authenticity", U8(FAuthenticity)}, {"device", DeviceJson(after)}});
}

void TJsonEventWriter::Exit(int status)
{
    Write("exit", {{"exit_status", status}});
}

} // namespace tessaro
