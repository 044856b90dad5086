// Reporting as a user meets it: tessaro-cli updates a virtual register from a package served on
// loopback while the registry or the support logger misbehaves. The update must end as it would
// without reporting; after the first failed exchange nothing more is sent.
#include "loggerevents.h"
#include "telemetry_fixture.h"
#include "testfiles.h"

#include <QProcess>

namespace tessaro::test {
namespace {

struct TRun
{
    int Exit = -1;
    QString Output;
};

TRun RunProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QString Tool(const QString &name)
{
    return BuildDir() + QStringLiteral("/tools/") + name + QLatin1Char('/') + name;
}

class ReportingCliTest : public TTelemetryTest
{
protected:
    // A package with one firmware rule, C.1 build 22414 -> C.2 build 22500, as the maker builds it.
    void BuildPackage()
    {
        const QString source = Path(QStringLiteral("package"));
        QDir().mkpath(source);
        QDir().mkpath(Path(QStringLiteral("www/firmware")));
        ASSERT_EQ(RunProgram(Tool(QStringLiteral("mirvalt-emu")),
                             {QStringLiteral("image"), source + QStringLiteral("/fw.bin"), QStringLiteral("--firmware"),
                              QStringLiteral("C.2"), QStringLiteral("--build"), QStringLiteral("22500"),
                              QStringLiteral("--date"), QStringLiteral("2026-10-01")})
                      .Exit,
                  0);
        ASSERT_TRUE(QFile::copy(Tool(QStringLiteral("dfu-sim")), source + QStringLiteral("/dfu-util-static.exe")));
        WriteFile(source + QStringLiteral("/rules.json"),
                  R"({"RULES":[{"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                  R"("fwbuild":22500,"fwdate":"2026-10-01","savesetting":false,"info":"Firmware C.2"}]})");
        const TRun pack = RunProgram(Tool(QStringLiteral("tessaro-pack")),
                                     {QStringLiteral("build"), source, Path(QStringLiteral("www/firmware/pkg.zip"))});
        ASSERT_EQ(pack.Exit, 0) << pack.Output.toStdString();
        // Where the DFU tool is the user's own program, it is the stand-in here too.
        SetSetting(QStringLiteral("DfuTool"), Tool(QStringLiteral("dfu-sim")));
    }

    // A register on C.1 takes the package's firmware; one already on C.2 is only checked, which
    // sends the same kinds of reports without the minute of real waiting a flash costs.
    void CreateRegister(bool needsUpdate)
    {
        const TRun made = RunProgram(Tool(QStringLiteral("mirvalt-emu")),
                                     {QStringLiteral("create"), QStringLiteral("cli"), QStringLiteral("--firmware"),
                                      QLatin1String(needsUpdate ? "C.1" : "C.2"), QStringLiteral("--build"),
                                      QLatin1String(needsUpdate ? "22414" : "22500"), QStringLiteral("--bootloader"),
                                      QStringLiteral("106"), QStringLiteral("--force")});
        ASSERT_EQ(made.Exit, 0) << made.Output.toStdString();
    }

    QString Firmware()
    {
        const TRun shown
            = RunProgram(Tool(QStringLiteral("mirvalt-emu")), {QStringLiteral("show"), QStringLiteral("cli")});
        const auto state = nlohmann::json::parse(shown.Output.toStdString(), nullptr, false);
        if (state.is_discarded() || !state.contains("identity"))
            return shown.Output;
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

    TRun Update()
    {
        return RunProgram(BuildDir() + QStringLiteral("/src/cli/tessaro-cli"),
                          {QStringLiteral("--catalogue"), FServer.Url(QStringLiteral("/firmware/firmwareinfo.txt")),
                           QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--yes"),
                           QStringLiteral("--registry-url"), RegistryUrl() + QLatin1Char('/'),
                           QStringLiteral("--ca-file"), CaFile()});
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

        const TRun run = Update();
        EXPECT_EQ(run.Exit, 0) << run.Output.toStdString();
        EXPECT_TRUE(run.Output.contains(QStringLiteral("Установлена последняя версия ПО.")))
            << run.Output.toStdString();
        EXPECT_EQ(Firmware(), QStringLiteral("C.2 22500"));
        EXPECT_EQ(LoggerEvents(LoggerDir()), c.Reported);
        EXPECT_FALSE(ReadAll(HttpRecord()).contains("\"method\":\"POST\"")); // nothing reported in clear
    }
}

} // namespace
} // namespace tessaro::test
