#include "util/datetime.h"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(DateTime, DayCountsFromTheEpoch)
{
    EXPECT_EQ(*TryEncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(*TryEncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(*TryEncodeDate(2024, 5, 1), 45413.0);
    EXPECT_EQ(*TryEncodeDate(1899, 12, 29), -1.0);
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1));
}

TEST(DateTime, TimeOfDayIsTheFractionBothWays)
{
    const QDateTime t(QDate(2024, 5, 1), QTime(18, 0, 0, 250));
    const TDateTime v = DateTimeFromQDateTime(t);
    EXPECT_NEAR(v, 45413.75 + 250 / 86400000.0, 1e-9);
    EXPECT_EQ(QDateTimeFromDateTime(v), t);
    // Before the epoch the fraction still means the time after midnight.
    const QDateTime early(QDate(1899, 12, 29), QTime(6, 0));
    EXPECT_NEAR(DateTimeFromQDateTime(early), -1.25, 1e-8);
    EXPECT_EQ(QDateTimeFromDateTime(-1.25), early);
    EXPECT_EQ(QDateFromDateTime(45413.99), QDate(2024, 5, 1));
}
