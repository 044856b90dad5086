// tessaro-cli as a process against a server that answers, but too slowly or without end: a body
// dripped a few bytes a second is cut at the rate floor within the set time, and an unsigned
// package that never ends stops at the package bound. Nothing is flashed and nothing is kept.
#include "casename.h"
#include "clibench.h"
#include "package/inetutils.h"
#include "package/packagefiles.h"
#include "util/displaytext.h"

#include <QUrl>

using namespace tessaro;
using namespace tessaro::test;

namespace {

struct TServerCase
{
    const char *Name;
    QStringList Behaviour; // the test server's options
    int Exit;
    // What the output says; %1 is the catalogue's address, %2 the package's.
    QString Says;
};

class ADownloadThatDoesNotEnd : public CliBench, public ::testing::WithParamInterface<TServerCase>
{
public:
    void SetUp() override
    {
        CliBench::SetUp();
        OpenProgramRegistry()->setValue(NetSlowSecondsKey, 2);
        OpenProgramRegistry()->setValue(PackageMaxBytesKey, 1 << 20);
    }
    void TearDown() override
    {
        for (const QString &key : {NetSlowSecondsKey, PackageMaxBytesKey})
            OpenProgramRegistry()->remove(key);
        CliBench::TearDown();
    }
};

const QString Catalogue = QStringLiteral("/firmware/firmwareinfo.txt");
const QString PackageZip = QStringLiteral("/firmware/pkg.zip");

} // namespace

TEST_P(ADownloadThatDoesNotEnd, IsCutAndNothingIsFlashed)
{
    const TServerCase &c = GetParam();
    const QStringList ids = CreateVirtualBench({Register("0001110149000321")});
    Served.Start(c.Behaviour);
    // Credentials in the address: the message names it as it may be shown.
    QUrl catalogue(Served.CatalogueUrl());
    catalogue.setUserName(QStringLiteral("engineer"));
    catalogue.setPassword(QStringLiteral("S3cretPass"));

    const TProgramRun run = Run({QStringLiteral("--catalogue"), catalogue.toString(), QStringLiteral("--package"),
                                 QStringLiteral("1"), QStringLiteral("--yes"), QStringLiteral("--nolog")});
    const std::string all = run.All().toStdString();
    EXPECT_EQ(run.Exit, c.Exit) << all;
    QString says = c.Says;
    says.replace(QStringLiteral("%1"), DisplayUrl(catalogue.toString()))
        .replace(QStringLiteral("%2"), Served.Server.Url(PackageZip));
    EXPECT_TRUE(run.All().contains(says)) << all;
    EXPECT_FALSE(run.All().contains(QStringLiteral("S3cretPass"))) << all;
    // A 2 B/s drip would take minutes for the catalogue and hours for the package; the cut comes
    // after the 2 s the settings allow, with the start of the run around it.
    EXPECT_LT(run.Ms, 20000) << all;
    EXPECT_EQ(VirtualDeviceState(ids[0]).FlashCount, 0);
    EXPECT_FALSE(VirtualDeviceState(ids[0]).Dfu);
}

INSTANTIATE_TEST_SUITE_P(
    EdgesDownload, ADownloadThatDoesNotEnd,
    ::testing::Values(
        TServerCase {"catalogue dripped",
                     {QStringLiteral("--drip"), Catalogue + QStringLiteral("=2")},
                     10,
                     QStringLiteral("The download from %1 was stopped: less than 1024 bytes a second arrived for 2 s")},
        TServerCase {"package dripped",
                     {QStringLiteral("--drip"), PackageZip + QStringLiteral("=2")},
                     11,
                     QStringLiteral("The download from %2 was stopped: less than 1024 bytes a second arrived for 2 s")},
        TServerCase {"unsigned package without end",
                     {QStringLiteral("--endless"), PackageZip},
                     11,
                     QStringLiteral("Пакет %2 больше 1048576 байт (настройка Limits/PackageMaxBytes): загрузка "
                                    "остановлена.")}),
    CaseName<TServerCase>);
