// The state file shared between processes: changes made elsewhere are seen by the next call,
// reads do not write, a damaged file makes the device silent rather than crash the driver.
#include "virtualfixture.h"

#include "device/virtual/virtualcodes.h"

#include <QFile>
#include <QLockFile>
#include <filesystem>

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

class StoreTest : public VirtualDeviceTest
{
};

TEST_F(StoreTest, ChangeByAnotherWriterIsSeenByTheNextCall)
{
    const auto drv = Open();
    ASSERT_EQ(drv->GetECRStatus(), 0);
    Edit([](TVirtualState &s) { s.Firmware = QStringLiteral("Z.9"); });
    ASSERT_EQ(drv->GetECRStatus(), 0);
    EXPECT_EQ(drv->ECRSoftVersion, QStringLiteral("Z.9"));
}

// Two writers taking turns faster than the file system's clock ticks must still see each
// other's every change, and none may be lost. The changes keep the file's size, so only its
// time can tell them apart.
TEST_F(StoreTest, RapidAlternatingWritersLoseNothing)
{
    TVirtualStore a(VirtualStatePath(Id));
    TVirtualStore b(VirtualStatePath(Id));
    for (int i = 0; i < 50; ++i) {
        TVirtualStore &writer = i % 2 ? b : a;
        TVirtualStore &reader = i % 2 ? a : b;
        ASSERT_EQ(writer.Update([&](TVirtualState &s) {
            s.Build = 1000 + i;
            return true;
        }),
                  TVirtualStore::TResult::Ok);
        ASSERT_NE(reader.Peek(), nullptr);
        ASSERT_EQ(reader.Peek()->Build, 1000 + i) << "change " << i << " not seen";
    }
}

// What makes every change visible even within one tick of the file system's clock: a new
// version's time is always later than the one it replaces, even when that one lies ahead.
TEST_F(StoreTest, EveryWriteGivesTheFileALaterTime)
{
    const std::filesystem::path path(VirtualStatePath(Id).toStdU16String());
    const auto ahead = std::filesystem::last_write_time(path) + std::chrono::hours(1);
    std::filesystem::last_write_time(path, ahead);
    Edit([](TVirtualState &s) { s.Build = 1; });
    EXPECT_GT(std::filesystem::last_write_time(path), ahead);
}

TEST_F(StoreTest, ReadsDoNotWriteTheFile)
{
    Edit([](TVirtualState &s) { AddFault(s, QStringLiteral("GetTableStruct"), 93); }); // an "always" entry
    const qint64 generation = State().Generation;
    const auto drv = Open();
    for (int i = 0; i < 100; ++i) {
        drv->TableNumber = 1;
        drv->RowNumber = 1;
        drv->FieldNumber = 1 + i % 5;
        ASSERT_EQ(drv->ReadTable(), 0);
        ASSERT_EQ(drv->GetTableStruct(), 93);
        ASSERT_EQ(drv->GetECRStatus(), 0);
    }
    EXPECT_EQ(State().Generation, generation);
}

TEST_F(StoreTest, DamagedFileSilencesTheDeviceUntilRepaired)
{
    const auto drv = Open();
    ASSERT_EQ(drv->GetECRStatus(), 0);
    const TVirtualState good = State();
    {
        QFile file(VirtualStatePath(Id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"format\":\"tessaro-virtual-register\",\"tables\":[");
    }
    EXPECT_EQ(drv->GetECRStatus(), VirtualCode::NoAnswer);
    drv->Password = 30;
    EXPECT_EQ(drv->WriteTable(), VirtualCode::NoAnswer);
    QString error;
    ASSERT_TRUE(TVirtualStore::Create(VirtualStatePath(Id), good, true, &error)) << error.toStdString();
    EXPECT_EQ(drv->GetECRStatus(), 0);
}

TEST_F(StoreTest, ChangeWhileAnotherProcessHoldsTheLockReportsBusy)
{
    const auto drv = Open();
    QLockFile other(VirtualStatePath(Id) + QStringLiteral(".lock"));
    ASSERT_TRUE(other.tryLock(0));
    const int wait = TVirtualStore::LockWait();
    TVirtualStore::SetLockWait(50);
    drv->Password = 30;
    drv->TableNumber = 1;
    drv->RowNumber = 1;
    drv->FieldNumber = 1;
    drv->ValueOfFieldInteger = 0;
    EXPECT_EQ(drv->WriteTable(), VirtualCode::Busy);
    EXPECT_EQ(drv->ReadTable(), 0); // reads need no lock
    other.unlock();
    EXPECT_EQ(drv->WriteTable(), 0);
    TVirtualStore::SetLockWait(wait);
}

TEST_F(StoreTest, CreateRefusesToOverwriteUnlessAsked)
{
    QString error;
    TVirtualState other = NewVirtualState({});
    EXPECT_FALSE(TVirtualStore::Create(VirtualStatePath(Id), other, false, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("exists")));
}

TEST_F(StoreTest, StateSurvivesTheFileRoundTrip)
{
    Edit([](TVirtualState &s) {
        AddFault(s, QStringLiteral("WriteTable"), 51, 3, true);
        s.Faults.back().Table = 2;
        s.Faults.back().Action = QStringLiteral("nodone");
        s.Profile.ResetOnFlash = true;
        s.Profile.NotInitialisedCode = 121;
        s.PendingDate = QDate(2026, 1, 2);
        s.Responses[QStringLiteral("FC")] = QStringLiteral("FC 00");
        s.Tags.push_back({QStringLiteral("FNAddTag"), 1008, 7, QStringLiteral("почта")});
        s.Params[5] = false;
    });
    const TVirtualState s = State();
    ASSERT_EQ(s.Faults.size(), 1u);
    EXPECT_EQ(s.Faults[0].Method, QStringLiteral("WriteTable"));
    EXPECT_EQ(s.Faults[0].Count, 3);
    EXPECT_TRUE(s.Faults[0].AfterFlash);
    EXPECT_EQ(s.Faults[0].Table, 2);
    EXPECT_EQ(s.Faults[0].Action, QStringLiteral("nodone"));
    EXPECT_TRUE(s.Profile.ResetOnFlash);
    EXPECT_EQ(s.Profile.NotInitialisedCode, 121);
    EXPECT_EQ(s.PendingDate, QDate(2026, 1, 2));
    EXPECT_EQ(s.Responses.at(QStringLiteral("FC")), QStringLiteral("FC 00"));
    ASSERT_EQ(s.Tags.size(), 1u);
    EXPECT_EQ(s.Tags[0].Value, QStringLiteral("почта"));
    EXPECT_EQ(s.Params.at(5), QVariant(false));
    EXPECT_EQ(s.Params.at(72), QVariant(18));
    EXPECT_EQ(s.Tables.size(), DefaultTables().size());
}

TEST(VirtualDeviceIds, OnlyPlainNamesBecomePaths)
{
    for (const QString &bad : {QString(), QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("a b"),
                               QStringLiteral("C:x"), QString(65, QLatin1Char('a'))})
        EXPECT_TRUE(VirtualStatePath(bad).isEmpty()) << bad.toStdString();
    EXPECT_TRUE(VirtualStatePath(QStringLiteral("kkt-1_A")).endsWith(QStringLiteral("/virtual/kkt-1_A.json")));
}

} // namespace
} // namespace tessaro::test
