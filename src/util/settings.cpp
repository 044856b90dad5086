#include "settings.h"

#include <QHash>

namespace tessaro {
namespace {
QHash<QString, QVariant> &RunValues()
{
    static QHash<QString, QVariant> values;
    return values;
}
} // namespace

std::unique_ptr<QSettings> OpenProgramRegistry()
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Veltrona"), QStringLiteral("Tessaro"));
    // One hive only: a value missing for the user must not come from the machine-wide place.
    settings->setFallbacksEnabled(false);
    return settings;
}

QVariant ProgramSetting(const QString &key, const QVariant &fallback)
{
    QVariant value = RunValues().value(key);
    if (!value.isValid())
        value = OpenProgramRegistry()->value(key);
    if (!value.isValid() || value.toString().isEmpty())
        return fallback;
    return value;
}

void SetProgramSettingForRun(const QString &key, const QVariant &value)
{
    RunValues().insert(key, value);
}

} // namespace tessaro
