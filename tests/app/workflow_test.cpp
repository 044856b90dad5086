/*
 * Tests the main check workflow against a virtual register and a fake user interface: a full
 * bootloader-then-firmware update, a table of failure rows, and single cases for the XModem route,
 * table changes, hex commands, errors while a window waits, and the hidden restore's lock. Each
 * test edits State, and the virtual device sees those edits only after SaveDevice. It then runs
 * CheckConnectButtonClick and reads back Ui messages and events, View flags and Device(). Prompt
 * and yes/no answers are queued on the fake UI beforehand. The failure rows share one test server,
 * started once per suite, that records what the support logger receives.
 */
#include "casename.h"
#include "device/virtual/virtualcodes.h"
#include "fakeclock.h"
#include "log/logfile.h"
#include "loggerevents.h"
#include "tables/devicelock.h"
#include "telemetry/ostrellogger.h"
#include "telemetry/telemetrysettings.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/errors.h"
#include "util/settings.h"
#include "workflowfixture.h"

using namespace tessaro;
using namespace tessaro::test;

namespace {

// Builds a fault for the virtual device: the call named by method answers with code. Count
// defaults to -1, and the "reset answers 147 twice" row passes 2.
virt::TFaultEntry Fault(const QString &method, int code, int count = -1, bool afterFlash = false)
{
    virt::TFaultEntry fault;
    fault.Method = method;
    fault.Code = code;
    fault.Count = count;
    fault.AfterFlash = afterFlash;
    return fault;
}

// Matches by prefix so that a row can name only the start of a message that goes on with more
// text.
bool HasMessage(const QString &prefix)
{
    for (const QString &m : Ui().Messages) {
        if (m.startsWith(prefix))
            return true;
    }
    return false;
}

// Writes the registry file that SetUpTestSuite hands to the test server with --registry-info; its
// one SupportLogger entry carries the URL template the server fills in.
void WriteInfo(const QString &folder)
{
    QFile f(folder + QStringLiteral("/info.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})");
}

} // namespace

TEST_F(WorkflowTest, BootloaderThenFirmwareWithOnePromptAndSettingsKept)
{
    // A shop setting the factory reset would lose: table 1, row 1, field 3 (factory value 0).
    ASSERT_EQ(State.Table(1)->Fields[2].Ints[0], 0);
    const qint64 shopValue = 1;
    // The edit reaches the virtual device only through the SaveDevice call that follows.
    State.Table(1)->Fields[2].Ints[0] = shopValue;
    SaveDevice();
    StandardPackage();
    // A single yes: the count below expects one prompt for both steps, so the firmware step must
    // not ask again.
    Ui().UpdatePromptAnswers = {true};

    Workflow->CheckConnectButtonClick();

    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});
    int prompts = 0;
    // The bool adds 0 or 1, so prompts counts the events carrying the bootloader title.
    for (const QString &e : Ui().Events)
        prompts += e.startsWith(QStringLiteral("update prompt: Загрузчик. Версия: 106 | Bootloader update"));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Latest);
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.Bootloader, 106);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(device.Build, 22500);
    // Two flashes, one for the bootloader and one for the firmware.
    EXPECT_EQ(device.FlashCount, 2);
    EXPECT_TRUE(device.Initialised);
    // Both flashes reset the settings; the restore put the shop's value back each time.
    EXPECT_EQ(device.Table(1)->Fields[2].Ints[0], shopValue);
    // The reset device got today's date from the program.
    EXPECT_EQ(device.DeviceDate, FakeClock().Now().date());
    EXPECT_TRUE(View.CheckEnabled);
    EXPECT_EQ(Workflow->NewDeviceInfo().firmware, QByteArray("C.2"));
    // The caption shows the identity read last.
    EXPECT_TRUE(Ui().Caption().startsWith(QStringLiteral("S/N: 0001110149000123, Firmware version: C.2, Build: 22500")))
        << Ui().Caption().toStdString();
    // The settle and reboot waits ran on the clock, with the bar moving.
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("reboot: show Прошивка 1..45 at 1")));
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("reboot: hide at 45")));
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("reboot: hide at 402"))); // 20 s for the bootloader
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("reboot: hide at 450"))); // 30 s for the firmware
}

namespace {

// One failure case. setup edits State before SaveDevice, and a null setup keeps the standard
// device. The other fields are what the check must produce.
struct TFailureRow
{
    const char *Name;
    std::function<void(WorkflowTest &)> setup;
    // Queued prompt answers; the test requires every one to be used.
    std::deque<bool> answers;
    QString message; // prefix of a message that must be shown
    TCheckOutcome outcome;
    int flashes; // how many flashes the device saw
    // Compared in order with the logger events that arrive during this row's check.
    QStringList reports; // what the support logger received
};

// The fault is captured by value, so each row keeps its own copy however often setup runs.
std::function<void(WorkflowTest &)> WithFault(virt::TFaultEntry f)
{
    return [f](WorkflowTest &t) {
        t.State.Faults.push_back(f);
    };
}
// The three reports of a failed bootloader install, shared by the rows that fail after the prompt
// is accepted.
const QStringList FailedLoader = {"KkmDescription", "LoaderInstallResult:Fail", "InstallResult:FailLoaderInstall"};
const QString NotUpdated = QStringLiteral("info: ПО не было обновлено.");

// Rows without answers stop before the prompt: mode 2 blocks flashing, and an unreadable
// bootloader or a silent register ends the check. A silent register sends two KkmNotRespond
// reports. The last two rows flash once and then fail. In one, the reset answers 147 twice. In the
// other, the register comes back with another serial. Both are reported as a failed bootloader
// install.
std::vector<TFailureRow> FailureRows()
{
    // clang-format off
    return {
        {"wrong mode", [](WorkflowTest &t) { t.State.Mode = 2; }, {},
         QStringLiteral("error: ККТ на связи. Однако в данном режиме перепрошивка невозможна.\r\nРежим: ")
             + virt::ModeDescription(2),
         TCheckOutcome::WrongMode, 0, {"KkmDescription", "InstallResult:ShiftNotClosed"}},
        {"unreadable bootloader", WithFault(Fault(QStringLiteral("ReadLoaderVersion"), 1)), {},
         QStringLiteral("error: ККТ на связи. Однако не удалось прочитать версию загрузчика, прошивка невозможна."),
         TCheckOutcome::LoaderUnreadable, 0, {"KkmDescription"}},
        // The closing report says what this check found: no answer, or nothing flashed; never a success.
        {"no answer", WithFault(Fault(QStringLiteral("GetECRStatus"), virt::VirtualCode::NoAnswer)), {},
         QStringLiteral("error: Не удалось соединиться с ККТ"), TCheckOutcome::NoAnswer, 0,
         {"InstallResult:KkmNotRespond", "InstallResult:KkmNotRespond"}},
        {"declined prompt", nullptr, {false}, NotUpdated, TCheckOutcome::NotUpdated, 0,
         {"KkmDescription", "InstallResult:Skip"}},
        {"no DFU mode", WithFault(Fault(QStringLiteral("SetDFUMode"), 2)), {true},
         QStringLiteral("plain: Can not set DFU mode."), TCheckOutcome::BootloaderFailed, 0, FailedLoader},
        {"reset answers 147 twice", WithFault(Fault(QStringLiteral("ResetSettings"), 147, 2)), {true},
         NotUpdated, TCheckOutcome::BootloaderFailed, 1, FailedLoader},
        {"another serial after the flash",
         [](WorkflowTest &t) { t.State.SerialAfterFlash = QStringLiteral("0001110149999999"); }, {true},
         NotUpdated, TCheckOutcome::BootloaderFailed, 1, FailedLoader},
    };
    // clang-format on
}

} // namespace

// Every row reports to a real support logger over TLS, one for all rows.
class FailureRowsShowTheirMessage : public WorkflowTest, public ::testing::WithParamInterface<TFailureRow>
{
protected:
    // Runs once for the suite. The temporary folder and server live on the heap in static members.
    // The start result is kept in Started rather than asserted here, so each SetUp can fail with
    // the server's error text.
    static void SetUpTestSuite()
    {
        Work = new QString(NewTempDir(QStringLiteral("logger")));
        WriteInfo(*Work);
        Server = new TTestServer;
        // The server runs the registry and logger services; the logger records to Work/logger and
        // the CA goes to ca.pem for the TLS connection.
        Started = Server->Start({QStringLiteral("--registry-info"), *Work + QStringLiteral("/info.json"),
                                 QStringLiteral("--logger"), QStringLiteral("--logger-record"),
                                 *Work + QStringLiteral("/logger"), QStringLiteral("--ca-out"),
                                 *Work + QStringLiteral("/ca.pem")},
                                {QStringLiteral("registry"), QStringLiteral("logger")});
    }
    static void TearDownTestSuite()
    {
        delete Server;
        delete Work;
    }
    // The base SetUp comes first. The two program settings then point telemetry at this suite's
    // registry and CA for the run only.
    void SetUp() override
    {
        WorkflowTest::SetUp();
        ASSERT_TRUE(Started) << Server->Error().toStdString();
        SetProgramSettingForRun(telemetry::RegistryUrlKey, Server->Address(QStringLiteral("registry")) + u'/');
        SetProgramSettingForRun(telemetry::CaFileKey, *Work + QStringLiteral("/ca.pem"));
    }
    // The settings are cleared before the base TearDown, so later tests do not reach this server.
    void TearDown() override
    {
        SetProgramSettingForRun(telemetry::RegistryUrlKey, QVariant());
        SetProgramSettingForRun(telemetry::CaFileKey, QVariant());
        WorkflowTest::TearDown();
    }

    // Static inline members, so ChecksInOneRun works on the same folder, server and flag.
    static inline QString *Work = nullptr;
    static inline TTestServer *Server = nullptr;
    static inline bool Started = false;
};

TEST_P(FailureRowsShowTheirMessage, ReportAndEndTheCheck)
{
    const TFailureRow &c = GetParam();
    // Copied once, because the logger folder is read twice around the check.
    const QString work = *Work;
    if (c.setup)
        c.setup(*this);
    SaveDevice();
    StandardPackage();
    // Clears what earlier rows left on the fake UI, so messages and answers belong to this row
    // alone.
    Ui().Reset();
    Ui().UpdatePromptAnswers = c.answers;
    // The server and its record outlive each row, so only events past this count belong to this
    // check.
    const qsizetype reportsBefore = LoggerEvents(work + QStringLiteral("/logger")).size();
    // Reporting must be started before the check, or the logger would receive nothing to compare.
    ASSERT_TRUE(Workflow->StartReporting());
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(LoggerEvents(work + QStringLiteral("/logger")).mid(reportsBefore), c.reports);
    EXPECT_TRUE(HasMessage(c.message)) << Ui().Messages.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(Workflow->LastOutcome(), c.outcome);
    EXPECT_EQ(Device().FlashCount, c.flashes);
    if (c.flashes > 0) { // flashed, then lost: the user is told where the backup is kept
        EXPECT_TRUE(Ui().Messages.join(u'\n').contains(QStringLiteral("Резервная копия её таблиц сохранена")))
            << Ui().Messages.join(QStringLiteral(" / ")).toStdString();
    }
    EXPECT_EQ(Device().Firmware, QStringLiteral("C.1")); // the firmware was never reached
    // Every queued answer was asked for, so a row with too many or too few prompts fails here.
    EXPECT_TRUE(Ui().UpdatePromptAnswers.empty());
    EXPECT_TRUE(View.CheckEnabled);
}

// CaseName turns each row into its own test name.
INSTANTIATE_TEST_SUITE_P(WorkflowTest, FailureRowsShowTheirMessage, ::testing::ValuesIn(FailureRows()),
                         CaseName<TFailureRow>);

// The same support logger, for checks that follow one another in one run.
class ChecksInOneRun : public FailureRowsShowTheirMessage
{
};

// A check starts clean: when its register never answers, its closing report names no register,
// not the one an earlier check of the run read.
TEST_F(ChecksInOneRun, ACheckWithoutAnAnswerReportsNoEarlierRegister)
{
    const QString logger = *Work + QStringLiteral("/logger");
    SaveDevice();
    StandardPackage();
    ASSERT_TRUE(Workflow->StartReporting());
    // The first check is declined, so the workflow has already read this register once in the run.
    Ui().UpdatePromptAnswers = {false};
    Workflow->CheckConnectButtonClick();
    ASSERT_EQ(Workflow->LastOutcome(), TCheckOutcome::NotUpdated);

    // The register then stops answering; SaveDevice puts the fault on the virtual device before
    // the second check.
    State.Faults.push_back(Fault(QStringLiteral("GetECRStatus"), virt::VirtualCode::NoAnswer));
    SaveDevice();
    // Bodies from the first check are skipped by counting them beforehand.
    const qsizetype reportsBefore = LoggerBodies(logger).size();
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::NoAnswer);
    const QStringList bodies = LoggerBodies(logger).mid(reportsBefore);
    // A silent register gives the two closing reports seen in the "no answer" row.
    ASSERT_EQ(bodies.size(), 2);
    static const QRegularExpression serial(QStringLiteral("\"SerialNumber\":\"([^\"]*)\""));
    static const QRegularExpression firmwareOld(QStringLiteral("\"FirmwareOld\":\"([^\"]*)\""));
    for (const QString &body : bodies) {
        // Both fields must be present before their captures are checked, so an empty capture
        // cannot come from a missing field.
        ASSERT_TRUE(serial.match(body).hasMatch() && firmwareOld.match(body).hasMatch()) << body.toStdString();
        EXPECT_TRUE(serial.match(body).captured(1).isEmpty()) << body.toStdString();
        EXPECT_TRUE(firmwareOld.match(body).captured(1).isEmpty()) << body.toStdString();
    }
}

TEST_F(WorkflowTest, UnsupportedModelShowsTheNoticeOnly)
{
    // The register reports this serial in table 18, which the check treats as an unsupported
    // model.
    State.SetCellText(18, 1, 1, QStringLiteral("0001119999000123"));
    SaveDevice();
    StandardPackage();
    Workflow->CheckConnectButtonClick();
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("unsupported model")));
    EXPECT_TRUE(Ui().Messages.isEmpty()); // no final message after a stop
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Unsupported);
}

TEST_F(WorkflowTest, AToolOutputWithoutDoneIsShownAndThePassGoesOn)
{
    // Count 1 with the "nodone" action gives one download whose tool output lacks its done marker,
    // while the code 0 keeps the call itself from failing.
    virt::TFaultEntry quiet = Fault(QStringLiteral("DfuDownload"), 0, 1);
    quiet.Action = QStringLiteral("nodone");
    State.Faults.push_back(quiet);
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    ASSERT_FALSE(Ui().Messages.isEmpty());
    EXPECT_TRUE(Ui().Messages[0].startsWith(QStringLiteral("plain: Не удалось загрузить прошивку в ККТ.\r\n")));
    // Upper-casing the message catches the marker in any letter case.
    EXPECT_FALSE(Ui().Messages[0].toUpper().contains(QStringLiteral("DONE")));
    // The pass waited for the restart all the same.
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("reboot: show Перезагрузка 1..450 at 1")));
}

TEST_F(WorkflowTest, VerificationMismatchFailsTheFirmwareStep)
{
    SaveDevice();
    // The bootloader image matches its rule, so only the firmware step can fail.
    WriteImage(QStringLiteral("boot.bin"), BootImage(106));
    WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22499)); // not what the rule says
    InstallTool();
    // Explicit rules replace the standard ones, so the firmware rule promises build 22500 while
    // the image holds 22499.
    Workflow->UsePackage(Package, {BootloaderRule(105, 106), FirmwareRule("C.1", 106, "C.2", 22500)});
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Ui().Messages.last(), QStringLiteral("info: ПО не было обновлено."));
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::FirmwareFailed);
    EXPECT_EQ(Workflow->LastFailure(), ostrel::TInstallResult::FailFirmwareInstall);
    EXPECT_TRUE(Workflow->OneUpdate());
}

TEST_F(WorkflowTest, XModemTransferIsPolledUntilTheDriverEndsIt)
{
    SaveDevice();
    StandardPackage();
    // Method 1 is the XModem route named in the test title.
    View.Method = 1;
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});
    EXPECT_EQ(Device().Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(Device().Bootloader, 106);
    // The polling timer must be stopped once the driver ends the transfer.
    EXPECT_FALSE(Workflow->TimerEnabled());
    EXPECT_TRUE(View.MethodControlsEnabled);
    EXPECT_TRUE(View.Changes.contains(QStringLiteral("method off")));
    // No reboot wait or table steps on this route.
    EXPECT_FALSE(Ui().Events.contains(QStringLiteral("reboot: show Перезагрузка 1..450 at 1")));
    // The log window holds the plan; no progress window was shown.
    EXPECT_TRUE(Ui().WindowEvents().isEmpty()) << Ui().ProgressEvents.join(u'\n').toStdString();
}

TEST_F(WorkflowTest, XModemRefusedByTheDriverFails)
{
    // The driver refuses the update call with code 5, before anything is flashed.
    State.Faults.push_back(Fault(QStringLiteral("UpdateFirmware"), 5));
    SaveDevice();
    StandardPackage();
    View.Method = 1;
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::BootloaderFailed);
    EXPECT_EQ(Device().FlashCount, 0);
    EXPECT_TRUE(View.MethodControlsEnabled);
}

TEST_F(WorkflowTest, TableUpdatesAfterTheFlash)
{
    SaveDevice();
    StandardPackage();
    ChangeRules([](TFWRules &rules) {
        // rules[1] is the firmware rule. With savesetting false, no settings restore writes over
        // the changed field afterwards.
        TFWRule &firmware = rules[1];
        firmware.savesetting = false;
        TUpdateTable write;
        write.table = 1;
        write.row = 1;
        // Fields are numbered from 1 in the rule, so field 1 is Fields[0] below.
        write.field = 1;
        // Type 0 writes intvalue into the cell; type 2 sends strvalue as a hex command.
        write._type = 0;
        write.intvalue = 1;
        TUpdateTable command;
        command._type = 2;
        command.strvalue = "0A1B";
        firmware.updatetables = {write, command};
    });
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Device().Table(1)->Fields[0].Ints[0], 1);
    // "0A1B" reaches the device as the pairs "0A 1B".
    EXPECT_TRUE(Device().Commands.contains(QStringLiteral("0A 1B"))) << Device().Commands.join(u',').toStdString();
    EXPECT_TRUE(Ui().Events.contains(QStringLiteral("busy 1: show Обновление таблиц")));
}

TEST_F(WorkflowTest, ABadHexCommandInTheTableUpdatesEndsTheCheck)
{
    SaveDevice();
    StandardPackage();
    TUpdateTable bad;
    bad._type = 2;
    // "G" is no hex digit, so the conversion throws EConvertError out of the check.
    bad.strvalue = "0G";
    ChangeRules([&](TFWRules &rules) { rules[0].updatetables = {bad}; });
    Ui().Reset();
    Ui().UpdatePromptAnswers = {true};
    EXPECT_THROW(Workflow->CheckConnectButtonClick(), EConvertError);
    EXPECT_TRUE(View.CheckEnabled); // enabled again on the way out
    // Each busy window that was shown was hidden again on the exception path.
    EXPECT_EQ(Ui().Events.filter(QStringLiteral("busy 1: show")).size(),
              Ui().Events.filter(QStringLiteral("busy 1: hide")).size());
}

TEST_F(WorkflowTest, SendHexCommandSendsPairsOnlyForEvenText)
{
    SaveDevice();
    // Empty and odd-length text send nothing; "ff" goes out as the one pair "FF".
    Workflow->SendHexCommand("");
    Workflow->SendHexCommand("ABC");
    Workflow->SendHexCommand("ff");
    EXPECT_EQ(Device().Commands, QStringList {QStringLiteral("FF")});
}

TEST_F(WorkflowTest, AnErrorDuringTheRestartWaitStillHidesTheRebootWindow)
{
    // The windows fail while the device restarts: the error ends the check, and neither the
    // reboot window nor the disabled button may be left behind.
    class TFailingUi : public TFakeUserInterface
    {
    public:
        void ProcessMessages() override
        {
            // The throw repeats on every ProcessMessages call once the first reboot window is on
            // record.
            if (Events.contains(QStringLiteral("reboot: show Перезагрузка 1..450 at 1")))
                throw EInOutError(QStringLiteral("the windows are gone"));
        }
    } ui;
    // A second workflow is built on the failing UI; it shares the fixture's clock, settings, log
    // and driver.
    TDeviceContext context {ui, FakeClock(), ProcessSettings(), LogFile(), Ctx.Driver};
    TMainWorkflow workflow(context, View);
    SaveDevice();
    StandardPackage();
    // The same rules as the fixture workflow, so the steps match the other tests.
    workflow.UsePackage(Package, Workflow->Rules());
    ui.UpdatePromptAnswers = {true};

    EXPECT_THROW(workflow.CheckConnectButtonClick(), EInOutError);

    // Two windows were shown before the throw, and each one was hidden.
    EXPECT_EQ(ui.Events.filter(QStringLiteral("reboot: show")).size(), 2);
    EXPECT_EQ(ui.Events.filter(QStringLiteral("reboot: hide")).size(), 2);
    EXPECT_TRUE(ui.Events.last().startsWith(QStringLiteral("reboot: hide"))) << ui.Events.last().toStdString();
    EXPECT_TRUE(View.CheckEnabled);
    // The error came after the first flash, so the check went no further.
    EXPECT_EQ(Device().FlashCount, 1);
}

// The hidden tables restore writes the register too: while another run holds the register's
// connection it says so and writes nothing.
TEST_F(WorkflowTest, TheHiddenTablesRestoreWaitsForNoOtherRun)
{
    SaveDevice();
    StandardPackage();
    // The connection the workflow would use with default properties.
    const QString connection = ActiveConnection(TMirvaltProperties {});
    // This lock stands for another run holding that connection until the test ends.
    const std::unique_ptr<TDeviceLock> other = TDeviceLock::TryAcquireConnection(connection);
    ASSERT_TRUE(other);
    // The raw state file is kept, so a write of any kind shows as changed bytes.
    const QByteArray before = ReadAll(virt::VirtualStatePath(State.Id));

    // T with both modifier flags set opens the hidden tables restore.
    Workflow->FormKeyUp(u'T', true, true);

    ASSERT_FALSE(Ui().Messages.isEmpty());
    EXPECT_EQ(Ui().Messages.first(), QStringLiteral("error: ") + ConnectionBusyText(connection));
    EXPECT_EQ(ReadAll(virt::VirtualStatePath(State.Id)), before);
}
