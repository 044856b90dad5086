#pragma once

#include <QDate>
#include <QDateTime>
#include <optional>

namespace tessaro {

// Days since 1899-12-30 with the time of day as the fraction, in local time: the date type the
// device driver and the program's records use. Date 0 is 1899-12-30 00:00.
using TDateTime = double;

inline constexpr TDateTime ZeroDate = 0.0;

std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
TDateTime DateFromQDate(const QDate &date);
QDate QDateFromDateTime(TDateTime value);
// Local wall-clock time <-> TDateTime (milliseconds are kept).
TDateTime DateTimeFromQDateTime(const QDateTime &local);
QDateTime QDateTimeFromDateTime(TDateTime value);

} // namespace tessaro
