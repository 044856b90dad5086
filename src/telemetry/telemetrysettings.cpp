#include "telemetrysettings.h"

namespace tessaro::telemetry {
namespace {

QString Text(const QString &key, const QString &fallback)
{
    const QString value = OpenTessaroRegistry()->value(key).toString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

std::unique_ptr<QSettings> OpenTessaroRegistry()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltrona"),
                                       QStringLiteral("Tessaro"));
}

QString RegistryUrlSetting()
{
    return Text(RegistryUrlKey, DefaultRegistryUrl);
}
QString RegistryApiKeySetting()
{
    return Text(RegistryApiKeyKey, DefaultRegistryApiKey);
}
QString LoggerApiKeySetting()
{
    return Text(LoggerApiKeyKey, DefaultLoggerApiKey);
}
QString CaFileSetting()
{
    return OpenTessaroRegistry()->value(CaFileKey).toString();
}

int TimeoutMsSetting()
{
    bool ok = false;
    const int value = OpenTessaroRegistry()->value(TimeoutMsKey).toInt(&ok);
    return ok && value > 0 ? value : DefaultTimeoutMs;
}

} // namespace tessaro::telemetry
