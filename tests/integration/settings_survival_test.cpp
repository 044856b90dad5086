// A register's settings survive every failure, seen as a user meets it: tessaro-cli runs as a
// process against the loopback test server with a package made by tessaro-pack, on a virtual
// register made and faulted with mirvalt-emu.
#include "clifixture.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualstate.h"
#include "loggerevents.h"
#include "loopbackservices.h"
#include "tables/tablesutils.h"
#include "testenv.h"
#include "testfiles.h"
#include "virtualdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaro::test {
namespace {

constexpr const char *DeviceId = "kkt1";
const QString Serial = QStringLiteral("0001110149000123");
const QString NewSerial = QStringLiteral("0001110149000999");

int Mode(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class SettingsSurvival : public CliFixture<>
{
protected:
    QString Work;
    TTestServer Server;

    void SetUp() override
    {
        // The flash runs the DFU stand-in whether it comes from the package or the settings.
        CliFixture::SetUp();
        Work = NewTempDir(QStringLiteral("survival"));
        Emu({QStringLiteral("create"), DeviceId});
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("profile.resetOnFlash=1"),
             QStringLiteral("profile.notInitialisedCode=120"), QStringLiteral("cell.1.1.13=12")});
    }

    void TearDown() override
    {
        Server.Stop();
        CliFixture::TearDown();
    }

    // A bootloader update 105 -> 106 that backs up and restores the settings, served on loopback
    // with the endpoint registry and the support logger.
    void ServePackage()
    {
        const QString source = Work + QStringLiteral("/package");
        QDir().mkpath(source);
        QDir().mkpath(Work + QStringLiteral("/www/firmware"));
        Emu({QStringLiteral("image"), source + QStringLiteral("/boot.bin"), QStringLiteral("--bootloader"),
             QStringLiteral("106")});
        ASSERT_TRUE(QFile::copy(ToolPath(QStringLiteral("dfu-sim")), source + QStringLiteral("/dfu-util-static.exe")));
        WriteFile(source + QStringLiteral("/rules.json"),
                  R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,)"
                  R"("info":"Bootloader 106"}]})");
        const TProgramRun pack
            = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                         {QStringLiteral("build"), source, Work + QStringLiteral("/www/firmware/pkg.zip")});
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
        ASSERT_TRUE(StartLoopbackServices(Server, Work));
        WriteFile(Work + QStringLiteral("/www/firmware/firmwareinfo.txt"),
                  "ver2\r\nheader\r\nBootloader\r\n" + Server.Url(QStringLiteral("/firmware/pkg.zip")).toUtf8()
                      + "\r\nBootloader 106\r\n#\r\n");
    }

    QStringList UpdateArgs(const QStringList &extra = {}) const
    {
        return QStringList {QStringLiteral("--catalogue"),    Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")),
                            QStringLiteral("--package"),      QStringLiteral("1"),
                            QStringLiteral("--registry-url"), Server.Address(QStringLiteral("registry")) + u'/',
                            QStringLiteral("--ca-file"),      Work + QStringLiteral("/ca.pem")}
        + extra;
    }

    QString Folder(const QString &serial = Serial) const { return Program + QStringLiteral("/ecrdata/") + serial; }
    QString Backup(const QString &serial = Serial) const { return Folder(serial) + QStringLiteral("/tables.json"); }
    QString Pending(const QString &serial = Serial) const { return Folder(serial) + QStringLiteral("/tables.pending"); }
    QStringList Files(const QString &serial = Serial) const { return ListFiles(Folder(serial)); }

    virt::TVirtualState Device() const { return VirtualDeviceState(QString::fromLatin1(DeviceId)); }
    int Brightness() const { return Device().Table(1)->Fields[12].Ints[0]; }
    // Every cell of the register, to see that nothing was written.
    std::string Cells() const
    {
        TJson all = TJson::array();
        for (const auto &[number, table] : Device().Tables)
            all.push_back(virt::TableToJson(table));
        return all.dump();
    }
    QStringList Logged() const { return LoggerEvents(Work + QStringLiteral("/logger")); }
};

// Whole updates whose flash cannot end with the settings back in place. None may end as a success;
// the backup taken before the flash stays, and is kept pending for that register.
TEST_F(SettingsSurvival, FailuresAroundTheFlashKeepTheBackup)
{
    ServePackage();
    struct Case
    {
        const char *What;
        QStringList Fault; // mirvalt-emu fault arguments
        int Exit;
        QStringList Says;
        int Bootloader; // after the run
        int Brightness;
        bool Pending;
        QStringList Logged;
    };
    const QStringList failed
        = {QStringLiteral("Start"), QStringLiteral("KkmDescription"), QStringLiteral("LoaderInstallResult:Fail"),
           QStringLiteral("InstallResult:FailLoaderInstall"), QStringLiteral("Stop")};
    const Case cases[] = {
        {"the register stops answering while it is backed up",
         {QStringLiteral("--method"), QStringLiteral("ReadTable"), QStringLiteral("--code"), QStringLiteral("-1"),
          QStringLiteral("--table"), QStringLiteral("4"), QStringLiteral("--always")},
         2,
         {QStringLiteral("Резервная копия таблиц не сохранена"), QStringLiteral("ПО не было обновлено.")},
         105,
         12,
         false,
         failed},
        {"a refused cell on restore",
         {QStringLiteral("--refuse-cell"), QStringLiteral("1.1.13"), QStringLiteral("--after-flash")},
         2,
         {QStringLiteral("Не удалось восстановить 1 из"), QStringLiteral("строка 1, поле 13"),
          QStringLiteral("Резервная копия сохранена: ") + Pending(), QStringLiteral("ПО не было обновлено.")},
         106,
         8,
         true,
         failed},
        {"silent after the flash",
         {QStringLiteral("--no-answer"), QStringLiteral("--after-flash")},
         2,
         {QStringLiteral("Резервная копия её таблиц сохранена:\n") + Pending(),
          QStringLiteral("ПО не было обновлено.")},
         106,
         8,
         true,
         failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        QDir(Program + QStringLiteral("/ecrdata")).removeRecursively();
        const qsizetype loggedBefore = Logged().size();
        Emu({QStringLiteral("create"), DeviceId, QStringLiteral("--force"), QStringLiteral("--no-register")});
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("profile.resetOnFlash=1"),
             QStringLiteral("profile.notInitialisedCode=120"), QStringLiteral("cell.1.1.13=12")});
        // A good backup from before: a failed save must leave it current.
        ASSERT_EQ(RunCli({QStringLiteral("tables"), QStringLiteral("save")}).Exit, 0);
        const QByteArray before = ReadAll(Backup());
        Emu(QStringList {QStringLiteral("fault"), DeviceId} + c.Fault);

        const TProgramRun run = RunCli(UpdateArgs({QStringLiteral("--yes")}));

        EXPECT_EQ(run.Exit, c.Exit) << run.Out.toStdString();
        for (const QString &text : c.Says)
            EXPECT_TRUE(run.Out.contains(text)) << text.toStdString() << "\n" << run.Out.toStdString();
        EXPECT_FALSE(run.Out.contains(QStringLiteral("Установлена последняя версия ПО.")));
        const virt::TVirtualState device = Device();
        EXPECT_EQ(device.Bootloader, c.Bootloader);
        EXPECT_FALSE(device.Dfu);
        EXPECT_EQ(device.Table(1)->Fields[12].Ints[0], c.Brightness);
        EXPECT_EQ(ReadAll(Backup()), before); // the backup before the flash holds what the save read
        EXPECT_EQ(QFile::exists(Pending()), c.Pending);
        if (c.Pending) {
            EXPECT_EQ(ReadAll(Pending()), before);
        }
        EXPECT_EQ(Files().filter(QStringLiteral("tables.json.")), QStringList());
        EXPECT_EQ(Mode(Folder()), 0700);
        EXPECT_EQ(Mode(Backup()), 0600);
        EXPECT_EQ(Logged().mid(loggedBefore), c.Logged);
    }

    // The next check of the register offers the pending backup first; taken, it puts the settings
    // back and the register is on the latest version.
    Emu({QStringLiteral("fault"), DeviceId, QStringLiteral("--clear")});
    const TProgramRun next = RunCli(UpdateArgs({QStringLiteral("--yes"), QStringLiteral("--nolog")}));
    EXPECT_EQ(next.Exit, 0) << next.Out.toStdString();
    EXPECT_TRUE(next.Out.contains(QStringLiteral("Найдена резервная копия таблиц ККТ ") + Serial))
        << next.Out.toStdString();
    EXPECT_TRUE(next.Out.contains(QStringLiteral("Установлена последняя версия ПО.")));
    EXPECT_EQ(Brightness(), 12);
    EXPECT_FALSE(QFile::exists(Pending()));
}

// The register comes back with another serial: the backup stays pending under the old one, and
// restore --from puts it onto the register after the user agrees.
TEST_F(SettingsSurvival, SerialChangedByTheFlashIsRestoredFromTheChosenBackup)
{
    ServePackage();
    Emu({QStringLiteral("fault"), DeviceId, QStringLiteral("--serial-after-flash"), NewSerial});

    const TProgramRun run = RunCli(UpdateArgs({QStringLiteral("--yes")}));
    EXPECT_EQ(run.Exit, 2) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Она будет предложена для восстановления"))) << run.Out.toStdString();
    EXPECT_EQ(Brightness(), 8);
    ASSERT_TRUE(QFile::exists(Pending()));

    // A factory-reset register saved again never pushes the pending copy out.
    Emu({QStringLiteral("set"), DeviceId, QStringLiteral("initialised=1")});
    for (int i = 0; i < 4; ++i) {
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("cell.1.1.13=%1").arg(i)});
        ASSERT_EQ(RunCli({QStringLiteral("tables"), QStringLiteral("save")}).Exit, 0);
    }
    EXPECT_EQ(Files(NewSerial), (QStringList {"tables.json", "tables.json.1", "tables.json.2", "tables.json.3"}));
    const QStringList restore
        = {QStringLiteral("tables"), QStringLiteral("restore"), QStringLiteral("--from"), Pending()};
    const TProgramRun declined = RunCli(restore);
    EXPECT_EQ(declined.Exit, 12) << declined.Out.toStdString();
    EXPECT_TRUE(declined.Out.contains(QStringLiteral("снят с ККТ %1, а подключена ККТ %2").arg(Serial, NewSerial)));
    EXPECT_TRUE(declined.Out.contains(QStringLiteral("Восстановление таблиц отменено.")));
    EXPECT_EQ(Brightness(), 3);

    const TProgramRun agreed = RunCli(restore + QStringList {QStringLiteral("--yes")});
    EXPECT_EQ(agreed.Exit, 0) << agreed.Out.toStdString();
    EXPECT_EQ(Brightness(), 12);
    EXPECT_FALSE(QFile::exists(Pending())); // restored, so no longer pending
}

// The tables tasks: each exits 12 unless it fully succeeded, and an unusable backup writes nothing.
TEST_F(SettingsSurvival, TablesTasksExit12UnlessTheyFullySucceed)
{
    ASSERT_EQ(RunCli({QStringLiteral("tables"), QStringLiteral("save")}).Exit, 0);
    const QByteArray good = ReadAll(Backup());

    // The seventh element damaged: nothing of the six before it is written.
    const QString damaged = Work + QStringLiteral("/damaged.json");
    {
        nlohmann::json doc = nlohmann::json::parse(good.toStdString());
        doc["fields"][6]["Row"] = "seven";
        WriteFile(damaged, QByteArray::fromStdString(doc.dump()));
    }
    // 200 MB of nothing, sparse: refused for its size before it is read.
    const QString oversized = Work + QStringLiteral("/oversized.json");
    {
        QFile f(oversized);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(200LL * 1024 * 1024));
    }
    struct Case
    {
        const char *What;
        QStringList Args;
        QStringList Fault;
        QString Says;
    };
    const QString restore = QStringLiteral("restore");
    const Case cases[] = {
        {"silent register on save",
         {QStringLiteral("save")},
         {QStringLiteral("--no-answer")},
         QStringLiteral("ККТ не ответила на запрос состояния")},
        {"a table list that never ends",
         {QStringLiteral("save")},
         {QStringLiteral("--method"), QStringLiteral("GetTableStruct"), QStringLiteral("--code"), QStringLiteral("0"),
          QStringLiteral("--always")},
         QStringLiteral("список таблиц не закончился на таблице 255")},
        {"damaged seventh element",
         {restore, QStringLiteral("--from"), damaged},
         {},
         QStringLiteral("элемент 7, поле \"Row\"")},
        {"oversized backup",
         {restore, QStringLiteral("--from"), oversized},
         {},
         QStringLiteral("слишком велик: 209715200 байт")},
        {"a cell the register refuses",
         {restore},
         {QStringLiteral("--refuse-cell"), QStringLiteral("1.1.13")},
         QStringLiteral("Резервная копия сохранена: ") + Backup()},
        {"silent register on verify",
         {QStringLiteral("verify")},
         {QStringLiteral("--no-answer")},
         QStringLiteral("не найден!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("cell.1.1.13=9")});
        const std::string cellsBefore = Cells();
        if (!c.Fault.isEmpty())
            Emu(QStringList {QStringLiteral("fault"), DeviceId} + c.Fault);
        const TProgramRun run = RunCli(QStringList {QStringLiteral("tables")} + c.Args);
        Emu({QStringLiteral("fault"), DeviceId, QStringLiteral("--clear")});
        EXPECT_EQ(run.Exit, 12) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(c.Says)) << run.Out.toStdString();
        EXPECT_LT(run.Ms, 60000);
        EXPECT_EQ(ReadAll(Backup()), good); // never replaced by a failed task
        EXPECT_EQ(Files(), QStringList {"tables.json"});
        if (c.Args[0] == restore && c.Fault.isEmpty()) { // nothing reached the register
            EXPECT_EQ(Cells(), cellsBefore);
        }
    }
    EXPECT_EQ(Brightness(), 9);

    const TProgramRun missing
        = RunCli({QStringLiteral("tables"), restore, QStringLiteral("--from"), Work + "/none.json"});
    EXPECT_EQ(missing.Exit, 12);
    EXPECT_TRUE(missing.Out.contains(QStringLiteral("не найден!"))) << missing.Out.toStdString();
    const TProgramRun restored = RunCli({QStringLiteral("tables"), restore});
    EXPECT_EQ(restored.Exit, 0) << restored.Out.toStdString();
    EXPECT_EQ(Brightness(), 12);
}

// Two runs on one register: the second stops at once with its own status, the first is unharmed.
TEST_F(SettingsSurvival, SecondRunOnTheSameRegisterExits13AtOnce)
{
    ServePackage();
    QProcess first;
    StartCli(first, UpdateArgs({}));
    // The first run holds the register's lock from the caption on; it is kept at its update prompt
    // while the others try, so the register still answers them (in DFU mode it would not).
    QString seen;
    WaitForOutput(first, seen, QStringLiteral("[y/N]"));
    ASSERT_TRUE(seen.contains(QStringLiteral("S/N: ")) && seen.contains(QStringLiteral("[y/N]"))) << seen.toStdString();

    for (const QStringList &args : {QStringList {QStringLiteral("tables"), QStringLiteral("save")},
                                    UpdateArgs({QStringLiteral("--yes"), QStringLiteral("--nolog")})}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TProgramRun second = RunCli(args);
        EXPECT_EQ(second.Exit, 13) << second.Out.toStdString();
        // Stopped at the register's port, before anything is sent to it.
        EXPECT_TRUE(
            second.Out.contains(QStringLiteral("С ККТ на подключении COM:1 уже работает другой запуск программы")))
            << second.Out.toStdString();
        EXPECT_LT(second.Ms, 15000);
    }
    EXPECT_EQ(first.state(), QProcess::Running); // the second runs did not wait for it
    first.write("y\n");
    first.closeWriteChannel();

    const TProgramRun done = FinishProgram(first, 180000);
    EXPECT_EQ(done.Exit, 0) << (seen + done.Out).toStdString();
    EXPECT_EQ(Device().Bootloader, 106);
    EXPECT_EQ(Brightness(), 12);
    EXPECT_FALSE(QFile::exists(Pending()));
    EXPECT_EQ(Logged(),
              (QStringList {QStringLiteral("Start"), QStringLiteral("KkmDescription"),
                            QStringLiteral("LoaderInstallResult:Successful"),
                            QStringLiteral("InstallResult:Successful"), QStringLiteral("Stop")}));
    // The lock went with the first run.
    EXPECT_EQ(RunCli({QStringLiteral("tables"), QStringLiteral("verify")}).Exit, 0);
}

// Saves killed at points spread over their whole run: every backup that existed before a kill
// is still there, whole, afterwards.
TEST_F(SettingsSurvival, KilledSavesLoseNoGeneration)
{
    const TProgramRun first = RunCli({QStringLiteral("tables"), QStringLiteral("save")});
    ASSERT_EQ(first.Exit, 0) << first.Out.toStdString();
    const qint64 span = qMax<qint64>(first.Ms, 50);
    static const QRegularExpression KeptGeneration(QStringLiteral("^tables\\.json(\\.[1-3])?$"));
    static const QRegularExpression AnyGeneration(QStringLiteral("^tables\\.json(\\.[1-3]|\\.3\\.old)?$"));
    constexpr int Kills = 20;
    for (int i = 0; i < Kills; ++i) {
        SCOPED_TRACE(i);
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("cell.1.1.13=%1").arg(i % 16)});
        // The kept generations; tables.json.3.old is the oldest one on its way out.
        std::set<QByteArray> before;
        for (const QString &name : Files().filter(KeptGeneration))
            before.insert(ReadAll(Folder() + u'/' + name));

        QProcess p;
        StartCli(p, {QStringLiteral("tables"), QStringLiteral("save")}, {.MergeChannels = false});
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(quint64(span * (i + 1) / Kills));
        p.kill();
        p.waitForFinished();
        // A save whose new backup is in place may have pushed out the oldest even if the kill
        // came before the process could exit.
        const bool completed = !before.count(ReadAll(Backup()));

        std::set<QByteArray> after;
        for (const QString &name : Files().filter(AnyGeneration))
            after.insert(ReadAll(Folder() + u'/' + name));
        int lost = 0;
        for (const QByteArray &backup : before)
            lost += after.count(backup) ? 0 : 1;
        // Only a save that ran to its end may push out the oldest of four.
        EXPECT_EQ(lost, completed && before.size() == 4 ? 1 : 0);
        EXPECT_NO_THROW(ReadBackupFile(Backup(), ProcessSettings())); // always a whole backup
    }
}

} // namespace
} // namespace tessaro::test
