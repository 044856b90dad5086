// tessaro-cli run in-process against a virtual register and a package served on loopback: every
// documented exit status, and every usage error, comes with the message that explains it.
#include "app/exitstatus.h"
#include "app/updatehistory.h"
#include "cli/clirun.h"
#include "device/logicaldevices.h"
#include "device/virtual/virtualcodes.h"
#include "package/packagecache.h"
#include "package/trustedfetch.h"
#include "servedpackage.h"
#include "tables/devicelock.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "telemetry/telemetrysettings.h"
#include "tessaro/version.h"
#include "testfiles.h"
#include "util/fileio.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QTextStream>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

struct TCliResult
{
    int Status = -1;
    QString Output; // standard output, then standard error
};

// A file that even root cannot delete while the object lives: immutable (as chattr +i makes it)
// for root, in a folder without write permission for anyone else.
class TUndeletableFile
{
public:
    explicit TUndeletableFile(const QString &path)
        : FPath(path)
        , FFolder(QFileInfo(path).absolutePath())
    {
        EXPECT_TRUE(QDir().mkpath(FFolder));
        WriteFile(FPath, "kept");
        if (::geteuid() == 0) {
            FImmutable = SetImmutable(true);
            EXPECT_TRUE(FImmutable) << "the file system refuses the immutable flag";
        } else {
            EXPECT_EQ(::chmod(QFile::encodeName(FFolder).constData(), 0555), 0);
        }
    }
    ~TUndeletableFile()
    {
        if (FImmutable)
            SetImmutable(false);
        else
            ::chmod(QFile::encodeName(FFolder).constData(), 0755);
    }
    TUndeletableFile(const TUndeletableFile &) = delete;
    TUndeletableFile &operator=(const TUndeletableFile &) = delete;

private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(FPath).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    QString FPath, FFolder;
    bool FImmutable = false;
};

class CliRunTest : public WorkflowTest
{
public:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        Served.Init();
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500));
        for (const char *name : {"boot.bin", "fw.bin"})
            ASSERT_TRUE(QFile::copy(Package + QLatin1String(name), Served.Source + QLatin1String(name)));
        Served.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"info":"Bootloader"},)"
                     R"({"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                     R"("fwbuild":22500,"info":"Firmware"}]})");
        Served.Pack();
        Served.Start();
        // A package whose rules go round: C.1 -> C.2 -> C.1, each allowed to go down.
        const QString loop = NewTempDir(QStringLiteral("loop")) + QLatin1Char('/');
        WriteImage(QStringLiteral("back.bin"), FirmwareImage(QStringLiteral("C.1"), 22414));
        for (const char *name : {"fw.bin", "back.bin"})
            ASSERT_TRUE(QFile::copy(Package + QLatin1String(name), loop + QLatin1String(name)));
        WriteFile(loop + QStringLiteral("rules.json"),
                  R"({"RULES":[{"level":2,"bootloader":100,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                  R"("fwbuild":22500,"downallowed":true},{"level":2,"bootloader":100,"file":"back.bin",)"
                  R"("firmware":"C.2","fwver":"C.1","fwbuild":22414,"downallowed":true}]})");
        const TProgramRun pack
            = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                         {QStringLiteral("build"), loop, Served.Work + QStringLiteral("/www/firmware/loop.zip")});
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
        WriteFile(Served.Work + QStringLiteral("/www/firmware/loop.txt"),
                  "ver2\r\nheader\r\nLoop package\r\n"
                      + Served.Server.Url(QStringLiteral("/firmware/loop.zip")).toUtf8() + "\r\nLoop\r\n#\r\n");
        // A second catalogue whose one entry cannot be downloaded.
        WriteFile(Served.Work + QStringLiteral("/www/firmware/gone.txt"),
                  "ver2\r\nheader\r\nGone package\r\n"
                      + Served.Server.Url(QStringLiteral("/firmware/gone.zip")).toUtf8() + "\r\nNothing\r\n#\r\n");
    }

    // A register as a new one is, changed by the row, and nothing left from the row before.
    void FreshRegister(const std::function<void(virt::TVirtualState &)> &change)
    {
        Held.reset();
        RemoveVirtualDevices();
        SetTablesBaseFolders(NewTempDir(QStringLiteral("tables")));
        virt::TNewDeviceOptions options;
        options.Id = QString::fromLatin1(DeviceId);
        State = virt::NewVirtualState(options);
        if (change)
            change(State);
        SaveDevice();
    }

    TCliResult Run(const QStringList &arguments, const QString &typed)
    {
        QString outText, errText, inText = typed;
        QTextStream out(&outText), err(&errText), in(&inText);
        TCliResult result;
        result.Status = RunCli(QStringList {QStringLiteral("tessaro-cli")} + arguments, out, err, in);
        out.flush();
        err.flush();
        result.Output = outText + errText;
        Ctx.Driver.Reset();
        return result;
    }

    // The whole update from the served catalogue, never reporting beyond loopback.
    QStringList Update(const QStringList &extra, const QString &catalogue = {}) const
    {
        return QStringList {QStringLiteral("--catalogue"), catalogue.isEmpty() ? Served.CatalogueUrl() : catalogue,
                            QStringLiteral("--package"), QStringLiteral("1"), QStringLiteral("--nolog")}
        + extra;
    }

    TServedPackage Served;
    std::unique_ptr<TDeviceLock> Held; // another run's lock on the register
    std::unique_ptr<TUndeletableFile> Stuck;
};

virt::TFaultEntry Fault(TMirvaltMethod method, int code)
{
    virt::TFaultEntry fault;
    fault.Method = MirvaltMethodText(method);
    fault.Code = code;
    return fault;
}

} // namespace

TEST_F(CliRunTest, EveryExitStatusComesWithItsMessage)
{
    struct Row
    {
        const char *Name;
        QStringList Arguments;
        int Status;
        QString Message; // the output holds it
        int Flashes = 0; // the register was flashed this often
        std::function<void(virt::TVirtualState &)> Device = nullptr; // before it is saved
        std::function<void(CliRunTest &)> Before = nullptr; // once it is registered
        QString Typed = {}; // standard input
        std::function<void(CliRunTest &)> After = nullptr; // puts back what Before changed
    };
    const QString yes = QStringLiteral("--yes");
    const auto fault = [](TMirvaltMethod method, int code) {
        return [=](virt::TVirtualState &s) {
            s.Faults.push_back(Fault(method, code));
        };
    };
    const auto upToDate = [](virt::TVirtualState &s) {
        s.Bootloader = 106;
        s.Firmware = QStringLiteral("C.2");
        s.Build = 22500;
    };
    const auto lockedByAnotherRun = [](CliRunTest &t) {
        t.Held = TDeviceLock::TryAcquire(t.State.Serial());
        ASSERT_TRUE(t.Held);
    };
    const auto secondDevice = [](CliRunTest &t) {
        virt::TLogicalDevice second;
        second.Name = QStringLiteral("Касса 2");
        second.VirtualDevice = t.State.Id;
        ASSERT_EQ(virt::WriteLogicalDevice(1, second), 1);
    };
    const QString busy = DeviceBusyText(State.Serial());
    const QString latest = QStringLiteral("info: Установлена последняя версия ПО.");
    const QString tablesUsage = QStringLiteral("usage: tessaro-cli [options] tables save|verify|restore");
    // clang-format off
    const std::vector<Row> rows = {
        {"help", {QStringLiteral("--help")}, 0,
         QStringLiteral("Exit status:\n0 the device runs the latest version; 1 not updated (declined)")},
        {"version", {QStringLiteral("--version")}, 0, QStringLiteral("tessaro-cli ") + QLatin1String(TessaroVersion)},
        {"bootloader and firmware updated", Update({yes}), 0, latest, 2},
        {"already the latest", Update({}), 0, latest, 0, upToDate},
        {"tables saved", {QStringLiteral("tables"), QStringLiteral("save")}, 0, QStringLiteral("info: Tables saved.")},
        {"update declined", Update({}), 1, QStringLiteral("info: ПО не было обновлено."), 0, nullptr, nullptr,
         QStringLiteral("n\n")},
        {"bootloader step failed", Update({yes}), 2, QStringLiteral("message: Can not set DFU mode."), 0,
         fault(TMirvaltMethod::SetDFUMode, 2)},
        {"firmware step failed", Update({yes}), 3, QStringLiteral("message: Can not set DFU mode."), 0,
         [&](virt::TVirtualState &s) { s.Bootloader = 106; fault(TMirvaltMethod::SetDFUMode, 2)(s); }},
        {"unsupported model", Update({yes}), 4,
         QStringLiteral("message: Мы очень сожалеем но данная модель ККТ не поддерживается."), 0,
         [](virt::TVirtualState &s) { s.SetCellText(18, 1, 1, QStringLiteral("0001110999000123")); }},
        {"no answer", Update({yes}), 5, QStringLiteral("error: Не удалось соединиться с ККТ"), 0,
         fault(TMirvaltMethod::GetECRStatus, virt::VirtualCode::NoAnswer)},
        {"wrong mode", Update({yes}), 6,
         QStringLiteral("error: ККТ на связи. Однако в данном режиме перепрошивка невозможна."), 0,
         [](virt::TVirtualState &s) { s.Mode = 2; }},
        {"bootloader version unreadable", Update({yes}), 7,
         QStringLiteral("error: ККТ на связи. Однако не удалось прочитать версию загрузчика"), 0,
         fault(TMirvaltMethod::ReadLoaderVersion, 1)},
        {"device row that cannot be chosen", Update({yes, QStringLiteral("--device"), QStringLiteral("1")}), 8,
         QStringLiteral("error: device 1 cannot be chosen"), 0, nullptr,
         [](CliRunTest &t) {
             virt::TLogicalDevice second;
             second.Name = QStringLiteral("Касса по сети");
             second.ConnectionType = ConnectionTcpSocket;
             second.VirtualDevice = t.State.Id;
             ASSERT_EQ(virt::WriteLogicalDevice(1, second), 1);
         }},
        {"pending backup that cannot be restored", Update({yes}), 9, QStringLiteral("tables.pending повреждён: ошибка в записи JSON"), 0, nullptr,
         [](CliRunTest &t) {
             const QString path = PrepareTablesFile(t.State.Serial());
             WriteFile(path, "not a backup");
             MarkBackupPending(path);
         }},
        {"rules that go round", {QStringLiteral("plan"), QStringLiteral("--catalogue"),
                                 Served.Server.Url(QStringLiteral("/firmware/loop.txt")), QStringLiteral("--package"),
                                 QStringLiteral("1")}, 17, QStringLiteral("Правила пакета 0, 1"), 0,
         [](virt::TVirtualState &s) { s.Bootloader = 106; }},
        {"catalogue not found", Update({yes}, Served.Server.Url(QStringLiteral("/firmware/none.txt"))), 10,
         QStringLiteral("error: Не удалось загрузить файл с описанием програмного обеспечения.")},
        {"no such package", Update({yes, QStringLiteral("--package"), QStringLiteral("7")}), 10,
         QStringLiteral("error: no package 7 in the catalogue")},
        {"package not downloaded", Update({yes}, Served.Server.Url(QStringLiteral("/firmware/gone.txt"))), 11,
         QStringLiteral("error: Не удалось скачать файл прошивки.")},
        {"tables verified without a backup", {QStringLiteral("tables"), QStringLiteral("verify")}, 12,
         QStringLiteral("tables.json не найден!")},
        {"tables restored from a missing file",
         {QStringLiteral("tables"), QStringLiteral("restore"), QStringLiteral("--from"), QStringLiteral("/nonexistent/t.json")},
         12, QStringLiteral("error: Файл /nonexistent/t.json не найден!")},
        {"cache that cannot be emptied", {QStringLiteral("cache"), QStringLiteral("clear")}, 14,
         QStringLiteral("error: the cache folder ") + QDir::toNativeSeparators(DefaultCacheFolder())
             + QStringLiteral(" could not be emptied"), 0, nullptr,
         [](CliRunTest &t) { t.Stuck = std::make_unique<TUndeletableFile>(DefaultCacheFolder() + QStringLiteral("/stuck")); },
         {}, [](CliRunTest &t) { t.Stuck.reset(); }},
        {"certificate of a check the history does not hold",
         {QStringLiteral("history"), QStringLiteral("--certificate"), QStringLiteral("999"), QStringLiteral("-o"),
          QDir::tempPath() + QStringLiteral("/never.pdf")}, 18,
         QStringLiteral("error: There is no check number 999 in the history")},
        {"certificate into a folder that does not exist",
         {QStringLiteral("history"), QStringLiteral("--certificate"), QStringLiteral("--last"), QStringLiteral("-o"),
          QStringLiteral("/nonexistent/act.pdf")}, 19, QStringLiteral("error: Cannot write \"/nonexistent/act.pdf\"")},
        {"history that cannot be read", {QStringLiteral("history")}, 15,
         QStringLiteral("error: Cannot read \"") + QDir::toNativeSeparators(HistoryFilePath()), 0, nullptr,
         [](CliRunTest &) { QFile::remove(HistoryFilePath()); ASSERT_TRUE(QDir().mkpath(HistoryFilePath())); },
         {}, [](CliRunTest &) { ASSERT_TRUE(QDir(HistoryFilePath()).removeRecursively()); }},
        {"device number past two registered", Update({yes, QStringLiteral("--device"), QStringLiteral("5")}), 16,
         QStringLiteral("error: Логического устройства с номером 5 нет: настроено устройств: 2 (номера от 0 до 1)."),
         0, nullptr, secondDevice},
        {"device number past the only one", Update({yes, QStringLiteral("--device"), QStringLiteral("1")}), 16,
         QStringLiteral("error: Логического устройства с номером 1 нет: настроено устройств: 1 (номера от 0 до 0).")},
        {"tables on a device number past the list",
         {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("--device"), QStringLiteral("2")}, 16,
         QStringLiteral("error: Логического устройства с номером 2 нет: настроено устройств: 2"), 0, nullptr,
         secondDevice},
        {"update of a register another run holds", Update({yes}), 13, QStringLiteral("error: ") + busy, 0, nullptr,
         lockedByAnotherRun},
        {"tables save on a register another run holds", {QStringLiteral("tables"), QStringLiteral("save")}, 13,
         QStringLiteral("error: ") + busy, 0, nullptr, lockedByAnotherRun},
        {"unknown option", {QStringLiteral("--colour")}, 64, QStringLiteral("Unknown option 'colour'.")},
        {"option without its value", {QStringLiteral("--package")}, 64, QStringLiteral("Missing value after '--package'.")},
        {"unknown method", {QStringLiteral("--method"), QStringLiteral("usb")}, 64,
         QStringLiteral("--method must be dfu or xmodem")},
        {"unknown tables task", {QStringLiteral("tables"), QStringLiteral("load")}, 64, tablesUsage},
        {"tables task too long", {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("now")}, 64,
         tablesUsage},
        {"task other than tables", {QStringLiteral("update")}, 64, tablesUsage},
        {"--from outside tables restore", {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("--from"),
                                           QStringLiteral("t.json")}, 64,
         QStringLiteral("--from is for tables restore only")},
        {"device row that is not a number", Update({QStringLiteral("--device"), QStringLiteral("abc")}), 64,
         QStringLiteral("--device must be a row number from 0")},
        {"negative device row", Update({QStringLiteral("--device"), QStringLiteral("-1")}), 64,
         QStringLiteral("--device must be a row number from 0")},
        {"device for the cache", {QStringLiteral("cache"), QStringLiteral("list"), QStringLiteral("--device"),
                                  QStringLiteral("1")}, 64,
         QStringLiteral("--device is for the update and tables tasks only")},
        {"certificate without its file", {QStringLiteral("history"), QStringLiteral("--certificate")}, 64,
         QStringLiteral("usage: tessaro-cli history --certificate")},
        {"certificate of a check that is no number", {QStringLiteral("history"), QStringLiteral("--certificate"),
                                                      QStringLiteral("last"), QStringLiteral("-o"), QStringLiteral("a.pdf")}, 64,
         QStringLiteral("usage: tessaro-cli history --certificate")},
        {"certificate's file without the certificate", {QStringLiteral("history"), QStringLiteral("-o"),
                                                         QStringLiteral("a.pdf")}, 64,
         QStringLiteral("-o is for history --certificate only")},
    };
    // clang-format on

    std::set<int> shown;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        FreshRegister(row.Device);
        if (row.Before)
            row.Before(*this);
        const TCliResult result = Run(row.Arguments, row.Typed);
        if (row.After)
            row.After(*this);
        shown.insert(result.Status);
        EXPECT_EQ(result.Status, row.Status) << result.Output.toStdString();
        EXPECT_TRUE(result.Output.contains(row.Message)) << result.Output.toStdString();
        EXPECT_EQ(Device().FlashCount, row.Flashes);
        // The run leaves the process-wide user interface as it found it.
        EXPECT_EQ(&UserInterface(), &Ui());
    }
    // A status with no run that ends with it is not known to be reachable, nor its message right.
    for (const TExitStatusRow &status : ExitStatusTable())
        EXPECT_TRUE(shown.count(int(status.Status))) << "no row ends with " << status.Name;
}

// A run's own trust root and service addresses reach that run alone: the process's settings never
// hold them, so the next run in the same process works from the settings again.
TEST_F(CliRunTest, RunOptionsStayWithTheirRun)
{
    FreshRegister([](virt::TVirtualState &s) {
        s.Bootloader = 106;
        s.Firmware = QStringLiteral("C.2");
        s.Build = 22500;
    });
    const QString missing = NewTempDir(QStringLiteral("root")) + QStringLiteral("/root.json");
    const TCliResult refused
        = Run(Update({QStringLiteral("--trust-root"), missing, QStringLiteral("--registry-url"),
                      QStringLiteral("https://127.0.0.1:9/"), QStringLiteral("--ca-file"), missing}),
              {});
    EXPECT_EQ(refused.Status, int(TExitStatus::PackageNotLoaded)) << refused.Output.toStdString();
    EXPECT_TRUE(refused.Output.contains(QStringLiteral("Не удалось прочитать ключ производителя ") + missing))
        << refused.Output.toStdString();
    for (const QString &key : {TrustRootFileKey, telemetry::RegistryUrlKey, telemetry::CaFileKey})
        EXPECT_FALSE(ProcessSettings().Value(key).isValid()) << key.toStdString();

    const TCliResult next = Run(Update({}), {});
    EXPECT_EQ(next.Status, 0) << next.Output.toStdString();
}

TEST_F(CliRunTest, JsonEventsInOrderAndOneHistoryRecordPerCheck)
{
    const QString serial = State.Serial();
    const size_t before = ReadHistory(HistoryFilePath(), serial).Records.size();
    FreshRegister(nullptr);

    // An update with --json: standard output holds the events and nothing else.
    QString outText, errText, inText;
    {
        QTextStream out(&outText), err(&errText), in(&inText);
        const int status = RunCli(QStringList {QStringLiteral("tessaro-cli")}
                                      + Update({QStringLiteral("--yes"), QStringLiteral("--json")}),
                                  out, err, in);
        Ctx.Driver.Reset();
        EXPECT_EQ(status, 0) << errText.toStdString();
    }
    QStringList events, steps;
    nlohmann::json last;
    for (const QString &line : outText.split(u'\n', Qt::SkipEmptyParts)) {
        last = nlohmann::json::parse(line.toStdString()); // every line is one JSON object
        events << QString::fromStdString(last.at("event").get<std::string>());
        if (events.last() == QStringLiteral("step-ended"))
            steps << QString::fromStdString(last.at("step").get<std::string>() + "="
                                            + last.at("result").get<std::string>());
    }
    EXPECT_TRUE(errText.contains(QStringLiteral("Установлена последняя версия ПО."))); // people read standard error
    EXPECT_EQ(last.at("exit_status"), 0);
    const QStringList expectedStart
        = {QStringLiteral("catalogue"),   QStringLiteral("package"), QStringLiteral("check-started"),
           QStringLiteral("device"),      QStringLiteral("plan"),    QStringLiteral("prompt"),
           QStringLiteral("step-started")};
    EXPECT_EQ(events.mid(0, 7), expectedStart) << events.join(u' ').toStdString();
    EXPECT_EQ(events.mid(events.size() - 3),
              (QStringList {QStringLiteral("message"), QStringLiteral("check-ended"), QStringLiteral("exit")}));
    EXPECT_EQ(steps, (QStringList {QStringLiteral("bootloader=ok"), QStringLiteral("firmware=ok")}));

    // Declined, then failed: each check is a record too.
    FreshRegister(nullptr);
    EXPECT_EQ(Run(Update({}), QStringLiteral("n\n")).Status, 1);
    FreshRegister([](virt::TVirtualState &s) { s.Faults.push_back(Fault(TMirvaltMethod::SetDFUMode, 1)); });
    EXPECT_EQ(Run(Update({QStringLiteral("--yes")}), {}).Status, 2);

    const std::vector<THistoryRecord> records = ReadHistory(HistoryFilePath(), serial).Records;
    ASSERT_EQ(records.size() - std::min(records.size(), before), 3u);
    const THistoryRecord &updated = records[records.size() - 3];
    EXPECT_EQ(updated.Outcome, QStringLiteral("latest"));
    EXPECT_EQ(updated.Before.Firmware, QStringLiteral("C.1"));
    EXPECT_EQ(updated.After.Firmware, QStringLiteral("C.2"));
    // The digest of the package as served, whether it came from the server or from the cache.
    const QString served = FileSha256(Served.PackagePath());
    for (size_t i = records.size() - 3; i < records.size(); ++i)
        EXPECT_EQ(records[i].PackageSha256, served);
    EXPECT_EQ(records[records.size() - 2].Outcome, QStringLiteral("not-updated"));
    EXPECT_EQ(records[records.size() - 1].Outcome, QStringLiteral("bootloader-failed"));

    // history: the table by default, the raw records with --json, and --serial filtering them.
    const TCliResult table = Run({QStringLiteral("history"), QStringLiteral("--serial"), serial}, {});
    EXPECT_EQ(table.Status, 0);
    EXPECT_EQ(table.Output.count(serial), int(records.size()));
    EXPECT_TRUE(table.Output.contains(QStringLiteral("ПО не было обновлено.")));
    const TCliResult none = Run(
        {QStringLiteral("history"), QStringLiteral("--serial"), QStringLiteral("nope"), QStringLiteral("--json")}, {});
    EXPECT_EQ(none.Status, 0);
    ASSERT_EQ(none.Output.count(u'\n'), 1) << none.Output.toStdString();
    EXPECT_EQ(nlohmann::json::parse(none.Output.toStdString()).at("event"), "exit");
    const TCliResult raw = Run({QStringLiteral("history"), QStringLiteral("--json")}, {});
    EXPECT_EQ(raw.Status, 0);
    const QStringList rawLines = raw.Output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(rawLines.size(), 4);
    // The records as they are stored, then the exit event: the only line with an "event".
    for (qsizetype i = 0; i + 1 < rawLines.size(); ++i)
        EXPECT_FALSE(nlohmann::json::parse(rawLines[i].toStdString()).contains("event"));
    EXPECT_EQ(nlohmann::json::parse(rawLines.last().toStdString()).at("exit_status"), 0);
    EXPECT_EQ(Run({QStringLiteral("history"), QStringLiteral("extra")}, {}).Status, 64);
    EXPECT_EQ(Run({QStringLiteral("--serial"), serial}, {}).Status, 64);
}

// Scripts read standard output as JSON lines: under --json no command, and no way a command line
// can be wrong, puts anything else there, and the last line is always the exit event.
TEST_F(CliRunTest, UnderJsonStandardOutputIsJsonLinesEndingInTheExitEvent)
{
    struct Row
    {
        const char *Name;
        QStringList Arguments;
        int Status;
        QStringList Events; // the events on standard output, in order, repeats folded
        QString Err; // standard error holds it
    };
    const QString json = QStringLiteral("--json");
    // clang-format off
    const std::vector<Row> rows = {
        {"update", Update({QStringLiteral("--yes"), json}), 0, {}, QStringLiteral("Установлена последняя версия ПО.")},
        {"cache list", {QStringLiteral("cache"), QStringLiteral("list"), json}, 0,
         {QStringLiteral("cache-entry"), QStringLiteral("cache"), QStringLiteral("exit")}, {}},
        {"history", {QStringLiteral("history"), json}, 0, {QStringLiteral("(record)"), QStringLiteral("exit")}, {}},
        {"unknown option", {json, QStringLiteral("--colour")}, 64,
         {QStringLiteral("message"), QStringLiteral("exit")}, QStringLiteral("Unknown option 'colour'.")},
        {"option without its value", {json, QStringLiteral("--package")}, 64,
         {QStringLiteral("message"), QStringLiteral("exit")}, QStringLiteral("Missing value after '--package'.")},
        {"unknown tables task", {QStringLiteral("tables"), QStringLiteral("load"), json}, 64,
         {QStringLiteral("message"), QStringLiteral("exit")}, QStringLiteral("usage: tessaro-cli [options] tables")},
        {"no such device", {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("--device"),
                            QStringLiteral("3"), json}, 16,
         {QStringLiteral("message"), QStringLiteral("exit")}, QStringLiteral("Логического устройства с номером 3 нет")},
        {"version", {json, QStringLiteral("--version")}, 0, {QStringLiteral("version"), QStringLiteral("exit")}, {}},
        {"help", {json, QStringLiteral("--help")}, 0, {QStringLiteral("exit")}, QStringLiteral("Exit status:")},
        {"cache clear", {QStringLiteral("cache"), QStringLiteral("clear"), json}, 0,
         {QStringLiteral("message"), QStringLiteral("exit")}, QStringLiteral("Cache cleared: ")},
    };
    // clang-format on
    FreshRegister(nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QString outText, errText, inText;
        QTextStream out(&outText), err(&errText), in(&inText);
        const int status = RunCli(QStringList {QStringLiteral("tessaro-cli")} + row.Arguments, out, err, in);
        out.flush();
        err.flush();
        Ctx.Driver.Reset();
        EXPECT_EQ(status, row.Status) << errText.toStdString();
        EXPECT_TRUE(errText.contains(row.Err)) << errText.toStdString();
        QStringList events, urls;
        nlohmann::json last;
        const QStringList lines = outText.split(u'\n');
        ASSERT_TRUE(lines.last().isEmpty()); // every line is ended
        for (const QString &line : lines.mid(0, lines.size() - 1)) {
            last = nlohmann::json::parse(line.toStdString(), nullptr, false);
            ASSERT_TRUE(last.is_object()) << line.toStdString();
            const QString event = QString::fromStdString(last.value("event", std::string("(record)")));
            if (last.contains("url"))
                urls << QString::fromStdString(last["url"].get<std::string>());
            if (events.isEmpty() || events.last() != event)
                events << event;
        }
        if (!row.Events.isEmpty()) {
            EXPECT_EQ(events, row.Events) << events.join(u' ').toStdString();
        }
        EXPECT_EQ(last.value("event", std::string()), "exit");
        EXPECT_EQ(last.value("exit_status", -1), row.Status);
        if (std::string(row.Name) == "cache list") {
            EXPECT_TRUE(urls.contains(Served.CatalogueUrl())) << urls.join(u' ').toStdString();
        }
    }
}
