// Reporting as a user meets it: tessaro-cli updates a virtual register from a package served on
// loopback while the registry or the support logger misbehaves. The update must end as it would
// without reporting; after the first failed exchange nothing more is sent.
#include "clifixture.h"
#include "loggerevents.h"
#include "telemetry_fixture.h"
#include "testfiles.h"

namespace tessaro::test {
namespace {

class ReportingCliTest : public CliFixture<TTelemetryTest>
{
protected:
    // A package with one firmware rule, C.1 build 22414 -> C.2 build 22500, as the maker builds it.
    void BuildPackage()
    {
        const QString source = Path(QStringLiteral("package"));
        QDir().mkpath(source);
        QDir().mkpath(Path(QStringLiteral("www/firmware")));
        ASSERT_EQ(Emu({QStringLiteral("image"), source + QStringLiteral("/fw.bin"), QStringLiteral("--firmware"),
                       QStringLiteral("C.2"), QStringLiteral("--build"), QStringLiteral("22500"),
                       QStringLiteral("--date"), QStringLiteral("2026-10-01")})
                      .Exit,
                  0);
        ASSERT_TRUE(QFile::copy(ToolPath(QStringLiteral("dfu-sim")), source + QStringLiteral("/dfu-util-static.exe")));
        WriteFile(source + QStringLiteral("/rules.json"),
                  R"({"RULES":[{"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                  R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":false,"info":"Firmware C.2"}]})");
        const TProgramRun pack
            = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                         {QStringLiteral("build"), source, Path(QStringLiteral("www/firmware/pkg.zip"))});
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
    }

    // A register on C.1 takes the package's firmware; one already on C.2 is only checked, which
    // sends the same kinds of reports.
    void CreateRegister(bool needsUpdate)
    {
        const TProgramRun made = Emu({QStringLiteral("create"), QStringLiteral("cli"), QStringLiteral("--firmware"),
                                      QLatin1String(needsUpdate ? "C.1" : "C.2"), QStringLiteral("--build"),
                                      QLatin1String(needsUpdate ? "22414" : "22500"), QStringLiteral("--bootloader"),
                                      QStringLiteral("106"), QStringLiteral("--force")});
        ASSERT_EQ(made.Exit, 0) << made.Out.toStdString();
    }

    QString Firmware()
    {
        const TProgramRun shown
            = RunProgram(ToolPath(QStringLiteral("mirvalt-emu")), {QStringLiteral("show"), QStringLiteral("cli")});
        const auto state = nlohmann::json::parse(shown.Out.toStdString(), nullptr, false);
        if (state.is_discarded() || !state.contains("identity"))
            return shown.Out;
        const auto &identity = state["identity"];
        return QStringLiteral("%1 %2")
            .arg(QString::fromStdString(identity.value("firmware", std::string())))
            .arg(identity.value("build", 0));
    }

    // Serves the package, the registry and the logger (with the logger's misbehaviour), and
    // writes the catalogue that names the package.
    void StartServices(const QStringList &misbehaviour)
    {
        StartRegistry(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})",
                      QStringList {QStringLiteral("--root"), Path(QStringLiteral("www")), QStringLiteral("--logger")}
                          + misbehaviour);
        WriteFile(Path(QStringLiteral("www/firmware/firmwareinfo.txt")),
                  "ver2\r\nheader\r\nC.2\r\n" + FServer.Url(QStringLiteral("/firmware/pkg.zip")).toUtf8()
                      + "\r\nFirmware C.2\r\n#\r\n");
    }

    TProgramRun Update()
    {
        return RunCli({QStringLiteral("--catalogue"), FServer.Url(QStringLiteral("/firmware/firmwareinfo.txt")),
                       QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--yes"),
                       QStringLiteral("--registry-url"), RegistryUrl() + QLatin1Char('/'), QStringLiteral("--ca-file"),
                       CaFile()});
    }
};

TEST_F(ReportingCliTest, AFailingServiceNeverEndsOrHoldsUpTheUpdate)
{
    struct TCase
    {
        const char *Name;
        QStringList Server;
        bool Flash;
        QStringList Reported; // what the logger received, in order
    };
    const QList<TCase> cases = {
        {"working service",
         {},
         false,
         {QStringLiteral("Start"), QStringLiteral("KkmDescription"), QStringLiteral("InstallResult:Skip"),
          QStringLiteral("Stop")}},
        {"Start answered 500",
         {QStringLiteral("--logger-status"), QStringLiteral("500")},
         true,
         {QStringLiteral("Start")}},
        {"stalled logger", {QStringLiteral("--logger-stall")}, false, {QStringLiteral("Start")}},
        {"stalled registry", {QStringLiteral("--registry-stall")}, false, {}},
        // The registry names a logger over plain http: the package server itself, which records all.
        {"logger address over http", {QStringLiteral("{http}")}, false, {}},
    };
    SetSetting(telemetry::TimeoutMsKey, 1000);
    BuildPackage();
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        CreateRegister(c.Flash);
        QDir(LoggerDir()).removeRecursively();
        QFile::remove(HttpRecord());
        const bool overHttp = c.Server == QStringList {QStringLiteral("{http}")};
        StartServices(overHttp ? QStringList() : c.Server);
        if (overHttp)
            WriteFile(Path(QStringLiteral("info.json")),
                      R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":")" + FServer.Address().toUtf8()
                          + R"(/"}]}}}})");

        const TProgramRun run = Update();
        EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(QStringLiteral("Установлена последняя версия ПО."))) << run.Out.toStdString();
        EXPECT_EQ(Firmware(), QStringLiteral("C.2 22500"));
        EXPECT_EQ(LoggerEvents(LoggerDir()), c.Reported);
        EXPECT_FALSE(ReadAll(HttpRecord()).contains("\"method\":\"POST\"")); // nothing reported in clear
    }
}

} // namespace
} // namespace tessaro::test
