// Font-name comparison, alternatives lists, merging and normalisation of a
// font body against the font map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fonts/font_names.h"
#include "fonts/font_test_support.h"

namespace sdtest {
namespace {

// ---------------------------------------------------------------- comparison

struct NamesCase {
    const char *first;
    const char *second;
    int16_t prefixResult;
    int16_t expected;
};

TEST(FontNamesEqual, FoldsOnlyLettersAToZ) {
    const NamesCase cases[] = {
        {"Arial", "ARIAL", 0, 1},
        {"arial", "Arial", 0, 1},
        {"Arial", "Arial Black", 0, 0},
        {"Arial", "Arial Black", 7, 7},
        {"Arial Black", "Arial", 0, 0},
        {"Arial Black", "Arial", 7, 0},
        {"Arial", "Arian", 7, 0},
        {"", "", 0, 1},
        {"", "Arial", 3, 3},
        {"Arial", "", 3, 0},
        {"\xC9toile", "\xE9toile", 0, 0}, // accented capitals are not folded
        {"\xC9toile", "\xC9TOILE", 0, 1},
        {"[", "{", 0, 0},                 // 91 and 123 differ by the case bit
        {"@", "`", 0, 0},
        {"Z9_z", "z9_Z", 0, 1},
    };
    for (const NamesCase &c : cases) {
        EXPECT_EQ(sdNamesEqual(c.first, c.second, c.prefixResult), c.expected)
            << '"' << c.first << "\" against \"" << c.second << "\" prefix " << c.prefixResult;
    }
}

struct AlternatesCase {
    const char *first;
    const char *second;
    int16_t expected;
};

TEST(FontAlternatesMatch, ComparesTheFirstNameWithEveryNameOfTheSecondList) {
    const AlternatesCase cases[] = {
        {"Times\\Roman", "Tms Rmn\\Times", 1},
        {"Roman\\Times", "Tms Rmn\\Times", 0}, // only the first name is compared
        {"times", "TIMES", 1},
        {"Times", "", 0},
        {"", "", 0},                 // an empty list holds no name
        {"", "A\\\\B", 1},           // the empty name between two separators
        {"", "\\A", 1},              // the empty name before a leading separator
        {"", "A\\", 0},              // a trailing separator starts no name
        {"\\Times", "Times", 0},     // the first name of the first list is empty
        {"Times", "Tms\\Times\\", 1},
        {"Tim", "Times", 0},
    };
    for (const AlternatesCase &c : cases) {
        EXPECT_EQ(sdAlternatesMatch(c.first, c.second), c.expected)
            << '"' << c.first << "\" against \"" << c.second << '"';
    }
}

// ---------------------------------------------------------------- merging

struct MergeCase {
    std::string fontName;
    std::string list;
    int16_t expected;
    std::string merged;
};

TEST(FontMergeAlternates, PutsTheFontsOwnNameFirstThenTheOtherNames) {
    const MergeCase cases[] = {
        {"helv", "Helvetica\\Arial\\Helv", 1, "helv\\Helvetica\\Arial"},
        {"Arial", "Arial", 1, "Arial"},
        {"Courier", "Helvetica\\Arial", 0, "Courier"},
        {"Arial", "ARIAL\\Helv\\arial", 1, "Arial\\Helv"}, // every equal name is left out
        {"A\\B", "A\\B", 0, "A\\B"},                       // the font name is compared whole
        {"X", "A\\\\X", 1, "X\\A\\"},                      // an empty name is kept in its place
        {"X", "X\\A\\", 1, "X\\A"},
        {"", "\\A", 1, "\\A"},
        {"Arial", "", 0, "Arial"},
        // The longest name a body can carry is 255 characters.
        {"A", "A\\" + std::string(253, 'B'), 1, "A\\" + std::string(253, 'B')},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE("\"" + c.fontName + "\" with \"" + c.list + "\"");
        char field[256];
        std::memset(field, 0x55, sizeof field);
        std::memcpy(field, c.fontName.c_str(), c.fontName.size() + 1);
        EXPECT_EQ(sdMergeAlternates(field, c.list.c_str()), c.expected);
        EXPECT_EQ(std::string(field), c.merged);
    }
}

TEST(FontMergeAlternates, FieldWithoutNulEndsAtItsLastByte) {
    char field[256];
    std::memset(field, 'A', sizeof field);
    EXPECT_EQ(sdNamesEqual(field, std::string(255, 'A').c_str(), 0), 1);
    EXPECT_EQ(sdAlternatesMatch(field, ("X\\" + std::string(255, 'a')).c_str()), 0);
    EXPECT_EQ(sdAlternatesMatch(field, std::string(255, 'a').c_str()), 1);
    EXPECT_EQ(sdMergeAlternates(field, std::string(255, 'a').c_str()), 1);
    EXPECT_EQ(std::string(field), std::string(255, 'A'));
}

// ---------------------------------------------------------------- one map entry

TEST(FontMatchMapEntry, SingleNameEntryGivesItsWordsAndKeepsTheBodysName) {
    SdFontBody body = fontBody("COURIER", 2, 0, 0, 0, 0, 0);
    const SdFontBody entry = fontBody("Courier", 2, 1, 3, 10, 0, 20);
    ASSERT_EQ(sdMatchMapEntry(&body, &entry), 1);
    EXPECT_TRUE(sameBody(body, fontBody("COURIER", 2, 1, 3, 10, 0, 20)));
}

TEST(FontMatchMapEntry, AlternativesEntryMergesItsNamesAndSetsTheLengthFromThem) {
    SdFontBody body = fontBody("helv", 1, 9, 9, 9, 0, 0);
    const std::string list = "Helvetica\\Arial\\Helv";
    const SdFontBody entry = fontBody(list, 5, 2, 4, 11, 1, static_cast<int16_t>(13 + list.size()));
    ASSERT_EQ(sdMatchMapEntry(&body, &entry), 1);
    EXPECT_EQ(bodyName(body), "helv\\Helvetica\\Arial");
    EXPECT_EQ(body.entryLength, 13 + 20);
    EXPECT_EQ(body.mapTable, 5);
    EXPECT_EQ(body.fontClass, 2);
    EXPECT_EQ(body.fontGroup, 4);
    EXPECT_EQ(body.fontNumber, 11);
    EXPECT_EQ(body.alternates, 1);
}

TEST(FontMatchMapEntry, NoMatchLeavesTheBodyAsItWas) {
    for (int16_t alternates : {int16_t{0}, int16_t{1}}) {
        SdFontBody body = fontBody("Courier", 2, 1, 3, 4, 0, 40);
        const SdFontBody before = body;
        const SdFontBody entry = fontBody("Helvetica\\Arial", 1, 2, 2, 2, alternates, 28);
        EXPECT_EQ(sdMatchMapEntry(&body, &entry), 0);
        EXPECT_TRUE(sameBody(body, before)) << "alternates " << alternates;
    }
}

// ---------------------------------------------------------------- normalisation

class FontNormalise : public FontContextTest {};

TEST_F(FontNormalise, OwnTableFirstThenTheOthersInOrder) {
    ASSERT_EQ(load({
                  {.table = 0, .name = "Zero", .mapTable = 0, .fontNumber = 100},
                  {.table = 1, .name = "Both", .mapTable = 1, .fontNumber = 1},
                  {.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 1, .fontGroup = 3,
                   .fontNumber = 10},
                  {.table = 3, .name = "Later", .mapTable = 3, .fontNumber = 3},
                  {.table = 4, .name = "Both", .mapTable = 4, .fontNumber = 4},
                  {.table = 5, .name = "Later", .mapTable = 5, .fontNumber = 5},
              }),
              0);
    struct Case {
        const char *name;
        int16_t mapTable;
        int16_t result;
        int16_t fontNumber; // of the entry taken; -1: none
    };
    const Case cases[] = {
        {"COURIER", 2, 1, 10},
        {"COURIER", 0, 2, 10},
        {"COURIER", 6, 2, 10},
        {"COURIER", 7, 2, 10},  // not a table: every table 1 to 6 is searched
        {"COURIER", -1, 2, 10},
        {"Both", 4, 1, 4},      // the own table wins over an earlier one
        {"Both", 2, 2, 1},      // else tables 1 to 6 in order
        {"Later", 0, 2, 3},
        {"Later", 5, 1, 5},
        {"Zero", 0, 0, -1},     // table 0 is never searched
        {"Zero", 1, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " in table " << c.mapTable);
        SdFontBody body = fontBody(c.name, c.mapTable, 0, 0, 0, 0, 0);
        EXPECT_EQ(sdNormaliseFont(ctx(), &body), c.result);
        if (c.fontNumber >= 0) {
            EXPECT_EQ(body.fontNumber, c.fontNumber);
        } else {
            EXPECT_EQ(body.mapTable, c.mapTable);
        }
        EXPECT_EQ(bodyName(body), c.name);
        EXPECT_EQ(body.entryLength, static_cast<int16_t>(13 + std::strlen(c.name)));
    }
}

TEST_F(FontNormalise, MatchGivesTheEntrysWords) {
    ASSERT_EQ(load({{.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 1,
                     .fontGroup = 3, .fontNumber = 10}}),
              0);
    SdFontBody body = fontBody("COURIER", 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(sdNormaliseFont(ctx(), &body), 1);
    EXPECT_TRUE(sameBody(body, fontBody("COURIER", 2, 1, 3, 10, 0, 20)));
}

TEST_F(FontNormalise, UnmatchedBodyGetsItsLengthOnlyWhenItHadNone) {
    ASSERT_EQ(load({{.table = 1, .name = "Arial"}}), 0);
    SdFontBody none = fontBody("Tms Rmn", 2, 1, 3, 0, 0, 0);
    EXPECT_EQ(sdNormaliseFont(ctx(), &none), 0);
    EXPECT_TRUE(sameBody(none, fontBody("Tms Rmn", 2, 1, 3, 0, 0, 20)));

    SdFontBody given = fontBody("Tms Rmn", 2, 1, 3, 0, 0, 40);
    EXPECT_EQ(sdNormaliseFont(ctx(), &given), 0);
    EXPECT_EQ(given.entryLength, 40);
}

TEST_F(FontNormalise, AlternativesEntryRewritesTheName) {
    ASSERT_EQ(load({{.table = 3, .name = "Helvetica\\Arial\\Helv", .mapTable = 3,
                     .fontClass = 2, .fontGroup = 4, .alternates = 1}}),
              0);
    SdFontBody body = fontBody("arial", 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(sdNormaliseFont(ctx(), &body), 2);
    EXPECT_EQ(bodyName(body), "arial\\Helvetica\\Helv");
    EXPECT_EQ(body.entryLength, 13 + 20);
    EXPECT_EQ(body.alternates, 1);
    EXPECT_EQ(body.mapTable, 3);
}

TEST_F(FontNormalise, EmptyMapMatchesNothing) {
    SdFontBody body = fontBody("Arial", 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(sdNormaliseFont(ctx(), &body), 0);
    EXPECT_EQ(body.entryLength, 18);
}

TEST_F(FontNormalise, NameWithoutNulIsTakenAsItsFirst255Bytes) {
    ASSERT_EQ(load({{.table = 1, .name = std::string(255, 'N'), .mapTable = 1, .fontNumber = 7}}),
              0);
    SdFontBody body = fontBody(std::string(256, 'n'), 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(sdNormaliseFont(ctx(), &body), 1);
    EXPECT_EQ(body.fontNumber, 7);
    EXPECT_EQ(body.entryLength, 13 + 255);

    SdFontBody unmatched = fontBody(std::string(256, 'x'), 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(sdNormaliseFont(ctx(), &unmatched), 0);
    EXPECT_EQ(unmatched.entryLength, 13 + 255);
}

} // namespace
} // namespace sdtest
