// Where tables.json goes and how it is replaced.
#include "tables/tablesfile.h"
#include "testenv.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(TablesFile, SerialBecomesOneSafeFolderName)
{
    const std::pair<QString, QString> cases[] = {
        {"0001110149000123", "0001110149000123"},
        {"", ""},
        {".", "_"},
        {"..", "__"},
        {"../etc", ".._etc"},
        {"a/b\\c", "a_b_c"},
        {"C:", "C_"},
        {"C:\\Windows", "C__Windows"},
        {QStringLiteral("ab\x01\ncd"), "ab__cd"},
        {"x*?<>|\"", "x______"},
        {"12 .", "12__"},
        {"CON", "_CON"},
        {"com1.txt", "_com1.txt"},
        {"COM10", "COM10"},
        {QStringLiteral("Касса 1"), QStringLiteral("Касса 1")},
    };
    for (const auto &[serial, folder] : cases)
        EXPECT_EQ(TablesFolderName(serial), folder) << serial.toStdString();
}

class TablesFileTest : public ::testing::Test
{
protected:
    QString Dir = NewTempDir(QStringLiteral("tablesfile"));
    void TearDown() override { SetTablesBaseFolders(QString()); }
};

TEST_F(TablesFileTest, FallsBackToTheDataFolderWhenBesideTheProgramCannotBeWritten)
{
    // A file where the program's folder should be: nothing can be created below it.
    const QString blocked = Dir + QStringLiteral("/program");
    QFile(blocked).open(QIODevice::WriteOnly);
    const QString data = Dir + QStringLiteral("/data");

    SetTablesBaseFolders(Dir + QStringLiteral("/app"), data);
    EXPECT_EQ(PrepareTablesFile("42"), Dir + "/app/ecrdata/42/tables.json");
    EXPECT_TRUE(QFileInfo(Dir + "/app/ecrdata/42").isDir());

    SetTablesBaseFolders(blocked, data);
    EXPECT_EQ(PrepareTablesFile("42"), data + "/ecrdata/42/tables.json");

    SetTablesBaseFolders(blocked, blocked);
    EXPECT_THROW(PrepareTablesFile("42"), EInOutError);
}

TEST_F(TablesFileTest, KeepsThreeEarlierBackupsAndSkipsUnchangedOnes)
{
    const QString path = Dir + QStringLiteral("/tables.json");
    for (const char *content : {"A", "B", "C", "D", "E"})
        WriteTablesFile(path, content);
    WriteTablesFile(path, "E"); // the same backup again does not push out an older one

    EXPECT_EQ(ReadAll(path), "E");
    EXPECT_EQ(ReadAll(path + ".1"), "D");
    EXPECT_EQ(ReadAll(path + ".2"), "C");
    EXPECT_EQ(ReadAll(path + ".3"), "B");
    EXPECT_FALSE(QFile::exists(path + ".4"));
    EXPECT_EQ(QDir(Dir).entryList(QDir::Files).size(), 4); // no temporary file left behind
}

TEST_F(TablesFileTest, FailedReplacementLeavesThePreviousBackupWhole)
{
    const QString path = Dir + QStringLiteral("/tables.json");
    WriteTablesFile(path, "good");
    WriteTablesFile(path, "older-1");
    WriteTablesFile(path, "good");
    // The oldest generation cannot be moved aside (a folder with content), so the earlier copies
    // cannot be kept: the write must fail and change nothing.
    QDir().mkpath(path + ".3/x");
    QFile(path + ".2").open(QIODevice::WriteOnly);

    EXPECT_THROW(WriteTablesFile(path, "reset"), EInOutError);
    EXPECT_EQ(ReadAll(path), "good");
    EXPECT_EQ(QDir(Dir).entryList(QDir::Files).size(), 3); // tables.json, .1, .2 and no temporary file

    // A folder in the file's place cannot be written over either.
    const QString folder = Dir + QStringLiteral("/folder.json");
    QDir().mkpath(folder);
    EXPECT_THROW(WriteTablesFile(folder, "x"), EInOutError);
}

} // namespace
} // namespace tessaro::test
