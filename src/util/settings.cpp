/*
 * Reads settings from one user-scope QSettings, with run-only values held in a process-wide
 * TProgramSettings that is consulted first.
 */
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

QVariant TProgramSettings::Value(const QString &key, const QVariant &fallback) const
{
    QVariant value = FRunValues.value(key);
    // A fresh QSettings is opened only for a lookup that has no run value.
    if (!value.isValid())
        value = OpenProgramRegistry()->value(key);
    // An empty text counts as unset, so a run value of "" or an empty stored entry gives fallback
    // rather than an empty result.
    if (!value.isValid() || value.toString().isEmpty())
        return fallback;
    return value;
}

void TProgramSettings::SetForRun(const QString &key, const QVariant &value)
{
    FRunValues.insert(key, value);
}

TProgramSettings &ProcessSettings()
{
    static TProgramSettings settings;
    return settings;
}

void SetProgramSettingForRun(const QString &key, const QVariant &value)
{
    ProcessSettings().SetForRun(key, value);
}

} // namespace tessaro
