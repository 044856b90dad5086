// One run per register at a time whoever starts it, and the backup a flash depends on kept apart
// from the rotation.
#include "casename.h"
#include "device/mirvalt.h"
#include "otheruser.h"
#include "tables/devicelock.h"
#include "tablesfixture.h"
#include "testfiles.h"
#include "virtualdevice.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaro::test {
namespace {

TEST(DeviceLock, SecondRunOnTheSameRegisterIsRefusedUntilTheFirstEnds)
{
    EXPECT_TRUE(DeviceLockPath("12\n34").startsWith(SandboxDir() + "/locks/")) << DeviceLockPath("1").toStdString();
    EXPECT_NE(DeviceLockPath("12\n34"), DeviceLockPath("12\t34"));

    auto first = TDeviceLock::TryAcquire("0001110149000123");
    ASSERT_TRUE(first);
    EXPECT_FALSE(TDeviceLock::TryAcquire("0001110149000123"));
    EXPECT_TRUE(TDeviceLock::TryAcquire("0001110149000999")); // another register is free
    first.reset();
    EXPECT_TRUE(TDeviceLock::TryAcquire("0001110149000123"));

    // A connection is one whatever its letter case, and is not mistaken for a serial.
    auto port = TDeviceLock::TryAcquireConnection("COM:1");
    ASSERT_TRUE(port);
    EXPECT_FALSE(TDeviceLock::TryAcquireConnection("com:1"));
    EXPECT_TRUE(TDeviceLock::TryAcquireConnection("COM:2"));
    EXPECT_TRUE(TDeviceLock::TryAcquire("COM:1"));
    // A host name longer than a file name may be still gets a file of its own.
    const QString longHost = QString(300, u'h') + ":7778";
    EXPECT_LT(QFileInfo(ConnectionLockPath(longHost)).fileName().size(), 255);
    EXPECT_NE(ConnectionLockPath(longHost), ConnectionLockPath(QString(301, u'h') + ":7778"));
    EXPECT_TRUE(TDeviceLock::TryAcquireConnection(longHost));
}

TEST(DeviceLock, TheSystemReleasesTheLockOfAKilledRun)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto lock = TDeviceLock::TryAcquire("0001110149000777");
        const char byte = lock ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    EXPECT_FALSE(TDeviceLock::TryAcquire("0001110149000777"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(TDeviceLock::TryAcquire("0001110149000777"));
    close(ready[0]);
    close(ready[1]);
}

TEST(DeviceLock, WithoutTheTestsFolderTheLocksAreTheMachinesWhateverTheSession)
{
    const TScopedEnv noOverride("TESSARO_LOCK_DIR", QByteArray());
    QString paths[2];
    for (const int i : {0, 1}) {
        const TScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(NewTempDir(QStringLiteral("runtime"))));
        paths[i] = DeviceLockPath("0001110149000123");
    }
    EXPECT_EQ(paths[0], paths[1]);
    EXPECT_FALSE(paths[0].startsWith(SandboxDir() + "/work/runtime")) << paths[0].toStdString();
    if (::access("/run/lock", W_OK | X_OK) == 0) {
        EXPECT_EQ(paths[0], "/run/lock/tessaro-device-0001110149000123.lock");
    }
}

// What another run may take: a file everyone can open, whatever the umask of the run that made it.
TEST(DeviceLock, ALockFileOneUserMadeIsTakenByAnother)
{
    const mode_t umaskWas = ::umask(077);
    auto made = TDeviceLock::TryAcquire("0001110149000555");
    ::umask(umaskWas);
    ASSERT_TRUE(made);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(made->Path()).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // Only root can make a second user; as root, a user that cannot be made is a failure.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tests do not run as root";
    const TOtherUser other;
    ASSERT_TRUE(other.Ok()) << other.Why().toStdString();
    const TScopedEnv shared("TESSARO_LOCK_DIR", QFile::encodeName(TOtherUser::SharedFolder(QStringLiteral("locks"))));
    // The other user's try, in a child: 0 busy, 1 taken, 2 an error, 3 could not become the user.
    const auto tryAsOther = [&other] {
        const pid_t child = fork();
        if (child == 0) {
            if (!other.Become())
                _exit(3);
            try {
                _exit(TDeviceLock::TryAcquire("0001110149000555") ? 1 : 0);
            } catch (...) {
                _exit(2);
            }
        }
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto held = TDeviceLock::TryAcquire("0001110149000555");
    ASSERT_TRUE(held);
    EXPECT_EQ(tryAsOther(), 0);
    held.reset();
    EXPECT_EQ(tryAsOther(), 1);
}

struct TPlantedCase
{
    const char *Name;
    // Puts something under the lock file's name; returns the path a followed link would reach.
    std::function<QString(const QString &lockPath, const QString &elsewhere)> plant;
};

const TPlantedCase PlantedCases[] = {
    {"link to a file",
     [](const QString &lock, const QString &elsewhere) {
         const QString target = elsewhere + "/passwd";
         WriteFile(target, "root:x:0:0\n");
         QFile::link(target, lock);
         return target;
     }},
    {"link to nowhere",
     [](const QString &lock, const QString &elsewhere) {
         QFile::link(elsewhere + "/made-by-us", lock);
         return elsewhere + "/made-by-us";
     }},
    {"FIFO",
     [](const QString &lock, const QString &) {
         ::mkfifo(QFile::encodeName(lock).constData(), 0666);
         return QString();
     }},
    {"folder",
     [](const QString &lock, const QString &) {
         QDir().mkpath(lock);
         return QString();
     }},
};

class WhatIsPlantedUnderTheLockName : public ::testing::TestWithParam<TPlantedCase>
{
};

// In a folder every user may write to, anyone may put something under the name first.
TEST_P(WhatIsPlantedUnderTheLockName, IsNeitherFollowedNorTaken)
{
    const QString folder = NewTempDir(QStringLiteral("locks"));
    const TScopedEnv shared("TESSARO_LOCK_DIR", QFile::encodeName(folder));
    const QString elsewhere = NewTempDir(QStringLiteral("elsewhere"));
    const QString lockPath = DeviceLockPath("0001110149000321");
    const QString reached = GetParam().plant(lockPath, elsewhere);
    const QByteArray before = reached.isEmpty() ? QByteArray() : test::ReadAll(reached);

    EXPECT_THROW(TDeviceLock::TryAcquire("0001110149000321"), EInOutError);

    if (!reached.isEmpty()) { // neither made nor changed through the link
        EXPECT_EQ(test::ReadAll(reached), before);
    }
    EXPECT_TRUE(TDeviceLock::TryAcquire("0001110149000999")); // the folder still serves the others
}

INSTANTIATE_TEST_SUITE_P(DeviceLock, WhatIsPlantedUnderTheLockName, ::testing::ValuesIn(PlantedCases),
                         CaseName<TPlantedCase>);

struct TConnectionCase
{
    const char *Name;
    std::function<void(virt::TLogicalDevice &)> settings; // of the second logical device
    QString connection;
};

const TConnectionCase ConnectionCases[] = {
    {"local port", [](virt::TLogicalDevice &d) { d.ComNumber = 3; }, "COM:3"},
    {"TCP socket by address",
     [](virt::TLogicalDevice &d) {
         d.ConnectionType = 6;
         d.IPAddress = "192.168.0.5";
         d.TCPPort = 7778;
     },
     "192.168.0.5:7778"},
    {"register server by computer name",
     [](virt::TLogicalDevice &d) {
         d.ConnectionType = 1;
         d.UseIPAddress = 0;
         d.ComputerName = "kassa-2";
         d.TCPPort = 7000;
     },
     "kassa-2:7000"},
    {"server without an address",
     [](virt::TLogicalDevice &d) {
         d.ConnectionType = 1;
         d.UseIPAddress = 0;
     },
     ""},
    {"emulator", [](virt::TLogicalDevice &d) { d.ConnectionType = 5; }, ""},
};

class TheActiveConnection : public ::testing::TestWithParam<TConnectionCase>
{
protected:
    void SetUp() override { ClearDriverSettings(); }
    void TearDown() override { ClearDriverSettings(); }
};

TEST_P(TheActiveConnection, IsWhatTheChosenLogicalDeviceHolds)
{
    virt::TLogicalDevice first;
    first.ComNumber = 1;
    ASSERT_EQ(virt::WriteLogicalDevice(0, first), 0);
    virt::TLogicalDevice second;
    GetParam().settings(second);
    ASSERT_EQ(virt::WriteLogicalDevice(1, second), 1);

    TMirvaltProperties drv;
    EXPECT_EQ(ActiveConnection(drv), "COM:1"); // nothing chosen: the first
    drv.LDNumber = 2;
    EXPECT_EQ(ActiveConnection(drv), GetParam().connection);
    drv.LDNumber = 3;
    EXPECT_EQ(ActiveConnection(drv), QString()); // no such device
}

INSTANTIATE_TEST_SUITE_P(DeviceLock, TheActiveConnection, ::testing::ValuesIn(ConnectionCases),
                         CaseName<TConnectionCase>);

using PendingBackup = TablesTest;

TEST_F(PendingBackup, LaterSavesNeverRotateItAway)
{
    AddCashiers();
    ASSERT_TRUE(Ops.Save());
    const QByteArray taken = ReadAll(BackupPath());
    MarkBackupPending(BackupPath());
    const QString pending = PendingBackupFor("0001110149000123");
    EXPECT_EQ(pending, QFileInfo(BackupPath()).path() + "/tables.pending");

    // The register comes back factory-reset and is saved again and again.
    for (int i = 0; i < 5; ++i) {
        Reg->Field(1, 1).Ints = {0, 0, i};
        ASSERT_TRUE(Ops.Save());
    }
    EXPECT_EQ(ReadAll(pending), taken);
    EXPECT_NE(ReadAll(BackupPath() + ".3"), taken);

    EXPECT_TRUE(Ops.Restore(pending));
    EXPECT_EQ(Reg->Field(1, 1).Ints, (std::vector<int> {1, 2, 3}));
    ClearPendingBackup("0001110149000123");
    EXPECT_TRUE(PendingBackupFor("0001110149000123").isEmpty());
}

} // namespace
} // namespace tessaro::test
