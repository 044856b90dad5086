// The virtual register's firmware image: a whole file, and its first line as a header alone.
// Whatever parses must survive being written again.
#include "device/virtual/firmwareimage.h"
#include "fuzzsupport.h"

using namespace tessaro::virt;
using tessaro::fuzz::Check;

namespace {

bool SameImage(const TFirmwareImage &a, const TFirmwareImage &b)
{
    return a.Kind == b.Kind && a.Bootloader == b.Bootloader && a.Firmware == b.Firmware && a.Build == b.Build
        && a.Date == b.Date && a.Model == b.Model;
}

// Round-trips a parsed image two ways, through its own header text and through a whole file built
// by MakeImage, and each must parse back equal; Describe is called only so that it runs on every
// accepted image.
void CheckRewrite(const TFirmwareImage &image)
{
    (void)image.Describe();
    const std::optional<TFirmwareImage> fromHeader = ParseImageHeader(ImageHeaderText(image).toUtf8());
    Check(fromHeader && SameImage(*fromHeader, image), "a parsed header reads back from its own text");
    const std::optional<TFirmwareImage> fromFile = ParseImage(MakeImage(image, 16));
    Check(fromFile && SameImage(*fromFile, image), "a parsed image reads back from a file made of it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying, so bytes is valid only during this
    // call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // ParseImage fills this only when it refuses; the check below requires a reason then.
    QString error;
    if (const std::optional<TFirmwareImage> image = ParseImage(bytes, &error))
        CheckRewrite(*image);
    else
        Check(!error.isEmpty(), "a refused image says why");

    // The header is the text before the first newline, e.g. "ab\ncd" gives "ab"; with no newline,
    // the whole input is tried.
    const qsizetype eol = bytes.indexOf('\n');
    if (const std::optional<TFirmwareImage> header = ParseImageHeader(eol < 0 ? bytes : bytes.left(eol)))
        CheckRewrite(*header);
    return 0;
}
