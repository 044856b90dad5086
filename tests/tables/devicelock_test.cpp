// One run per register at a time, and the backup a flash depends on kept apart from the rotation.
#include "tables/devicelock.h"
#include "tablesfixture.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaro::test {
namespace {

TEST(DeviceLock, SecondRunOnTheSameSerialIsRefusedUntilTheFirstEnds)
{
    EXPECT_TRUE(DeviceLockPath("12\n34").startsWith(SandboxDir() + "/runtime/")) << DeviceLockPath("1").toStdString();
    EXPECT_NE(DeviceLockPath("12\n34"), DeviceLockPath("12\t34"));

    auto first = TDeviceLock::TryAcquire("0001110149000123");
    ASSERT_TRUE(first);
    EXPECT_FALSE(TDeviceLock::TryAcquire("0001110149000123"));
    EXPECT_TRUE(TDeviceLock::TryAcquire("0001110149000999")); // another register is free
    first.reset();
    EXPECT_TRUE(TDeviceLock::TryAcquire("0001110149000123"));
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

using PendingBackup = TablesTest;

TEST_F(PendingBackup, LaterSavesNeverRotateItAway)
{
    AddCashiers();
    Ops.Save();
    const QByteArray taken = ReadAll(BackupPath());
    MarkBackupPending(BackupPath());
    const QString pending = PendingBackupFor("0001110149000123");
    EXPECT_EQ(pending, QFileInfo(BackupPath()).path() + "/tables.pending");

    // The register comes back factory-reset and is saved again and again.
    for (int i = 0; i < 5; ++i) {
        Reg->Field(1, 1).Ints = {0, 0, i};
        Ops.Save();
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
