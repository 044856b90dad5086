// dfu-sim: the DFU tool of test and demo packages. It takes the command lines the update
// workflow gives a DFU tool ("-V", "-l" and "-D <image>"): answers "-V" with its version banner
// and status 0 as dfu-util does, writes the image into the virtual register that waits in its USB
// loader (the one whose serial "-S" gives, when several wait), and prints a transcript in the manner of dfu-util; a
// good write ends with "Download done.".
#include "device/virtual/faultplan.h"
#include "device/virtual/firmwareimage.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualdevices.h"
#include "device/virtual/virtualregister.h"
#include "util/clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>
#include <cstdio>

using namespace tessaro::virt;

namespace {

constexpr int ExitUsage = 64; // as dfu-util: EX_USAGE
constexpr int ExitIo = 74; // EX_IOERR

QTextStream &Out()
{
    static QTextStream out(stdout);
    return out;
}

struct TDfuDevice
{
    QString Id;
    QString Serial;
    int Bootloader = 0;
};

QList<TDfuDevice> DevicesInDfuMode()
{
    QList<TDfuDevice> found;
    for (const QString &id : ListVirtualDeviceIds()) {
        TVirtualStore store(VirtualStatePath(id));
        if (const TVirtualState *s = store.Peek(); s && s->Dfu)
            found << TDfuDevice {id, s->Serial(), s->Bootloader};
    }
    return found;
}

QString DescribeDevice(const TDfuDevice &d, int number)
{
    return QStringLiteral("Found DFU: [1fc9:000c] ver=0100, devnum=%1, cfg=1, intf=0, alt=0, "
                          "name=\"Veltrona loader %2\", serial=\"%3\"")
        .arg(number)
        .arg(d.Bootloader)
        .arg(d.Serial);
}

// Only the device with this serial when one is given, as dfu-util's -S matches.
QList<TDfuDevice> DevicesInDfuMode(const QString &serial)
{
    QList<TDfuDevice> devices = DevicesInDfuMode();
    if (!serial.isEmpty())
        devices.removeIf([&](const TDfuDevice &d) { return d.Serial != serial; });
    return devices;
}

int List(const QString &serial)
{
    const QList<TDfuDevice> devices = DevicesInDfuMode(serial);
    if (devices.isEmpty()) {
        Out() << "No DFU capable USB device available\n";
        return 1;
    }
    for (int i = 0; i < devices.size(); ++i)
        Out() << DescribeDevice(devices.at(i), i + 3) << '\n';
    return 0;
}

int Fail(const QString &text, int code = ExitIo)
{
    Out() << "dfu-sim: " << text << '\n';
    Out().flush();
    return code;
}

// A "slow" entry of the fault plan makes the transfer take its code in milliseconds before
// anything is written, as a large image over USB does; the bar moves meanwhile.
void SlowDownload(TVirtualStore &store, qint64 size)
{
    int delayMs = 0;
    store.Update([&](TVirtualState &s) {
        const int index = FindFault(s, {FaultStep::DfuDownload, false});
        if (index < 0 || s.Faults.at(index).Action != QLatin1String("slow"))
            return false;
        delayMs = s.Faults.at(index).Code;
        TakeFault(s, {FaultStep::DfuDownload, false});
        return true;
    });
    constexpr int Steps = 20;
    for (int step = 1; delayMs > 0 && step < Steps; ++step) {
        QThread::msleep(delayMs / Steps);
        Out() << "Download\t" << step * 100 / Steps << "%\t" << size * step / Steps << " bytes\n";
        Out().flush();
    }
}

int Download(const QString &path, const QString &serial)
{
    QString error;
    const auto image = ReadImageFile(path, &error);
    if (!image)
        return Fail(QStringLiteral("%1: %2").arg(path, error));
    const qint64 size = QFileInfo(path).size();

    const QList<TDfuDevice> devices = DevicesInDfuMode(serial);
    if (devices.isEmpty())
        return Fail(QStringLiteral("No DFU capable USB device available"));
    if (devices.size() > 1)
        return Fail(QStringLiteral("More than one DFU capable USB device found! Try `-l' and give the serial with -S"));
    const TDfuDevice device = devices.first();

    Out() << "Opening DFU capable USB device...\n"
          << "ID 1fc9:000c\n"
          << "Run-time device DFU version 0110\n"
          << "Claiming USB DFU Interface...\n"
          << "Setting Alternate Setting #0 ...\n"
          << "Determining device status: state = dfuIDLE, status = 0\n"
          << "dfuIDLE, continuing\n"
          << "DFU mode device DFU version 0110\n"
          << "Device returned transfer size 2048\n"
          << "Image: " << image->Describe() << " (" << size << " bytes)\n";

    TVirtualStore store(VirtualStatePath(device.Id));
    SlowDownload(store, size);

    enum class TOutcome { Written, WrittenQuietly, Failed, Refused, Gone };
    TOutcome outcome = TOutcome::Gone;
    int failCode = ExitIo;
    QString refusal;
    const auto result = store.Update([&](TVirtualState &s) {
        if (!s.Dfu)
            return false; // left its loader meanwhile
        if (const auto fault = TakeFault(s, {FaultStep::DfuDownload, false})) {
            if (fault->Action != QLatin1String("nodone")) {
                outcome = TOutcome::Failed;
                failCode = fault->Code ? fault->Code : ExitIo;
                return fault->Count > 0;
            }
            outcome = TOutcome::WrittenQuietly;
        } else {
            outcome = TOutcome::Written;
        }
        refusal = ImageRefusal(s, *image);
        if (!refusal.isEmpty()) {
            outcome = TOutcome::Refused;
            return true;
        }
        ApplyFlash(s, *image, tessaro::Clock().Now());
        return true;
    });
    if (result != TVirtualStore::TResult::Ok)
        return Fail(store.LastError());

    Out() << "Copying data from PC to DFU device\n";
    switch (outcome) {
    case TOutcome::Written:
        Out() << "Download\t[=========================] 100%\t" << size << " bytes\n"
              << "Download done.\n"
              << "state(7) = dfuMANIFEST, status(0) = No error condition is present\n"
              << "Resetting USB to switch back to runtime mode\n";
        return 0;
    case TOutcome::WrittenQuietly:
        Out() << "Download\t[=========================] 100%\t" << size << " bytes\n"
              << "Resetting USB to switch back to runtime mode\n";
        return 0;
    case TOutcome::Failed:
        Out() << "Download\t[=========                ]  36%\t" << size * 36 / 100 << " bytes\n";
        return Fail(QStringLiteral("Error during download get_status"), failCode);
    case TOutcome::Refused:
        return Fail(QStringLiteral("Device refused the image: %1").arg(refusal));
    case TOutcome::Gone:
        break;
    }
    return Fail(QStringLiteral("Lost device after RESET?"));
}

int Usage()
{
    Out() << "Usage: dfu-sim -V\n"
             "       dfu-sim -l [-S <serial>]\n"
             "       dfu-sim -D <image> [-S <serial>]\n";
    return ExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A runner may hand over the parameter text whole (" -D <image>"): split off the switch.
    QStringList args;
    for (const QString &a : app.arguments().mid(1)) {
        const QString t = a.trimmed();
        const qsizetype space = t.indexOf(QLatin1Char(' '));
        if (t.startsWith(QLatin1Char('-')) && space > 0)
            args << t.left(space) << t.mid(space + 1).trimmed();
        else
            args << t;
    }
    Out() << "dfu-sim 1.0 (virtual DFU loader of the Tessaro test bench)\n\n";

    QString image, serial;
    bool list = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-V") || a == QLatin1String("--version")) {
            // The banner above is the answer; dfu-util too ends as soon as it meets -V.
            Out().flush();
            return 0;
        }
        if (a == QLatin1String("-l") || a == QLatin1String("--list")) {
            list = true;
        } else if ((a == QLatin1String("-D") || a == QLatin1String("--download")) && i + 1 < args.size()) {
            image = args.at(++i);
            // The workflow puts no quotes around the path, so one with blanks arrives in pieces.
            while (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-')))
                image += QLatin1Char(' ') + args.at(++i);
        } else if ((a == QLatin1String("-S") || a == QLatin1String("--serial")) && i + 1 < args.size()) {
            serial = args.at(++i);
        } else {
            return Usage();
        }
    }
    int code = ExitUsage;
    if (list)
        code = List(serial);
    else if (!image.isEmpty())
        code = Download(image, serial);
    else
        code = Usage();
    Out().flush();
    return code;
}
