#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>

namespace tessaro::virt {

// A firmware image of the virtual register.
//
// The file is one header line of JSON in ASCII, ending with a line feed, followed by the payload
// that stands for the code:
//   {"magic":"VELTRONA-VIRTUAL-IMAGE","version":1,"kind":"firmware","firmware":"C.2","build":22500,
//    "date":"2025-10-01","model":"0149","payloadSize":16384,"sha256":"<64 hex digits>"}
//   {"magic":"VELTRONA-VIRTUAL-IMAGE","version":1,"kind":"bootloader","bootloader":106,...}
// "model" is optional: when present, only a device with that model code accepts the image.
// The payload's size and SHA-256 are checked, so a cut or altered file is refused as a real
// loader refuses a damaged one. The header is at most 4096 bytes.
struct TFirmwareImage
{
    enum class TKind { Bootloader, Firmware };
    TKind Kind = TKind::Firmware;
    int Bootloader = 0;
    QString Firmware;
    int Build = 0;
    QDate Date;
    QString Model;

    bool IsBootloader() const { return Kind == TKind::Bootloader; }
    // What it installs, for transcripts and messages ("firmware C.2 build 22500 of 2025-10-01").
    QString Describe() const;
};

inline constexpr int DefaultPayloadSize = 16384;

QByteArray MakeImage(const TFirmwareImage &image, int payloadSize = DefaultPayloadSize);
// The header's JSON without the payload members: how a transfer in progress remembers its image.
QString ImageHeaderText(const TFirmwareImage &image);
// Parses a header text (without checking a payload).
std::optional<TFirmwareImage> ParseImageHeader(const QByteArray &header, QString *error = nullptr);
// Parses and checks a whole image file's content.
std::optional<TFirmwareImage> ParseImage(const QByteArray &data, QString *error = nullptr);
std::optional<TFirmwareImage> ReadImageFile(const QString &path, QString *error = nullptr);

} // namespace tessaro::virt
