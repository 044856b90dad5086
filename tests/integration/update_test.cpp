// The whole update from the outside in: a package made by tessaro-pack and served by the test
// server with the catalogue, the endpoint registry and the support logger over TLS, a virtual
// register that the flash resets, the scripted user interface and the fake clock.
#include "clifixture.h"
#include "loggerevents.h"
#include "loopbackservices.h"
#include "programrun.h"
#include "telemetry/telemetrysettings.h"
#include "testfiles.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QDir>
#include <QFile>

using namespace tessaro;
using namespace tessaro::test;

namespace {

// Each test gets a server folder with www/firmware, which the test server serves, and logger,
// where the support logger's records land. BuildPackage puts pkg.zip there. StartServer then
// writes the catalogue that points at it and aims the telemetry settings at the server. TearDown
// undoes those settings.
class UpdateTest : public CliFixture<WorkflowTest>
{
protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        // The two folders exist before anything is written into them: www/firmware gets pkg.zip
        // and firmwareinfo.txt, and logger is what LoggerEvents reads back.
        Work = NewTempDir(QStringLiteral("server"));
        QDir().mkpath(Work + QStringLiteral("/www/firmware"));
        QDir().mkpath(Work + QStringLiteral("/logger"));
    }

    // The maker's side: the package files encrypted into a ZIP by tessaro-pack.
    void BuildPackage()
    {
        // The path is taken before StandardPackage fills that folder, and rules.json is written
        // after it, so these two rules are what gets packed: level 1 takes bootloader 105 to 106
        // with boot.bin, and level 2 takes bootloader 106 with firmware C.1 to C.2, build 22500,
        // with fw.bin. Both levels keep the device's settings.
        const QString source = Package; // the fixture's folder of plain files
        StandardPackage();
        WriteFile(source + QStringLiteral("rules.json"),
                  R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,)"
                  R"("info":"Bootloader"},{"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                  R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":true,"info":"Firmware"}]})");
        // tessaro-pack build takes the folder of plain files and writes the ZIP at the path the
        // server answers for /firmware/pkg.zip.
        const TProgramRun pack
            = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                         {QStringLiteral("build"), source, Work + QStringLiteral("/www/firmware/pkg.zip")});
        // The tool's merged output is printed when packing fails, so the reason shows in the test
        // log.
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
    }

    void StartServer()
    {
        ASSERT_TRUE(StartLoopbackServices(Server, Work));
        // The catalogue is written only after the server has started, because its package line
        // needs the server's own URL. It holds "ver2", a header, a description, the package URL,
        // the version text and a closing "#".
        WriteFile(Work + QStringLiteral("/www/firmware/firmwareinfo.txt"),
                  "ver2\r\nheader\r\nDemo package\r\n" + Server.Url(QStringLiteral("/firmware/pkg.zip")).toUtf8()
                      + "\r\nBootloader 106 and firmware C.2\r\n#\r\n");
        // The registry address keeps its trailing slash. These are run settings, so TearDown has
        // to clear them or they would reach the next test.
        SetProgramSettingForRun(telemetry::RegistryUrlKey, Server.Address(QStringLiteral("registry")) + u'/');
        SetProgramSettingForRun(telemetry::CaFileKey, Work + QStringLiteral("/ca.pem"));
    }

    void TearDown() override
    {
        // Clearing both settings with an empty QVariant comes before the server stops and the base
        // fixture tears down.
        SetProgramSettingForRun(telemetry::RegistryUrlKey, QVariant());
        SetProgramSettingForRun(telemetry::CaFileKey, QVariant());
        Server.Stop();
        CliFixture::TearDown();
    }

    // Root folder for everything the server serves and the logger records.
    QString Work;
    TTestServer Server;
};

} // namespace

TEST_F(UpdateTest, FromTheCatalogueToAVerifiedDeviceWithEveryReport)
{
    // The field starts at 0 and is set to 1. Finding 1 again after both levels have flashed shows
    // that savesetting carried it across the reset the virtual flash does.
    ASSERT_EQ(State.Table(1)->Fields[2].Ints[0], 0);
    State.Table(1)->Fields[2].Ints[0] = 1; // a shop setting the flash would reset
    // SaveDevice stores State as the virtual device the workflow will find and flash.
    SaveDevice();
    BuildPackage();
    StartServer();

    TWorkflowOptions options;
    options.CatalogueUrl = Server.Url(QStringLiteral("/firmware/firmwareinfo.txt"));
    TMainWorkflow workflow(Ctx, View, options);
    // Scripted answers: catalogue entry 0 is chosen, and the one update prompt is answered yes.
    Ui().FirmwareChoices = {0};
    Ui().UpdatePromptAnswers = {true};

    // Without a nolog argument the network log is on. FormCreate downloads the package and unpacks
    // it into a temporary folder, which must already hold fw.bin.
    ASSERT_TRUE(workflow.FormCreate({QStringLiteral("tessaro")}));
    EXPECT_TRUE(workflow.NetLogEnabled());
    EXPECT_TRUE(workflow.PackageLoaded());
    // The folder is kept so that its removal by FormClose can be checked at the end.
    const QString temp = workflow.PackageFolder();
    EXPECT_TRUE(QFile::exists(temp + QStringLiteral("fw.bin")));
    workflow.FormShow();
    // No close request means start-up succeeded and the window stays.
    EXPECT_EQ(View.CloseRequests, 0);
    ASSERT_EQ(workflow.Rules().size(), 2);
    EXPECT_TRUE(Ui().Messages.isEmpty()) << Ui().Messages.join(QStringLiteral(" / ")).toStdString();

    // The check flashes both levels in order and then reports the single up-to-date message, with
    // no other message before it.
    workflow.CheckConnectButtonClick();
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});
    workflow.FormClose();

    // The device read back carries level 2's target: bootloader 106, firmware C.2, build 22500.
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.Bootloader, 106);
    EXPECT_EQ(device.Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(device.Build, 22500);
    EXPECT_EQ(device.Table(1)->Fields[2].Ints[0], 1);
    EXPECT_FALSE(QDir(temp).exists());

    // One event per stage in order: start, the device description, each level's result, the
    // overall result, then stop on FormClose.
    EXPECT_EQ(LoggerEvents(Work + QStringLiteral("/logger")),
              (QStringList {QStringLiteral("Start"), QStringLiteral("KkmDescription"),
                            QStringLiteral("LoaderInstallResult:Successful"),
                            QStringLiteral("FirmwareInstallResult:Successful"),
                            QStringLiteral("InstallResult:Successful"), QStringLiteral("Stop")}));
}

TEST_F(UpdateTest, NologAndAFailedDownloadCloseTheWindowWithTheirMessages)
{
    SaveDevice();
    BuildPackage();
    StartServer();
    // The catalogue still points at pkg.zip, so the download is what fails.
    QFile::remove(Work + QStringLiteral("/www/firmware/pkg.zip")); // the server will answer 404

    TWorkflowOptions options;
    options.CatalogueUrl = Server.Url(QStringLiteral("/firmware/firmwareinfo.txt"));
    TMainWorkflow workflow(Ctx, View, options);
    Ui().FirmwareChoices = {0};
    // The snapshot shows that the failed start-up leaves no temporary folder behind.
    const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // In this workflow an argument that only contains nolog is enough to switch the network log
    // off, as NetLogEnabled shows.
    ASSERT_TRUE(workflow.FormCreate({QStringLiteral("--xnologx")}));
    EXPECT_FALSE(workflow.NetLogEnabled());
    EXPECT_FALSE(workflow.PackageLoaded());
    // The failed start-up took its temporary folder with it.
    EXPECT_EQ(QDir(QDir::tempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    // The failed start-up shows its error and asks to close only once FormShow runs.
    workflow.FormShow();
    EXPECT_EQ(View.CloseRequests, 1);
    // Said once; there is no package folder to look for rules in.
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("error: Не удалось скачать файл прошивки.")});
    EXPECT_TRUE(workflow.Rules().isEmpty());
    workflow.FormClose();
    // No .body file means nothing reached the support logger.
    EXPECT_TRUE(QDir(Work + QStringLiteral("/logger")).entryList({QStringLiteral("*.body")}).isEmpty());
}

// No package is built here: the choice of -1 leaves the catalogue without a pick, so FormCreate
// returns false before anything is downloaded or reported.
TEST_F(UpdateTest, ACatalogueLeftWithoutAChoiceEndsTheProgram)
{
    StartServer();
    TWorkflowOptions options;
    options.CatalogueUrl = Server.Url(QStringLiteral("/firmware/firmwareinfo.txt"));
    TMainWorkflow workflow(Ctx, View, options);
    Ui().FirmwareChoices = {-1};
    EXPECT_FALSE(workflow.FormCreate({}));
    EXPECT_FALSE(workflow.PackageLoaded());
    EXPECT_TRUE(QDir(Work + QStringLiteral("/logger")).entryList({QStringLiteral("*.body")}).isEmpty());
}

namespace {

// Standard output and error kept apart; no one answers at the terminal.
TProgramRun RunTool(const QString &program, const QStringList &arguments)
{
    // Keeping the channels apart lets tests look for a message in Err alone.
    return RunProgram(program, arguments, {.MergeChannels = false});
}

// The same apart-channel options, passed to RunCli.
const TProgramOptions ApartChannels {.MergeChannels = false};

QByteArray DeepRules()
{
    // 31000 opening brackets followed by 31000 closing ones make valid JSON, nested far past the
    // 64 levels the programs accept, inside an otherwise ordinary rule's info field.
    return R"({"RULES":[{"level":2,"bootloader":106,"file":"fw.bin","info":)" + QByteArray(31000, '[')
        + QByteArray(31000, ']') + "}]}";
}

} // namespace

// The terminal program as a user runs it: only its --nolog flag turns reporting off, never an
// option's value that happens to contain the word.
TEST_F(UpdateTest, TheCliReportsUnlessToldNologByItsFlag)
{
    // With the device already on bootloader 106, firmware C.2 and build 22500, the run only
    // checks, so the logger sees start, description and stop but no install results.
    State.Bootloader = 106; // already on what the package installs: the check flashes nothing
    State.Firmware = QStringLiteral("C.2");
    State.Build = 22500;
    SaveDevice();
    BuildPackage();
    StartServer();
    // The catalogue's description and the --package value are both "nologfoo". The word appears in
    // the data and in an option's value, and neither may turn reporting off.
    WriteFile(Work + QStringLiteral("/www/firmware/firmwareinfo.txt"),
              "ver2\r\nheader\r\nnologfoo\r\n" + Server.Url(QStringLiteral("/firmware/pkg.zip")).toUtf8()
                  + "\r\nBootloader 106 and firmware C.2\r\n#\r\n");
    const QString loggerDir = Work + QStringLiteral("/logger");
    // --device 0 picks the first device, and --yes answers the prompts, so the run needs no one at
    // the terminal.
    const QStringList common
        = {QStringLiteral("--catalogue"),    Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")),
           QStringLiteral("--registry-url"), Server.Address(QStringLiteral("registry")) + u'/',
           QStringLiteral("--ca-file"),      Work + QStringLiteral("/ca.pem"),
           QStringLiteral("--device"),       QStringLiteral("0"),
           QStringLiteral("--yes"),          QStringLiteral("--package"),
           QStringLiteral("nologfoo")};

    const TProgramRun reported = RunCli(common, ApartChannels);
    // -1 is ruled out on its own first, so such a run stops the test before the logger folder is
    // read.
    ASSERT_NE(reported.Exit, -1);
    EXPECT_EQ(reported.Exit, 0) << reported.Out.toStdString() << reported.Err.toStdString();
    const QStringList events = LoggerEvents(loggerDir);
    EXPECT_EQ(events.value(0), QStringLiteral("Start")) << events.join(u' ').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("KkmDescription"))) << events.join(u' ').toStdString();
    EXPECT_EQ(events.value(events.size() - 1), QStringLiteral("Stop")) << events.join(u' ').toStdString();

    // The folder is emptied so that the second run's check sees only what that run wrote.
    for (const QString &name : QDir(loggerDir).entryList(QDir::Files))
        QFile::remove(loggerDir + u'/' + name);
    const TProgramRun silent = RunCli(common + QStringList {QStringLiteral("--nolog")}, ApartChannels);
    ASSERT_NE(silent.Exit, -1);
    EXPECT_EQ(silent.Exit, 0) << silent.Out.toStdString() << silent.Err.toStdString();
    EXPECT_TRUE(LoggerEvents(loggerDir).isEmpty());
}

// A rules file nested 31,000 deep once overflowed the stack of every program that read it.
TEST_F(UpdateTest, DeepRulesAreRefusedByEveryProgramWithAMessage)
{
    // First case: tessaro-pack rules on the deep file must fail with a non-zero exit and the depth
    // message on Err.
    const QString rules = NewTempDir(QStringLiteral("deep")) + QStringLiteral("/rules.json");
    WriteFile(rules, DeepRules());
    const TProgramRun shown = RunTool(ToolPath(QStringLiteral("tessaro-pack")), {QStringLiteral("rules"), rules});
    ASSERT_NE(shown.Exit, -1);
    EXPECT_NE(shown.Exit, 0);
    EXPECT_TRUE(shown.Err.contains(QStringLiteral("повреждён: вложенность JSON глубже 64 уровней.")))
        << shown.Err.toStdString();

    // The maker's side warns and still packs it, which lets the program meet it too.
    SaveDevice();
    // The package is built normally first and then rebuilt with the deep rules, so pkg.zip carries
    // them. Only the warning is checked, not the exit code.
    BuildPackage();
    WriteFile(Package + QStringLiteral("rules.json"), DeepRules());
    const TProgramRun built
        = RunTool(ToolPath(QStringLiteral("tessaro-pack")),
                  {QStringLiteral("build"), Package, Work + QStringLiteral("/www/firmware/pkg.zip")});
    ASSERT_NE(built.Exit, -1);
    EXPECT_TRUE(built.Err.contains(QStringLiteral("вложенность JSON глубже 64 уровней"))) << built.Err.toStdString();
    // The catalogue is written after the rebuild and points at the deep package.
    StartServer();

    // The temporary folder listing before and after shows the CLI removes what it unpacked even
    // when the rules are refused.
    const QStringList tempBefore = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const TProgramRun cli
        = RunCli({QStringLiteral("--catalogue"), Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")),
                  QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--device"), QStringLiteral("0"),
                  QStringLiteral("--nolog")},
                 ApartChannels);
    ASSERT_NE(cli.Exit, -1) << cli.Err.toStdString();
    // The CLI reports the refusal on its standard output, not on Err.
    EXPECT_TRUE(cli.Out.contains(QStringLiteral("повреждён: вложенность JSON глубже 64 уровней.")))
        << cli.Out.toStdString();
    EXPECT_EQ(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tempBefore);
}
