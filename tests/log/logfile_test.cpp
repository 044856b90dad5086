/*
 * Checks TLogFile from outside. It writes nothing until it is enabled with a file name. It writes
 * CRLF-ended lines that carry a timestamp, a bracketed number and a padded level tag, and it shows
 * call values with quoted strings, NULL, True and #$ control codes. With MaxFileCount set it
 * rotates into numbered .N.log files once MaxFileSize mebibytes are passed. It keeps lines whole
 * across threads, escapes control characters, passes every line to an echo callback, and reports
 * an unwritable file once per file name.
 */
#include "log/logfile.h"
#include "testenv.h"
#include "testfiles.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace tessaro;
using tessaro::test::ReadAll;
using tessaro::test::WriteFile;

namespace {

// Timestamp with milliseconds, a number of eight or more digits, and the level padded to five
// characters, as in " INFO".
const QRegularExpression LinePattern(
    QStringLiteral(R"(^\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\] \[\d{8,}\] \[(TRACE|DEBUG| INFO|ERROR)\] .*$)"));

} // namespace

// Never enabled: even an error with an exception leaves no folder and no file.
TEST(LogFile, DisabledLogCreatesNothing)
{
    const QString dir = test::NewTempDir() + QStringLiteral("/logs");
    TLogFile log;
    log.SetFileName(dir + QStringLiteral("/app.txt"));
    log.Info(QStringLiteral("x"));
    log.Error(QStringLiteral("y"), EInOutError(QStringLiteral("z")));
    EXPECT_FALSE(QDir(dir).exists());
}

TEST(LogFile, LinesCarryHeaderTagAndFormattedValues)
{
    const QString file = test::NewTempDir() + QStringLiteral("/sub/app.txt"); // one missing level is created
    TLogFile log;
    log.SetFileName(file);
    log.SetEnabled(true);
    // Values are listed in parentheses after the text: numbers bare, strings in single quotes,
    // booleans as True.
    log.Info(QStringLiteral("Data"), {7, QStringLiteral("O'k"), true});
    log.Trace(QStringLiteral("t"));
    // The third argument is printed after "=". A null QVariant prints as NULL, CR and LF go
    // outside the quotes as #$0D#$0A, and an empty string prints as ''.
    log.Debug(QStringLiteral("r"), {QVariant(), QStringLiteral("A\r\nB"), QString()}, QVariant(-5));
    log.Debug(QStringLiteral("v"), QVariant(QStringLiteral("\x01")));
    log.Error(QStringLiteral("Ошибка чтения параметров из файла: "), EInOutError(QStringLiteral("boom")));
    log.Info(QStringLiteral("empty list"), QVariantList {});

    // Six lines, each ending in CRLF, split into seven parts, the last one empty.
    const QStringList lines = QString::fromUtf8(ReadAll(file)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 7) << ReadAll(file).toStdString();
    EXPECT_EQ(lines.last(), QString());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(LinePattern.match(lines[i]).hasMatch()) << lines[i].toStdString();
    // This drops the header: mid after "] [" leaves "12345678] [ INFO] Data(...)", and section
    // from the first space gives "[ INFO] Data(...)".
    const auto body = [&](int i) {
        return lines[i].mid(lines[i].indexOf(QStringLiteral("] [")) + 3).section(u' ', 1);
    };
    EXPECT_EQ(body(0), QStringLiteral("[ INFO] Data(7, 'O'k', True)"));
    EXPECT_EQ(body(1), QStringLiteral("[TRACE] t"));
    EXPECT_EQ(body(2), QStringLiteral("[DEBUG] r(NULL, 'A'#$0D#$0A'B', '')=-5"));
    EXPECT_EQ(body(3), QStringLiteral("[DEBUG] v=#$01"));
    // The file is in the ANSI code page; that line is checked in bytes below.
    EXPECT_EQ(body(5), QStringLiteral("[ INFO] empty list()"));
    // The file is not UTF-8, so this line is compared as bytes. The exception's message follows
    // after one more space, which together with the text's own trailing space makes two.
    EXPECT_TRUE(
        ReadAll(file).contains("[ERROR] \xCE\xF8\xE8\xE1\xEA\xE0 \xF7\xF2\xE5\xED\xE8\xFF "
                               "\xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xEE\xE2 \xE8\xE7 \xF4\xE0\xE9\xEB\xE0:  boom\r\n"));
}

// Only one missing folder level is created, as seen above. With two missing, the write is lost
// quietly and nothing is thrown.
TEST(LogFile, MissingParentFoldersMakeWritesDoNothing)
{
    const QString file = test::NewTempDir() + QStringLiteral("/a/b/app.txt");
    TLogFile log;
    log.SetFileName(file);
    log.SetEnabled(true);
    log.Info(QStringLiteral("lost"));
    EXPECT_FALSE(QFile::exists(file));
}

TEST(LogFile, RotatesPastTheLimitKeepingNumberedFiles)
{
    const QString dir = test::NewTempDir();
    const QString file = dir + QStringLiteral("/app.txt");
    // Earlier rotations, plus a stray ".3" without the .log ending that rotation must not keep.
    WriteFile(file + QStringLiteral(".1.log"), "old1");
    WriteFile(file + QStringLiteral(".2.log"), "old2");
    WriteFile(file + QStringLiteral(".3"), "stray");
    // The length of one line, measured on a scratch log (the header's width is fixed per thread).
    TLogFile scratch;
    scratch.SetFileName(dir + QStringLiteral("/scratch.txt"));
    scratch.SetEnabled(true);
    scratch.Info(QStringLiteral("first"));
    const qint64 lineSize = QFileInfo(dir + QStringLiteral("/scratch.txt")).size();
    // The scratch line has the same length as the "first" line below, so the file reaches exactly
    // 1048576 bytes with it.
    WriteFile(file, QByteArray(1048576 - lineSize, 'x'));

    TLogFile log;
    log.SetFileName(file);
    log.SetEnabled(true);
    // MaxFileSize counts mebibytes, so 1 means 1048576 bytes. Reaching the limit exactly does not
    // rotate; passing it does.
    log.MaxFileSize = 1;
    log.MaxFileCount = 3;
    log.Info(QStringLiteral("first")); // exactly 1048576 bytes now: not rotated
    ASSERT_EQ(QFileInfo(file).size(), 1048576);
    EXPECT_EQ(ReadAll(file + QStringLiteral(".1.log")), "old1");
    // One more byte rotates.
    log.Info(QStringLiteral("last"));
    // "last" goes into the full file, and then the shift runs: .2.log becomes .3.log, .1.log
    // becomes .2.log, the file becomes .1.log, and a new empty file is opened. With a count of 3
    // the stray ".3" is gone.
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_TRUE(ReadAll(file + QStringLiteral(".1.log")).endsWith("[ INFO] last\r\n"));
    EXPECT_EQ(ReadAll(file + QStringLiteral(".2.log")), "old1");
    EXPECT_EQ(ReadAll(file + QStringLiteral(".3.log")), "old2");
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".3")));
    // The log goes on in the fresh file.
    log.Info(QStringLiteral("next"));
    EXPECT_TRUE(ReadAll(file).endsWith("[ INFO] next\r\n"));
}

TEST(LogFile, WithoutAFileCountTheFileGrows)
{
    const QString file = test::NewTempDir() + QStringLiteral("/app.txt");
    // MaxFileCount is left unset, so passing the 1 MiB limit never rotates.
    WriteFile(file, QByteArray(1048576, 'x'));
    TLogFile log;
    log.SetFileName(file);
    log.SetEnabled(true);
    log.MaxFileSize = 1;
    log.Info(QStringLiteral("more"));
    EXPECT_GT(QFileInfo(file).size(), 1048576);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".1.log")));
}

TEST(LogFile, SameNameKeepsTheFileOpenAnotherNameSwitches)
{
    const QString dir = test::NewTempDir();
    TLogFile log;
    log.SetFileName(dir + QStringLiteral("/a.txt"));
    log.SetEnabled(true);
    log.Info(QStringLiteral("1"));
    // Removing the open file: a log that kept it open goes on writing to the removed file.
    QFile::remove(dir + QStringLiteral("/a.txt"));
    log.SetFileName(dir + QStringLiteral("/a.txt"));
    log.Info(QStringLiteral("2"));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/a.txt")));
    // A different name closes the old file and opens b.txt.
    log.SetFileName(dir + QStringLiteral("/b.txt"));
    log.Info(QStringLiteral("3"));
    EXPECT_TRUE(ReadAll(dir + QStringLiteral("/b.txt")).endsWith("[ INFO] 3\r\n"));
}

TEST(LogFile, TwoThreadsWriteWholeLines)
{
    const QString file = test::NewTempDir() + QStringLiteral("/app.txt");
    TLogFile log;
    log.SetFileName(file);
    log.SetEnabled(true);
    // A small limit and five kept files let rotation happen during the run. Reading from .5.log
    // down to the current file restores the order of any rotated lines.
    log.MaxFileSize = 1;
    log.MaxFileCount = 5;
    const auto writer = [&log](char tag) {
        for (int i = 0; i < 1000; ++i)
            log.Info(QStringLiteral("%1 %2 %3")
                         .arg(QChar(tag))
                         .arg(i, 4, 10, QLatin1Char('0'))
                         .arg(QString(300, QChar(tag))));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    QByteArray all;
    for (int n = 5; n >= 1; --n) {
        const QString older = file + QStringLiteral(".%1.log").arg(n);
        if (QFile::exists(older))
            all += ReadAll(older);
    }
    all += ReadAll(file);
    // The lines are plain ASCII. SkipEmptyParts drops the part after the final CRLF.
    const QStringList lines = QString::fromLatin1(all).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2000);
    int perTag[2] = {0, 0};
    for (const QString &line : lines) {
        ASSERT_TRUE(LinePattern.match(line).hasMatch()) << line.toStdString();
        const QString text = line.section(QStringLiteral("[ INFO] "), 1);
        const QChar tag = text.front();
        // Each line is rebuilt from its own tag and number. A torn or interleaved line cannot
        // equal its rebuild.
        ASSERT_EQ(text, QStringLiteral("%1 %2 %3").arg(tag).arg(text.mid(2, 4)).arg(QString(300, tag)));
        ++perTag[tag == u'a' ? 0 : 1];
    }
    EXPECT_EQ(perTag[0], 1000);
    EXPECT_EQ(perTag[1], 1000);
}

// --verbose hears every line whether or not a file is written; a file that cannot be opened is
// told once, and a new file name is told again.
TEST(LogFile, EchoHearsEveryLineAndAnUnwritableFileIsToldOnce)
{
    // No file name and not enabled, yet the echo still receives the full formatted line.
    TLogFile log;
    QStringList echoed;
    QStringList failures;
    log.SetEcho([&](const QString &line) { echoed << line; });
    log.SetWriteFailed([&](const QString &reason) { failures << reason; });
    log.Info(QStringLiteral("off"));
    ASSERT_EQ(echoed.size(), 1);
    EXPECT_TRUE(LinePattern.match(echoed[0]).hasMatch()) << echoed[0].toStdString();
    EXPECT_TRUE(echoed[0].endsWith(QStringLiteral("[ INFO] off")));
    EXPECT_TRUE(failures.isEmpty());

    const QString dir = test::NewTempDir();
    // Missing folders make the first write fail and report it. The second write, on the same name,
    // reports nothing.
    log.SetFileName(dir + QStringLiteral("/no/such/folder/app.txt"));
    log.SetEnabled(true);
    log.Info(QStringLiteral("a"));
    log.Error(QStringLiteral("b"));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures.value(0).isEmpty());
    EXPECT_EQ(echoed.size(), 3); // the echo goes on when the file fails

    // A new file name resets the report, so its failure is told again.
    log.SetFileName(dir + QStringLiteral("/other/no/app.txt"));
    log.Info(QStringLiteral("c"));
    EXPECT_EQ(failures.size(), 2);

    // The handler may write to the log itself: it is called without the log's lock.
    log.SetWriteFailed([&](const QString &) { log.Info(QStringLiteral("told")); });
    log.SetFileName(dir + QStringLiteral("/third/no/app.txt"));
    log.Info(QStringLiteral("d"));
    // The handler's own line reached the echo, so the nested call to the log returned.
    EXPECT_TRUE(echoed.last().endsWith(QStringLiteral("told")));
}

TEST(LogFile, OutsideTextIsWrittenWithItsControlsVisible)
{
    const QString file = test::NewTempDir() + QStringLiteral("/app.txt");
    TLogFile log;
    QStringList echoed;
    log.SetEcho([&](const QString &line) { echoed << line; });
    log.SetFileName(file);
    log.SetEnabled(true);
    // A serial that would print its tail backwards, an escape sequence and a line break of its own.
    log.Info(QStringLiteral("serial 0001\u202E7770, name \x1B[2Jx\nforged line"));
    const QByteArray expected = "[ INFO] serial 0001\\u202E7770, name \\x1B[2Jx\\x0Aforged line\r\n";
    EXPECT_TRUE(ReadAll(file).endsWith(expected)) << ReadAll(file).toStdString();
    ASSERT_EQ(echoed.size(), 1);
    EXPECT_TRUE(echoed[0].endsWith(QString::fromLatin1(expected.chopped(2)))) << echoed[0].toStdString();
}
