/*
 * Turns the firmware catalogue into a list of entries and lets the user pick one package address
 * from it. FetchCatalogue gets the text from a local file, through the package cache or by a
 * direct download, and turns every failure except a signature refusal into a message.
 * ReadCatalogue requires the version marker as the first line and passes the rest to
 * LoadFirmwareList. LoadFirmwareList drops comment lines, skips a header line, then reads a name
 * line, an address line, description lines and a closing "#" line for each entry.
 * SelectFirmwarePackage shows any message, asks the user to choose and resolves the chosen
 * address.
 */
#include "catalogue.h"

#include "cachedfetch.h"
#include "net/httpclient.h"
#include "trust/tufrepository.h"
#include "util/fileio.h"
#include "util/jsonread.h"
#include "util/settings.h"
#include "util/sha256.h"
#include "util/uiport.h"

#include <QDir>
#include <QFileInfo>

namespace tessaro {
namespace {

// Compared with the whole first line, untrimmed and before comments are dropped, so a comment or a
// stray space ahead of it fails the format check.
const QString VersionMarker = QStringLiteral("ver2");
const QString MsgTransport = QStringLiteral(
    "При загрузке файла с описанием программного обеспечания произошла ошибка: %1 Работа программы невозможна.");
const QString MsgStatus
    = QStringLiteral("Не удалось загрузить файл с описанием програмного обеспечения. Работа программы невозможна.");
const QString MsgFormat
    = QStringLiteral("Неверный формат файла с описанием програмного обеспечения. Работа программы невозможна.");
const QString MsgEmpty = QStringLiteral("Файл с описанием программного обеспечения загружен, однако он пуст.");

// Spaces and every control character go, as the catalogue's own trimming rule says.
QString TrimControls(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Only code units at or below U+0020 count, taken from both ends.
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

bool IsComment(const QString &line)
{
    return TrimControls(line).startsWith(QStringLiteral("//"));
}

} // namespace

QString CatalogueUrl(const TProgramSettings &settings)
{
    return settings.Value(QStringLiteral("CatalogueURL"), FirmwareCatalogueURL).toString();
}

TFirmwareList LoadFirmwareList(const QString &text)
{
    TFirmwareList result;
    QStringList lines = SplitLines(text);
    if (lines.isEmpty()) {
        result.Empty = true;
        return result;
    }
    // Comments go before the header is skipped, so a comment line is never taken as the header.
    lines.removeIf(IsComment);
    if (lines.isEmpty()) {
        result.CutShort = true; // nothing but comments: not even a header line
        return result;
    }

    const qsizetype count = lines.size();
    // Example, after comments go: H, Name, fw.zip, Line one, # gives one entry whose description
    // is "\r\nLine one". Each description line is prefixed with CR LF, so a non-empty description
    // starts with one.
    qsizetype i = 1; // the header line has no meaning here
    while (i < count) {
        const QString name = TrimControls(lines[i++]);
        if (i >= count) {
            result.CutShort = true;
            break;
        }
        const QString address = TrimControls(lines[i++]);
        QString description;
        // The terminator test uses the untrimmed line, so a "#" after leading spaces is read as
        // description.
        while (i < count && !lines[i].startsWith(u'#'))
            description += QStringLiteral("\r\n") + lines[i++];
        if (i >= count) {
            result.CutShort = true; // no "#" line: the entry may have lost lines, so it is not offered
            break;
        }
        ++i; // the terminator
        result.Entries.append(TFirmwareInfo(name, address, description));
    }
    return result;
}

// Takes the lines by value because it removes the marker and joins the rest back with CR LF for
// LoadFirmwareList.
TCatalogue ReadCatalogue(QStringList lines)
{
    TCatalogue result;
    if (lines.size() < 2 || lines.first() != VersionMarker) {
        result.Message = MsgFormat;
        return result;
    }
    lines.removeFirst();
    TFirmwareList list = LoadFirmwareList(lines.join(QStringLiteral("\r\n")));
    if (list.CutShort) {
        // A catalogue that stops inside an entry is as unusable as any other malformed one.
        result.Message = MsgFormat;
        return result;
    }
    result.Ok = true;
    if (list.Empty)
        result.Message = MsgEmpty;
    result.Entries = std::move(list.Entries);
    return result;
}

// A FIFO or a device would block the reader for good; a folder has nothing to read.
static void CheckLocalCatalogue(const QString &path)
{
    QFile file;
    QString error;
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    switch (OpenRegularFile(file, path, error)) {
    case TOpenFile::Opened:
        return;
    case TOpenFile::Missing:
        throw EInOutError(QStringLiteral("файл %1 не найден.").arg(shown));
    case TOpenFile::NotAFile:
        throw EInOutError(QStringLiteral("%1 не является обычным файлом.").arg(shown));
    case TOpenFile::Failed:
        throw EInOutError(QStringLiteral("не удалось открыть файл %1: %2").arg(shown, error));
    }
}

// Reports failures through Message with Ok false instead of throwing; only ETrustError propagates.
TCatalogue FetchCatalogue(const QString &url, const TDownloadLimits &limits, TPackageCache *cache,
                          const TContentCheck &check)
{
    QStringList lines;
    bool loaded = false;
    try {
        if (IsLocalAddress(url)) {
            const QString path = LocalPathOf(url);
            CheckLocalCatalogue(path);
            // A local file is held to limits.MaxBodyBytes, the same bound a download gets.
            const QByteArray bytes = ReadBoundedFile(path, TInputBound(limits.MaxBodyBytes));
            if (check)
                check(bytes.size(), Sha256Hex(bytes));
            lines = SplitLines(DecodeText(bytes));
            loaded = true;
        } else if (cache) {
            // Any answer other than 200, or a 304 with a good kept copy, leaves Ok false and
            // becomes MsgStatus below.
            loaded = FetchLines(*cache, url, lines, limits, check).Ok;
        } else {
            QByteArray bytes;
            // Without a cache the request is unconditional, and only status 200 counts as loaded.
            loaded = DownloadBytes(url, bytes, limits, {}).Status == 200;
            if (loaded && check)
                check(bytes.size(), Sha256Hex(bytes));
            if (loaded)
                lines = SplitLines(DecodeText(bytes));
        }
    } catch (const ETrustError &) {
        // This handler must stay ahead of the broader handlers below, which would otherwise turn
        // the refusal into MsgTransport.
        throw; // a refusal of the maker's signatures is not a transport failure
    } catch (const Exception &e) {
        TCatalogue failed;
        failed.Message = MsgTransport.arg(e.Message());
        return failed;
    } catch (const std::exception &e) {
        TCatalogue failed;
        failed.Message = MsgTransport.arg(QString::fromUtf8(e.what()));
        return failed;
    }
    if (!loaded) {
        TCatalogue failed;
        failed.Message = MsgStatus;
        return failed;
    }
    return ReadCatalogue(std::move(lines));
}

QString ResolvePackageAddress(const QString &catalogueUrl, const QString &address)
{
    if (!IsLocalAddress(catalogueUrl) || !IsLocalAddress(address))
        return address;
    const QDir folder = QFileInfo(LocalPathOf(catalogueUrl)).absoluteDir();
    // Example: catalogue /data/list.txt with address fw/a.zip gives /data/fw/a.zip, and ../b.zip
    // gives /b.zip after cleanPath. An absolute address keeps its own path.
    return QDir::cleanPath(folder.absoluteFilePath(LocalPathOf(address)));
}

bool SelectFirmwarePackage(TContext &context, TPackageCache &cache, QString &address)
{
    return SelectFirmwarePackage(context, cache, address, CatalogueUrl(context.Settings),
                                 DownloadLimits(context.Settings));
}

bool SelectFirmwarePackage(TContext &context, TPackageCache &cache, QString &address, const QString &catalogueUrl,
                           const TDownloadLimits &limits, const TContentCheck &check, const QString &fetchUrl)
{
    // The catalogue bound from settings replaces whatever MaxBodyBytes the caller passed; the
    // other limits pass through unchanged.
    TDownloadLimits bounded = limits;
    bounded.MaxBodyBytes = TInputBound(TInputKind::Catalogue, context.Settings).MaxBytes;
    // fetchUrl only changes where the catalogue is read from; relative package addresses still
    // resolve against catalogueUrl.
    const TCatalogue catalogue = FetchCatalogue(fetchUrl.isEmpty() ? catalogueUrl : fetchUrl, bounded, &cache, check);
    if (!catalogue.Message.isEmpty())
        context.Ui.ShowMessage(TMsgKind::Error, catalogue.Message);
    if (!catalogue.Ok)
        return false;

    QList<TCatalogueChoiceEntry> choices;
    choices.reserve(catalogue.Entries.size());
    for (const TFirmwareInfo &entry : catalogue.Entries)
        choices.append({entry.FFirmwareName, entry.FFirmwareInfo});
    const int chosen = context.Ui.ChooseFirmware(choices);
    // A negative choice or one past the end of the list ends the selection without an address.
    if (chosen < 0 || chosen >= catalogue.Entries.size())
        return false;
    // The address, never the display name: several entries may share a name.
    const QString &chosenAddress = catalogue.Entries[chosen].FFileName;
    if (chosenAddress.isEmpty())
        return false;
    address = ResolvePackageAddress(catalogueUrl, chosenAddress);
    return true;
}

} // namespace tessaro
