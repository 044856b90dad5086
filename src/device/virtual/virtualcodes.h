#pragma once

#include <QString>

namespace tessaro::virt {

// Result codes of the virtual register beyond those the program relies on (device/mirvalt.h).
// Negative codes are the driver's own (no answer, busy, configuration); positive ones the device's.
namespace VirtualCode {
inline constexpr int NoAnswer = -1; // the device does not answer (also while in DFU mode)
inline constexpr int Busy = -2; // another process holds the device's state
inline constexpr int NoLogicalDevice = -3; // no such logical device, or it names no virtual register
inline constexpr int FileNotFound = -4; // UpdateFirmware: no image at FileName
inline constexpr int BadImage = -5; // UpdateFirmware: the file is not a firmware image
inline constexpr int NotSupported = -6; // a method or update method the driver does not have
inline constexpr int BadParameter = 51;
inline constexpr int WrongPassword = 79;
inline constexpr int NoSuchCell = 94;
inline constexpr int WrongMode = 115;
} // namespace VirtualCode

// Text the driver gives in ResultCodeDescription for a code.
QString CodeDescription(int code);
// Text of ECRModeDescription for a mode.
QString ModeDescription(int mode);

} // namespace tessaro::virt
