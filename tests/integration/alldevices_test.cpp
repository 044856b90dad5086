// Several registers in one run: tessaro-cli --all-devices as a process on a bench of three virtual
// registers with identities of their own, the package and the services on loopback.
#include "clibench.h"

#include <QProcess>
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
    for (const QString &line : text.split(u'\n'))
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
    TProgramOptions options;
    options.WorkDir = Program;
    StartProgram(cli, Cli(), Update({QStringLiteral("--all-devices"), QStringLiteral("--nolog")}), options);
    QString seen;
    while (!seen.contains(QStringLiteral("Доступно обновление")) && cli.waitForReadyRead(60000))
        seen += QString::fromUtf8(cli.readAll());
    ASSERT_TRUE(seen.contains(QStringLiteral("Доступно обновление"))) << seen.toStdString();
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

TEST_F(AllDevices, TheCommandLineAndAnEmptyBenchAreToldApart)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0])});
    const TProgramRun conflict
        = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--device"), QStringLiteral("0")}));
    EXPECT_EQ(conflict.Exit, 64);
    EXPECT_TRUE(conflict.Err.contains(QStringLiteral("--all-devices and --device"))) << conflict.Err.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);

    RemoveVirtualDevices();
    const TProgramRun none = Run(Update({QStringLiteral("--all-devices"), QStringLiteral("--yes")}));
    EXPECT_EQ(none.Exit, 16) << none.Out.toStdString() << none.Err.toStdString();
    EXPECT_TRUE((none.Out + none.Err).contains(QStringLiteral("Логические устройства не настроены")));
}
