/*
 * Looks up the support logger's address in the endpoint registry. LoggerURL checks the registry
 * URL, builds a TOstrelClient with the settings' time-out and answer bound, and fetches the
 * registry info with the API key. It then walks the answer to the support logger's V1 endpoint
 * list and returns the first usable entry's URL, or the fallback. TLookupScope clears the client
 * and the answer whenever LoggerURL leaves, so both members are null between calls. The
 * constructor installs a hook on the shared default request factory, which every client that
 * factory creates afterwards picks up.
 */
#include "ostrelregistry.h"

#include "telemetrysettings.h"
#include "util/clock.h"
#include "util/displaytext.h"
#include "util/jsonread.h"

#include <QUrl>

namespace tessaro::ostrel {
namespace {

// Releases the lookup's objects on every path.
struct TLookupScope
{
    // Holds references, so the destructor resets the owner's own members.
    std::unique_ptr<TOstrelClient> &Client;
    std::unique_ptr<TGatewayRegisterInfo> &Info;
    ~TLookupScope()
    {
        // Released in the reverse order of creation: the answer first, then the client that
        // produced it.
        Info.reset();
        Client.reset();
    }
};

// Any step of Types, SupportLogger, Versions and V1 may be null; a null at any step raises, so the
// reference returned is never to a missing list.
const TGatewayEndpointInfoList &SupportLoggerList(const TGatewayRegisterInfo *info)
{
    if (!info)
        throw ERegistryAnswer(QStringLiteral("The endpoint registry's answer is not a JSON object"));
    const auto *types = info->Types();
    const auto *logger = types ? types->SupportLogger() : nullptr;
    const auto *versions = logger ? logger->Versions() : nullptr;
    const auto *v1 = versions ? versions->V1() : nullptr;
    if (!v1)
        throw ERegistryAnswer(QStringLiteral("The endpoint registry lists no support-logger versions"));
    return *v1;
}

} // namespace

TOstrelRegistry::TOstrelRegistry(const TProgramSettings &settings, IClock &clock)
    : FSettings(settings)
    , FClock(clock)
{
    // The factory outlives this object, so it keeps the file's name, not the settings.
    DefaultRequestFactory()->OnClientCreated
        = [caFile = telemetry::CaFileSetting(settings)](THttpRequest &client, const TApiRequest &) {
              // Runs for each client the default factory creates, also after this object is gone,
              // and replaces any earlier hook.
              client.Tls13Only = true;
              client.CaFile = caFile;
          };
    FURL = telemetry::RegistryUrlSetting(settings);
    FAPIKey = telemetry::RegistryApiKeySetting(settings);
}

TOstrelRegistry::~TOstrelRegistry() = default;

bool IsHttpsUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !parsed.host().isEmpty();
}

QString RegistryNotHttpsText(const QString &url)
{
    return QStringLiteral("Отчёты в службу поддержки отключены: адрес реестра конечных точек не https: %1")
        .arg(DisplayUrl(url));
}

QString TOstrelRegistry::LoggerURL()
{
    // Checked before any client exists, so a non-https registry URL never receives the API key.
    if (!IsHttpsUrl(FURL))
        throw ERegistryAddress(RegistryNotHttpsText(FURL));
    QString result = FallbackLoggerUrl;
    // Set up before the members are filled, so a throw from Info or SupportLoggerList still
    // releases them.
    TLookupScope scope {FRegClient, FRegInfo};
    FRegClient = std::make_unique<TOstrelClient>();
    FRegClient->Config()->BaseUrl = FURL;
    FRegClient->Config()->TimeoutMs = telemetry::TimeoutMsSetting(FSettings);
    FRegClient->Config()->MaxAnswerBytes = TInputBound(TInputKind::ServiceAnswer, FSettings).MaxBytes;
    FRegInfo = FRegClient->Реестрконечныхточек()->Info(FAPIKey);
    const TGatewayEndpointInfoList &list = SupportLoggerList(FRegInfo.get());
    const TDateTime now = DateTimeFromQDateTime(FClock.Now());
    for (int i = 0; i < list.Count(); ++i) {
        const TGatewayEndpointInfo *entry = list.Items(i);
        // A null slot raises only when it is reached before a usable entry.
        if (!entry)
            throw ERegistryAnswer(QStringLiteral("The endpoint registry's support-logger list has an empty entry"));
        // An expiry below 1.0 (date 0) means none is set; otherwise the entry must expire after
        // now. An entry that expired yesterday is skipped and the next one tried.
        if (entry->ExpirationDate > now || entry->ExpirationDate < 1.0) {
            result = entry->Url;
            break;
        }
    }
    return result;
}

} // namespace tessaro::ostrel
