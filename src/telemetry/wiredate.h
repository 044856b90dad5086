#pragma once

#include "util/datetime.h"

#include <QString>

namespace tessaro::telemetry {

// Reads the date-time texts the maker's services send: "yyyy-mm-dd" or "yyyymmdd", a time
// "hh:mm[:ss[.fff]]" or "hhmm[ss[.fff]]" with an optional zone (Z, +hh, +hh:mm, +hhmm), or a
// date, "T" and a time. A zoned moment is converted to local time; an unzoned one is local
// already. The empty text is date 0; anything else raises EConvertError
// "Value %s is not a valid datetime".
TDateTime ReadIsoDateTime(const QString &text);

// Local time -> "yyyy-mm-ddThh:mm:ss.zzzZ" in UTC (what the registry's objects write).
QString UtcDateTimeText(TDateTime local);

// Local time -> "yyyy-mm-ddThh:mm:ss.zzz" followed by the local offset at that moment: "Z" for
// none, else "+hh:mm" or "-hh:mm" (whole minutes, cut off). The support logger's form.
QString LocalDateTimeText(TDateTime local);

// "yyyy-mm-dd" of the date part; date 0 gives "1899-12-30".
QString DateText(TDateTime value);

} // namespace tessaro::telemetry
