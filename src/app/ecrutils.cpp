/*
 * Turns a register's serial into its model code, checks that code against SupportedModelCodes, and
 * sends a driver command written as hexadecimal text.
 */
#include "ecrutils.h"

#include "device/untdriver.h"
#include "util/errors.h"

#include <algorithm>
#include <cctype>

namespace tessaro {

QByteArray GetModelCode(const QByteArray &serial)
{
    // Takes the characters at index 6 to 9. A serial of 8 characters yields only 2, and a code
    // that short matches no four-digit entry.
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

std::optional<int> SendHexCommand(TDriver &drv, const QByteArray &hex)
{
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const QByteArray pair = hex.mid(i, 2);
        bool ok = false;
        const uint value = pair.toUInt(&ok, 16);
        // Every character must also be a hex digit, whatever toUInt accepts. For example, "4A"
        // passes and gives 74.
        const bool digits = std::all_of(pair.begin(), pair.end(), [](char c) { return std::isxdigit(uchar(c)); });
        if (!ok || !digits)
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(QString::fromLatin1(pair)));
        bytes.append(char(value));
    }
    return drv.SendCommand(bytes);
}

} // namespace tessaro
