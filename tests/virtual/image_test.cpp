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
    EXPECT_EQ(b->Describe(), QStringLiteral("bootloader 106"));
}

TEST(FirmwareImage, DamagedOrForeignFilesAreRefused)
{
    TFirmwareImage loader;
    loader.Kind = TFirmwareImage::TKind::Bootloader;
    loader.Bootloader = 106;
    const QByteArray good = MakeImage(loader, 64);
    QByteArray flipped = good;
    flipped[flipped.size() - 10] = char(flipped.at(flipped.size() - 10) ^ 0x40);
    QByteArray header = good.left(good.indexOf('\n'));
    QByteArray wrongMagic = good;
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
        EXPECT_FALSE(ParseImage(c.Data, &error)) << c.What;
        EXPECT_FALSE(error.isEmpty()) << c.What;
    }
    EXPECT_TRUE(ParseImage(good));
}

} // namespace
} // namespace tessaro::test
