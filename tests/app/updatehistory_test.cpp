#include "app/historyrecorder.h"
#include "app/mainworkflow.h"
#include "app/updatehistory.h"

#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace tessaro;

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
    r.Before = {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")};
    r.After = {QStringLiteral("C.2"), QStringLiteral("1002"), QStringLiteral("01.11.2026"), QStringLiteral("106")};
    r.Method = QStringLiteral("dfu");
    r.Steps = {{QStringLiteral("backup"), QStringLiteral("ok")}, {QStringLiteral("firmware"), QStringLiteral("ok")}};
    r.Outcome = QStringLiteral("latest");
    r.Message = message;
    r.BackupFile = QStringLiteral("/home/u/ecrdata/") + serial + QStringLiteral("/tables.json");
    return r;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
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
    EXPECT_FALSE(text.contains("token"));
    EXPECT_FALSE(text.contains("engineer"));
    EXPECT_EQ(ReadHistory(path).Records.at(0).PackageUrl, QStringLiteral("https://updates.example/fw/pack.zip"));
    // A local package file keeps its path.
    EXPECT_EQ(HistoryUrl(QStringLiteral("/media/usb/pack.zip")), QStringLiteral("/media/usb/pack.zip"));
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
    EXPECT_TRUE(read.Warnings[0].startsWith(QStringLiteral("history line 2 skipped")));
    EXPECT_TRUE(read.Warnings[7].startsWith(QStringLiteral("history line 9 skipped")));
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

TEST(UpdateHistory, TableShowsOneRowPerRecordWithBeforeAndAfter)
{
    THistoryRecord declined = Sample(QStringLiteral("0012340149002"), QStringLiteral("ПО не было обновлено."));
    declined.After = {};
    const QStringList lines
        = FormatHistoryTable({Sample(QStringLiteral("0012340149001")), declined}).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Время")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("C.1 (1001) з.105")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("C.2 (1002) з.106")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Установлена последняя версия ПО.")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("ПО не было обновлено.")));
    // Columns line up: the serial starts at the same place in every row.
    EXPECT_EQ(lines[1].indexOf(QStringLiteral("0012340149001")), lines[2].indexOf(QStringLiteral("0012340149002")));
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
        {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")}};
    TRunDevice after = before;
    after.Firmware.Firmware = QStringLiteral("C.2");

    recorder.PackageLoaded(QStringLiteral("http://u:p@h/pack.zip"), QStringLiteral("ab12"));
    recorder.CheckStarted(QStringLiteral("dfu"));
    recorder.DeviceIdentified(before);
    recorder.PromptAnswered(QStringLiteral("update?"), true);
    recorder.StepStarted(QStringLiteral("backup"));
    recorder.BackupWritten(QStringLiteral("/b/tables.json"));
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
    EXPECT_EQ(failed.Before, before.Firmware);
    EXPECT_EQ(failed.After, after.Firmware);
    EXPECT_EQ(failed.Method, QStringLiteral("dfu"));
    const std::vector<THistoryStep> steps {{QStringLiteral("backup"), QStringLiteral("ok")},
                                           {QStringLiteral("firmware"), QStringLiteral("failed")}};
    EXPECT_EQ(failed.Steps, steps);
    EXPECT_EQ(failed.Outcome, QStringLiteral("firmware-failed"));
    EXPECT_EQ(failed.ExitStatus, 3);
    EXPECT_EQ(failed.Message, QStringLiteral("Ошибка"));
    EXPECT_EQ(failed.BackupFile, QStringLiteral("/b/tables.json"));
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
