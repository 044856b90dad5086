/*
 * Turns one KEY=VALUE pair of the emulator's set command into a change of a virtual device state.
 * One static table pairs each key, or key prefix, with a function that parses the value and writes
 * it into the state, and with the text the help shows. ApplySetKey walks that table in order and
 * calls the first entry that matches, while SetKeysHelp walks the same table to build the key
 * list. Keys that carry an address or number inside the key itself (cells, parameters, fonts,
 * responses) go through helper setters that read that part from the key.
 */
#include "setkeys.h"

#include "cmdargs.h"

#include "device/virtual/statekeys.h"
#include "util/codepage.h"
#include "util/errors.h"

#include <QStringList>
#include <vector>

namespace tessaro::emu {
namespace {

using virt::TVirtualState;
namespace StateKey = virt::StateKey;

// The address is TABLE.ROW.FIELD, with row and field counted from 1: "18.1.7" reaches table 18,
// row slot 0 of field slot 6.
void SetCell(TVirtualState &s, const QString &address, const QString &value)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw Exception(QStringLiteral("cell.%1: give the cell as TABLE.ROW.FIELD").arg(address));
    const int t = ParseInt(parts[0], QStringLiteral("table")), r = ParseInt(parts[1], QStringLiteral("row")),
              f = ParseInt(parts[2], QStringLiteral("field"));
    // A null table is reported below as a missing cell, just like a row or field outside the
    // table's bounds.
    virt::TVirtualTable *table = s.Table(t);
    if (!table || r < 1 || r > table->Rows || f < 1 || f > int(table->Fields.size()))
        throw Exception(QStringLiteral("no cell %1").arg(address));
    virt::TVirtualField &field = table->Fields[size_t(f - 1)];
    if (field.IsText) {
        // The limit is checked on the converted bytes, so a field of Size 10 accepts at most 10
        // bytes.
        const QByteArray bytes = ToAnsi(value);
        if (bytes.size() > field.Size)
            throw Exception(QStringLiteral("cell %1 holds at most %2 characters").arg(address).arg(field.Size));
        // The value is stored as it reads back from the code page, not as it was typed, so the
        // state holds only text the field can represent.
        field.Texts[r - 1] = FromAnsi(bytes);
        return;
    }
    bool ok = false;
    // A value that is empty or not a whole number (for example "12a") leaves ok false and is
    // rejected with the field's range.
    const qint64 v = value.toLongLong(&ok);
    if (!ok || v < field.Min || v > field.Max)
        throw Exception(
            QStringLiteral("cell %1 takes a number from %2 to %3").arg(address).arg(field.Min).arg(field.Max));
    field.Ints[size_t(r - 1)] = v;
}

void SetParam(TVirtualState &s, const QString &key, const QString &value)
{
    // The key is "param.N": mid(6) skips "param." and leaves N.
    const int number = ParseInt(key.mid(6), key);
    // The value is lowercased only for the comparison; numbers are parsed from the value as given.
    // For example, param.3=TRUE stores true and param.3=5 stores 5.
    const QString v = value.toLower();
    if (v == QLatin1String("true") || v == QLatin1String("false"))
        s.Params[number] = v == QLatin1String("true");
    else
        s.Params[number] = ParseInt(value, key);
}

void SetFont(TVirtualState &s, const QString &key, const QString &value)
{
    // The key is "font.N": mid(5) skips "font.".
    const int number = ParseInt(key.mid(5), key);
    const QStringList parts = value.split(QLatin1Char(','));
    // N may be at most one past the last font. With 3 fonts, font.4 appends a font, font.2
    // replaces the second font, and font.5 is rejected.
    if (number < 1 || number > int(s.Fonts.size()) + 1 || parts.size() != 2)
        throw Exception(
            QStringLiteral("%1: give font 1 to %2 as PRINTWIDTH,CHARWIDTH").arg(key).arg(s.Fonts.size() + 1));
    const virt::TVirtualFont font {ParseInt(parts[0], key), ParseInt(parts[1], key)};
    if (number > int(s.Fonts.size()))
        s.Fonts.push_back(font);
    else
        s.Fonts[size_t(number - 1)] = font;
}

void SetResponse(TVirtualState &s, const QString &key, const QString &value)
{
    // The key is "response.HEX": mid(9) skips "response.". Any character that is not a hex digit
    // is dropped, and a command left empty is refused.
    const QByteArray command = QByteArray::fromHex(key.mid(9).toLatin1());
    if (command.isEmpty())
        throw Exception(QStringLiteral("%1: give the command in hex").arg(key));
    // The command is stored in one spelling, so "0a1b" and "0A1B" both become "0A 1B" and reach
    // the same entry. The value is uppercased as well.
    s.Responses[QString::fromLatin1(command.toHex(' ').toUpper())] = value.toUpper();
}

using TApply = void (*)(TVirtualState &, const QString &key, const QString &value);

struct TSetKey
{
    QString Name; // the key, or the prefix of numbered keys ("param.")
    QString Help; // as the help lists it
    // Receives the whole key, so the prefix setters can read their number or address from it.
    TApply Apply;
    // A prefix entry matches any key that starts with Name; other entries need the key to be equal
    // to Name.
    bool Prefix = false;
    bool NewHelpLine = false; // the help starts a line with it
};

QString Profile(const char *member)
{
    // Joins StateKey::Profile and the member with a dot, giving the keys of the profile settings.
    return QLatin1String(StateKey::Profile) + QLatin1Char('.') + QLatin1String(member);
}

TSetKey Exact(const QString &name, TApply apply, bool newLine = false)
{
    // For an exact key the help shows the key itself.
    return {name, name, apply, false, newLine};
}

// clang-format off
const std::vector<TSetKey> &SetKeys()
{
    // The order matters: ApplySetKey uses the first entry that matches, and the help lists the
    // keys in this order. The identity keys write fixed cells of table 18 through SetCell, so they
    // get the same length and range checks as cell.T.R.F.
    static const std::vector<TSetKey> keys = {
        Exact(StateKey::Serial, [](TVirtualState &s, const QString &, const QString &v) { SetCell(s, QStringLiteral("18.1.1"), v); }),
        Exact(StateKey::Name, [](TVirtualState &s, const QString &, const QString &v) { SetCell(s, QStringLiteral("18.1.7"), v); }),
        Exact(StateKey::Inn, [](TVirtualState &s, const QString &, const QString &v) { SetCell(s, QStringLiteral("18.1.2"), v); }),
        Exact(StateKey::Firmware, [](TVirtualState &s, const QString &, const QString &v) { s.Firmware = v; }),
        Exact(StateKey::Build, [](TVirtualState &s, const QString &k, const QString &v) { s.Build = ParseInt(v, k); }),
        Exact(StateKey::Date, [](TVirtualState &s, const QString &k, const QString &v) { s.FirmwareDate = ParseDate(v, k); }),
        Exact(StateKey::Bootloader, [](TVirtualState &s, const QString &k, const QString &v) { s.Bootloader = ParseInt(v, k); }),
        Exact(StateKey::Mode, [](TVirtualState &s, const QString &k, const QString &v) { s.Mode = ParseInt(v, k); }),
        Exact(StateKey::Dfu, [](TVirtualState &s, const QString &k, const QString &v) { s.Dfu = ParseBool(v, k); }),
        Exact(StateKey::Initialised, [](TVirtualState &s, const QString &k, const QString &v) { s.Initialised = ParseBool(v, k); }),
        // The state file calls it "sysAdminPassword"; the tool has always said "password".
        Exact(QStringLiteral("password"), [](TVirtualState &s, const QString &k, const QString &v) { s.SysAdminPassword = ParseInt(v, k); }),
        Exact(StateKey::PointPosition, [](TVirtualState &s, const QString &k, const QString &v) { s.PointPosition = ParseBool(v, k); }, true),
        {QStringLiteral("param."), QStringLiteral("param.N"), SetParam, true},
        {QStringLiteral("cell."), QStringLiteral("cell.T.R.F"), [](TVirtualState &s, const QString &k, const QString &v) { SetCell(s, k.mid(5), v); }, true},
        {QStringLiteral("font."), QStringLiteral("font.N=PRINTWIDTH,CHARWIDTH"), SetFont, true},
        {QStringLiteral("response."), QStringLiteral("response.HEX=HEX"), SetResponse, true},
        Exact(Profile(StateKey::ResetOnFlash), [](TVirtualState &s, const QString &k, const QString &v) { s.Profile.ResetOnFlash = ParseBool(v, k); }, true),
        Exact(Profile(StateKey::NotInitialisedCode), [](TVirtualState &s, const QString &k, const QString &v) { s.Profile.NotInitialisedCode = ParseInt(v, k); }),
        Exact(Profile(StateKey::XModemPolls), [](TVirtualState &s, const QString &k, const QString &v) { s.Profile.XModemPolls = ParseInt(v, k); }),
        Exact(Profile(StateKey::LoaderDigits), [](TVirtualState &s, const QString &k, const QString &v) { s.Profile.LoaderDigits = ParseInt(v, k); }, true),
        Exact(Profile(StateKey::CheckWritePassword), [](TVirtualState &s, const QString &k, const QString &v) { s.Profile.CheckWritePassword = ParseBool(v, k); }),
    };
    return keys;
}
// clang-format on

} // namespace

// Scans the table from the start. For example, "cell.18.1.1" matches the "cell." entry, which
// passes "18.1.1" on to SetCell.
void ApplySetKey(TVirtualState &state, const QString &key, const QString &value)
{
    for (const TSetKey &k : SetKeys()) {
        if (k.Prefix ? key.startsWith(k.Name) : key == k.Name) {
            k.Apply(state, key, value);
            return;
        }
    }
    // Raised only when no entry matched the key; a matched entry raises its own errors.
    throw Exception(QStringLiteral("unknown key \"%1\"").arg(key));
}

QString SetKeysHelp()
{
    // The prefix is 13 characters, and each continuation line below is indented by 13 spaces, so
    // every line's keys begin in the same column.
    QString help = QStringLiteral("        keys:");
    bool first = true;
    for (const TSetKey &k : SetKeys()) {
        // The first entry never breaks the line, even when it is flagged.
        if (k.NewHelpLine && !first)
            help += QStringLiteral("\n             ");
        // Each key is preceded by one space, which also separates the first key from "keys:".
        help += QLatin1Char(' ') + k.Help;
        first = false;
    }
    return help + QLatin1Char('\n');
}

} // namespace tessaro::emu
