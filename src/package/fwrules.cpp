/*
 * Reads a package's rules file into TFWRule values, picks the rule that applies to a connected
 * device, checks that the files named by rules lie inside the package, and writes rules back out
 * as JSON. LoadRules bounds the file, checks that it is UTF-8, parses it, and then hands each
 * element of "RULES" to ParseRule, which runs ReadRule over a TRuleReader. The reader throws
 * TRuleRefused when a deciding member is absent or has the wrong type, and ParseRule turns that
 * into the error text. Informational members never refuse a rule: their problems go into the
 * shared notes list. OpenRulesFile ties loading and the file check together for a file the user
 * chooses.
 */
#include "fwrules.h"

#include "util/codepage.h"
#include "util/errors.h"
#include "util/jsonget.h"
#include "util/jsonread.h"
#include "util/uiport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <limits>
#include <optional>

namespace tessaro {

namespace {

const QString MissingFieldTemplate = QStringLiteral("Ошибка. Отсутствует поле \"%s\". Элемент: %d.");
// Left open by the original, which showed an empty box here.
const QString NoRulesArray = QStringLiteral("Ошибка. В файле правил нет массива \"RULES\".");

// The template is filled by plain text replacement rather than printf formatting: key replaces the
// string marker and index replaces the number marker.
QString MissingField(const QString &key, int index)
{
    QString text = MissingFieldTemplate;
    return text.replace(QStringLiteral("%s"), key).replace(QStringLiteral("%d"), QString::number(index));
}

// A rule that cannot be used, with the message for the caller.
struct TRuleRefused
{
    QString Message;
};

// A value as the message shows it: its JSON text in ASCII, cut short.
QString ShownValue(const TJson &value)
{
    // dump with ensure_ascii escapes every non-ASCII character, and the replace handler
    // substitutes invalid UTF-8 instead of throwing, so building a refusal message cannot fail in
    // turn.
    constexpr qsizetype MaxShown = 40;
    const QString text = QString::fromStdString(value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace));
    // For example, a 100-character array is shown as its first 40 characters followed by the
    // ellipsis.
    return text.size() > MaxShown ? text.left(MaxShown) + QStringLiteral("…") : text;
}

// Reads the members of one rule object, each once, into typed values. A member that decides what
// is flashed, where or with which table changes is taken only with its exact type and range;
// anything else refuses the whole rule. Informational members fall back as they always have, with
// a note.
class TRuleReader
{
public:
    // The reader keeps references to the object and to the notes, so both must outlive it;
    // ParseRule uses it within a single call.
    TRuleReader(const TJson &object, int index, QStringList &notes)
        : FObject(object)
        , FIndex(index)
        , FNotes(notes)
    { }

    // An absent key and a non-object both give nullptr, so an element that is not an object reads
    // as having no members and is refused at its first required key.
    const TJson *Find(const TJson &object, const char *key) const
    {
        if (!object.is_object())
            return nullptr;
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    const TJson *Find(const char *key) const { return Find(FObject, key); }
    bool Has(const char *key) const { return Find(key) != nullptr; }

    // Both throw, and only ParseRule catches, so one refusal abandons the rest of the rule
    // immediately.
    [[noreturn]] void Missing(const QString &key) const { throw TRuleRefused {MissingField(key, FIndex)}; }
    [[noreturn]] void Wrong(const QString &key, const TJson &value, const QString &expected) const
    {
        throw TRuleRefused {QStringLiteral("Ошибка. Поле \"%1\" имеет неверное значение %2: ожидается %3. Элемент: %4.")
                                .arg(key, ShownValue(value), expected)
                                .arg(FIndex)};
    }

    qint32 Int(const QString &key, const TJson &value) const
    {
        // A value that JsonInteger does not give as a qint32 falls through to Wrong, which never
        // returns.
        if (const std::optional<qint32> v = JsonInteger<qint32>(value))
            return *v;
        Wrong(key, value,
              QStringLiteral("целое число от %1 до %2")
                  .arg(std::numeric_limits<qint32>::min())
                  .arg(std::numeric_limits<qint32>::max()));
    }
    QString Str(const QString &key, const TJson &value) const
    {
        if (!value.is_string())
            Wrong(key, value, QStringLiteral("строка"));
        return QString::fromStdString(value.get<std::string>());
    }
    bool Bool(const QString &key, const TJson &value) const
    {
        if (!value.is_boolean())
            Wrong(key, value, QStringLiteral("true или false"));
        return value.get<bool>();
    }

    // Only an absent member takes the default; a present member of the wrong type refuses the rule
    // rather than defaulting.
    qint32 Int(const char *key, qint32 absent) const
    {
        const TJson *v = Find(key);
        return v ? Int(QLatin1String(key), *v) : absent;
    }
    // The default also passes through ToAnsi, so absent and present members end up in the same
    // code page.
    QByteArray Ansi(const char *key, const QString &absent) const
    {
        const TJson *v = Find(key);
        return ToAnsi(v ? Str(QLatin1String(key), *v) : absent);
    }
    bool Bool(const char *key) const
    {
        const TJson *v = Find(key);
        // Absent gives false; a present value that is not boolean refuses the rule.
        return v && Bool(QLatin1String(key), *v);
    }

    // Informational members: the text form of a string, number or boolean, as they were always
    // read; anything else is noted and gives the fallback. False when there is no text.
    bool Text(const char *key, QString &text) const
    {
        const TJson *v = Find(key);
        if (!v)
            return false;
        if (v->is_string()) {
            text = QString::fromStdString(v->get<std::string>());
            return true;
        }
        // Numbers and booleans keep their JSON text (5 becomes "5"); null is primitive too and
        // gives "null".
        if (v->is_primitive()) {
            text = QString::fromStdString(v->dump());
            return true;
        }
        // Arrays and objects are only noted, because these members do not choose what is flashed.
        Note(key, QStringLiteral("The value is not a string, number or boolean"));
        text.clear();
        return false;
    }
    TDateTime Date(const char *key) const
    {
        QString text;
        // Absence is not noted; only a value that cannot be read adds a note.
        if (!Text(key, text))
            return ZeroDate;
        try {
            // A text that fails the parse is noted with the parser's own message and still yields
            // ZeroDate.
            return StrToDateFmt(text, QStringLiteral("YYYY-MM-DD"), u'-');
        } catch (const Exception &e) {
            Note(key, e.Message());
            return ZeroDate;
        }
    }
    QByteArray Info() const
    {
        QString text = QStringLiteral("нет данных");
        // When Text rejects an array or object, it clears text, so info ends up empty rather than
        // keeping the fallback.
        if (Has("info"))
            Text("info", text);
        return ToAnsi(text);
    }

private:
    // Notes accumulate across every rule of the file, because the list is shared.
    void Note(const char *key, const QString &reason) const { FNotes << MemberNotReadText(QLatin1String(key), reason); }

    const TJson &FObject;
    int FIndex;
    QStringList &FNotes;
};

// position is the element's index in updatetables, used only to name members in messages, for
// example updatetables[2].row.
TUpdateTable ReadUpdateTable(const TRuleReader &r, const TJson &element, qsizetype position)
{
    const auto key = [&](const char *member) {
        return QStringLiteral("updatetables[%1].%2").arg(position).arg(QLatin1String(member));
    };
    // This check comes before any lookup, because Find on a non-object would report a missing
    // member instead of a wrong type.
    if (!element.is_object())
        r.Wrong(QStringLiteral("updatetables[%1]").arg(position), element, QStringLiteral("объект"));
    const auto number = [&](const char *member) {
        const TJson *v = r.Find(element, member);
        if (!v)
            r.Missing(key(member));
        return r.Int(key(member), *v);
    };
    TUpdateTable t;
    t.table = number("table");
    t.row = number("row");
    t.field = number("field");
    t._type = number("type");
    // A change of a type this program does not know would be skipped while the firmware is
    // flashed regardless: the package is refused instead.
    if (t._type < 0 || t._type > 2)
        r.Wrong(key("type"), *r.Find(element, "type"),
                QStringLiteral("0 (число в ячейку), 1 (строка в ячейку) или 2 (команда ККТ)"));
    // The range check above leaves only these cases: type 0 needs an integer value, and types 1
    // and 2 need a string.
    if (t._type == 0) {
        t.intvalue = number("value");
    } else if (t._type == 1 || t._type == 2) {
        const TJson *v = r.Find(element, "value");
        if (!v)
            r.Missing(key("value"));
        t.strvalue = ToAnsi(r.Str(key("value"), *v));
    }
    return t;
}

// The required members are checked first, so a rule lacking one is refused by name before any
// other member is read.
void ReadRule(const TRuleReader &r, TFWRule &rule)
{
    for (const char *key : {"level", "bootloader", "file"}) {
        if (!r.Has(key))
            r.Missing(QLatin1String(key));
    }
    // Has has already been checked, so the 0 defaults here are never used.
    rule.level = r.Int("level", 0);
    rule.bootloader = r.Int("bootloader", 0);
    rule.filename = r.Str(QStringLiteral("file"), *r.Find("file"));

    // A bootloader rule never reads these.
    if (rule.level == 2) {
        // A build of -1 makes FindRule match on newer fwbuild, downallowed or device firmware
        // instead of on an exact build.
        rule.build = r.Int("build", -1);
        if (const TJson *tables = r.Find("updatetables")) {
            if (!tables->is_array())
                r.Wrong(QStringLiteral("updatetables"), *tables, QStringLiteral("массив"));
            qsizetype position = 0;
            for (const TJson &element : *tables)
                rule.updatetables.append(ReadUpdateTable(r, element, position++));
        }
    }
    // These members are read at every level, so a bootloader rule with a mistyped savesetting is
    // refused as well.
    rule.savesetting = r.Bool("savesetting");
    // "__" is the value FindRule treats as matching any device firmware.
    rule.firmware = r.Ansi("firmware", QStringLiteral("__"));
    rule.date = r.Date("date");
    rule.blver = r.Int("blver", -1);
    rule.fwver = r.Ansi("fwver", QStringLiteral("неизвестно"));
    rule.fwbuild = r.Int("fwbuild", -1);
    rule.fwdate = r.Date("fwdate");
    rule.info = r.Info();
    rule.downallowed = r.Bool("downallowed");
}

// Only the date part is written, in the same YYYY-MM-DD form that Date reads.
QString DateText(TDateTime value)
{
    return QDateFromDateTime(value).toString(Qt::ISODate);
}

} // namespace

// On false, rule may hold members read before the refusal, and notes keep what was added;
// LoadRules discards both.
bool ParseRule(const TJson &ruleObject, int index, TFWRule &rule, QString &error, QStringList &notes)
{
    try {
        ReadRule(TRuleReader(ruleObject, index, notes), rule);
    } catch (const TRuleRefused &refused) {
        error = refused.Message;
        return false;
    }
    error.clear();
    return true;
}

bool LoadRules(const QString &fileName, TFWRules &rules, QString &error, QStringList &notes, TInputBound bound)
{
    error.clear();
    notes.clear();
    const QString shownName = QDir::toNativeSeparators(fileName);
    QByteArray bytes;
    try {
        // Only EJsonRead is translated into the size message; other failures while reading pass
        // through unchanged.
        bytes = ReadBoundedFile(fileName, bound);
    } catch (const EJsonRead &e) {
        throw EConvertError(QStringLiteral("Файл правил %1 слишком велик: %2.").arg(shownName, e.Message()));
    }

    // The whole file is decoded only to detect invalid UTF-8; the decoded text is discarded and
    // ReadJson gets the raw bytes.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    if (utf8.hasError())
        throw EConvertError(QStringLiteral("Файл правил %1 не является текстом в кодировке UTF-8.").arg(shownName));

    TJson document;
    try {
        document = ReadJson(bytes, bound);
    } catch (const EJsonRead &e) {
        throw EConvertError(QStringLiteral("Файл правил %1 повреждён: %2.").arg(shownName, e.Message()));
    }
    // A missing or non-array "RULES" is a soft failure reported through error, not an exception.
    if (!document.is_object() || !document.contains("RULES") || !document["RULES"].is_array()) {
        rules.clear();
        error = NoRulesArray;
        return false;
    }

    // index counts the elements read so far, so error names the element that failed.
    int index = 0;
    try {
        for (const TJson &element : document["RULES"]) {
            TFWRule rule;
            // rules is not cleared at the start, but any refusal empties it, including rules
            // appended before the bad element.
            if (!ParseRule(element, index, rule, error, notes)) {
                rules.clear();
                notes.clear();
                return false;
            }
            rules.append(std::move(rule));
            ++index;
        }
    } catch (const std::exception &) {
        // Nothing above raises on a parsed document; should memory run out, the rules are still
        // not half read.
        rules.clear();
        notes.clear();
        error = QStringLiteral("Ошибка. Элемент %1 не удалось прочитать.").arg(index);
        return false;
    }
    return true;
}

bool IsInsidePackage(const QString &name)
{
    // Only whole ".." parts count, so "fw..bin" passes while "a/../b" and "a\..\b" are refused.
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\') || QDir::isAbsolutePath(name))
        return false;
    // A drive letter ("C:...") is absolute on Windows even when this platform does not say so.
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        return false;
    // Both separators count: rules are written on Windows.
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

// Rules are tried in file order and the first match wins. At level 1, a rule matches its exact
// bootloader, or, with bootloader 0, any device bootloader above 129 and below blver: with blver
// 200, device 150 matches but 129 does not. At level 2, with build -1, fwbuild 300, device build
// 250 and device bootloader 12 against rule bootloader 10, the rule is returned.
int FindRule(const TECRFwInfo &identity, const TFWRules &rules, int level)
{
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const TFWRule &rule = rules[i];
        if (rule.level != level)
            continue;
        if (level == 1) {
            if (rule.bootloader == identity.bootloader
                || (rule.bootloader == 0 && identity.bootloader > 129 && identity.bootloader < rule.blver))
                return int(i);
            continue;
        }
        if (level != 2)
            continue;
        bool candidate;
        if (rule.build == -1)
            candidate = rule.downallowed || rule.fwbuild > identity.build || identity.firmware == "C.1"
                || identity.firmware == "C.3";
        else
            candidate = rule.build == identity.build;
        if (rule.firmware != "__")
            candidate = candidate && rule.firmware == identity.firmware;
        if (!candidate)
            continue;
        // The -1 below ends the search, so later rules are not tried once the device already runs
        // a candidate's build and version.
        if (identity.bootloader >= rule.bootloader || identity.bootloader >= 1939) {
            // The device already runs what this rule installs.
            if (rule.fwbuild == identity.build && rule.fwver == identity.firmware)
                return -1;
            return int(i);
        }
    }
    return -1;
}

// folder is joined by plain concatenation and must end with a separator; an empty rules list gives
// true.
bool CheckRuleFiles(const QString &folder, const TFWRules &rules)
{
    for (const TFWRule &rule : rules) {
        if (!IsInsidePackage(rule.filename))
            return false;
        if (!QFileInfo(folder + rule.filename).isFile())
            return false;
    }
    return true;
}

void OpenRulesFile(TContext &context, const QString &initialFolder, TFWRules &rules)
{
    const QString chosen = context.Ui.ChooseOpenFile(initialFolder);
    // A cancelled dialog leaves the current rules untouched.
    if (chosen.isEmpty())
        return;
    // Rules are cleared only once a file is chosen, so a refused file leaves them empty.
    rules.clear();
    QString error; // a refused file leaves the rules empty without a word, as it always has
    QStringList notes;
    // Exceptions from LoadRules for unreadable or malformed files propagate to the caller.
    if (!LoadRules(chosen, rules, error, notes, {TInputKind::Rules, context.Settings}))
        return;
    for (const QString &note : notes)
        context.Ui.ShowMessage(TMsgKind::Plain, note);
    const QString folder = QFileInfo(chosen).absolutePath() + QLatin1Char('/');
    // The rules are kept even when files are missing; the user is only told.
    if (!CheckRuleFiles(folder, rules))
        context.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Недостаточно файлов для перепрошивки."));
}

// Texts held in the ANSI code page go back through FromAnsi, so the JSON is UTF-8. A table whose
// type is outside 0 to 2 gets no value member.
TJson RulesToJson(const TFWRules &rules)
{
    TJson list = TJson::array();
    for (const TFWRule &rule : rules) {
        TJson tables = TJson::array();
        for (const TUpdateTable &t : rule.updatetables) {
            TJson table = {{"table", t.table}, {"row", t.row}, {"field", t.field}, {"type", t._type}};
            if (t._type == 0)
                table["value"] = t.intvalue;
            else if (t._type == 1 || t._type == 2)
                table["value"] = U8(FromAnsi(t.strvalue));
            tables.push_back(std::move(table));
        }
        TJson item;
        item["level"] = rule.level;
        item["file"] = U8(rule.filename);
        item["savesetting"] = rule.savesetting;
        item["bootloader"] = rule.bootloader;
        item["firmware"] = U8(FromAnsi(rule.firmware));
        item["build"] = rule.build;
        item["date"] = U8(DateText(rule.date));
        item["info"] = U8(FromAnsi(rule.info));
        item["blver"] = rule.blver;
        item["fwver"] = U8(FromAnsi(rule.fwver));
        item["fwbuild"] = rule.fwbuild;
        item["fwdate"] = U8(DateText(rule.fwdate));
        item["updatetables"] = std::move(tables);
        item["downallowed"] = rule.downallowed;
        list.push_back(std::move(item));
    }
    return list;
}

} // namespace tessaro
