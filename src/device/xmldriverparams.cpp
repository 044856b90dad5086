/*
 * Reads and writes the driver's XML parameter file, of which only StorageType is used, and keeps
 * that value once per process. Load starts from the defaults, decodes the file's bytes with
 * FromAnsi into UTF-8 for pugixml, and requires a Root element with a StorageType child. Save
 * builds a fresh document whose declaration names windows-1251 and converts it with ToAnsi before
 * writing it whole. GetStorageType loads on its first call and keeps the result, or 1 when loading
 * failed, until ResetStorageTypeCache clears it.
 */
#include "xmldriverparams.h"

#include "device/driverpaths.h"
#include "log/logfile.h"
#include "util/codepage.h"
#include "util/errors.h"

#include <QFile>
#include <QSaveFile>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

namespace tessaro {
namespace {

const QString RootNodeName = QStringLiteral("Root");
const QString StorageTypeNodeName = QStringLiteral("StorageType");

// Empty until the file has been read in this process.
std::optional<int> StorageTypeCache;

// pugixml knows no windows-1251, so the bytes are decoded here and handed over as UTF-8.
QByteArray DecodeDocument(const QByteArray &bytes)
{
    return FromAnsi(bytes).toUtf8();
}

} // namespace

QString TXmlDriverParams::GetParamsFileName()
{
    // The all-users path wins whenever that file exists. Otherwise the per-user path is returned
    // even if it does not exist, so Load then throws "not found" and Save creates the file there.
    const QString common = GetDriverCommonDataPath() + QStringLiteral("Mirvalt.xml");
    if (QFile::exists(common))
        return common;
    return GetDriverUserDataPath() + QStringLiteral("Mirvalt.xml");
}

void TXmlDriverParams::Load(const QString &fileName)
{
    // Defaults are set before anything can throw, so a failed Load leaves FStorageType at 1 rather
    // than at a value read earlier.
    SetDefaults();
    QFile file(fileName);
    if (!file.exists())
        throw Exception(fileName + QStringLiteral(" not found"));
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(fileName + QStringLiteral(": ") + file.errorString());
    const QByteArray text = DecodeDocument(file.readAll());

    pugi::xml_document doc;
    // The encoding is forced to UTF-8 because the buffer was re-encoded above, even though the
    // file's declaration names windows-1251.
    const pugi::xml_parse_result parsed = doc.load_buffer(
        text.constData(), size_t(text.size()), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    if (!parsed)
        throw Exception(fileName + QStringLiteral(": ") + QString::fromUtf8(parsed.description())
                        + QStringLiteral(" at offset ") + QString::number(parsed.offset));

    const pugi::xml_node root = doc.document_element();
    if (!root || QString::fromUtf8(root.name()) != RootNodeName)
        throw Exception(QStringLiteral("Node Root not found"));
    const pugi::xml_node storage = root.child(StorageTypeNodeName.toUtf8().constData());
    if (!storage)
        throw Exception(QStringLiteral("Node StorageType not found"));

    bool ok = false;
    // A missing or non-numeric value falls back to 1 without throwing. For example " 0 " gives 0,
    // while "" or "abc" gives 1.
    const int value = QString::fromUtf8(storage.text().get()).trimmed().toInt(&ok, 10);
    FStorageType = ok ? value : 1;
}

void TXmlDriverParams::Save(const QString &fileName) const
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "windows-1251";
    pugi::xml_node root = doc.append_child(RootNodeName.toUtf8().constData());
    root.append_child(StorageTypeNodeName.toUtf8().constData()).text().set(FStorageType);

    std::ostringstream out;
    // Serialised as UTF-8 so the text can pass through QString to ToAnsi, the counterpart of the
    // FromAnsi used by Load.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    const QByteArray bytes = ToAnsi(QString::fromStdString(out.str()));

    // Written whole or not at all: a half file would make the driver fall back to its defaults.
    QSaveFile file(fileName);
    // A failed open, a short write or a failed commit all throw. Until commit succeeds, the file
    // already at that name is left as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EInOutError(fileName + QStringLiteral(": ") + file.errorString());
}

int GetStorageType()
{
    // An error is logged once and cached as 1, so later calls neither retry nor log again until
    // ResetStorageTypeCache.
    if (!StorageTypeCache) {
        TXmlDriverParams params;
        try {
            params.Load();
            StorageTypeCache = params.StorageType();
        } catch (const std::exception &e) {
            LogFile().Error(QStringLiteral("Ошибка чтения параметров из файла: "), e);
            StorageTypeCache = 1;
        }
    }
    return *StorageTypeCache;
}

void ResetStorageTypeCache()
{
    StorageTypeCache.reset();
}

} // namespace tessaro
