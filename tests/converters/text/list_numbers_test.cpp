// Numbers every writer makes up alike: list items a document did not number
// itself, and note marks.
#include "common/record_convention.h"
#include "common/list_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvsdm::numbering {
namespace {

namespace cv = qvsdm::convention;

TEST(ListNumbers, NumbersInEachFormat) {
    struct Case {
        int value;
        int16_t format;
        const char *text;
    };
    const Case cases[] = {
        {1, cv::kListDecimal, "1"},       {12, cv::kListDecimal, "12"},
        {4, cv::kListLowerRoman, "iv"},   {1994, cv::kListUpperRoman, "MCMXCIV"},
        {1, cv::kListLowerLetter, "a"},   {26, cv::kListUpperLetter, "Z"},
        {28, cv::kListLowerLetter, "bb"}, {0, cv::kListDecimal, "0"},
        {7, cv::kListOrdinal, "7"},       {0, cv::kListUpperRoman, "0"},
        {4000, cv::kListLowerRoman, "4000"}, {0, cv::kListLowerLetter, "0"},
        {-2, cv::kListDecimal, "-2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatListNumber(c.value, c.format), c.text) << c.value << " " << c.format;
}

// Items as a document gives them: list id, level, and the number text it
// wrote (nullopt: none).  Each expected entry is what current() gives for
// the items without text, in order.
struct Item {
    int list;
    int level;
    std::optional<std::string> written;
};

std::vector<std::optional<std::string>> numbersFor(ListNumbers &numbers,
                                                   const std::vector<Item> &items) {
    std::vector<std::optional<std::string>> out;
    for (const Item &item : items) {
        numbers.item(item.list, item.level);
        if (!item.written) out.push_back(numbers.current(item.list, item.level));
    }
    return out;
}

TEST(ListNumbers, ADefinedListWithoutNumberTextIsCountedPerLevel) {
    ListNumbers numbers;
    numbers.define(1, 0, cv::kListDecimal, 1);
    numbers.define(1, 1, cv::kListLowerLetter, 1);
    numbers.define(2, 0, cv::kListUpperRoman, 3);
    numbers.define(3, 0, cv::kListBullet, 1);
    numbers.define(4, 0, cv::kListNone, 1);
    const auto got = numbersFor(numbers, {{1, 0, {}}, {1, 1, {}}, {1, 1, {}}, {1, 0, {}},
                                          {1, 1, {}}, {2, 0, {}}, {2, 0, {}}, {3, 0, {}},
                                          {4, 0, {}}, {1, 0, {}}});
    const std::vector<std::optional<std::string>> expected = {
        "1.", "a.", "b.", "2.", "a.", "III.", "IV.", "\xE2\x80\xA2", std::nullopt, "3."};
    EXPECT_EQ(got, expected);
}

TEST(ListNumbers, AnItemWithoutNumberTextIsStillAnItem) {
    // The document wrote the first number only (old-style lists do): the
    // items after it count on.
    ListNumbers numbers;
    numbers.define(1, 0, cv::kListDecimal, 1);
    const auto got = numbersFor(numbers, {{1, 0, "1."}, {1, 0, {}}, {1, 0, {}}});
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"2.", "3."}));
}

TEST(ListNumbers, ALevelStartingAtZeroCountsFromZero) {
    ListNumbers numbers;
    numbers.define(1, 0, cv::kListDecimal, 0);
    numbers.define(1, 1, cv::kListLowerRoman, 0);
    const auto got = numbersFor(numbers, {{1, 0, {}}, {1, 1, {}}, {1, 1, {}}, {1, 0, {}}, {1, 1, {}}});
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"0.", "0.", "i.", "1.", "0."}));
}

TEST(ListNumbers, NextIsWhereAListElementStarts) {
    ListNumbers numbers;
    numbers.define(1, 0, cv::kListDecimal, 0);
    numbers.define(1, 1, cv::kListDecimal, 5);
    EXPECT_EQ(numbers.next(1, 0), 0);
    numbers.item(1, 0);
    numbers.item(1, 0);
    EXPECT_EQ(numbers.next(1, 0), 2);
    EXPECT_EQ(numbers.next(1, 1), 5);
    numbers.item(1, 1);
    EXPECT_EQ(numbers.next(1, 1), 6);
    numbers.item(1, 0); // restarts the level below
    EXPECT_EQ(numbers.next(1, 1), 5);
    EXPECT_EQ(numbers.next(9, 0), 1) << "an undefined list starts at 1";
}

// A level's start at full size where the reader gave it; a reader that
// left the full value 0 keeps its 16-bit start.
TEST(ListNumbers, TheFullStartWhereItIsWhatTheCutOneCameFrom) {
    struct Case {
        int16_t startAt;
        int32_t startAtFull;
        int32_t first;
    };
    const Case cases[] = {
        {32767, 40000, 40000}, {-32767, -50000, -50000}, {5, 5, 5},
        {5, 0, 5},             {32767, 0, 32767},        {100, 40000, 100},
    };
    for (const Case &c : cases) {
        cv::ListLevelFormat level{};
        level.startAt = c.startAt;
        level.startAtFull = c.startAtFull;
        EXPECT_EQ(cv::listStartAt(level), c.first) << c.startAt << " " << c.startAtFull;
    }
    // Counting on from the largest start does not wrap round.
    ListNumbers numbers;
    numbers.define(1, 0, cv::kListDecimal, 2147483647);
    numbers.item(1, 0);
    numbers.item(1, 0);
    EXPECT_EQ(numbers.current(1, 0), "2147483647.");
    EXPECT_EQ(numbers.next(1, 0), 2147483647);
}

TEST(NoteNumbers, FootnotesAndEndnotesCountApart) {
    NoteNumbers notes;
    std::vector<std::string> marks;
    for (int kind : {1, 2, 1, 2, 2, 1}) marks.push_back(notes.next(kind).text);
    EXPECT_EQ(marks, (std::vector<std::string>{"1", "i", "2", "ii", "iii", "3"}));
    EXPECT_EQ(notes.next(2).number, 4);
}

TEST(ListNumbers, AnUndefinedListGivesNothing) {
    ListNumbers numbers;
    const auto got = numbersFor(numbers, {{7, 0, {}}, {7, 0, {}}});
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST(ListNumbers, OutOfRangeLevelsAndManyListsAreHarmless) {
    ListNumbers numbers;
    numbers.define(1, 9, cv::kListDecimal, 1);
    numbers.define(1, -1, cv::kListDecimal, 1);
    numbers.item(1, 9);
    EXPECT_EQ(numbers.current(1, 9), std::nullopt);
    EXPECT_EQ(numbers.current(1, -1), std::nullopt);
    // Many more lists than a document usually has: every one is numbered.
    for (int list = 0; list < 40000; ++list) {
        numbers.define(list, 0, cv::kListDecimal, 1);
        numbers.item(list, 0);
        numbers.item(list, 0);
    }
    EXPECT_EQ(numbers.current(5, 0), "2.");
    EXPECT_EQ(numbers.current(39999, 0), "2.");
}

} // namespace
} // namespace qvsdm::numbering
