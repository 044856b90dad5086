/*
 * Tests how TDateTime values are read from and written as ISO 8601 text. ReadIsoDateTime turns
 * each accepted text form into a local TDateTime and throws EConvertError for anything else.
 * LocalDateTimeText, UtcDateTimeText and DateText write values back out. Every case that depends
 * on the zone pins TZ with TTimeZone, so the expected wall-clock values hold on any machine.
 */
#include "telemetry/wiredate.h"
#include "telemetry_fixture.h"
#include "util/errors.h"

namespace tessaro::test {
namespace {

using namespace tessaro::telemetry;

// Converts to QDateTime so that EXPECT_EQ compares and prints readable dates rather than raw
// TDateTime numbers.
QDateTime Local(TDateTime value)
{
    return QDateTimeFromDateTime(value);
}

TEST(WireDateTest, ReadsEveryAllowedForm)
{
    // In this +03 zone an explicit offset is shifted to local time: 14:05:09Z becomes 17:05:09,
    // and 14:05:09-0200 (16:05:09 UTC) becomes 19:05:09.
    const TTimeZone zone("<+03>-3");
    struct TCase
    {
        const char *Text;
        QDateTime Expected; // local
    };
    const QDate d(2026, 3, 7);
    // A date alone reads as midnight and a time alone lands on 1899-12-30. ".07" is a decimal
    // fraction, 70 ms. 22:00-05:00 is 03:00 UTC on the next day, which is 06:00 the next day in
    // +03.
    const QList<TCase> cases = {
        {"2026-03-07", QDateTime(d, QTime(0, 0))},
        {"20260307", QDateTime(d, QTime(0, 0))},
        {"2026-03-07T14:05", QDateTime(d, QTime(14, 5))},
        {"2026-03-07T14:05:09", QDateTime(d, QTime(14, 5, 9))},
        {"2026-03-07T14:05:09.5", QDateTime(d, QTime(14, 5, 9, 500))},
        {"2026-03-07T14:05:09.123", QDateTime(d, QTime(14, 5, 9, 123))},
        {"20260307T140509.07", QDateTime(d, QTime(14, 5, 9, 70))},
        {"20260307T1405", QDateTime(d, QTime(14, 5))},
        {"2026-03-07T14:05:09Z", QDateTime(d, QTime(17, 5, 9))},
        {"2026-03-07T14:05:09+03", QDateTime(d, QTime(14, 5, 9))},
        {"2026-03-07T14:05:09+05:30", QDateTime(d, QTime(11, 35, 9))},
        {"2026-03-07T14:05:09-0200", QDateTime(d, QTime(19, 5, 9))},
        {"2026-03-07T22:00:00-05:00", QDateTime(d.addDays(1), QTime(6, 0))},
        {"14:05", QDateTime(QDate(1899, 12, 30), QTime(14, 5))},
        {"140509Z", QDateTime(QDate(1899, 12, 30), QTime(17, 5, 9))},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(Local(ReadIsoDateTime(QString::fromLatin1(c.Text))), c.Expected) << c.Text;
    // An empty text is not an error: it reads as the zero value.
    EXPECT_EQ(ReadIsoDateTime(QString()), 0.0);
}

TEST(WireDateTest, AnythingElseIsNotAValidDatetime)
{
    // Each text breaks one rule: an unpadded month or day, a missing colon, an impossible day,
    // hour 24, four fraction digits, a space separator, a one-digit offset, a doubled Z, a
    // fraction without seconds, a leading space.
    for (const char *text : {"2026-3-07", "2026-03-7", "2026-03-07T14:0509", "2026-02-30", "2026-03-07T24:00",
                             "2026-03-07T14:05:09.1234", "2026-03-07 14:05", "2026-03-07T14:05:09+3", "yesterday",
                             "2026-03-07T14:05:09ZZ", "2026-03-07T14:05.5", " 2026-03-07"}) {
        try {
            ReadIsoDateTime(QString::fromLatin1(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError &e) {
            // The message quotes the rejected text exactly as given.
            EXPECT_EQ(e.Message(), QStringLiteral("Value %1 is not a valid datetime").arg(QLatin1String(text)));
        }
    }
}

TEST(WireDateTest, WritesLocalTimeWithItsOffsetAndUtcWithZ)
{
    // The moment is built from the wall-clock time 09:08:07.065, and each zone below reads it as
    // its own local time.
    const TDateTime moment = DateTimeFromQDateTime(QDateTime(QDate(2026, 7, 1), QTime(9, 8, 7, 65)));
    struct TCase
    {
        const char *Tz;
        const char *Local;
        const char *Utc;
    };
    for (const TCase &c : {TCase {"UTC0", "2026-07-01T09:08:07.065Z", "2026-07-01T09:08:07.065Z"},
                           TCase {"<+03>-3", "2026-07-01T09:08:07.065+03:00", "2026-07-01T06:08:07.065Z"},
                           TCase {"<-05>5", "2026-07-01T09:08:07.065-05:00", "2026-07-01T14:08:07.065Z"},
                           TCase {"<+0530>-5:30", "2026-07-01T09:08:07.065+05:30", "2026-07-01T03:38:07.065Z"},
                           TCase {"<-0930>9:30", "2026-07-01T09:08:07.065-09:30", "2026-07-01T18:38:07.065Z"}}) {
        // The UTC text subtracts the zone's offset: at +05:30, 09:08:07 becomes 03:38:07Z, and at
        // -09:30 it becomes 18:38:07Z.
        const TTimeZone zone(c.Tz);
        // The same wall-clock value is read in each zone: the TDateTime is local time.
        EXPECT_EQ(LocalDateTimeText(moment), QLatin1String(c.Local)) << c.Tz;
        EXPECT_EQ(UtcDateTimeText(moment), QLatin1String(c.Utc)) << c.Tz;
    }
}

TEST(WireDateTest, DateTextIsYearMonthDay)
{
    // The zero date is written as 1899-12-30, its day in the TDateTime epoch.
    EXPECT_EQ(DateText(ZeroDate), QStringLiteral("1899-12-30"));
    EXPECT_EQ(DateText(DateTimeFromQDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59)))),
              QStringLiteral("2024-02-29"));
    // Years below 1000 are zero-padded to four digits, so 987 becomes "0987".
    EXPECT_EQ(DateText(DateFromQDate(QDate(987, 1, 2))), QStringLiteral("0987-01-02"));
}

} // namespace
} // namespace tessaro::test
