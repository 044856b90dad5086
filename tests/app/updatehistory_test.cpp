#include "app/exitstatus.h"
#include "app/historyrecorder.h"
#include "app/updatehistory.h"
#include "util/sha256.h"

#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace tessaro;
using tessaro::test::ReadAll;

namespace {

THistoryRecord Sample(const QString &serial,
                      const QString &message = QStringLiteral("Установлена последняя версия ПО."))
{
    THistoryRecord r;
    r.Time = QDateTime(QDate(2026, 12, 13), QTime(16, 20, 5), QTimeZone(3 * 3600));
    r.ProgramVersion = QStringLiteral("1.0.0.1");
    r.PackageUrl = QStringLiteral("http://updates.example/fw/pack.zip");
    r.PackageSha256 = QString(64, u'a');
    r.Serial = serial;
    r.Model = QStringLiteral("0149");
    r.Name = QStringLiteral("ВЕЛЬТРОНА-Ф");
    r.Inn = QStringLiteral("7701234567");
    r.Before = {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")};
    r.After = {QStringLiteral("C.2"), QStringLiteral("1002"), QStringLiteral("01.11.2026"), QStringLiteral("106")};
    r.Method = QStringLiteral("dfu");
    r.Steps = {{QStringLiteral("backup"), QStringLiteral("ok"), r.Time.addSecs(-95), r.Time.addSecs(-120), {}},
               {QStringLiteral("tables"), QStringLiteral("failed"), r.Time.addSecs(-20), r.Time.addSecs(-60),
                QStringLiteral("таблица 2, ряд 1, поле 3: ошибка")}};
    r.Outcome = QStringLiteral("latest");
    r.Message = message;
    r.BackupFile = QStringLiteral("/home/u/ecrdata/") + serial + QStringLiteral("/tables.json");
    r.BackupSha256 = QString(64, u'b');
    r.BackupMismatchAccepted = QStringLiteral("таблица 1, ряд 1, поле 2");
    return r;
}

void WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(bytes);
}

} // namespace

TEST(UpdateHistory, RecordsComeBackAsWrittenOneLineEachAndPrivate)
{
    const QString path = test::NewTempDir() + QStringLiteral("/data/history.jsonl");
    THistoryRecord first = Sample(QStringLiteral("0012340149001"), QStringLiteral("line one\nline\x1b[2J two\t\"q\""));
    first.Flash = {1, 2, QStringLiteral("fw.bin"), true, false};
    THistoryRecord second = Sample(QStringLiteral("0012340149002"));
    second.Steps.clear();
    second.Method.clear();
    QString error;
    ASSERT_TRUE(AppendHistory(path, first, &error)) << error.toStdString();
    ASSERT_TRUE(AppendHistory(path, second, &error)) << error.toStdString();

    const QList<QByteArray> lines = ReadAll(path).split('\n');
    ASSERT_EQ(lines.size(), 3); // two records and the final line end
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(lines[0].contains("\"time\":\"2026-12-13T16:20:05+03:00\"")) << lines[0].toStdString();
    EXPECT_TRUE(nlohmann::json::parse(lines[1].toStdString()).is_object());
    // A check that flashed nothing writes no flash, as the records of older versions have none.
    EXPECT_FALSE(lines[1].contains("\"flash\"")) << lines[1].toStdString();
    // A step's time keeps its zone too.
    EXPECT_TRUE(lines[0].contains("\"time\":\"2026-12-13T16:18:30+03:00\"")) << lines[0].toStdString();

    const THistoryRead read = ReadHistory(path);
    EXPECT_TRUE(read.Warnings.isEmpty());
    EXPECT_TRUE(read.Error.isEmpty());
    ASSERT_EQ(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[0], first);
    EXPECT_EQ(read.Records[1], second);

#ifndef Q_OS_WIN
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(path).permissions() & others, 0);
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & others, 0);
#endif
}

TEST(UpdateHistory, CredentialsInThePackageAddressNeverReachTheFile)
{
    const QString path = test::NewTempDir() + QStringLiteral("/history.jsonl");
    THistoryRecord r = Sample(QStringLiteral("1"));
    r.PackageUrl = QStringLiteral("https://engineer:s3cret@updates.example/fw/pack.zip?token=abc#x");
    ASSERT_TRUE(AppendHistory(path, r, nullptr));
    const QByteArray text = ReadAll(path);
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(text.contains("abc"));
    EXPECT_FALSE(text.contains("engineer"));
    EXPECT_EQ(ReadHistory(path).Records.at(0).PackageUrl,
              QStringLiteral("https://updates.example/fw/pack.zip?token=***#***"));
}

TEST(UpdateHistory, DamagedLinesAreSkippedWithAWarningAndTheNextRecordStartsItsOwnLine)
{
    const QString path = test::NewTempDir() + QStringLiteral("/history.jsonl");
    ASSERT_TRUE(AppendHistory(path, Sample(QStringLiteral("A")), nullptr));
    WriteRaw(path, "not json at all\n");
    WriteRaw(path, "{\"time\":\"2026-12-13T10:00:00Z\",\"device\":\"flat\"}\n"); // wrong member type
    WriteRaw(path, "{\"time\":\"2026-12-13T10:00:00Z\",\"exit_status\":1e400}\n"); // number beyond a double
    WriteRaw(path, "{\"time\":\"2026-12-13T10:00:00Z\",\"exit_status\":99999999999}\n"); // beyond int
    WriteRaw(path, "{\"time\":\"2026-12-13T10:00:00Z\",\"flash\":{\"rule\":\"one\"}}\n"); // a rule that is no index
    WriteRaw(path, "{\"time\":\"2026-12-13T10:00:00Z\",\"flash\":{\"dfu\":\"yes\"}}\n");
    WriteRaw(path, QByteArray(70, '[') + "\n"); // deeper than the reading policy allows
    WriteRaw(path, "{\"time\":\"2026-12-13T10:0"); // a run that died mid-line
    ASSERT_TRUE(AppendHistory(path, Sample(QStringLiteral("B")), nullptr));

    const THistoryRead read = ReadHistory(path);
    ASSERT_EQ(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[0].Serial, QStringLiteral("A"));
    EXPECT_EQ(read.Records[1].Serial, QStringLiteral("B"));
    ASSERT_EQ(read.Warnings.size(), 8) << read.Warnings.join(u'\n').toStdString();
    EXPECT_TRUE(read.Warnings[0].startsWith(QStringLiteral("history.jsonl line 2 skipped")));
    EXPECT_TRUE(read.Warnings[7].startsWith(QStringLiteral("history.jsonl line 9 skipped")));
}

TEST(UpdateHistory, FilterBySerialAndAMissingFileIsAnEmptyHistory)
{
    const QString dir = test::NewTempDir();
    EXPECT_TRUE(ReadHistory(dir + QStringLiteral("/none.jsonl")).Records.empty());
    EXPECT_TRUE(ReadHistory(dir + QStringLiteral("/none.jsonl")).Error.isEmpty());

    const QString path = dir + QStringLiteral("/history.jsonl");
    for (const char *serial : {"111", "222", "111"})
        ASSERT_TRUE(AppendHistory(path, Sample(QString::fromLatin1(serial)), nullptr));
    EXPECT_EQ(ReadHistory(path, QStringLiteral("111")).Records.size(), 2u);
    EXPECT_EQ(ReadHistory(path, QStringLiteral("222")).Records.size(), 1u);
    EXPECT_EQ(ReadHistory(path, QStringLiteral("11")).Records.size(), 0u); // whole serials only
}

TEST(UpdateHistory, ConcurrentAppendsNeverInterleave)
{
    const QString path = test::NewTempDir() + QStringLiteral("/history.jsonl");
    // A long message makes each line far larger than one pipe buffer, so a torn write would show.
    const QString longMessage(20000, u'Ж');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                AppendHistory(path, Sample(QString::number(t), longMessage), nullptr);
        });
    for (auto &w : writers)
        w.join();
    const THistoryRead read = ReadHistory(path);
    EXPECT_TRUE(read.Warnings.isEmpty()) << read.Warnings.join(u'\n').toStdString();
    EXPECT_EQ(read.Records.size(), 100u);
}

TEST(UpdateHistory, AFolderThatCannotBeMadeIsReportedWithItsPath)
{
    const QString dir = test::NewTempDir();
    WriteRaw(dir + QStringLiteral("/file"), "x");
    QString error;
    EXPECT_FALSE(AppendHistory(dir + QStringLiteral("/file/sub/history.jsonl"), Sample(QStringLiteral("1")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("file/sub"))) << error.toStdString();
}

// The outcome in words, with the check's last message when that says more than the words.
TEST(UpdateHistory, TableShowsOneRowPerRecordWithBeforeAndAfterAndTheOutcomeInWords)
{
    THistoryRecord declined = Sample(QStringLiteral("0012340149002"), QStringLiteral("ПО не было обновлено."));
    declined.After = {};
    declined.Outcome = QStringLiteral("not-updated");
    declined.ExitStatus = 1;
    THistoryRecord failed = Sample(QStringLiteral("0012340149003"), QStringLiteral("Ошибка записи ПО в ККТ"));
    failed.Outcome = QStringLiteral("firmware-failed");
    failed.ExitStatus = 3;
    THistoryRecord newer = Sample(QStringLiteral("0012340149004"), QString());
    newer.Outcome = QStringLiteral("some-new-way");
    const QStringList lines = (HistoryTableHeader() + HistoryTableRow(Sample(QStringLiteral("0012340149001")))
                               + HistoryTableRow(declined) + HistoryTableRow(failed) + HistoryTableRow(newer))
                                  .split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Время")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("C.1 (1001) з.105")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("C.2 (1002) з.106")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  Установлена последняя версия ПО"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("  ПО не было обновлено"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("  Ошибка обновления ПО: Ошибка записи ПО в ККТ")))
        << lines[3].toStdString();
    // A name this version has no words for is shown as it is, never dropped.
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("  some-new-way"))) << lines[4].toStdString();
    // Columns line up: the serial starts at the same place in every row.
    EXPECT_EQ(lines[1].indexOf(QStringLiteral("0012340149001")), lines[2].indexOf(QStringLiteral("0012340149002")));
    EXPECT_EQ(lines[0].indexOf(QStringLiteral("Итог")), lines[1].indexOf(QStringLiteral("Установлена")));
}

TEST(UpdateHistory, ATableRowIsOneLineWhateverItsTextsHold)
{
    THistoryRecord forged = Sample(QStringLiteral("0001\r\n2026-12-13 00:00:00  0002"),
                                   QStringLiteral("Найдена копия\r\nВосстановить?\x1b[2J"));
    forged.Model = QStringLiteral("01\n49");
    forged.Before.Firmware = QStringLiteral("C.1\u0085");
    const QString row = HistoryTableRow(forged);
    EXPECT_EQ(row.count(u'\n'), 1);
    EXPECT_TRUE(row.endsWith(u'\n'));
    EXPECT_EQ(row.count(u'\r'), 0);
    EXPECT_EQ(row.count(QChar(0x1b)), 0);
    EXPECT_EQ(row.count(QChar(0x85)), 0);
    for (const char *shown : {"0001\\x0D\\x0A2026", "01\\x0A49", "C.1\\x85", "копия\\x0D\\x0AВосстановить?\\x1B[2J"})
        EXPECT_TRUE(row.contains(QString::fromUtf8(shown))) << shown << " in " << row.toStdString();
}

// A history past its bound is rotated under the append lock; the rotated files are read too,
// oldest first, one line at a time.
TEST(UpdateHistory, RotatesPastItsBoundAndReadsEveryKeptFileOldestFirst)
{
    const QString dir = test::NewTempDir();
    const QString path = dir + QStringLiteral("/history.jsonl");
    const auto serial = [](int i) {
        return QString::number(i).rightJustified(2, u'0');
    };
    const qint64 lineSize = HistoryLine(Sample(serial(0))).size() + 1;
    const qint64 bound = 3 * lineSize; // three records to a file
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(AppendHistory(path, Sample(serial(i)), nullptr, bound));

    // 14 records: 2 in the current file, 3 in each of .1 to .3; the oldest 3 were dropped.
    EXPECT_EQ(
        HistoryFiles(path),
        (QStringList {path + QStringLiteral(".3"), path + QStringLiteral(".2"), path + QStringLiteral(".1"), path}));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".4")));
    for (const QString &file : HistoryFiles(path)) {
        EXPECT_LE(QFileInfo(file).size(), bound) << file.toStdString();
#ifndef Q_OS_WIN
        EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
#endif
    }
    QStringList serials;
    for (const THistoryRecord &r : ReadHistory(path).Records)
        serials << r.Serial;
    EXPECT_EQ(serials.join(u' '), QStringLiteral("03 04 05 06 07 08 09 10 11 12 13"));
    EXPECT_EQ(ReadHistory(path, QStringLiteral("04")).Records.size(), 1u);

    // 0 or less: no bound.
    const QString unbounded = dir + QStringLiteral("/unbounded.jsonl");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(AppendHistory(unbounded, Sample(QString::number(i)), nullptr, 0));
    EXPECT_EQ(HistoryFiles(unbounded), QStringList {unbounded});
}

TEST(UpdateHistory, AFileFarPastTheBoundKeepsOnlyItsNewestWholeLinesWhenRotated)
{
    const QString path = test::NewTempDir() + QStringLiteral("/history.jsonl");
    // A history an older version let grow: 2,000 records, about a megabyte.
    QByteArray old;
    for (int i = 0; i < 2000; ++i)
        old += HistoryLine(Sample(QStringLiteral("old%1").arg(i))) + '\n';
    WriteRaw(path, old);
    const qint64 bound = 64 * 1024;
    ASSERT_TRUE(AppendHistory(path, Sample(QStringLiteral("new")), nullptr, bound));

    const QString first = path + QStringLiteral(".1");
    EXPECT_LE(QFileInfo(first).size(), bound);
    EXPECT_GT(QFileInfo(first).size(), bound - 2 * old.size() / 2000);
    const THistoryRead read = ReadHistory(path);
    EXPECT_TRUE(read.Warnings.isEmpty()) << read.Warnings.join(u'\n').toStdString(); // no line kept in part
    ASSERT_GE(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[read.Records.size() - 2].Serial, QStringLiteral("old1999"));
    EXPECT_EQ(read.Records.back().Serial, QStringLiteral("new"));
    EXPECT_FALSE(QFile::exists(first + QStringLiteral(".tmp")));
}

TEST(UpdateHistory, TheSerialFilterFindsSerialsTheFileHoldsEscaped)
{
    const QString path = test::NewTempDir() + QStringLiteral("/history.jsonl");
    const QStringList serials = {QStringLiteral("0001"), QStringLiteral("00\"01"), QStringLiteral("00\n01"),
                                 QStringLiteral("ККТ-01"), QStringLiteral("00\\01")};
    for (const QString &serial : serials)
        ASSERT_TRUE(AppendHistory(path, Sample(serial), nullptr));
    // The same serial written with an escape another writer might use.
    WriteRaw(path,
             R"({"time":"2026-12-13T10:00:00Z","device":{"serial":"\u0030001"}})"
             "\n");
    for (const QString &serial : serials) {
        SCOPED_TRACE(serial.toStdString());
        const THistoryRead read = ReadHistory(path, serial);
        ASSERT_EQ(read.Records.size(), serial == QStringLiteral("0001") ? 2u : 1u);
        EXPECT_EQ(read.Records[0].Serial, serial);
    }
}

TEST(HistoryRecorder, EachCheckBecomesOneRecordAndAnUnwritableHistoryWarnsOnce)
{
    const QString dir = test::NewTempDir();
    const QString path = dir + QStringLiteral("/history.jsonl");
    QStringList warnings;
    THistoryRecorder recorder(path, QStringLiteral("1.0.0.1"), [&](const QString &w) { warnings << w; });
    const TRunDevice before {
        QStringLiteral("0012340149001"),
        QStringLiteral("0149"),
        QStringLiteral("ККТ"),
        {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")},
        QStringLiteral("7701234567")};
    TRunDevice after = before;
    after.Firmware.Firmware = QStringLiteral("C.2");

    recorder.PackageLoaded(QStringLiteral("http://u:p@h/pack.zip"), QStringLiteral("ab12"));
    recorder.CheckStarted(QStringLiteral("dfu"));
    recorder.DeviceIdentified(before);
    recorder.PromptAnswered(QStringLiteral("update?"), true);
    recorder.StepStarted(QStringLiteral("backup"));
    const QString backup = dir + QStringLiteral("/tables.json");
    WriteRaw(backup, "{\"tables\":[]}");
    recorder.BackupWritten(backup);
    recorder.StepEnded(QStringLiteral("backup"), true);
    recorder.StepStarted(QStringLiteral("firmware")); // cut short by an exception: never ended
    recorder.MessageShown(TMsgKind::Error, QStringLiteral("Ошибка"));
    recorder.CheckEnded(TCheckOutcome::FirmwareFailed, after);

    recorder.CheckStarted(QStringLiteral("xmodem"));
    recorder.PromptAnswered(QStringLiteral("update?"), false);
    recorder.MessageShown(TMsgKind::Information, QStringLiteral("ПО не было обновлено."));
    recorder.CheckEnded(TCheckOutcome::NotUpdated, {});
    recorder.CheckEnded(TCheckOutcome::Latest, {}); // no check running: nothing to record

    const THistoryRead read = ReadHistory(path);
    ASSERT_EQ(read.Records.size(), 2u);
    const THistoryRecord &failed = read.Records[0];
    EXPECT_EQ(failed.PackageUrl, QStringLiteral("http://h/pack.zip"));
    EXPECT_EQ(failed.PackageSha256, QStringLiteral("ab12"));
    EXPECT_EQ(failed.Serial, before.Serial);
    EXPECT_EQ(failed.Inn, before.Inn);
    EXPECT_EQ(failed.Before, before.Firmware);
    EXPECT_EQ(failed.After, after.Firmware);
    EXPECT_EQ(failed.Method, QStringLiteral("dfu"));
    ASSERT_EQ(failed.Steps.size(), 2u);
    EXPECT_EQ(failed.Steps[0].Name, QStringLiteral("backup"));
    EXPECT_EQ(failed.Steps[0].Result, QStringLiteral("ok"));
    EXPECT_EQ(failed.Steps[1].Name, QStringLiteral("firmware"));
    EXPECT_EQ(failed.Steps[1].Result, QStringLiteral("failed"));
    // Each step is stamped when it ended, the one cut short with the check's end.
    EXPECT_TRUE(failed.Steps[0].Time.isValid());
    EXPECT_LE(failed.Steps[0].Time, failed.Steps[1].Time);
    EXPECT_EQ(failed.Steps[1].Time, failed.Time);
    EXPECT_EQ(failed.Outcome, QStringLiteral("firmware-failed"));
    EXPECT_EQ(failed.ExitStatus, 3);
    EXPECT_EQ(failed.Message, QStringLiteral("Ошибка"));
    EXPECT_EQ(failed.BackupFile, backup);
    EXPECT_EQ(failed.BackupSha256, Sha256Hex("{\"tables\":[]}"));
    EXPECT_TRUE(read.Records[1].BackupFile.isEmpty());
    EXPECT_EQ(read.Records[1].Outcome, QStringLiteral("not-updated"));
    EXPECT_EQ(read.Records[1].Steps.at(0).Result, QStringLiteral("declined"));
    EXPECT_TRUE(warnings.isEmpty());

    WriteRaw(dir + QStringLiteral("/blocker"), "x");
    THistoryRecorder broken(dir + QStringLiteral("/blocker/history.jsonl"), {},
                            [&](const QString &w) { warnings << w; });
    for (int i = 0; i < 2; ++i) {
        broken.CheckStarted(QStringLiteral("dfu"));
        broken.CheckEnded(TCheckOutcome::Latest, {});
    }
    EXPECT_EQ(warnings.size(), 1);
}
