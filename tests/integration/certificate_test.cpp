// The certificate of a real update, as an engineer makes it: tessaro-cli updates a virtual
// register from the loopback test server (dfu-sim as the DFU tool), then writes the certificate
// of that check from the history, which pdftotext reads back.
#include "app/updatehistory.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualstate.h"
#include "pdftext.h"
#include "programrun.h"
#include "servedpackage.h"
#include "testenv.h"
#include "util/settings.h"
#include "virtualdevice.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tessaro::test {
namespace {

constexpr const char *DeviceId = "kkt1";
const QString Serial = QStringLiteral("0001110149000123");

class CertificateTest : public ::testing::Test
{
protected:
    QString Program; // the folder of this test's tessaro-cli, which holds its ecrdata/
    TServedPackage Served;

    void SetUp() override
    {
        RemoveVirtualDevices();
        Served.Init();
        Program = NewTempDir(QStringLiteral("program"));
        // ecrdata/ is kept beside the executable, so the test runs its own link of it.
        ASSERT_EQ(::link(QFile::encodeName(CliPath()).constData(), QFile::encodeName(Cli()).constData()), 0);
        OpenProgramRegistry()->setValue(QStringLiteral("DfuTool"), ToolPath(QStringLiteral("dfu-sim")));
        Emu({QStringLiteral("create"), DeviceId});
        Emu({QStringLiteral("image"), Served.Source + QStringLiteral("fw.bin"), QStringLiteral("--firmware"),
             QStringLiteral("C.2"), QStringLiteral("--build"), QStringLiteral("22500"), QStringLiteral("--date"),
             QStringLiteral("2026-10-01")});
        Served.Rules(R"({"RULES":[{"level":2,"bootloader":105,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                     R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":true,"info":"Firmware C.2"}]})");
        Served.Pack();
        Served.Start();
    }

    void TearDown() override
    {
        OpenProgramRegistry()->remove(QStringLiteral("DfuTool"));
        Served.Server.Stop();
    }

    QString Cli() const { return Program + QStringLiteral("/tessaro-cli"); }
    QStringList UpdateArgs() const
    {
        return QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                            QStringLiteral("1"), QStringLiteral("--yes")}
        + Served.ReportingOptions();
    }
    TProgramRun RunCli(const QStringList &args)
    {
        TProgramOptions options;
        options.WorkDir = Program;
        options.WaitMs = 180000;
        return RunProgram(Cli(), args, options);
    }

    void Emu(const QStringList &args)
    {
        const TProgramRun run = RunProgram(ToolPath(QStringLiteral("mirvalt-emu")), args);
        ASSERT_EQ(run.Exit, 0) << run.Out.toStdString();
    }
};

} // namespace

TEST_F(CertificateTest, TheLastUpdatesCertificateHoldsEveryFieldOfItsRecord)
{
    const TProgramRun update = RunCli(UpdateArgs());
    ASSERT_EQ(update.Exit, 0) << update.Out.toStdString();
    const THistoryRead history = ReadHistory(HistoryFilePath());
    ASSERT_EQ(history.Records.size(), 1u);
    const THistoryRecord &r = history.Records[0];
    ASSERT_EQ(r.Serial, Serial);
    ASSERT_FALSE(r.BackupSha256.isEmpty());

    const QString pdf = NewTempDir(QStringLiteral("out")) + QStringLiteral("/x.pdf");
    const TProgramRun written = RunCli({QStringLiteral("history"), QStringLiteral("--certificate"),
                                        QStringLiteral("--last"), QStringLiteral("-o"), pdf});
    ASSERT_EQ(written.Exit, 0) << written.Out.toStdString();
    EXPECT_TRUE(written.Out.contains(pdf)) << written.Out.toStdString();

    const QString text = PdfText(pdf);
    const QString flat = Unspaced(text);
    QStringList fields = {r.Serial,
                          r.Model,
                          r.Name,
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
                          r.Outcome,
                          r.Message};
    for (const THistoryStep &step : r.Steps)
        fields << step.Time.toString(QStringLiteral("HH:mm:ss"));
    for (const QString &field : fields) {
        ASSERT_FALSE(field.isEmpty()) << "the record lacks a field the test checks:\n" << HistoryLine(r).toStdString();
        EXPECT_TRUE(flat.contains(Unspaced(field))) << field.toStdString() << " not in:\n" << text.toStdString();
    }
    // A run without the maker's root is unverified, and the page says so.
    EXPECT_EQ(r.Authenticity, QStringLiteral("unverified"));
    EXPECT_TRUE(text.contains(QStringLiteral("не проверена"))) << text.toStdString();
    // One line per step, each with its result.
    EXPECT_EQ(text.count(QStringLiteral("выполнено")), qsizetype(r.Steps.size())) << text.toStdString();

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
