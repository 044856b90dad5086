#include "telemetrysettings.h"

#include "util/settings.h"

namespace tessaro::telemetry {
namespace {

QString Text(const QString &key, const QString &fallback)
{
    return ProgramSetting(key, fallback).toString();
}

} // namespace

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
    return ProgramSetting(CaFileKey).toString();
}

int TimeoutMsSetting()
{
    bool ok = false;
    const int value = ProgramSetting(TimeoutMsKey).toInt(&ok);
    return ok && value > 0 ? value : DefaultTimeoutMs;
}

} // namespace tessaro::telemetry
