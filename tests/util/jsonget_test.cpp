/*
 * Checks the helpers that pull one named member out of a JSON text as an integer, string, boolean
 * or date, and the StrToDateFmt parser the date helper relies on. Each helper reports through the
 * fake UI passed first. On success the UI must hold no message. On failure it must hold exactly
 * one: a fixed prefix naming the member, a line break, then the reason. The result is then 0, an
 * empty string, false or ZeroDate.
 */
#include "fakeui.h"
#include "util/datetime.h"
#include "util/errors.h"
#include "util/jsonget.h"

#include <gtest/gtest.h>

using namespace tessaro;
using tessaro::test::Ui;

// Both a JSON number and a digit string are read, and the lowest 32-bit value shows the full int
// range is taken, not only small numbers.
TEST(JsonGet, IntegerFromNumberOrDigitString)
{
    EXPECT_EQ(JsonGetInt(Ui(), "pos", R"({"pos":7})"), 7);
    EXPECT_EQ(JsonGetInt(Ui(), "pos", R"({"pos":"7"})"), 7);
    EXPECT_EQ(JsonGetInt(Ui(), "pos", R"({"pos":-2147483648})"), -2147483648);
    EXPECT_TRUE(Ui().Messages.isEmpty());
}

TEST(JsonGet, IntegerFailuresShowTheMessageAndGiveZero)
{
    struct Case
    {
        const char *json;
        const char *reason;
    };
    // Each case pairs a text with the reason expected after the common prefix. Fractions,
    // exponents, 2147483648 (one past the int maximum), booleans and digit strings with letters
    // get an "is not a valid integer" reason. A broken text, a top-level array or a differently
    // cased name get "not found".
    const Case cases[] = {
        {R"({"max":7})", "Member \"pos\" not found"},
        {R"({"pos":1.5})", "'1.5' is not a valid integer"},
        {R"({"pos":1e2})", "'1e2' is not a valid integer"},
        {R"({"pos":"12a"})", "'12a' is not a valid integer"},
        {R"({"pos":2147483648})", "'2147483648' is not a valid integer"},
        {R"({"pos":true})", "'true' is not a valid integer"},
        {R"({"pos":7)", "Member \"pos\" not found"}, // does not parse: no members at all
        {R"([{"pos":7}])", "Member \"pos\" not found"},
        {R"({"Pos":7})", "Member \"pos\" not found"}, // case-sensitive
    };
    for (const Case &c : cases) {
        // Cleared before each case, so the count of one message belongs to that case alone.
        Ui().Reset();
        EXPECT_EQ(JsonGetInt(Ui(), "pos", QString::fromUtf8(c.json)), 0) << c.json;
        ASSERT_EQ(Ui().Messages.size(), 1) << c.json;
        // startsWith rather than equality, so text after the reason is allowed.
        EXPECT_TRUE(Ui().Messages[0].startsWith(QStringLiteral("plain: Параметр pos не найден.\r\n") + c.reason))
            << c.json << " -> " << Ui().Messages[0].toStdString();
    }
}

// Numbers keep their spelling from the text: -0.50 stays -0.50 and is not reformatted. Escapes
// inside a string are decoded.
TEST(JsonGet, StringGivesTheTextFormOfScalars)
{
    EXPECT_EQ(JsonGetStr(Ui(), "a", R"({"a":25})"), "25");
    EXPECT_EQ(JsonGetStr(Ui(), "a", R"({"a":-0.50})"), "-0.50");
    EXPECT_EQ(JsonGetStr(Ui(), "a", R"({"a":true})"), "true");
    EXPECT_EQ(JsonGetStr(Ui(), "a", R"({"a":"\u0422\u0435\/x"})"), QStringLiteral("Те/x"));
    EXPECT_TRUE(Ui().Messages.isEmpty());
    // A missing member gives an empty string plus one message.
    EXPECT_EQ(JsonGetStr(Ui(), "a", R"({"b":"x"})"), "");
    EXPECT_EQ(Ui().Messages.size(), 1);
}

TEST(JsonGet, FirstOfDuplicateMembersCounts)
{
    // Only top-level members count: the nested pos 3 is skipped, and of the two top-level pos
    // members the first, 1, wins.
    EXPECT_EQ(JsonGetInt(Ui(), "pos", R"({"pos":1,"inner":{"pos":3},"pos":2})"), 1);
    EXPECT_EQ(JsonGetStr(Ui(), "name", R"({"x":{"name":"inner"},"name":"outer","name":"later"})"), "outer");
}

TEST(JsonGet, BooleanOnlyFromLiterals)
{
    EXPECT_TRUE(JsonGetBool(Ui(), "b", R"({"b":true})"));
    EXPECT_FALSE(JsonGetBool(Ui(), "b", R"({"b":false})"));
    EXPECT_TRUE(Ui().Messages.isEmpty());
    // A string that spells true is not a boolean: the result is false with one message.
    EXPECT_FALSE(JsonGetBool(Ui(), "b", R"({"b":"true"})"));
    EXPECT_EQ(Ui().Messages.size(), 1);
}

TEST(JsonGet, DateReadsYearMonthDay)
{
    EXPECT_EQ(JsonGetDate(Ui(), "d", R"({"d":"2024-05-01"})"), *TryEncodeDate(2024, 5, 1));
    EXPECT_TRUE(Ui().Messages.isEmpty());
    // February 30 is refused. The message ends with the converter's own "Invalid date" text.
    EXPECT_EQ(JsonGetDate(Ui(), "d", R"({"d":"2024-02-30"})"), ZeroDate);
    ASSERT_EQ(Ui().Messages.size(), 1);
    EXPECT_EQ(Ui().Messages[0], QStringLiteral("plain: Параметр d не найден.\r\nInvalid date 2024-02-30"));
}

TEST(StrToDateFmt, FollowsTheFormatOrderAndRefusesBadDates)
{
    EXPECT_EQ(StrToDateFmt("2024-02-29", "YYYY-MM-DD", u'-'), *TryEncodeDate(2024, 2, 29));
    EXPECT_EQ(StrToDateFmt("01.05.2024", "DD.MM.YYYY", u'.'), *TryEncodeDate(2024, 5, 1));
    // The epoch day itself encodes to ZeroDate, the same value JsonGetDate returns on failure.
    EXPECT_EQ(StrToDateFmt("1899-12-30", "YYYY-MM-DD", u'-'), ZeroDate);
    // Every bad text must throw EConvertError carrying "Invalid date " plus the input unchanged.
    // The inputs are a non-leap February 29, months 13 and 0, a missing or trailing part, an empty
    // text, a two-digit year, a wrong separator, a non-digit and a leading space.
    for (const char *bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-05", "24-05-01", "2024-05-01-", "",
                            "2024/05/01", "2024-5a-01", " 2024-05-01"}) {
        try {
            StrToDateFmt(QString::fromLatin1(bad), "YYYY-MM-DD", u'-');
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid date ") + QLatin1String(bad));
        }
    }
}
