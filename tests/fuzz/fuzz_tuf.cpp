// Metadata files of a TUF repository as a server or a stick hands them over: the first byte picks
// the role the file is read as, the rest is the file. Reading either gives metadata that keeps
// the format's promises or refuses with the trust error; a root is then checked against itself.
#include "fuzzsupport.h"
#include "trust/tufkeys.h"
#include "trust/tufmetadata.h"

using namespace tessaro;
using tessaro::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString role = TufTopLevelRoles[data[0] % TufTopLevelRoles.size()];
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    TTufMetadata md;
    try {
        md = ParseTufMetadata(text, role, QStringLiteral("fuzz.json"));
    } catch (const ETrustError &e) {
        Check(e.Message().contains(QStringLiteral("fuzz.json")), "a refusal names the file");
        return 0;
    }
    Check(md.Type == role, "the role read is the role asked for");
    Check(md.Version >= 1, "a version is positive");
    Check(md.Expires.isValid(), "an expiry is a valid moment");
    Check(!md.Canonical.empty() && md.Canonical.front() == '{', "the signed part is an object");
    for (const auto &[name, entry] : md.Meta)
        Check(entry.Version >= 1 && (!entry.Length || *entry.Length >= 0),
              "a meta entry has a version and no negative length");
    for (const auto &[path, target] : md.Targets)
        Check(target.Length >= 0 && !target.Hashes.empty() && path == target.Path, "a target has a length and hashes");
    if (role == QLatin1String("root")) {
        Check(md.Roles.size() == 4, "a root names the four roles");
        for (const auto &[name, entry] : md.Roles) {
            Check(entry.Threshold >= 1, "a threshold is positive");
            for (const std::string &keyid : entry.KeyIds)
                Check(md.Keys.contains(keyid), "a role's key is in keys");
        }
        try {
            VerifyTufRole(md, QStringLiteral("root"), md, QStringLiteral("fuzz.json"));
        } catch (const ETrustError &) {
            // Unsigned, badly signed or below the threshold: refused, as it should be.
        }
    }
    return 0;
}
