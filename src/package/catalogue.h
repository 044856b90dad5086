#pragma once

#include "inetutils.h"
#include "trustedfetch.h"
#include "util/context.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tessaro {

class TPackageCache;

// The maker's catalogue. A setting ("CatalogueURL" of the program's registry place) may point the
// program elsewhere, for the test server and the demo.
inline const QString FirmwareCatalogueURL = QStringLiteral("http://updates.veltrona.ru:8080/firmware/firmwareinfo.txt");
QString CatalogueUrl(const TProgramSettings &settings);

// One catalogue entry.
class TFirmwareInfo
{
public:
    TFirmwareInfo() = default;
    TFirmwareInfo(QString firmwareName, QString fileName, QString firmwareInfo)
        : FFileName(std::move(fileName))
        , FFirmwareInfo(std::move(firmwareInfo))
        , FFirmwareName(std::move(firmwareName))
    { }

    QString FFileName; // the package download address
    QString FFirmwareInfo; // the description, every line preceded by CR LF
    QString FFirmwareName; // the display name
};

// What the "ver2" entry parser made of the text after the version line.
struct TFirmwareList
{
    QList<TFirmwareInfo> Entries;
    bool Empty = false; // the text had no line at all
    bool CutShort = false; // no header line, or the last entry ends before its "#" line
};

// Parses the text after the version line: comments removed, the header skipped, then entries.
// Stops at the last line whatever the text holds; an incomplete last entry is not listed.
TFirmwareList LoadFirmwareList(const QString &text);

// The catalogue as the program judges it. Message is what the user is told: when Ok is false the
// program cannot go on; when Ok is true a non-empty message is shown and the choice still opens.
struct TCatalogue
{
    bool Ok = false;
    QString Message;
    QList<TFirmwareInfo> Entries;
};

// Checks the downloaded lines (the version line included) and parses the entries.
TCatalogue ReadCatalogue(QStringList lines);
// Downloads and reads the catalogue; transport failures and other statuses become the messages.
// A local address (a path or file://) is read from disk, its failures told as transport failures.
// Either is refused past limits.MaxBodyBytes. With a cache the download goes through it
// (conditional, offline copy). check (when given) judges the text before it is kept or read (the
// maker's signatures); what it raises passes through.
TCatalogue FetchCatalogue(const QString &url, const TDownloadLimits &limits = {}, TPackageCache *cache = nullptr,
                          const TContentCheck &check = {});

// A package address from a local catalogue that names a file (a relative path, say) becomes that
// file's absolute path, resolved against the catalogue's folder, so a copy of the server on a
// stick works as it is. Addresses from a catalogue on a server are kept as they are.
QString ResolvePackageAddress(const QString &catalogueUrl, const QString &address);

// Downloads (through the package cache) or reads the catalogue and lets the user choose a package.
// True with the chosen package's address (resolved by ResolvePackageAddress); false after telling
// the user why, or when the user made no choice. The catalogue's size bound is the context's
// "Limits/CatalogueMaxBytes", whatever limits says. check is FetchCatalogue's. fetchUrl, when
// given, is where the catalogue is downloaded from instead of its own address (a signed
// repository's hash-prefixed copy); package addresses are still read as the catalogue's.
bool SelectFirmwarePackage(TContext &context, TPackageCache &cache, QString &address);
bool SelectFirmwarePackage(TContext &context, TPackageCache &cache, QString &address, const QString &catalogueUrl,
                           const TDownloadLimits &limits = {}, const TContentCheck &check = {},
                           const QString &fetchUrl = {});

} // namespace tessaro
