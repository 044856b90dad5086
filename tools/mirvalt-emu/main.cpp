// mirvalt-emu: creates, lists, shows and edits virtual registers and their fault plans, registers
// them as the driver's logical devices and writes firmware images for them. Every result is
// printed as JSON on standard output; errors go to standard error with a non-zero exit status.
#include "cmdargs.h"
#include "setkeys.h"

#include "device/mirvalt.h"
#include "device/virtual/defaultdevice.h"
#include "device/virtual/faultplan.h"
#include "device/virtual/firmwareimage.h"
#include "device/virtual/statechange.h"
#include "device/virtual/statekeys.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualcodes.h"
#include "device/virtual/virtualdevices.h"
#include "util/errors.h"
#include "util/jsonwriter.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <cstdio>

using namespace tessaro;
using namespace tessaro::virt;
using tessaro::emu::ApplySetKey;
using tessaro::emu::ParseDate;
using tessaro::emu::ParseInt;
using tessaro::emu::SetKeysHelp;
using tessaro::emu::TCmdArgs;

namespace {

// ExitError is returned when a command throws Exception, and ExitUsage when the command is missing
// or unknown.
constexpr int ExitError = 1;
constexpr int ExitUsage = 2;

// The key list from SetKeysHelp is printed between this head and UsageTail, right after the "set"
// line it explains.
const char UsageHead[] = R"(Usage: mirvalt-emu COMMAND [ARGUMENTS]

  create ID [--serial S] [--model CODE] [--firmware TEXT] [--build N] [--date YYYY-MM-DD]
            [--bootloader N] [--name TEXT] [--inn TEXT] [--mode N] [--force] [--no-register]
            [logical device options]
  register ID [--index N] [logical device options]
        logical device options: --ld-name TEXT --connection N --com N --baud N
                                --ip ADDRESS | --computer NAME --port N
  list
  show ID [--tables]
  set ID KEY=VALUE ...
)";
const char UsageTail[] = R"(  fault ID [--clear] [--method NAME --code N] [--refuse-cell T.R.F] [--reset147 N]
           [--no-answer] [--dfu fail|nodone|slow] [--serial-after-flash S]
           [--count N | --always] [--after-flash] [--table T --row R --field F]
           [--description TEXT]
  remove ID
  time [virtual|real]
        the driver's clock for runs on virtual registers: "virtual" lets every wait of the
        update pass at once (the times recorded move on by the wait), "real" (the default)
        waits as a real register needs; without an argument, shows the setting
  image FILE (--bootloader N | --firmware TEXT --build N --date YYYY-MM-DD) [--model CODE] [--size BYTES]
)";

QByteArray Usage()
{
    return QByteArray(UsageHead) + SetKeysHelp().toUtf8() + UsageTail;
}

// Writes one JSON document per line on standard output, in WriteJson's Ascii form. Each command
// prints exactly one such line on success.
void Print(const TJson &value)
{
    const std::string text = WriteJson(value, TJsonForm::Ascii) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The first positional word is always the device id. It is checked here so that callers stop
// before they reach any state file.
QString RequireId(const TCmdArgs &args)
{
    if (args.Positional.isEmpty())
        throw Exception(QStringLiteral("a device id is needed"));
    const QString id = args.Positional.first();
    if (!IsValidDeviceId(id))
        throw Exception(QStringLiteral("\"%1\" is not a device id (letters, digits, '-' and '_')").arg(id));
    return id;
}

// Lists the indexes of every logical device whose VirtualDevice equals this id. The driver's list
// is read again on each call, so List reads it once per device.
TJson Summary(const TVirtualState &s)
{
    TJson j = TJson::object();
    j["id"] = U8(s.Id);
    j["generation"] = s.Generation;
    j.update(IdentityToJson(s));
    TJson lds = TJson::array();
    const QList<TLogicalDevice> devices = ReadLogicalDevices();
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].VirtualDevice == s.Id)
            lds.push_back(i);
    j["logicalDevices"] = std::move(lds);
    return j;
}

TJson LogicalDeviceJson(int index, const TLogicalDevice &d)
{
    TJson j = TJson::object();
    j["index"] = index;
    j["name"] = U8(d.Name);
    j["connectionType"] = d.ConnectionType;
    j["comNumber"] = d.ComNumber;
    j["baudrate"] = d.Baudrate;
    j["useIPAddress"] = d.UseIPAddress;
    j["ipAddress"] = U8(d.IPAddress);
    j["computerName"] = U8(d.ComputerName);
    j["tcpPort"] = d.TCPPort;
    j["virtualDevice"] = U8(d.VirtualDevice);
    return j;
}

// Both create and register accept these options. "index" chooses which logical device slot
// Register writes.
const QSet<QString> LdOptions
    = {QStringLiteral("ld-name"), QStringLiteral("connection"), QStringLiteral("com"),  QStringLiteral("baud"),
       QStringLiteral("ip"),      QStringLiteral("computer"),   QStringLiteral("port"), QStringLiteral("index")};

// Adds or updates the logical device that reaches id; returns its index.
int Register(const QString &id, const TCmdArgs &args)
{
    const QList<TLogicalDevice> devices = ReadLogicalDevices();
    // Slot choice: an explicit --index wins; otherwise the first device that already reaches id;
    // otherwise one past the end, which appends. Example: with three devices, the second reaching
    // "a", "register a" gives 1 and "register b" gives 3.
    int index = args.Int(QStringLiteral("index"), -1);
    if (index < 0) {
        index = int(devices.size());
        for (int i = 0; i < devices.size(); ++i)
            if (devices[i].VirtualDevice == id) {
                index = i;
                break;
            }
    }
    // An existing entry keeps every field the options do not name. A new slot starts from a
    // default TLogicalDevice.
    TLogicalDevice d = index < devices.size() ? devices[index] : TLogicalDevice {};
    d.VirtualDevice = id;
    // The generated name is used only when the entry has no name yet, so re-registering keeps a
    // name set earlier unless --ld-name is given.
    d.Name = args.Text(QStringLiteral("ld-name"), d.Name.isEmpty() ? QStringLiteral("Виртуальная ККТ ") + id : d.Name);
    d.ConnectionType = args.Int(QStringLiteral("connection"), d.ConnectionType);
    d.ComNumber = args.Int(QStringLiteral("com"), d.ComNumber);
    d.Baudrate = args.Int(QStringLiteral("baud"), d.Baudrate);
    // --ip switches the entry to IP addressing and --computer switches it back. When both are
    // given, --computer is applied last and UseIPAddress ends as 0.
    if (args.Has(QStringLiteral("ip"))) {
        d.IPAddress = args.Text(QStringLiteral("ip"));
        d.UseIPAddress = 1;
    }
    if (args.Has(QStringLiteral("computer"))) {
        d.ComputerName = args.Text(QStringLiteral("computer"));
        d.UseIPAddress = 0;
    }
    d.TCPPort = args.Int(QStringLiteral("port"), d.TCPPort);
    // A negative result from WriteLogicalDevice is reported together with the slot and the current
    // count, so a too-large --index is visible.
    if (WriteLogicalDevice(index, d) < 0)
        throw Exception(QStringLiteral("cannot write logical device %1 (there are %2)").arg(index).arg(devices.size()));
    return index;
}

// Options that are not given keep the values TNewDeviceOptions starts with. The serial is the
// exception: without --serial it is the empty string.
int Create(const QStringList &words)
{
    QSet<QString> options = LdOptions;
    options += {QStringLiteral("serial"), QStringLiteral("model"), QStringLiteral("firmware"),
                QStringLiteral("build"),  QStringLiteral("date"),  QStringLiteral("bootloader"),
                QStringLiteral("name"),   QStringLiteral("inn"),   QStringLiteral("mode")};
    const TCmdArgs args(words, options, {QStringLiteral("force"), QStringLiteral("no-register")});
    TNewDeviceOptions o;
    o.Id = RequireId(args);
    o.Serial = args.Text(QStringLiteral("serial"));
    o.ModelCode = args.Text(QStringLiteral("model"), o.ModelCode);
    o.Firmware = args.Text(QStringLiteral("firmware"), o.Firmware);
    o.Build = args.Int(QStringLiteral("build"), o.Build);
    if (args.Has(QStringLiteral("date")))
        o.FirmwareDate = ParseDate(args.Text(QStringLiteral("date")), QStringLiteral("--date"));
    o.Bootloader = args.Int(QStringLiteral("bootloader"), o.Bootloader);
    o.Name = args.Text(QStringLiteral("name"), o.Name);
    o.Inn = args.Text(QStringLiteral("inn"), o.Inn);
    o.Mode = args.Int(QStringLiteral("mode"), o.Mode);
    TVirtualState state = NewVirtualState(o);
    QString error;
    // The state file is written before any registration, so a failure here leaves the driver's
    // logical devices untouched.
    if (!TVirtualStore::Create(VirtualStatePath(o.Id), state, args.Flag(QStringLiteral("force")), &error))
        throw Exception(error);
    // Register receives the same parsed arguments, so logical device options given to create take
    // effect here.
    if (!args.Flag(QStringLiteral("no-register")))
        Register(o.Id, args);
    // The summary comes from the state read back from its file, so it shows what was stored rather
    // than the local copy.
    Print(Summary(LoadVirtualState(o.Id)));
    return 0;
}

int RegisterCommand(const QStringList &words)
{
    const TCmdArgs args(words, LdOptions, {});
    const QString id = RequireId(args);
    LoadVirtualState(id); // only existing devices are registered
    const int index = Register(id, args);
    // The printed entry is re-read from the driver's list after the write.
    Print(LogicalDeviceJson(index, *ReadLogicalDevice(index)));
    return 0;
}

// Parsing with no options or flags rejects any "--word". Positional words are accepted and
// ignored.
int List(const QStringList &words)
{
    const TCmdArgs args(words, {}, {});
    TJson devices = TJson::array();
    for (const QString &id : ListVirtualDeviceIds()) {
        TVirtualStore store(VirtualStatePath(id));
        // A state that cannot be read becomes an entry with the id and the store's error, so one
        // bad file does not stop the listing.
        if (const TVirtualState *s = store.Peek())
            devices.push_back(Summary(*s));
        else
            devices.push_back({{"id", U8(id)}, {"error", U8(store.LastError())}});
    }
    TJson lds = TJson::array();
    const QList<TLogicalDevice> list = ReadLogicalDevices();
    for (int i = 0; i < list.size(); ++i)
        lds.push_back(LogicalDeviceJson(i, list[i]));
    // Output shape: "devices", then "logicalDevices" with every slot of the driver's list, then
    // the current time setting.
    Print({{"devices", std::move(devices)}, {"logicalDevices", std::move(lds)}, {"virtualTime", ReadVirtualTime()}});
    return 0;
}

// With no word, the setting is only shown. With "virtual" or "real", it is written and then read
// back, so the output shows what is stored.
int Time(const QStringList &words)
{
    const TCmdArgs args(words, {}, {});
    if (args.Positional.size() > 1)
        throw Exception(QStringLiteral("time takes one argument: virtual or real"));
    if (!args.Positional.isEmpty()) {
        const QString choice = args.Positional.first();
        if (choice != QLatin1String("virtual") && choice != QLatin1String("real"))
            throw Exception(QStringLiteral("\"%1\" is neither virtual nor real").arg(choice));
        if (!WriteVirtualTime(choice == QLatin1String("virtual")))
            throw Exception(QStringLiteral("cannot write the driver's settings"));
    }
    Print({{"virtualTime", ReadVirtualTime()}});
    return 0;
}

int Show(const QStringList &words)
{
    const TCmdArgs args(words, {}, {QStringLiteral("tables")});
    const TVirtualState s = LoadVirtualState(RequireId(args));
    TJson j = StateToJson(s);
    if (!args.Flag(QStringLiteral("tables"))) {
        // The cells run into thousands; without --tables only the table list is shown.
        TJson list = TJson::array();
        for (const auto &[number, table] : s.Tables)
            list.push_back(
                {{"number", number}, {"name", U8(table.Name)}, {"rows", table.Rows}, {"fields", table.Fields.size()}});
        j["tables"] = std::move(list);
    }
    Print(j);
    return 0;
}

int Set(const QStringList &words)
{
    const TCmdArgs args(words, {}, {});
    const QString id = RequireId(args);
    // Every positional word after the id is one KEY=VALUE pair.
    const QStringList pairs = args.Positional.mid(1);
    if (pairs.isEmpty())
        throw Exception(QStringLiteral("nothing to set"));
    const TVirtualState s = ChangeVirtualState(id, [&](TVirtualState &state) {
        for (const QString &pair : pairs) {
            // Each pair is split at its first '=', so a value may itself contain '='. A missing
            // '=' or an empty key, as in "=5", is rejected.
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq <= 0)
                throw Exception(QStringLiteral("\"%1\" is not KEY=VALUE").arg(pair));
            ApplySetKey(state, pair.left(eq), pair.mid(eq + 1));
        }
    });
    Print(Summary(s));
    return 0;
}

// Shows the fault plan under StateKey names: the id, every fault entry in stored order, and the
// serial set to appear after a flash.
TJson PlanJson(const TVirtualState &s)
{
    TJson calls = TJson::array();
    for (const TFaultEntry &f : s.Faults)
        calls.push_back(FaultToJson(f));
    return {{StateKey::Id, U8(s.Id)},
            {StateKey::Calls, std::move(calls)},
            {StateKey::SerialAfterFlash, U8(s.SerialAfterFlash)}};
}

// Each fault option adds its own entry, copied from the shared one below. They are added in this
// order: --method, --refuse-cell, --reset147, --no-answer, then --dfu. A single --code serves
// --method, --refuse-cell and --dfu alike.
int Fault(const QStringList &words)
{
    const TCmdArgs args(words,
                        {QStringLiteral("method"), QStringLiteral("code"), QStringLiteral("count"),
                         QStringLiteral("table"), QStringLiteral("row"), QStringLiteral("field"),
                         QStringLiteral("description"), QStringLiteral("action"), QStringLiteral("refuse-cell"),
                         QStringLiteral("reset147"), QStringLiteral("dfu"), QStringLiteral("serial-after-flash")},
                        {QStringLiteral("clear"), QStringLiteral("always"), QStringLiteral("after-flash"),
                         QStringLiteral("no-answer")});
    const QString id = RequireId(args);

    // Everything but the method and its code is shared by whichever entry this call adds.
    TFaultEntry entry;
    // Without --count the count is -1, the same as with --always. "--count 2" gives 2.
    entry.Count = args.Flag(QStringLiteral("always")) ? -1 : args.Int(QStringLiteral("count"), -1);
    entry.AfterFlash = args.Flag(QStringLiteral("after-flash"));
    entry.Table = args.Int(QStringLiteral("table"), 0);
    entry.Row = args.Int(QStringLiteral("row"), 0);
    entry.Field = args.Int(QStringLiteral("field"), 0);
    entry.Description = args.Text(QStringLiteral("description"));
    entry.Action = args.Text(QStringLiteral("action"));

    std::vector<TFaultEntry> added;
    if (args.Has(QStringLiteral("method"))) {
        if (!args.Has(QStringLiteral("code")))
            throw Exception(QStringLiteral("--method needs --code"));
        TFaultEntry e = entry;
        e.Method = args.Text(QStringLiteral("method"));
        // A misspelt name would make a fault that never answers, and a test that proves nothing.
        if (!IsFaultStepName(e.Method))
            throw Exception(
                QStringLiteral("--method: \"%1\" is not a driver method, \"%2\", \"%3\" or \"%4\"")
                    .arg(e.Method, FaultStep::AnyDeviceCall, FaultStep::UpdateFirmwareStatus, FaultStep::DfuDownload));
        e.Code = args.Int(QStringLiteral("code"), 0);
        added.push_back(e);
    }
    // "3.1.5" becomes table 3, row 1, field 5, overriding --table, --row and --field. The code
    // falls back to VirtualCode::BadParameter only when --code is absent.
    if (args.Has(QStringLiteral("refuse-cell"))) {
        const QStringList cell = args.Text(QStringLiteral("refuse-cell")).split(QLatin1Char('.'));
        if (cell.size() != 3)
            throw Exception(QStringLiteral("--refuse-cell: give the cell as TABLE.ROW.FIELD"));
        TFaultEntry e = entry;
        e.Method = MirvaltMethodText(TMirvaltMethod::WriteTable);
        e.Code = args.Int(QStringLiteral("code"), VirtualCode::BadParameter);
        e.Table = ParseInt(cell[0], QStringLiteral("table"));
        e.Row = ParseInt(cell[1], QStringLiteral("row"));
        e.Field = ParseInt(cell[2], QStringLiteral("field"));
        added.push_back(e);
    }
    if (args.Has(QStringLiteral("reset147"))) {
        TFaultEntry e = entry;
        e.Method = MirvaltMethodText(TMirvaltMethod::ResetSettings);
        e.Code = MirvaltCode::ResetRetry;
        // The option's own number replaces the count set by --count or --always, and the code is
        // always ResetRetry.
        e.Count = args.Int(QStringLiteral("reset147"), 1);
        added.push_back(e);
    }
    if (args.Flag(QStringLiteral("no-answer"))) {
        TFaultEntry e = entry;
        // Method AnyDeviceCall with code NoAnswer.
        e.Method = FaultStep::AnyDeviceCall;
        e.Code = VirtualCode::NoAnswer;
        added.push_back(e);
    }
    if (args.Has(QStringLiteral("dfu"))) {
        const QString mode = args.Text(QStringLiteral("dfu"));
        // slow: the download takes --code milliseconds before it writes.
        if (mode != QLatin1String("fail") && mode != QLatin1String("nodone") && mode != QLatin1String("slow"))
            throw Exception(QStringLiteral("--dfu takes fail, nodone or slow"));
        TFaultEntry e = entry;
        e.Method = FaultStep::DfuDownload;
        // dfu-sim reads Code as the exit status for "fail" (74 when it is zero) and as
        // milliseconds of delay for "slow". The mode replaces any --action.
        e.Code = args.Int(QStringLiteral("code"), 0);
        e.Action = mode;
        added.push_back(e);
    }

    // All changes go through one ChangeVirtualState call. --clear runs first, so "--clear --dfu
    // fail" leaves exactly the new entry, and it empties SerialAfterFlash unless
    // --serial-after-flash sets a new one.
    const TVirtualState s = ChangeVirtualState(id, [&](TVirtualState &state) {
        if (args.Flag(QStringLiteral("clear"))) {
            state.Faults.clear();
            state.SerialAfterFlash.clear();
        }
        if (args.Has(QStringLiteral("serial-after-flash")))
            state.SerialAfterFlash = args.Text(QStringLiteral("serial-after-flash"));
        // New entries are appended after the ones already planned.
        state.Faults.insert(state.Faults.end(), added.begin(), added.end());
    });
    Print(PlanJson(s));
    return 0;
}

int Remove(const QStringList &words)
{
    const TCmdArgs args(words, {}, {});
    const QString id = RequireId(args);
    QString error;
    // The state file is removed first. If that fails, the logical devices are left as they were.
    if (!RemoveVirtualStateFile(id, &error))
        throw Exception(error);
    // Every logical device that reached the id is dropped, and their number is printed.
    const int lds = RemoveLogicalDevicesOf(id);
    Print({{"removed", U8(id)}, {"logicalDevicesRemoved", lds}});
    return 0;
}

int Image(const QStringList &words)
{
    const TCmdArgs args(words,
                        {QStringLiteral("bootloader"), QStringLiteral("firmware"), QStringLiteral("build"),
                         QStringLiteral("date"), QStringLiteral("model"), QStringLiteral("size")},
                        {});
    if (args.Positional.size() != 1)
        throw Exception(QStringLiteral("give one output file"));
    TFirmwareImage image;
    // The equality test rejects both options given together as well as neither given.
    if (args.Has(QStringLiteral("bootloader")) == args.Has(QStringLiteral("firmware")))
        throw Exception(QStringLiteral("give either --bootloader or --firmware"));
    if (args.Has(QStringLiteral("bootloader"))) {
        image.Kind = TFirmwareImage::TKind::Bootloader;
        image.Bootloader = args.Int(QStringLiteral("bootloader"), 0);
    } else {
        if (!args.Has(QStringLiteral("build")) || !args.Has(QStringLiteral("date")))
            throw Exception(QStringLiteral("a firmware image needs --build and --date"));
        image.Firmware = args.Text(QStringLiteral("firmware"));
        image.Build = args.Int(QStringLiteral("build"), 0);
        image.Date = ParseDate(args.Text(QStringLiteral("date")), QStringLiteral("--date"));
    }
    image.Model = args.Text(QStringLiteral("model"));
    // Without --size, the payload gets DefaultPayloadSize bytes.
    const QByteArray content = MakeImage(image, args.Int(QStringLiteral("size"), DefaultPayloadSize));
    const QString path = args.Positional.first();
    // QSaveFile writes to a temporary file that commit moves into place, so a failed write leaves
    // any earlier file at the path intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Exception(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // The image's first line, up to its first newline, is parsed as JSON and printed with the path
    // and the total byte count added.
    TJson j = TJson::parse(content.left(content.indexOf('\n')).toStdString());
    j["file"] = U8(path);
    j["fileSize"] = content.size();
    Print(j);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList words = app.arguments().mid(1);
    // With no words, usage goes to standard error with ExitUsage. With --help or -h, it goes to
    // standard output with status 0.
    if (words.isEmpty() || words.first() == QLatin1String("--help") || words.first() == QLatin1String("-h")) {
        std::fputs(Usage().constData(), words.isEmpty() ? stderr : stdout);
        return words.isEmpty() ? ExitUsage : 0;
    }
    const QString command = words.first();
    const QStringList rest = words.mid(1);
    // Each command receives the words after its name, id included.
    const std::map<QString, int (*)(const QStringList &)> commands = {
        {QStringLiteral("create"), Create}, {QStringLiteral("register"), RegisterCommand},
        {QStringLiteral("list"), List},     {QStringLiteral("show"), Show},
        {QStringLiteral("set"), Set},       {QStringLiteral("fault"), Fault},
        {QStringLiteral("remove"), Remove}, {QStringLiteral("image"), Image},
        {QStringLiteral("time"), Time},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        std::fprintf(stderr, "mirvalt-emu: unknown command \"%s\"\n\n%s", qPrintable(command), Usage().constData());
        return ExitUsage;
    }
    // Only tessaro::Exception is caught. Its message goes to standard error, and the status is
    // ExitError.
    try {
        return it->second(rest);
    } catch (const Exception &e) {
        std::fprintf(stderr, "mirvalt-emu: %s\n", e.what());
        return ExitError;
    }
}
