/*
 * Exercises the bounded JSON reader: ReadJson and its plain, discarding and prefix variants, and
 * ReadBoundedFile for paths. Each takes a text or path plus a TInputBound made from an input kind.
 * A bound built with ProcessSettings() takes its byte limit from the program settings; one built
 * from the kind alone uses the built-in limit. Refusals come as EJsonRead with a Reason such as
 * NotJson, TooDeep or TooLarge, plus a message for the user. The helpers below build deep texts,
 * extract a refusal's reason and set a limit for one scope.
 */
#include "fifoguard.h"
#include "testenv.h"
#include "util/jsonread.h"
#include "util/settings.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

// Nested(3) is [[[1]]]: depth openers, the inner value, then depth closers, 7 bytes.
QByteArray Nested(int depth, char open = '[', char close = ']', const QByteArray &inner = "1")
{
    return QByteArray(depth, open) + inner + QByteArray(depth, close);
}

QByteArray NestedObjects(int depth)
{
    // Each level makes the next the value of member a: depth 2 gives {"a":{"a":1}}.
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + QByteArray(depth, '}');
}

// Returns why the read was refused. The NotJson returned after ADD_FAILURE is only a placeholder,
// since the failure is already recorded.
EJsonRead::TReason RefusalOf(const QByteArray &text, TInputBound bound = TInputKind::Rules)
{
    try {
        (void)ReadJson(text, bound);
    } catch (const EJsonRead &e) {
        return e.Reason;
    }
    ADD_FAILURE() << "accepted: " << text.left(80).toStdString();
    return EJsonRead::NotJson;
}

// A limit given for one test only.
class TRunSetting
{
public:
    TRunSetting(const QString &key, const QVariant &value)
        : FKey(key)
    {
        SetProgramSettingForRun(key, value);
    }
    // An empty QVariant clears the key when the scope ends, even when an ASSERT leaves the test
    // early, so one test's limit never reaches the next.
    ~TRunSetting() { SetProgramSettingForRun(FKey, QVariant()); }

private:
    QString FKey;
};

// The bound of a kind under the settings of this run.
TInputBound Bound(TInputKind kind)
{
    // Unlike TInputBound(kind), this reads the current settings, so limits set through TRunSetting
    // or the registry take effect.
    return {kind, ProcessSettings()};
}

qint64 MaxBytes(TInputKind kind)
{
    return Bound(kind).MaxBytes;
}

} // namespace

TEST(JsonRead, NestingIsBoundedWhileParsing)
{
    // At exactly JsonMaxDepth the text is accepted. Its dump holds JsonMaxDepth openers, the 1 and
    // as many closers, so 2 * JsonMaxDepth + 1 characters.
    EXPECT_EQ(ReadJson(Nested(JsonMaxDepth), TInputKind::Rules).dump().size(), size_t(2 * JsonMaxDepth + 1));
    EXPECT_NO_THROW((void)ReadJson(NestedObjects(JsonMaxDepth), TInputKind::Rules));

    // Cases one level over the limit and far over it, including an unclosed text and one buried
    // inside a member. All must be refused as TooDeep.
    const struct
    {
        const char *name;
        QByteArray text;
    } tooDeep[] = {
        {"arrays one level over", Nested(JsonMaxDepth + 1)},
        {"objects one level over", NestedObjects(JsonMaxDepth + 1)},
        {"arrays 31,000 deep", Nested(31000)},
        {"objects 31,000 deep", NestedObjects(31000)},
        {"deep and never closed", QByteArray(31000, '[')},
        {"deep inside a member", "{\"RULES\":[{\"info\":" + Nested(31000) + "}]}"},
    };
    for (const auto &c : tooDeep) {
        EXPECT_EQ(RefusalOf(c.text), EJsonRead::TooDeep) << c.name;
        // The plain reader, under another kind, refuses the same texts with a message giving the
        // limit as 64 levels.
        try {
            (void)ReadPlainJson(c.text, TInputKind::ServiceAnswer);
            ADD_FAILURE() << c.name;
        } catch (const EJsonRead &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("вложенность JSON глубже 64 уровней")) << c.name;
        }
    }
}

// The message says what is wrong and where, in the program's words; the parser's own text (its
// exception names and ids) never reaches the user.
TEST(JsonRead, SyntaxErrorsAndNumberOverflowAreTheReadersError)
{
    const struct
    {
        QByteArray text;
        QString message;
    } cases[] = {
        {"{\"a\":1e400}", QStringLiteral("число 1e400 слишком велико: строка 1, позиция 6 (байт 6)")},
        {"[\n  -1e99999]", QStringLiteral("число -1e99999 слишком велико: строка 2, позиция 3 (байт 5)")},
        {"[" + QByteArray(300, '9') + "e9]",
         QStringLiteral("число ") + QString(40, u'9')
             + QStringLiteral("… слишком велико: строка 1, позиция 2 (байт 2)")},
        {"{\"a\":", QStringLiteral("текст JSON обрывается после 5 байт")},
        {"", QStringLiteral("текст JSON обрывается после 0 байт")},
        {"[1] x", QStringLiteral("ошибка в записи JSON: строка 1, позиция 5 (байт 5)")},
        {"{\"a\":\r\n tru}", QStringLiteral("ошибка в записи JSON: строка 2, позиция 5 (байт 12)")},
        {"[1,]", QStringLiteral("ошибка в записи JSON: строка 1, позиция 4 (байт 4)")},
        {"[\"\x01\"]", QStringLiteral("ошибка в записи JSON: строка 1, позиция 3 (байт 3)")},
    };
    for (const auto &c : cases) {
        try {
            (void)ReadJson(c.text, TInputKind::Rules);
            ADD_FAILURE() << "accepted " << c.text.toStdString();
        } catch (const EJsonRead &e) {
            // Syntax errors and number overflow share one reason, NotJson.
            EXPECT_EQ(e.Reason, EJsonRead::NotJson) << c.text.toStdString();
            EXPECT_EQ(e.Message(), c.message) << c.text.toStdString();
        }
    }
    // The discarding variant reports the same overflow by returning a discarded value instead of
    // throwing.
    EXPECT_TRUE(ReadPlainJsonOrDiscarded("{\"a\":1e400}", TInputKind::ServiceAnswer).is_discarded());
    // Integers beyond 64 bits are read as doubles, which hold them: not an error.
    EXPECT_TRUE(ReadJson("[99999999999999999999999]", TInputKind::Rules)[0].is_number_float());
}

TEST(JsonRead, SizeBoundPerKindFromItsSetting)
{
    // Built-in limits with nothing set: 4 MiB for Catalogue and Rules, 64 MiB for Backup, 1 MiB
    // for ServiceAnswer.
    EXPECT_EQ(MaxBytes(TInputKind::Catalogue), 4194304);
    EXPECT_EQ(MaxBytes(TInputKind::Rules), 4194304);
    EXPECT_EQ(MaxBytes(TInputKind::Backup), 67108864);
    EXPECT_EQ(MaxBytes(TInputKind::ServiceAnswer), 1048576);

    const QByteArray text = "{\"a\":\"" + QByteArray(100, 'x') + "\"}"; // 108 bytes
    {
        // A limit equal to the 108-byte size accepts and 107 refuses, so the bound is inclusive.
        const TRunSetting limit(RulesMaxBytesKey, 108);
        EXPECT_NO_THROW((void)ReadJson(text, Bound(TInputKind::Rules)));
    }
    {
        const TRunSetting limit(RulesMaxBytesKey, 107);
        EXPECT_EQ(RefusalOf(text, Bound(TInputKind::Rules)), EJsonRead::TooLarge);
        EXPECT_NO_THROW((void)ReadJson(text, Bound(TInputKind::Backup))); // each kind has its own bound
    }
    // Stored in the program's registry place, as a user would set it; nonsense falls back.
    OpenProgramRegistry()->setValue(ServiceAnswerMaxBytesKey, 10);
    // A value written straight into the registry is picked up by ProcessSettings.
    EXPECT_EQ(MaxBytes(TInputKind::ServiceAnswer), 10);
    EXPECT_EQ(RefusalOf(text, Bound(TInputKind::ServiceAnswer)), EJsonRead::TooLarge);
    EXPECT_EQ(TInputBound(TInputKind::ServiceAnswer).MaxBytes, 1048576); // the kind alone: the built-in bound
    OpenProgramRegistry()->setValue(ServiceAnswerMaxBytesKey, QStringLiteral("lots"));
    // A non-number is ignored and the built-in 1 MiB comes back.
    EXPECT_EQ(MaxBytes(TInputKind::ServiceAnswer), 1048576);
    OpenProgramRegistry()->setValue(ServiceAnswerMaxBytesKey, -5);
    // A negative value is ignored in the same way.
    EXPECT_EQ(MaxBytes(TInputKind::ServiceAnswer), 1048576);
    // Removed so later tests see the built-in bound again.
    OpenProgramRegistry()->remove(ServiceAnswerMaxBytesKey);
}

TEST(JsonRead, AnOversizeFileIsRefusedBeforeItIsRead)
{
    // 100 MB of a sparse file: reading it would take seconds and the memory; checking takes nothing.
    const QString path = test::NewTempDir() + QStringLiteral("/rules.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // resize makes a 100,000,000-byte file. The refusal quotes that size against the 4194304 Rules
    // limit.
    ASSERT_TRUE(file.resize(100'000'000));
    file.close();
    try {
        (void)ReadBoundedFile(path, TInputKind::Rules);
        ADD_FAILURE() << "read";
    } catch (const EJsonRead &e) {
        EXPECT_EQ(e.Reason, EJsonRead::TooLarge);
        EXPECT_EQ(e.Message(), QStringLiteral("100000000 байт, допустимо не более 4194304"));
    }
    // A missing path throws EInOutError, not EJsonRead.
    EXPECT_THROW((void)ReadBoundedFile(path + QStringLiteral(".missing"), TInputKind::Rules), EInOutError);
}

TEST(JsonRead, OnlyARegularFileIsRead)
{
    // A FIFO would block the read for good, a folder reads as nothing; both are refused at once.
    const QString folder = test::NewTempDir();
    test::TFifoGuard fifo(folder + QStringLiteral("/rules.json"));
    ASSERT_TRUE(fifo.Made);
    // Both the FIFO and the folder must throw EInOutError whose message ends in "not a regular
    // file".
    for (const QString &path : {folder + QStringLiteral("/rules.json"), folder}) {
        try {
            (void)ReadBoundedFile(path, TInputKind::Rules);
            ADD_FAILURE() << qPrintable(path) << " was read";
        } catch (const EInOutError &e) {
            EXPECT_TRUE(e.Message().endsWith(QStringLiteral("not a regular file"))) << qPrintable(e.Message());
        }
    }
}

// The prefix reader fills into with whatever it parsed before stopping. It returns the refusal, or
// nothing when the whole text was read.
TEST(JsonRead, PrefixReadKeepsWhatCameBeforeTheStop)
{
    nlohmann::json into;
    // A complete text returns nothing and into holds the full value.
    EXPECT_FALSE(ReadPlainJsonPrefix(R"({"a":1,"b":[2,3]})", TInputKind::ServiceAnswer, into));
    EXPECT_EQ(into["b"][1], 3);

    // The text ends right after "b":, yet member a, parsed before the stop, is kept.
    const auto cut = ReadPlainJsonPrefix(R"({"a":1,"b":)", TInputKind::ServiceAnswer, into);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Reason, EJsonRead::NotJson);
    EXPECT_EQ(into["a"], 1);

    // Too deep inside b: again member a survives.
    const auto deep = ReadPlainJsonPrefix("{\"a\":1,\"b\":" + Nested(31000) + "}", TInputKind::ServiceAnswer, into);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->Reason, EJsonRead::TooDeep);
    EXPECT_EQ(into["a"], 1);

    const TRunSetting limit(ServiceAnswerMaxBytesKey, 4);
    const auto large = ReadPlainJsonPrefix(R"({"a":1})", Bound(TInputKind::ServiceAnswer), into);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->Reason, EJsonRead::TooLarge);
    // Refused for size, into ends up null: the earlier contents are not kept and nothing is parsed
    // into it.
    EXPECT_TRUE(into.is_null());
}

TEST(JsonRead, IntegersOnlyWhenTheyFitTheTarget)
{
    const nlohmann::json values = nlohmann::json::parse(
        R"([2147483647, -2147483648, 2147483648, -2147483649, 18446744073709551615, 1.5, 1.5e107, 7.0, "7", null])");
    // qint32 takes only the two 32-bit extremes; qint64 also takes the values just outside them.
    // For both types, 2^64-1, fractions, 1.5e107, 7.0 (a float), a string and null give no value.
    const std::optional<qint32> int32[] = {2147483647, -2147483648, {}, {}, {}, {}, {}, {}, {}, {}};
    const std::optional<qint64> int64[]
        = {2147483647, -2147483648, 2147483648LL, -2147483649LL, {}, {}, {}, {}, {}, {}};
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(JsonInteger<qint32>(values[i]), int32[i]) << values[i].dump();
        EXPECT_EQ(JsonInteger<qint64>(values[i]), int64[i]) << values[i].dump();
    }
}
