// The certificate read back from its PDF as text: every member of the history record on the
// page, in A4, in words a customer reads, with the address's secrets, markup and control
// characters kept off it.
#include "certificate/certificate.h"

#include "app/exitstatus.h"
#include "support/pdftext.h"
#include "support/programrun.h"
#include "support/testenv.h"
#include "util/displaytext.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

// The technical words a customer's paper may carry beside the record's own values.
const QStringList TechnicalWords = {QStringLiteral("SHA"),    QStringLiteral("USB"), QStringLiteral("DFU"),
                                    QStringLiteral("XModem"), QStringLiteral("UTC"), QStringLiteral("Tessaro")};

// A two-pass update that kept the settings, its steps in the order they happened.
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
    r.Name = QStringLiteral("ООО \"Ромашка\"");
    r.Inn = QStringLiteral("7701234567");
    r.Before = {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")};
    r.After = {QStringLiteral("C.2"), QStringLiteral("1002"), QStringLiteral("01.11.2026"), QStringLiteral("106")};
    r.Method = QStringLiteral("dfu");
    const auto at = [&](int seconds) {
        return r.Time.addSecs(seconds);
    };
    r.Steps = {
        {QStringLiteral("backup"), QStringLiteral("ok"), at(-590), at(-600), {}},
        {QStringLiteral("bootloader"), QStringLiteral("ok"), at(-420), at(-589), {}},
        {QStringLiteral("restore"), QStringLiteral("ok"), at(-400), at(-430), {}},
        {QStringLiteral("backup"), QStringLiteral("ok"), at(-380), at(-395), {}},
        // Written in another zone: shown in the check's own.
        {QStringLiteral("firmware"), QStringLiteral("ok"), at(-142).toUTC(), at(-379).toUTC(), {}},
        {QStringLiteral("restore"), QStringLiteral("ok"), at(-100), at(-140), {}},
        {QStringLiteral("tables"), QStringLiteral("failed"), at(-33), at(-99),
         QStringLiteral("Таблица 1, ряд 1, поле 13: запись отклонена (код 93)")},
    };
    r.Outcome = QStringLiteral("firmware-failed");
    r.ExitStatus = 3;
    r.Message = QStringLiteral("Ошибка записи ПО в ККТ");
    r.BackupFile = QStringLiteral("/home/eng/ecrdata/0012340149001/tables.json");
    r.BackupSha256 = QStringLiteral("aa11bb22cc33dd44ee55ff6600778899aa11bb22cc33dd44ee55ff6600778899");
    r.Flash = {1, 2, QStringLiteral("fw.bin"), true, false};
    return r;
}

// The record's own texts, which may hold Latin letters of their own.
QStringList RecordValues(const THistoryRecord &r)
{
    return {r.Serial,         r.Model,       r.ProgramVersion, DisplayUrl(r.PackageUrl),
            r.PackageSha256,  r.BackupFile,  r.BackupSha256,   r.Before.Firmware,
            r.After.Firmware, r.Before.Date, r.After.Date,     r.Name};
}

QString Written(const THistoryRecord &record)
{
    const QString path = NewTempDir() + QStringLiteral("/акт.pdf");
    QString error;
    EXPECT_TRUE(WriteCertificate(record, path, &error)) << error.toStdString();
    return path;
}

// The first row of the page (pdftotext -layout keeps a table's row on one line) that holds label.
QString LayoutLine(const QString &layout, const QString &label)
{
    const QStringList lines = LinesWith(layout, label);
    if (lines.isEmpty())
        ADD_FAILURE() << "no line with " << label.toStdString() << " in\n" << layout.toStdString();
    return lines.value(0);
}

// The document's text without a PDF: for the checks run over many records.
QString PlainText(const THistoryRecord &record)
{
    QTextDocument document;
    document.setHtml(CertificateHtml(record));
    return document.toPlainText();
}

} // namespace

TEST(Certificate, EveryMemberOfTheRecordIsOnAnA4Page)
{
    const THistoryRecord record = FullRecord();
    const QString pdf = Written(record);
    const QString text = PdfText(pdf);
    const QString flat = Unspaced(text);
    const QStringList expected = {
        // the register and its owner, the name exactly as the register reports it
        QStringLiteral("0012340149001"),
        QStringLiteral("0149"),
        QStringLiteral("ООО \"Ромашка\""),
        QStringLiteral("7701234567"),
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
        // the refused cell with its step
        QStringLiteral("Таблица 1, ряд 1, поле 13: запись отклонена (код 93)"),
        // the backup
        QStringLiteral("/home/eng/ecrdata/0012340149001/tables.json"),
        QStringLiteral("aa11bb22cc33dd44ee55ff6600778899aa11bb22cc33dd44ee55ff6600778899"),
        // how it ended, in words
        QStringLiteral("Ошибка обновления ПО"),
        QStringLiteral("Ошибка записи ПО в ККТ"),
        // and who signs
        QStringLiteral("(инженер)"),
        QStringLiteral("(заказчик)"),
        QStringLiteral("подпись"),
    };
    for (const QString &value : expected)
        EXPECT_TRUE(flat.contains(Unspaced(value))) << value.toStdString() << " not in:\n" << text.toStdString();
    const QString layout = PdfLayoutText(pdf);
    EXPECT_TRUE(LayoutLine(layout, QStringLiteral("Код завершения")).contains(QStringLiteral("3")));
    EXPECT_TRUE(LayoutLine(layout, QStringLiteral("ИНН")).contains(QStringLiteral("7701234567")));
    // A check that flashed says nothing of flashing nothing.
    EXPECT_FALSE(text.contains(QStringLiteral("не выполнялась"))) << text.toStdString();
    // The address never carries its credentials onto paper.
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(text.contains(QStringLiteral("abc")));
    // Words for the customer: nothing English beyond the technical names and the record's values.
    EXPECT_EQ(LatinWordsBeyond(text, TechnicalWords, RecordValues(record)), QStringList()) << text.toStdString();

    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    ASSERT_FALSE(pdfinfo.isEmpty()) << "pdfinfo is not installed (poppler-utils)";
    const QString info = RunProgram(pdfinfo, {pdf}).Out;
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
}

// Each step on a line of its own, in the order the record holds them, with its start and its end
// in the check's zone.
TEST(Certificate, StepsAreListedAsTheyHappenedWithTheirStartAndEnd)
{
    const QString layout = PdfLayoutText(Written(FullRecord()));
    struct Step
    {
        const char *Name, *Start, *End, *Result;
    };
    const Step steps[] = {
        {"Сохранение таблиц настроек", "16:10:05", "16:10:15", "выполнено"},
        {"Запись загрузчика", "16:10:16", "16:13:05", "выполнено"},
        {"Восстановление таблиц настроек", "16:12:55", "16:13:25", "выполнено"},
        {"Сохранение таблиц настроек", "16:13:30", "16:13:45", "выполнено"},
        {"Запись ПО", "16:13:46", "16:17:43", "выполнено"},
        {"Восстановление таблиц настроек", "16:17:45", "16:18:25", "выполнено"},
        {"Изменение таблиц настроек", "16:18:26", "16:19:32", "ошибка"},
    };
    qsizetype from = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.Name);
        // The row holds its start before its end; a long name may wrap before them.
        const QString row
            = QStringLiteral("%1[^\\n\\d]* +%2 +%3 +%4")
                  .arg(QRegularExpression::escape(QString::fromUtf8(step.Name)),
                       QRegularExpression::escape(QLatin1String(step.Start)),
                       QRegularExpression::escape(QLatin1String(step.End)), QString::fromUtf8(step.Result));
        const QRegularExpressionMatch match = QRegularExpression(row).match(layout, from);
        ASSERT_TRUE(match.hasMatch()) << "not found after " << from << " in\n" << layout.toStdString();
        from = match.capturedEnd();
    }
}

TEST(Certificate, WhatAnOlderRecordLacksShowsAsADash)
{
    // A record written before the backup's digest, the owner's number and the steps' times were kept.
    THistoryRecord r = FullRecord();
    r.BackupSha256.clear();
    r.PackageSha256.clear();
    r.Authenticity.clear();
    r.Inn.clear();
    for (THistoryStep &step : r.Steps)
        step.Time = step.Start = {};
    const QString layout = PdfLayoutText(Written(r));
    for (const QString &label : {QStringLiteral("SHA-256 файла"), QStringLiteral("SHA-256 пакета"),
                                 QStringLiteral("Подлинность пакета"), QStringLiteral("ИНН")}) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_TRUE(LayoutLine(layout, label).contains(QStringLiteral("—")));
    }
    // A step of an older record: neither start nor end.
    EXPECT_EQ(LayoutLine(layout, QStringLiteral("Запись загрузчика")).count(QStringLiteral("—")), 2)
        << layout.toStdString();
}

// Whatever a check ended with, the customer reads it in Russian: every outcome of the table and
// the ones that are no status, each authenticity, both methods and every step and result.
TEST(Certificate, EveryOutcomeAndStepIsInWords)
{
    THistoryRecord r = FullRecord();
    r.Steps.push_back({QStringLiteral("prompt"), QStringLiteral("declined"), r.Time, r.Time});
    r.Steps.push_back({QStringLiteral("verify"), QStringLiteral("skipped"), r.Time, r.Time});
    QStringList outcomes;
    for (const TExitStatusRow &row : ExitStatusTable())
        outcomes << QString::fromUtf8(row.Name);
    outcomes << QString::fromUtf8(PlannedOutcome.Name) << QString::fromUtf8(UnfinishedOutcome.Name)
             << QString::fromUtf8(NotCheckedOutcome.Name);
    const QStringList authenticities
        = {QStringLiteral("verified"), QStringLiteral("verified-offline"), QStringLiteral("unverified")};
    const QStringList methods = {QStringLiteral("dfu"), QStringLiteral("xmodem")};
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].toStdString());
        r.Outcome = outcomes[i];
        r.Authenticity = authenticities[i % authenticities.size()];
        r.Method = methods[i % methods.size()];
        const QString text = PlainText(r);
        EXPECT_TRUE(text.contains(OutcomeWords(r.Outcome))) << text.toStdString();
        EXPECT_EQ(LatinWordsBeyond(text, TechnicalWords, RecordValues(r)), QStringList()) << text.toStdString();
    }
    // Found offline from the verified cache: said so, in words.
    r.Authenticity = QStringLiteral("verified-offline");
    EXPECT_TRUE(PlainText(r).contains(QStringLiteral("сервер обновлений был недоступен")));
    // A name a newer version wrote falls back to its status's words.
    r.Outcome = QStringLiteral("some-new-way");
    r.ExitStatus = 2;
    EXPECT_TRUE(PlainText(r).contains(QStringLiteral("Ошибка обновления загрузчика")));
}

TEST(Certificate, ACheckThatFlashedNothingSaysSoPlainly)
{
    THistoryRecord r = FullRecord();
    r.Flash = {};
    r.After = r.Before;
    r.Steps = {{QStringLiteral("prompt"), QStringLiteral("declined"), r.Time, r.Time}};
    r.Outcome = QStringLiteral("not-updated");
    r.ExitStatus = 1;
    r.Message = QStringLiteral("ПО не было обновлено.");
    const QString text = PdfText(Written(r));
    EXPECT_TRUE(Unspaced(text).contains(
        Unspaced(QStringLiteral("Запись в ККТ не выполнялась: программное обеспечение ККТ не изменялось."))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("отклонено"))) << text.toStdString();
}

TEST(Certificate, AnAcceptedBackupMismatchIsOnRecord)
{
    THistoryRecord r = FullRecord();
    r.BackupMismatchAccepted = QStringLiteral("Ошибка при провертке таблицы: Общие [1]\r\nСтрока: 1 , столбец: 13");
    const QString text = PdfText(Written(r));
    const QString flat = Unspaced(text);
    EXPECT_TRUE(flat.contains(Unspaced(QStringLiteral("запись выполнена по решению пользователя"))))
        << text.toStdString();
    EXPECT_TRUE(flat.contains(Unspaced(QStringLiteral("Общие [1]")))) << text.toStdString();
    EXPECT_TRUE(flat.contains(Unspaced(QStringLiteral("Строка: 1 , столбец: 13")))) << text.toStdString();
    // Without one, the paper does not speak of it.
    EXPECT_FALSE(PlainText(FullRecord()).contains(QStringLiteral("по решению пользователя")));
}

TEST(Certificate, OutsideTextCannotBecomeMarkupOrControlCharacters)
{
    THistoryRecord r = FullRecord();
    r.Name = QStringLiteral("<b>Касса</b> &amp;\x1b[2J");
    // A right-to-left override would print the rest of the serial backwards.
    r.Serial = QStringLiteral("0012\u202E3401");
    r.Message = QStringLiteral("Ошибка\u2066 записи");
    r.Steps.back().Detail = QStringLiteral("Поле\u200F 13");
    const QString text = PdfText(Written(r));
    for (const char *shown :
         {"<b>Касса</b> &amp;\\x1B[2J", "0012\\u202E3401", "Ошибка\\u2066 записи", "Поле\\u200F 13"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << shown << " not in:\n" << text.toStdString();
    for (const char16_t mark : {u'\u202E', u'\u2066', u'\u200F', u'\x1b'})
        EXPECT_FALSE(text.contains(QChar(mark))) << int(mark);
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
