// Tab stop lists: insertion in signed order, replacement at equal
// positions, the full-list rules and removal by 32-bit position.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assembly/tab_stops.h"

namespace {

SdTabStop stop(int16_t position, int16_t word = 0) {
    SdTabStop s{};
    s.position = position;
    s.tabWord = word;
    s.tabByteA = 1;
    s.tabByteB = 2;
    return s;
}

SdParaFormat formatWith(const std::vector<int16_t> &positions) {
    SdParaFormat f{};
    for (size_t i = 0; i < positions.size(); ++i) f.tabs[i] = stop(positions[i]);
    f.tabCount = static_cast<int16_t>(positions.size());
    return f;
}

std::vector<int16_t> positionsOf(const SdParaFormat &f) {
    std::vector<int16_t> out;
    for (int i = 0; i < f.tabCount; ++i) out.push_back(f.tabs[i].position);
    return out;
}

std::vector<int16_t> hundreds(int first, int last) {
    std::vector<int16_t> out;
    for (int p = first; p <= last; p += 100) out.push_back(static_cast<int16_t>(p));
    return out;
}

std::vector<int16_t> join(std::vector<int16_t> a, const std::vector<int16_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct InsertCase {
    const char *name;
    std::vector<int16_t> before;
    int16_t position;
    std::vector<int16_t> after;
};

class InsertTabStop : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertTabStop, KeepsAscendingUniquePositions) {
    const InsertCase &c = GetParam();
    SdParaFormat f = formatWith(c.before);
    const SdTabStop s = stop(c.position, 77);
    EXPECT_EQ(sdInsertTabStop(&s, &f), 0);
    EXPECT_EQ(positionsOf(f), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertTabStop,
    ::testing::Values(
        InsertCase{"IntoEmpty", {}, 720, {720}},
        InsertCase{"Below", {720, 1440}, 360, {360, 720, 1440}},
        InsertCase{"Between", {360, 1440}, 720, {360, 720, 1440}},
        InsertCase{"Above", {360, 720}, 1440, {360, 720, 1440}},
        InsertCase{"EqualReplaces", {360, 720, 1440}, 720, {360, 720, 1440}},
        InsertCase{"NegativeSortsFirst", {360, 720, 1440}, -100, {-100, 360, 720, 1440}},
        InsertCase{"SignedNotUnsigned", {-32768, 32767}, 0, {-32768, 0, 32767}},
        InsertCase{"FullDropsHighest", hundreds(100, 2400), 150,
                   join({100, 150}, hundreds(200, 2300))},
        InsertCase{"FullIgnoresAboveAll", hundreds(100, 2400), 5000, hundreds(100, 2400)},
        InsertCase{"FullReplacesHighest", hundreds(100, 2400), 2400, hundreds(100, 2400)},
        InsertCase{"FullBelowAll", hundreds(100, 2400), 50, join({50}, hundreds(100, 2300))},
        InsertCase{"TwentyThirdFills", hundreds(100, 2300), 2350,
                   join(hundreds(100, 2300), {2350})}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(InsertTabStopSlots, StoresAllSixBytesAndReplacesInPlace) {
    SdParaFormat f = formatWith({360, 720, 1440});
    const SdTabStop replacement = stop(720, 99);
    ASSERT_EQ(sdInsertTabStop(&replacement, &f), 0);
    EXPECT_EQ(f.tabCount, 3);
    const SdTabStop stored = f.tabs[1];
    EXPECT_EQ(std::memcmp(&stored, &replacement, sizeof replacement), 0);
}

TEST(InsertTabStopSlots, TakesAnUnalignedPayload) {
    SdParaFormat f{};
    unsigned char buffer[1 + sizeof(SdTabStop)] = {};
    const SdTabStop s = stop(500, 3);
    std::memcpy(buffer + 1, &s, sizeof s);
    ASSERT_EQ(sdInsertTabStop(buffer + 1, &f), 0);
    const SdTabStop stored = f.tabs[0];
    EXPECT_EQ(std::memcmp(&stored, &s, sizeof s), 0);
}

struct RemoveCase {
    const char *name;
    std::vector<int16_t> before;
    int32_t position;
    int16_t status;
    std::vector<int16_t> after;
};

class RemoveTabStop : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveTabStop, TakesOutTheStopAtTheExactPosition) {
    const RemoveCase &c = GetParam();
    SdParaFormat f = formatWith(c.before);
    EXPECT_EQ(sdRemoveTabStop(&c.position, &f), c.status);
    EXPECT_EQ(positionsOf(f), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTabStop,
    ::testing::Values(
        RemoveCase{"Middle", {360, 720, 1440}, 720, 0, {360, 1440}},
        RemoveCase{"First", {360, 720, 1440}, 360, 0, {720, 1440}},
        RemoveCase{"Last", {360, 720, 1440}, 1440, 0, {360, 720}},
        RemoveCase{"Only", {720}, 720, 0, {}},
        RemoveCase{"Absent", {360, 1440}, 720, -1, {360, 1440}},
        RemoveCase{"EmptyList", {}, 0, -1, {}},
        RemoveCase{"HighBitsCount", {360, 720, 1440}, 65536 + 720, -1, {360, 720, 1440}},
        RemoveCase{"NegativeBySignedValue", {-100, 720}, -100, 0, {720}},
        RemoveCase{"NegativeNotByUnsigned", {-100, 720}, 65436, -1, {-100, 720}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(RemoveTabStopSlots, LastSlotInUseKeepsItsContents) {
    SdParaFormat f = formatWith({360, 720, 1440});
    const int32_t position = 360;
    ASSERT_EQ(sdRemoveTabStop(&position, &f), 0);
    EXPECT_EQ(f.tabCount, 2);
    EXPECT_EQ(f.tabs[2].position, 1440);
}

TEST(RemoveTabStopSlots, StopsAboveTheCountAreNotFound) {
    SdParaFormat f = formatWith({360, 720, 1440});
    f.tabCount = 1;
    const int32_t position = 720;
    EXPECT_EQ(sdRemoveTabStop(&position, &f), -1);
}

// Formats handed in by callers may carry a count outside 0..24; the
// operations then work on the slots that exist and touch nothing beyond.
struct Guarded {
    SdParaFormat format{};
    unsigned char after[64];
};

TEST(TabStopCountOutOfRange, LargeCountIsTakenAsFull) {
    Guarded g;
    std::memset(g.after, 0xA5, sizeof g.after);
    const std::vector<int16_t> full = hundreds(100, 2400);
    g.format = formatWith(full);
    g.format.tabCount = 30000;

    const SdTabStop high = stop(30000);
    EXPECT_EQ(sdInsertTabStop(&high, &g.format), 0);
    const SdTabStop low = stop(50);
    EXPECT_EQ(sdInsertTabStop(&low, &g.format), 0);
    EXPECT_EQ(g.format.tabCount, 24);
    EXPECT_EQ(positionsOf(g.format), join({50}, hundreds(100, 2300)));

    g.format.tabCount = 30000;
    const int32_t missing = 99;
    EXPECT_EQ(sdRemoveTabStop(&missing, &g.format), -1);
    const int32_t present = 50;
    EXPECT_EQ(sdRemoveTabStop(&present, &g.format), 0);
    EXPECT_EQ(g.format.tabCount, 23);
    for (unsigned char b : g.after) ASSERT_EQ(b, 0xA5);
}

TEST(TabStopCountOutOfRange, NegativeCountIsTakenAsEmpty) {
    SdParaFormat f = formatWith({360});
    f.tabCount = -5;
    const int32_t position = 360;
    EXPECT_EQ(sdRemoveTabStop(&position, &f), -1);
    const SdTabStop s = stop(720);
    EXPECT_EQ(sdInsertTabStop(&s, &f), 0);
    EXPECT_EQ(positionsOf(f), std::vector<int16_t>({720}));
}

} // namespace
