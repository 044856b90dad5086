#include "util/fileio.h"

#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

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

} // namespace
