// The certificate read back from its PDF as text: every member of the history record on the
// page, in A4, with the address's secrets, markup and control characters kept off it.
#include "certificate/certificate.h"

#include "support/pdftext.h"
#include "support/programrun.h"
#include "support/testenv.h"

#include <QFile>
#include <QStandardPaths>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

THistoryRecord FullRecord()
{
    THistoryRecord r;
    r.Time = QDateTime(QDate(2026, 12, 13), QTime(16, 20, 5), QTimeZone(3 * 3600));
    r.ProgramVersion = QStringLiteral("1.4.2");
    r.PackageUrl = QStringLiteral("https://engineer:s3cret@updates.example/fw/pack-0149.zip?token=abc");
    r.PackageSha256 = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
    r.Authenticity = QStringLiteral("verified");
    r.Serial = QStringLiteral("0012340149001");
    r.Model = QStringLiteral("0149");
    r.Name = QStringLiteral("ВЕЛЬТРОНА-Ф");
    r.Before = {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")};
    r.After = {QStringLiteral("C.2"), QStringLiteral("1002"), QStringLiteral("01.11.2026"), QStringLiteral("106")};
    r.Method = QStringLiteral("dfu");
    r.Steps = {{QStringLiteral("backup"), QStringLiteral("ok"), r.Time.addSecs(-301), {}, {}},
               {QStringLiteral("firmware"), QStringLiteral("failed"), r.Time.addSecs(-142), {}, {}},
               // Written in another zone: shown in the check's own.
               {QStringLiteral("restore"), QStringLiteral("ok"), r.Time.addSecs(-33).toUTC(), {}, {}}};
    r.Outcome = QStringLiteral("firmware-failed");
    r.ExitStatus = 3;
    r.Message = QStringLiteral("Ошибка записи ПО в ККТ");
    r.BackupFile = QStringLiteral("/home/eng/ecrdata/0012340149001/tables.json");
    r.BackupSha256 = QStringLiteral("aa11bb22cc33dd44ee55ff6600778899aa11bb22cc33dd44ee55ff6600778899");
    r.Flash = {1, 2, QStringLiteral("fw.bin"), true, false};
    return r;
}

QString Written(const THistoryRecord &record)
{
    const QString path = NewTempDir() + QStringLiteral("/акт.pdf");
    QString error;
    EXPECT_TRUE(WriteCertificate(record, path, &error)) << error.toStdString();
    return path;
}

// The line of the page (pdftotext -layout keeps a table's row on one line) that holds label.
QString LayoutLine(const QString &pdf, const QString &label)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    EXPECT_FALSE(tool.isEmpty()) << "pdftotext is not installed (poppler-utils)";
    const TProgramRun run = RunProgram(tool, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    for (const QString &line : run.Out.split(QLatin1Char('\n'))) {
        if (line.contains(label))
            return line;
    }
    ADD_FAILURE() << "no line with " << label.toStdString() << " in\n" << run.Out.toStdString();
    return {};
}

} // namespace

TEST(Certificate, EveryMemberOfTheRecordIsOnAnA4Page)
{
    const QString pdf = Written(FullRecord());
    const QString text = PdfText(pdf);
    const QString flat = Unspaced(text);
    const QStringList expected = {
        // the register
        QStringLiteral("0012340149001"),
        QStringLiteral("0149"),
        QStringLiteral("ВЕЛЬТРОНА-Ф"),
        // when, with the zone, and by which program
        QStringLiteral("13.12.2026 16:20:05"),
        QStringLiteral("UTC+03:00"),
        QStringLiteral("1.4.2"),
        QStringLiteral("USB DFU"),
        // the package, its digest and how it was vouched for
        QStringLiteral("https://updates.example/fw/pack-0149.zip?token=***"),
        QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0"),
        QStringLiteral("подтверждена подписями производителя"),
        // before and after
        QStringLiteral("C.1"),
        QStringLiteral("1001"),
        QStringLiteral("01.02.2026"),
        QStringLiteral("105"),
        QStringLiteral("C.2"),
        QStringLiteral("1002"),
        QStringLiteral("01.11.2026"),
        QStringLiteral("106"),
        // the steps with their results and times
        QStringLiteral("Сохранение таблиц настроек"),
        QStringLiteral("16:15:04"),
        QStringLiteral("Запись ПО"),
        QStringLiteral("ошибка"),
        QStringLiteral("16:17:43"),
        QStringLiteral("Восстановление таблиц настроек"),
        QStringLiteral("выполнено"),
        QStringLiteral("16:19:32"),
        // the backup
        QStringLiteral("/home/eng/ecrdata/0012340149001/tables.json"),
        QStringLiteral("aa11bb22cc33dd44ee55ff6600778899aa11bb22cc33dd44ee55ff6600778899"),
        // how it ended
        QStringLiteral("ошибка обновления ПО (firmware-failed)"),
        QStringLiteral("Ошибка записи ПО в ККТ"),
        // and who signs
        QStringLiteral("(инженер)"),
        QStringLiteral("(заказчик)"),
        QStringLiteral("подпись"),
    };
    for (const QString &value : expected)
        EXPECT_TRUE(flat.contains(Unspaced(value))) << value.toStdString() << " not in:\n" << text.toStdString();
    EXPECT_TRUE(LayoutLine(pdf, QStringLiteral("Код завершения")).contains(QStringLiteral("3")));
    // The address never carries its credentials onto paper.
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(text.contains(QStringLiteral("abc")));

    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    ASSERT_FALSE(pdfinfo.isEmpty()) << "pdfinfo is not installed (poppler-utils)";
    const QString info = RunProgram(pdfinfo, {pdf}).Out;
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
}

TEST(Certificate, WhatAnOlderRecordLacksShowsAsADash)
{
    // A record written before the backup's digest and the steps' times were kept.
    THistoryRecord r = FullRecord();
    r.BackupSha256.clear();
    r.PackageSha256.clear();
    r.Authenticity.clear();
    for (THistoryStep &step : r.Steps)
        step.Time = {};
    const QString pdf = Written(r);
    for (const QString &label : {QStringLiteral("SHA-256 файла"), QStringLiteral("SHA-256 пакета"),
                                 QStringLiteral("Подлинность пакета"), QStringLiteral("Восстановление таблиц")}) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_TRUE(LayoutLine(pdf, label).contains(QStringLiteral("—")));
    }
}

TEST(Certificate, OutsideTextCannotBecomeMarkupOrControlCharacters)
{
    THistoryRecord r = FullRecord();
    r.Name = QStringLiteral("<b>Касса</b> &amp;\x1b[2J");
    const QString text = PdfText(Written(r));
    EXPECT_TRUE(text.contains(QStringLiteral("<b>Касса</b> &amp;\\x1B[2J"))) << text.toStdString();
}

TEST(Certificate, AFileThatCannotBeWrittenSaysWhereAndWhy)
{
    const QString dir = NewTempDir();
    QFile blocker(dir + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir + QStringLiteral("/blocker/акт.pdf");
    QString error;
    EXPECT_FALSE(WriteCertificate(FullRecord(), path, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}
