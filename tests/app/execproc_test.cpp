#include "app/execproc.h"
#include "testenv.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

// Writes an executable shell script (the test's stand-in for a console tool).
QString WriteScript(const QString &folder, const QString &name, const QByteArray &body)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

} // namespace

TEST(ExecuteAndCapture, MergesOutputInOrderAndReturnsTheExitCode)
{
    const QString dir = test::NewTempDir();
    const QString tool
        = WriteScript(dir, QStringLiteral("tool"), "printf 'one '\nprintf 'two ' >&2\nprintf 'three'\nexit 3\n");
    QString output = QStringLiteral("stale");
    EXPECT_EQ(ExecuteAndCapture(tool, {}, output), 3);
    EXPECT_EQ(output, QStringLiteral("one two three"));

    const QString silent = WriteScript(dir, QStringLiteral("silent"), "exit 0\n");
    EXPECT_EQ(ExecuteAndCapture(silent, {}, output), 0);
    EXPECT_EQ(output, QString());
}

TEST(ExecuteAndCapture, PathsWithSpacesStayWholeAndTheToolRunsInItsFolder)
{
    const QString dir = test::NewTempDir() + QStringLiteral("/with space");
    const QString tool = WriteScript(dir, QStringLiteral("dfu tool"),
                                     "printf '%s|' \"$PWD\" \"$#\" \"$1\" \"$2\"\nprintf 'Загрузка DONE'\n");
    QString output;
    EXPECT_EQ(ExecuteAndCapture(tool, {QStringLiteral("-D"), dir + QStringLiteral("/image file.bin")}, output), 0);
    EXPECT_EQ(output,
              QDir(dir).canonicalPath() + QStringLiteral("|2|-D|") + dir
                  + QStringLiteral("/image file.bin|Загрузка DONE"));
}

TEST(ExecuteAndCapture, AProgramThatCannotStartRaisesTheSystemMessage)
{
    QString output;
    try {
        ExecuteAndCapture(test::NewTempDir() + QStringLiteral("/missing.exe"), {QStringLiteral("-l")}, output);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
}

TEST(ExecuteAndCapture, ANulByteDoesNotHideTheRestOfTheOutput)
{
    const QString tool = WriteScript(test::NewTempDir(), QStringLiteral("tool"), "printf 'a\\000b'\nprintf 'DONE'\n");
    QString output;
    ExecuteAndCapture(tool, {}, output);
    EXPECT_EQ(output, QStringLiteral("abDONE"));
}

TEST(CheckToolDigest, OnlyPinnedToolsRunWhenDigestsAreSet)
{
    const QString tool = WriteScript(test::NewTempDir(), QStringLiteral("tool"), "exit 0\n");
    EXPECT_NO_THROW(CheckToolDigest(tool)); // nothing pinned

    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    OpenProgramRegistry()->setValue(QStringLiteral("DfuToolSha256"), QStringLiteral("00ff, ") + digest.toUpper());
    EXPECT_NO_THROW(CheckToolDigest(tool));
    OpenProgramRegistry()->setValue(QStringLiteral("DfuToolSha256"), QStringLiteral("00ff"));
    EXPECT_THROW(CheckToolDigest(tool), Exception);
    OpenProgramRegistry()->remove(QStringLiteral("DfuToolSha256"));
}
