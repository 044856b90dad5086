#include "util/displaytext.h"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {

TEST(DisplayUrl, CredentialsAndQueryValuesNeverShow)
{
    struct Row
    {
        const char *Given;
        const char *Shown;
    };
    const Row rows[] = {
        {"https://updates.example/fw/pack.zip", "https://updates.example/fw/pack.zip"},
        {"https://engineer:s3cret@updates.example:8443/fw/pack.zip", "https://updates.example:8443/fw/pack.zip"},
        {"http://token@host/p", "http://host/p"},
        // The last '@' of the authority ends the user information, even when the password holds one.
        {"https://u:p@ss@host/p", "https://host/p"},
        {"https://host/fw.zip?token=abc&lang=ru", "https://host/fw.zip?token=***&lang=***"},
        {"https://host/fw.zip?s3cr3t", "https://host/fw.zip?***"},
        {"https://host/fw.zip?a=1&&b", "https://host/fw.zip?a=***&&***"},
        {"https://host?key=v", "https://host?key=***"},
        {"https://u:p@host/fw.zip?token=abc#frag=x", "https://host/fw.zip?token=***#***"},
        {"https://host/p#?token=abc", "https://host/p#***"},
        // An '@' in the path or query is no user information.
        {"https://host/a@b?x=y@z", "https://host/a@b?x=***"},
        // A text the URL parser would refuse still loses its password.
        {"http://user:pa ss@ho st/p", "http://ho st/p"},
        {"file:///media/usb/pkg.zip", "file:///media/usb/pkg.zip"},
        // Paths are paths, whatever they hold.
        {"/media/usb/what?.zip", "/media/usb/what?.zip"},
        {"C:\\firmware\\pkg.zip", "C:\\firmware\\pkg.zip"},
        {"/tmp/a://b@c", "/tmp/a://b@c"},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Given);
        EXPECT_EQ(DisplayUrl(QString::fromUtf8(row.Given)).toStdString(), row.Shown);
    }
}

} // namespace

namespace {

TEST(TerminalText, ControlsAndReorderingMarksAreShownEscaped)
{
    struct Row
    {
        QString Given;
        QString Shown;
    };
    const Row rows[] = {
        {QStringLiteral("0123456789"), QStringLiteral("0123456789")},
        {QStringLiteral("ООО \"Ромашка\""), QStringLiteral("ООО \"Ромашка\"")},
        {QStringLiteral("a\x1b[2Jb"), QStringLiteral("a\\x1B[2Jb")},
        {QStringLiteral("a\nb"), QStringLiteral("a\\x0Ab")},
        {QStringLiteral("0012") + QChar(0x202E) + QStringLiteral("fdp.exe"), QStringLiteral("0012\\u202Efdp.exe")},
        {QString(QChar(0x2066)) + QChar(0x2069) + QChar(0x200E) + QChar(0x200F) + QChar(0x202A),
         QStringLiteral("\\u2066\\u2069\\u200E\\u200F\\u202A")},
        {QString(QChar(0x2028)) + QChar(0xFEFF), QStringLiteral("\\u2028\\uFEFF")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TerminalText(row.Given), row.Shown) << row.Given.toStdString();
    EXPECT_EQ(TerminalText(QStringLiteral("a\r\nb"), true), QStringLiteral("a\nb"));
}

} // namespace
