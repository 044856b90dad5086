// Several registers in one run: tessaro-cli --all-devices as a process on a bench of three virtual
// registers with identities of their own, the package and the services on loopback.
#include "app/exitstatus.h"
#include "clibench.h"
#include "device/virtual/faultplan.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class AllDevices : public CliBench
{
};

const char *const Serials[] = {"0001110149000701", "0001110149000702", "0001110149000703"};

// The JSON objects of standard output, one per line.
std::vector<nlohmann::json> JsonLines(const QString &out)
{
    std::vector<nlohmann::json> lines;
    for (const QString &text : out.split(u'\n', Qt::SkipEmptyParts))
        lines.push_back(nlohmann::json::parse(text.toStdString(), nullptr, false));
    return lines;
}

// The summary table's line of a register, found by its serial or its logical device's name.
QString SummaryLine(const QString &text, const QString &key)
{
    // The table comes last; the registers' own lines before it may name them too.
    const qsizetype header = text.lastIndexOf(QStringLiteral("Before → After"));
    for (const QString &line : text.mid(std::max<qsizetype>(header, 0)).split(u'\n'))
        if (line.contains(key) && line.contains(QStringLiteral(" → ")))
            return line;
    return {};
}

} // namespace

// The first register is updated, the second already runs the latest, the third refuses DFU mode:
// the third's failure does not stop the run, and the worst status ends it.
TEST_F(AllDevices, EachRegisterIsUpdatedInTurnAndTheWorstStatusEndsTheRun)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0]), Register(Serials[1], 106), Register(Serials[2])});
    EditVirtualDevice(ids[2], [](virt::TVirtualState &s) {
        virt::TFaultEntry fault;
        fault.Method = QStringLiteral("SetDFUMode");
        fault.Code = 2;
        s.Faults.push_back(fault);
    });

    const TProgramRun run = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--yes"),
                                        QStringLiteral("--nolog"), QStringLiteral("--json")}));
    EXPECT_EQ(run.Exit, 2) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).Bootloader, 106);
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 1);
    EXPECT_EQ(VirtualDeviceState(ids[1]).FlashCount, 0);
    EXPECT_EQ(VirtualDeviceState(ids[2]).FlashCount, 0);
    EXPECT_EQ(VirtualDeviceState(ids[2]).Bootloader, 105);

    // One summary event, then the exit event, close the output.
    const std::vector<nlohmann::json> events = JsonLines(run.Out);
    ASSERT_GE(events.size(), 2u) << run.Out.toStdString();
    const nlohmann::json &summary = events[events.size() - 2];
    EXPECT_EQ(summary.value("event", ""), "summary");
    EXPECT_EQ(events.back().value("event", ""), "exit");
    EXPECT_EQ(events.back().value("exit_status", -1), 2);
    EXPECT_EQ(summary.value("exit_status", -1), 2);
    ASSERT_EQ(summary["devices"].size(), 3u) << summary.dump();
    struct Expected
    {
        const char *Before;
        const char *After;
        const char *Outcome;
        const char *Words;
        int Status;
    };
    const Expected expected[]
        = {{"C.1 22414 (BL 105)", "C.1 22414 (BL 106)", "latest", "Установлена последняя версия ПО", 0},
           {"C.1 22414 (BL 106)", "C.1 22414 (BL 106)", "latest", "Установлена последняя версия ПО", 0},
           {"C.1 22414 (BL 105)", "C.1 22414 (BL 105)", "bootloader-failed", "Ошибка обновления загрузчика", 2}};
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json &d = summary["devices"][i];
        SCOPED_TRACE(d.dump());
        EXPECT_EQ(d.value("device", -1), i);
        EXPECT_EQ(d.value("name", ""), QStringLiteral("Касса %1").arg(i + 1).toStdString());
        EXPECT_EQ(d.value("serial", ""), Serials[i]);
        EXPECT_EQ(d.value("before", ""), expected[i].Before);
        EXPECT_EQ(d.value("after", ""), expected[i].After);
        EXPECT_EQ(d.value("outcome", ""), expected[i].Outcome);
        EXPECT_EQ(d.value("exit_status", -1), expected[i].Status);
        // The table for people, on standard error under --json, tells the outcome in words.
        const QString line = SummaryLine(run.Err, QLatin1String(Serials[i]));
        EXPECT_TRUE(line.contains(QString::fromUtf8(expected[i].Words))) << run.Err.toStdString();
        EXPECT_TRUE(line.endsWith(QString::number(expected[i].Status))) << line.toStdString();
    }
}

// Ctrl+C while the first register's prompt waits: that check ends, the others are not started,
// and the summary still says so.
TEST_F(AllDevices, CtrlCStopsAfterTheCurrentRegisterAndTheSummaryStillPrints)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0]), Register(Serials[1]), Register(Serials[2])});
    QProcess cli;
    StartCli(cli, Update({QStringLiteral("--all-devices"), QStringLiteral("--nolog")}));
    QString seen;
    ASSERT_TRUE(WaitForOutput(cli, seen, QStringLiteral("Доступно обновление"))) << seen.toStdString();
    ::kill(pid_t(cli.processId()), SIGINT);
    cli.write("y\n"); // the prompt still waits for its answer
    cli.closeWriteChannel();
    const TProgramRun run = FinishProgram(cli);
    const QString all = seen + run.Out;

    EXPECT_EQ(all.count(QStringLiteral("Доступно обновление")), 1) << all.toStdString();
    for (const QString &id : ids)
        EXPECT_EQ(VirtualDeviceState(id).FlashCount, 0) << id.toStdString();
    // Not started, so their serials were never read: found by the names of their devices.
    for (const QString &name : {QStringLiteral("Касса 2"), QStringLiteral("Касса 3")})
        EXPECT_TRUE(SummaryLine(all, name).contains(QStringLiteral("ККТ не проверялась (прервано)")))
            << all.toStdString();
    EXPECT_NE(run.Exit, 0);
    EXPECT_FALSE(SummaryLine(all, QLatin1String(Serials[0])).isEmpty()) << all.toStdString();
}

// A bench of count registers on bootloader 105, serials 0001110149000900, ...901, ...
QStringList ParallelBench(int count, QStringList &serials)
{
    std::vector<virt::TNewDeviceOptions> bench;
    for (int i = 0; i < count; ++i) {
        virt::TNewDeviceOptions options;
        options.Serial = QStringLiteral("00011101490009%1").arg(i, 2, 10, QLatin1Char('0'));
        serials << options.Serial;
        bench.push_back(options);
    }
    return CreateVirtualBench(bench);
}

QString Text(const nlohmann::json &object, const char *key)
{
    return QString::fromStdString(object.value(key, std::string()));
}

// Ten at once: every register updated and summed up, each event named by its logical device, and
// all ten checks under way at the same time.
TEST_F(AllDevices, TenRegistersAtOnceAreAllUpdated)
{
    UseRealTime("the ten checks must be seen under way together, which their real waits make sure of");
    QStringList serials;
    const QStringList ids = ParallelBench(10, serials);
    const TProgramRun run = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--jobs"), QStringLiteral("10"),
                                        QStringLiteral("--yes"), QStringLiteral("--nolog"), QStringLiteral("--json")}));
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    for (const QString &id : ids) {
        EXPECT_EQ(VirtualDeviceState(id).Bootloader, 106) << id.toStdString();
        EXPECT_EQ(VirtualDeviceState(id).FlashCount, 1) << id.toStdString();
    }
    const std::vector<nlohmann::json> events = JsonLines(run.Out);
    ASSERT_GE(events.size(), 2u);
    const nlohmann::json &summary = events[events.size() - 2];
    ASSERT_EQ(summary.value("event", ""), "summary");
    ASSERT_EQ(summary["devices"].size(), 10u) << summary.dump();
    for (int i = 0; i < 10; ++i) {
        const nlohmann::json &d = summary["devices"][i];
        EXPECT_EQ(Text(d, "serial"), serials[i]);
        EXPECT_EQ(d.value("outcome", ""), "latest");
        EXPECT_EQ(d.value("before", ""), "C.1 22414 (BL 105)");
        EXPECT_EQ(d.value("after", ""), "C.1 22414 (BL 106)");
    }
    // Each register's events carry its device; its check starts and ends once, and every check
    // started before any ended. Each names the package by the address this run fetched it from.
    QStringList started(10), ended(10);
    QString fetched;
    for (const nlohmann::json &e : events) {
        if (!e.contains("device_name")) {
            if (Text(e, "event") == QLatin1String("package"))
                fetched = Text(e, "url");
            continue;
        }
        if (Text(e, "event") == QLatin1String("package")) {
            EXPECT_EQ(Text(e, "url"), fetched);
        }
        const int device = e.value("device", -1);
        ASSERT_TRUE(device >= 0 && device < 10) << e.dump();
        EXPECT_EQ(Text(e, "device_name"), QStringLiteral("Касса %1").arg(device + 1));
        const QString event = Text(e, "event");
        if (event == QLatin1String("check-started")) {
            EXPECT_TRUE(started[device].isEmpty());
            started[device] = Text(e, "time");
        } else if (event == QLatin1String("check-ended")) {
            EXPECT_TRUE(ended[device].isEmpty());
            ended[device] = Text(e, "time");
            EXPECT_EQ(Text(e.value("register", nlohmann::json::object()), "serial"), serials[device]) << e.dump();
        }
    }
    EXPECT_TRUE(fetched.startsWith(QStringLiteral("http://"))) << fetched.toStdString();
    for (int i = 0; i < 10; ++i)
        ASSERT_FALSE(started[i].isEmpty() || ended[i].isEmpty()) << i;
    const auto at = [](const QString &time) {
        return QDateTime::fromString(time, Qt::ISODateWithMs);
    };
    const QString lastStart = *std::max_element(started.begin(), started.end(),
                                                [&](const QString &a, const QString &b) { return at(a) < at(b); });
    for (const QString &end : ended)
        EXPECT_LT(at(lastStart), at(end));
    // The lines for people name the register's device.
    EXPECT_TRUE(run.Err.contains(QStringLiteral("[Касса 10] "))) << run.Err.toStdString();
}

// Five at once, the third failing its download: the others are updated and the run ends with 2.
TEST_F(AllDevices, OneFailingDownloadAmongFiveLeavesTheOthersUpdated)
{
    QStringList serials;
    const QStringList ids = ParallelBench(5, serials);
    EditVirtualDevice(ids[2], [](virt::TVirtualState &s) {
        virt::TFaultEntry fault;
        fault.Method = virt::FaultStep::DfuDownload;
        s.Faults.push_back(fault);
    });
    const TProgramRun run = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--jobs"), QStringLiteral("5"),
                                        QStringLiteral("--yes"), QStringLiteral("--nolog")}));
    EXPECT_EQ(run.Exit, 2) << run.Out.toStdString() << run.Err.toStdString();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QString line = SummaryLine(run.Out, serials[i]);
        if (i == 2) {
            EXPECT_EQ(VirtualDeviceState(ids[i]).FlashCount, 0);
            EXPECT_TRUE(line.contains(OutcomeWords(QStringLiteral("bootloader-failed")))) << run.Out.toStdString();
        } else {
            EXPECT_EQ(VirtualDeviceState(ids[i]).Bootloader, 106);
            EXPECT_TRUE(line.contains(OutcomeWords(QStringLiteral("latest")))) << run.Out.toStdString();
        }
    }
    EXPECT_TRUE(run.Out.contains(QStringLiteral("[Касса 3] "))) << run.Out.toStdString();
}

// Ctrl+C while two of four run: those two finish their pass, the other two never start.
TEST_F(AllDevices, CtrlCLetsTheRunningChecksFinishAndStartsNoOther)
{
    UseRealTime("Ctrl+C must reach both checks while they are still in their flash");
    QStringList serials;
    const QStringList ids = ParallelBench(4, serials);
    QProcess cli;
    StartCli(cli,
             Update({QStringLiteral("--all-devices"), QStringLiteral("--jobs"), QStringLiteral("2"),
                     QStringLiteral("--yes"), QStringLiteral("--nolog")}));
    // Both have entered DFU mode: each is in the middle of its flash.
    QDeadlineTimer deadline(120000);
    bool flashing[2] = {false, false};
    while (!(flashing[0] && flashing[1]) && !deadline.hasExpired()) {
        for (int i = 0; i < 2; ++i)
            flashing[i] = flashing[i] || VirtualDeviceState(ids[i]).Dfu;
        cli.waitForFinished(100);
    }
    ASSERT_FALSE(deadline.hasExpired()) << cli.readAll().toStdString();
    ::kill(pid_t(cli.processId()), SIGINT);
    const TProgramRun run = FinishProgram(cli);

    EXPECT_NE(run.Exit, 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VirtualDeviceState(ids[i]).FlashCount, i < 2 ? 1 : 0);
        EXPECT_FALSE(VirtualDeviceState(ids[i]).Dfu);
    }
    for (const QString &name : {QStringLiteral("Касса 3"), QStringLiteral("Касса 4")})
        EXPECT_TRUE(SummaryLine(run.Out, name).contains(QStringLiteral("ККТ не проверялась (прервано)")))
            << run.Out.toStdString();
}

TEST_F(AllDevices, TheCommandLineAndAnEmptyBenchAreToldApart)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0])});
    const TProgramRun conflict
        = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--device"), QStringLiteral("0")}));
    EXPECT_EQ(conflict.Exit, 64);
    EXPECT_TRUE(conflict.Err.contains(QStringLiteral("--all-devices and --device"))) << conflict.Err.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);

    // Questions to several registers at once cannot be answered one by one.
    const TProgramRun unanswered
        = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--jobs"), QStringLiteral("2")}));
    EXPECT_EQ(unanswered.Exit, 64);
    EXPECT_TRUE(unanswered.Err.contains(QStringLiteral("--jobs above 1 needs --yes"))) << unanswered.Err.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);

    RemoveVirtualDevices();
    const TProgramRun none = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--yes")}));
    EXPECT_EQ(none.Exit, 16) << none.Out.toStdString() << none.Err.toStdString();
    EXPECT_TRUE((none.Out + none.Err).contains(QStringLiteral("Логические устройства не настроены")));
}

// A dry run of the whole bench: one plan per register, each under its serial, in the order of the
// logical devices; nothing is flashed, no register is asked for, and the history stays empty.
TEST_F(AllDevices, ADryRunPlansEveryRegisterInTurn)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0]), Register(Serials[1], 106), Register(Serials[2])});
    const TProgramRun run = Run(Update({QStringLiteral("--dry-run"), QStringLiteral("--all-devices")}));
    ASSERT_EQ(run.Exit, 0) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_FALSE(run.Out.contains(QStringLiteral("Device number"))) << run.Out.toStdString();
    EXPECT_EQ(run.Out.count(QStringLiteral("План обновления")), 3) << run.Out.toStdString();
    qsizetype previous = -1;
    for (const char *serial : Serials) {
        const qsizetype heading = run.Out.indexOf(QStringLiteral("ККТ %1 (").arg(QLatin1String(serial)));
        EXPECT_GT(heading, previous) << serial << "\n" << run.Out.toStdString();
        previous = heading;
    }
    // The second register is on the package's target already; the others take its one pass.
    const QString second = run.Out.section(QStringLiteral("ККТ %1 (").arg(QLatin1String(Serials[1])), 1, 1)
                               .section(QStringLiteral("ККТ %1 (").arg(QLatin1String(Serials[2])), 0, 0);
    EXPECT_TRUE(second.contains(QStringLiteral("Прошивать нечего"))) << second.toStdString();
    EXPECT_EQ(run.Out.count(QStringLiteral("Проход 1: правило 0, уровень 1")), 2) << run.Out.toStdString();
    EXPECT_EQ(SummaryLine(run.Out, QLatin1String(Serials[2])).section(u' ', -1), QStringLiteral("0"));
    for (const QString &id : ids)
        EXPECT_EQ(VirtualDeviceState(id).FlashCount, 0) << id.toStdString();

    // As JSON: one "plan" event per register, and only the exit event in the history's listing.
    const TProgramRun json
        = Run({QStringLiteral("plan"), QStringLiteral("--all-devices"), QStringLiteral("--json"),
               QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")});
    EXPECT_EQ(json.Exit, 0) << json.Out.toStdString() << json.Err.toStdString();
    int plans = 0;
    for (const nlohmann::json &event : JsonLines(json.Out))
        plans += event.value("event", "") == "plan";
    EXPECT_EQ(plans, 3) << json.Out.toStdString();
    const std::vector<nlohmann::json> history
        = JsonLines(Run({QStringLiteral("history"), QStringLiteral("--json")}).Out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("event", ""), "exit");
}
