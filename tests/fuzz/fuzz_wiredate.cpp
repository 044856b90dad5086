// The date-time texts of the maker's services. A value that is read must read back the same
// from each text form the program writes.
#include "fuzzsupport.h"
#include "telemetry/wiredate.h"
#include "util/errors.h"

#include <cmath>

using namespace tessaro;
using namespace tessaro::telemetry;
using tessaro::fuzz::Check;

namespace {

// Half a millisecond, in days: the texts carry milliseconds.
constexpr double Tolerance = 0.5 / 86400000.0;

void CheckReadsBack(const QString &text, TDateTime expected, const char *what)
{
    TDateTime again = 0;
    try {
        again = ReadIsoDateTime(text);
    } catch (const EConvertError &) {
        Check(false, what);
    }
    Check(std::fabs(again - expected) <= Tolerance, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TDateTime value = 0;
    try {
        value = ReadIsoDateTime(text);
    } catch (const EConvertError &) {
        return 0; // "Value ... is not a valid datetime", as documented
    }
    Check(std::isfinite(value), "a date-time read is a finite number");
    // A zone may carry a moment just outside the four-digit years the texts can hold; the
    // round trips are only defined inside them. The process runs in UTC.
    const QDate date = QDateFromDateTime(value);
    if (date.year() < 1 || date.year() > 9999)
        return 0;
    CheckReadsBack(UtcDateTimeText(value), value, "the UTC text reads back to the same moment");
    CheckReadsBack(LocalDateTimeText(value), value, "the local text reads back to the same moment");
    const TDateTime day = ReadIsoDateTime(DateText(value));
    Check(QDateFromDateTime(day) == date, "the date text reads back to the same day");
    return 0;
}
