// What tessaro-cli says, records and reports of a check is what happened to that register: run as
// a process on virtual registers, with the package, the registry and the support logger on loopback.
#include "app/updatehistory.h"
#include "clibench.h"
#include "loggerevents.h"

#include <QDir>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

using namespace tessaro;
using namespace tessaro::test;

namespace {

const char *const Serials[] = {"0001110149000701", "0001110149000702"};

class CheckRecords : public CliBench
{
public:
    // The maker serves a package of these rules and images instead of the bench's own.
    void Serve(const QByteArray &rules, const QList<std::pair<QString, virt::TFirmwareImage>> &images)
    {
        Served.Init();
        Served.Rules(rules);
        for (const auto &[name, image] : images)
            WriteFile(Served.Source + name, virt::MakeImage(image, 512));
        Served.Pack();
        Served.Start();
    }

    // The update of logical device 0 with the extra arguments, reporting to the loopback logger.
    TProgramRun Check(const QStringList &extra, const QByteArray &input = {}) const
    {
        TProgramOptions options;
        options.MergeChannels = false;
        options.WorkDir = Program;
        options.Input = input;
        return RunProgram(Cli(),
                          Update(extra + QStringList {QStringLiteral("--device"), QStringLiteral("0")})
                              + Served.ReportingOptions(),
                          options);
    }

    void SetUp() override
    {
        CliBench::SetUp();
        FRecordsBefore = ReadHistory(HistoryFilePath()).Records.size();
    }

    // The records the runs of this test added to the user's history.
    std::vector<THistoryRecord> History() const
    {
        std::vector<THistoryRecord> records = ReadHistory(HistoryFilePath()).Records;
        records.erase(records.begin(), records.begin() + qsizetype(std::min(FRecordsBefore, records.size())));
        return records;
    }

    static QStringList Steps(const THistoryRecord &record)
    {
        QStringList steps;
        for (const THistoryStep &step : record.Steps)
            steps << step.Name + QLatin1Char('=') + step.Result;
        return steps;
    }

    QStringList InstallResults() const
    {
        static const QRegularExpression closing(QStringLiteral("^InstallResult:"));
        return LoggerEvents(Served.LoggerFolder()).filter(closing);
    }

private:
    size_t FRecordsBefore = 0;
};

void AddFault(const QString &id, const virt::TFaultEntry &fault)
{
    EditVirtualDevice(id, [&](virt::TVirtualState &s) { s.Faults.push_back(fault); });
}

virt::TFaultEntry Fault(const QString &method, int code)
{
    virt::TFaultEntry fault;
    fault.Method = method;
    fault.Code = code;
    return fault;
}

const QString Loop = QStringLiteral("(номера по порядку в rules.json, от 0) возвращают ККТ к версии");

} // namespace

// The first register refuses DFU mode, the second never answers: the second is "no-answer" in the
// summary, the history and its closing report, not the first one's failure.
TEST_F(CheckRecords, ASilentRegisterAfterAFailingOneHasItsOwnOutcomeAndReport)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0]), Register(Serials[1])});
    AddFault(ids[0], Fault(QStringLiteral("SetDFUMode"), 2));
    AddFault(ids[1], Fault(QStringLiteral("GetECRStatus"), -1));

    TProgramOptions options;
    options.MergeChannels = false;
    options.WorkDir = Program;
    const TProgramRun run
        = RunProgram(Cli(),
                     Update({QStringLiteral("--all-devices"), QStringLiteral("--yes"), QStringLiteral("--json")})
                         + Served.ReportingOptions(),
                     options);
    const std::string shown = (run.Out + run.Err).toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);

    nlohmann::json summary;
    for (const QString &line : run.Out.split(u'\n', Qt::SkipEmptyParts)) {
        const nlohmann::json event = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (event.is_object() && event.value("event", "") == "summary")
            summary = event;
    }
    ASSERT_EQ(summary["devices"].size(), 2u) << shown;
    EXPECT_EQ(summary["devices"][0].value("outcome", ""), "bootloader-failed");
    EXPECT_EQ(summary["devices"][0].value("exit_status", -1), 2);
    EXPECT_EQ(summary["devices"][1].value("outcome", ""), "no-answer") << shown;
    EXPECT_EQ(summary["devices"][1].value("exit_status", -1), 5);

    const std::vector<THistoryRecord> records = History();
    ASSERT_EQ(records.size(), 2u) << shown;
    EXPECT_EQ(records[0].Outcome, QStringLiteral("bootloader-failed"));
    EXPECT_EQ(records[1].Outcome, QStringLiteral("no-answer"));
    EXPECT_EQ(records[1].ExitStatus, 5);
    EXPECT_TRUE(records[1].Steps.empty());

    // The first check's closing report names its failure; the second's, when its register did not
    // answer and at its end, say that it did not answer.
    EXPECT_EQ(
        InstallResults(),
        (QStringList {QStringLiteral("InstallResult:FailLoaderInstall"), QStringLiteral("InstallResult:KkmNotRespond"),
                      QStringLiteral("InstallResult:KkmNotRespond")}));
}

// The bootloader comes back with another version than its rule promised: the firmware the same
// cycle matched is not flashed, and the check ends with the bootloader's status.
TEST_F(CheckRecords, ABootloaderThatDoesNotVerifyIsTheLastPass)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0])});
    Serve(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106},)"
          R"({"level":2,"bootloader":100,"file":"fw.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500}]})",
          {{QStringLiteral("boot.bin"), BootImage(107)},
           {QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500)}});
    // The driver's own transfer: the same verification, without the DFU route's waits.
    const TProgramRun run = Check({QStringLiteral("--yes"), QStringLiteral("--method"), QStringLiteral("xmodem")});
    EXPECT_EQ(run.Exit, 2) << run.Out.toStdString() << run.Err.toStdString();
    const virt::TVirtualState device = VirtualDeviceState(ids[0]);
    EXPECT_EQ(device.FlashCount, 1);
    EXPECT_EQ(device.Bootloader, 107);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.1"));
    const std::vector<THistoryRecord> records = History();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Steps(records[0]), QStringList {QStringLiteral("bootloader=failed")});
    EXPECT_EQ(InstallResults(), QStringList {QStringLiteral("InstallResult:FailLoaderInstall")});
}

// A cell the register refuses among the rule's table changes: the firmware step fails with the
// cell named, on the terminal and in the history.
TEST_F(CheckRecords, ARefusedTableChangeFailsTheFirmwareStep)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0], 106)});
    virt::TFaultEntry refusal = Fault(QStringLiteral("WriteTable"), 5);
    refusal.Table = 1;
    refusal.Row = 1;
    refusal.Field = 4;
    refusal.Description = QStringLiteral("Поле защищено");
    AddFault(ids[0], refusal);
    Serve(R"({"RULES":[{"level":2,"bootloader":100,"file":"fw.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,)"
          R"("updatetables":[{"table":1,"row":1,"field":3,"type":0,"value":1},)"
          R"({"table":1,"row":1,"field":4,"type":0,"value":0}]}]})",
          {{QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500)}});
    const TProgramRun run = Check({QStringLiteral("--yes")});
    EXPECT_EQ(run.Exit, 3) << run.Out.toStdString() << run.Err.toStdString();
    const QString cell = QStringLiteral("таблица 1, строка 1, поле 4: ошибка 5, Поле защищено");
    EXPECT_TRUE(run.Out.contains(cell)) << run.Out.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).Firmware, QStringLiteral("C.2"));

    const std::vector<THistoryRecord> records = History();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(Steps(records[0]), (QStringList {QStringLiteral("firmware=failed"), QStringLiteral("tables=failed")}));
    EXPECT_EQ(records[0].Steps[1].Detail, cell);
    EXPECT_EQ(records[0].Outcome, QStringLiteral("firmware-failed"));
    EXPECT_EQ(InstallResults(), QStringList {QStringLiteral("InstallResult:FailFirmwareInstall")});
}

// A table change of a type the program does not know refuses the package: nothing is flashed.
TEST_F(CheckRecords, ATableChangeOfAnUnknownTypeRefusesThePackage)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0], 106)});
    Serve(R"({"RULES":[{"level":2,"bootloader":100,"file":"fw.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,)"
          R"("updatetables":[{"table":1,"row":1,"field":3,"type":7,"value":1}]}]})",
          {{QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500)}});
    const TProgramRun run = Check({QStringLiteral("--yes")});
    EXPECT_EQ(run.Exit, 11) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("\"updatetables[0].type\" имеет неверное значение 7")))
        << run.Out.toStdString();
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);
}

// The backup taken before the flash does not match the register (a text its code page cannot hold):
// declined, or with nobody to answer (--yes does not answer it), the check ends before DFU mode.
TEST_F(CheckRecords, AMismatchingBackupStopsBeforeDfuModeUnlessAccepted)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0])});
    EditVirtualDevice(ids[0], [](virt::TVirtualState &s) { s.SetCellText(22, 1, 1, QStringLiteral("Касса ✓")); });
    const QString folder = Program + QStringLiteral("/ecrdata/") + QLatin1String(Serials[0]);
    for (const QByteArray &input : {QByteArray(), QByteArray("n\n")}) {
        SCOPED_TRACE(input.toStdString());
        const TProgramRun run = Check({QStringLiteral("--yes")}, input);
        EXPECT_EQ(run.Exit, 12) << run.Out.toStdString() << run.Err.toStdString();
        EXPECT_TRUE(run.Out.contains(QStringLiteral("не совпадает с ККТ. Первое расхождение:")))
            << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(QStringLiteral("Прошить ККТ всё равно? [y/N]"))) << run.Out.toStdString();
        const virt::TVirtualState device = VirtualDeviceState(ids[0]);
        EXPECT_EQ(device.FlashCount, 0);
        EXPECT_FALSE(device.Dfu);
        // No backup was left pending by a flash that never started.
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/tables.pending")))
            << QDir(folder).entryList().join(u' ').toStdString();
    }
    const std::vector<THistoryRecord> records = History();
    ASSERT_EQ(records.size(), 2u);
    for (const THistoryRecord &record : records) {
        EXPECT_EQ(record.Outcome, QStringLiteral("tables-failed"));
        // The refused flash is on record where it was asked, after the backup that did not match.
        EXPECT_EQ(Steps(record),
                  (QStringList {QStringLiteral("bootloader=skipped"), QStringLiteral("backup=failed"),
                                QStringLiteral("prompt=declined")}));
    }
}

// Rules that would bring the register back to a version it had, after two passes or after one,
// are refused before anything is flashed.
TEST_F(CheckRecords, RulesThatComeBackAreRefusedBeforeTheFirstFlash)
{
    const QStringList ids = CreateVirtualBench({Register(Serials[0], 106)});
    struct Row
    {
        const char *Name;
        QByteArray Rules;
        QString Named;
    };
    const Row rows[] = {
        {"there and back",
         R"({"RULES":[)"
         R"({"level":2,"bootloader":100,"file":"up.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,"downallowed":true},)"
         R"({"level":2,"bootloader":100,"file":"back.bin","firmware":"C.2","fwver":"C.1","fwbuild":22414,"downallowed":true}]})",
         QStringLiteral("Правила пакета 0, 1 ")},
        {"onto itself", R"({"RULES":[{"level":1,"bootloader":106,"file":"same.bin","blver":106}]})",
         QStringLiteral("Правила пакета 0 ")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        Serve(row.Rules,
              {{QStringLiteral("up.bin"), FirmwareImage(QStringLiteral("C.2"), 22500)},
               {QStringLiteral("back.bin"), FirmwareImage(QStringLiteral("C.1"), 22414)},
               {QStringLiteral("same.bin"), BootImage(106)}});
        const TProgramRun run = Check({QStringLiteral("--yes")});
        EXPECT_EQ(run.Exit, 17) << run.Out.toStdString() << run.Err.toStdString();
        EXPECT_TRUE(run.Out.contains(row.Named + Loop)) << run.Out.toStdString();
        EXPECT_FALSE(run.Out.contains(QStringLiteral("Доступно обновление"))) << run.Out.toStdString();
        EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);
    }
}
