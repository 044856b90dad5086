/*
 * Exercises the helper that runs an external program and captures its output: standard output and
 * error merged in the order written, the exit code returned, arguments with spaces passed whole,
 * the program's own folder as the working folder, NUL bytes dropped, a start failure raised as
 * Exception, and a time-out raised as EProcessTimeout once the program and what it started are
 * killed. IsPinnedTool is checked against the digest list read from the DfuToolSha256 setting.
 */
#include "app/execproc.h"
#include "processalive.h"
#include "testenv.h"
#include "testfiles.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;

using tessaro::test::WriteScript;

TEST(ExecuteAndCapture, MergesOutputInOrderAndReturnsTheExitCode)
{
    const QString dir = test::NewTempDir();
    const QString tool
        = WriteScript(dir, QStringLiteral("tool"), "printf 'one '\nprintf 'two ' >&2\nprintf 'three'\nexit 3\n");
    // Starts as "stale" to show that the call replaces the output; the silent tool then shows it
    // is emptied when nothing is written.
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
    // $PWD equals the canonical path of the tool's folder, so the tool runs there, and "$#" of 2
    // shows that the spaced image path arrived as one argument.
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
        // Only non-empty is checked, since the text comes from the system.
        EXPECT_FALSE(e.Message().isEmpty());
    }
}

TEST(ExecuteAndCapture, ANulByteDoesNotHideTheRestOfTheOutput)
{
    const QString tool = WriteScript(test::NewTempDir(), QStringLiteral("tool"), "printf 'a\\000b'\nprintf 'DONE'\n");
    QString output;
    ExecuteAndCapture(tool, {}, output);
    // The NUL byte is dropped and both "b" and the later "DONE" are kept.
    EXPECT_EQ(output, QStringLiteral("abDONE"));
}

TEST(ExecuteAndCapture, AToolPastItsTimeOutIsKilledWithWhatItStarted)
{
    const QString dir = test::NewTempDir();
    // It starts a helper of its own before it says anything, then never ends.
    const QString tool
        = WriteScript(dir, QStringLiteral("hang"), "sleep 60 &\necho $! > child.pid\nprintf 'listing '\nsleep 60\n");
    QString output;
    try {
        ExecuteAndCapture(tool, {QStringLiteral("-l")}, output, 1000);
        FAIL() << "no time-out";
    } catch (const EProcessTimeout &e) {
        // What the tool wrote before it was killed travels in the exception, and the message names
        // the 1000 ms limit.
        EXPECT_EQ(e.Output(), QStringLiteral("listing "));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("1000 ms"))) << e.Message().toStdString();
    }
    ASSERT_TRUE(QFile::exists(dir + QStringLiteral("/child.pid")));
    // The helper started in the background is gone too, so the kill reaches what the tool started
    // and not only the tool.
    EXPECT_FALSE(test::ProcessFromFileAlive(dir + QStringLiteral("/child.pid")));

    // A tool that ends in time is not affected by the limit.
    const QString quick = WriteScript(dir, QStringLiteral("quick"), "printf 'Download done.'\n");
    EXPECT_EQ(ExecuteAndCapture(quick, {}, output, 5000), 0);
    EXPECT_EQ(output, QStringLiteral("Download done."));
}

TEST(IsPinnedTool, OnlyAListedDigestIsTrusted)
{
    const QString tool = WriteScript(test::NewTempDir(), QStringLiteral("tool"), "exit 0\n");
    const TProgramSettings settings;
    EXPECT_FALSE(IsPinnedTool(settings, tool)); // nothing pinned: downloaded code is not trusted

    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    // The setting is a comma-separated list matched without regard to case: the upper-case digest
    // after another entry and a space is still found.
    OpenProgramRegistry()->setValue(QStringLiteral("DfuToolSha256"), QStringLiteral("00ff, ") + digest.toUpper());
    EXPECT_TRUE(IsPinnedTool(settings, tool));
    // A file that does not exist is never matched, whatever the list holds.
    EXPECT_FALSE(IsPinnedTool(settings, tool + QStringLiteral(".missing")));
    OpenProgramRegistry()->setValue(QStringLiteral("DfuToolSha256"), QStringLiteral("00ff"));
    EXPECT_FALSE(IsPinnedTool(settings, tool));
    // Removed so the setting does not reach the tests that run after this one.
    OpenProgramRegistry()->remove(QStringLiteral("DfuToolSha256"));
}
