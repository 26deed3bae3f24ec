// Colours to palette indices, over the built-in palette and callers' palettes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvsdm.h"
#include "query/palette.h"

namespace {

// Each case is named by its own name field.
constexpr auto caseName = [](const auto &param) { return param.param.name; };

struct ColourCase {
    std::string name;
    uint32_t colour;
    std::vector<uint32_t> palette; // empty: the built-in palette
    int16_t index;
};

class ColourToIndex : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourToIndex, AnswersTheNearestFirstEntry) {
    const ColourCase &c = GetParam();
    const uint32_t *palette = c.palette.empty() ? nullptr : c.palette.data();
    EXPECT_EQ(sdColourToIndex(c.colour, palette), c.index);
}

const std::vector<uint32_t> kTerminatorOnly = {SD_PALETTE_END};

INSTANTIATE_TEST_SUITE_P(
    BuiltIn, ColourToIndex,
    ::testing::Values(ColourCase{"MidGreyIsIndex11", 0x808080u, {}, 11},
                      ColourCase{"NearRedIsIndex2", 0xFE0000u, {}, 2},
                      // 50 from index 17 against 52 from index 10.
                      ColourCase{"PurpleIsIndex17", 0x800080u, {}, 17},
                      // Also held by index 18: the first entry wins the tie.
                      ColourCase{"RepeatedColourIsIndex10", 0x660066u, {}, 10},
                      ColourCase{"TopByteIgnored", 0x01FF0000u, {}, 2},
                      ColourCase{"TopByteAllSetIsStillAColour", 0xFF00FF00u, {}, 3},
                      ColourCase{"Black", 0x000000u, {}, 0},
                      ColourCase{"LastDistinctEntry", 0x990099u, {}, 17}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    CallersPalette, ColourToIndex,
    ::testing::Values(
        ColourCase{"TieGoesToTheFirstEntry", 0x000020u, {0x000010u, 0x000030u, SD_PALETTE_END}, 0},
        ColourCase{"StrictlyNearerLaterEntry", 0x00002Fu, {0x000010u, 0x000030u, SD_PALETTE_END}, 1},
        ColourCase{"TerminatorOnlyBlack", 0x000000u, kTerminatorOnly, 0},
        ColourCase{"TerminatorOnlyWhite", 0xFFFFFFu, kTerminatorOnly, 0},
        // Only the whole value 0xFF000000 ends a palette: 0xFFFFFFFF is white.
        ColourCase{"OnlyTheExactTerminatorEnds", 0x000000u,
                   {0xFFFFFFFFu, 0xFF000001u, SD_PALETTE_END}, 1},
        ColourCase{"EntriesBehindTheTerminatorAreNotRead", 0x00FF00u,
                   {0xFF0000u, SD_PALETTE_END, 0x00FF00u, SD_PALETTE_END}, 0}),
    caseName);

TEST(BuiltInPalette, NeverAnswersIndex18) {
    for (uint32_t r = 0; r < 256; r += 3) {
        for (uint32_t g = 0; g < 256; g += 5) {
            for (uint32_t b = 0; b < 256; b += 3) {
                const uint32_t colour = r << 16 | g << 8 | b;
                ASSERT_NE(sdColourToIndex(colour, nullptr), 18) << std::hex << colour;
            }
        }
    }
}

TEST(BuiltInPalette, EachDistinctColourIsItsOwnIndex) {
    const uint32_t colours[] = {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u,
                                0x00FFFFu, 0xFF00FFu, 0xAF5F00u, 0xBF3F00u, 0x660066u, 0x7F7F7Fu,
                                0xBFBFBFu, 0x3F3F3Fu, 0xFF6600u, 0x66FF00u, 0x0066FFu, 0x990099u};
    for (int16_t i = 0; i < 18; ++i) {
        EXPECT_EQ(sdColourToIndex(colours[i], nullptr), i) << std::hex << colours[i];
    }
}

TEST(ColourDistance, SumsTheThreeChannelDifferences) {
    EXPECT_EQ(sdColourDistance(0x000000u, 0xFFFFFFu), 765);
    EXPECT_EQ(sdColourDistance(0x102030u, 0x302010u), 64);
    EXPECT_EQ(sdColourDistance(0xAB102030u, 0x00102030u), 0);
    EXPECT_EQ(sdColourDistance(0x800080u, 0x660066u), 52);
}

TEST(NearestColour, SearchesTheGivenPalette) {
    const uint32_t palette[] = {0x000000u, 0x808080u, 0xFFFFFFu, SD_PALETTE_END};
    EXPECT_EQ(sdNearestColour(0x707070u, palette), 1);
    EXPECT_EQ(sdNearestColour(0xF0F0F0u, palette), 2);
}

} // namespace
