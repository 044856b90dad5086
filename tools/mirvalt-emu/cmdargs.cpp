/*
 * Splits a command's words into positional words, "--name value" options and "--name" flags, and
 * turns option text into whole numbers, booleans and dates. Every failure raises Exception with a
 * message that names the option and quotes the offending text. The constructor fills the value map
 * and the flag set once. Int and the header's accessors only read them afterwards.
 */
#include "cmdargs.h"

#include "device/virtual/virtualstate.h"
#include "util/errors.h"

namespace tessaro::emu {

TCmdArgs::TCmdArgs(const QStringList &words, const QSet<QString> &options, const QSet<QString> &flags)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words.at(i);
        // Any word without a leading "--" is positional, even one right after a flag. A
        // single-dash word such as "-x" is positional too.
        if (!w.startsWith(QLatin1String("--"))) {
            Positional << w;
            continue;
        }
        const QString name = w.mid(2);
        if (flags.contains(name)) {
            FFlags.insert(name);
        } else if (options.contains(name)) {
            if (i + 1 >= words.size())
                throw Exception(QStringLiteral("--%1 needs a value").arg(name));
            // The next word is taken as the value even when it starts with "--". A repeated option
            // keeps its last value.
            FValues[name] = words.at(++i);
        } else {
            throw Exception(QStringLiteral("unknown option %1").arg(w));
        }
    }
}

int TCmdArgs::Int(const QString &name, int def) const
{
    return FValues.contains(name) ? ParseInt(FValues.value(name), QStringLiteral("--") + name) : def;
}

int ParseInt(const QString &text, const QString &what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("%1: \"%2\" is not a whole number").arg(what, text));
    return value;
}

bool ParseBool(const QString &text, const QString &what)
{
    // Lower-casing first lets "TRUE" or "Yes" through. Anything else, the empty string included,
    // raises.
    const QString t = text.toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no"))
        return false;
    throw Exception(QStringLiteral("%1: \"%2\" is not true or false").arg(what, text));
}

QDate ParseDate(const QString &text, const QString &what)
{
    const QDate date = QDate::fromString(text, virt::DateFormat);
    if (!date.isValid())
        throw Exception(QStringLiteral("%1: \"%2\" is not a date (YYYY-MM-DD)").arg(what, text));
    return date;
}

} // namespace tessaro::emu
