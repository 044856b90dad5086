#pragma once

#include <QByteArray>
#include <array>

namespace tessaro {

// The four-digit model codes of the register models this program may flash.
inline constexpr std::array<const char *, 15> SupportedModelCodes = {
    "0101", "0102", "0103", "0104", "0105", "0201", "0202", "0203",
    "0204", "0301", "0302", "0303", "0401", "0402", "0501"};

// Characters 7 to 10 of the serial (shorter or empty when the serial is shorter).
QByteArray GetModelCode(const QByteArray &serial);
bool IsSupportedModel(const QByteArray &serial);

} // namespace tessaro
