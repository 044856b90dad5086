#include "util/codepage.h"
#include "util/guid.h"

#include <gtest/gtest.h>
#include <iconv.h>

using namespace tessaro;

namespace {
// The C library's own tables, as an independent reference for every byte.
QString IconvDecode(const char *codepage, unsigned char byte)
{
    iconv_t cd = iconv_open("UTF-16LE", codepage);
    if (cd == iconv_t(-1))
        return QStringLiteral("<no iconv>");
    char in[1] = {char(byte)};
    char16_t out[2] = {};
    char *inp = in;
    char *outp = reinterpret_cast<char *>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (r == size_t(-1))
        return QString();
    return QString(QChar(out[0]));
}
} // namespace

TEST(CodePage, EveryByteMatchesTheSystemTables)
{
    for (int b = 0; b < 256; ++b) {
        const QString ansi = IconvDecode("CP1251", b);
        if (!ansi.isEmpty()) { // 0x98 is unassigned in the reference
            EXPECT_EQ(FromAnsi(QByteArray(1, char(b))), ansi) << "cp1251 byte " << b;
        }
        EXPECT_EQ(FromOem(QByteArray(1, char(b))), IconvDecode("CP866", b)) << "cp866 byte " << b;
    }
}

TEST(CodePage, RoundTripAndQuestionMarkForMissingCharacters)
{
    const QString text = QStringLiteral("Касса №5 «Ёлка» €");
    EXPECT_EQ(FromAnsi(ToAnsi(text)), text);
    EXPECT_EQ(ToAnsi(QStringLiteral("a\u4E2Db\U0001F600c")), QByteArray("a?b?c"));
    EXPECT_EQ(ToOem(QStringLiteral("Ёж €")), QByteArray("\xF0\xA6 ?"));
    EXPECT_EQ(FromOem(ToOem(QStringLiteral("ПРОШИВКА done"))), QStringLiteral("ПРОШИВКА done"));
}

TEST(Guid, TextIsBracedUpperCase)
{
    const QString g = NewGuidText();
    EXPECT_EQ(g.size(), 38);
    EXPECT_TRUE(IsGuidText(g));
    EXPECT_EQ(g, g.toUpper());
    EXPECT_NE(g, NewGuidText());
    EXPECT_FALSE(IsGuidText(QStringLiteral("00000000-0000-0000-0000-000000000000")));
    EXPECT_TRUE(IsGuidText(NilGuidText));
}
