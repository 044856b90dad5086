#include "util/jsonwriter.h"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {
// "Тест" + "/" + quote + backslash + the five named controls + 0x01 + U+1F600 + DEL
const std::string Mixed = "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82/\"\\\b\t\n\f\r\x01\xF0\x9F\x98\x80\x7F";
} // namespace

TEST(JsonWriter, AsciiFormEscapesEverythingOutsidePrintableAscii)
{
    TJson value = TJson::object();
    value["s"] = Mixed;
    // The character above U+FFFF becomes a surrogate pair, the slash is written as \/, and 0x7F
    // passes through unescaped.
    EXPECT_EQ(WriteJson(value, TJsonForm::Ascii),
              "{\"s\":\"\\u0422\\u0435\\u0441\\u0442\\/\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\uD83D\\uDE00\x7F\"}");
}

TEST(JsonWriter, Utf8FormKeepsNonAsciiRaw)
{
    TJson value = TJson::object();
    value["s"] = Mixed;
    EXPECT_EQ(WriteJson(value, TJsonForm::Utf8),
              "{\"s\":\"\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82\\/\\\"\\\\\\b\\t\\n\\f\\r"
              "\\u0001\xF0\x9F\x98\x80\x7F\"}");
}

TEST(JsonWriter, CompactInInsertionOrderWithExactNumbers)
{
    TJson value = TJson::object();
    value["z"] = 1;
    // 4294967295u keeps all its digits, and members come out z, a, m, e, as inserted rather than
    // sorted.
    value["a"] = TJson::array({4294967295u, -5, true, nullptr, "x"});
    value["m"] = TJson::object({{"k", false}});
    value["e"] = TJson::object();
    EXPECT_EQ(WriteJson(value, TJsonForm::Ascii),
              R"({"z":1,"a":[4294967295,-5,true,null,"x"],"m":{"k":false},"e":{}})");
}

TEST(JsonWriter, MalformedUtf8BecomesReplacementCharacter)
{
    // The literal is split so the hex escape \xFF does not take the b as another hex digit.
    TJson value = "a\xFF"
                  "b";
    EXPECT_EQ(WriteJson(value, TJsonForm::Ascii), "\"a\\uFFFDb\"");
    EXPECT_EQ(WriteJson(value, TJsonForm::Utf8),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(JsonWriter, AsciiOutputReadsBackToTheSameValue)
{
    TJson value = TJson::object();
    value["s"] = Mixed;
    // Parsing the Ascii text back must give the original bytes.
    const TJson back = TJson::parse(WriteJson(value, TJsonForm::Ascii));
    EXPECT_EQ(back["s"].get<std::string>(), Mixed);
}

TEST(JsonWriter, ADeepValueIsWrittenWithoutRecursion)
{
    // Far deeper than the call stack would take if each level were a call.
    constexpr int Depth = 200000;
    TJson value = "x";
    // Built inside out: even i wraps the value in an object under k, odd i in an array, so the
    // outermost level (i = 199999) is an array.
    for (int i = 0; i < Depth; ++i) {
        TJson outer = i % 2 ? TJson::array() : TJson::object();
        if (outer.is_array())
            outer.push_back(std::move(value));
        else
            outer["k"] = std::move(value);
        value = std::move(outer);
    }
    const std::string text = WriteJson(value, TJsonForm::Ascii);
    std::string expected;
    // The expected text is built from the outermost level inward, with the same alternation.
    for (int i = Depth - 1; i >= 0; --i)
        expected += i % 2 ? "[" : "{\"k\":";
    expected += "\"x\"";
    for (int i = 0; i < Depth; ++i)
        expected += i % 2 ? "]" : "}";
    EXPECT_EQ(text, expected);
}
