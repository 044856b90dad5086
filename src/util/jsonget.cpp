/*
 * Reads one top-level member of a JSON object text as a string, integer, date or boolean.
 * FindMember parses the text with a SAX handler, behind the depth guard, that keeps only
 * first-level members with their kind and literal text. Each getter converts that member inside
 * Get, which turns any exception into a message and a neutral value. StrToDateFmt is the date
 * conversion and raises instead of reporting.
 */
#include "jsonget.h"

#include "codepage.h"
#include "errors.h"
#include "jsonread.h"
#include "uiport.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace tessaro {
namespace {

enum class TKind { String, Integer, Float, Boolean, Null, Container };

// A container or binary value keeps empty text; only its kind is tested.
struct TMember
{
    TKind Kind;
    std::string Text; // the value's text form: string content, literal number, true/false
};

// Collects the top-level members of an object; the first of duplicate names counts.
class TTopLevelMembers : public nlohmann::json_sax<nlohmann::json>
{
public:
    std::map<std::string, TMember> Members;

    bool null() override { return Scalar(TKind::Null, "null"); }
    bool boolean(bool v) override { return Scalar(TKind::Boolean, v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return Scalar(TKind::Integer, std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Scalar(TKind::Integer, std::to_string(v)); }
    // Keeps the literal text, so a getter sees "1.50" as written rather than a reformatted double.
    bool number_float(number_float_t, const string_t &s) override { return Scalar(TKind::Float, s); }
    bool string(string_t &v) override { return Scalar(TKind::String, v); }
    bool binary(binary_t &) override { return Scalar(TKind::Container, {}); }
    bool start_object(std::size_t) override
    {
        // Only a top-level object yields members; for an array or scalar every lookup finds
        // nothing.
        if (FDepth == 0)
            FTopIsObject = true;
        return Open();
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool key(string_t &k) override
    {
        // Nested keys are ignored so they cannot replace the current member name.
        if (FDepth == 1)
            FKey = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        // So a truncated text reports the member as not found.
        Members.clear(); // a text that does not parse has no members
        return false;
    }

private:
    bool Scalar(TKind kind, std::string text)
    {
        // try_emplace leaves an earlier entry alone, so with {"a":1,"a":2} member a reads as 1.
        if (FDepth == 1 && FTopIsObject)
            Members.try_emplace(FKey, TMember {kind, std::move(text)});
        return true;
    }
    bool Open()
    {
        // A nested container is recorded by name before the depth rises; its contents are ignored.
        if (FDepth == 1 && FTopIsObject)
            Members.try_emplace(FKey, TMember {TKind::Container, {}});
        ++FDepth;
        return true;
    }
    bool Close()
    {
        --FDepth;
        return true;
    }

    int FDepth = 0;
    bool FTopIsObject = false;
    std::string FKey;
};

// The member named key, or EConvertError describing why there is none.
TMember FindMember(const QString &key, const QString &json)
{
    // The text goes through the ANSI code page and is then read as UTF-8, as the original
    // reader did: exact for the plain-ASCII texts the program writes.
    const QByteArray bytes = ToAnsi(json);
    TTopLevelMembers sax;
    TDepthBoundSax bounded(sax);
    // Strict checking is off, so text after the first complete value does not fail the parse.
    nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &bounded,
                              nlohmann::json::input_format_t::json, false);
    // Checked before lookup, since a depth stop leaves earlier members in place.
    if (bounded.TooDeep())
        throw EConvertError(QStringLiteral("The JSON text is nested more than %1 levels deep").arg(JsonMaxDepth));
    const auto it = sax.Members.find(key.toStdString());
    if (it == sax.Members.end())
        throw EConvertError(QStringLiteral("Member \"%1\" not found in the JSON object").arg(key));
    return it->second;
}

QString TextOf(const TMember &member)
{
    if (member.Kind == TKind::Container)
        throw EConvertError(QStringLiteral("The value is not a string, number or boolean"));
    return QString::fromStdString(member.Text);
}

qint32 ToInt(const QString &text)
{
    bool ok = false;
    // QString::toInt tolerates surrounding blanks and a leading plus, so those are refused here: "
    // 42" and "+42" fail while "-42" gives -42.
    const qint32 value = text.toInt(&ok, 10);
    // toInt also refuses fractions, exponents, blanks and values out of range.
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace() || text.startsWith(u'+'))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

template<typename T, typename F>
T Get(IUserInterface &ui, const QString &key, const QString &json, T failure, F convert)
{
    // convert runs inside the try, so its errors are reported like a missing member.
    try {
        return convert(FindMember(key, json));
    } catch (const Exception &e) {
        ui.ShowMessage(TMsgKind::Plain, MemberNotReadText(key, e.Message()));
    } catch (const std::exception &e) {
        ui.ShowMessage(TMsgKind::Plain, MemberNotReadText(key, QString::fromUtf8(e.what())));
    }
    return failure;
}

} // namespace

QString MemberNotReadText(const QString &key, const QString &reason)
{
    return QStringLiteral("Параметр %1 не найден.\r\n").arg(key) + reason;
}

QString JsonGetStr(IUserInterface &ui, const QString &key, const QString &json)
{
    return Get(ui, key, json, QString(), [](const TMember &m) { return TextOf(m); });
}

qint32 JsonGetInt(IUserInterface &ui, const QString &key, const QString &json)
{
    return Get(ui, key, json, qint32(0), [](const TMember &m) {
        // A string member such as "12" also converts; a float literal reaches ToInt only to be
        // refused, as toInt rejects "12.0".
        if (m.Kind != TKind::Integer && m.Kind != TKind::String && m.Kind != TKind::Float)
            throw EConvertError(
                QStringLiteral("'%1' is not a valid integer value").arg(QString::fromStdString(m.Text)));
        return ToInt(TextOf(m));
    });
}

TDateTime JsonGetDate(IUserInterface &ui, const QString &key, const QString &json)
{
    // A container raises in TextOf; any failure gives ZeroDate.
    return Get(ui, key, json, ZeroDate,
               [](const TMember &m) { return StrToDateFmt(TextOf(m), QStringLiteral("YYYY-MM-DD"), u'-'); });
}

bool JsonGetBool(IUserInterface &ui, const QString &key, const QString &json)
{
    return Get(ui, key, json, false, [](const TMember &m) {
        // Only JSON true and false count; the string "true" is refused.
        if (m.Kind != TKind::Boolean)
            throw EConvertError(
                QStringLiteral("'%1' is not a valid boolean value").arg(QString::fromStdString(m.Text)));
        return m.Text == "true";
    });
}

TDateTime StrToDateFmt(const QString &text, const QString &format, QChar separator)
{
    const auto invalid = [&] {
        return EConvertError(QStringLiteral("Invalid date ") + text);
    };

    // The order of Y, M and D in the format decides which number is which.
    QList<QChar> order;
    // The first occurrence of each letter fixes its place, so "DD.MM.YYYY" gives D, M, Y and
    // "05.03.2024" with '.' reads day 5, month 3, year 2024.
    for (const QChar c : format.toUpper()) {
        if ((c == u'Y' || c == u'M' || c == u'D') && !order.contains(c))
            order.append(c);
    }
    const QStringList parts = text.split(separator);
    // A format without all three letters, or a text without exactly two separators, fails.
    if (order.size() != 3 || parts.size() != 3)
        throw invalid();

    int year = 0, month = 0, day = 0;
    for (int i = 0; i < 3; ++i) {
        const QString &part = parts[i];
        // No padding needed: "2024-3-5" passes; more than four digits, signs or blanks do not.
        const bool digits = !part.isEmpty() && part.size() <= 4
            && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!digits)
            throw invalid();
        const int value = part.toInt();
        if (order[i] == u'Y') {
            if (part.size() != 4) // two-digit years are ambiguous: refused
                throw invalid();
            year = value;
        } else if (order[i] == u'M') {
            month = value;
        } else {
            day = value;
        }
    }
    // Whether the three numbers form a real date is left to TryEncodeDate; an empty result raises.
    const auto date = TryEncodeDate(year, month, day);
    if (!date)
        throw invalid();
    return *date;
}

} // namespace tessaro
