// The virtual register's firmware image files.
#include "device/virtual/firmwareimage.h"

#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

TEST(FirmwareImage, SaysWhatItInstalls)
{
    TFirmwareImage firmware;
    firmware.Firmware = QStringLiteral("C.2");
    firmware.Build = 22500;
    firmware.Date = QDate(2025, 10, 1);
    firmware.Model = QStringLiteral("0149");
    // MakeImage's second argument sets the payload size; ParseImage returns every header member
    // that was put in.
    const auto f = ParseImage(MakeImage(firmware, 100));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->IsBootloader());
    EXPECT_EQ(f->Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(f->Build, 22500);
    EXPECT_EQ(f->Date, QDate(2025, 10, 1));
    EXPECT_EQ(f->Model, QStringLiteral("0149"));

    TFirmwareImage loader;
    loader.Kind = TFirmwareImage::TKind::Bootloader;
    loader.Bootloader = 106;
    const auto b = ParseImage(MakeImage(loader));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->IsBootloader());
    EXPECT_EQ(b->Bootloader, 106);
    // A bootloader image describes itself by its number alone.
    EXPECT_EQ(b->Describe(), QStringLiteral("bootloader 106"));
}

TEST(FirmwareImage, DamagedOrForeignFilesAreRefused)
{
    TFirmwareImage loader;
    loader.Kind = TFirmwareImage::TKind::Bootloader;
    loader.Bootloader = 106;
    // Every damaged case below starts from this one good image, and the last check on it shows
    // that the change alone caused each refusal.
    const QByteArray good = MakeImage(loader, 64);
    QByteArray flipped = good;
    // Ten bytes from the end lies inside the 64-byte payload, so the header still reads but the
    // content no longer matches it.
    flipped[flipped.size() - 10] = char(flipped.at(flipped.size() - 10) ^ 0x40);
    // Everything before the first line end: the header without its payload.
    QByteArray header = good.left(good.indexOf('\n'));
    QByteArray wrongMagic = good;
    // These replacements depend on the exact JSON spelling MakeImage writes; if that spelling
    // changes, the replacement finds nothing and the case fails because the image then parses.
    wrongMagic.replace("VELTRONA-VIRTUAL-IMAGE", "VELTRONA-VIRTUAL-IMAGX");
    QByteArray noKind = good;
    noKind.replace("\"kind\":\"bootloader\"", "\"kind\":\"firmwarex\"");
    QByteArray wrongType = good;
    wrongType.replace("\"version\":1", "\"version\":\"1\"");
    const struct
    {
        const char *What;
        QByteArray Data;
    } cases[] = {
        {"empty", QByteArray()},
        {"cut short", good.chopped(1)},
        {"padded", good + 'x'},
        {"payload altered", flipped},
        {"header only", header},
        {"wrong magic", wrongMagic},
        {"unknown kind", noKind},
        {"member of the wrong type", wrongType},
        {"no line end within the header limit", QByteArray(5000, 'a')},
    };
    for (const auto &c : cases) {
        QString error;
        // Each refusal must also say why, in a non-empty error.
        EXPECT_FALSE(ParseImage(c.Data, &error)) << c.What;
        EXPECT_FALSE(error.isEmpty()) << c.What;
    }
    EXPECT_TRUE(ParseImage(good));
}

TEST(FirmwareImage, NumbersOutsideTheirTypeAndDeepHeadersAreRefused)
{
    const QByteArray head = R"({"magic":"VELTRONA-VIRTUAL-IMAGE",)";
    const struct
    {
        QByteArray Header;
        const char *Error;
    } cases[] = {
        {head + R"("version":1.5e107,"kind":"bootloader","bootloader":106})", "unknown image version"},
        {head + R"("version":4294967297,"kind":"bootloader","bootloader":106})", "unknown image version"},
        {head + R"("version":1,"kind":"bootloader","bootloader":1.5e107})",
         "the image header does not say what it installs"},
        {head + R"("version":1,"kind":"bootloader","bootloader":2147483648})",
         "the image header does not say what it installs"},
        {head + R"("version":1,"kind":"firmware","firmware":"C.2","build":-1e300,"date":"2025-10-01"})",
         "the image header does not say what it installs"},
        {head + R"("version":1,"kind":"bootloader","bootloader":1e400})", "not a firmware image"},
        {head + R"("version":1,"x":)" + QByteArray(2000, '[') + QByteArray(2000, ']') + "}", "not a firmware image"},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(ParseImageHeader(c.Header, &error)) << c.Header.toStdString();
        EXPECT_EQ(error, QLatin1String(c.Error)) << c.Header.toStdString();
    }
    // A payload size no integer can hold is a damaged image, not a conversion.
    TFirmwareImage loader;
    loader.Kind = TFirmwareImage::TKind::Bootloader;
    loader.Bootloader = 106;
    QByteArray image = MakeImage(loader, 4);
    // A payload size replaced by 1.5e107 is reported as a size mismatch, not as a failed number
    // conversion.
    image.replace("\"payloadSize\":4", "\"payloadSize\":1.5e107");
    QString error;
    EXPECT_FALSE(ParseImage(image, &error));
    EXPECT_EQ(error, QStringLiteral("the image is cut or padded (payload size differs)"));
}

} // namespace
} // namespace tessaro::test
