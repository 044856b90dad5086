#pragma once

// The files a test reads, writes and lists, and small shell scripts standing in for console tools.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace tessaro::test {

// The whole file, or "<missing>" when it cannot be read, so a comparison shows why it failed.
inline QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes bytes to path, replacing what was there and making missing folders; a failure fails the
// running test.
inline void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// Writes an executable shell script and returns its path.
inline QString WriteScript(const QString &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder + QLatin1Char('/') + name;
    WriteFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// A stand-in for a console tool that leaves the file mark when it runs, then runs the program
// then with its own arguments.
inline QString WriteMarkingScript(const QString &folder, const QString &name, const QString &mark, const QString &then)
{
    return WriteScript(folder, name, ": > '" + mark.toUtf8() + "'\nexec '" + then.toUtf8() + "' \"$@\"\n");
}

// The names of the files in a folder, hidden ones included, sorted by name.
inline QStringList ListFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

#ifdef Q_OS_UNIX
// The permission bits of a file or folder itself (a link is not followed), as ls shows them in
// octal; 0xFFFF when there is nothing there.
inline unsigned FileMode(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}
#endif

// Bytes that are not the same byte over and over, so a misplaced or lost chunk shows.
inline QByteArray Pattern(qsizetype size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

} // namespace tessaro::test
