/*
 * Parses and prints the services' date-time texts. ReadIsoDateTime tries three anchored patterns
 * built from DatePart and TimePart: date only, then date "T" time, then time only. ReadDate and
 * ReadTime validate the captured fields, and Combine converts a zoned time to local. The printers
 * build the "yyyy-mm-ddThh:mm:ss.zzz" body with Stamp and append "Z" or an offset. Every text that
 * cannot be read ends in Invalid, which throws EConvertError.
 */
#include "wiredate.h"

#include "util/errors.h"

#include <QRegularExpression>
#include <cstdlib>

namespace tessaro::telemetry {
namespace {

// The back-reference \k<ds> makes the second separator repeat the first, so "2024-01-05" and
// "20240105" match but "2024-0105" does not.
const QString DatePart = QStringLiteral("(?<y>\\d{4})(?<ds>-?)(?<mo>\\d{2})\\k<ds>(?<d>\\d{2})");
// Colons either throughout or nowhere: the separator after the hours is repeated after minutes.
const QString TimePart
    = QStringLiteral("(?<h>\\d{2})(?<ts>:?)(?<mi>\\d{2})(?:\\k<ts>(?<s>\\d{2})(?:\\.(?<f>\\d{1,3}))?)?"
                     "(?<z>Z|(?<zs>[+-])(?<zh>\\d{2})(?::?(?<zm>\\d{2}))?)?");

const QRegularExpression &DateOnly()
{
    // A function-local static, compiled once on first use and shared afterwards.
    static const QRegularExpression re(QStringLiteral("^") + DatePart + QStringLiteral("$"));
    return re;
}
const QRegularExpression &TimeOnly()
{
    static const QRegularExpression re(QStringLiteral("^") + TimePart + QStringLiteral("$"));
    return re;
}
const QRegularExpression &DateAndTime()
{
    static const QRegularExpression re(QStringLiteral("^") + DatePart + QStringLiteral("T") + TimePart
                                       + QStringLiteral("$"));
    return re;
}

int Num(const QRegularExpressionMatch &m, const QString &name)
{
    // A group that did not take part gives empty text and so 0; missing seconds or zone minutes
    // therefore read as 0.
    return m.captured(name).toInt();
}

[[noreturn]] void Invalid(const QString &text)
{
    throw EConvertError(QStringLiteral("Value %1 is not a valid datetime").arg(text));
}

QDate ReadDate(const QRegularExpressionMatch &m, const QString &text)
{
    const QDate date(Num(m, QStringLiteral("y")), Num(m, QStringLiteral("mo")), Num(m, QStringLiteral("d")));
    if (!date.isValid())
        Invalid(text);
    return date;
}

// The time and, when the text names a zone, its offset from UTC in seconds.
QTime ReadTime(const QRegularExpressionMatch &m, const QString &text, std::optional<int> &offset)
{
    QString fraction = m.captured(QStringLiteral("f"));
    // The fraction is padded on the right to milliseconds: ".5" gives 500, ".05" gives 50, ".123"
    // gives 123.
    const int ms = fraction.isEmpty() ? 0 : fraction.leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(Num(m, QStringLiteral("h")), Num(m, QStringLiteral("mi")), Num(m, QStringLiteral("s")), ms);
    if (!time.isValid())
        Invalid(text);
    if (m.hasCaptured(QStringLiteral("zs"))) {
        const int hours = Num(m, QStringLiteral("zh"));
        const int minutes = Num(m, QStringLiteral("zm"));
        // The pattern allows any two digits, so the range is checked here: "+24:00" or "+05:60"
        // raises.
        if (hours > 23 || minutes > 59)
            Invalid(text);
        const int seconds = hours * 3600 + minutes * 60;
        // "-03:30" gives -(3*3600 + 30*60) = -12600 seconds.
        offset = m.captured(QStringLiteral("zs")) == QLatin1String("-") ? -seconds : seconds;
    } else if (m.hasCaptured(QStringLiteral("z"))) {
        // A bare "Z" names UTC, so the offset is 0 rather than absent.
        offset = 0;
    }
    return time;
}

TDateTime Combine(const QDate &date, const QTime &time, std::optional<int> offset)
{
    if (!offset) // already local
        return DateTimeFromQDateTime(QDateTime(date, time));
    // "10:00+03:00" is 07:00 UTC, which is then expressed in the machine's local zone.
    return DateTimeFromQDateTime(QDateTime(date, time, Qt::OffsetFromUTC, *offset).toLocalTime());
}

QString Stamp(const QDateTime &t)
{
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", t.date().year(), t.date().month(), t.date().day(),
                             t.time().hour(), t.time().minute(), t.time().second(), t.time().msec());
}

} // namespace

TDateTime ReadIsoDateTime(const QString &text)
{
    if (text.isEmpty())
        return ZeroDate;
    // Date only is tried first; its result has no time part.
    if (const auto m = DateOnly().match(text); m.hasMatch())
        return DateFromQDate(ReadDate(m, text));
    std::optional<int> offset;
    if (const auto m = DateAndTime().match(text); m.hasMatch()) {
        const QDate date = ReadDate(m, text);
        return Combine(date, ReadTime(m, text, offset), offset);
    }
    if (const auto m = TimeOnly().match(text); m.hasMatch()) {
        const QTime time = ReadTime(m, text, offset);
        // A time alone is placed on 1899-12-30, date 0, so only the time of day remains in the
        // value.
        return Combine(QDate(1899, 12, 30), time, offset);
    }
    Invalid(text);
}

QString UtcDateTimeText(TDateTime local)
{
    return Stamp(QDateTimeFromDateTime(local).toUTC()) + QLatin1Char('Z');
}

QString LocalDateTimeText(TDateTime local)
{
    const QDateTime t = QDateTimeFromDateTime(local);
    // +19800 seconds gives 330 minutes and "+05:30"; -12600 gives -210 and "-03:30"; an offset
    // under a minute gives 0 and "Z".
    const int minutes = t.offsetFromUtc() / 60; // whole minutes, the fraction cut off
    if (minutes == 0)
        return Stamp(t) + QLatin1Char('Z');
    return Stamp(t)
        + QString::asprintf("%s%.02d:%.02d", minutes > 0 ? "+" : "-", std::abs(minutes) / 60, std::abs(minutes) % 60);
}

QString DateText(TDateTime value)
{
    const QDate d = QDateFromDateTime(value);
    return QString::asprintf("%.4d-%.2d-%.2d", d.year(), d.month(), d.day());
}

} // namespace tessaro::telemetry
