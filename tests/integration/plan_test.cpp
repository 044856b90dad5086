// tessaro-cli plan and --dry-run as a user runs them, on a virtual register and the loopback test
// server: the plan leaves the register and the support service alone and names the passes the
// update then takes; rules whose passes go round are stopped before an image is flashed again.
#include "clifixture.h"
#include "loggerevents.h"
#include "servedpackage.h"
#include "util/codepage.h"
#include "workflowfixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <nlohmann/json.hpp>

using namespace tessaro;
using namespace tessaro::test;
using nlohmann::json;

namespace {

class PlanTest : public CliFixture<WorkflowTest>
{
public:
    void SetUp() override
    {
        CliFixture::SetUp();
        Served.Init();
        Options.Env = TempEnv();
        Options.MergeChannels = false;
    }

    void TearDown() override
    {
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    // images: file name and the image it holds, put into the package beside rules.
    void Serve(const QByteArray &rules, const QList<std::pair<QString, virt::TFirmwareImage>> &images)
    {
        for (const auto &[name, image] : images) {
            WriteImage(name, image);
            ASSERT_TRUE(QFile::copy(Package + name, Served.Source + name));
        }
        Served.Rules(rules);
        Served.Pack();
        Served.Start();
    }

    // The run with the served catalogue, its one package and logical device 0, reporting to the server.
    TProgramRun Run(const QStringList &arguments) const
    {
        return RunCli(arguments
                          + QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(),
                                         QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--device"),
                                         QStringLiteral("0")}
                          + Served.ReportingOptions(),
                      Options);
    }

    QByteArray StateFile() { return ReadBytes(virt::VirtualStatePath(State.Id)); }

    // The register on bootloader 105 with firmware C.1 build 22000, and a package that takes it to
    // bootloader 106, then to C.2 build 22500, keeping the settings around each flash.
    void ServeTwoPassUpdate();

    static QByteArray ReadBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static json Event(const QString &out, const std::string &name)
    {
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const json event = json::parse(line.toStdString(), nullptr, false);
            if (event.is_object() && event.value("event", "") == name)
                return event;
        }
        return {};
    }

    static json Identity(const QString &firmware, int build, int bootloader)
    {
        return {{"firmware", firmware.toStdString()}, {"build", build}, {"bootloader", bootloader}};
    }

    TProgramOptions Options;
    TServedPackage Served;
};

const QByteArray TwoPassRules
    = R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true},)"
      R"({"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,)"
      R"("savesetting":true,"updatetables":[{"table":1,"row":1,"field":3,"type":0,"value":1}]}]})";

void PlanTest::ServeTwoPassUpdate()
{
    State.Bootloader = 105;
    State.Firmware = QStringLiteral("C.1");
    State.Build = 22000;
    SaveDevice();
    Serve(TwoPassRules,
          {{QStringLiteral("boot.bin"), BootImage(106)},
           {QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500)}});
}

} // namespace

TEST_F(PlanTest, ThePlanOfATwoPassUpdateIsWhatTheCheckThenDoes)
{
    ServeTwoPassUpdate();
    const QByteArray stateBefore = StateFile();

    const TProgramRun plan = Run({QStringLiteral("plan"), QStringLiteral("--json")});
    ASSERT_EQ(plan.Exit, 0) << plan.Out.toStdString() << plan.Err.toStdString();
    const json event = Event(plan.Out, "plan");
    ASSERT_TRUE(event.is_object()) << plan.Out.toStdString();
    EXPECT_EQ(event["method"], "dfu");
    EXPECT_EQ(event["start"], Identity(QStringLiteral("C.1"), 22000, 105));
    ASSERT_EQ(event["passes"].size(), 2u);
    const json &boot = event["passes"][0], &fw = event["passes"][1];
    EXPECT_EQ(boot["rule"], 0);
    EXPECT_EQ(boot["level"], 1);
    EXPECT_EQ(boot["image"], "boot.bin");
    EXPECT_EQ(boot["after"], Identity(QStringLiteral("C.1"), 22000, 106));
    EXPECT_EQ(boot["settings_kept"], true);
    EXPECT_EQ(boot["table_changes"], 0);
    EXPECT_EQ(boot["wait_ms"], 25000);
    EXPECT_EQ(fw["rule"], 1);
    EXPECT_EQ(fw["before"], boot["after"]);
    EXPECT_EQ(fw["after"], Identity(QStringLiteral("C.2"), 22500, 106));
    EXPECT_EQ(fw["table_changes"], 1);
    EXPECT_EQ(fw["wait_ms"], 35000);
    EXPECT_EQ(event["wait_ms"], 60000);
    EXPECT_FALSE(event.contains("loop_rules"));
    // Nothing was written to the register, and the support service heard nothing.
    EXPECT_EQ(StateFile(), stateBefore);
    EXPECT_TRUE(LoggerEvents(Served.LoggerFolder()).isEmpty());

    const TProgramRun dryRun = Run({QStringLiteral("--dry-run")});
    EXPECT_EQ(dryRun.Exit, 0) << dryRun.Err.toStdString();
    EXPECT_TRUE(dryRun.Out.contains(QStringLiteral("Проход 2: правило 1, уровень 2 (прошивка), образ fw.bin")))
        << dryRun.Out.toStdString();
    EXPECT_TRUE(dryRun.Out.contains(QStringLiteral("Всего ожиданий по плану: 60\u00a0с")));
    EXPECT_EQ(StateFile(), stateBefore);

    const TProgramRun update = Run({QStringLiteral("--yes")});
    ASSERT_EQ(update.Exit, 0) << update.Out.toStdString() << update.Err.toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.FlashCount, 2);
    EXPECT_EQ(Identity(device.Firmware, device.Build, device.Bootloader), fw["after"]);
    // The check's history record: the plan's passes in its steps, the plan's ends as before and after.
    const TProgramRun history = RunCli({QStringLiteral("history"), QStringLiteral("--json")}, Options);
    const QStringList lines = history.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << history.Out.toStdString();
    const json record = json::parse(lines[lines.size() - 2].toStdString());
    // Each planned pass as the check records its steps, in the order they started: the flash, the
    // backup and restore within it when the settings are kept, then the rule's table changes.
    std::vector<std::string> planned, done;
    for (const json &pass : event["passes"]) {
        planned.push_back(pass["level"] == 1 ? "bootloader:ok" : "firmware:ok");
        if (pass["settings_kept"] == true)
            planned.insert(planned.end(), {"backup:ok", "restore:ok"});
        if (pass["table_changes"] > 0)
            planned.push_back("tables:ok");
    }
    for (const json &step : record["steps"])
        done.push_back(step["step"].get<std::string>() + ":" + step["result"].get<std::string>());
    EXPECT_EQ(done, planned) << record.dump();
    EXPECT_EQ(record["before"]["bootloader"], "105");
    EXPECT_EQ(record["after"]["bootloader"], "106");
    EXPECT_EQ(record["after"]["firmware"], "C.2");
    EXPECT_EQ(record["after"]["build"], "22500");
    // On virtual time the designed waits cost no real time, yet the record's steps span them all.
    EXPECT_LT(update.Ms, event["wait_ms"].get<qint64>());
    QDateTime first, last;
    for (const json &step : record["steps"]) {
        const QDateTime start = QDateTime::fromString(QString::fromStdString(step["start"]), Qt::ISODate);
        const QDateTime end = QDateTime::fromString(QString::fromStdString(step["time"]), Qt::ISODate);
        ASSERT_TRUE(start.isValid() && end.isValid()) << step.dump();
        first = first.isValid() ? std::min(first, start) : start;
        last = last.isValid() ? std::max(last, end) : end;
    }
    EXPECT_GE(first.msecsTo(last), event["wait_ms"].get<qint64>()) << record.dump();
}

// A plan is set up as an update is: --log writes the run's diagnostics log, --verbose shows its
// lines, and the history is left alone.
TEST_F(PlanTest, ThePlanWritesTheDiagnosticsLogItIsAskedFor)
{
    ServeTwoPassUpdate();
    const QString logFile = NewTempDir(QStringLiteral("log")) + QStringLiteral("/plan.log");

    const TProgramRun plan = Run({QStringLiteral("plan"), QStringLiteral("--log"), logFile});
    ASSERT_EQ(plan.Exit, 0) << plan.Out.toStdString() << plan.Err.toStdString();
    const QString log = FromAnsi(ReadBytes(logFile)); // the log is in the program's ANSI code page
    EXPECT_TRUE(log.contains(QStringLiteral("tessaro-cli ")) && log.contains(QStringLiteral(": plan")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("register: serial"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("plan: Проход 2: правило 1, уровень 2 (прошивка), образ fw.bin")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("exit status 0"))) << log.toStdString();

    const TProgramRun verbose = Run({QStringLiteral("--dry-run"), QStringLiteral("--verbose")});
    EXPECT_EQ(verbose.Exit, 0) << verbose.Err.toStdString();
    EXPECT_TRUE(verbose.Err.contains(QStringLiteral("plan: Проход 1: правило 0"))) << verbose.Err.toStdString();
    EXPECT_TRUE(verbose.Err.contains(QStringLiteral("exit status 0"))) << verbose.Err.toStdString();
    // The plan itself stays on standard output, once.
    EXPECT_EQ(verbose.Out.count(QStringLiteral("Проход 1: правило 0")), 1) << verbose.Out.toStdString();
    EXPECT_EQ(Device().FlashCount, 0);
    const TProgramRun history = RunCli({QStringLiteral("history")}, Options);
    EXPECT_TRUE(history.Out.contains(QStringLiteral("Записей нет"))) << history.Out.toStdString();
}

// 22414 -> 22500 -> 22414 with "downallowed": each pass would verify, so the check once flashed for
// as long as it was left running; the plan finds the loop before the first flash.
TEST_F(PlanTest, RulesThatGoRoundAreStoppedBeforeAnImageIsFlashedAgain)
{
    State.Bootloader = 106;
    State.Firmware = QStringLiteral("C.1");
    State.Build = 22414;
    // The driver's own transfer, which needs no set-up after it: the loop is the same on either route.
    State.Profile.ResetOnFlash = false;
    State.Profile.NotInitialisedCode = 0;
    SaveDevice();
    Serve(
        R"({"RULES":[)"
        R"({"level":2,"bootloader":100,"file":"up.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,"downallowed":true},)"
        R"({"level":2,"bootloader":100,"file":"back.bin","firmware":"C.2","fwver":"C.1","fwbuild":22414,"downallowed":true}]})",
        {{QStringLiteral("up.bin"), FirmwareImage(QStringLiteral("C.2"), 22500)},
         {QStringLiteral("back.bin"), FirmwareImage(QStringLiteral("C.1"), 22414)}});
    const QString loopText = QStringLiteral("Правила пакета 0, 1 (номера по порядку в rules.json, от 0)");

    const TProgramRun plan = Run({QStringLiteral("plan"), QStringLiteral("--method"), QStringLiteral("xmodem")});
    EXPECT_EQ(plan.Exit, 17) << plan.Out.toStdString() << plan.Err.toStdString();
    EXPECT_TRUE(plan.Out.contains(QStringLiteral("Проход 2: правило 1"))) << plan.Out.toStdString();
    EXPECT_TRUE(plan.Out.contains(loopText)) << plan.Out.toStdString();
    EXPECT_EQ(Device().FlashCount, 0);

    const TProgramRun update = Run(
        {QStringLiteral("--yes"), QStringLiteral("--method"), QStringLiteral("xmodem"), QStringLiteral("--nolog")});
    EXPECT_EQ(update.Exit, 17) << update.Out.toStdString() << update.Err.toStdString();
    EXPECT_TRUE(update.Out.contains(loopText)) << update.Out.toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.FlashCount, 0);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.1"));
    EXPECT_EQ(device.Build, 22414);
}

TEST_F(PlanTest, APlanOfRulesThatDoNotParseEndsAsTheCheckDoes)
{
    SaveDevice();
    Serve(R"({"RULES":[{"level":1,"bootloader":105,"blver":106}]})", {});
    const TProgramRun plan = Run({QStringLiteral("plan")});
    EXPECT_EQ(plan.Exit, 11) << plan.Out.toStdString() << plan.Err.toStdString();
    EXPECT_TRUE(plan.Out.contains(QStringLiteral("Отсутствует поле \"file\""))) << plan.Out.toStdString();
    EXPECT_EQ(Device().FlashCount, 0);
}
