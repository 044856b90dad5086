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

namespace tessaro {

namespace {

const QString MissingFieldTemplate = QStringLiteral("Ошибка. Отсутствует поле \"%s\". Элемент: %d.");
// Left open by the original, which showed an empty box here.
const QString NoRulesArray = QStringLiteral("Ошибка. В файле правил нет массива \"RULES\".");

QString MissingField(const QString &key, int index)
{
    QString text = MissingFieldTemplate;
    return text.replace(QStringLiteral("%s"), key).replace(QStringLiteral("%d"), QString::number(index));
}

// The getters read one member of an object text; the object is written in the ASCII form so that
// texts outside ASCII survive their ANSI step unchanged.
class TObjectReader
{
public:
    TObjectReader(IUserInterface &ui, const TJson &object)
        : FUi(ui)
        , FObject(object)
        , FText(object.is_object() ? WriteJsonText(object) : QStringLiteral("{}"))
    { }

    bool Has(const char *key) const { return FObject.is_object() && FObject.contains(key); }
    qint32 Int(const char *key) const { return JsonGetInt(FUi, QLatin1String(key), FText); }
    QString Str(const char *key) const { return JsonGetStr(FUi, QLatin1String(key), FText); }
    QByteArray Ansi(const char *key) const { return ToAnsi(Str(key)); }
    bool Bool(const char *key) const { return JsonGetBool(FUi, QLatin1String(key), FText); }
    TDateTime Date(const char *key) const { return JsonGetDate(FUi, QLatin1String(key), FText); }

private:
    IUserInterface &FUi;
    const TJson &FObject;
    QString FText;
};

TUpdateTable ReadUpdateTable(IUserInterface &ui, const TJson &element)
{
    const TObjectReader r(ui, element);
    TUpdateTable t;
    t.table = r.Int("table");
    t.row = r.Int("row");
    t.field = r.Int("field");
    t._type = r.Int("type");
    if (t._type == 0)
        t.intvalue = r.Int("value");
    else if (t._type == 1 || t._type == 2)
        t.strvalue = r.Ansi("value");
    return t;
}

QString DateText(TDateTime value)
{
    return QDateFromDateTime(value).toString(Qt::ISODate);
}

} // namespace

bool ParseRule(IUserInterface &ui, const TJson &ruleObject, int index, TFWRule &rule, QString &error)
{
    error = MissingFieldTemplate;
    const TObjectReader r(ui, ruleObject);
    for (const char *key : {"level", "bootloader", "file"}) {
        if (!r.Has(key)) {
            error = MissingField(QLatin1String(key), index);
            return false;
        }
    }
    rule.level = r.Int("level");
    rule.bootloader = r.Int("bootloader");
    rule.filename = r.Str("file");

    if (rule.level == 2) {
        rule.build = r.Has("build") ? r.Int("build") : -1;
        if (r.Has("updatetables") && ruleObject["updatetables"].is_array()) {
            for (const TJson &element : ruleObject["updatetables"])
                rule.updatetables.append(ReadUpdateTable(ui, element));
        }
    }
    rule.savesetting = r.Has("savesetting") ? r.Bool("savesetting") : false;
    rule.firmware = r.Has("firmware") ? r.Ansi("firmware") : QByteArray("__");
    rule.date = r.Has("date") ? r.Date("date") : 0;
    rule.blver = r.Has("blver") ? r.Int("blver") : -1;
    rule.fwver = r.Has("fwver") ? r.Ansi("fwver") : ToAnsi(QStringLiteral("неизвестно"));
    rule.fwbuild = r.Has("fwbuild") ? r.Int("fwbuild") : -1;
    rule.fwdate = r.Has("fwdate") ? r.Date("fwdate") : 0;
    rule.info = r.Has("info") ? r.Ansi("info") : ToAnsi(QStringLiteral("нет данных"));
    rule.downallowed = r.Has("downallowed") ? r.Bool("downallowed") : false;

    error.clear();
    return true;
}

bool LoadRules(IUserInterface &ui, const QString &fileName, TFWRules &rules, QString &error, TInputBound bound)
{
    error.clear();
    QByteArray bytes;
    try {
        bytes = ReadBoundedFile(fileName, bound);
    } catch (const EJsonRead &e) {
        throw EConvertError(QStringLiteral("The rules file %1 is too large: %2").arg(fileName, e.Message()));
    }

    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    if (utf8.hasError())
        throw EConvertError(QStringLiteral("The rules file %1 is not UTF-8 text").arg(fileName));

    TJson document;
    try {
        document = ReadJson(bytes, bound);
    } catch (const EJsonRead &e) {
        throw EConvertError(QStringLiteral("The rules file %1 is not usable: %2").arg(fileName, e.Message()));
    }
    if (!document.is_object() || !document.contains("RULES") || !document["RULES"].is_array()) {
        error = NoRulesArray;
        return false;
    }

    int index = 0;
    try {
        for (const TJson &element : document["RULES"]) {
            rules.append(TFWRule());
            if (!ParseRule(ui, element, index, rules.last(), error)) {
                rules.clear();
                return false;
            }
            ++index;
        }
    } catch (const std::exception &e) {
        rules.clear();
        // The half-filled template would name no field; say what went wrong instead.
        error = QStringLiteral("Ошибка. Элемент: %1. %2").arg(index).arg(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool IsInsidePackage(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\') || QDir::isAbsolutePath(name))
        return false;
    // A drive letter ("C:...") is absolute on Windows even when this platform does not say so.
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        return false;
    // Both separators count: rules are written on Windows.
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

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
        if (identity.bootloader >= rule.bootloader || identity.bootloader >= 1939) {
            // The device already runs what this rule installs.
            if (rule.fwbuild == identity.build && rule.fwver == identity.firmware)
                return -1;
            return int(i);
        }
    }
    return -1;
}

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
    if (chosen.isEmpty())
        return;
    rules.clear();
    QString error; // a refused file leaves the rules empty without a word, as it always has
    if (!LoadRules(context.Ui, chosen, rules, error, {TInputKind::Rules, context.Settings}))
        return;
    const QString folder = QFileInfo(chosen).absolutePath() + QLatin1Char('/');
    if (!CheckRuleFiles(folder, rules))
        context.Ui.ShowMessage(TMsgKind::Error, QStringLiteral("Недостаточно файлов для перепрошивки."));
}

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
