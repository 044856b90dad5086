// A package made by tessaro-pack, served by tessaro-testserver, chosen from the catalogue,
// fetched, extracted, decrypted and its rules matched, as the start-up sequence does it.
#include "fakeui.h"
#include "package/catalogue.h"
#include "package/fwrules.h"
#include "package/inetutils.h"
#include "package/packagecache.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "programrun.h"
#include "support/testenv.h"
#include "testcontext.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessaro;
using tessaro::test::Pattern;
using tessaro::test::ReadAll;
using tessaro::test::TTestContext;
using tessaro::test::Ui;
using tessaro::test::WriteFile;

namespace {

// Runs the built tessaro-pack with up to 60 seconds to finish and with stdout kept apart from
// stderr, so Out can be parsed as JSON while messages land in Err.
tessaro::test::TProgramRun RunPack(const QStringList &arguments)
{
    return tessaro::test::RunProgram(tessaro::test::ToolPath(QStringLiteral("tessaro-pack")), arguments,
                                     {.WaitMs = 60000, .MergeChannels = false});
}

// Two rules. Level 1 names boot.bin with bootloader 0 and blver 140. Level 2 names fw.bin with
// bootloader 140, fwbuild 2100 and one table update. The FindRule and match expectations below are
// read against these numbers.
const QByteArray Rules = QStringLiteral(R"({"RULES":[
  {"level":1,"bootloader":0,"blver":140,"file":"boot.bin","info":"Загрузчик 140"},
  {"level":2,"bootloader":140,"file":"fw.bin","firmware":"C.1","fwver":"C.1","fwbuild":2100,
   "fwdate":"2026-11-30","savesetting":true,
   "updatetables":[{"table":17,"row":1,"field":4,"type":0,"value":1}]}
]})")
                             .toUtf8();

} // namespace

// Each test gets a fresh source folder holding FFiles and a fresh folder for the server to give
// out.
class PackageEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FSource = tessaro::test::NewTempDir(QStringLiteral("source"));
        FServed = tessaro::test::NewTempDir(QStringLiteral("served"));
        // Five source files: the rules, two firmware images and the tool, each a seeded pattern of
        // its own size, plus a .txt file that the end-to-end run expects to stay encrypted only.
        FFiles = {
            {QStringLiteral("rules.json"), Rules},           {QStringLiteral("boot.bin"), Pattern(4099, 1)},
            {QStringLiteral("fw.bin"), Pattern(70001, 2)},   {QStringLiteral("dfu-util-static.exe"), Pattern(33, 3)},
            {QStringLiteral("readme.txt"), "not decrypted"},
        };
        for (const auto &[name, bytes] : FFiles)
            WriteFile(FSource + QLatin1Char('/') + name, bytes);
    }

    QString FSource, FServed;
    QList<QPair<QString, QByteArray>> FFiles;
    tessaro::test::TTestServer FServer;
};

TEST_F(PackageEndToEnd, BuiltServedFetchedUnpackedAndMatched)
{
    TTestContext context;
    TPackageCache cache(context);
    // The archive is built inside the served root so the server gives it out at
    // /packages/fw-2100.zip, and its folder is made first.
    const QString archive = FServed + QStringLiteral("/packages/fw-2100.zip");
    QDir().mkpath(QFileInfo(archive).absolutePath());
    // No --password is given. The decryption below reproduces the source bytes only if the tool's
    // default password and PackagePassword of the context's settings agree.
    const tessaro::test::TProgramRun build = RunPack({QStringLiteral("build"), FSource, archive});
    ASSERT_EQ(build.Exit, 0) << build.Err.toStdString();

    // Each request the server gets is recorded here as one JSON line, and the file is read back at
    // the end.
    const QString record = tessaro::test::NewTempDir(QStringLiteral("record")) + QStringLiteral("/requests.jsonl");
    ASSERT_TRUE(FServer.Start({QStringLiteral("--root"), FServed, QStringLiteral("--record"), record}))
        << FServer.Error().toStdString();
    // The catalogue names the package by the address the server got.
    WriteFile(FServed + QStringLiteral("/firmware/firmwareinfo.txt"),
              QStringLiteral("ver2\r\nTessaro test catalogue\r\n// the only package\r\nВерсия 2100\r\n  %1  \r\n"
                             "Обновление для C.1\r\n#\r\n")
                  .arg(FServer.Url(QStringLiteral("/packages/fw-2100.zip")))
                  .toUtf8()
                  .prepend("\xEF\xBB\xBF"));

    // The fake UI answers the package choice with index 0, the catalogue's only entry.
    Ui().FirmwareChoices = {0};
    QString address;
    ASSERT_TRUE(
        SelectFirmwarePackage(context, cache, address, FServer.Url(QStringLiteral("/firmware/firmwareinfo.txt"))))
        << Ui().Messages.join(u'\n').toStdString();
    // In the catalogue the address is padded with two spaces on each side, so this equality shows
    // it is trimmed.
    EXPECT_EQ(address, FServer.Url(QStringLiteral("/packages/fw-2100.zip")));
    // Each description line comes back led by "\r\n", as the pack tool's catalogue output below
    // also shows.
    EXPECT_EQ(Ui().LastCatalogue.first().Description, QStringLiteral("\r\nОбновление для C.1"));

    // The steps run in start-up order. A fresh temporary folder is made, the archive is downloaded
    // into it under PackageArchiveName, the members are extracted under encrypt/, and then the
    // top-level files are decrypted beside it.
    const QString tempPath = CreateTempFolder();
    ASSERT_TRUE(DownloadToFile(address, tempPath + QLatin1String(PackageArchiveName)));
    // The downloaded bytes must equal the archive the tool built.
    EXPECT_EQ(ReadAll(tempPath + QLatin1String(PackageArchiveName)), ReadAll(archive));
    ExtractPackage(tempPath);
    DecryptPackage(tempPath, PackagePassword(context.Context.Settings));

    // Every source file must have its encrypted copy under encrypt/. Only readme.txt lacks a
    // decrypted copy at the top, and every other copy must equal the source bytes exactly.
    for (const auto &[name, bytes] : FFiles) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFile::exists(tempPath + QStringLiteral("encrypt/") + name));
        if (name.endsWith(QStringLiteral(".txt")))
            EXPECT_FALSE(QFile::exists(tempPath + name));
        else
            EXPECT_EQ(ReadAll(tempPath + name), bytes);
    }

    TFWRules rules;
    QString error;
    QStringList notes;
    // LoadRules reads the decrypted rules.json, and error carries the reason when it fails.
    ASSERT_TRUE(LoadRules(tempPath + QStringLiteral("rules.json"), rules, error, notes)) << error.toStdString();
    ASSERT_EQ(rules.size(), 2);
    // Both boot.bin and fw.bin were decrypted into tempPath, so every file the rules name is
    // present.
    EXPECT_TRUE(CheckRuleFiles(tempPath, rules));
    TECRFwInfo device;
    device.firmware = "C.1";
    device.build = 2000;
    device.bootloader = 135;
    // The level-1 rule (index 0) is expected to apply while bootloader 135 is below its blver 140.
    // At 140 it no longer applies, and the level-2 rule (index 1) applies instead while build 2000
    // is below its fwbuild 2100.
    EXPECT_EQ(FindRule(device, rules, 1), 0);
    EXPECT_EQ(FindRule(device, rules, 2), -1); // bootloader 135 is below the firmware's minimum
    device.bootloader = 140;
    EXPECT_EQ(FindRule(device, rules, 1), -1);
    EXPECT_EQ(FindRule(device, rules, 2), 1);
    device.build = 2100;
    EXPECT_EQ(FindRule(device, rules, 2), -1); // already there

    // Two requests reached the server, both as the program sends them.
    const QList<QByteArray> lines = ReadAll(record).trimmed().split('\n');
    // One request fetched the catalogue and one fetched the package, so the second line carries
    // the package's path.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["path"].toString(), "/packages/fw-2100.zip");

    RemoveTempFolder(tempPath);
    EXPECT_FALSE(QFileInfo::exists(tempPath));
    // No warning or error reached the user anywhere in the run.
    EXPECT_TRUE(Ui().Messages.isEmpty()) << Ui().Messages.join(u'\n').toStdString();
}

TEST_F(PackageEndToEnd, PackToolInspectsCataloguesAndRules)
{
    // The catalogue holds two entries, each ended by '#': One has one description line and Two has
    // none. bad.txt starts with ver1 and lists nothing.
    WriteFile(FServed + QStringLiteral("/firmware/firmwareinfo.txt"),
              "ver2\nheader\nOne\nhttp://h/1.zip\nfirst line\n#\nTwo\nhttp://h/2.zip\n#\n");
    WriteFile(FServed + QStringLiteral("/firmware/bad.txt"), "ver1\nheader\n");
    ASSERT_TRUE(FServer.Start({QStringLiteral("--root"), FServed})) << FServer.Error().toStdString();

    const QString catalogueFile = FServed + QStringLiteral("/firmware/firmwareinfo.txt");
    // The catalogue command takes both a local file and a URL, and must print the same two entries
    // for each.
    for (const QString &source : {catalogueFile, FServer.Url(QStringLiteral("/firmware/firmwareinfo.txt"))}) {
        SCOPED_TRACE(source.toStdString());
        const tessaro::test::TProgramRun run = RunPack({QStringLiteral("catalogue"), source});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const QJsonArray entries = QJsonDocument::fromJson(run.Out.toUtf8()).array();
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0].toObject()["name"].toString(), "One");
        EXPECT_EQ(entries[0].toObject()["url"].toString(), "http://h/1.zip");
        EXPECT_EQ(entries[0].toObject()["description"].toString(), "\r\nfirst line");
        EXPECT_EQ(entries[1].toObject()["description"].toString(), "");
    }
    // Each failure must exit 1 with its own message in stderr. The cases are a catalogue of the
    // wrong format, a path the server does not have, and a loopback port nothing listens on.
    const struct
    {
        QString source;
        const char *message;
    } failures[] = {
        {FServed + QStringLiteral("/firmware/bad.txt"), "Неверный формат"},
        {FServer.Url(QStringLiteral("/firmware/none.txt")), "Не удалось загрузить"},
        {QStringLiteral("http://127.0.0.1:%1/x.txt").arg(tessaro::test::TTestServer::UnusedLoopbackPort()),
         "произошла ошибка"},
    };
    for (const auto &f : failures) {
        const tessaro::test::TProgramRun run = RunPack({QStringLiteral("catalogue"), f.source});
        EXPECT_EQ(run.Exit, 1) << f.source.toStdString();
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(f.message))) << run.Err.toStdString();
    }

    const QString rulesFile = FSource + QStringLiteral("/rules.json");
    const tessaro::test::TProgramRun rules = RunPack({QStringLiteral("rules"), rulesFile});
    ASSERT_EQ(rules.Exit, 0) << rules.Err.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(rules.Out.toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject()["info"].toString(), QStringLiteral("Загрузчик 140"));
    EXPECT_EQ(list[1].toObject()["fwdate"].toString(), "2026-11-30");
    EXPECT_EQ(list[1].toObject()["updatetables"].toArray()[0].toObject()["field"].toInt(), 4);

    // Runs the match command on the source rules.json. Out holds the index of the matching rule,
    // or -1 if none matches.
    const auto match = [&](const char *firmware, const char *build, const char *bootloader, const char *level) {
        return RunPack({QStringLiteral("match"), rulesFile, QStringLiteral("--firmware"), QLatin1String(firmware),
                        QStringLiteral("--build"), QLatin1String(build), QStringLiteral("--bootloader"),
                        QLatin1String(bootloader), QStringLiteral("--level"), QLatin1String(level)});
    };
    // Build 2000 with bootloader 140 matches level 2 (index 1), and bootloader 139, below 140,
    // matches level 1 (index 0). Build 2100 matches nothing. A build that is not a number and
    // level 3 are argument errors and exit 2.
    EXPECT_EQ(match("C.1", "2000", "140", "2").Out.trimmed(), QStringLiteral("1"));
    EXPECT_EQ(match("C.1", "2000", "139", "1").Out.trimmed(), QStringLiteral("0"));
    EXPECT_EQ(match("C.1", "2100", "140", "2").Out.trimmed(), QStringLiteral("-1"));
    EXPECT_EQ(match("C.1", "x", "140", "2").Exit, 2);
    EXPECT_EQ(match("C.1", "1", "140", "3").Exit, 2);

    // A rule without its bootloader field makes the rules command exit 1 with a message naming the
    // field and the element's index 0.
    WriteFile(FSource + QStringLiteral("/broken.json"), R"({"RULES":[{"level":1,"file":"a"}]})");
    const tessaro::test::TProgramRun broken
        = RunPack({QStringLiteral("rules"), FSource + QStringLiteral("/broken.json")});
    EXPECT_EQ(broken.Exit, 1);
    EXPECT_TRUE(broken.Err.contains(QStringLiteral("Отсутствует поле \"bootloader\". Элемент: 0.")))
        << broken.Err.toStdString();
    // Text that is not JSON also makes the rules command exit 1.
    WriteFile(FSource + QStringLiteral("/notjson.json"), "{RULES");
    EXPECT_EQ(RunPack({QStringLiteral("rules"), FSource + QStringLiteral("/notjson.json")}).Exit, 1);
}
