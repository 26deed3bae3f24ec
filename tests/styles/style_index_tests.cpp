// Style lookups answer from an index by style id: each must give exactly the
// entry a scan of the table from its start would find first, whatever state
// the table is in.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/context.h"
#include "styles/style_fixtures.h"

namespace sdtest {
namespace {

using StyleIndex = StylePass;

// A paragraph style capturing word201 = value.
void defineStyle(int16_t id, int32_t value) {
    putStyle(styleDefinition(id, kParagraphStyleType), {valuePut(sdInParaWord201, value)});
}

// The word201 of the style the lookup finds, or the query's status.
int32_t lookUp(int16_t id) {
    SdParaFormat para{};
    const int16_t status = styleQuery(sdQueryStyleParaFormat, id, &para);
    return status == 174 ? para.word201 : status;
}

struct Expect {
    int16_t id;
    int32_t found; // word201 of the entry found, or sdErrNoSuchStyle
};

struct IndexCase {
    const char *name;
    std::function<void()> build;
    std::vector<Expect> expected;
};

class StyleIndexCases : public StyleIndex, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(StyleIndexCases, FindsWhatAScanFindsFirst) {
    ASSERT_NO_FATAL_FAILURE(GetParam().build());
    for (const Expect &e : GetParam().expected) EXPECT_EQ(lookUp(e.id), e.found) << "id " << e.id;
}

INSTANTIATE_TEST_SUITE_P(
    States, StyleIndexCases,
    ::testing::Values(
        IndexCase{"duplicateIdsAnswerTheFirst",
                  [] {
                      defineStyle(5, 100);
                      defineStyle(5, 200);
                      defineStyle(6, 300);
                  },
                  {{5, 100}, {6, 300}, {7, sdErrNoSuchStyle}}},
        IndexCase{"negativeAndExtremeIds",
                  [] {
                      defineStyle(-1, 11);
                      defineStyle(-32768, 12);
                      defineStyle(32767, 13);
                  },
                  {{-1, 11}, {-32768, 12}, {32767, 13}, {0, sdErrNoSuchStyle}}},
        IndexCase{"entryBeingDefinedIsNotFound",
                  [] {
                      defineStyle(1, 10);
                      ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
                      const SdStyleDefinition d = styleDefinition(2, kParagraphStyleType);
                      ASSERT_EQ(put(sdInStyleDefine, &d), 0);
                  },
                  {{1, 10}, {2, sdErrNoSuchStyle}}},
        IndexCase{"failedGroupBeginAddsNothing",
                  [] {
                      defineStyle(1, 10);
                      sdFaultFailNth(sdFaultAlloc, 1);
                      ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), sdErrNoMemory);
                      ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
                      defineStyle(2, 20);
                  },
                  {{1, 10}, {2, 20}}},
        IndexCase{"failedTableGrowthAddsNothing",
                  [] {
                      defineStyle(1, 10);
                      sdFaultFailNth(sdFaultResize, 1); // the table's second entry
                      ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), sdErrNoMemory);
                      ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
                      defineStyle(1, 99);
                      defineStyle(3, 30);
                  },
                  {{1, 10}, {3, 30}}},
        IndexCase{"noMemoryForTheIndexScansInstead",
                  [] {
                      ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
                      const SdStyleDefinition d = styleDefinition(4, kParagraphStyleType);
                      ASSERT_EQ(put(sdInStyleDefine, &d), 0);
                      ASSERT_EQ(putValue(sdInParaWord201, 40), 0);
                      sdFaultFailNth(sdFaultAlloc, 1); // the index, at the first complete entry
                      ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
                      ASSERT_EQ(sdLibraryContext.styleIndex, nullptr);
                      defineStyle(4, 41);
                      defineStyle(5, 50);
                  },
                  {{4, 40}, {5, 50}, {6, sdErrNoSuchStyle}}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(StyleIndex, EntryIsFoundFromTheMomentItIsComplete) {
    defineStyle(1, 10);
    ASSERT_EQ(putValue(sdInGroupBegin, sdGroupStyleDefinition), 0);
    const SdStyleDefinition d = styleDefinition(2, kParagraphStyleType);
    ASSERT_EQ(put(sdInStyleDefine, &d), 0);
    ASSERT_EQ(putValue(sdInParaWord201, 20), 0);
    EXPECT_EQ(lookUp(2), sdErrNoSuchStyle);
    ASSERT_EQ(putValue(sdInGroupEnd, sdGroupStyleDefinition), 0);
    EXPECT_EQ(lookUp(2), 20);
    EXPECT_EQ(lookUp(1), 10);
}

// Ids repeating in an irregular order, checked against a scan made here.
TEST_F(StyleIndex, ManyRepeatedIdsAgreeWithAScan) {
    std::vector<std::pair<int16_t, int32_t>> table;
    for (int i = 0; i < 400; ++i) {
        const auto id = static_cast<int16_t>((i * 37) % 101 - 50);
        table.emplace_back(id, i);
        ASSERT_NO_FATAL_FAILURE(defineStyle(id, i));
    }
    for (int id = -60; id <= 60; ++id) {
        int32_t want = sdErrNoSuchStyle;
        for (const auto &[entryId, value] : table) {
            if (entryId == id) {
                want = value;
                break;
            }
        }
        EXPECT_EQ(lookUp(static_cast<int16_t>(id)), want) << "id " << id;
    }
}

TEST_F(StyleIndex, ANewPassStartsFromAnEmptyIndex) {
    defineStyle(1, 10);
    defineStyle(2, 20);
    ASSERT_EQ(lookUp(1), 10);
    ASSERT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(lookUp(1), sdErrNoSuchStyle);
    defineStyle(2, 21);
    EXPECT_EQ(lookUp(2), 21);
    EXPECT_EQ(lookUp(1), sdErrNoSuchStyle);
}

} // namespace
} // namespace sdtest
