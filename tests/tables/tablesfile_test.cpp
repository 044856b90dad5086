// Where tables.json goes and how it is replaced.
#include "tables/tablesfile.h"
#include "testenv.h"
#include "testfiles.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaro::test {
namespace {

// The name is the serial's UTF-8 bytes with everything but letters, digits, '-' and '_' as %XX.
QString Unescape(const QString &name)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(name.toLatin1()));
}

TEST(TablesFile, SerialBecomesOneSafeFolderName)
{
    const std::pair<QString, QString> cases[] = {
        {"0001110149000123", "0001110149000123"},
        {"AB12cd-_", "AB12cd-_"},
        {"", ""},
        {".", "%2E"},
        {"...", "%2E%2E%2E"},
        {"   ", "%20%20%20"},
        {"../etc", "%2E%2E%2Fetc"},
        {"a/b\\c", "a%2Fb%5Cc"},
        {"C:\\Windows", "C%3A%5CWindows"},
        {QStringLiteral("12\n34"), "12%0A34"},
        {QStringLiteral("12\t34"), "12%0934"},
        {"%", "%25"},
        {"%25", "%2525"},
        {"CON", "%43ON"},
        {"com1", "%63om1"},
        {"COM10", "COM10"},
        {QStringLiteral("Касса 1"), "%D0%9A%D0%B0%D1%81%D1%81%D0%B0%201"},
    };
    for (const auto &[serial, folder] : cases) {
        SCOPED_TRACE(serial.toStdString());
        EXPECT_EQ(TablesFolderName(serial), folder);
        EXPECT_EQ(Unescape(TablesFolderName(serial)), serial); // one-to-one: it can be read back
    }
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

int Mode(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST_F(TablesFileTest, BackupsAreReadableOnlyByTheUser)
{
    SetTablesBaseFolders(Dir);
    QDir().mkpath(Dir + "/ecrdata/42");
    ::chmod(QFile::encodeName(Dir + "/ecrdata").constData(), 0755); // as earlier versions left it
    const QString path = PrepareTablesFile("42");
    WriteFile(path, "A"); // an earlier version's backup, readable by everyone
    ::chmod(QFile::encodeName(path).constData(), 0644);
    WriteTablesFile(path, "B");
    WritePrivateFile(PendingTablesPath(path), "B");
    for (const QString &folder : {Dir + "/ecrdata", Dir + "/ecrdata/42"})
        EXPECT_EQ(Mode(folder), 0700) << folder.toStdString();
    for (const QString &file : {path, path + ".1", PendingTablesPath(path)})
        EXPECT_EQ(Mode(file), 0600) << file.toStdString();
}

TEST_F(TablesFileTest, WriteErrorsNameThePathAndTheSystemsReason)
{
    const QString path = Dir + QStringLiteral("/tables.json");
    // A non-empty folder where the new content would be written first.
    QDir().mkpath(path + ".tmp/x");
    try {
        WriteTablesFile(path, "x");
        ADD_FAILURE() << "written";
    } catch (const EInOutError &e) {
        EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(path + ".tmp"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QString::fromLocal8Bit(std::strerror(ENOTEMPTY))))
            << e.Message().toStdString();
    }
    // A file where the folder should be.
    QFile(Dir + "/base").open(QIODevice::WriteOnly);
    SetTablesBaseFolders(Dir + "/base", Dir + "/base");
    try {
        PrepareTablesFile("42");
        ADD_FAILURE() << "prepared";
    } catch (const EInOutError &e) {
        EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(Dir + "/base/ecrdata/42")))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))
                    || e.Message().contains(QString::fromLocal8Bit(std::strerror(EEXIST))))
            << e.Message().toStdString();
    }
}

// A save killed between any two of its steps leaves every earlier backup whole under some name,
// and the next save puts things right. The child process stops dead at the chosen step.
TEST_F(TablesFileTest, KillAtAnyStepOfARotationLosesNoBackup)
{
    const QByteArrayList initials[] = {{"X0"}, {"X0", "X1"}, {"X0", "X1", "X2", "X3"}, {"X0", "X1", "X3"}};
    for (const QByteArrayList &initial : initials) {
        for (int stopAt = 1; stopAt <= 8; ++stopAt) {
            SCOPED_TRACE(initial.join(',').toStdString() + " stop at " + std::to_string(stopAt));
            const QString folder = NewTempDir(QStringLiteral("kill"));
            const QString path = folder + QStringLiteral("/tables.json");
            // Generations by position; the third case leaves .2 empty.
            WriteFile(path, initial[0]);
            for (int n = 1; n < initial.size(); ++n)
                WriteFile(path + '.' + QByteArray::number(initial.size() == 3 && n == 2 ? 3 : n), initial[n]);

            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                SetTablesWriteStepHook([stopAt](int step) {
                    if (step == stopAt)
                        _exit(0);
                });
                try {
                    WriteTablesFile(path, "NEW");
                } catch (...) {
                    _exit(2);
                }
                _exit(3); // this save has no such step and ran to its end
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 2);
            const bool completed = WEXITSTATUS(status) == 3;

            QByteArrayList present;
            for (const QString &name : QDir(folder).entryList(QDir::Files))
                present << ReadAll(folder + '/' + name);
            // A save that ran to its end has pushed out the oldest of four generations.
            for (const QByteArray &generation : completed &&initial.size() == 4 ? initial.mid(0, 3) : initial)
                EXPECT_TRUE(present.contains(generation)) << generation.toStdString();
            const QByteArray current = ReadAll(path);
            EXPECT_TRUE(current == "X0" || current == "NEW") << current.toStdString();

            WriteTablesFile(path, "NEXT");
            EXPECT_EQ(ReadAll(path), "NEXT");
            EXPECT_TRUE(QFileInfo(path + ".1").exists());
            EXPECT_EQ(QDir(folder).entryList({"*.tmp", "*.old"}, QDir::Files), QStringList());
        }
    }
}

} // namespace
} // namespace tessaro::test
