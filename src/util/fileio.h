#pragma once

#include <QFile>
#include <QString>

namespace tessaro {

// Writes all size bytes of data, or returns false with file.errorString() holding the system's
// reason. A full disk or a file-size limit first shows as a short write that Qt does not count as
// an error ("Unknown error"); the rest is then written again so the system names the cause.
bool WriteAll(QFileDevice &file, const char *data, qint64 size);

// Reads from device to its end, but never more than limit bytes, with memory for what is there
// only (QIODevice::read(n) reserves all n bytes first). A result of limit bytes may mean more was
// left: ask for one more than is allowed to tell.
QByteArray ReadAtMost(QIODevice &device, qint64 limit);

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

// What OpenRegularFile found.
enum class TOpenFile {
    Opened,
    Missing, // nothing by that name
    NotAFile, // a folder, a FIFO, a device, a socket
    Failed, // anything else; error holds the system's reason
};
// Opens path for reading only when it is a regular file. The test is made on the file as opened,
// without waiting for a writer, so a FIFO named by the user cannot block the program.
TOpenFile OpenRegularFile(QFile &file, const QString &path, QString &error);

// Files the user names for the program to write (a certificate, a log): only a regular file or a
// new name is written. A symbolic link, FIFO, device, socket or folder at that name is refused,
// never followed or replaced, so a run as root cannot be sent into another file or turn /dev/null
// into a regular file.
//
// Writes data to path whole: into a new file beside it, renamed over the old one only when all of
// it is written, so a failure leaves the earlier file as it was. False with the reason in error.
bool WriteUserFile(const QString &path, const QByteArray &data, QString &error);
// Opens path for appending (created when missing). NotAFile, with the reason in error, for any
// name that is not a regular file; nothing is opened then.
TOpenFile OpenUserFileForAppend(QFile &file, const QString &path, QString &error);

// The SHA-256 of a file's content in lower-case hex, or empty when it cannot be read.
QString FileSha256(const QString &path);

} // namespace tessaro
