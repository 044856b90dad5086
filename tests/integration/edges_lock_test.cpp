// Two runs on one register whoever starts them, and a DFU tool that cannot start, as a user meets
// them: tessaro-cli runs as a process against the loopback test server and a virtual register that
// two logical devices reach, on ports COM1 and COM2.
#include "casename.h"
#include "clifixture.h"
#include "device/mirvalt.h"
#include "loggerevents.h"
#include "otheruser.h"
#include "programrun.h"
#include "servedpackage.h"
#include "tables/devicelock.h"
#include "testfiles.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>

using namespace tessaro;
using namespace tessaro::test;

namespace {

const QStringList LoaderStepFailed
    = {QStringLiteral("Start"), QStringLiteral("KkmDescription"), QStringLiteral("LoaderInstallResult:Fail"),
       QStringLiteral("InstallResult:FailLoaderInstall"), QStringLiteral("Stop")};

class EdgesLockTest : public CliFixture<WorkflowTest>
{
public:
    void SetUp() override
    {
        CliFixture::SetUp();
        Served.Init();
        Marks = NewTempDir(QStringLiteral("marks")) + QLatin1Char('/');
        SaveDevice();
        virt::TLogicalDevice second;
        second.Name = QStringLiteral("Касса 1, второй порт");
        second.ComNumber = 2;
        second.VirtualDevice = State.Id;
        ASSERT_EQ(virt::WriteLogicalDevice(1, second), 1);
        // The bootloader alone and no tables saved, so that nothing is written beside the program
        // in the build tree.
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        ASSERT_TRUE(QFile::copy(Package + QStringLiteral("boot.bin"), Served.Source + QStringLiteral("boot.bin")));
        Served.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"info":"Bootloader"}]})");
        Served.Pack();
        Served.Start();
    }

    void TearDown() override
    {
        OpenProgramRegistry()->remove(QStringLiteral("DfuListTimeoutMs"));
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    // The environment of a run in a session of its own: its own runtime and temporary folders.
    QProcessEnvironment Session()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        LastTemp = NewTempDir(QStringLiteral("clitemp"));
        env.insert(QStringLiteral("TEMP"), LastTemp);
        env.insert(QStringLiteral("TMPDIR"), LastTemp);
        const QString runtime = NewTempDir(QStringLiteral("runtime"));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return env;
    }

    // An update run; child, when given, runs in the new process before the program starts.
    std::unique_ptr<QProcess> StartCli(const QProcessEnvironment &env, const QStringList &options,
                                       const std::function<void()> &child = {})
    {
        auto cli = std::make_unique<QProcess>();
        if (child)
            cli->setChildProcessModifier(child);
        // The build's own program, which a run of another user can reach too (not the test's folder).
        StartProgram(*cli, CliPath(),
                     QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                                  QStringLiteral("1"), QStringLiteral("--yes")}
                         + options,
                     {.Env = env, .WorkDir = NewTempDir(QStringLiteral("cwd"))});
        cli->closeWriteChannel();
        return cli;
    }

    TProgramRun RunCli(const QStringList &options) { return FinishProgram(*StartCli(Session(), options)); }

    QStringList Reports() const { return LoggerEvents(Served.LoggerFolder()); }

    QString Marks;
    QString LastTemp; // the temporary folder of the run started last
    TServedPackage Served;
};

// A "*" entry that every call to the device uses up once: a count still whole shows the register
// was not talked to.
constexpr int Untouched = 1000;

void AddCallCounter(virt::TVirtualState &s)
{
    virt::TFaultEntry counter;
    counter.Method = QStringLiteral("*");
    counter.Code = -1;
    counter.Count = Untouched;
    s.Faults.push_back(counter);
}

// What holds the register while the second run starts, until it is released.
class THolder
{
public:
    virtual ~THolder() = default;
    // Lets go; the exit status of the run that held it, or -1 when no run did.
    virtual int Release() { return -1; }
};

// A first run, of another session, that waits with the register locked: its DFU tool, asked for
// its version before the register goes to DFU mode, answers only when the test lets it go, and
// then with a failure, so that the run ends at once without a flash (and its 20 s restart wait).
class TFirstRun : public THolder
{
public:
    explicit TFirstRun(EdgesLockTest &t)
        : FGo(t.Marks + QStringLiteral("go"))
    {
        const QString asked = t.Marks + QStringLiteral("asked");
        const QString tool
            = WriteScript(t.Marks + QStringLiteral("bin"), QStringLiteral("dfu-util"),
                          ": > '" + QFile::encodeName(asked) + "'\ni=0\nwhile [ ! -e '" + QFile::encodeName(FGo)
                              + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\nexit 3\n");
        OpenProgramRegistry()->setValue(QStringLiteral("DfuTool"), tool);
        FCli = t.StartCli(t.Session(),
                          QStringList {QStringLiteral("--device"), QStringLiteral("0")} + t.Served.ReportingOptions());
        const QDeadlineTimer deadline(60000);
        while (!QFile::exists(asked) && FCli->state() != QProcess::NotRunning && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_TRUE(QFile::exists(asked)) << QString::fromUtf8(FCli->readAll()).toStdString();
    }
    ~TFirstRun() override
    {
        if (!FReleased)
            Release();
    }
    int Release() override
    {
        FReleased = true;
        WriteFile(FGo, "go");
        const TProgramRun run = FinishProgram(*FCli);
        EXPECT_TRUE(run.Out.contains(QStringLiteral("программа завершилась с кодом 3"))) << run.Out.toStdString();
        return run.Exit;
    }

private:
    QString FGo;
    std::unique_ptr<QProcess> FCli;
    bool FReleased = false;
};

// The register waits in its USB loader, where it has no serial to read, and the lock of its port
// is held.
class TPortHeldInDfuMode : public THolder
{
public:
    explicit TPortHeldInDfuMode(EdgesLockTest &t)
    {
        t.ChangeDevice([](virt::TVirtualState &s) {
            s.Dfu = true;
            AddCallCounter(s);
        });
        FLock = TDeviceLock::TryAcquireConnection(ActiveConnection(TMirvaltProperties {}));
        EXPECT_TRUE(FLock);
    }

private:
    std::unique_ptr<TDeviceLock> FLock;
};

struct TBusyCase
{
    const char *Name;
    std::function<std::unique_ptr<THolder>(EdgesLockTest &)> hold;
    QString device; // the second run's --device
    std::function<QString(EdgesLockTest &)> message;
    int holderExit; // what the release of the holder gives
    bool dfu; // the register's mode at the end
    QStringList reports; // the first run's; the second reports nothing
};

std::vector<TBusyCase> BusyCases()
{
    const auto firstRun = [](EdgesLockTest &t) -> std::unique_ptr<THolder> {
        return std::make_unique<TFirstRun>(t);
    };
    // clang-format off
    return {
        {"another session on the same port", firstRun, QStringLiteral("0"),
         [](EdgesLockTest &) { return ConnectionBusyText(QStringLiteral("COM:1")); }, 2, false, LoaderStepFailed},
        {"another session through the other port", firstRun, QStringLiteral("1"),
         [](EdgesLockTest &t) { return DeviceBusyText(t.State.Serial()); }, 2, false, LoaderStepFailed},
        {"a register in DFU mode whose port is held",
         [](EdgesLockTest &t) -> std::unique_ptr<THolder> { return std::make_unique<TPortHeldInDfuMode>(t); },
         QStringLiteral("0"), [](EdgesLockTest &) { return ConnectionBusyText(QStringLiteral("COM:1")); }, -1, true, {}},
    };
    // clang-format on
}

} // namespace

class ASecondRun : public EdgesLockTest, public ::testing::WithParamInterface<TBusyCase>
{
};

TEST_P(ASecondRun, IsStoppedWithExit13WhileTheRegisterIsHeld)
{
    const TBusyCase &c = GetParam();
    std::unique_ptr<THolder> holder = c.hold(*this);
    const auto stateFiles = [this] {
        const QString path = virt::VirtualStatePath(State.Id);
        return ReadAll(path) + ReadAll(virt::TVirtualStore::JournalPath(path));
    };
    const QByteArray stateBefore = stateFiles();

    const TProgramRun second = RunCli({QStringLiteral("--device"), c.device, QStringLiteral("--nolog")});

    EXPECT_EQ(second.Exit, 13) << second.Out.toStdString();
    EXPECT_TRUE(second.Out.contains(QStringLiteral("error: ") + c.message(*this))) << second.Out.toStdString();
    EXPECT_FALSE(second.Out.contains(QStringLiteral("Доступно обновление"))) << second.Out.toStdString();
    EXPECT_TRUE(QDir(LastTemp).isEmpty()) << QDir(LastTemp).entryList().join(u',').toStdString();
    // While the holder waits, the second run has changed nothing on the register.
    EXPECT_EQ(stateFiles(), stateBefore);

    EXPECT_EQ(holder->Release(), c.holderExit);
    const virt::TVirtualState device = Device();
    EXPECT_EQ(device.Dfu, c.dfu);
    EXPECT_EQ(device.FlashCount, 0);
    EXPECT_EQ(device.Bootloader, 105);
    if (c.holderExit < 0) { // no other run talked to it either
        ASSERT_EQ(device.Faults.size(), 1u);
        EXPECT_EQ(device.Faults[0].Count, Untouched);
    }
    EXPECT_EQ(Reports(), c.reports);
}

INSTANTIATE_TEST_SUITE_P(EdgesLockTest, ASecondRun, ::testing::ValuesIn(BusyCases()), CaseName<TBusyCase>);

// The register is held by a run of root (this test); a run of another user, in its own home with
// its own register of the same serial, meets the lock in the folder every user shares.
TEST_F(EdgesLockTest, ARunOfAnotherUserIsStoppedToo)
{
    // Only root can make a second user; as root, a user that cannot be made is a failure.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tests do not run as root";
    const TOtherUser user;
    ASSERT_TRUE(user.Ok()) << user.Why().toStdString();
    const QString locks = TOtherUser::SharedFolder(QStringLiteral("locks"));
    const TScopedEnv sharedLocks("TESSARO_LOCK_DIR", QFile::encodeName(locks));

    const QString home = NewTempDir(QStringLiteral("home"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TESSARO_LOCK_DIR"), locks);
    for (const auto &[variable, folder] : {std::pair {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"},
                                           {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_RUNTIME_DIR", "runtime"},
                                           {"TEMP", "tmp"},
                                           {"TMPDIR", "tmp"}}) {
        QDir().mkpath(home + u'/' + QLatin1String(folder));
        env.insert(QLatin1String(variable), home + u'/' + QLatin1String(folder));
    }
    // The tool the user installed, which would flash the register were the run not stopped.
    QDir().mkpath(home + QStringLiteral("/config/Veltrona"));
    WriteFile(home + QStringLiteral("/config/Veltrona/Tessaro.conf"),
              "[General]\nDfuTool=" + QFile::encodeName(DfuSim()) + "\n");
    user.Own(home);
    const auto asUser = [&user] {
        if (!user.Become())
            ::_exit(126);
    };

    QProcess emu;
    emu.setChildProcessModifier(asUser);
    StartProgram(emu, ToolPath(QStringLiteral("mirvalt-emu")),
                 {QStringLiteral("create"), State.Id, QStringLiteral("--serial"), State.Serial()}, {.Env = env});
    const TProgramRun made = FinishProgram(emu, 60000);
    ASSERT_EQ(made.Exit, 0) << made.Out.toStdString();
    QString userState;
    {
        const TScopedEnv userData("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
        userState = virt::VirtualStatePath(State.Id);
    }
    ASSERT_TRUE(QFile::exists(userState)) << userState.toStdString();

    const auto held = TDeviceLock::TryAcquire(State.Serial());
    ASSERT_TRUE(held);
    const TProgramRun run = FinishProgram(*StartCli(env, {QStringLiteral("--nolog")}, asUser));

    EXPECT_EQ(run.Exit, 13) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("error: ") + DeviceBusyText(State.Serial()))) << run.Out.toStdString();
    virt::TVirtualStore userStore(userState);
    const virt::TVirtualState *userDevice = userStore.Peek();
    ASSERT_TRUE(userDevice);
    EXPECT_FALSE(userDevice->Dfu);
    EXPECT_EQ(userDevice->FlashCount, 0);
    EXPECT_EQ(Device().FlashCount, 0);
}

namespace {

struct TBrokenToolCase
{
    const char *Name;
    QByteArray bytes; // the tool's file, with the run bit
    QString reason; // what the message gives after the tool's path
};

const TBrokenToolCase BrokenToolCases[] = {
    {"an interpreter that does not exist", "#!/nonexistent/interpreter\nexit 0\n",
     QStringLiteral("No such file or directory")},
    {"random bytes", QByteArray::fromHex("5bd1e99a0c3377f01a42be66d0c8e1f2734f"), QStringLiteral("Exec format error")},
    {"a tool that fails its version question", "#!/bin/sh\necho 'error: libusb not found' >&2\nexit 74\n",
     QStringLiteral("программа завершилась с кодом 74")},
    {"a tool that crashes on its version question", "#!/bin/sh\nkill -SEGV $$\n",
     QStringLiteral("программа завершилась аварийно")},
};

} // namespace

class AToolThatCannotStart : public EdgesLockTest, public ::testing::WithParamInterface<TBrokenToolCase>
{
};

TEST_P(AToolThatCannotStart, LeavesTheRegisterInNormalModeAndUnflashed)
{
    const TBrokenToolCase &c = GetParam();
    const QString tool = Marks + QStringLiteral("dfu-util");
    WriteFile(tool, c.bytes);
    QFile::setPermissions(tool, QFile::permissions(tool) | QFileDevice::ExeOwner);
    OpenProgramRegistry()->setValue(QStringLiteral("DfuTool"), tool);

    const TProgramRun run
        = RunCli(QStringList {QStringLiteral("--device"), QStringLiteral("0")} + Served.ReportingOptions());

    EXPECT_EQ(run.Exit, 2) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Не удалось запустить программу прошивки %1: ").arg(tool)))
        << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(c.reason)) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("ККТ не переводилась в режим DFU"))) << run.Out.toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.FlashCount, 0);
    EXPECT_EQ(device.Bootloader, 105);
    EXPECT_TRUE(QDir(LastTemp).isEmpty()) << QDir(LastTemp).entryList().join(u',').toStdString();
    EXPECT_EQ(Reports(), LoaderStepFailed);
}

INSTANTIATE_TEST_SUITE_P(EdgesLockTest, AToolThatCannotStart, ::testing::ValuesIn(BrokenToolCases),
                         CaseName<TBrokenToolCase>);

// Ctrl+C while the DFU tool writes the image does not cut the flash short: the pass goes on to
// the restarted register and its verification, the run says why it goes on, then stops before
// anything else starts and leaves no temporary folder.
TEST_F(EdgesLockTest, CtrlCDuringAFlashLetsThePassFinishAndThenEndsTheRun)
{
    const QString flashing = Marks + QStringLiteral("flashing");
    const QString go = Marks + QStringLiteral("go");
    const QString tool = WriteScript(Marks + QStringLiteral("bin"), QStringLiteral("dfu-util"),
                                     "if [ \"$1\" = -D ]; then\n  : > '" + QFile::encodeName(flashing)
                                         + "'\n  i=0\n  while [ ! -e '" + QFile::encodeName(go)
                                         + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\nfi\nexec '"
                                         + QFile::encodeName(DfuSim()) + "' \"$@\"\n");
    OpenProgramRegistry()->setValue(QStringLiteral("DfuTool"), tool);

    std::unique_ptr<QProcess> cli
        = StartCli(Session(), {QStringLiteral("--device"), QStringLiteral("0"), QStringLiteral("--nolog")});
    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(flashing) && cli->state() != QProcess::NotRunning && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(flashing)) << QString::fromUtf8(cli->readAll()).toStdString();
    ::kill(pid_t(cli->processId()), SIGINT);
    QThread::msleep(200); // the request is taken while the tool still waits
    WriteFile(go, "go");
    const TProgramRun run = FinishProgram(*cli);

    EXPECT_NE(run.Exit, -1) << run.Out.toStdString(); // ended by itself, not by the signal
    EXPECT_NE(run.Exit, 0) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("начатая прошивка не прерывается"))) << run.Out.toStdString();
    const virt::TVirtualState device = Device();
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.FlashCount, 1);
    EXPECT_EQ(device.Bootloader, 106);
    EXPECT_TRUE(QDir(LastTemp).isEmpty()) << QDir(LastTemp).entryList().join(u',').toStdString();
}
