#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace tessaro {
class TProgramSettings;
}

namespace tessaro::telemetry {

// Settings with the production values as their defaults. The keys are secrets: they are read
// here and sent in a header, never written to a log or shown.
QString RegistryUrlSetting(const TProgramSettings &settings);
QString RegistryApiKeySetting(const TProgramSettings &settings);
QString LoggerApiKeySetting(const TProgramSettings &settings);
// An extra CA certificate file (PEM) trusted beside the system's store; empty for none.
QString CaFileSetting(const TProgramSettings &settings);
// Upper bound of one telemetry exchange, so a stalled service cannot hang the program.
int TimeoutMsSetting(const TProgramSettings &settings);

inline const QString LocalIdValue = QStringLiteral("LocalID");
inline const QString RegistryUrlKey = QStringLiteral("Telemetry/RegistryURL");
inline const QString RegistryApiKeyKey = QStringLiteral("Telemetry/RegistryAPIKey");
inline const QString LoggerApiKeyKey = QStringLiteral("Telemetry/LoggerAPIKey");
inline const QString CaFileKey = QStringLiteral("Telemetry/CAFile");
inline const QString TimeoutMsKey = QStringLiteral("Telemetry/TimeoutMs");

inline const QString DefaultRegistryUrl = QStringLiteral("https://registry.veltrona.ru:9504/");
inline const QString DefaultRegistryApiKey = QStringLiteral("Wn3KpR7tYb5MqZ9eLc2VjH6sXd4FgA8u");
inline const QString DefaultLoggerApiKey = QStringLiteral("Qe5LmT8wZr2HkN6cBv9XpJ3sDf7GyU1a");
inline constexpr int DefaultTimeoutMs = 30000;

} // namespace tessaro::telemetry
