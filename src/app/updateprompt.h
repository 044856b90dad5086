#pragma once

#include "package/fwrules.h"

#include <QString>

namespace tessaro {

// The update prompt's title for a rule: the bootloader's target version for level 1, the
// firmware's version, build and date for level 2. Other levels keep the previous title.
QString UpdatePromptTitle(const TFWRule &rule, const QString &previous);

} // namespace tessaro
