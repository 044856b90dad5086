#include "cli/alldevices.h"

#include <gtest/gtest.h>

using namespace tessaro;

// The worst status of a run of several registers, in the documented order (worst first:
// 3, 2, 9, 17, 5, 6, 7, 13, 4, 8, 1, 0), whichever comes first.
TEST(AllDevicesStatus, TheWorseOfTwoFollowsTheDocumentedOrder)
{
    struct Row
    {
        int A, B, Worse;
    };
    const Row rows[] = {
        {0, 1, 1},   {1, 8, 8},  {8, 4, 4}, {4, 13, 13}, {13, 7, 7}, {7, 6, 6},   {6, 5, 5},
        {5, 17, 17}, {17, 9, 9}, {9, 2, 2}, {2, 3, 3},   {0, 0, 0},  {42, 3, 42}, // a status the order does not know is
                                                                                  // never hidden
    };
    for (const Row &row : rows) {
        EXPECT_EQ(WorseStatus(row.A, row.B), row.Worse) << row.A << " " << row.B;
        EXPECT_EQ(WorseStatus(row.B, row.A), row.Worse) << row.B << " " << row.A;
    }
}
