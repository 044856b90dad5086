#include "fileio.h"

namespace tessaro {

bool WriteAll(QFileDevice &file, const char *data, qint64 size)
{
    int idle = 0;
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written < 0)
            return false;
        // A write that moves nothing and says nothing twice in a row will not get further.
        if (written == 0 && ++idle > 1)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace tessaro
