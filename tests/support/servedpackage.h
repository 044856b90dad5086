#pragma once

// A firmware package as the maker serves it: a source folder (images, rules.json) packed with
// tessaro-pack into www/firmware/pkg.zip, and the loopback test server with the catalogue
// www/firmware/firmwareinfo.txt, the endpoint registry and the support logger (its messages
// recorded in logger/, its CA in ca.pem).

#include "programrun.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tessaro::test {

class TServedPackage
{
public:
    // Fresh folders; nothing is packed or served yet.
    void Init()
    {
        Server.Stop();
        Work = NewTempDir(QStringLiteral("server"));
        Source = NewTempDir(QStringLiteral("source")) + QLatin1Char('/');
        QDir().mkpath(Work + QStringLiteral("/www/firmware"));
        QDir().mkpath(Work + QStringLiteral("/logger"));
    }

    void Rules(const QByteArray &text) { WriteFile(Source + QStringLiteral("rules.json"), text); }

    // The maker's side: Source encrypted into the served package.
    void Pack()
    {
        const TProgramRun pack = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                                            {QStringLiteral("build"), Source, PackagePath()}, {.WaitMs = 60000});
        ASSERT_TRUE(QFile::exists(PackagePath())) << pack.Out.toStdString();
    }
    QString PackagePath() const { return Work + QStringLiteral("/www/firmware/pkg.zip"); }

    // Serves the package (behaviour: the test server's --stall, --truncate ... options), the
    // registry and the logger; the catalogue's one entry points at packageUrl, or the package.
    void Start(const QStringList &behaviour = {}, const QString &packageUrl = {})
    {
        WriteFile(Work + QStringLiteral("/info.json"),
                  R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})");
        ASSERT_TRUE(Server.Start(QStringList {QStringLiteral("--root"), Work + QStringLiteral("/www"),
                                              QStringLiteral("--registry-info"), Work + QStringLiteral("/info.json"),
                                              QStringLiteral("--logger"), QStringLiteral("--logger-record"),
                                              Work + QStringLiteral("/logger"), QStringLiteral("--ca-out"),
                                              Work + QStringLiteral("/ca.pem")}
                                     + behaviour,
                                 {QStringLiteral("http"), QStringLiteral("registry"), QStringLiteral("logger")}))
            << Server.Error().toStdString();
        const QString url = packageUrl.isEmpty() ? Server.Url(QStringLiteral("/firmware/pkg.zip")) : packageUrl;
        WriteFile(Work + QStringLiteral("/www/firmware/firmwareinfo.txt"),
                  "ver2\r\nheader\r\nDemo package\r\n" + url.toUtf8() + "\r\nBootloader and firmware\r\n#\r\n");
    }

    QString CatalogueUrl() const { return Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")); }
    // The options that send tessaro-cli's reports to this server's registry and logger.
    QStringList ReportingOptions() const
    {
        return {QStringLiteral("--registry-url"), Server.Address(QStringLiteral("registry")) + u'/',
                QStringLiteral("--ca-file"), Work + QStringLiteral("/ca.pem")};
    }
    QString LoggerFolder() const { return Work + QStringLiteral("/logger"); }

    QString Work; // the server's side: www/, info.json, logger/, ca.pem
    QString Source; // the package's files before packing, with a trailing '/'
    TTestServer Server;
};

} // namespace tessaro::test
