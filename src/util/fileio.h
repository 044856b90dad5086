#pragma once

#include <QFileDevice>

namespace tessaro {

// Writes all size bytes of data, or returns false with file.errorString() holding the system's
// reason. A full disk or a file-size limit first shows as a short write that Qt does not count as
// an error ("Unknown error"); the rest is then written again so the system names the cause.
bool WriteAll(QFileDevice &file, const char *data, qint64 size);

} // namespace tessaro
