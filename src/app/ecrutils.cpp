#include "ecrutils.h"

namespace tessaro {

QByteArray GetModelCode(const QByteArray &serial)
{
    return serial.mid(6, 4);
}

bool IsSupportedModel(const QByteArray &serial)
{
    const QByteArray code = GetModelCode(serial);
    for (const char *supported : SupportedModelCodes) {
        if (code == supported)
            return true;
    }
    return false;
}

} // namespace tessaro
