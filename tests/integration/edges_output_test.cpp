// What tessaro-cli writes and shows, run as the user (root here) runs it: a file the user names is
// written only as a regular file or a new name, never through a link or over a FIFO or device;
// and a register's serial that carries a reordering mark is shown escaped wherever it appears.
#include "clibench.h"
#include "util/codepage.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class OutputFiles : public CliBench
{
};

mode_t KindAt(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

} // namespace

TEST_F(OutputFiles, ALinkFifoOrDeviceAtANamedFileIsRefusedAndLeftAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the device node is made with mknod, which needs root";
    // On bootloader 106 the check has nothing to flash; it is still recorded in the history.
    CreateVirtualBench({Register("0001110149000555", 106)});
    const QString dir = NewTempDir(QStringLiteral("named"));
    const QString victim = dir + QStringLiteral("/victim");
    WriteFile(victim, "kept as it was");

    const struct
    {
        const char *name;
        mode_t kind;
        std::function<int(const QByteArray &at)> make;
    } kinds[] = {
        {"link", S_IFLNK,
         [&](const QByteArray &at) {
             return ::symlink(QFile::encodeName(victim).constData(), at);
         }},
        {"fifo", S_IFIFO,
         [](const QByteArray &at) {
             return ::mkfifo(at.constData(), 0600);
         }},
        {"device", S_IFCHR,
         [](const QByteArray &at) {
             return ::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 3));
         }},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const QString log = dir + QStringLiteral("/log-") + QLatin1String(k.name);
        const QString pdf = dir + QStringLiteral("/cert-") + QLatin1String(k.name);
        ASSERT_EQ(k.make(QFile::encodeName(log)), 0);
        ASSERT_EQ(k.make(QFile::encodeName(pdf)), 0);

        // The log: a warning, and the update goes on.
        const TProgramRun update
            = Run(Update({QStringLiteral("--yes"), QStringLiteral("--nolog"), QStringLiteral("--log"), log}));
        EXPECT_EQ(update.Exit, 0) << update.All().toStdString();
        EXPECT_TRUE(
            update.Err.contains(QStringLiteral("Журнал диагностики %1 не записывается (the name is a").arg(log)))
            << update.All().toStdString();
        EXPECT_TRUE(update.Out.contains(QStringLiteral("Установлена последняя версия ПО.")))
            << update.All().toStdString();

        // The certificate of that check: exit 19 and the reason.
        const TProgramRun certificate
            = Run({QStringLiteral("history"), QStringLiteral("--certificate"), QStringLiteral("-o"), pdf});
        EXPECT_EQ(certificate.Exit, 19) << certificate.All().toStdString();
        EXPECT_TRUE(certificate.Err.contains(QStringLiteral("not a regular file"))) << certificate.All().toStdString();

        for (const QString &at : {log, pdf})
            EXPECT_EQ(KindAt(at), k.kind) << at.toStdString();
        EXPECT_EQ(ReadAll(victim), QByteArray("kept as it was"));
        EXPECT_EQ(ListFiles(dir).filter(QStringLiteral(".tmp")), QStringList());
    }
    // The same names free: both are written.
    const QString log = dir + QStringLiteral("/free.log");
    const QString pdf = dir + QStringLiteral("/free.pdf");
    ASSERT_EQ(Run(Update({QStringLiteral("--yes"), QStringLiteral("--nolog"), QStringLiteral("--log"), log})).Exit, 0);
    ASSERT_EQ(Run({QStringLiteral("history"), QStringLiteral("--certificate"), QStringLiteral("-o"), pdf}).Exit, 0);
    EXPECT_EQ(KindAt(log), S_IFREG);
    EXPECT_TRUE(ReadAll(pdf).startsWith("%PDF"));
}

TEST_F(OutputFiles, ASerialWithAReorderingMarkIsShownEscaped)
{
    // U+202E would print the rest of the serial, and of its line, backwards.
    const QString serial = QStringLiteral("0001110149\u202E000777");
    const QString shown = QStringLiteral("0001110149\\u202E000777");
    const QStringList ids = CreateVirtualBench({Register("0001110149000777", 106)});
    EditVirtualDevice(ids[0], [&](virt::TVirtualState &s) { s.SetCellText(18, 1, 1, serial); });
    const QString log = NewTempDir(QStringLiteral("diag")) + QStringLiteral("/tessaro.log");

    const TProgramRun update
        = Run(Update({QStringLiteral("--yes"), QStringLiteral("--nolog"), QStringLiteral("--log"), log}));
    ASSERT_EQ(update.Exit, 0) << update.All().toStdString();
    const TProgramRun history = Run({QStringLiteral("history")});
    ASSERT_EQ(history.Exit, 0) << history.All().toStdString();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString logged = FromAnsi(file.readAll());

    const struct
    {
        const char *where;
        QString text;
    } places[] = {{"the update's terminal output", update.All()},
                  {"the history table", history.Out},
                  {"the diagnostics log", logged}};
    for (const auto &p : places) {
        SCOPED_TRACE(p.where);
        EXPECT_TRUE(p.text.contains(shown)) << p.text.toStdString();
        EXPECT_FALSE(p.text.contains(QChar(0x202E))) << p.text.toStdString();
    }
}
