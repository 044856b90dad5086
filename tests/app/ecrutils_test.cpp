/*
 * Checks that the model code is the serial's characters seven to ten, cut short when the serial is
 * shorter, and that a supported model needs all ten characters.
 */
#include "app/ecrutils.h"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(EcrUtils, ModelCodeIsCharactersSevenToTen)
{
    EXPECT_EQ(GetModelCode("0012340149999"), "0149");
    EXPECT_EQ(GetModelCode("00123401"), "01");
    EXPECT_EQ(GetModelCode("0012"), "");
    EXPECT_TRUE(IsSupportedModel("0012340149999"));
    EXPECT_TRUE(IsSupportedModel("0000000205"));
    EXPECT_FALSE(IsSupportedModel("0012349999999"));
    EXPECT_FALSE(IsSupportedModel("001234014")); // shorter than ten characters
    EXPECT_FALSE(IsSupportedModel(""));
}
