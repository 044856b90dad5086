/*
 * Reads the telemetry settings, each falling back to its built-in default when the key is absent;
 * the CA file has no default and reads as empty text.
 */
#include "telemetrysettings.h"

#include "util/settings.h"

namespace tessaro::telemetry {
namespace {

QString Text(const TProgramSettings &settings, const QString &key, const QString &fallback)
{
    return settings.Value(key, fallback).toString();
}

} // namespace

QString RegistryUrlSetting(const TProgramSettings &settings)
{
    return Text(settings, RegistryUrlKey, DefaultRegistryUrl);
}
QString RegistryApiKeySetting(const TProgramSettings &settings)
{
    return Text(settings, RegistryApiKeyKey, DefaultRegistryApiKey);
}
QString LoggerApiKeySetting(const TProgramSettings &settings)
{
    return Text(settings, LoggerApiKeyKey, DefaultLoggerApiKey);
}
QString CaFileSetting(const TProgramSettings &settings)
{
    return settings.Value(CaFileKey).toString();
}

int TimeoutMsSetting(const TProgramSettings &settings)
{
    bool ok = false;
    const int value = settings.Value(TimeoutMsKey).toInt(&ok);
    // A missing, non-numeric, zero or negative value gives DefaultTimeoutMs; e.g. "abc" or "0"
    // gives 30000.
    return ok && value > 0 ? value : DefaultTimeoutMs;
}

} // namespace tessaro::telemetry
