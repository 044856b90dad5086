// Reading a virtual register's state file that was damaged or written by hand: every number must
// fit its field and the tables must stay within what a register can hold.
#include "device/virtual/virtualstate.h"
#include "util/errors.h"

#include <gtest/gtest.h>

namespace tessaro::test {
namespace {

using namespace tessaro::virt;

// Wraps the given members in an object that carries the format member the reader checks.
QByteArray State(const QByteArray &members)
{
    return R"({"format":"tessaro-virtual-register",)" + members + "}";
}

// Builds table 1 with the rows text exactly as given and `fields` empty field objects, so a rows
// value can be any JSON number.
QByteArray Table(const QByteArray &rows, int fields)
{
    QByteArray list;
    for (int i = 0; i < fields; ++i)
        list += i ? ",{}" : "{}";
    return R"({"number":1,"rows":)" + rows + R"(,"fields":[)" + list + "]}";
}

// Each case must throw, and its message is compared by prefix; for errors of the JSON reader
// itself only "Not a virtual register state:" is fixed and the reader's own text follows.
TEST(VirtualStateText, RefusedWithTheReadersMessage)
{
    const struct
    {
        const char *What;
        QByteArray Text;
        const char *Message;
    } cases[] = {
        {"rows far beyond any int", State(R"("tables":[)" + Table("88888888888881", 1) + "]"),
         R"(The virtual register state's "rows" is out of range)"},
        {"rows beyond the device's 16 bits", State(R"("tables":[)" + Table("65536", 1) + "]"),
         R"(The virtual register state's "rows" is out of range)"},
        {"more cells than a register holds", State(R"("tables":[)" + Table("65535", 8) + "," + Table("65535", 9) + "]"),
         "The virtual register state has more than 1048576 table cells"},
        {"a float beyond int", State(R"("identity":{"build":1.5e107})"),
         R"(The virtual register state's "build" is out of range)"},
        {"an integer beyond int", State(R"("identity":{"bootloader":2147483648})"),
         R"(The virtual register state's "bootloader" is out of range)"},
        {"a float beyond 64 bits", State(R"("generation":-9.3e18)"),
         R"(The virtual register state's "generation" is out of range)"},
        {"a cell value beyond 64 bits",
         State(R"("tables":[{"number":1,"rows":1,"fields":[{"type":0,"values":[1e19]}]}])"),
         R"(The virtual register state's "values" is out of range)"},
        {"a model parameter beyond int", State(R"("params":{"3":-3000000000})"),
         R"(The virtual register state's "params" is out of range)"},
        {"a number no double holds", State(R"("generation":1e400)"),
         "Not a virtual register state: число 1e400 слишком велико"},
        {"nested 31,000 deep", State(R"("journal":)" + QByteArray(31000, '[') + QByteArray(31000, ']')),
         "Not a virtual register state: вложенность JSON глубже 64 уровней"},
    };
    // The cell limit counts all tables together: 65535 × 8 + 65535 × 9 = 524280 + 589815 =
    // 1114095, over 1048576, though each table alone is within it.
    for (const auto &c : cases) {
        try {
            (void)StateFromText(c.Text);
            // Reading without a throw is a failure; only Exception is caught.
            ADD_FAILURE() << c.What << ": read";
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Message)))
                << c.What << ": " << e.Message().toStdString();
        }
    }
}

TEST(VirtualStateText, NumbersWithinTheirTypeStillRead)
{
    // 7.9 fits an int and is cut to 7; -2147483648 and 9223372036854775807 are the type limits
    // themselves and are accepted; 65535 is the largest 16-bit row count.
    const TVirtualState s = StateFromText(
        State(R"("identity":{"build":7.9,"bootloader":-2147483648},"generation":9223372036854775807,)"
              R"("tables":[{"number":1,"rows":65535,"fields":[{"type":0,"min":-5,"values":[-9.2e18]}]}])"));
    EXPECT_EQ(s.Build, 7); // a fraction is cut off, as before
    EXPECT_EQ(s.Bootloader, -2147483648);
    EXPECT_EQ(s.Generation, 9223372036854775807);
    ASSERT_NE(s.Table(1), nullptr);
    EXPECT_EQ(s.Table(1)->Rows, 65535);
    EXPECT_EQ(s.Table(1)->Fields[0].Ints.front(), qint64(-9.2e18));
    // Only one value is given for 65535 rows; the last row holds -5, the field's min, so rows
    // without a value take that min.
    EXPECT_EQ(s.Table(1)->Fields[0].Ints.back(), -5);
}

} // namespace
} // namespace tessaro::test
