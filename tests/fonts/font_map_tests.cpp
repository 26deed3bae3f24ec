// Loading the font-map file into its seven tables, and walking a table or a
// list entry by entry, whatever the file holds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_test_support.h"
#include "platform/memblock.h"

namespace sdtest {
namespace {

using Names = std::vector<std::string>;

const std::vector<FontMapEntry> kSampleEntries = {
    {.table = 0, .name = "System", .mapTable = 0, .fontClass = 0, .fontGroup = 4, .fontNumber = 1},
    {.table = 1, .name = "Arial", .mapTable = 1, .fontClass = 2, .fontGroup = 3, .fontNumber = 20},
    {.table = 1, .name = "Helvetica\\Arial", .mapTable = 1, .fontClass = 2, .fontGroup = 3,
     .fontNumber = 21, .alternates = 1},
    {.table = 3, .name = "Courier", .mapTable = 3, .fontClass = 1, .fontGroup = 2, .fontNumber = -5},
    {.table = 6, .name = "Symbol", .mapTable = 6, .fontClass = 7, .fontGroup = 8, .fontNumber = 9},
};

class FontMapLoad : public FontContextTest {
protected:
    // Loading again gives the same status: the first load closed the file
    // and left nothing that changes the outcome.
    void expectLoadRepeats(const std::string &path, int16_t status) {
        sdReleaseFontMap(ctx());
        EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), status) << "second load of " << path;
    }
    bool allTablesEmpty() {
        for (const SdFontCursor &table : ctx().fontMap.tables) {
            if (table.block != nullptr || table.end != 0)
                return false;
        }
        return true;
    }
};

// ---------------------------------------------------------------- loading

class FontMapDirectoryOrder : public FontMapLoad,
                              public ::testing::WithParamInterface<DirectoryOrder> {};

TEST_P(FontMapDirectoryOrder, LoadsEveryTableWhateverTheDirectoryOrder) {
    const std::string path = writeFontMap(kSampleEntries, GetParam());
    ASSERT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);

    EXPECT_EQ(tableNames(0), (Names{"System"}));
    EXPECT_EQ(tableNames(1), (Names{"Arial", "Helvetica\\Arial"}));
    EXPECT_EQ(tableNames(2), Names{});
    EXPECT_EQ(tableNames(3), (Names{"Courier"}));
    EXPECT_EQ(tableNames(4), Names{});
    EXPECT_EQ(tableNames(5), Names{});
    EXPECT_EQ(tableNames(6), (Names{"Symbol"}));

    const std::vector<SdFontBody> table1 = walk(ctx().fontMap.tables[1], sdFontMapMode);
    ASSERT_EQ(table1.size(), 2u);
    const SdFontBody &alternates = table1[1];
    EXPECT_EQ(alternates.entryLength, 13 + 15);
    EXPECT_EQ(alternates.mapTable, 1);
    EXPECT_EQ(alternates.fontClass, 2);
    EXPECT_EQ(alternates.fontGroup, 3);
    EXPECT_EQ(alternates.fontNumber, 21);
    EXPECT_EQ(alternates.alternates, 1);
    EXPECT_EQ(walk(ctx().fontMap.tables[3], sdFontMapMode).at(0).fontNumber, -5);
    expectLoadRepeats(path, 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, FontMapDirectoryOrder,
                         ::testing::Values(kIndexOrder, DirectoryOrder{6, 5, 4, 3, 2, 1, 0},
                                           DirectoryOrder{3, 0, 6, 1, 5, 2, 4}));

TEST_F(FontMapLoad, WalkLeavesTheCursorOnTheLastEntry) {
    ASSERT_EQ(load(kSampleEntries), 0);
    SdFontCursor &table = ctx().fontMap.tables[1];
    ASSERT_EQ(walk(table, sdFontMapMode).size(), 2u);
    EXPECT_EQ(table.entryOffset, 13 + 5);
    EXPECT_EQ(table.nextOffset, table.end);
    EXPECT_EQ(table.end, (13 + 5) + (13 + 15));
}

TEST_F(FontMapLoad, HeaderWordsBesidesTheCountAndTheDirectorySizeAreNotInterpreted) {
    Bytes file = buildFontMap(kSampleEntries);
    patchU16(file, 2, 0xBEEF);
    patchU32(file, 8, 0xFFFFFFFF);
    ASSERT_EQ(sdLoadFontMap(ctx(), writeScratchFile(file).c_str()), 0);
    EXPECT_EQ(tableNames(1), (Names{"Arial", "Helvetica\\Arial"}));
}

TEST_F(FontMapLoad, BytesBehindTheSeventhDirectoryEntryAreReadAndIgnored) {
    Bytes file = buildFontMap(kSampleEntries);
    const size_t directoryEnd = mapDirectoryEntryAt(7);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(directoryEnd), 12, 0x06);
    patchU32(file, 4, 84 + 12);
    for (size_t i = 0; i < 7; ++i) {
        const size_t offsetField = mapDirectoryEntryAt(i) + 4;
        uint32_t offset = 0;
        std::memcpy(&offset, file.data() + offsetField, 4);
        patchU32(file, offsetField, offset + 12);
    }
    ASSERT_EQ(sdLoadFontMap(ctx(), writeScratchFile(file).c_str()), 0);
    EXPECT_EQ(tableNames(6), (Names{"Symbol"}));
}

TEST_F(FontMapLoad, MissingFileIsNotFound) {
    const std::string path = scratchDirectory() + "/absent.map";
    EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), sdErrFileNotFound);
    EXPECT_TRUE(allTablesEmpty());
}

struct BrokenFile {
    const char *what;
    Bytes (*make)();
    int16_t status;
};

Bytes sampleFile() { return buildFontMap(kSampleEntries); }
Bytes prefixOfSample(size_t bytes) {
    const Bytes file = sampleFile();
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(bytes));
}
Bytes withU16(size_t at, uint16_t value) {
    Bytes file = sampleFile();
    patchU16(file, at, value);
    return file;
}
Bytes withU32(size_t at, uint32_t value) {
    Bytes file = sampleFile();
    patchU32(file, at, value);
    return file;
}

const BrokenFile kBrokenFiles[] = {
    {"table count 6", [] { return withU16(0, 6); }, sdErrFontMapFormat},
    {"table count 8", [] { return withU16(0, 8); }, sdErrFontMapFormat},
    {"empty file", [] { return Bytes{}; }, sdErrFontMapRead},
    {"11 bytes", [] { return prefixOfSample(11); }, sdErrFontMapRead},
    {"header only", [] { return prefixOfSample(12); }, sdErrFontMapRead},
    {"directory size 0", [] { return withU32(4, 0); }, sdErrFontMapFormat},
    {"directory size 83", [] { return withU32(4, 83); }, sdErrFontMapFormat},
    {"directory size 32768", [] { return withU32(4, 32768); }, sdErrFontMapFormat},
    {"directory size 2^32-1", [] { return withU32(4, 0xFFFFFFFF); }, sdErrFontMapFormat},
    {"table index 7", [] { return withU16(mapDirectoryEntryAt(3), 7); }, sdErrFontMapFormat},
    {"table index 0xFFFF", [] { return withU16(mapDirectoryEntryAt(0), 0xFFFF); },
     sdErrFontMapFormat},
    {"table index named twice", [] { return withU16(mapDirectoryEntryAt(6), 2); },
     sdErrFontMapFormat},
    {"table size 32768", [] { return withU32(mapDirectoryEntryAt(5) + 8, 32768); },
     sdErrFontMapFormat},
    {"table offset 2^31", [] { return withU32(mapDirectoryEntryAt(4) + 4, 0x80000000u); },
     sdErrFontMapFormat},
    // The end of the file inside the directory: the missing entries are
    // zeros, which name table 0 a second time.
    {"cut after three directory entries", [] { return prefixOfSample(mapDirectoryEntryAt(3)); },
     sdErrFontMapFormat},
    {"cut after four directory entries", [] { return prefixOfSample(mapDirectoryEntryAt(4)); },
     sdErrFontMapFormat},
    {"cut inside the fourth directory entry",
     [] { return prefixOfSample(mapDirectoryEntryAt(3) + 7); }, sdErrFontMapFormat},
    {"cut after six directory entries", [] { return prefixOfSample(mapDirectoryEntryAt(6)); },
     sdErrFontMapFormat},
};

TEST_F(FontMapLoad, BrokenFilesAreRefusedAndLoadNothing) {
    for (const BrokenFile &broken : kBrokenFiles) {
        SCOPED_TRACE(broken.what);
        const std::string path = writeScratchFile(broken.make());
        EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), broken.status);
        EXPECT_TRUE(allTablesEmpty());
        expectLoadRepeats(path, broken.status);
    }
}

TEST_F(FontMapLoad, ShortDirectoryReadIsAcceptedAndTheRestStaysZero) {
    // Announces a directory longer than the file: the read stops at its end,
    // the seven entries are whole, the rest is not interpreted.
    Bytes file = sampleFile();
    patchU32(file, 4, static_cast<uint32_t>(file.size()));
    ASSERT_EQ(sdLoadFontMap(ctx(), writeScratchFile(file).c_str()), 0);
    EXPECT_EQ(tableNames(3), (Names{"Courier"}));
}

TEST_F(FontMapLoad, TableBehindTheEndOfTheFileFailsAfterTheTablesBeforeIt) {
    Bytes file = sampleFile();
    // Table 3 (fourth in directory order) lies behind the end of the file.
    patchU32(file, mapDirectoryEntryAt(3) + 4, static_cast<uint32_t>(file.size()));
    const std::string path = writeScratchFile(file);
    EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), sdErrFontMapRead);
    EXPECT_EQ(tableNames(0), (Names{"System"}));
    EXPECT_EQ(tableNames(1), (Names{"Arial", "Helvetica\\Arial"}));
    for (size_t t = 3; t < 7; ++t) {
        EXPECT_EQ(ctx().fontMap.tables[t].block, nullptr) << "table " << t;
        EXPECT_EQ(ctx().fontMap.tables[t].end, 0) << "table " << t;
    }
    expectLoadRepeats(path, sdErrFontMapRead);
}

TEST_F(FontMapLoad, DirectoryCutOffByTheEndOfTheFileLoadsWhenItsZerosNameTheLastTable) {
    // Six entries name tables 1 to 6 (all empty); the file ends before or
    // inside the seventh, whose zeros name table 0, empty.
    const DirectoryOrder order{1, 2, 3, 4, 5, 6, 0};
    const Bytes whole = buildFontMapFile(FontTables{}, order);
    for (const size_t cut : {mapDirectoryEntryAt(6), mapDirectoryEntryAt(6) + 2,
                             mapDirectoryEntryAt(6) + 11}) {
        SCOPED_TRACE(::testing::Message() << "file of " << cut << " bytes");
        const std::string path =
            writeScratchFile(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        sdReleaseFontMap(ctx());
        ASSERT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);
        for (const SdFontCursor &table : ctx().fontMap.tables) {
            EXPECT_NE(table.block, nullptr);
            EXPECT_EQ(table.end, 0);
        }
        expectLoadRepeats(path, 0);
    }
}

TEST_F(FontMapLoad, DirectoryCutOffInsideAnOffsetReadsTheMissingBytesAsZero) {
    // Entry 7 names table 6 and the file ends after its offset's low byte:
    // offset and size read as that byte and zeros, a table of size 0.
    const DirectoryOrder order{0, 1, 2, 3, 4, 5, 6};
    Bytes file = buildFontMapFile(FontTables{}, order);
    patchU32(file, mapDirectoryEntryAt(6) + 8, 7); // would be cut off anyway
    file.resize(mapDirectoryEntryAt(6) + 5);
    ASSERT_EQ(sdLoadFontMap(ctx(), writeScratchFile(file).c_str()), 0);
    EXPECT_EQ(ctx().fontMap.tables[6].end, 0);
}

TEST_F(FontMapLoad, FileEndingInsideATableLoadsItWithTheMissingBytesZero) {
    // Table 6 comes last in the file: cut it after its first 5 bytes (its
    // length word, its table word and the low byte of its class).
    Bytes file = sampleFile();
    const size_t table6Size = 13 + 6;
    file.resize(file.size() - table6Size + 5);
    const std::string path = writeScratchFile(file);
    ASSERT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);

    SdFontCursor &table6 = ctx().fontMap.tables[6];
    ASSERT_NE(table6.block, nullptr);
    ASSERT_EQ(table6.end, static_cast<int32_t>(table6Size));
    const auto *bytes = static_cast<const uint8_t *>(sdMemLock(table6.block));
    ASSERT_NE(bytes, nullptr);
    const Bytes held(bytes, bytes + table6Size);
    sdMemUnlock(table6.block);
    Bytes expected(table6Size, 0);
    expected[0] = static_cast<uint8_t>(table6Size);
    expected[2] = 6;
    expected[4] = 7;
    EXPECT_EQ(held, expected);
    // What the zeros make of the entry: its words up to the cut, no name.
    const std::vector<SdFontBody> read = walk(table6, sdFontMapMode);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].mapTable, 6);
    EXPECT_EQ(read[0].fontClass, 7);
    EXPECT_EQ(read[0].fontGroup, 0);
    EXPECT_EQ(bodyName(read[0]), "");
    // The tables before it in the file are whole.
    EXPECT_EQ(tableNames(3), (Names{"Courier"}));
    expectLoadRepeats(path, 0);
}

TEST_F(FontMapLoad, TableBeginningAtTheEndOfTheFileFailsAndIsLeftEmpty) {
    // Table 6 comes last: a file that ends where it begins.
    Bytes file = sampleFile();
    file.resize(file.size() - (13 + 6));
    const std::string path = writeScratchFile(file);
    EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), sdErrFontMapRead);
    EXPECT_EQ(ctx().fontMap.tables[6].block, nullptr);
    EXPECT_EQ(ctx().fontMap.tables[6].end, 0);
    EXPECT_EQ(tableNames(3), (Names{"Courier"}));
    expectLoadRepeats(path, sdErrFontMapRead);
}

TEST_F(FontMapLoad, ReleaseLeavesEveryTableEmpty) {
    ASSERT_EQ(load(kSampleEntries), 0);
    sdReleaseFontMap(ctx());
    EXPECT_TRUE(allTablesEmpty());
    EXPECT_TRUE(walk(ctx().fontMap.tables[1], sdFontMapMode).empty());
}

// ---------------------------------------------------------------- failures of the system

struct LoaderFault {
    const char *what;
    SdFaultOp op;
    int32_t nth;
    int32_t shortTo; // < 0: the call fails; else it moves at most this many bytes
    int16_t status;
    int loadedTables; // tables, in directory order, that hold their data afterwards
    // The directory's order; none: index order.  A table that begins where
    // the last read ended is read with no seek, so the seek cases list
    // table 1 first: every table with data then needs its own.
    const DirectoryOrder *order = nullptr;
};

constexpr DirectoryOrder kTableOneFirst{1, 0, 2, 3, 4, 5, 6};

// The map below has data in tables 0, 1 and 2 only; allocations: 1 file
// record, 2 directory, 3.. the tables in directory order; reads: 1 header,
// 2 directory, 3.. the tables of nonzero size; seeks (table 1 listed
// first): 1 the start, 2 table 1, 3 table 0, 4 table 2.  A short transfer is a read
// the system cuts short: the read goes on, and the load is whole.
const LoaderFault kLoaderFaults[] = {
    {"file record allocation", sdFaultAlloc, 1, -1, sdErrNoMemory, 0},
    {"open", sdFaultOpen, 1, -1, sdErrFileNotFound, 0},
    {"seek to the start", sdFaultSeek, 1, -1, sdErrParam, 0},
    {"header read", sdFaultRead, 1, -1, sdErrFontMapRead, 0},
    {"header read short", sdFaultRead, 1, 11, 0, 7},
    {"directory allocation", sdFaultAlloc, 2, -1, sdErrNoMemory, 0},
    {"directory read", sdFaultRead, 2, -1, sdErrFontMapRead, 0},
    {"directory read short of its entries", sdFaultRead, 2, 40, 0, 7},
    {"directory read short inside the last entry", sdFaultRead, 2, 81, 0, 7},
    {"first table allocation", sdFaultAlloc, 3, -1, sdErrNoMemory, 0},
    {"second table allocation", sdFaultAlloc, 4, -1, sdErrNoMemory, 1},
    {"first table read", sdFaultRead, 3, -1, sdErrFontMapRead, 0},
    {"third table read", sdFaultRead, 5, -1, sdErrFontMapRead, 2},
    {"third table read short", sdFaultRead, 5, 3, 0, 7},
    {"first table read short by one byte", sdFaultRead, 3, 12, 0, 7},
    {"first table read moving nothing at first", sdFaultRead, 3, 0, 0, 7},
    {"seek to the first table", sdFaultSeek, 2, -1, sdErrFontMapRead, 0, &kTableOneFirst},
    {"seek to the third table", sdFaultSeek, 4, -1, sdErrFontMapRead, 2, &kTableOneFirst},
    {"close", sdFaultClose, 1, -1, 0, 7},
};

TEST_F(FontMapLoad, EverySystemFailureHasItsStatusAndLeavesNothingBehind) {
    const std::vector<FontMapEntry> entries = {
        {.table = 0, .name = "Zero", .mapTable = 0},
        {.table = 1, .name = "One", .mapTable = 1},
        {.table = 2, .name = "Two", .mapTable = 2},
    };
    for (const LoaderFault &fault : kLoaderFaults) {
        SCOPED_TRACE(fault.what);
        const std::string path =
            writeFontMap(entries, fault.order != nullptr ? *fault.order : kIndexOrder);
        sdReleaseFontMap(ctx());
        sdFaultReset();
        if (fault.shortTo < 0)
            sdFaultFailNth(fault.op, fault.nth);
        else
            sdFaultShortNth(fault.op, fault.nth, fault.shortTo);
        EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), fault.status);
        sdFaultReset();
        for (int t = 0; t < 7; ++t) {
            const bool loaded = t < fault.loadedTables;
            EXPECT_EQ(ctx().fontMap.tables[static_cast<size_t>(t)].block != nullptr, loaded)
                << "table " << t;
        }
        if (fault.op != sdFaultClose)
            expectLoadRepeats(path, 0);
    }
}

TEST_F(FontMapLoad, TableWhoseSeekFailsIsLeftEmptyAndThePassFindsNothingInIt) {
    // A seek that fails would read another table's bytes in its place:
    // table 2, listed first, would get table 1's, which lie where the
    // directory ends.
    const std::string path = writeFontMap({{.table = 1, .name = "Helvetica", .mapTable = 1},
                                           {.table = 2, .name = "Courier", .mapTable = 2}},
                                          DirectoryOrder{0, 2, 1, 3, 4, 5, 6});
    sdFaultFailNth(sdFaultSeek, 2); // the start's, then table 2's
    EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), sdErrFontMapRead);
    sdFaultReset();
    EXPECT_EQ(ctx().fontMap.tables[2].block, nullptr);
    EXPECT_EQ(tableNames(2), Names{});
    EXPECT_EQ(tableNames(1), Names{});
    expectLoadRepeats(path, 0);
    EXPECT_EQ(tableNames(1), (Names{"Helvetica"}));
    EXPECT_EQ(tableNames(2), (Names{"Courier"}));
}

// Every table's bytes as loaded, for comparing two loads.
std::array<Bytes, 7> tableBytes(const SdContext &ctx) {
    std::array<Bytes, 7> all;
    for (size_t t = 0; t < all.size(); ++t) {
        const SdFontCursor &table = ctx.fontMap.tables[t];
        if (table.block == nullptr)
            continue;
        const auto *bytes = static_cast<const uint8_t *>(sdMemLock(table.block));
        if (bytes == nullptr)
            continue;
        all[t].assign(bytes, bytes + sdMemLength(table.block));
        sdMemUnlock(table.block);
    }
    return all;
}

TEST_F(FontMapLoad, SeeksOnlyToATableThatDoesNotBeginWhereTheLastReadEnded) {
    // Tables written one after the other are read with the start's seek
    // alone; in any other order each table with data that does not follow
    // the last one read is sought, and the tables load the same either way.
    const std::vector<FontMapEntry> entries = kSampleEntries;
    const std::string inOrder = writeFontMap(entries);
    sdFaultReset();
    ASSERT_EQ(sdLoadFontMap(ctx(), inOrder.c_str()), 0);
    EXPECT_EQ(sdFaultCallCount(sdFaultSeek), 1);
    const std::array<Bytes, 7> expected = tableBytes(ctx());
    sdReleaseFontMap(ctx());
    sdFaultReset();
    const std::string reversed = writeFontMap(entries, DirectoryOrder{6, 5, 4, 3, 2, 1, 0});
    ASSERT_EQ(sdLoadFontMap(ctx(), reversed.c_str()), 0);
    EXPECT_EQ(tableBytes(ctx()), expected);
    int withData = 0;
    for (const Bytes &table : expected) withData += table.empty() ? 0 : 1;
    EXPECT_EQ(sdFaultCallCount(sdFaultSeek), 1 + withData);
}

TEST_F(FontMapLoad, ReadCutShortBySystemLoadsExactlyAsWithoutIt) {
    const std::string path = writeFontMap(kSampleEntries);
    ASSERT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);
    const std::array<Bytes, 7> expected = tableBytes(ctx());
    const int32_t reads = sdFaultCallCount(sdFaultRead);
    ASSERT_EQ(reads, 2 + 4); // header, directory, the four tables with data
    for (int32_t nth = 1; nth <= reads; ++nth) {
        for (const int32_t shortTo : {0, 1, 5, 11, 83}) {
            SCOPED_TRACE(::testing::Message() << "read " << nth << " cut to " << shortTo);
            sdReleaseFontMap(ctx());
            sdFaultReset();
            sdFaultShortNth(sdFaultRead, nth, shortTo);
            EXPECT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);
            sdFaultReset();
            EXPECT_EQ(tableBytes(ctx()), expected);
        }
    }
}

TEST_F(FontMapLoad, NoFailureAnywhereCrashesLeaksOrKeepsTheFile) {
    const std::string path = writeFontMap(kSampleEntries);
    ASSERT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);
    for (SdFaultOp op : {sdFaultAlloc, sdFaultLock, sdFaultOpen, sdFaultRead, sdFaultSeek}) {
        sdReleaseFontMap(ctx());
        sdFaultReset();
        ASSERT_EQ(sdLoadFontMap(ctx(), path.c_str()), 0);
        // The last lock is the close's: a file record that cannot be locked
        // cannot be closed, and the file stays held by this process.
        const int32_t calls = sdFaultCallCount(op) - (op == sdFaultLock ? 1 : 0);
        for (int32_t nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(::testing::Message() << "op " << op << " call " << nth);
            sdReleaseFontMap(ctx());
            sdFaultReset();
            sdFaultFailNth(op, nth);
            const int16_t status = sdLoadFontMap(ctx(), path.c_str());
            EXPECT_LE(status, 0);
            sdFaultReset();
            expectLoadRepeats(path, 0);
        }
    }
}

// ---------------------------------------------------------------- walking

Bytes rawEntry(uint16_t lengthWord, const std::string &nameBytes) {
    Bytes entry = mapEntryBytes({.name = ""});
    entry.pop_back(); // the NUL; nameBytes says what follows the words
    patchU16(entry, 0, lengthWord);
    entry.insert(entry.end(), nameBytes.begin(), nameBytes.end());
    return entry;
}

struct MalformedTail {
    const char *what;
    Bytes tail;
};

TEST_F(FontMapLoad, WalkEndsAtTheFirstEntryThatDoesNotFit) {
    const Bytes good = mapEntryBytes({.name = "Arial", .mapTable = 1, .fontNumber = 3});
    const MalformedTail tails[] = {
        {"length word 0", rawEntry(0, std::string("Times\0", 6))},
        {"length word 12", rawEntry(12, std::string("Times\0", 6))},
        {"reaching past the end", rawEntry(200, std::string("Times\0", 6))},
        {"no NUL within the entry", rawEntry(13 + 4, std::string("Times\0", 6))},
        {"too short for its words", Bytes{18, 0, 1, 0}},
        {"a single byte", Bytes{0x20}},
    };
    for (const MalformedTail &tail : tails) {
        SCOPED_TRACE(tail.what);
        FontTables tables;
        tables[1] = good;
        tables[1].insert(tables[1].end(), tail.tail.begin(), tail.tail.end());
        sdReleaseFontMap(ctx());
        ASSERT_EQ(sdLoadFontMap(ctx(), writeScratchFile(buildFontMapFile(tables)).c_str()), 0);

        SdFontCursor &table = ctx().fontMap.tables[1];
        EXPECT_EQ(tableNames(1), (Names{"Arial"}));
        EXPECT_EQ(table.entryOffset, 0);
        EXPECT_EQ(table.nextOffset, table.end);
        EXPECT_EQ(table.current.fontNumber, 3);
    }
}

TEST_F(FontMapLoad, OverlongNameIsCopiedUpTo255Characters) {
    const std::string longName(300, 'N');
    const Bytes entry = mapEntryBytes({.name = longName, .mapTable = 2});
    const Bytes after = mapEntryBytes({.name = "Next", .mapTable = 2});
    FontTables tables;
    tables[2] = entry;
    tables[2].insert(tables[2].end(), after.begin(), after.end());
    ASSERT_EQ(sdLoadFontMap(ctx(), writeScratchFile(buildFontMapFile(tables)).c_str()), 0);
    const std::vector<SdFontBody> read = walk(ctx().fontMap.tables[2], sdFontMapMode);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(bodyName(read[0]), std::string(255, 'N'));
    EXPECT_EQ(read[0].entryLength, 13 + 300); // the walk steps by the length word
    EXPECT_EQ(bodyName(read[1]), "Next");
}

TEST_F(FontMapLoad, NameFieldBehindTheNulHoldsNothingOfEarlierEntries) {
    ASSERT_EQ(load({{.table = 1, .name = "Helvetica Narrow"}, {.table = 1, .name = "Tms"}}), 0);
    const std::vector<SdFontBody> read = walk(ctx().fontMap.tables[1], sdFontMapMode);
    ASSERT_EQ(read.size(), 2u);
    const SdFontBody expected = fontBody("Tms", 1, 0, 0, 0, 0, 16);
    EXPECT_TRUE(sameBody(read[1], expected));
}

TEST_F(FontMapLoad, ListModeReadsTheIdsAndStepsOverTheHeader) {
    // Two list entries: ids, resolved ids, then a body whose length word is
    // 20 although its name is shorter: the walk steps by the word plus 4.
    Bytes list;
    const auto appendEntry = [&list](int16_t id, int16_t resolved, uint16_t lengthWord,
                                     const std::string &name) {
        Bytes header(4);
        patchU16(header, 0, static_cast<uint16_t>(id));
        patchU16(header, 2, static_cast<uint16_t>(resolved));
        Bytes body = mapEntryBytes({.name = name, .mapTable = 3});
        patchU16(body, 0, lengthWord);
        body.resize(lengthWord, 0);
        list.insert(list.end(), header.begin(), header.end());
        list.insert(list.end(), body.begin(), body.end());
    };
    appendEntry(7, 9, 20, "Arial");
    appendEntry(-2, 0, 17, "Tims");

    SdFontCursor cursor;
    cursor.block = sdMemAlloc(0);
    ASSERT_NE(cursor.block, nullptr);
    cursor.block = sdMemAppend(list.data(), cursor.block, static_cast<int32_t>(list.size()));
    ASSERT_NE(cursor.block, nullptr);
    cursor.end = static_cast<int32_t>(list.size());

    cursor.nextOffset = 0;
    ASSERT_TRUE(sdNextFontEntry(cursor, sdFontListMode));
    EXPECT_EQ(cursor.entryId, 7);
    EXPECT_EQ(cursor.resolvedId, 9);
    EXPECT_EQ(bodyName(cursor.current), "Arial");
    EXPECT_EQ(cursor.current.mapTable, 3);
    EXPECT_EQ(cursor.nextOffset, 24);
    ASSERT_TRUE(sdNextFontEntry(cursor, sdFontListMode));
    EXPECT_EQ(cursor.entryId, -2);
    EXPECT_EQ(cursor.entryOffset, 24);
    EXPECT_EQ(cursor.nextOffset, cursor.end);
    EXPECT_FALSE(sdNextFontEntry(cursor, sdFontListMode));

    // An end beyond the block's bytes does not take the walk outside it.
    cursor.end = static_cast<int32_t>(list.size()) + 100;
    EXPECT_EQ(walk(cursor, sdFontListMode).size(), 2u);
    EXPECT_EQ(cursor.nextOffset, cursor.end);
    sdEmptyFontCursor(cursor);
}

} // namespace
} // namespace sdtest
