#pragma once

#include <QByteArray>
#include <array>
#include <optional>

namespace tessaro {

class TDriver;

// The four-digit model codes of the register models this program may flash.
inline constexpr std::array<const char *, 15> SupportedModelCodes
    = {"0149", "0150", "0151", "0152", "0153", "0154", "0155", "0156",
       "0157", "0158", "0201", "0202", "0203", "0204", "0205"};

// Characters 7 to 10 of the serial (shorter or empty when the serial is shorter).
QByteArray GetModelCode(const QByteArray &serial);
bool IsSupportedModel(const QByteArray &serial);

// Sends the bytes that hex (pairs of hexadecimal digits) spells as one driver command: the
// driver's result code, or nothing when the text is empty or of odd length (nothing is sent).
std::optional<int> SendHexCommand(TDriver &drv, const QByteArray &hex);

} // namespace tessaro
