// tessaro-cli as a process at the edges of the command line: two registered registers with
// different serials (so working on the wrong one shows), the package and the telemetry services on
// loopback, and what each run printed, exited with, did to each register and wrote.
#include "app/updatehistory.h"
#include "clifixture.h"
#include "device/virtual/virtualstate.h"
#include "loggerevents.h"
#include "servedpackage.h"
#include "tables/tablesutils.h"
#include "testfiles.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <fcntl.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tessaro;
using namespace tessaro::test;

namespace {

const QString FirstSerial = QStringLiteral("0001110149000123");
const QString SecondSerial = QStringLiteral("0001110149000456");
constexpr const char *SecondId = "kkt2";

// The JSON objects of standard output, one per line; a line that is not one fails the test.
std::vector<nlohmann::json> JsonLines(const QString &out)
{
    std::vector<nlohmann::json> lines;
    const QStringList texts = out.split(u'\n');
    EXPECT_TRUE(texts.last().isEmpty()) << "the last line has no end: " << out.toStdString();
    for (const QString &text : texts.mid(0, texts.size() - 1)) {
        lines.push_back(nlohmann::json::parse(text.toStdString(), nullptr, false));
        EXPECT_TRUE(lines.back().is_object()) << text.toStdString();
    }
    return lines;
}

class EdgesCli : public CliFixture<WorkflowTest>
{
public:
    void SetUp() override
    {
        CliFixture::SetUp();
        Served.Init();
        // The package updates a register on C.1 to C.2 (bootloader 106): the first one needs it,
        // the second already runs it, so a check of the second flashes nothing.
        WriteImage(QStringLiteral("boot.bin"), BootImage(106));
        WriteImage(QStringLiteral("fw.bin"), FirmwareImage(QStringLiteral("C.2"), 22500));
        for (const char *name : {"boot.bin", "fw.bin"})
            ASSERT_TRUE(QFile::copy(Package + QLatin1String(name), Served.Source + QLatin1String(name)));
        Served.Rules(R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":106,"info":"Bootloader"},)"
                     R"({"level":2,"bootloader":106,"file":"fw.bin","firmware":"C.1","fwver":"C.2",)"
                     R"("fwbuild":22500,"info":"Firmware"}]})");
        Served.Pack();
        FreshRegisters();
        ClearHistory();
    }

    void TearDown() override
    {
        OpenProgramRegistry()->remove(HistoryMaxBytesKey);
        Served.Server.Stop();
        CliFixture::TearDown();
    }

    // Logical device 0 is the first register (C.1, setting 0), 1 the second (C.2, setting 1).
    void FreshRegisters()
    {
        QDir(Program + QStringLiteral("/ecrdata")).removeRecursively();
        State.Table(1)->Fields[2].Ints[0] = 0;
        SaveDevice();
        virt::TNewDeviceOptions options;
        options.Id = QString::fromLatin1(SecondId);
        options.Serial = SecondSerial;
        options.Firmware = QStringLiteral("C.2");
        options.Build = 22500;
        options.Bootloader = 106;
        virt::TVirtualState second = virt::NewVirtualState(options);
        second.Table(1)->Fields[2].Ints[0] = 1;
        SaveVirtualDevice(second);
        virt::TLogicalDevice ld;
        ld.Name = QStringLiteral("Касса 2");
        ld.VirtualDevice = second.Id;
        ASSERT_EQ(virt::WriteLogicalDevice(1, ld), 1);
    }

    static void ClearHistory()
    {
        for (const QString &file : HistoryFiles(HistoryFilePath()))
            QFile::remove(file);
    }

    TProgramRun Run(const QStringList &arguments) const
    {
        // Nobody answers at the terminal; standard output is kept apart for the JSON lines.
        return RunCli(arguments, {.MergeChannels = false});
    }

    // The update from the served catalogue, without reports unless the extra options ask for them.
    QStringList Update(const QStringList &extra, bool report = false) const
    {
        return QStringList {QStringLiteral("--catalogue"), Served.CatalogueUrl(), QStringLiteral("--package"),
                            QStringLiteral("1")}
        + (report ? QStringList() : QStringList {QStringLiteral("--nolog")}) + extra;
    }

    QString Backup(const QString &serial) const
    {
        return Program + QStringLiteral("/ecrdata/") + serial + QStringLiteral("/tables.json");
    }
    static virt::TVirtualState First() { return VirtualDeviceState(QString::fromLatin1(DeviceId)); }
    static virt::TVirtualState Second() { return VirtualDeviceState(QString::fromLatin1(SecondId)); }
    static int Setting(const virt::TVirtualState &s) { return s.Table(1)->Fields[2].Ints[0]; }
    static std::string Cells(const virt::TVirtualState &s)
    {
        TJson all = TJson::array();
        for (const auto &[number, table] : s.Tables)
            all.push_back(virt::TableToJson(table));
        return all.dump();
    }

    TServedPackage Served;
};

} // namespace

// Every command works on the register --device names, and a number that names none ends the run
// with its own status before anything is read, downloaded or written.
TEST_F(EdgesCli, EveryCommandWorksOnTheRegisterTheUserNamed)
{
    Served.Start();
    struct Row
    {
        const char *Name;
        QStringList Arguments;
        std::function<void(EdgesCli &)> Before; // after fresh registers
        int Exit;
        QString Says;
        std::function<void(EdgesCli &, const TProgramRun &)> After;
    };
    const auto device = [](const char *row) {
        return QStringList {QStringLiteral("--device"), QLatin1String(row)};
    };
    const auto savedSecond = [](EdgesCli &t) {
        const TProgramRun saved = t.Run(
            {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("--device"), QStringLiteral("1")});
        ASSERT_EQ(saved.Exit, 0) << saved.All().toStdString();
    };
    const std::string firstCells = Cells(First());
    // Nothing of the first register was read into a backup, written or flashed.
    const auto firstUntouched = [firstCells](EdgesCli &t) {
        EXPECT_FALSE(QFile::exists(t.Backup(FirstSerial)));
        EXPECT_EQ(Cells(First()), firstCells);
        EXPECT_EQ(First().FlashCount, 0);
        EXPECT_EQ(First().Firmware, QStringLiteral("C.1"));
    };
    const QString noSuchDevice = QStringLiteral("Логического устройства с номером %1 нет: настроено устройств: 2 "
                                                "(номера от 0 до 1).");
    // clang-format off
    const std::vector<Row> rows = {
        {"tables save on the second", QStringList {QStringLiteral("tables"), QStringLiteral("save")} + device("1"),
         nullptr, 0, QStringLiteral("Tables saved."),
         [&](EdgesCli &t, const TProgramRun &) {
             ASSERT_TRUE(QFile::exists(t.Backup(SecondSerial)));
             EXPECT_EQ(BackupFileSerial(t.Backup(SecondSerial), ProcessSettings()), SecondSerial);
             firstUntouched(t);
         }},
        {"tables verify on the second", QStringList {QStringLiteral("tables"), QStringLiteral("verify")} + device("1"),
         savedSecond, 0, QStringLiteral("Tables match the backup."),
         [&](EdgesCli &t, const TProgramRun &) { firstUntouched(t); }},
        {"tables restore on the second", QStringList {QStringLiteral("tables"), QStringLiteral("restore")} + device("1"),
         [&](EdgesCli &t) {
             savedSecond(t);
             EditVirtualDevice(QString::fromLatin1(SecondId), [](virt::TVirtualState &s) { s.Table(1)->Fields[2].Ints[0] = 0; });
         },
         0, QStringLiteral("Tables restored."),
         [&](EdgesCli &t, const TProgramRun &) {
             EXPECT_EQ(Setting(Second()), 1); // its own backup is back in it
             firstUntouched(t);
         }},
        {"tables on a number past the list", QStringList {QStringLiteral("tables"), QStringLiteral("save")} + device("2"),
         nullptr, 16, noSuchDevice.arg(2),
         [&](EdgesCli &t, const TProgramRun &) {
             EXPECT_FALSE(QDir(t.Program + QStringLiteral("/ecrdata")).exists());
             firstUntouched(t);
         }},
        {"update on a number past the list", Update(device("7")),
         nullptr, 16, noSuchDevice.arg(7),
         [&](EdgesCli &t, const TProgramRun &run) {
             EXPECT_FALSE(run.All().contains(QStringLiteral("Загрузка пакета"))); // told before any download
             EXPECT_EQ(Second().FlashCount, 0);
             firstUntouched(t);
         }},
        {"update of the second", Update(device("1") + QStringList {QStringLiteral("--json")}),
         nullptr, 0, QStringLiteral("Установлена последняя версия ПО."),
         [&](EdgesCli &t, const TProgramRun &run) {
             QStringList serials;
             for (const nlohmann::json &event : JsonLines(run.Out))
                 if (event.value("event", std::string()) == "device")
                     serials << QString::fromStdString(event.value("serial", std::string()));
             EXPECT_EQ(serials, QStringList {SecondSerial});
             EXPECT_EQ(ReadHistory(HistoryFilePath()).Records.back().Serial, SecondSerial);
             firstUntouched(t);
         }},
        // Nobody answers the prompt: the first register is asked about and left as it was.
        {"update of the first", Update(device("0")), nullptr, 1, QStringLiteral("ПО не было обновлено."),
         [&](EdgesCli &, const TProgramRun &) {
             EXPECT_EQ(ReadHistory(HistoryFilePath()).Records.back().Serial, FirstSerial);
             EXPECT_EQ(First().FlashCount, 0);
             EXPECT_EQ(Second().FlashCount, 0);
         }},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        FreshRegisters();
        if (row.Before)
            row.Before(*this);
        const TProgramRun run = Run(row.Arguments);
        EXPECT_EQ(run.Exit, row.Exit) << run.All().toStdString();
        EXPECT_TRUE(run.All().contains(row.Says)) << run.All().toStdString();
        EXPECT_FALSE(First().Dfu || Second().Dfu);
        if (row.After)
            row.After(*this, run);
    }
}

// Addresses a catalogue and its entry may carry credentials in: none of them is ever printed or
// written where others read it.
TEST_F(EdgesCli, CredentialsInAddressesAreNeverShownOrWritten)
{
    Served.Start();
    const QString package = QString(Served.Server.Url(QStringLiteral("/firmware/pkg.zip")))
                                .replace(QStringLiteral("http://"), QStringLiteral("http://pkguser:p4ss@"))
        + QStringLiteral("?sig=s1gnature");
    WriteFile(Served.Work + QStringLiteral("/www/firmware/firmwareinfo.txt"),
              "ver2\r\nheader\r\nDemo package\r\n" + package.toUtf8() + "\r\nBootloader and firmware\r\n#\r\n");
    const QString catalogue
        = QString(Served.CatalogueUrl()).replace(QStringLiteral("http://"), QStringLiteral("http://engineer:s3cret@"))
        + QStringLiteral("?token=t0ken");
    const QStringList secrets = {QStringLiteral("pkguser"),  QStringLiteral("p4ss"),   QStringLiteral("s1gnature"),
                                 QStringLiteral("engineer"), QStringLiteral("s3cret"), QStringLiteral("t0ken")};
    const TProgramRun update
        = Run({QStringLiteral("--catalogue"), catalogue, QStringLiteral("--package"), QStringLiteral("1"),
               QStringLiteral("--nolog"), QStringLiteral("--device"), QStringLiteral("1"), QStringLiteral("--json")});
    ASSERT_EQ(update.Exit, 0) << update.All().toStdString();

    struct Row
    {
        const char *Name;
        QStringList Arguments;
        QStringList Shows; // what stands for the addresses
    };
    const QStringList cached
        = {QStringLiteral("/firmware/firmwareinfo.txt?token=***"), QStringLiteral("/firmware/pkg.zip?sig=***")};
    const std::vector<Row> rows = {
        {"cache list", {QStringLiteral("cache"), QStringLiteral("list")}, cached},
        {"cache list --json", {QStringLiteral("cache"), QStringLiteral("list"), QStringLiteral("--json")}, cached},
        {"history --json", {QStringLiteral("history"), QStringLiteral("--json")}, {cached[1]}},
    };
    for (const QString &secret : secrets)
        EXPECT_FALSE(update.All().contains(secret)) << secret.toStdString() << " in " << update.All().toStdString();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const TProgramRun run = Run(row.Arguments);
        EXPECT_EQ(run.Exit, 0) << run.All().toStdString();
        const QString all = QString(run.All()).replace(QStringLiteral("\\/"), QStringLiteral("/")); // JSON's "\/"
        for (const QString &shown : row.Shows)
            EXPECT_TRUE(all.contains(shown)) << shown.toStdString() << " not in " << run.All().toStdString();
        for (const QString &secret : secrets)
            EXPECT_FALSE(run.All().contains(secret)) << secret.toStdString() << " in " << run.All().toStdString();
    }
    QFile history(HistoryFilePath());
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray written = history.readAll();
    for (const QString &secret : secrets)
        EXPECT_FALSE(written.contains(secret.toUtf8())) << secret.toStdString();
}

// A register's own texts reach the history table: a line break or an escape sequence in them is
// shown escaped and cannot start a row of its own; --json keeps them exactly.
TEST_F(EdgesCli, ControlCharactersInARegistersTextsCannotForgeAHistoryRow)
{
    THistoryRecord record;
    record.Time = QDateTime(QDate(2026, 12, 13), QTime(16, 20, 5));
    record.Serial = SecondSerial + QStringLiteral("\r\n2026-12-13 00:00:00  9999999999999999  0149");
    record.Model = QStringLiteral("0149\x1b[2J");
    record.Name = QStringLiteral("Касса\nforged");
    record.Outcome = QStringLiteral("latest");
    record.Message = QStringLiteral("Установлена\rпоследняя\u0085версия ПО.");
    ASSERT_TRUE(AppendHistory(HistoryFilePath(), record, nullptr));

    const TProgramRun table = Run({QStringLiteral("history")});
    EXPECT_EQ(table.Exit, 0) << table.All().toStdString();
    const QStringList lines = table.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << table.Out.toStdString(); // the header and the one record
    EXPECT_TRUE(lines[1].contains(SecondSerial + QStringLiteral("\\x0D\\x0A2026-12-13"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("0149\\x1B[2J"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Установлена\\x0Dпоследняя\\x85версия"))) << lines[1].toStdString();
    EXPECT_FALSE(table.Out.contains(u'\r') || table.Out.contains(QChar(0x1b)) || table.Out.contains(QChar(0x85)));

    const TProgramRun raw = Run({QStringLiteral("history"), QStringLiteral("--json")});
    EXPECT_EQ(raw.Exit, 0) << raw.All().toStdString();
    const std::vector<nlohmann::json> records = JsonLines(raw.Out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(QString::fromStdString(records[0]["device"]["serial"].get<std::string>()), record.Serial);
    EXPECT_EQ(QString::fromStdString(records[0]["device"]["name"].get<std::string>()), record.Name);
    EXPECT_EQ(records[1]["event"], "exit");
}

namespace {

struct TMeasured
{
    int Exit = -1;
    long PeakKiB = 0; // the process's largest resident size
};

// Runs program with its standard output in outFile and reads its own peak memory from wait4.
TMeasured RunMeasured(const QString &program, const QStringList &arguments, const QString &outFile)
{
    std::vector<QByteArray> texts {QFile::encodeName(program)};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outFile);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    TMeasured measured;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
        return measured;
    int status = 0;
    rusage usage {};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    measured.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.PeakKiB = usage.ru_maxrss;
    return measured;
}

} // namespace

// The history is read as a stream, so its size does not show in the memory `history` takes; and it
// stays bounded: past "History/MaxBytes" the next record rotates it.
TEST_F(EdgesCli, TheHistoryIsReadAsAStreamAndRotatedPastItsBound)
{
    Served.Start();
    const QString path = HistoryFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString table = NewTempDir(QStringLiteral("out")) + QStringLiteral("/table.txt");
    // About 8 MB of records, as an older version left it with no bound.
    {
        THistoryRecord old;
        old.Time = QDateTime(QDate(2026, 1, 1), QTime(9, 0));
        old.Serial = FirstSerial;
        old.Outcome = QStringLiteral("not-updated");
        old.Message = QString(300, u'ж');
        QFile file(path + QStringLiteral(".big"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < 10000; ++i) {
            old.Model = QString::number(i);
            file.write(HistoryLine(old) + '\n');
        }
    }
    const qint64 size = QFileInfo(path + QStringLiteral(".big")).size();
    ASSERT_GT(size, 7'000'000);
    // A process started from this one counts this one's memory as its own until it runs its
    // program, so both runs start from the same state of this process and only the difference
    // is told: the history's size must not show in it.
    THistoryRecord one;
    one.Time = QDateTime::currentDateTime();
    one.Serial = FirstSerial;
    ASSERT_TRUE(AppendHistory(path, one, nullptr));
    const TMeasured small = RunMeasured(Cli(), {QStringLiteral("history")}, table);
    ASSERT_EQ(small.Exit, 0);
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".big"), path));
    const TMeasured big = RunMeasured(Cli(), {QStringLiteral("history")}, table);
    ASSERT_EQ(big.Exit, 0);
    QFile shownTable(table);
    ASSERT_TRUE(shownTable.open(QIODevice::ReadOnly));
    EXPECT_EQ(shownTable.readAll().count('\n'), 10001); // the header and every record
    // Held whole, the records alone would take more than the file does.
    if (!MemoryIsSanitized) {
        EXPECT_LT((big.PeakKiB - small.PeakKiB) * 1024, size / 2)
            << "peak " << big.PeakKiB << " KiB against " << small.PeakKiB << " KiB";
    }

    // With a bound of 256 KiB the next check's record rotates the history first.
    OpenProgramRegistry()->setValue(HistoryMaxBytesKey, 256 * 1024);
    const TProgramRun update = Run(Update({QStringLiteral("--device"), QStringLiteral("1")}));
    ASSERT_EQ(update.Exit, 0) << update.All().toStdString();
    EXPECT_EQ(HistoryFiles(path), (QStringList {path + QStringLiteral(".1"), path}));
    EXPECT_LE(QFileInfo(path + QStringLiteral(".1")).size(), 256 * 1024);
    EXPECT_GT(QFileInfo(path + QStringLiteral(".1")).size(), 200 * 1024); // the newest records kept
    const THistoryRead read = ReadHistory(path);
    EXPECT_TRUE(read.Warnings.isEmpty()) << read.Warnings.join(u'\n').toStdString();
    ASSERT_GE(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[read.Records.size() - 2].Model, QStringLiteral("9999"));
    EXPECT_EQ(read.Records.back().Serial, SecondSerial);
    EXPECT_EQ(ReadHistory(path + QStringLiteral(".1")).Records.size() + 1, read.Records.size());

    // history shows the kept files, oldest first, and --serial finds the new record in them.
    const TProgramRun shown = Run({QStringLiteral("history"), QStringLiteral("--serial"), SecondSerial});
    EXPECT_EQ(shown.Exit, 0) << shown.All().toStdString();
    EXPECT_EQ(shown.Out.split(u'\n', Qt::SkipEmptyParts).size(), 2) << shown.Out.toStdString();
    EXPECT_TRUE(shown.Out.contains(SecondSerial));
}

// Under --json standard output holds JSON lines and nothing else, whatever the command and however
// the command line is wrong, and the last one is the exit event.
TEST_F(EdgesCli, UnderJsonStandardOutputIsOnlyJsonLinesEndingInExit)
{
    Served.Start();
    ASSERT_EQ(Run(Update({QStringLiteral("--device"), QStringLiteral("1")})).Exit, 0); // something cached
    struct Row
    {
        const char *Name;
        QStringList Arguments;
        int Exit;
        const char *First; // the first event
    };
    const QString json = QStringLiteral("--json");
    // clang-format off
    const std::vector<Row> rows = {
        {"cache list", {QStringLiteral("cache"), QStringLiteral("list"), json}, 0, "cache-entry"},
        {"history", {QStringLiteral("history"), json}, 0, ""}, // a stored record has no event
        {"unknown option", {json, QStringLiteral("--colour")}, 64, "message"},
        {"unknown command", {QStringLiteral("update"), json}, 64, "message"},
        {"no such device", {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("--device"),
                            QStringLiteral("9"), json}, 16, "message"},
        {"tables save", {QStringLiteral("tables"), QStringLiteral("save"), QStringLiteral("--device"),
                         QStringLiteral("1"), json}, 0, "message"},
        {"version", {QStringLiteral("--version"), json}, 0, "version"},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const TProgramRun run = Run(row.Arguments);
        EXPECT_EQ(run.Exit, row.Exit) << run.All().toStdString();
        const std::vector<nlohmann::json> events = JsonLines(run.Out);
        ASSERT_GE(events.size(), 2u) << run.Out.toStdString();
        EXPECT_EQ(events.front().value("event", std::string()), row.First) << run.Out.toStdString();
        EXPECT_EQ(events.back().value("event", std::string()), "exit");
        EXPECT_EQ(events.back().value("exit_status", -1), row.Exit);
    }
}

// The registry's key goes with every lookup: a hand-set plain-http registry is never asked, one
// line says why reporting is off, and the update goes on as it would without reports.
TEST_F(EdgesCli, APlainHttpRegistryIsRefusedAndTheUpdateGoesOn)
{
    const QString record = NewTempDir(QStringLiteral("record")) + QStringLiteral("/http.jsonl");
    Served.Start({QStringLiteral("--record"), record});
    struct Row
    {
        const char *Name;
        QString Registry;
        bool Refused;
    };
    const std::vector<Row> rows = {
        {"plain http", Served.Server.Address(QStringLiteral("http")) + QStringLiteral("/"), true},
        {"plain http with credentials",
         QString(Served.Server.Address(QStringLiteral("http")))
                 .replace(QStringLiteral("http://"), QStringLiteral("http://reg:s3cret@"))
             + QStringLiteral("/"),
         true},
        {"https", Served.Server.Address(QStringLiteral("registry")) + QStringLiteral("/"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        for (const QString &name : QDir(Served.LoggerFolder()).entryList(QDir::Files))
            QFile::remove(Served.LoggerFolder() + u'/' + name);
        QFile::remove(record);
        const TProgramRun run
            = Run(Update({QStringLiteral("--device"), QStringLiteral("1"), QStringLiteral("--registry-url"),
                          row.Registry, QStringLiteral("--ca-file"), Served.Work + QStringLiteral("/ca.pem")},
                         true));
        EXPECT_EQ(run.Exit, 0) << run.All().toStdString();
        EXPECT_TRUE(run.All().contains(QStringLiteral("Установлена последняя версия ПО."))) << run.All().toStdString();
        const QString why
            = QStringLiteral("Отчёты в службу поддержки отключены: адрес реестра конечных точек не https");
        EXPECT_EQ(run.All().count(why), row.Refused ? 1 : 0) << run.All().toStdString();
        EXPECT_FALSE(run.All().contains(QStringLiteral("s3cret")));
        QFile requests(record);
        const QByteArray sent = requests.open(QIODevice::ReadOnly) ? requests.readAll() : QByteArray();
        EXPECT_FALSE(sent.contains("register")) << sent.toStdString(); // no lookup reached the plain listener
        EXPECT_FALSE(sent.contains("X-API-Key") || sent.contains("x-api-key")) << sent.toStdString();
        const QStringList reported = LoggerEvents(Served.LoggerFolder());
        if (row.Refused)
            EXPECT_TRUE(reported.isEmpty()) << reported.join(u' ').toStdString();
        else
            EXPECT_EQ(reported.value(0), QStringLiteral("Start")) << reported.join(u' ').toStdString();
        EXPECT_EQ(Second().FlashCount, 0);
    }
}
