/*
 * Writes and reads virtual firmware images: one ASCII JSON header line, a line feed, then a filler
 * payload. MakeImage derives the payload from the header text written without its payload members,
 * then adds the payload's size and SHA-256 to the header. ParseImage splits at the first line
 * feed, lets ParseImageHeader decide what the image installs, then parses the header a second time
 * to check the payload's size and digest. Parse failures put their reason into *error when error
 * is given and return no value.
 */
#include "firmwareimage.h"

#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/sha256.h"

#include <QFile>

namespace tessaro::virt {
namespace {

constexpr char Magic[] = "VELTRONA-VIRTUAL-IMAGE";
constexpr int MaxHeader = 4096;

// The header as JSON, or a discarded value when it is not JSON we can hold.
TJson HeaderDocument(const QByteArray &header)
{
    try {
        // A read error becomes a discarded value, whose is_object() is false, so callers refuse it
        // without catching anything themselves.
        return ReadJson(header, TInputKind::ImageHeader);
    } catch (const EJsonRead &) {
        return TJson(TJson::value_t::discarded);
    }
}

// A member that must be an integer of type T; a float or an out-of-range number is not one.
template<class T> std::optional<T> IntMember(const TJson &j, const char *key)
{
    const auto it = j.find(key);
    // A missing key and a member that is not a suitable integer both give no value; a comparison
    // such as != 1 then counts as a mismatch.
    return it == j.end() ? std::nullopt : JsonInteger<T>(*it);
}
const QString DateFmt = QStringLiteral("yyyy-MM-dd");

TJson HeaderJson(const TFirmwareImage &image)
{
    TJson j = TJson::object();
    j["magic"] = Magic;
    j["version"] = 1;
    if (image.IsBootloader()) {
        j["kind"] = "bootloader";
        j["bootloader"] = image.Bootloader;
    } else {
        j["kind"] = "firmware";
        j["firmware"] = U8(image.Firmware);
        j["build"] = image.Build;
        j["date"] = U8(image.Date.toString(DateFmt));
    }
    if (!image.Model.isEmpty())
        j["model"] = U8(image.Model);
    return j;
}

// Filler that looks like code rather than zeros; the same header always gives the same bytes.
QByteArray Payload(const QByteArray &seed, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    // An FNV-1a hash of the seed starts a linear congruential generator; each output byte is the
    // top 8 bits of the state after one step.
    quint32 x = 2166136261u;
    for (const char c : seed)
        x = (x ^ quint8(c)) * 16777619u;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

QString TFirmwareImage::Describe() const
{
    if (IsBootloader())
        return QStringLiteral("bootloader %1").arg(Bootloader);
    return QStringLiteral("firmware %1 build %2 of %3").arg(Firmware).arg(Build).arg(Date.toString(DateFmt));
}

QByteArray MakeImage(const TFirmwareImage &image, int payloadSize)
{
    TJson header = HeaderJson(image);
    const QByteArray payload
        = Payload(QByteArray::fromStdString(WriteJson(header, TJsonForm::Ascii)), std::max(0, payloadSize));
    header["payloadSize"] = payload.size();
    header["sha256"] = Sha256Hex(payload).toStdString();
    return QByteArray::fromStdString(WriteJson(header, TJsonForm::Ascii)) + '\n' + payload;
}

QString ImageHeaderText(const TFirmwareImage &image)
{
    return QString::fromStdString(WriteJson(HeaderJson(image), TJsonForm::Ascii));
}

std::optional<TFirmwareImage> ParseImageHeader(const QByteArray &header, QString *error)
try {
    const TJson j = HeaderDocument(header);
    // j.value throws when "magic" exists but is not a string; the function-level catch turns that
    // into the same "not a firmware image" error.
    if (!j.is_object() || j.value("magic", std::string()) != Magic) {
        Fail(error, QStringLiteral("not a firmware image"));
        return std::nullopt;
    }
    if (IntMember<int>(j, "version") != 1) {
        Fail(error, QStringLiteral("unknown image version"));
        return std::nullopt;
    }
    TFirmwareImage image;
    const std::string kind = j.value("kind", std::string());
    image.Model = QString::fromStdString(j.value("model", std::string()));
    const std::optional<int> bootloader = IntMember<int>(j, "bootloader");
    // A bootloader image needs an integer "bootloader" member. The model defaults to empty when
    // absent.
    if (kind == "bootloader" && bootloader) {
        image.Kind = TFirmwareImage::TKind::Bootloader;
        image.Bootloader = *bootloader;
        return image;
    }
    const std::optional<int> build = IntMember<int>(j, "build");
    if (kind == "firmware" && j.contains("firmware") && j["firmware"].is_string() && build) {
        image.Kind = TFirmwareImage::TKind::Firmware;
        image.Firmware = QString::fromStdString(j["firmware"].get<std::string>());
        image.Build = *build;
        image.Date = QDate::fromString(QString::fromStdString(j.value("date", std::string())), DateFmt);
        // A firmware image also needs a string "firmware", an integer "build" and a valid
        // yyyy-MM-dd date; if any is missing it falls through to the error below.
        if (image.Date.isValid())
            return image;
    }
    Fail(error, QStringLiteral("the image header does not say what it installs"));
    return std::nullopt;
} catch (const TJson::exception &) {
    // A member of the wrong type: the header is not one we wrote.
    Fail(error, QStringLiteral("not a firmware image"));
    return std::nullopt;
}

std::optional<TFirmwareImage> ParseImage(const QByteArray &data, QString *error)
try {
    const qsizetype eol = data.indexOf('\n');
    // The line feed must appear within the first 4096 bytes; the header excludes the line feed
    // itself.
    if (eol < 0 || eol > MaxHeader) {
        Fail(error, QStringLiteral("not a firmware image"));
        return std::nullopt;
    }
    const QByteArray header = data.left(eol);
    auto image = ParseImageHeader(header, error);
    if (!image)
        return std::nullopt;
    const TJson j = HeaderDocument(header);
    const QByteArray payload = data.mid(eol + 1);
    // A missing or non-integer payloadSize also fails this check, because no value never equals a
    // size.
    if (IntMember<qint64>(j, "payloadSize") != payload.size()) {
        Fail(error, QStringLiteral("the image is cut or padded (payload size differs)"));
        return std::nullopt;
    }
    const std::string digest = Sha256Hex(payload).toStdString();
    if (j.value("sha256", std::string()) != digest) {
        Fail(error, QStringLiteral("the image is damaged (checksum differs)"));
        return std::nullopt;
    }
    return image;
} catch (const TJson::exception &) {
    Fail(error, QStringLiteral("not a firmware image"));
    return std::nullopt;
}

std::optional<TFirmwareImage> ReadImageFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Images are small; anything far larger is not one of ours.
    if (file.size() > 64 * 1024 * 1024) {
        Fail(error, QStringLiteral("not a firmware image"));
        return std::nullopt;
    }
    return ParseImage(file.readAll(), error);
}

} // namespace tessaro::virt
