// The certificate of a real update, as an engineer makes it: tessaro-cli updates a virtual
// register from the loopback test server (dfu-sim as the DFU tool) in two passes, the bootloader
// then the firmware, keeping its settings through both, then writes the certificate of that
// check from the history, which pdftotext reads back.
#include "app/updatehistory.h"
#include "clifixture.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualstate.h"
#include "pdftext.h"
#include "servedpackage.h"
#include "testenv.h"
#include "virtualdevice.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

constexpr const char *DeviceId = "kkt1";
const QString Serial = QStringLiteral("0001110149000123");
// The owner as the register reports it, quotes and all.
const QString Owner = QStringLiteral("ИП \"Вельтрона-Сервис\"");
const QString Inn = QStringLiteral("7701234567");

class CertificateTest : public CliFixture<>
{
protected:
    TServedPackage Served;

    void SetUp() override
    {
        CliFixture::SetUp();
        // The tests of one process share the history: each starts from none.
        for (const QString &file : HistoryFiles(HistoryFilePath()))
            QFile::remove(file);
        Served.Init();
        Emu({QStringLiteral("create"), DeviceId, QStringLiteral("--name"), Owner, QStringLiteral("--inn"), Inn});
        // A flash resets the settings, as a real register's does, so keeping them takes the backup.
        Emu({QStringLiteral("set"), DeviceId, QStringLiteral("profile.resetOnFlash=1"),
             QStringLiteral("profile.notInitialisedCode=120"), QStringLiteral("cell.1.1.13=12")});
        Emu({QStringLiteral("image"), Served.Source + QStringLiteral("boot.bin"), QStringLiteral("--bootloader"),
             QStringLiteral("106")});
        Emu({QStringLiteral("image"), Served.Source + QStringLiteral("fw.bin"), QStringLiteral("--firmware"),
             QStringLiteral("C.2"), QStringLiteral("--build"), QStringLiteral("22500"), QStringLiteral("--date"),
             QStringLiteral("2026-10-01")});
        Served.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"savesetting":true,)"
                     R"("info":"Bootloader 106"},)"
                     R"({"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                     R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":true,"info":"Firmware C.2"}]})");
        Served.Pack();
        Served.Start();
    }

    void TearDown() override
    {
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    QStringList UpdateArgs() const
    {
        return QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                            QStringLiteral("1"), QStringLiteral("--yes")}
        + Served.ReportingOptions();
    }
};

} // namespace

TEST_F(CertificateTest, ATwoPassUpdatesCertificateHoldsItsRecordInWords)
{
    const TProgramRun update = RunCli(UpdateArgs());
    ASSERT_EQ(update.Exit, 0) << update.Out.toStdString();
    const virt::TVirtualState device = VirtualDeviceState(QString::fromLatin1(DeviceId));
    ASSERT_EQ(device.Bootloader, 106);
    ASSERT_EQ(device.Firmware, QStringLiteral("C.2"));
    ASSERT_EQ(device.Table(1)->Fields[12].Ints[0], 12) << "the settings were not kept";
    const THistoryRead history = ReadHistory(HistoryFilePath());
    ASSERT_EQ(history.Records.size(), 1u);
    const THistoryRecord &r = history.Records[0];
    ASSERT_EQ(r.Serial, Serial);
    ASSERT_FALSE(r.BackupSha256.isEmpty());
    // The owner's name is recorded as the register reports it.
    EXPECT_EQ(r.Name, Owner);

    const QString pdf = NewTempDir(QStringLiteral("out")) + QStringLiteral("/x.pdf");
    const TProgramRun written = RunCli({QStringLiteral("history"), QStringLiteral("--certificate"),
                                        QStringLiteral("--last"), QStringLiteral("-o"), pdf});
    ASSERT_EQ(written.Exit, 0) << written.Out.toStdString();
    EXPECT_TRUE(written.Out.contains(pdf)) << written.Out.toStdString();

    const QString text = PdfText(pdf);
    const QString flat = Unspaced(text);
    const QStringList fields = {r.Serial,
                                r.Model,
                                Owner,
                                r.Time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                r.ProgramVersion,
                                r.PackageUrl,
                                r.PackageSha256,
                                r.Before.Firmware,
                                r.Before.Build,
                                r.Before.Date,
                                r.Before.Bootloader,
                                r.After.Firmware,
                                r.After.Build,
                                r.After.Date,
                                r.After.Bootloader,
                                r.BackupFile,
                                r.BackupSha256,
                                r.Message,
                                QStringLiteral("Установлена последняя версия ПО")};
    for (const QString &field : fields) {
        ASSERT_FALSE(field.isEmpty()) << "the record lacks a field the test checks:\n" << HistoryLine(r).toStdString();
        EXPECT_TRUE(flat.contains(Unspaced(field))) << field.toStdString() << " not in:\n" << text.toStdString();
    }
    // The taxpayer number as the register reports it, on the record and on its row.
    const QString layout = PdfLayoutText(pdf);
    const QString innRow = LinesWith(layout, QStringLiteral("ИНН")).value(0);
    EXPECT_EQ(r.Inn, Inn);
    EXPECT_TRUE(innRow.contains(Inn)) << layout.toStdString();

    // Both passes, each step on its row in the order the record holds them, with its start and end.
    QStringList names;
    for (const THistoryStep &step : r.Steps)
        names << step.Name;
    EXPECT_TRUE(names.contains(QStringLiteral("bootloader"))) << names.join(u' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("firmware"))) << names.join(u' ').toStdString();
    const QStringList rows = LinesWith(layout, QStringLiteral("выполнено"));
    ASSERT_EQ(rows.size(), qsizetype(r.Steps.size())) << layout.toStdString();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const THistoryStep &step = r.Steps[size_t(i)];
        SCOPED_TRACE(rows[i].toStdString());
        EXPECT_EQ(step.Result, QStringLiteral("ok"));
        EXPECT_TRUE(rows[i].trimmed().startsWith(QString::number(i + 1) + u' '));
        ASSERT_TRUE(step.Start.isValid() && step.Time.isValid());
        EXPECT_LE(step.Start, step.Time);
        if (i > 0) { // in the order they happened
            EXPECT_LE(r.Steps[size_t(i) - 1].Start, step.Start);
        }
        const QString start = step.Start.toString(QStringLiteral("HH:mm:ss"));
        const QString end = step.Time.toString(QStringLiteral("HH:mm:ss"));
        EXPECT_TRUE(rows[i].contains(QRegularExpression(
            QStringLiteral("%1 +%2").arg(QRegularExpression::escape(start), QRegularExpression::escape(end)))));
    }
    // A run without the maker's root is unverified, and the page says so.
    EXPECT_EQ(r.Authenticity, QStringLiteral("unverified"));
    EXPECT_TRUE(text.contains(QStringLiteral("не проверена"))) << text.toStdString();
    // Words for the customer: no English beyond the technical names and the record's own values.
    const QStringList technical = {QStringLiteral("SHA"), QStringLiteral("USB"), QStringLiteral("DFU"),
                                   QStringLiteral("UTC"), QStringLiteral("Tessaro")};
    const QStringList values
        = {r.Serial,       r.Model,           r.ProgramVersion, r.PackageUrl,  r.PackageSha256, r.BackupFile,
           r.BackupSha256, r.Before.Firmware, r.After.Firmware, r.Before.Date, r.After.Date};
    EXPECT_EQ(LatinWordsBeyond(text, technical, values), QStringList()) << text.toStdString();

    // The same check by its number and by its register gives the same document's text.
    const QString numbered = pdf + QStringLiteral(".1.pdf");
    ASSERT_EQ(RunCli({QStringLiteral("history"), QStringLiteral("--certificate"), QStringLiteral("--serial"), Serial,
                      QStringLiteral("1"), QStringLiteral("-o"), numbered})
                  .Exit,
              0);
    EXPECT_EQ(PdfText(numbered), text);
}

TEST_F(CertificateTest, AskingForACheckTheHistoryLacksOrAnUnwritableFileFails)
{
    const TProgramRun update = RunCli(UpdateArgs());
    ASSERT_EQ(update.Exit, 0) << update.Out.toStdString();
    const QString out = NewTempDir(QStringLiteral("out"));
    QFile blocker(out + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const struct
    {
        QStringList Args;
        int Exit;
        QString Says;
    } cases[] = {
        {{QStringLiteral("2")}, 18, QStringLiteral("no check number 2")},
        {{QStringLiteral("0")}, 18, QStringLiteral("no check number 0")},
        {{QStringLiteral("--serial"), QStringLiteral("999")}, 18, QStringLiteral("holds no check of register 999")},
        {{QStringLiteral("--last")}, 19, QStringLiteral("blocker")},
        {{QStringLiteral("--last"), QStringLiteral("1")}, 64, QStringLiteral("--last and a check number")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Args.join(u' ').toStdString());
        const QString pdf = c.Exit == 19 ? out + QStringLiteral("/blocker/x.pdf") : out + QStringLiteral("/x.pdf");
        const TProgramRun run
            = RunCli(QStringList {QStringLiteral("history"), QStringLiteral("--certificate"), QStringLiteral("-o"), pdf}
                     + c.Args);
        EXPECT_EQ(run.Exit, c.Exit) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(c.Says)) << run.Out.toStdString();
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

} // namespace tessaro::test
