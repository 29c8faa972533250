/*
 * Checks that a default PromSet has three zeroed images with no load flags set, and that a copy
 * owns its own arrays. Also checks that output-tap entries sit at 128 plus eight per first
 * argument plus the second.
 */
#include "engine/PromSet.h"

#include <gtest/gtest.h>

TEST (PromSet, DefaultSetIsEmptyAndCopiesWhole)
{
    PromSet empty;
    EXPECT_FALSE (empty.hasU15 || empty.hasU35 || empty.hasAds1);
    for (auto b : empty.u15) EXPECT_EQ (b, 0);
    for (auto b : empty.u35) EXPECT_EQ (b, 0);
    for (auto b : empty.ads1) EXPECT_EQ (b, 0);

    PromSet original;
    original.u15[3] = 7;
    original.u35[200] = 9;
    original.ads1[31] = 0x80;
    original.hasU35 = true;
    PromSet copy = original;
    original.u15[3] = 0;
    EXPECT_EQ (copy.u15[3], 7);
    EXPECT_EQ (copy.u35[200], 9);
    EXPECT_EQ (copy.ads1[31], 0x80);
    EXPECT_TRUE (copy.hasU35);
    EXPECT_FALSE (copy.hasU15);
}

TEST (PromSet, OutputTapEntriesFollowTheProgramLayout)
{
    // So (15, 7) reaches the last byte, 255, and (2, 3) lands at 147.
    EXPECT_EQ (u35::outputTapIndex (0, 0), 128);
    EXPECT_EQ (u35::outputTapIndex (15, 7), 255);
    EXPECT_EQ (u35::outputTapIndex (2, 3), 128 + 16 + 3);
}
