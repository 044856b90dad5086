/*
 * Converts between Qt dates and TDateTime, a double counting days from 1899-12-30 whose fraction
 * is the time of day. For negative values the fraction is still a positive time counted from that
 * day's midnight.
 */
#include "datetime.h"

#include <cmath>

namespace tessaro {
namespace {
const QDate Epoch(1899, 12, 30);
constexpr double MsPerDay = 86400000.0;
} // namespace

std::optional<TDateTime> TryEncodeDate(int year, int month, int day)
{
    const QDate date(year, month, day);
    // The year range is checked apart from QDate, which also accepts years outside 1 to 9999.
    if (year < 1 || year > 9999 || !date.isValid())
        return std::nullopt;
    return DateFromQDate(date);
}

TDateTime DateFromQDate(const QDate &date)
{
    return double(Epoch.daysTo(date));
}

QDate QDateFromDateTime(TDateTime value)
{
    // Truncation toward zero drops the time on either side of the epoch: -1.25 gives day -1,
    // 1899-12-29.
    return Epoch.addDays(qint64(std::trunc(value)));
}

TDateTime DateTimeFromQDateTime(const QDateTime &local)
{
    const QDateTime l = local.toLocalTime();
    const double days = DateFromQDate(l.date());
    const double fraction = l.time().msecsSinceStartOfDay() / MsPerDay;
    // Before the epoch the fraction still counts forward from midnight of that day.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime QDateTimeFromDateTime(TDateTime value)
{
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    qint64 ms = qint64(std::llround(fraction * MsPerDay));
    QDate date = Epoch.addDays(qint64(whole));
    // For example, 0.999999999 days rounds to 86400000 ms, so the time wraps to 00:00 and the date
    // moves one day away from the epoch.
    if (ms >= qint64(MsPerDay)) { // rounding up to the next midnight
        ms -= qint64(MsPerDay);
        date = date.addDays(value >= 0 ? 1 : -1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

} // namespace tessaro
