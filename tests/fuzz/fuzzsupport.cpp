/*
 * Shared setup and helpers for the fuzz targets. LLVMFuzzerInitialize must run first: it makes a
 * temporary sandbox, points the home, XDG, temp and TZ variables into it, and creates the
 * process's single QCoreApplication. TScratchDir then takes numbered folders under the sandbox's
 * work folder. Check aborts on a broken invariant. The quiet port counts messages, and
 * TakeMessageCount hands the count out and resets it.
 */
#include "fuzzsupport.h"

#include "util/uiport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tessaro::fuzz {
namespace {

// Raised by the quiet port and read and cleared by TakeMessageCount.
int Messages = 0;
// Incremented before use, so the first scratch folder is work/1 and no number repeats within a
// process.
int ScratchNumber = 0;

// The parsers report through the port; counting instead of printing keeps the fuzzer fast.
class TQuietUserInterface : public TNullUserInterface
{
public:
    void ShowMessage(TMsgKind, const QString &) override { ++Messages; }
};

// Stays empty until LLVMFuzzerInitialize sets it, so scratch folders made before that would land
// under /work at the filesystem root.
QString &SandboxRoot()
{
    static QString root;
    return root;
}

// Silences every Qt message except fatal ones, which are printed and abort so the input is kept as
// a crash.
void DropQtMessages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

void Check(bool condition, const char *what)
{
    if (condition)
        return;
    // The message is flushed before abort, since abort skips the normal exit that would flush
    // streams.
    std::fprintf(stderr, "Invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

IUserInterface &QuietUi()
{
    static TQuietUserInterface ui;
    return ui;
}

int TakeMessageCount()
{
    // Reading clears the count, so each call sees only messages shown since the previous one.
    const int count = Messages;
    Messages = 0;
    return count;
}

TScratchDir::TScratchDir()
    : FPath(SandboxRoot() + QStringLiteral("/work/") + QString::number(++ScratchNumber))
{
    QDir().mkpath(FPath);
}

TScratchDir::~TScratchDir()
{
    QDir(FPath).removeRecursively();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "a scratch file can be created");
    Check(file.write(bytes) == bytes.size(), "a scratch file can be written");
}

QByteArray TInputReader::Bytes(size_t n)
{
    // Clamping means a request past the end returns fewer bytes, and FPos never exceeds FSize.
    n = std::min(n, Remaining());
    QByteArray result(reinterpret_cast<const char *>(FData + FPos), qsizetype(n));
    FPos += n;
    return result;
}

} // namespace tessaro::fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    using namespace tessaro::fuzz;
    // The sandbox lives in the system's temporary folder; everything the targets touch (settings,
    // data, TEMP) is pointed below it before Qt reads any of those variables.
    static const std::unique_ptr<QTemporaryDir> sandbox
        = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tessaro-fuzz-XXXXXX"));
    // The sandbox is held in a static, so it lives until process exit and is removed with it.
    Check(sandbox->isValid(), "the sandbox folder can be created");
    const QString root = sandbox->path();
    SandboxRoot() = root;
    for (const char *sub : {"home", "data", "config", "cache", "tmp", "work"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QStringLiteral("/data-system")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/config-system")));
    qputenv("TEMP", QFile::encodeName(root + QStringLiteral("/tmp")));
    qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
    // Date-time round trips are checked in one fixed zone, whatever the machine's is.
    qputenv("TZ", "UTC");
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // QCoreApplication keeps references to argc and argv, so they must be static to outlive it.
    static int appArgc = 1;
    static char appName[] = "tessaro-fuzz";
    static char *appArgv[] = {appName, nullptr};
    static const std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(appArgc, appArgv);

    qInstallMessageHandler(DropQtMessages);
    return 0;
}
