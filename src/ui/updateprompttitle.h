#pragma once

#include "util/datetime.h"

#include <QByteArray>
#include <QString>

namespace tessaro {

// The update prompt's title for a rule: its bootloader version (level 1) or its firmware version,
// build and date (level 2); any other level keeps the previous title. fwver is single-byte text in
// the program's ANSI code page; the date is written in the user's short date format.
QString UpdatePromptTitle(int level, int blver, const QByteArray &fwver, int fwbuild, TDateTime fwdate,
                          const QString &previous);

} // namespace tessaro
