#pragma once

#include "ostrelclient.h"

#include <QString>
#include <memory>

namespace tessaro {
class IClock;
class TProgramSettings;
} // namespace tessaro

namespace tessaro::ostrel {

// Reads the support logger's base address from the endpoint registry.
class TOstrelRegistry
{
public:
    // Makes every request of the default factory TLS 1.3 only, verified against the system's
    // store plus the CA file setting; URL and APIKey start from their settings. Expiry dates are
    // compared with the clock's time.
    TOstrelRegistry(const TProgramSettings &settings, IClock &clock);
    ~TOstrelRegistry();

    QString URL() const { return FURL; }
    void SetURL(const QString &value) { FURL = value; }
    QString APIKey() const { return FAPIKey; }
    void SetAPIKey(const QString &value) { FAPIKey = value; }

    // One request each time it is read: the first support-logger endpoint that has not expired
    // (or has no expiry), else the fallback address. An answer that lacks the path to the list,
    // or a list with an empty slot before a usable entry, raises; so does a URL that is not https,
    // before anything is sent, since every request carries the API key.
    QString LoggerURL();

private:
    const TProgramSettings &FSettings;
    IClock &FClock;
    QString FURL;
    QString FAPIKey;
    std::unique_ptr<TOstrelClient> FRegClient;
    std::unique_ptr<TGatewayRegisterInfo> FRegInfo;
};

// True for an https address: the only kind the registry and reports may go to.
bool IsHttpsUrl(const QString &url);

inline const QString FallbackLoggerUrl = QStringLiteral("https://198.51.100.17:9536/");

// Why reporting is off when the registry's address is not https (shown without its credentials).
QString RegistryNotHttpsText(const QString &url);

// Raised when the registry's address is not https.
class ERegistryAddress : public Exception
{
public:
    using Exception::Exception;
};

// Raised when the registry's answer lacks what the lookup needs.
class ERegistryAnswer : public Exception
{
public:
    using Exception::Exception;
};

} // namespace tessaro::ostrel
