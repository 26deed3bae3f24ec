// Differences between two character or two paragraph formats: the byte-wise
// comparison result, the field-by-field difference in each field's own width,
// and the tab-stop slots cleared between a format's own count and the larger.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "query/format_diff.h"
#include "support/engine_harness.h"

namespace {

// Each case is named by its own name field.
constexpr auto caseName = [](const auto &param) { return param.param.name; };

using sdtest::bytesOf;
using sdtest::defaultChar;
using sdtest::defaultPara;

constexpr uint8_t kSentinel = 0x5A;
constexpr int16_t kSentinelWord = 0x5A5A;

// --------------------------------------------------------------- character

struct CharDiffCase {
    std::string name;
    std::function<void(SdCharFormat &)> setA;
    std::function<void(SdCharFormat &)> setB;
    int16_t result;
    std::function<void(SdCharFormat &)> setDiff; // applied to an all-zero difference
};

class CharDiff : public ::testing::TestWithParam<CharDiffCase> {};

TEST_P(CharDiff, ComparesBytesAndSubtractsFields) {
    const CharDiffCase &c = GetParam();
    SdCharFormat a = defaultChar();
    SdCharFormat b = defaultChar();
    c.setA(a);
    c.setB(b);
    const SdCharFormat aBefore = a;
    const SdCharFormat bBefore = b;

    SdCharFormat diff;
    std::memset(&diff, kSentinel, sizeof diff);
    SdCharFormat expected{};
    c.setDiff(expected);

    EXPECT_EQ(sdDiffCharFormat(&a, &b, &diff), c.result);
    EXPECT_EQ(bytesOf(diff), bytesOf(expected));
    EXPECT_EQ(bytesOf(a), bytesOf(aBefore));
    EXPECT_EQ(bytesOf(b), bytesOf(bBefore));
}

auto none = [](auto &) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CharDiff,
    ::testing::Values(
        CharDiffCase{"EqualFormatsGiveZeroAndAZeroBuffer", none, none, 0, none},
        CharDiffCase{"Word103Larger", [](auto &f) { f.word103 = 240; },
                     [](auto &f) { f.word103 = 200; }, 1, [](auto &d) { d.word103 = 40; }},
        // 256 against 255: the low bytes 0x00 and 0xFF decide, not the values.
        CharDiffCase{"LowByteDecidesBeforeHighByte", [](auto &f) { f.word103 = 256; },
                     [](auto &f) { f.word103 = 255; }, -1, [](auto &d) { d.word103 = 1; }},
        CharDiffCase{"AttributeBitsAreXored", [](auto &f) { f.attributeBits = 5; },
                     [](auto &f) { f.attributeBits = 3; }, 1,
                     [](auto &d) { d.attributeBits = 6; }},
        CharDiffCase{"Word102WrapsIn16Bits", [](auto &f) { f.word102 = -32768; },
                     [](auto &f) { f.word102 = 1; }, -1, [](auto &d) { d.word102 = 32767; }},
        CharDiffCase{"ReservedAndWord106", [](auto &f) { f.reserved = 1; f.word106 = 10; },
                     [](auto &f) { f.word106 = -10; }, 1,
                     [](auto &d) { d.reserved = 1; d.word106 = 20; }},
        CharDiffCase{"Colour107WrapsIn32Bits", [](auto &f) { f.colour107 = 0; },
                     [](auto &f) { f.colour107 = 1; }, -1,
                     [](auto &d) { d.colour107 = 0xFFFFFFFFu; }},
        CharDiffCase{"Colour113LowByteFirst", [](auto &f) { f.colour113 = 0x00000001u; },
                     [](auto &f) { f.colour113 = 0x01000000u; }, 1,
                     [](auto &d) { d.colour113 = 0xFF000001u; }},
        // Bytes compare unsigned: 0x80 is larger than 0x01 although -128 < 1.
        CharDiffCase{"Byte114ComparedUnsignedAndWrapsIn8Bits",
                     [](auto &f) { f.byte114 = -128; }, [](auto &f) { f.byte114 = 1; }, 1,
                     [](auto &d) { d.byte114 = 127; }},
        CharDiffCase{"Byte115WrapsIn8Bits", [](auto &f) { f.byte115 = 127; },
                     [](auto &f) { f.byte115 = -1; }, -1, [](auto &d) { d.byte115 = -128; }},
        // The earliest differing byte decides even when later fields point the other way.
        CharDiffCase{"FirstDifferingByteWins",
                     [](auto &f) { f.word102 = 1; f.byte115 = 9; },
                     [](auto &f) { f.word102 = 2; }, -1,
                     [](auto &d) {
                         d.word102 = -1;
                         d.byte115 = 9;
                     }}),
    caseName);

// --------------------------------------------------------------- paragraph

// A format with bytes behind it, so a write past its 174 bytes shows.
struct GuardedPara {
    SdParaFormat format;
    std::array<uint8_t, 16> guard;
};

GuardedPara guarded(const SdParaFormat &format, uint8_t guardByte = 0xC3) {
    GuardedPara g;
    g.format = format;
    g.guard.fill(guardByte);
    return g;
}

SdParaFormat sentinelPara() {
    SdParaFormat f;
    std::memset(&f, kSentinel, sizeof f);
    return f;
}

SdTabStop stop(int16_t position, int16_t word, int8_t byteA, int8_t byteB) {
    SdTabStop s;
    s.position = position;
    s.tabWord = word;
    s.tabByteA = byteA;
    s.tabByteB = byteB;
    return s;
}

// The difference of two formats whose tab counts are both 0: every computed
// field of the head is 0 unless the case says otherwise, and the fields the
// operation does not write keep the sentinel.
SdParaFormat headDiff(const std::function<void(SdParaFormat &)> &set) {
    SdParaFormat d = sentinelPara();
    d.word201 = d.word202 = d.word203 = d.word204 = d.word205 = 0;
    d.word210 = d.word211 = d.word206 = 0;
    std::memset(d.bytes218, 0, sizeof d.bytes218);
    d.word218b = 0;
    d.tabCount = 0;
    set(d);
    return d;
}

struct ParaDiffCase {
    std::string name;
    std::function<void(SdParaFormat &)> setA;
    std::function<void(SdParaFormat &)> setB;
    int16_t result;
    std::function<void(SdParaFormat &)> setDiff;
};

class ParaDiffHead : public ::testing::TestWithParam<ParaDiffCase> {};

TEST_P(ParaDiffHead, ComparesBytesAndSubtractsFields) {
    const ParaDiffCase &c = GetParam();
    SdParaFormat a = defaultPara();
    SdParaFormat b = defaultPara();
    c.setA(a);
    c.setB(b);
    const SdParaFormat aBefore = a;
    const SdParaFormat bBefore = b;
    SdParaFormat diff = sentinelPara();

    EXPECT_EQ(sdDiffParaFormat(&a, &b, &diff), c.result);
    EXPECT_EQ(bytesOf(diff), bytesOf(headDiff(c.setDiff)));
    EXPECT_EQ(bytesOf(a), bytesOf(aBefore));
    EXPECT_EQ(bytesOf(b), bytesOf(bBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParaDiffHead,
    ::testing::Values(
        // Only styleApplied and styleId differ: the result says so, but those
        // fields are not part of the difference and keep the buffer's bytes.
        ParaDiffCase{"StyleFieldsDecideButAreNotWritten",
                     [](auto &f) { f.styleApplied = 1; f.styleId = 4; }, none, 1, none},
        ParaDiffCase{"Word206LowByteFirst", none, [](auto &f) { f.word206 = 1001; }, -1,
                     [](auto &d) { d.word206 = -1; }},
        ParaDiffCase{"Word201WrapsIn16Bits", [](auto &f) { f.word201 = 32767; },
                     [](auto &f) { f.word201 = -1; }, -1,
                     [](auto &d) { d.word201 = -32768; }},
        ParaDiffCase{"EveryHeadWord",
                     [](auto &f) {
                         f.word201 = 1; f.word202 = 2; f.word203 = 3; f.word204 = 4;
                         f.word205 = 5; f.word210 = 6; f.word211 = 7; f.word206 = 8;
                     },
                     [](auto &f) {
                         f.word201 = 11; f.word202 = 12; f.word203 = 13; f.word204 = 14;
                         f.word205 = 15; f.word210 = 16; f.word211 = 17; f.word206 = 18;
                     },
                     -1,
                     [](auto &d) {
                         d.word201 = d.word202 = d.word203 = d.word204 = -10;
                         d.word205 = d.word210 = d.word211 = d.word206 = -10;
                     }},
        ParaDiffCase{"Bytes218EachWrapIn8Bits",
                     [](auto &f) { f.bytes218[0] = -128; f.bytes218[2] = 5; },
                     [](auto &f) { f.bytes218[0] = 1; f.bytes218[3] = -3; }, 1,
                     [](auto &d) {
                         d.bytes218[0] = 127;
                         d.bytes218[1] = 0;
                         d.bytes218[2] = 5;
                         d.bytes218[3] = 3;
                     }},
        ParaDiffCase{"Word218aDecidesButIsNotWritten", [](auto &f) { f.word218a = 0x1234; },
                     none, 1, none},
        ParaDiffCase{"Word218bHighByteDecidesWhenLowBytesAgree", none,
                     [](auto &f) { f.word218b = 0x100; }, -1,
                     [](auto &d) { d.word218b = -256; }}),
    caseName);

TEST(ParaDiff, EqualFormatsZeroTheWholeBuffer) {
    SdParaFormat a = defaultPara();
    a.tabCount = 1;
    a.tabs[0] = stop(720, 1, 2, 3);
    a.tabs[5] = stop(99, 9, 9, 9); // beyond the count, equal in both
    SdParaFormat b = a;
    SdParaFormat diff = sentinelPara();

    EXPECT_EQ(sdDiffParaFormat(&a, &b, &diff), 0);
    EXPECT_EQ(bytesOf(diff), bytesOf(SdParaFormat{}));
    EXPECT_EQ(a.tabs[5].position, 99) << "slots are cleared only when the formats differ";
}

TEST(ParaDiff, StopsOnlyAUsesShowAsAsAndAreClearedInB) {
    SdParaFormat a = defaultPara();
    a.tabCount = 2;
    a.tabs[0] = stop(360, 1, 2, 3);
    a.tabs[1] = stop(720, 4, 5, 6);
    SdParaFormat b = defaultPara();
    b.tabs[0] = stop(111, 7, 7, 7); // stale stops beyond B's count of 0
    b.tabs[1] = stop(222, 8, 8, 8);
    b.tabs[2] = stop(333, 9, 9, 9); // beyond the larger count: untouched
    const SdParaFormat aBefore = a;

    SdParaFormat diff = sentinelPara();
    EXPECT_EQ(sdDiffParaFormat(&a, &b, &diff), 1); // tab count's low byte: 2 against 0

    SdParaFormat expected = headDiff([](auto &d) { d.tabCount = 2; });
    expected.tabs[0] = aBefore.tabs[0];
    expected.tabs[1] = aBefore.tabs[1];
    EXPECT_EQ(bytesOf(diff), bytesOf(expected));

    SdParaFormat expectedB = defaultPara();
    expectedB.tabs[2] = stop(333, 9, 9, 9);
    EXPECT_EQ(bytesOf(b), bytesOf(expectedB));
    EXPECT_EQ(bytesOf(a), bytesOf(aBefore));
}

TEST(ParaDiff, SlotsAreClearedInAThenSubtractedInTheirOwnWidths) {
    SdParaFormat a = defaultPara();
    a.tabCount = 1;
    a.tabs[0] = stop(-32768, 0, -128, 0);
    a.tabs[1] = stop(500, 5, 5, 5); // stale: below B's count, not below A's
    a.tabs[2] = stop(600, 6, 6, 6);
    a.tabs[3] = stop(700, 7, 7, 7); // beyond both counts: kept
    SdParaFormat b = defaultPara();
    b.tabCount = 3;
    b.tabs[0] = stop(1, -1, 1, -1);
    b.tabs[1] = stop(100, 10, 1, 2);
    b.tabs[2] = stop(200, 20, 3, 4);
    const SdParaFormat bBefore = b;

    SdParaFormat diff = sentinelPara();
    EXPECT_EQ(sdDiffParaFormat(&a, &b, &diff), -1); // tab count 1 against 3

    SdParaFormat expected = headDiff([](auto &d) { d.tabCount = -2; });
    expected.tabs[0] = stop(32767, 1, 127, 1);
    expected.tabs[1] = stop(-100, -10, -1, -2);
    expected.tabs[2] = stop(-200, -20, -3, -4);
    EXPECT_EQ(bytesOf(diff), bytesOf(expected));

    SdParaFormat expectedA = defaultPara();
    expectedA.tabCount = 1;
    expectedA.tabs[0] = stop(-32768, 0, -128, 0);
    expectedA.tabs[3] = stop(700, 7, 7, 7);
    EXPECT_EQ(bytesOf(a), bytesOf(expectedA));
    EXPECT_EQ(bytesOf(b), bytesOf(bBefore));
}

// Counts outside 0..24 come from callers' formats: the slot loop never
// reaches past the 24 slots, while the count difference is still reported.
struct TabCountCase {
    std::string name;
    int16_t countA;
    int16_t countB;
    int slotsWritten;
};

class ParaDiffTabCount : public ::testing::TestWithParam<TabCountCase> {};

TEST_P(ParaDiffTabCount, NeverTouchesBeyondTheSlots) {
    const TabCountCase &c = GetParam();
    SdParaFormat fa = defaultPara();
    fa.tabCount = c.countA;
    SdParaFormat fb = defaultPara();
    fb.tabCount = c.countB;
    for (int i = 0; i < SD_MAX_TAB_STOPS; ++i) {
        fa.tabs[i] = stop(static_cast<int16_t>(i + 1), 1, 1, 1);
        fb.tabs[i] = stop(static_cast<int16_t>(100 + i), 2, 2, 2);
    }
    GuardedPara a = guarded(fa);
    GuardedPara b = guarded(fb);
    GuardedPara diff = guarded(sentinelPara());

    EXPECT_NE(sdDiffParaFormat(&a.format, &b.format, &diff.format), 0);
    EXPECT_EQ(diff.format.tabCount, static_cast<int16_t>(c.countA - c.countB));
    for (int i = 0; i < SD_MAX_TAB_STOPS; ++i) {
        const bool written = i < c.slotsWritten;
        const int16_t wordA = written && i >= c.countA ? 0 : 1;
        const int16_t wordB = written && i >= c.countB ? 0 : 2;
        EXPECT_EQ(a.format.tabs[i].tabWord, wordA) << "slot " << i;
        EXPECT_EQ(b.format.tabs[i].tabWord, wordB) << "slot " << i;
        EXPECT_EQ(diff.format.tabs[i].tabWord, written ? wordA - wordB : kSentinelWord)
            << "slot " << i;
    }
    const std::array<uint8_t, 16> intact = guarded(SdParaFormat{}).guard;
    EXPECT_EQ(a.guard, intact);
    EXPECT_EQ(b.guard, intact);
    EXPECT_EQ(diff.guard, intact);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParaDiffTabCount,
    ::testing::Values(TabCountCase{"AAboveTheSlots", 30, 0, 24},
                      TabCountCase{"BAtTheLargestCount", 2, 32767, 24},
                      TabCountCase{"BothNegative", -5, -2, 0},
                      TabCountCase{"ANegativeBInRange", -3, 4, 4}),
    caseName);

} // namespace
