// The declared and used font lists: appending, the searches by id, name and
// class, resolution with its cache and fall-back, filling from the font map
// and handing a listed font back.  Operations called directly on a context.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_lists.h"
#include "fonts/font_test_support.h"

namespace sdtest {
namespace {

// One list entry as a walk reads it.
struct Listed {
    // Ids need be neither unique nor positive: an append stores duplicates and negative ids as
    // given, and it is the searches that pass over the negative ones.
    int16_t id;
    // The answer kept by a resolution. A fresh entry holds 0, and 0 counts as no kept answer.
    int16_t resolvedId;
    std::string name;
    bool operator==(const Listed &) const = default;
};

// googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Listed; without it a failed comparison of lists would print raw bytes.
void PrintTo(const Listed &entry, std::ostream *os) {
    *os << "{" << entry.id << ", " << entry.resolvedId << ", \"" << entry.name << "\"}";
}

class FontLists : public FontContextTest {
protected:
    // Derived fixtures call this first, because their own tests append to the lists that
    // sdInitFontLists sets up here.
    void SetUp() override {
        FontContextTest::SetUp();
        ASSERT_EQ(sdInitFontLists(ctx()), 0);
    }
    SdFontList &declared() { return ctx().declaredFonts; }
    SdFontList &used() { return ctx().usedFonts; }

    // The assertion ends this helper but not the calling test, so after a failed append the test
    // runs on with a shorter list and may report further mismatches.
    void addUsed(int16_t id, const SdFontBody &body) {
        const SdFontRecord record = fontRecord(id, body);
        ASSERT_EQ(sdAddUsedFont(ctx(), &record), 0);
    }
    void addUsed(int16_t id, const std::string &name) { addUsed(id, fontBody(name)); }
    // Declares without the stream: the list side of record 1001.
    void addDeclared(int16_t id, const SdFontBody &body) {
        const SdFontRecord record = fontRecord(id, body);
        ASSERT_EQ(sdAppendFont(&record, declared()), 0);
    }
    void addDeclared(int16_t id, const std::string &name) { addDeclared(id, fontBody(name)); }

    // Walks with the list's own cursor, rewound to offset 0, and so moves it: whatever an earlier
    // sdFindFontById left in cursor.current is lost. Tests that look at the found entry do so
    // before calling this or ids(). The offset is compared with the end first, so an empty list
    // gives an empty vector without a step being taken.
    static std::vector<Listed> listed(SdFontList &list) {
        std::vector<Listed> out;
        list.cursor.nextOffset = 0;
        while (list.cursor.nextOffset < list.cursor.end &&
               sdNextFontEntry(list.cursor, sdFontListMode))
            out.push_back({list.cursor.entryId, list.cursor.resolvedId, bodyName(list.cursor.current)});
        return out;
    }
    static std::vector<int16_t> ids(SdFontList &list) {
        std::vector<int16_t> out;
        for (const Listed &entry : listed(list))
            out.push_back(entry.id);
        return out;
    }
};

// ---------------------------------------------------------------- appending

TEST_F(FontLists, StartEmptyWithABlockEach) {
    for (SdFontList *list : {&declared(), &used()}) {
        EXPECT_NE(list->cursor.block, nullptr);
        EXPECT_EQ(list->cursor.end, 0);
        EXPECT_TRUE(listed(*list).empty());
    }
}

TEST_F(FontLists, AppendComputesTheLengthWordFromTheName) {
    // The length words passed in, 99 and 0, are both ignored. The stored one is 13 plus the name
    // length, so "Arial" gets 13 + 5 = 18.
    addUsed(4, fontBody("Arial", 1, 2, 3, 4, 0, 99));
    addUsed(5, fontBody("Tms", 0, 0, 0, 0, 1, 0));
    // An entry takes 17 bytes plus its name: 4 bytes ahead of the body, 12 bytes of body before
    // the name, and the closing NUL. Here that is 22 + 20 = 42.
    EXPECT_EQ(used().cursor.end, (17 + 5) + (17 + 3));
    // The find places the cursor on entry 4; the next check reads the body through cursor.current.
    ASSERT_TRUE(sdFindFontById(4, used()));
    EXPECT_TRUE(sameBody(used().cursor.current, fontBody("Arial", 1, 2, 3, 4, 0, 18)));
    EXPECT_EQ(listed(used()), (std::vector<Listed>{{4, 0, "Arial"}, {5, 0, "Tms"}}));
}

TEST_F(FontLists, AppendTakesANameWithoutNulAsItsFirst255Bytes) {
    // 256 characters fill the name field and leave no room for a NUL. The append cuts to 255 and
    // closes the name itself, and the entry after it shows that the next offset still comes out
    // right.
    addUsed(1, fontBody(std::string(256, 'W')));
    addUsed(2, "After");
    EXPECT_EQ(used().cursor.end, (17 + 255) + (17 + 5));
    EXPECT_EQ(listed(used()), (std::vector<Listed>{{1, 0, std::string(255, 'W')}, {2, 0, "After"}}));
}

TEST_F(FontLists, FailedAppendLeavesTheListAsItWas) {
    addUsed(1, "Arial");
    const SdFontRecord record = fontRecord(2, "Times");
    // The append grows the block by a resize; the first one from here on fails, before the end
    // offset has moved.
    sdFaultFailNth(sdFaultResize, 1);
    EXPECT_EQ(sdAddUsedFont(ctx(), &record), sdErrNoMemory);
    EXPECT_EQ(used().cursor.end, 17 + 5);
    EXPECT_EQ(ids(used()), (std::vector<int16_t>{1}));
}

TEST_F(FontLists, ListWithoutABlockStartsOne) {
    // Releasing takes the blocks away, so the next append has to allocate one instead of resizing.
    sdReleaseFontLists(ctx());
    addUsed(3, "Arial");
    EXPECT_EQ(ids(used()), (std::vector<int16_t>{3}));
}

TEST_F(FontLists, LongListIsWalkedToItsEnd) {
    // Far beyond 32767 bytes: every entry stays reachable.
    for (int16_t id = 0; id < 200; ++id)
        addUsed(id, std::string(250, 'L') + std::to_string(id));
    // 200 entries of 267 bytes plus 490 digits make 53890 bytes, past the range of a signed 16-bit
    // offset but within an unsigned one.
    ASSERT_GT(used().cursor.end, 32767);
    ASSERT_TRUE(sdFindFontById(199, used()));
    EXPECT_EQ(bodyName(used().cursor.current), std::string(250, 'L') + "199");
    // The lower-case query matches upper-case names, and since the names share their first 250
    // letters, the trailing digits decide.
    const SdFontBody wanted = fontBody(std::string(250, 'l') + "150");
    EXPECT_EQ(sdFindFontByName(&wanted, used()), 150);
}

// ---------------------------------------------------------------- searches

TEST_F(FontLists, FindByIdTakesTheFirstAndNeverANegativeId) {
    addUsed(5, "Arial");
    addUsed(5, "Times");
    addUsed(-3, "Negative");
    ASSERT_TRUE(sdFindFontById(5, used()));
    EXPECT_EQ(bodyName(used().cursor.current), "Arial");
    // Both entries with id 5 are in the list; offset 0 shows that the search stopped at the first.
    EXPECT_EQ(used().cursor.entryOffset, 0);
    EXPECT_FALSE(sdFindFontById(-3, used()));
    EXPECT_FALSE(sdFindFontById(6, used()));
}

TEST_F(FontLists, FindByName) {
    addUsed(-1, "Courier");                                  // never answers
    // The last argument, 1, marks the name as a list of alternatives separated by backslashes.
    // With 0 a backslash is an ordinary character of a single name.
    addUsed(1, fontBody("Helvetica\\Arial", 0, 0, 0, 0, 1));
    addUsed(2, "Courier");
    addUsed(3, fontBody("Tms Rmn", 0, 0, 0, 0, 1));
    addUsed(4, "Times New Roman");
    struct Case {
        SdFontBody body;
        int16_t expected;
    };
    // A query is reduced to its first name when it is marked as a list, then compared without
    // regard to case with each alternative of a marked entry. So "Arial\Swiss" finds the second
    // name of entry 1, while "Swiss\Arial" looks for Swiss alone and finds nothing.
    const Case cases[] = {
        {fontBody("COURIER"), 2},
        {fontBody("arial"), 1},                              // one name against a list
        {fontBody("Arial\\Swiss", 0, 0, 0, 0, 1), 1},        // the body's first name
        {fontBody("Swiss\\Arial", 0, 0, 0, 0, 1), -1},
        {fontBody("tms rmn"), 3},
        {fontBody("Times"), -1},                             // whole names only
        {fontBody("Times New Roman\\Times", 0, 0, 0, 0, 0), -1}, // single names compare whole
        {fontBody(""), -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sdFindFontByName(&c.body, used()), c.expected) << bodyName(c.body);
}

class FontClassSearch : public FontLists {
protected:
    void SetUp() override {
        FontLists::SetUp();
        // In table 2, Times New Roman is the exact partner for class 1 and group 3. Times carries
        // class 2 and group 4, which act as wildcards: they accept a request for another class or
        // group, but only after the exact pass has failed.
        ASSERT_EQ(load({
                      {.table = 2, .name = "Times New Roman", .mapTable = 2, .fontClass = 1,
                       .fontGroup = 3},
                      {.table = 2, .name = "Times", .mapTable = 2, .fontClass = 2, .fontGroup = 4},
                      {.table = 3, .name = "Courier", .mapTable = 3, .fontClass = 1, .fontGroup = 3},
                  }),
                  0);
    }
    // Table 2, class 1, group 3. The name itself is in neither the map nor the used lists of these
    // tests, so an answer can come only from the class search.
    const SdFontBody tmsRmn = fontBody("Tms Rmn", 2, 1, 3);
};

TEST_F(FontClassSearch, ExactClassAndGroupWinOverTheWildcards) {
    // Times is listed first on purpose: a single pass accepting wildcards would return 9.
    addUsed(9, "Times");
    addUsed(4, "Times New Roman");
    EXPECT_EQ(sdFindFontByClass(ctx(), &tmsRmn, used()), 4);
}

TEST_F(FontClassSearch, WildcardsAnswerInTheSecondPass) {
    addUsed(9, "Times");
    addUsed(2, "Courier"); // same class and group, but in another table
    EXPECT_EQ(sdFindFontByClass(ctx(), &tmsRmn, used()), 9);
}

TEST_F(FontClassSearch, NothingWithoutAMatchingEntryOrTable) {
    addUsed(9, "Times");
    const SdFontBody otherGroup = fontBody("Tms Rmn", 2, 1, 5); // group 5: only Times via 4
    EXPECT_EQ(sdFindFontByClass(ctx(), &otherGroup, used()), 9);
    const SdFontBody otherClass = fontBody("Tms Rmn", 3, 3, 3); // table 3 holds class 1 only
    EXPECT_EQ(sdFindFontByClass(ctx(), &otherClass, used()), -1);
    const SdFontBody emptyTable = fontBody("Tms Rmn", 4, 1, 3);
    EXPECT_EQ(sdFindFontByClass(ctx(), &emptyTable, used()), -1);
    const SdFontBody noTable = fontBody("Tms Rmn", 9, 1, 3);
    EXPECT_EQ(sdFindFontByClass(ctx(), &noTable, used()), -1);
}

TEST_F(FontClassSearch, NegativeUsedIdsAreSkipped) {
    // The exact pass reaches Times New Roman, but its used id is negative and cannot be an answer,
    // so the search carries on to the wildcard pass and returns 9.
    addUsed(-4, "Times New Roman");
    addUsed(9, "Times");
    EXPECT_EQ(sdFindFontByClass(ctx(), &tmsRmn, used()), 9);
}

// ---------------------------------------------------------------- resolution

TEST_F(FontLists, ResolveByNameAndKeepTheAnswer) {
    addUsed(7, "ARIAL");
    addDeclared(3, "arial");
    // The first call searches the used list by name and writes 7 into the declared entry; the
    // second finds it there.
    EXPECT_EQ(sdResolveFont(ctx(), 3), 7);
    EXPECT_EQ(listed(declared()), (std::vector<Listed>{{3, 7, "arial"}}));
    EXPECT_EQ(sdResolveFont(ctx(), 3), 7);
}

TEST_F(FontLists, ResolveAnswersFromTheKeptIdWithoutSearching) {
    addUsed(7, "Arial");
    addDeclared(3, "Arial");
    ASSERT_EQ(sdResolveFont(ctx(), 3), 7);
    // Rename the used font: only a search would notice.
    auto *bytes = static_cast<uint8_t *>(sdMemLock(used().cursor.block));
    ASSERT_NE(bytes, nullptr);
    // Offset 16 is the first letter of the first entry's name, after 4 bytes of entry and 12 of
    // body. The name becomes "Xrial", so a new search by name would no longer give 7.
    bytes[16] = 'X';
    sdMemUnlock(used().cursor.block);
    EXPECT_EQ(sdResolveFont(ctx(), 3), 7);
}

TEST_F(FontLists, ResolveRefusesANegativeId) {
    addDeclared(-2, "Arial");
    addUsed(1, "Arial");
    EXPECT_EQ(sdResolveFont(ctx(), -2), sdErrBadFontId);
}

TEST_F(FontLists, UnknownOrUnresolvedFontFallsBackOnFontZero) {
    EXPECT_EQ(sdResolveFont(ctx(), 8), 0); // nothing declared at all
    addUsed(5, "Arial");
    addDeclared(0, "Arial");
    addDeclared(3, "Nothing");
    // Id 8 is undeclared, so font 0 is resolved in its place: "Arial" leads to used font 5. That
    // answer is kept in the entry of font 0, as the list below shows.
    EXPECT_EQ(sdResolveFont(ctx(), 8), 5);
    EXPECT_EQ(sdResolveFont(ctx(), 3), 5);
    // The fall-back is not kept as the font's own answer.
    EXPECT_EQ(listed(declared()),
              (std::vector<Listed>{{0, 5, "Arial"}, {3, 0, "Nothing"}}));
}

TEST_F(FontLists, FontZeroUnresolvedAnswersZero) {
    addDeclared(0, "Nothing");
    addDeclared(3, "Else");
    EXPECT_EQ(sdResolveFont(ctx(), 3), 0);
    EXPECT_EQ(sdResolveFont(ctx(), 0), 0);
}

TEST_F(FontLists, ResolutionToZeroIsNotKept) {
    addUsed(0, "Arial");
    addDeclared(3, "Arial");
    // The search does succeed, with used id 0, but that value in the entry cannot be told from an
    // unresolved one, so a later call searches again.
    EXPECT_EQ(sdResolveFont(ctx(), 3), 0);
    EXPECT_EQ(listed(declared()), (std::vector<Listed>{{3, 0, "Arial"}}));
}

TEST_F(FontClassSearch, ResolveThroughTheMapInTwoPasses) {
    addDeclared(6, tmsRmn);
    addUsed(9, "Times");
    addUsed(4, "Times New Roman");
    EXPECT_EQ(sdResolveFont(ctx(), 6), 4);
    EXPECT_EQ(listed(declared()).at(0).resolvedId, 4);
}

TEST_F(FontClassSearch, ResolveThroughTheWildcards) {
    addDeclared(6, tmsRmn);
    addUsed(9, "Times");
    EXPECT_EQ(sdResolveFont(ctx(), 6), 9);
}

TEST_F(FontClassSearch, NoClassSearchOutsideTablesOneToSix) {
    addDeclared(6, fontBody("Tms Rmn", 0, 1, 3));
    addUsed(9, "Times");
    // Table 0 rules out the class search that would have found 9, and with no font 0 declared the
    // fall-back ends in 0.
    EXPECT_EQ(sdResolveFont(ctx(), 6), 0);
}

TEST_F(FontClassSearch, ResolverValueTurnsOffClassSearchAndFallBack) {
    ctx().fontResolverValue = 1;
    addUsed(9, "Times");
    addUsed(5, "Arial");
    addDeclared(0, "Arial");
    addDeclared(6, tmsRmn);
    // Without the resolver value this would be 9 through the wildcards, or 5 through font 0; with
    // it, a declared font whose name is not found gives -1.
    EXPECT_EQ(sdResolveFont(ctx(), 6), -1);
    EXPECT_EQ(sdResolveFont(ctx(), 0), 5);    // by name still
    EXPECT_EQ(sdResolveFont(ctx(), 12), 5);   // an undeclared id still falls back
}

// ---------------------------------------------------------------- filling

class FontFill : public FontLists {
protected:
    void SetUp() override {
        FontLists::SetUp();
        ASSERT_EQ(load({
                      {.table = 0, .name = "Zero A", .fontGroup = 3, .fontNumber = 10},
                      {.table = 0, .name = "Zero B", .fontGroup = 4, .fontNumber = -1},
                      {.table = 0, .name = "Zero other", .fontGroup = 1, .fontNumber = 12},
                      {.table = 1, .name = "One A", .fontGroup = 3, .fontNumber = 13},
                      {.table = 1, .name = "One B", .fontGroup = 5, .fontNumber = 14},
                      {.table = 1, .name = "One C", .fontGroup = 4, .fontNumber = 15},
                      {.table = 1, .name = "One D", .fontGroup = 3, .fontNumber = 16},
                  }),
                  0);
    }
};

TEST_F(FontFill, SequentialIdsInTableAndEntryOrder) {
    // A fill takes the entries whose group equals the kind asked for, plus those of group 4. Kind
    // 3 therefore leaves out "Zero other" (group 1) and "One B" (group 5), and the ids count the
    // fonts taken, not the map entries.
    EXPECT_EQ(sdFillFontLists(ctx(), sdFontTargetUsed, 3), 0);
    EXPECT_EQ(listed(used()), (std::vector<Listed>{{1, 0, "Zero A"},
                                                   {2, 0, "Zero B"},
                                                   {3, 0, "One A"},
                                                   {4, 0, "One C"},
                                                   {5, 0, "One D"}}));
    EXPECT_TRUE(listed(declared()).empty());
}

TEST_F(FontFill, NumberedIdsSkipNegativeNumbers) {
    EXPECT_EQ(sdFillFontLists(ctx(), sdFontTargetUsed, 2), 0);
    // Group 2 is in no entry: only the group-4 entries, Zero B's number is -1.
    EXPECT_EQ(ids(used()), (std::vector<int16_t>{15}));
}

TEST_F(FontFill, OtherKindsGiveIdZero) {
    EXPECT_EQ(sdFillFontLists(ctx(), sdFontTargetUsed, 1), 0);
    EXPECT_EQ(listed(used()), (std::vector<Listed>{{0, 0, "Zero B"}, {0, 0, "Zero other"},
                                                   {0, 0, "One C"}}));
    // Three entries share id 0, so the find returns the first. Its body still carries the map's
    // group 4 and number -1, with length word 13 + 6 = 19.
    ASSERT_TRUE(sdFindFontById(0, used()));
    EXPECT_TRUE(sameBody(used().cursor.current, fontBody("Zero B", 1, 0, 4, -1, 0, 19)));
}

TEST_F(FontFill, UnknownTargetAddsNothing) {
    EXPECT_EQ(sdFillFontLists(ctx(), 3, 1), sdErrBadListKind);
    EXPECT_EQ(sdFillFontLists(ctx(), 0, 3), sdErrBadListKind);
    EXPECT_TRUE(listed(used()).empty());
    EXPECT_TRUE(listed(declared()).empty());
}

TEST_F(FontFill, FailedAppendIsReportedAndTheFillGoesOn) {
    // The second font is lost (its id is spent all the same); the later
    // successes neither stop the fill nor hide the loss.
    sdFaultFailNth(sdFaultResize, 2);
    EXPECT_EQ(sdFillFontLists(ctx(), sdFontTargetUsed, 3), sdErrNoMemory);
    EXPECT_EQ(ids(used()), (std::vector<int16_t>{1, 3, 4, 5}));
}

TEST_F(FontLists, UnknownTargetOverAMapWithoutTheGroupIsNoError) {
    ASSERT_EQ(load({{.table = 2, .name = "Arial", .fontGroup = 3}}), 0);
    // The target is looked at when a font is to be appended. Kind 1 selects nothing from this map,
    // so the bad target goes unnoticed; kind 3 selects Arial and reports it.
    EXPECT_EQ(sdFillFontLists(ctx(), 3, 1), 0);
    EXPECT_EQ(sdFillFontLists(ctx(), 3, 3), sdErrBadListKind);
}

// ---------------------------------------------------------------- handing back

class FontLookup : public FontLists {
protected:
    // The result and the 268 bytes handed back, from a buffer full of junk.
    int16_t lookUp(int16_t id, SdFontBody &out) {
        std::array<uint8_t, sizeof(SdFontBody)> buffer;
        // The junk makes it visible whether sdLookupFont clears the buffer itself, even when it
        // finds no font.
        buffer.fill(0xAA);
        const int16_t result = sdLookupFont(buffer.data(), id, used());
        std::memcpy(&out, buffer.data(), sizeof out);
        return result;
    }
};

TEST_F(FontLookup, HandsBackTheFirstNameOfAnAlternativesList) {
    addUsed(2, fontBody("Helvetica\\Arial", 1, 2, 3, 4, 1));
    addUsed(3, fontBody("Helvetica", 1, 2, 3, 4, 1));
    addUsed(4, fontBody("\\Arial", 1, 2, 3, 4, 1));
    addUsed(5, fontBody("Plain\\Name", 1, 2, 3, 4, 0));
    SdFontBody out;
    // The result is the length of the name handed back. Cutting the list to "Helvetica" also
    // clears the alternatives mark and recomputes the length word, 13 + 9 = 22.
    EXPECT_EQ(lookUp(2, out), 9);
    EXPECT_TRUE(sameBody(out, fontBody("Helvetica", 1, 2, 3, 4, 0, 22)));
    // A marked entry with just one name is treated alike: the mark is cleared although no text is
    // removed.
    EXPECT_EQ(lookUp(3, out), 9);
    EXPECT_TRUE(sameBody(out, fontBody("Helvetica", 1, 2, 3, 4, 0, 22)));
    EXPECT_EQ(lookUp(4, out), 0); // an empty first name
    EXPECT_TRUE(sameBody(out, fontBody("", 1, 2, 3, 4, 0, 13)));
    EXPECT_EQ(lookUp(5, out), 10); // a single name is handed back whole
    EXPECT_TRUE(sameBody(out, fontBody("Plain\\Name", 1, 2, 3, 4, 0, 23)));
}

TEST_F(FontLookup, MissingOrNegativeIdLeavesAZeroBuffer) {
    addUsed(-1, "Negative");
    addUsed(1, "Arial");
    SdFontBody out;
    // A missing font and an empty name both return 0; the zeroed body tells them apart. A negative
    // id is an error even though such an entry is in the list.
    EXPECT_EQ(lookUp(9, out), 0);
    EXPECT_TRUE(sameBody(out, SdFontBody{}));
    EXPECT_EQ(lookUp(-1, out), sdErrBadFontId);
    EXPECT_TRUE(sameBody(out, SdFontBody{}));
}

TEST_F(FontLookup, EmptyNameInASingleEntry) {
    addUsed(1, fontBody("", 1, 0, 0, 0, 1));
    SdFontBody out;
    EXPECT_EQ(lookUp(1, out), 0);
    EXPECT_EQ(out.alternates, 1); // nothing to cut
}

} // namespace
} // namespace sdtest
