#pragma once

#include <QFile>
#include <QString>

namespace tessaro {

// Writes all size bytes of data, or returns false with file.errorString() holding the system's
// reason. A full disk or a file-size limit first shows as a short write that Qt does not count as
// an error ("Unknown error"); the rest is then written again so the system names the cause.
bool WriteAll(QFileDevice &file, const char *data, qint64 size);

// Creates folder with its missing parents (an existing folder is fine). Raises EInOutError
// "Cannot create folder "<folder>": <the system's reason>" when it cannot.
void MakePath(const QString &folder);

// Copies the file from to to, which must not exist yet, with its permissions; the system copies
// the content itself (QFile::copy moves it through a 4 KiB buffer, several times slower on the
// packages' tens of MiB). False with the system's reason in error.
bool CopyWholeFile(const QString &from, const QString &to, QString &error);

// Renames from to to in one step, replacing a file already at to (QFile::rename refuses one). False
// with the system's reason in error.
bool ReplaceFile(const QString &from, const QString &to, QString &error);

// Opens path for reading only when it names a regular file, so a FIFO or a device given as a
// file cannot block the run or be read without end. False with the reason in error ("not a
// regular file" or the system's).
bool OpenRegularFile(QFile &file, const QString &path, QString &error);

// The SHA-256 of a file's content in lower-case hex, or empty when it cannot be read.
QString FileSha256(const QString &path);

} // namespace tessaro
