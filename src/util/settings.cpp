#include "settings.h"

namespace tessaro {

std::unique_ptr<QSettings> OpenProgramRegistry()
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Veltrona"), QStringLiteral("Tessaro"));
    // One hive only: a value missing for the user must not come from the machine-wide place.
    settings->setFallbacksEnabled(false);
    return settings;
}

} // namespace tessaro
