/*
 * Tests the firmware-rules package code: LoadRules reads a JSON file into a TFWRules list,
 * FindRule picks the rule that applies to a device, CheckRuleFiles checks the files the rules
 * name, and OpenRulesFile joins loading and checking behind a file dialog. A rules text has three
 * outcomes, and the tests hold each one apart. A good file returns true with an empty error. A
 * refused file returns false, empties the list and sets the message. Unreadable text throws and
 * leaves the list as it was. The fake Ui() records dialog requests and messages, which lets the
 * tests check that only OpenRulesFile shows anything.
 */
#include "fakeui.h"
#include "package/fwrules.h"
#include "support/testenv.h"
#include "testcontext.h"
#include "testfiles.h"
#include "util/codepage.h"
#include "util/datetime.h"
#include "util/errors.h"
#include "util/jsonread.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;
using tessaro::test::TTestContext;
using tessaro::test::Ui;

namespace {

// The default folder is evaluated anew on each call that omits it, so every such file gets its own
// directory. RulesOpen passes its own folder instead, so the rules file sits beside the files its
// rules name.
QString WriteRules(const QByteArray &bytes, const QString &folder = tessaro::test::NewTempDir(QStringLiteral("rules")))
{
    const QString path = folder + QStringLiteral("/rules.json");
    tessaro::test::WriteFile(path, bytes);
    return path;
}

// Used for texts that must load. When notes is null, any note fails the test, so tests that expect
// informational notes pass a list to receive them.
TFWRules Load(const QByteArray &json, QStringList *notes = nullptr)
{
    QString error;
    QStringList readNotes;
    TFWRules rules;
    EXPECT_TRUE(LoadRules(WriteRules(json), rules, error, readNotes)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty()) << "a successful read leaves no error";
    if (notes)
        *notes = readNotes;
    else
        EXPECT_TRUE(readNotes.isEmpty()) << readNotes.join(u'\n').toStdString();
    // The reader reports; only its callers show anything.
    EXPECT_TRUE(Ui().Messages.isEmpty()) << Ui().Messages.join(u'\n').toStdString();
    return rules;
}

// The message a refused file gives, and that it leaves no rules behind.
QString Refusal(const QByteArray &json)
{
    QString error;
    QStringList notes;
    // Starting with one rule lets the check below prove that a refusal clears the list, not merely
    // that it leaves an empty list untouched.
    TFWRules rules {TFWRule()};
    EXPECT_FALSE(LoadRules(WriteRules(json), rules, error, notes));
    EXPECT_TRUE(rules.isEmpty());
    EXPECT_TRUE(notes.isEmpty());
    return error;
}

// Builds the device side of FindRule: its firmware text, its build number and its bootloader
// version.
TECRFwInfo Device(const char *firmware, qint32 build, qint32 bootloader)
{
    TECRFwInfo info;
    info.firmware = firmware;
    info.build = build;
    info.bootloader = bootloader;
    return info;
}

// Level 2 marks a firmware rule. In the cases, firmware "__" matches any device text. Build -1
// matches any device build, while any other build must equal the device's build exactly (150
// matches 150 but not 149).
TFWRule FirmwareRule(const char *firmware, qint32 build, qint32 fwbuild, qint32 bootloader = 0)
{
    TFWRule rule;
    rule.level = 2;
    rule.firmware = firmware;
    rule.build = build;
    rule.fwbuild = fwbuild;
    rule.fwver = "X.9";
    rule.bootloader = bootloader;
    return rule;
}

} // namespace

TEST(RulesLoad, ReadsEveryFieldAndTheDefaults)
{
    const TFWRules rules = Load(R"({"RULES":[
        {"level":1,"bootloader":0,"file":"boot.bin","blver":140,"build":"never read",
         "updatetables":[{"table":"never read"}]},
        {"level":2,"bootloader":130,"file":"fw.bin","firmware":"C.1","build":1200,"savesetting":true,
         "date":"2024-02-29","info":"Новая версия","fwver":"C.2","fwbuild":1300,"fwdate":"2024-03-01",
         "extra":"ignored",
         "updatetables":[{"table":17,"row":1,"field":2,"type":0,"value":1},
                         {"table":18,"row":1,"field":7,"type":1,"value":"Кассa"},
                         {"table":0,"row":0,"field":0,"type":2,"value":"ABCD"}
                        ]},
        {"level":2,"bootloader":0,"file":"min.bin","downallowed":true,"info":5}
    ]})");
    ASSERT_EQ(rules.size(), 3);

    // A bootloader rule never reads "build" or "updatetables".
    EXPECT_EQ(rules[0].level, 1);
    // This level-1 rule keeps build 0 although "build" holds a string, and rules[2], a level-2
    // rule without "build", gets -1. So only firmware rules read "build", and only they apply its
    // -1 default.
    EXPECT_EQ(rules[0].build, 0);
    EXPECT_TRUE(rules[0].updatetables.isEmpty());
    EXPECT_EQ(rules[0].blver, 140);
    // "__" is the default when "firmware" is absent, and it is the same text the FindRule cases
    // use to match any firmware.
    EXPECT_EQ(rules[0].firmware, "__");
    // The defaults for info and fwver are fixed texts, stored like every text member in the
    // single-byte code page through ToAnsi.
    EXPECT_EQ(rules[0].info, ToAnsi(QStringLiteral("нет данных")));
    EXPECT_EQ(rules[0].fwver, ToAnsi(QStringLiteral("неизвестно")));

    const TFWRule &fw = rules[1];
    EXPECT_EQ(fw.filename, "fw.bin");
    EXPECT_EQ(fw.bootloader, 130);
    EXPECT_EQ(fw.firmware, "C.1");
    EXPECT_EQ(fw.build, 1200);
    EXPECT_TRUE(fw.savesetting);
    EXPECT_FALSE(fw.downallowed);
    EXPECT_EQ(QDateFromDateTime(fw.date), QDate(2024, 2, 29));
    EXPECT_EQ(QDateFromDateTime(fw.fwdate), QDate(2024, 3, 1));
    EXPECT_EQ(fw.info, ToAnsi(QStringLiteral("Новая версия")));
    // The 12 characters become 12 bytes, so each Cyrillic letter takes one byte here instead of
    // UTF-8's two.
    EXPECT_EQ(fw.info.size(), 12); // single-byte text
    EXPECT_EQ(fw.fwver, "C.2");
    EXPECT_EQ(fw.fwbuild, 1300);
    ASSERT_EQ(fw.updatetables.size(), 3);
    EXPECT_EQ(fw.updatetables[0].table, 17);
    EXPECT_EQ(fw.updatetables[0].field, 2);
    EXPECT_EQ(fw.updatetables[0].intvalue, 1);
    EXPECT_EQ(fw.updatetables[1]._type, 1);
    EXPECT_EQ(fw.updatetables[1].strvalue, ToAnsi(QStringLiteral("Кассa")));
    // A type-2 change also keeps its value as text in strvalue.
    EXPECT_EQ(fw.updatetables[2].strvalue, "ABCD");

    const TFWRule &min = rules[2];
    EXPECT_EQ(min.build, -1);
    EXPECT_EQ(min.blver, -1);
    EXPECT_EQ(min.fwbuild, -1);
    // A missing date stays 0, the same value an unreadable date gets in the notes test below.
    EXPECT_EQ(min.date, 0);
    EXPECT_TRUE(min.downallowed);
    EXPECT_FALSE(min.savesetting);
    EXPECT_TRUE(min.updatetables.isEmpty());
    EXPECT_EQ(min.info, "5"); // a number's text, as it always was
}

TEST(RulesLoad, AMissingRequiredKeyEmptiesTheList)
{
    // Each case names the first missing required key and the zero-based index of the rule lacking
    // it. A non-object element such as 42 is reported as lacking "level", the first key looked
    // for.
    const struct
    {
        const char *json;
        QString error;
    } cases[] = {
        {R"({"RULES":[{"level":1,"bootloader":1,"file":"a"},{"level":2,"bootloader":1}]})",
         QStringLiteral("Ошибка. Отсутствует поле \"file\". Элемент: 1.")},
        {R"({"RULES":[{"bootloader":1}]})", QStringLiteral("Ошибка. Отсутствует поле \"level\". Элемент: 0.")},
        {R"({"RULES":[{"level":1,"file":"a"}]})",
         QStringLiteral("Ошибка. Отсутствует поле \"bootloader\". Элемент: 0.")},
        {R"({"RULES":[42]})", QStringLiteral("Ошибка. Отсутствует поле \"level\". Элемент: 0.")},
    };
    // In the first case rule 0 is complete, so the message reports element 1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Refusal(c.json), c.error);
    }
}

// A member that decides what is flashed, where or with which table changes is taken only with its
// exact type and within its range: read as 0, "abc" would match every bootloader.
TEST(RulesLoad, AWrongTypeOrRangeInADecidingMemberRefusesTheFile)
{
    // The expected-type text for every integer member, quoting the full qint32 range.
    const QString anyInt = QStringLiteral("целое число от -2147483648 до 2147483647");
    const struct
    {
        const char *rule; // the second rule of the file
        const char *key;
        // This is the value as the message prints it. Numbers outside the range, or written with a
        // fraction or an exponent, appear in double form: 99999999999999999999 becomes 1e+20 and
        // 1e3 becomes 1000.0. So 2.0 is refused although it is whole.
        const char *shown;
        QString expected;
    } cases[] = {
        {R"({"level":1,"bootloader":"abc","file":"a"})", "bootloader", R"("abc")", anyInt},
        {R"({"level":2,"bootloader":1,"file":"a","build":"22500"})", "build", R"("22500")", anyInt},
        {R"({"level":4294967297,"bootloader":1,"file":"a"})", "level", "4294967297", anyInt},
        {R"({"level":1,"bootloader":2147483648,"file":"a"})", "bootloader", "2147483648", anyInt},
        {R"({"level":1,"bootloader":1,"file":"a","blver":-2147483649})", "blver", "-2147483649", anyInt},
        {R"({"level":2,"bootloader":1,"file":"a","fwbuild":99999999999999999999})", "fwbuild", "1e+20", anyInt},
        {R"({"level":2.0,"bootloader":1,"file":"a"})", "level", "2.0", anyInt},
        {R"({"level":2,"bootloader":1,"file":"a","build":1e3})", "build", "1000.0", anyInt},
        {R"({"level":1,"bootloader":1,"file":5})", "file", "5", QStringLiteral("строка")},
        {R"({"level":2,"bootloader":1,"file":"a","firmware":null})", "firmware", "null", QStringLiteral("строка")},
        {R"({"level":2,"bootloader":1,"file":"a","fwver":["C.2"]})", "fwver", R"(["C.2"])", QStringLiteral("строка")},
        {R"({"level":2,"bootloader":1,"file":"a","downallowed":1})", "downallowed", "1",
         QStringLiteral("true или false")},
        {R"({"level":1,"bootloader":1,"file":"a","savesetting":"true"})", "savesetting", R"("true")",
         QStringLiteral("true или false")},
        {R"({"level":2,"bootloader":1,"file":"a","updatetables":{"table":1}})", "updatetables", R"({"table":1})",
         QStringLiteral("массив")},
        {R"({"level":2,"bootloader":1,"file":"a","updatetables":[5]})", "updatetables[0]", "5",
         QStringLiteral("объект")},
        {R"({"level":2,"bootloader":1,"file":"a","updatetables":[{"table":1,"row":1,"field":1,"type":0,"value":1},
             {"table":17,"row":1,"field":"2","type":0,"value":1}]})",
         "updatetables[1].field", R"("2")", anyInt},
        {R"({"level":2,"bootloader":1,"file":"a","updatetables":[{"table":1,"row":1,"field":1,"type":0,
             "value":4294967296}]})",
         "updatetables[0].value", "4294967296", anyInt},
        {R"({"level":2,"bootloader":1,"file":"a","updatetables":[{"table":1,"row":1,"field":1,"type":-1e2}]})",
         "updatetables[0].type", "-100.0", anyInt},
        {R"({"level":2,"bootloader":1,"file":"a","updatetables":[{"table":1,"row":1,"field":1,"type":1,"value":7}]})",
         "updatetables[0].value", "7", QStringLiteral("строка")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case is the second rule, after a valid one, so every message must say element 1.
        const QByteArray file = R"({"RULES":[{"level":1,"bootloader":1,"file":"a"},)" + QByteArray(c.rule) + "]}";
        EXPECT_EQ(Refusal(file),
                  QStringLiteral("Ошибка. Поле \"%1\" имеет неверное значение %2: ожидается %3. Элемент: 1.")
                      .arg(QLatin1String(c.key), QLatin1String(c.shown), c.expected));
    }

    // An "updatetables" element lacking a member it needs is refused as a rule lacking "file" is.
    EXPECT_EQ(Refusal(R"({"RULES":[{"level":2,"bootloader":1,"file":"a",
                          "updatetables":[{"table":1,"field":1,"type":0,"value":1}]}]})"),
              QStringLiteral("Ошибка. Отсутствует поле \"updatetables[0].row\". Элемент: 0."));
    // A type-2 (command) change still needs "value", even though it names no cell.
    EXPECT_EQ(Refusal(R"({"RULES":[{"level":2,"bootloader":1,"file":"a",
                          "updatetables":[{"table":0,"row":0,"field":0,"type":2}]}]})"),
              QStringLiteral("Ошибка. Отсутствует поле \"updatetables[0].value\". Элемент: 0."));
    // A long value is cut in the message.
    EXPECT_TRUE(Refusal(R"({"RULES":[{"level":1,"bootloader":")" + QByteArray(500, 'x') + R"(","file":"a"}]})")
                    .contains(QStringLiteral("\"") + QString(39, u'x') + QStringLiteral("…: ожидается")));
    // A table change of a type the program cannot apply refuses the package, named with its value.
    EXPECT_EQ(Refusal(R"({"RULES":[{"level":2,"bootloader":1,"file":"a",
                          "updatetables":[{"table":1,"row":1,"field":1,"type":0,"value":1},
                                          {"table":1,"row":1,"field":1,"type":7,"value":{"never":"read"}}]}]})"),
              QStringLiteral("Ошибка. Поле \"updatetables[1].type\" имеет неверное значение 7: ожидается 0 (число в "
                             "ячейку), 1 (строка в ячейку) или 2 (команда ККТ). Элемент: 0."));
    // The extremes of the range are numbers like any other.
    const TFWRules rules = Load(R"({"RULES":[{"level":2,"bootloader":-2147483648,"file":"a","build":2147483647}]})");
    ASSERT_EQ(rules.size(), 1);
    // INT32_MIN and INT32_MAX are both accepted, so the range check includes both ends.
    EXPECT_EQ(rules[0].bootloader, INT32_MIN);
    EXPECT_EQ(rules[0].build, INT32_MAX);
}

TEST(RulesLoad, NoRulesArrayIsAFalseWithAMessage)
{
    // A lowercase key, an object instead of an array, a top-level array and a bare string all get
    // the same message. The key is therefore matched by case, and the top level must be an object.
    for (const char *json : {R"({"rules":[]})", R"({"RULES":{}})", R"([{"RULES":[]}])", R"("RULES")"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Refusal(json), QStringLiteral("Ошибка. В файле правил нет массива \"RULES\"."));
    }
    // A successful read clears the last message.
    QString error = QStringLiteral("left over");
    // Both start non-empty, so the assertions show that a success clears them rather than merely
    // adding nothing.
    QStringList notes {QStringLiteral("left over")};
    TFWRules rules;
    EXPECT_TRUE(LoadRules(WriteRules(R"({"RULES":[]})"), rules, error, notes));
    EXPECT_TRUE(notes.isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(rules.isEmpty());
}

TEST(RulesLoad, UnreadableTextIsRaised)
{
    QString error;
    QStringList notes;
    TFWRules rules;
    // Truncated JSON throws EConvertError rather than returning false with a message.
    EXPECT_THROW(LoadRules(WriteRules(R"({"RULES":[)"), rules, error, notes), EConvertError);
    // A file name whose bytes are not valid UTF-8 also throws, so text is not read in some other
    // code page.
    EXPECT_THROW(LoadRules(WriteRules("{\"RULES\":[{\"level\":1,\"bootloader\":1,\"file\":\"\xE0\xE1.bin\"}]}"), rules,
                           error, notes),
                 EConvertError);
    // A missing file throws EInOutError, which keeps an I/O failure apart from the conversion
    // errors.
    EXPECT_THROW(LoadRules(tessaro::test::NewTempDir() + QStringLiteral("/none.json"), rules, error, notes),
                 EInOutError);
    // A number no type can hold is the reader's own error, not the parser's.
    EXPECT_THROW(
        LoadRules(WriteRules(R"({"RULES":[{"level":1e400,"bootloader":1,"file":"a.bin"}]})"), rules, error, notes),
        EConvertError);
    // None of the throws put anything into the list.
    EXPECT_TRUE(rules.isEmpty());
}

TEST(RulesLoad, HostileFilesAreRefusedWithTheReadersOwnError)
{
    QString error;
    QStringList notes;
    // 31,000 levels, far deeper than the 64-level limit the message names.
    const QByteArray deep = QByteArray(31000, '[') + QByteArray(31000, ']');
    struct Case
    {
        const char *name;
        QByteArray text;
        const char *reason;
    };
    const Case cases[] = {
        {"a rule's value nested 31,000 deep",
         R"({"RULES":[{"level":2,"bootloader":1,"file":"a","info":)" + deep + "}]}",
         "повреждён: вложенность JSON глубже 64 уровней."},
        {"a deep value in updatetables",
         R"({"RULES":[{"level":2,"bootloader":1,"file":"a","updatetables":[{"table":1,"value":)" + deep + "}]}]}",
         "повреждён: вложенность JSON глубже 64 уровней."},
        {"a number overflowing a double", R"({"RULES":[{"level":1e400,"bootloader":1,"file":"a"}]})",
         "повреждён: число 1e400 слишком велико: строка 1, позиция 20 (байт 20)."},
        {"an overflow in updatetables",
         "{\"RULES\":[{\"level\":2,\"bootloader\":1,\"file\":\"a\",\n\"updatetables\":[{\"value\":-9e999}]}]}",
         "повреждён: число -9e999 слишком велико: строка 2, позиция 26 (байт 74)."},
    };
    for (const Case &c : cases) {
        const QString path = WriteRules(c.text);
        // One rule beforehand, checked at the end: a throw leaves the caller's list as it was,
        // whereas a refusal (see Refusal) empties it.
        TFWRules rules {TFWRule()};
        try {
            LoadRules(path, rules, error, notes);
            ADD_FAILURE() << c.name << ": read";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message().toStdString(),
                      QStringLiteral("Файл правил %1 %2").arg(path, QString::fromUtf8(c.reason)).toStdString())
                << c.name;
        }
        EXPECT_EQ(rules.size(), 1) << c.name;
    }
}

TEST(RulesLoad, SizeIsCheckedBeforeReading)
{
    QString error;
    QStringList notes;
    // A 100 MB file (sparse: it costs no disk) is refused by its size alone under the default bound.
    const QString big = tessaro::test::NewTempDir() + QStringLiteral("/rules.json");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize makes a sparse file of 100,000,000 bytes. The expected bound, 4194304, is 4 ×
        // 1024 × 1024.
        ASSERT_TRUE(file.resize(100'000'000));
    }
    TFWRules rules;
    try {
        LoadRules(big, rules, error, notes);
        ADD_FAILURE() << "read";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Файл правил %1 слишком велик: 100000000 байт, допустимо не более 4194304.").arg(big));
    }

    // `{"RULES":[]}` is exactly 12 bytes, so a limit of 11 refuses it and a limit of 12 accepts
    // it: the bound allows a file equal to it.
    const QString small = WriteRules(R"({"RULES":[]})"); // 12 bytes
    SetProgramSettingForRun(RulesMaxBytesKey, 11);
    // This call passes the input kind with ProcessSettings(), so the overridden RulesMaxBytesKey
    // is the bound checked. The two-argument call above used the default.
    EXPECT_THROW(LoadRules(small, rules, error, notes, {TInputKind::Rules, ProcessSettings()}), EConvertError);
    SetProgramSettingForRun(RulesMaxBytesKey, 12);
    EXPECT_TRUE(LoadRules(small, rules, error, notes, {TInputKind::Rules, ProcessSettings()}));
    // An empty QVariant clears the override, so later tests see the default bound again.
    SetProgramSettingForRun(RulesMaxBytesKey, QVariant());
}

// "date", "fwdate" and "info" decide nothing: a bad one is noted for the caller to show, as the
// getters always showed it, and the rule stays.
TEST(RulesLoad, AnUnreadableInformationalMemberIsNotedAndTheRuleStays)
{
    QStringList notes;
    // "2024-02-30" is not a real date, fwdate is an object, info is an array, and 20240101 is a
    // number that does not read as a date.
    const TFWRules rules = Load(R"({"RULES":[{"level":2,"bootloader":1,"file":"a","date":"2024-02-30",
                                  "fwdate":{"y":2024},"info":["x"]},
                                  {"level":1,"bootloader":1,"file":"b","fwdate":20240101,"date":"2024-03-01"}]})",
                                &notes);
    ASSERT_EQ(rules.size(), 2);
    // Each bad member is left empty (date 0, empty info) while the rule itself is kept.
    EXPECT_EQ(rules[0].date, 0);
    EXPECT_EQ(rules[0].fwdate, 0);
    EXPECT_TRUE(rules[0].info.isEmpty());
    EXPECT_EQ(rules[1].fwdate, 0);
    EXPECT_EQ(QDateFromDateTime(rules[1].date), QDate(2024, 3, 1));
    // One note per bad member, in file order. Each is a fixed first line naming the member, then
    // CRLF, then the parser's reason.
    EXPECT_EQ(notes,
              (QStringList {QStringLiteral("Параметр date не найден.\r\nInvalid date 2024-02-30"),
                            QStringLiteral("Параметр fwdate не найден.\r\nThe value is not a string, number or "
                                           "boolean"),
                            QStringLiteral("Параметр info не найден.\r\nThe value is not a string, number or "
                                           "boolean"),
                            QStringLiteral("Параметр fwdate не найден.\r\nInvalid date 20240101")}));
}

TEST(RulesFind, BootloaderRules)
{
    // any is a bootloader-0 rule and exact applies to bootloader 140. The cases show any taking
    // versions 0 and 130–139, exact taking only 140, and 129, 141 and -1 matching neither.
    TFWRule any;
    any.level = 1;
    any.bootloader = 0;
    any.blver = 140;
    TFWRule exact = any;
    exact.bootloader = 140;
    exact.blver = 150;
    const TFWRules rules {any, exact};
    const struct
    {
        qint32 version;
        int expected;
    } cases[] = {{129, -1}, {130, 0}, {139, 0}, {140, 1}, {141, -1}, {0, 0}, {-1, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(FindRule(Device("C.1", 100, c.version), rules, 1), c.expected) << c.version;
    // Without any, version 135 matches nothing, because exact applies only to version 140. The
    // last argument is the rule level asked for.
    EXPECT_EQ(FindRule(Device("C.1", 100, 135), TFWRules {exact}, 1), -1);
    // Level 2 rules are never bootloader rules.
    EXPECT_EQ(FindRule(Device("C.1", 100, 0), TFWRules {FirmwareRule("__", -1, 999)}, 1), -1);
}

TEST(RulesFind, FirmwareRules)
{
    TFWRule downAllowed = FirmwareRule("__", -1, 100);
    downAllowed.downallowed = true;
    TFWRule alreadyThere = FirmwareRule("B.5", -1, 300);
    alreadyThere.fwver = "B.5";
    alreadyThere.downallowed = true;
    TFWRule needsBootloader = FirmwareRule("__", 500, 600, 1500);
    TFWRule bootRule = FirmwareRule("__", -1, 999);
    bootRule.level = 1;

    // expected is an index into the case's own rules, or -1. In "first applying rule wins", Z.0
    // does not match A.1, so index 1 is chosen, even though rule 2 would also apply with a higher
    // fwbuild. The C.1 and C.3 cases take the rule although the device build 250 is above fwbuild
    // 200.
    const struct
    {
        const char *name;
        TFWRules rules;
        TECRFwInfo device;
        int expected;
    } cases[] = {
        {"raises the build", {FirmwareRule("__", -1, 200)}, Device("A.1", 199, 0), 0},
        {"same build", {FirmwareRule("__", -1, 200)}, Device("A.1", 200, 0), -1},
        {"newer build", {FirmwareRule("__", -1, 200)}, Device("A.1", 201, 0), -1},
        {"C.1 takes any build", {FirmwareRule("__", -1, 200)}, Device("C.1", 250, 0), 0},
        {"C.3 takes any build", {FirmwareRule("__", -1, 200)}, Device("C.3", 250, 0), 0},
        {"down allowed", {downAllowed}, Device("A.1", 900, 0), 0},
        {"exact build", {FirmwareRule("__", 150, 200)}, Device("A.1", 150, 0), 0},
        {"other build", {FirmwareRule("__", 150, 200)}, Device("A.1", 149, 0), -1},
        {"firmware text matches", {FirmwareRule("C.1", -1, 200)}, Device("C.1", 100, 0), 0},
        {"small letters differ", {FirmwareRule("C.1", -1, 200)}, Device("c.1", 100, 0), -1},
        {"longer text differs", {FirmwareRule("C.1", -1, 200)}, Device("C.1a", 100, 0), -1},
        {"bootloader too old", {needsBootloader}, Device("A.1", 500, 1499), -1},
        {"bootloader high enough", {needsBootloader}, Device("A.1", 500, 1500), 0},
        {"1939 satisfies any minimum", {FirmwareRule("__", -1, 200, 5000)}, Device("A.1", 100, 1939), 0},
        {"1938 does not", {FirmwareRule("__", -1, 200, 5000)}, Device("A.1", 100, 1938), -1},
        {"first applying rule wins",
         {FirmwareRule("Z.0", -1, 200), FirmwareRule("__", -1, 200), FirmwareRule("__", -1, 300)},
         Device("A.1", 100, 0),
         1},
        {"already running it ends the search", {alreadyThere, downAllowed}, Device("B.5", 300, 0), -1},
        {"bootloader rules are skipped", {bootRule, FirmwareRule("__", -1, 200)}, Device("A.1", 100, 0), 1},
        {"no rules", {}, Device("A.1", 100, 0), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindRule(c.device, c.rules, 2), c.expected) << c.name;
}

TEST(RulesFiles, EveryNamedFileMustBeInTheFolder)
{
    const QString folder = tessaro::test::NewTempDir(QStringLiteral("pkg")) + QLatin1Char('/');
    QDir().mkpath(folder + QStringLiteral("sub"));
    // "a..b.bin" exists so the last check can show that a double dot inside a name is accepted.
    for (const char *name : {"a.bin", "sub/b.bin", "a..b.bin"}) {
        QFile file(folder + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // outside.bin really exists one level up, so refusing "../outside.bin" cannot be put down to a
    // missing file.
    QFile outside(folder + QStringLiteral("../outside.bin"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));

    const auto rulesFor = [](QStringList names) {
        TFWRules rules;
        for (const QString &name : names) {
            TFWRule rule;
            rule.filename = name;
            rules << rule;
        }
        return rules;
    };
    EXPECT_TRUE(CheckRuleFiles(folder, {}));
    // Duplicate names and names in subfolders pass.
    EXPECT_TRUE(CheckRuleFiles(folder, rulesFor({"a.bin", "sub/b.bin", "a.bin"})));
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({"a.bin", "missing.bin"})));
    // A directory is not enough: the name must be a file.
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({"sub"})));
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({""})));
    // Names that leave the folder never count, even when the file is there.
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({"../outside.bin"})));
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({"sub/../a.bin"})));
    // An absolute path fails even when it points at a file inside the folder.
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({folder + QStringLiteral("a.bin")})));
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({"C:a.bin"})));
    // Backslashes count as separators for the check, so this name is also refused for leaving the
    // folder.
    EXPECT_FALSE(CheckRuleFiles(folder, rulesFor({"sub\\..\\..\\outside.bin"})));
    // Two dots inside a name are not a step up.
    EXPECT_TRUE(CheckRuleFiles(folder, rulesFor({"a..b.bin"})));
}

TEST(RulesOpen, ChosenFileReplacesTheRules)
{
    const QString folder = tessaro::test::NewTempDir(QStringLiteral("open"));
    const QString path = WriteRules(R"({"RULES":[{"level":1,"bootloader":0,"file":"boot.bin"}]})", folder);
    TFWRules rules {TFWRule(), TFWRule()};
    TTestContext context;

    // An empty answer stands for a cancelled dialog. The rules stay as they were, and the dialog
    // opens at the given start folder.
    Ui().OpenFileAnswers = {QString()};
    OpenRulesFile(context, QStringLiteral("/start/here/"), rules);
    EXPECT_EQ(rules.size(), 2);
    EXPECT_EQ(Ui().Events.first(), QStringLiteral("open file in: /start/here/"));

    Ui().OpenFileAnswers = {path};
    // The rules are replaced even though boot.bin is missing. The failed file check is then shown
    // as an error message.
    OpenRulesFile(context, QStringLiteral("/start/here/"), rules);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].filename, "boot.bin");
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("error: Недостаточно файлов для перепрошивки.")});

    Ui().Messages.clear();
    // Once boot.bin exists beside the rules file, the same load shows nothing.
    QFile(folder + QStringLiteral("/boot.bin")).open(QIODevice::WriteOnly);
    Ui().OpenFileAnswers = {path};
    OpenRulesFile(context, QStringLiteral("/start/here/"), rules);
    EXPECT_EQ(rules.size(), 1);
    EXPECT_TRUE(Ui().Messages.isEmpty());

    // A member it could not read is shown, and the rules are taken.
    Ui().OpenFileAnswers
        = {WriteRules(R"({"RULES":[{"level":1,"bootloader":0,"file":"boot.bin","date":"soon"}]})", folder)};
    OpenRulesFile(context, QStringLiteral("/start/here/"), rules);
    EXPECT_EQ(rules.size(), 1);
    // Notes from the reader reach the UI as a plain message, not as an error.
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("plain: Параметр date не найден.\r\nInvalid date soon")});

    // A failed read shows nothing and leaves no rules.
    Ui().Messages.clear();
    // A missing key and a string bootloader both refuse the file. The list is emptied, and no
    // message is shown.
    for (const char *refused :
         {R"({"RULES":[{"level":1}]})", R"({"RULES":[{"level":1,"bootloader":"1","file":"a"}]})"}) {
        Ui().OpenFileAnswers = {WriteRules(refused)};
        OpenRulesFile(context, QStringLiteral("/start/here/"), rules);
        EXPECT_TRUE(rules.isEmpty());
        EXPECT_TRUE(Ui().Messages.isEmpty());
    }
}
