// Font records and font queries through the exports: records 1001, 1002,
// 1003 and 1005, queries 1108 to 1110, with a font map loaded at open.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_test_support.h"
#include "platform/fault_injection.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

const std::vector<FontMapEntry> kMap = {
    {.table = 0, .name = "System", .mapTable = 0, .fontGroup = 3, .fontNumber = 40},
    {.table = 1, .name = "Helvetica\\Arial\\Helv", .mapTable = 1, .fontClass = 2, .fontGroup = 4,
     .fontNumber = 21, .alternates = 1},
    {.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 1, .fontGroup = 3, .fontNumber = 10},
    {.table = 2, .name = "Times New Roman", .mapTable = 2, .fontClass = 1, .fontGroup = 3,
     .fontNumber = 11},
    {.table = 2, .name = "Times", .mapTable = 2, .fontClass = 2, .fontGroup = 4, .fontNumber = 12},
};

class FontRecords : public ::testing::Test {
protected:
    void SetUp() override { sdFaultReset(); }
    void TearDown() override {
        closePass();
        sdFaultReset();
    }
    void open(int16_t resolverValue = 0, const std::vector<FontMapEntry> &map = kMap) {
        ASSERT_EQ(openPass(openRecord(writeFontMap(map), 1, resolverValue)), 0);
    }

    static int16_t declare(SdFontRecord &record) { return put(sdInFontDeclare, &record); }
    static int16_t declare(int16_t id, const SdFontBody &body) {
        SdFontRecord record = fontRecord(id, body);
        return declare(record);
    }
    static int16_t use(int16_t id, const SdFontBody &body) {
        const SdFontRecord record = fontRecord(id, body);
        return put(sdInFontUse, &record);
    }
    static int16_t resolve(int16_t id) { return put(sdInFontResolve, &id); }
    static int16_t fill(int16_t target, int16_t kind) { return put(sdInFontFill, &target, &kind); }
    static int16_t query(int16_t code, int16_t id, SdFontBody &out) {
        std::array<uint8_t, sizeof(SdFontBody)> buffer;
        buffer.fill(0xAA);
        const int16_t result = SDMQUERY(code, buffer.data(), &id, nullptr);
        std::memcpy(&out, buffer.data(), sizeof out);
        return result;
    }
    static Record fontOut(const SdFontRecord &record) { return rec(sdOutFont, bytesOf(record)); }
};

TEST_F(FontRecords, DeclaredFontIsNormalisedListedAndWritten) {
    open();
    SdFontRecord arial = fontRecord(3, fontBody("Arial", 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(declare(arial), 0);
    // The map's alternatives entry names Arial: the caller's record is rewritten.
    const SdFontRecord expected = fontRecord(3, fontBody("Arial\\Helvetica\\Helv", 1, 2, 4, 21, 1, 33));
    EXPECT_EQ(std::memcmp(&arial, &expected, sizeof arial), 0) << describeBody(arial.body);

    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 3, out), 5);
    EXPECT_TRUE(sameBody(out, fontBody("Arial", 1, 2, 4, 21, 0, 18)));
    EXPECT_EQ(drain(), (Records{fontOut(expected)}));
}

TEST_F(FontRecords, UnmatchedFontGetsItsLengthAndTheSameRecordIsWritten) {
    open(0, {});
    SdFontRecord arial = fontRecord(3, fontBody("Arial", 4, 1, 2, 7, 0, 0));
    EXPECT_EQ(declare(arial), 0);
    const SdFontRecord expected = fontRecord(3, fontBody("Arial", 4, 1, 2, 7, 0, 18));
    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 3, out), 5);
    EXPECT_TRUE(sameBody(out, expected.body));
    EXPECT_EQ(drain(), (Records{fontOut(expected)}));
}

TEST_F(FontRecords, FirstDeclarationOfAnIdWins) {
    open(0, {});
    ASSERT_EQ(declare(5, fontBody("Arial")), 0);
    ASSERT_EQ(declare(5, fontBody("Times")), 0);
    ASSERT_EQ(use(8, fontBody("Times")), 0);
    ASSERT_EQ(use(9, fontBody("Arial")), 0);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 5, out), 5);
    EXPECT_EQ(bodyName(out), "Arial");
    EXPECT_EQ(resolve(5), 9);
    EXPECT_EQ(drain().size(), 2u);
}

TEST_F(FontRecords, DeclarationThatCannotBeListedIsNotWritten) {
    open(0, {});
    sdFaultFailNth(sdFaultResize, 1);
    EXPECT_EQ(declare(3, fontBody("Arial")), sdErrNoMemory);
    sdFaultReset();
    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 3, out), 0);
    Record record;
    EXPECT_EQ(getOne(record), sdErrNoMemory); // the sticky error, and no record 1000
}

TEST_F(FontRecords, UsedFontsAreNotWritten) {
    open();
    ASSERT_EQ(use(7, fontBody("ARIAL")), 0);
    ASSERT_EQ(use(-1, fontBody("Courier")), 0);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryUsedFont, 7, out), 5);
    EXPECT_TRUE(sameBody(out, fontBody("ARIAL", 0, 0, 0, 0, 0, 18))); // not normalised
    EXPECT_EQ(drain(), Records{});
}

TEST_F(FontRecords, ResolveByNameTwice) {
    open();
    ASSERT_EQ(use(7, fontBody("ARIAL")), 0);
    ASSERT_EQ(declare(3, fontBody("arial")), 0);
    EXPECT_EQ(resolve(3), 7);
    EXPECT_EQ(resolve(3), 7);
}

TEST_F(FontRecords, UndeclaredIdAnswersAsFontZero) {
    open();
    EXPECT_EQ(resolve(4), 0);
    ASSERT_EQ(use(6, fontBody("Courier")), 0);
    ASSERT_EQ(declare(0, fontBody("courier")), 0);
    EXPECT_EQ(resolve(4), 6);
    EXPECT_EQ(resolve(0), 6);
}

TEST_F(FontRecords, NegativeIdIsAnErrorThatSticks) {
    open();
    EXPECT_EQ(resolve(-2), sdErrBadFontId);
    Record record;
    EXPECT_EQ(getOne(record), sdErrBadFontId);
    EXPECT_EQ(getOne(record), sdErrBadFontId);
}

TEST_F(FontRecords, ClassSearchInTwoPasses) {
    open();
    ASSERT_EQ(declare(2, fontBody("Tms Rmn", 2, 1, 3)), 0);
    ASSERT_EQ(use(9, fontBody("Times")), 0);
    ASSERT_EQ(use(4, fontBody("Times New Roman")), 0);
    EXPECT_EQ(resolve(2), 4);
}

TEST_F(FontRecords, ClassSearchFallsToTheWildcards) {
    open();
    ASSERT_EQ(declare(2, fontBody("Tms Rmn", 2, 1, 3)), 0);
    ASSERT_EQ(use(9, fontBody("Times")), 0);
    EXPECT_EQ(resolve(2), 9);
}

TEST_F(FontRecords, ResolverValueAnswersZeroForAnUnmatchedFont) {
    open(1);
    ASSERT_EQ(use(5, fontBody("Arial")), 0);
    ASSERT_EQ(use(9, fontBody("Times")), 0);
    ASSERT_EQ(declare(0, fontBody("Arial")), 0);
    ASSERT_EQ(declare(2, fontBody("Tms Rmn", 2, 1, 3)), 0);
    EXPECT_EQ(resolve(2), 0);
    EXPECT_EQ(resolve(0), 5);
    Record record;
    EXPECT_EQ(getOne(record), 0); // no sticky error: the records 1000 come out
}

TEST_F(FontRecords, FillTheDeclaredListWritesEachFontInOrder) {
    open();
    EXPECT_EQ(fill(1, 3), 0);
    // Group 3 or 4, tables 0 to 6 in order, ids 1 up.
    const std::vector<std::pair<int16_t, const char *>> expected = {
        {1, "System"}, {2, "Helvetica\\Arial\\Helv"}, {3, "Courier"}, {4, "Times New Roman"},
        {5, "Times"}};
    const Records records = drain();
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const SdFontRecord record = as<SdFontRecord>(records[i]);
        EXPECT_EQ(records[i].type, sdOutFont);
        EXPECT_EQ(record.fontId, expected[i].first);
        EXPECT_EQ(bodyName(record.body), expected[i].second);
        SdFontBody out;
        EXPECT_GT(query(sdQueryDeclaredFont, expected[i].first, out), 0);
    }
    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 2, out), 9);
    EXPECT_TRUE(sameBody(out, fontBody("Helvetica", 1, 2, 4, 21, 0, 22)));
}

TEST_F(FontRecords, FillTheUsedListByNumber) {
    open();
    EXPECT_EQ(fill(2, 2), 0);
    EXPECT_EQ(drain(), Records{});
    SdFontBody out;
    EXPECT_EQ(query(sdQueryUsedFont, 12, out), 5);
    EXPECT_EQ(bodyName(out), "Times");
    EXPECT_EQ(query(sdQueryUsedFont, 21, out), 9);
    EXPECT_EQ(query(sdQueryUsedFont, 10, out), 0); // group 3 is not kind 2
}

TEST_F(FontRecords, FillWithAnUnknownTarget) {
    open();
    EXPECT_EQ(fill(3, 1), sdErrBadListKind);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryUsedFont, 0, out), 0);
    EXPECT_EQ(query(sdQueryDeclaredFont, 0, out), 0);
    Record record;
    EXPECT_EQ(getOne(record), sdErrBadListKind);
}

TEST_F(FontRecords, FillWithAnUnknownTargetAndNoEntryOfTheKind) {
    open(0, {{.table = 1, .name = "Arial", .fontGroup = 3}});
    EXPECT_EQ(fill(3, 1), 0);
}

TEST_F(FontRecords, LookupQueries) {
    open();
    ASSERT_EQ(use(4, fontBody("Helvetica\\Arial", 1, 2, 3, 4, 1)), 0);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryUsedFont, 4, out), 9);
    EXPECT_TRUE(sameBody(out, fontBody("Helvetica", 1, 2, 3, 4, 0, 22)));
    EXPECT_EQ(query(sdQueryUsedFont, 5, out), 0);
    EXPECT_TRUE(sameBody(out, SdFontBody{}));
    EXPECT_EQ(query(sdQueryDeclaredFont, 4, out), 0);
    EXPECT_EQ(query(sdQueryUsedFont, -1, out), sdErrBadFontId);
    EXPECT_TRUE(sameBody(out, SdFontBody{}));
    Record record;
    EXPECT_EQ(getOne(record), -1); // query results never stick
}

TEST_F(FontRecords, NormaliseQueryRewritesTheCallersBody) {
    open();
    struct Case {
        SdFontBody body;
        int16_t result;
        SdFontBody after;
    };
    const Case cases[] = {
        {fontBody("COURIER", 2), 1, fontBody("COURIER", 2, 1, 3, 10, 0, 20)},
        {fontBody("COURIER", 0), 2, fontBody("COURIER", 2, 1, 3, 10, 0, 20)},
        {fontBody("helv", 3), 2, fontBody("helv\\Helvetica\\Arial", 1, 2, 4, 21, 1, 33)},
        {fontBody("System", 0), 0, fontBody("System", 0, 0, 0, 0, 0, 19)},
        {fontBody("Other", 0, 0, 0, 0, 0, 40), 0, fontBody("Other", 0, 0, 0, 0, 0, 40)},
    };
    for (const Case &c : cases) {
        SdFontBody body = c.body;
        EXPECT_EQ(SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr), c.result)
            << describeBody(c.body);
        EXPECT_TRUE(sameBody(body, c.after));
    }
    EXPECT_EQ(drain(), Records{});
}

TEST_F(FontRecords, MapIsLoadedOnlyWithItsOwnPass) {
    open();
    closePass();
    ASSERT_EQ(openPass(openRecord(writeFontMap({}))), 0);
    SdFontBody body = fontBody("COURIER", 2);
    EXPECT_EQ(SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr), 0);
    EXPECT_EQ(resolve(0), 0);
}

} // namespace
} // namespace sdtest
