#pragma once

namespace tessaro {

class TProgramSettings;

// The device's system-administrator password, set into the driver's Password before table
// writes. Kept as a setting ("AdminPassword" under Veltrona/Tessaro, per user) so a shop whose
// registers use another password can change it; 30 when unset or not a number. Never log it.
int AdminPassword(const TProgramSettings &settings);

inline constexpr int DefaultAdminPassword = 30;

} // namespace tessaro
