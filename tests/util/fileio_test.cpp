#include "util/fileio.h"

#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tessaro;

namespace {

TEST(CopyWholeFile, CopiesContentAndPermissionsButNeverOverAnotherFile)
{
    const QString dir = test::NewTempDir();
    const QString from = dir + QStringLiteral("/from");
    const QByteArray content = QByteArray(3 << 20, 'x') + "end";
    QFile source(from);
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(content);
    source.close();
    ASSERT_TRUE(source.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QString error;
    ASSERT_TRUE(CopyWholeFile(from, dir + QStringLiteral("/to"), error)) << error.toStdString();
    QFile copy(dir + QStringLiteral("/to"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == content);
    EXPECT_TRUE(copy.permissions() & QFile::ExeOwner);

    const struct
    {
        const char *name;
        QString from;
        QString to;
    } failures[] = {
        {"the target exists", from, dir + QStringLiteral("/to")},
        {"no source", dir + QStringLiteral("/missing"), dir + QStringLiteral("/other")},
        {"no target folder", from, dir + QStringLiteral("/no/such/folder")},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        error.clear();
        EXPECT_FALSE(CopyWholeFile(f.from, f.to, error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/to")).size(), content.size());
}

TEST(ReplaceFile, TakesThePlaceOfAnExistingFileOrSaysWhyNot)
{
    const QString dir = test::NewTempDir();
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(dir + QStringLiteral("/new"), "new"));
    ASSERT_TRUE(write(dir + QStringLiteral("/old"), "old content"));
    QString error;
    ASSERT_TRUE(ReplaceFile(dir + QStringLiteral("/new"), dir + QStringLiteral("/old"), error)) << error.toStdString();
    QFile replaced(dir + QStringLiteral("/old"));
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/new")));

    EXPECT_FALSE(ReplaceFile(dir + QStringLiteral("/missing"), dir + QStringLiteral("/old"), error));
    EXPECT_FALSE(error.isEmpty());
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t KindAt(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(Native(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

QByteArray Content(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Both writers of user-named files on every kind of name: a regular file or a new name is
// written; a link, FIFO, device or folder is refused and left exactly as it was, and nothing is
// left beside it.
TEST(UserFiles, OnlyARegularFileOrANewNameIsWritten)
{
    const struct
    {
        const char *name;
        std::function<bool(const QString &dir, const QString &at)> make; // false: cannot be made here
        bool written;
        mode_t kind; // what stands at the name afterwards
    } cases[] = {
        {"a new name", [](const QString &, const QString &) { return true; }, true, S_IFREG},
        {"a regular file",
         [](const QString &, const QString &at) {
             QFile file(at);
             return file.open(QIODevice::WriteOnly) && file.write("old") == 3;
         },
         true, S_IFREG},
        {"a symbolic link to a file",
         [](const QString &dir, const QString &at) {
             QFile file(dir + QStringLiteral("/victim"));
             return file.open(QIODevice::WriteOnly) && file.write("victim") == 6
                 && ::symlink(Native(dir + QStringLiteral("/victim")).constData(), Native(at).constData()) == 0;
         },
         false, S_IFLNK},
        {"a dangling symbolic link",
         [](const QString &dir, const QString &at) {
             return ::symlink(Native(dir + QStringLiteral("/victim")).constData(), Native(at).constData()) == 0;
         },
         false, S_IFLNK},
        {"a FIFO", [](const QString &, const QString &at) { return ::mkfifo(Native(at).constData(), 0600) == 0; },
         false, S_IFIFO},
        {"a folder", [](const QString &, const QString &at) { return QDir().mkdir(at); }, false, S_IFDIR},
        {"a device node (as root)",
         [](const QString &, const QString &at) {
             return ::mknod(Native(at).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; // a null device
         },
         false, S_IFCHR},
    };
    for (const auto &c : cases) {
        for (const bool append : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (append ? ", appending" : ", whole"));
            const QString dir = test::NewTempDir();
            const QString at = dir + QStringLiteral("/out");
            if (!c.make(dir, at)) {
                ASSERT_NE(::geteuid(), 0u) << "cannot make " << c.name;
                continue; // a device node needs root
            }
            const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            QString error;
            bool written = false;
            if (append) {
                QFile file;
                const TOpenFile opened = OpenUserFileForAppend(file, at, error);
                EXPECT_EQ(opened, c.written ? TOpenFile::Opened : TOpenFile::NotAFile);
                written = opened == TOpenFile::Opened && file.seek(file.size()) && file.write("new") == 3;
            } else {
                written = WriteUserFile(at, "new", error);
            }
            EXPECT_EQ(written, c.written) << error.toStdString();
            EXPECT_EQ(KindAt(at), c.kind);
            if (c.written) {
                EXPECT_EQ(Content(at),
                          append && c.kind == S_IFREG && before.contains(QStringLiteral("out")) ? QByteArray("oldnew")
                                                                                                : QByteArray("new"));
            } else {
                EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
                // A link's target is neither written nor made.
                EXPECT_EQ(Content(dir + QStringLiteral("/victim")),
                          before.contains(QStringLiteral("victim")) ? QByteArray("victim") : QByteArray("<none>"));
            }
            QStringList after = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            after.removeAll(QStringLiteral("out"));
            QStringList expected = before;
            expected.removeAll(QStringLiteral("out"));
            EXPECT_EQ(after, expected) << "left beside it: " << after.join(u' ').toStdString();
        }
    }
}

TEST(UserFiles, ARegularFileKeepsItsPermissionsWhenReplaced)
{
    const QString at = test::NewTempDir() + QStringLiteral("/kept");
    QFile file(at);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chmod(Native(at).constData(), 0600), 0);
    QString error;
    ASSERT_TRUE(WriteUserFile(at, "private", error)) << error.toStdString();
    struct stat status
    {
    };
    ASSERT_EQ(::stat(Native(at).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(Content(at), QByteArray("private"));
}

} // namespace

// A bounded read returns what is there up to the bound, from a file or a pipe alike.
TEST(ReadAtMost, StopsAtTheBoundOrTheEnd)
{
    const QByteArray content(200 * 1024 + 7, 'x');
    struct TCase
    {
        qint64 Limit;
        qint64 Expected;
    };
    for (const TCase c : {TCase {0, 0}, TCase {10, 10}, TCase {content.size(), content.size()},
                          TCase {content.size() + 1, content.size()}, TCase {qint64(1) << 40, content.size()}}) {
        SCOPED_TRACE(c.Limit);
        QFile file(test::NewTempDir() + QStringLiteral("/content"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(content), content.size());
        ASSERT_TRUE(file.seek(0));
        EXPECT_EQ(ReadAtMost(file, c.Limit), content.left(c.Expected));

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], content.constData(), 60000), 60000);
        ::close(fds[1]);
        QFile pipe;
        ASSERT_TRUE(pipe.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(ReadAtMost(pipe, c.Limit), content.left(std::min<qint64>(c.Expected, 60000)));
    }
}
