// The state file shared between processes: changes made elsewhere are seen by the next call,
// reads do not write, a damaged file makes the device silent rather than crash the driver.
#include "virtualdevice.h"

#include "device/virtual/virtualcodes.h"
#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <algorithm>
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

// Cell writes through the driver, as a restore makes them.
class JournalTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceTest::SetUp();
        Drv = Open();
        Drv->Password = 30;
    }

    void WritePassword(int row, int value)
    {
        Drv->TableNumber = 2;
        Drv->RowNumber = row;
        Drv->FieldNumber = 1;
        Drv->ValueOfFieldInteger = value;
        ASSERT_EQ(Drv->WriteTable(), 0);
    }
    void WriteName(int row, const QString &name)
    {
        Drv->TableNumber = 2;
        Drv->RowNumber = row;
        Drv->FieldNumber = 2;
        Drv->ValueOfFieldString = name;
        ASSERT_EQ(Drv->WriteTable(), 0);
    }
    static qint64 Password(const TVirtualState &s, int row) { return s.Table(2)->Fields[0].Ints[size_t(row - 1)]; }
    static QString Name(const TVirtualState &s, int row) { return s.Table(2)->Fields[1].Texts[row - 1]; }

    QString StatePath() const { return VirtualStatePath(Id); }
    QString JournalPath() const { return TVirtualStore::JournalPath(StatePath()); }
    std::unique_ptr<TMirvalt> Drv;
};

// After the first write (which folds in what it found), cell writes only append to the journal;
// a store that is already open and a new one both see every write, text and number alike.
TEST_F(JournalTest, CellWritesAppendAndEveryReaderSeesThem)
{
    TVirtualStore open(StatePath());
    ASSERT_NE(open.Peek(), nullptr);
    WritePassword(1, 1001);
    const QByteArray stateAfterFirst = ReadAll(StatePath());
    for (int row = 2; row <= 20; ++row)
        WritePassword(row, 1000 + row);
    WriteName(3, QStringLiteral("Кассир «три»"));
    EXPECT_EQ(ReadAll(StatePath()), stateAfterFirst) << "cell writes rewrote the state file";
    EXPECT_EQ(ReadAll(JournalPath()).count('\n'), 20);

    TVirtualStore fresh(StatePath());
    for (TVirtualStore *store : {&open, &fresh}) {
        const TVirtualState *s = store->Peek();
        ASSERT_NE(s, nullptr);
        for (int row = 1; row <= 20; ++row)
            EXPECT_EQ(Password(*s, row), 1000 + row) << "row " << row;
        EXPECT_EQ(Name(*s, 3), QStringLiteral("Кассир «три»"));
        EXPECT_EQ(s->Generation, State().Generation);
    }
}

// A writer killed in the middle of an append leaves part of a line: readers ignore it, and the
// next write folds the journal into the state file instead of appending after the torn piece.
TEST_F(JournalTest, LineCutShortByAKillIsIgnoredAndFoldedAway)
{
    WritePassword(1, 11);
    WritePassword(2, 22);
    {
        QFile journal(JournalPath());
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write("{\"g\":999,\"t\":2,\"r\":3,\"f\":1,\"i\":3");
    }
    TVirtualStore reader(StatePath());
    ASSERT_NE(reader.Peek(), nullptr);
    EXPECT_EQ(Password(*reader.Peek(), 2), 22);
    EXPECT_EQ(Password(*reader.Peek(), 3), 3) << "the torn line was applied";

    WritePassword(4, 44);
    EXPECT_FALSE(QFile::exists(JournalPath())) << "the write appended after a torn line";
    const TVirtualState s = State();
    EXPECT_EQ(Password(s, 1), 11);
    EXPECT_EQ(Password(s, 2), 22);
    EXPECT_EQ(Password(s, 4), 44);
    EXPECT_EQ(Password(*reader.Peek(), 4), 44);
}

// A writer killed after replacing the state file but before removing the journal leaves lines
// the state already holds; applying them again would undo later changes.
TEST_F(JournalTest, JournalLeftBehindByAFoldIsNotAppliedAgain)
{
    WritePassword(1, 11);
    WritePassword(1, 12);
    const QByteArray oldJournal = ReadAll(JournalPath());
    ASSERT_FALSE(oldJournal.isEmpty());
    Edit([](TVirtualState &s) { s.Table(2)->Fields[0].Ints[0] = 77; }); // a whole write folds the journal
    ASSERT_FALSE(QFile::exists(JournalPath()));
    {
        QFile journal(JournalPath());
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write(oldJournal);
    }
    EXPECT_EQ(Password(State(), 1), 77);
    WritePassword(5, 55); // folds the stale journal, then appends
    const TVirtualState s = State();
    EXPECT_EQ(Password(s, 1), 77);
    EXPECT_EQ(Password(s, 5), 55);
}

// Whole-state changes by another process (dfu-sim, mirvalt-emu) and cell writes by the program,
// taking turns: none is lost, whichever kind comes last.
TEST_F(JournalTest, CellWritesAndWholeWritesTakingTurnsLoseNothing)
{
    for (int i = 1; i <= 30; ++i) {
        WritePassword(i, 100 + i);
        Edit([i](TVirtualState &s) { s.Build = 5000 + i; });
        WriteName(i, QStringLiteral("N%1").arg(i));
        const TVirtualState s = State();
        ASSERT_EQ(s.Build, 5000 + i);
        for (int row = 1; row <= i; ++row) {
            ASSERT_EQ(Password(s, row), 100 + row) << "turn " << i;
            ASSERT_EQ(Name(s, row), QStringLiteral("N%1").arg(row)) << "turn " << i;
        }
        ASSERT_EQ(Drv->GetECRStatus(), 0);
        ASSERT_EQ(Drv->ECRBuild, 5000 + i);
    }
}

// The journal stays short: once past its bound it is folded into the state file.
TEST_F(JournalTest, LongJournalIsFolded)
{
    std::uint64_t largest = 0;
    for (int i = 0; i < 8000; ++i) {
        WritePassword(1 + i % 30, i);
        largest = std::max<std::uint64_t>(largest, QFileInfo(JournalPath()).size());
    }
    EXPECT_GT(largest, TVirtualStore::JournalCompactSize / 2);
    EXPECT_LE(largest, TVirtualStore::JournalCompactSize + 256);
    const TVirtualState s = State();
    for (int row = 1; row <= 30; ++row) {
        const int last = 7999 - ((7999 - (row - 1)) % 30);
        EXPECT_EQ(Password(s, row), last) << "row " << row;
    }
}

// A register made anew (mirvalt-emu create --force) does not inherit the old one's journal.
TEST_F(JournalTest, NewStateDropsTheOldJournal)
{
    WritePassword(1, 11);
    WritePassword(1, 12);
    ASSERT_TRUE(QFile::exists(JournalPath()));
    TNewDeviceOptions options;
    options.Id = Id;
    QString error;
    ASSERT_TRUE(TVirtualStore::Create(StatePath(), NewVirtualState(options), true, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(JournalPath()));
    EXPECT_EQ(Password(State(), 1), 1);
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
