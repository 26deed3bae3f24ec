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

// ---------------------------------------------------------------- more fills and lookups

// Tables 0 and 1 hold two and three entries of group 3 or 4, and entries of
// other groups between them.
const std::vector<FontMapEntry> kFillMap = {
    {.table = 0, .name = "Zero A", .fontGroup = 3, .fontNumber = 30},
    {.table = 0, .name = "Zero skipped", .fontGroup = 1, .fontNumber = 31},
    {.table = 0, .name = "Zero B", .fontGroup = 4, .fontNumber = -2},
    {.table = 1, .name = "One A", .mapTable = 1, .fontGroup = 4, .fontNumber = 33},
    {.table = 1, .name = "One B", .mapTable = 1, .fontGroup = 3, .fontNumber = -1},
    {.table = 1, .name = "One skipped", .mapTable = 1, .fontGroup = 2, .fontNumber = 35},
    {.table = 1, .name = "One C", .mapTable = 1, .fontGroup = 3, .fontNumber = 36},
};

struct FillCase {
    const char *what;
    int16_t kind;
    std::vector<std::pair<int16_t, std::string>> listed; // first entry of each id
    std::vector<int16_t> absent;
};

TEST_F(FontRecords, FillTheUsedListGivesEachKindItsIds) {
    const FillCase cases[] = {
        {"kind 3: ids 1 up in table and entry order", 3,
         {{1, "Zero A"}, {2, "Zero B"}, {3, "One A"}, {4, "One B"}, {5, "One C"}}, {0, 6}},
        {"kind 2: the font numbers, negative ones skipped", 2,
         {{35, "One skipped"}, {33, "One A"}}, {31, 36, 30}},
        {"kind 1: every font gets id 0", 1, {{0, "Zero skipped"}}, {1, 31}},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.what);
        open(0, kFillMap);
        EXPECT_EQ(fill(2, c.kind), 0);
        for (const auto &[id, name] : c.listed) {
            SdFontBody out;
            EXPECT_EQ(query(sdQueryUsedFont, id, out), static_cast<int16_t>(name.size())) << id;
            EXPECT_EQ(bodyName(out), name);
        }
        for (int16_t id : c.absent) {
            SdFontBody out;
            EXPECT_EQ(query(sdQueryUsedFont, id, out), 0) << id;
        }
        EXPECT_EQ(drain(), Records{});
        closePass();
    }
}

TEST_F(FontRecords, FillWithAnUnknownTargetOverTheWildcardGroup) {
    // Only a group-4 entry answers kind 1 here.
    open(0, {{.table = 3, .name = "Any", .mapTable = 3, .fontGroup = 4}});
    EXPECT_EQ(fill(3, 1), sdErrBadListKind);
    EXPECT_EQ(fill(0, 2), sdErrBadListKind);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryUsedFont, 0, out), 0);
    EXPECT_EQ(query(sdQueryDeclaredFont, 0, out), 0);
}

TEST_F(FontRecords, FillThatLosesAFontSaysSoAndListsTheOthers) {
    open(0, kFillMap);
    sdFaultFailNth(sdFaultResize, 2); // the list append of the second font
    EXPECT_EQ(fill(1, 3), sdErrNoMemory);
    sdFaultReset();
    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 1, out), 6);
    EXPECT_EQ(query(sdQueryDeclaredFont, 2, out), 0);
    for (int16_t id : {int16_t{3}, int16_t{4}, int16_t{5}})
        EXPECT_GT(query(sdQueryDeclaredFont, id, out), 0) << id;
    Record record;
    EXPECT_EQ(getOne(record), sdErrNoMemory);
}

TEST_F(FontRecords, FillWhoseStreamWriteFailsIsNotReportedAsDone) {
    open(0, kFillMap);
    // 119 records of 548 bytes leave room in the window for one font record:
    // the fill's second font is the cycle's first spilled record.
    const Bytes pass1300(544, 0x13);
    for (int i = 0; i < 119; ++i)
        ASSERT_EQ(put(sdInPass1300, pass1300.data()), 0) << i;
    sdFaultFailNth(sdFaultWrite, 1); // that record's header
    EXPECT_EQ(fill(1, 3), sdErrSpoolWriteHeader);
    sdFaultReset();
    // Every font is still listed, the later ones included.
    SdFontBody out;
    for (int16_t id = 1; id <= 5; ++id)
        EXPECT_GT(query(sdQueryDeclaredFont, id, out), 0) << id;
    Record record;
    EXPECT_EQ(getOne(record), sdErrSpoolWriteHeader);
}

TEST_F(FontRecords, LookupOfASingleNameMarkedAsAlternatives) {
    open(0, {});
    ASSERT_EQ(use(4, fontBody("Helvetica", 1, 2, 3, 4, 1)), 0);
    ASSERT_EQ(use(5, fontBody("", 1, 2, 3, 4, 1)), 0);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryUsedFont, 4, out), 9);
    EXPECT_TRUE(sameBody(out, fontBody("Helvetica", 1, 2, 3, 4, 0, 22)));
    EXPECT_EQ(query(sdQueryUsedFont, 5, out), 0); // an empty name: nothing cut
    EXPECT_TRUE(sameBody(out, fontBody("", 1, 2, 3, 4, 1, 13)));
}

TEST_F(FontRecords, DeclaredLookupOfAnUnknownIdGivesAZeroBuffer) {
    open();
    ASSERT_EQ(declare(3, fontBody("Arial")), 0);
    ASSERT_EQ(use(4, fontBody("Arial")), 0);
    SdFontBody out;
    EXPECT_EQ(query(sdQueryDeclaredFont, 4, out), 0);
    EXPECT_TRUE(sameBody(out, SdFontBody{}));
    EXPECT_EQ(query(sdQueryDeclaredFont, -3, out), sdErrBadFontId);
    EXPECT_TRUE(sameBody(out, SdFontBody{}));
}

TEST_F(FontRecords, NegativeIdsAreListedButNeverFound) {
    open(0, {});
    ASSERT_EQ(use(-4, fontBody("Arial")), 0);
    ASSERT_EQ(declare(-4, fontBody("Arial")), 0);
    ASSERT_EQ(declare(2, fontBody("Arial")), 0);
    EXPECT_EQ(resolve(2), 0); // the used Arial has a negative id
    ASSERT_EQ(use(6, fontBody("Arial")), 0);
    EXPECT_EQ(resolve(2), 6);
    EXPECT_EQ(drain().size(), 2u); // both declarations are written
}

// ---------------------------------------------------------------- name matching

const std::vector<FontMapEntry> kNameMap = {
    {.table = 1, .name = "Arial", .mapTable = 1, .fontNumber = 1},
    {.table = 2, .name = "\xC9toile", .mapTable = 2, .fontNumber = 2},
    {.table = 3, .name = "Helvetica\\Arial\\Helv", .mapTable = 3, .fontNumber = 3, .alternates = 1},
    {.table = 4, .name = "Symbol", .mapTable = 4, .fontNumber = 4, .alternates = 1},
    {.table = 1, .name = "Both", .mapTable = 1, .fontNumber = 5},
    {.table = 4, .name = "Both", .mapTable = 4, .fontNumber = 6},
};

TEST_F(FontRecords, NormalisationComparesNamesAsTheMapHoldsThem) {
    open(0, kNameMap);
    struct Case {
        SdFontBody body;
        int16_t result;
        SdFontBody after;
    };
    const Case cases[] = {
        {fontBody("ARIAL"), 2, fontBody("ARIAL", 1, 0, 0, 1, 0, 18)},
        {fontBody("Arial Black"), 0, fontBody("Arial Black", 0, 0, 0, 0, 0, 24)},
        {fontBody("Ari"), 0, fontBody("Ari", 0, 0, 0, 0, 0, 16)},
        // Byte 201 against byte 233: only a to z are folded.
        {fontBody("\xE9toile"), 0, fontBody("\xE9toile", 0, 0, 0, 0, 0, 19)},
        {fontBody("\xC9TOILE"), 2, fontBody("\xC9TOILE", 2, 0, 0, 2, 0, 19)},
        {fontBody("helv", 3), 1, fontBody("helv\\Helvetica\\Arial", 3, 0, 0, 3, 1, 33)},
        {fontBody("Courier"), 0, fontBody("Courier", 0, 0, 0, 0, 0, 20)},
        // A name that holds a backslash is compared whole against each name.
        {fontBody("Helv\\Arial", 3), 0, fontBody("Helv\\Arial", 3, 0, 0, 0, 0, 23)},
        {fontBody("symbol"), 2, fontBody("symbol", 4, 0, 0, 4, 1, 19)},
        {fontBody("Both", 4), 1, fontBody("Both", 4, 0, 0, 6, 0, 17)},
        {fontBody("Both", 2), 2, fontBody("Both", 1, 0, 0, 5, 0, 17)},
    };
    for (const Case &c : cases) {
        SdFontBody body = c.body;
        EXPECT_EQ(SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr), c.result)
            << describeBody(c.body);
        EXPECT_TRUE(sameBody(body, c.after));
    }
}

TEST_F(FontRecords, ResolutionByNameComparesTheFirstNameWithEveryUsedName) {
    open(0, {});
    ASSERT_EQ(use(4, fontBody("Tms Rmn\\Times", 0, 0, 0, 0, 1)), 0);
    ASSERT_EQ(use(6, fontBody("", 0, 0, 0, 0, 1)), 0);
    ASSERT_EQ(use(8, fontBody("Arial Black")), 0);
    struct Case {
        int16_t id;
        SdFontBody body;
        int16_t resolved;
    };
    const Case cases[] = {
        {2, fontBody("Times\\Roman", 0, 0, 0, 0, 1), 4},
        {3, fontBody("Roman\\Times", 0, 0, 0, 0, 1), 0}, // only Roman is compared
        {5, fontBody("times"), 4},                       // one name against a list
        {7, fontBody("Arial"), 0},                       // not a prefix match
        {9, fontBody("ARIAL BLACK"), 8},
    };
    for (const Case &c : cases)
        ASSERT_EQ(declare(c.id, c.body), 0);
    for (const Case &c : cases)
        EXPECT_EQ(resolve(c.id), c.resolved) << bodyName(c.body);
}

// ---------------------------------------------------------------- loading at open

// Tables 0 to 6 (table 5 empty) hold one font each, of group 2 and font
// number 10 + the table's index: a fill with kind 2 into the used list shows
// which tables the load filled.
const std::vector<FontMapEntry> kProbeMap = {
    {.table = 0, .name = "T0", .mapTable = 0, .fontGroup = 2, .fontNumber = 10},
    {.table = 1, .name = "T1", .mapTable = 1, .fontGroup = 2, .fontNumber = 11},
    {.table = 2, .name = "T2", .mapTable = 2, .fontGroup = 2, .fontNumber = 12},
    {.table = 3, .name = "T3", .mapTable = 3, .fontGroup = 2, .fontNumber = 13},
    {.table = 4, .name = "T4", .mapTable = 4, .fontGroup = 2, .fontNumber = 14},
    {.table = 6, .name = "T6", .mapTable = 6, .fontGroup = 2, .fontNumber = 16},
};

// The names the loaded tables hold, "" for a table that holds none.
std::vector<std::string> probeTables() {
    EXPECT_EQ(put(sdInFontFill, std::array<int16_t, 1>{2}.data(), std::array<int16_t, 1>{2}.data()),
              0);
    std::vector<std::string> names;
    for (int16_t id = 10; id <= 16; ++id) {
        SdFontBody out{};
        int16_t wanted = id;
        EXPECT_GE(SDMQUERY(sdQueryUsedFont, &out, &wanted, nullptr), 0);
        names.push_back(bodyName(out));
    }
    return names;
}

const std::vector<std::string> kAllProbed = {"T0", "T1", "T2", "T3", "T4", "", "T6"};
const std::vector<std::string> kNoneProbed(7, "");

struct OpenCase {
    const char *what;
    Bytes (*make)();
    int16_t status;
    std::vector<std::string> probed;
};

Bytes probeFile(const DirectoryOrder &order) { return buildFontMap(kProbeMap, order); }
Bytes probeWithU16(size_t at, uint16_t value) {
    Bytes file = probeFile(kIndexOrder);
    patchU16(file, at, value);
    return file;
}
Bytes probeWithU32(size_t at, uint32_t value) {
    Bytes file = probeFile(kIndexOrder);
    patchU32(file, at, value);
    return file;
}

const OpenCase kOpenCases[] = {
    {"directory in index order", [] { return probeFile(kIndexOrder); }, 0, kAllProbed},
    {"directory in reverse order", [] { return probeFile({6, 5, 4, 3, 2, 1, 0}); }, 0, kAllProbed},
    {"other header words hold anything",
     [] {
         Bytes file = probeFile(kIndexOrder);
         patchU16(file, 2, 0xFFFF);
         patchU32(file, 8, 0xDEADBEEF);
         return file;
     },
     0, kAllProbed},
    {"table count 6", [] { return probeWithU16(0, 6); }, sdErrFontMapFormat, kNoneProbed},
    {"table count 8", [] { return probeWithU16(0, 8); }, sdErrFontMapFormat, kNoneProbed},
    {"empty file", [] { return Bytes{}; }, sdErrFontMapRead, kNoneProbed},
    {"11 bytes",
     [] {
         Bytes file = probeFile(kIndexOrder);
         file.resize(11);
         return file;
     },
     sdErrFontMapRead, kNoneProbed},
    {"directory shorter than seven entries", [] { return probeWithU32(4, 83); },
     sdErrFontMapFormat, kNoneProbed},
    {"a table named twice", [] { return probeWithU16(mapDirectoryEntryAt(5), 1); },
     sdErrFontMapFormat, kNoneProbed},
    {"table 3 at the end of the file",
     [] {
         Bytes file = probeFile(kIndexOrder);
         patchU32(file, mapDirectoryEntryAt(3) + 4, static_cast<uint32_t>(file.size()));
         return file;
     },
     sdErrFontMapRead, {"T0", "T1", "T2", "", "", "", ""}},
    {"table 3 behind the end of the file, listed first",
     [] {
         Bytes file = probeFile({3, 0, 1, 2, 4, 5, 6});
         patchU32(file, mapDirectoryEntryAt(0) + 4, static_cast<uint32_t>(file.size() + 100));
         return file;
     },
     sdErrFontMapRead, kNoneProbed},
    {"an empty table behind the end of the file",
     [] { return probeWithU32(mapDirectoryEntryAt(5) + 4, 0x7FFFFFFF); }, 0, kAllProbed},
    {"file ending inside the last table",
     [] {
         Bytes file = probeFile(kIndexOrder);
         file.resize(file.size() - 2); // table 6 keeps its words and "T"
         return file;
     },
     0, {"T0", "T1", "T2", "T3", "T4", "", "T"}},
    {"file ending inside the directory",
     [] {
         Bytes file = probeFile(kIndexOrder);
         file.resize(mapDirectoryEntryAt(4) + 3); // the zeros name table 0 again
         return file;
     },
     sdErrFontMapFormat, kNoneProbed},
};

TEST_F(FontRecords, OpenLoadsTheFontMapOrReportsWhyNot) {
    for (const OpenCase &c : kOpenCases) {
        SCOPED_TRACE(c.what);
        const std::string path = writeScratchFile(c.make());
        EXPECT_EQ(openPass(openRecord(path, 3)), c.status);
        // Whatever the load gave, the pass is open and usable.
        EXPECT_EQ(SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr), 2);
        EXPECT_EQ(probeTables(), c.probed);
        EXPECT_EQ(closePass(), 0);
    }
}

TEST_F(FontRecords, OpenWithAMissingFontMapIsNotFoundAndKeepsTheResolverValue) {
    const std::string missing = scratchDirectory() + "/no-such.map";
    for (int16_t resolverValue : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(resolverValue);
        EXPECT_EQ(openPass(openRecord(missing, 1, resolverValue)), sdErrFileNotFound);
        ASSERT_EQ(use(5, fontBody("Arial")), 0);
        ASSERT_EQ(declare(0, fontBody("Arial")), 0);
        ASSERT_EQ(declare(3, fontBody("Nothing")), 0);
        // The fall-back on font 0 is there only without a resolver value.
        EXPECT_EQ(resolve(3), resolverValue == 0 ? 5 : 0);
        EXPECT_EQ(drain().size(), 2u);
        EXPECT_EQ(closePass(), 0);
    }
}

} // namespace
} // namespace sdtest
