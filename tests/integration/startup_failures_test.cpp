// tessaro-cli run as a user runs it, against the loopback test server and a virtual register,
// when the package cannot be loaded or the flash cannot go ahead: each way out has its message and
// exit status, the register is never left in DFU mode by something that could be checked first,
// the temporary folder goes, and the support logger never hears of a success.
#include "casename.h"
#include "clifixture.h"
#include "loggerevents.h"
#include "servedpackage.h"
#include "testfiles.h"
#include "testserver.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <thread>
#include <zip.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

// One HTTP answer on a loopback port: a redirect to wherever the test says, for addresses the
// test server cannot send a client to.
class TRedirector
{
public:
    // Binds a listening socket to an address on loopback and starts one thread that answers every
    // connection with the same redirect; the constructor returns once the thread is started, so
    // Url can be handed to the server straight away.
    explicit TRedirector(QByteArray location)
        : FLocation(std::move(location))
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free port, which
        // getsockname then reads back.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The conditions short-circuit: FPort is set only when bind, listen and getsockname all
        // succeed, and otherwise stays 0.
        if (::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(FSocket, 4) == 0
            && ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
        // The thread starts last, after FSocket and FLocation, which Serve reads, are in place.
        FThread = std::thread([this] { Serve(); });
    }
    // Shutting down the listening socket makes the blocked accept return an error, so Serve
    // returns and join can finish; joining before the shutdown would wait on accept for ever.
    ~TRedirector()
    {
        ::shutdown(FSocket, SHUT_RDWR);
        ::close(FSocket);
        FThread.join();
    }
    // The path is never looked at by Serve; it only has to look like the package's address to the
    // client.
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/firmware/pkg.zip").arg(FPort); }

private:
    // Each client gets one recv of up to 4096 bytes, which is not parsed, then the same 302
    // answer, then the connection is closed; the loop ends only when accept fails.
    void Serve()
    {
        for (;;) {
            const int client = ::accept(FSocket, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            // A zero Content-Length and "Connection: close" let the client act on the Location
            // header without waiting for a body.
            const QByteArray answer
                = "HTTP/1.1 302 Found\r\nLocation: " + FLocation + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::send(client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    // The redirect target, used as given, including its scheme.
    QByteArray FLocation;
    // The listening socket; -1 until socket() returns.
    int FSocket = -1;
    // Set from getsockname; 0 if binding or listening failed.
    int FPort = 0;
    std::thread FThread;
};

// Puts a served package and a virtual register in place for each case; a case changes the rules,
// the package, the registry or the environment, then calls Pack and StartServer itself before
// RunCli.
class StartupFailuresTest : public CliFixture<WorkflowTest>
{
public:
    void SetUp() override
    {
        // Served.Init must come first, because Work and Source are copied from it just below.
        CliFixture::SetUp();
        Served.Init();
        Work = Served.Work;
        Source = Served.Source;
        // The trailing slash lets Marks + name form a file path in MarkingTool.
        Marks = NewTempDir(QStringLiteral("marks")) + QLatin1Char('/');
        Env = TempEnv();
        Cwd = NewTempDir(QStringLiteral("cwd"));
        SaveDevice();
        // The package's files: the standard bootloader and firmware; the settings tables are
        // left alone.
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500));
        // WriteImage writes into Package, so the images are copied from there into the source
        // folder that Pack builds the archive from.
        for (const char *name : {"boot.bin", "fw.bin"})
            QFile::copy(Package + QLatin1String(name), Source + QLatin1String(name));
        // Two levels: the bootloader 105 -> 106 first, then the firmware C.1 -> C.2 build 22500,
        // which requires bootloader 106.
        Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"info":"Bootloader"},)"
              R"({"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2","fwbuild":22500,)"
              R"("info":"Firmware"}]})");
    }

    void TearDown() override
    {
        // These are the registry keys the cases set, removed so that one case's time-outs or
        // pinned hash do not reach the next test.
        for (const char *key : {"DfuToolSha256", "DfuFlashTimeoutMs", "DfuListTimeoutMs"})
            OpenProgramRegistry()->remove(QLatin1String(key));
        Served.Server.Stop();
        // Reset after the server stops; the destructor joins the redirect thread.
        Redirector.reset();
        CliFixture::TearDown();
    }

    void Rules(const QByteArray &text) { Served.Rules(text); }
    void Pack() { Served.Pack(); }
    QString PackagePath() const { return Served.PackagePath(); }
    // With an empty packageUrl the server advertises its own package address; the redirect case
    // passes the redirector's instead.
    void StartServer(const QStringList &behaviour = {}, const QString &packageUrl = {})
    {
        Served.Start(behaviour, packageUrl);
    }

    // From a folder of its own, which a run must not read rules or tools from.
    TProgramRun RunCli()
    {
        // Every run answers yes to the update and runs from Cwd with the fixture's Env, so a case
        // changes the run only through Env, the registry or the served files.
        return TCliSetUp::RunCli(QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(),
                                              QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--yes")}
                                     + Served.ReportingOptions(),
                                 {.Env = Env, .WorkDir = Cwd});
    }

    // A tool that leaves a mark when it runs, then flashes as the stand-in does.
    QString MarkingTool(const QString &folder, const QString &name)
    {
        // The mark is a file named after the tool in Marks, so MarksLeft reports which tools were
        // started.
        return WriteMarkingScript(folder, name, Marks + name, DfuSim());
    }
    QStringList MarksLeft() const { return QDir(Marks).entryList(QDir::Files); }

    // Nothing installed: no "DfuTool", and a PATH without dfu-util.
    void NoInstalledTool()
    {
        // Both ways of finding a tool are cut: the registry setting and a PATH that points at a
        // new folder.
        OpenProgramRegistry()->remove(QStringLiteral("DfuTool"));
        Env.insert(QStringLiteral("PATH"), NewTempDir(QStringLiteral("emptybin")));
    }

    // Lists every entry, files and folders, left in the program's temporary folder after the run.
    QStringList TempLeft() const { return QDir(CliTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    QString Work;
    QString Source;
    QString Marks;
    QString Cwd;
    QProcessEnvironment Env;
    TServedPackage Served;
    std::unique_ptr<TRedirector> Redirector;
};

// Logger events for a run that ends before the register is described.
const QStringList StartAndStop = {QStringLiteral("Start"), QStringLiteral("Stop")};
// Logger events for a run that described the register but failed at the bootloader level.
const QStringList LoaderStepFailed
    = {QStringLiteral("Start"), QStringLiteral("KkmDescription"), QStringLiteral("LoaderInstallResult:Fail"),
       QStringLiteral("InstallResult:FailLoaderInstall"), QStringLiteral("Stop")};

} // namespace

namespace {

struct TNotLoadedCase
{
    const char *Name;
    // Runs before RunCli and may change the package, the server, Env or Cwd.
    std::function<void(StartupFailuresTest &)> setup;
    QString message; // a line of the output holds it
};

std::vector<TNotLoadedCase> NotLoadedCases()
{
    // clang-format off
    return {
        {"truncated download",
         [](StartupFailuresTest &t) { t.Pack(); t.StartServer({QStringLiteral("--truncate"), QStringLiteral("/firmware/pkg.zip=200")}); },
         QStringLiteral("transfer closed")},
        {"redirect to file://",
         [](StartupFailuresTest &t) {
             t.Pack();
             t.Redirector = std::make_unique<TRedirector>("file://" + QFile::encodeName(t.PackagePath()));
             t.StartServer({}, t.Redirector->Url());
         },
         QStringLiteral("\"file\"")},
        {"not a ZIP",
         [](StartupFailuresTest &t) { WriteFile(t.PackagePath(), "<html>not a package</html>"); t.StartServer(); },
         QStringLiteral("повреждён или не является архивом ZIP")},
        {"member with a traversal name",
         [](StartupFailuresTest &t) {
             t.Pack();
             // Renames the boot.bin member in the built archive to climb two folders up; zip_close
             // writes the change back into PackagePath.
             int code = 0;
             zip_t *zip = zip_open(QFile::encodeName(t.PackagePath()).constData(), 0, &code);
             ASSERT_NE(zip, nullptr);
             ASSERT_EQ(zip_file_rename(zip, zip_name_locate(zip, "boot.bin", 0), "../../boot.bin", ZIP_FL_ENC_UTF_8), 0);
             ASSERT_EQ(zip_close(zip), 0);
             t.StartServer();
         },
         QStringLiteral("unsafe path")},
        {"rules.json with a number beyond every type",
         [](StartupFailuresTest &t) {
             // 1e400 is beyond the range of a double, so parsing rules.json has to fail.
             t.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":1e400}]})");
             t.Pack();
             t.StartServer();
         },
         QStringLiteral("rules.json повреждён: число 1e400 слишком велико")},
        {"package without rules.json",
         [](StartupFailuresTest &t) {
             QFile::remove(t.Source + QStringLiteral("rules.json"));
             t.Pack();
             t.StartServer();
         },
         QStringLiteral("rules.json not found.")},
        {"temporary folder cannot be created, rules.json in the current folder",
         [](StartupFailuresTest &t) {
             // TEMP names a regular file, so no temporary folder can be made under it.
             WriteFile(t.CliTemp + QStringLiteral("/file"), "a file, not a folder");
             // The same file is why TempLeft may hold "file" in this case.
             t.Env.insert(QStringLiteral("TEMP"), t.CliTemp + QStringLiteral("/file"));
             // Read from here, it would show an error of its own.
             WriteFile(t.Cwd + QStringLiteral("/rules.json"), R"({"RULES":[{"level":1}]})");
             t.Pack();
             t.StartServer();
         },
         QStringLiteral("error: Cannot create folder")},
    };
    // clang-format on
}

} // namespace

class APackageThatDidNotLoad : public StartupFailuresTest, public ::testing::WithParamInterface<TNotLoadedCase>
{
};

TEST_P(APackageThatDidNotLoad, EndsTheRunWithExit11)
{
    const TNotLoadedCase &c = GetParam();
    // The case's setup runs on this fixture before the run, so it sees the state that SetUp left.
    c.setup(*this);
    const TProgramRun run = RunCli();
    EXPECT_EQ(run.Exit, 11) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(c.message)) << run.Out.toStdString();
    // The check never ran: no device question, no final message, no rules read.
    EXPECT_FALSE(run.Out.contains(QStringLiteral("Установлена последняя версия ПО."))) << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QStringLiteral("Отсутствует поле"))) << run.Out.toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.FlashCount, 0);
    const QStringList left = TempLeft();
    // Only the "file" that the TEMP case writes may stay behind; nothing the run made may.
    EXPECT_TRUE(left.isEmpty() || left == QStringList {QStringLiteral("file")}) << left.join(u',').toStdString();
    EXPECT_FALSE(QFile::exists(CliTemp + QStringLiteral("/boot.bin")));
    EXPECT_EQ(LoggerEvents(Work + QStringLiteral("/logger")), StartAndStop);
}

// CaseName builds each instance's name from the case's Name.
INSTANTIATE_TEST_SUITE_P(StartupFailuresTest, APackageThatDidNotLoad, ::testing::ValuesIn(NotLoadedCases()),
                         CaseName<TNotLoadedCase>);

TEST_F(StartupFailuresTest, AStalledDownloadEndsTheRunWithExit11)
{
    // The download gives up after 30 s without data; the server would stall for longer.
    Pack();
    // The server would stall for 60 s, twice the run's 30 s limit without data.
    StartServer({QStringLiteral("--stall"), QStringLiteral("/firmware/pkg.zip=60")});
    const TProgramRun run = RunCli();
    EXPECT_EQ(run.Exit, 11) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("error: Operation too slow"))) << run.Out.toStdString();
    EXPECT_EQ(Device().FlashCount, 0);
    EXPECT_TRUE(TempLeft().isEmpty()) << TempLeft().join(u',').toStdString();
    EXPECT_EQ(LoggerEvents(Work + QStringLiteral("/logger")), StartAndStop);
}

namespace {

struct TFlashRefusedCase
{
    const char *Name;
    std::function<void(StartupFailuresTest &)> setup;
    QString message;
    // The expected exit status; 0 also means the bootloader flash ran once and reached 106.
    int exit;
    bool dfu; // the register ends in DFU mode
    QStringList reports;
    QStringList marks; // the tools that ran
};

// Removes every installed tool and puts a marking tool into the package as dfu-util-static.exe;
// with pinned set, the tool's SHA-256 in hex goes into DfuToolSha256.
void PackagedTool(StartupFailuresTest &t, bool pinned)
{
    t.NoInstalledTool();
    const QString tool = t.MarkingTool(t.Source, QStringLiteral("dfu-util-static.exe"));
    if (pinned) {
        QFile f(tool);
        // The script has to be readable here, or the stored hash would not match the tool.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        OpenProgramRegistry()->setValue(
            QStringLiteral("DfuToolSha256"),
            QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
    }
}

const QStringList Success
    = {QStringLiteral("Start"), QStringLiteral("KkmDescription"), QStringLiteral("LoaderInstallResult:Successful"),
       QStringLiteral("InstallResult:Successful"), QStringLiteral("Stop")};

std::vector<TFlashRefusedCase> FlashRefusedCases()
{
    // clang-format off
    return {
        {"rule file outside the package",
         [](StartupFailuresTest &t) {
             // The file name climbs out of the package, so the rule must be refused before any
             // flash.
             t.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"../x.bin","blver":106,"info":"Bootloader"}]})");
         },
         QStringLiteral("Правило пакета указывает файл \"../x.bin\" вне пакета прошивки."), 2, false, LoaderStepFailed, {}},
        {"no tool installed", [](StartupFailuresTest &t) { t.NoInstalledTool(); },
         QStringLiteral("Не найдена программа прошивки DFU."), 2, false, LoaderStepFailed, {}},
        {"tool hangs past its time-out",
         [](StartupFailuresTest &t) {
             OpenProgramRegistry()->setValue(
                 QStringLiteral("DfuTool"),
                 WriteScript(t.Source + QStringLiteral("../bin"), QStringLiteral("dfu-util"),
                             "[ \"$1\" = '-D' ] && sleep 60\nexec '" + t.DfuSim().toUtf8() + "' \"$@\"\n"));
             // 500 ms is what the message shows as "0.5 с".
             OpenProgramRegistry()->setValue(QStringLiteral("DfuFlashTimeoutMs"), 500);
         },
         QStringLiteral("не завершилась за 0.5 с и была остановлена.\nККТ осталась в режиме DFU"), 2, true,
         LoaderStepFailed, {}},
        {"package tool not pinned", [](StartupFailuresTest &t) { PackagedTool(t, false); },
         QStringLiteral("не указан в настройке \"DfuToolSha256\""), 2, false, LoaderStepFailed, {}},
        {"package tool pinned",
         [](StartupFailuresTest &t) {
             PackagedTool(t, true);
             // The bootloader alone: each flash waits for the register's real restart.
             t.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"info":"Bootloader"}]})");
         },
         QStringLiteral("info: Установлена последняя версия ПО."), 0, false, Success,
         {QStringLiteral("dfu-util-static.exe")}},
    };
    // clang-format on
}

} // namespace

class AFlashThatCannotGoAhead : public StartupFailuresTest, public ::testing::WithParamInterface<TFlashRefusedCase>
{
};

TEST_P(AFlashThatCannotGoAhead, LeavesTheRegisterAsItWas)
{
    const TFlashRefusedCase &c = GetParam();
    c.setup(*this);
    Pack();
    StartServer();
    const TProgramRun run = RunCli();
    EXPECT_EQ(run.Exit, c.exit) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(c.message)) << run.Out.toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.Dfu, c.dfu);
    // The bootloader moves from 105 to 106 only in the one case that exits 0; every other case
    // stops before a flash.
    EXPECT_EQ(device.Bootloader, c.exit == 0 ? 106 : 105);
    EXPECT_EQ(device.FlashCount, c.exit == 0 ? 1 : 0);
    EXPECT_TRUE(TempLeft().isEmpty()) << TempLeft().join(u',').toStdString();
    EXPECT_EQ(LoggerEvents(Work + QStringLiteral("/logger")), c.reports);
    // Only the pinned packaged tool leaves a mark; every other case runs no marking tool.
    EXPECT_EQ(MarksLeft(), c.marks);
}

INSTANTIATE_TEST_SUITE_P(StartupFailuresTest, AFlashThatCannotGoAhead, ::testing::ValuesIn(FlashRefusedCases()),
                         CaseName<TFlashRefusedCase>);
