// The fonts subsystem seen only through the four exports: the font-map file
// as open loads it, declared and used fonts (records 1001, 1002), their
// resolution (1003) and filling from the map (1005), and the font queries
// (1108 to 1110).  Nothing here reaches inside the engine: every observation
// is a status, a stream record or a query answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

namespace sdtest {
namespace {

// ------------------------------------------------------------------ helpers

// The meaningful part of a font body: its six words and its name up to the
// NUL (bytes behind the NUL carry no meaning).
struct Font {
    int16_t entryLength = 0;
    int16_t mapTable = 0;
    int16_t fontClass = 0;
    int16_t fontGroup = 0;
    int16_t fontNumber = 0;
    int16_t alternates = 0;
    std::string name;
    bool operator==(const Font &) const = default;
};

void PrintTo(const Font &f, std::ostream *os) {
    *os << "{len " << f.entryLength << ", table " << f.mapTable << ", class " << f.fontClass
        << ", group " << f.fontGroup << ", number " << f.fontNumber << ", alt " << f.alternates
        << ", \"" << f.name << "\"}";
}

Font fontOf(const SdFontBody &b) {
    return Font{b.entryLength, b.mapTable,   b.fontClass, b.fontGroup,
                b.fontNumber,  b.alternates, bodyName(b)};
}

// A name with its map words, the entry length derived from the name.
Font font(const std::string &name, int16_t mapTable = 0, int16_t fontClass = 0,
          int16_t fontGroup = 0, int16_t fontNumber = 0, int16_t alternates = 0) {
    return Font{static_cast<int16_t>(13 + name.size()), mapTable, fontClass, fontGroup,
                fontNumber, alternates, name};
}

Font withLength(Font f, int16_t entryLength) {
    f.entryLength = entryLength;
    return f;
}

// A font record as the stream carries it.
struct Listed {
    int16_t id = 0;
    Font font;
    bool operator==(const Listed &) const = default;
};

void PrintTo(const Listed &l, std::ostream *os) {
    *os << "#" << l.id << " ";
    PrintTo(l.font, os);
}

Font mapFont(const FontMapEntry &e) {
    return font(e.name, e.mapTable, e.fontClass, e.fontGroup, e.fontNumber, e.alternates);
}

// Puts of the font records.  The engine may write only the 270 bytes of the
// record it is given: the guard behind it must stay as it was.
struct GuardedRecord {
    SdFontRecord record;
    uint8_t guard[8];
};

int16_t putFontRecord(int16_t type, SdFontRecord &record) {
    GuardedRecord buffer;
    buffer.record = record;
    std::memset(buffer.guard, 0x5A, sizeof buffer.guard);
    const int16_t status = SDMPUT(type, &buffer.record, nullptr);
    for (uint8_t g : buffer.guard)
        EXPECT_EQ(g, 0x5A) << "a font put wrote behind its 270-byte record";
    record = buffer.record;
    return status;
}

int16_t declareFont(SdFontRecord &record) { return putFontRecord(sdInFontDeclare, record); }
int16_t declareFont(int16_t id, const SdFontBody &body) {
    SdFontRecord record = fontRecord(id, body);
    return declareFont(record);
}
int16_t declareFont(int16_t id, const std::string &name) { return declareFont(id, fontBody(name)); }

int16_t useFont(int16_t id, const SdFontBody &body) {
    SdFontRecord record = fontRecord(id, body);
    return putFontRecord(sdInFontUse, record);
}
int16_t useFont(int16_t id, const std::string &name, int16_t alternates = 0) {
    return useFont(id, fontBody(name, 0, 0, 0, 0, alternates));
}

int16_t resolveFont(int16_t id) { return SDMPUT(sdInFontResolve, &id, nullptr); }

int16_t fillFonts(int16_t target, int16_t kind) { return SDMPUT(sdInFontFill, &target, &kind); }

struct Lookup {
    int16_t status = 0;
    SdFontBody body{};
};

// Queries 1108 and 1109 into a 268-byte buffer that starts out full of
// junk; nothing may be written behind it.
Lookup lookupFont(int16_t query, int16_t id) {
    struct {
        SdFontBody body;
        uint8_t guard[8];
    } buffer;
    std::memset(&buffer, 0xA5, sizeof buffer);
    Lookup out;
    out.status = SDMQUERY(query, &buffer.body, &id, nullptr);
    for (uint8_t g : buffer.guard)
        EXPECT_EQ(g, 0xA5) << "query " << query << " wrote behind its 268-byte buffer";
    out.body = buffer.body;
    return out;
}
Lookup declaredFont(int16_t id) { return lookupFont(sdQueryDeclaredFont, id); }
Lookup usedFont(int16_t id) { return lookupFont(sdQueryUsedFont, id); }

bool allZero(const SdFontBody &body) {
    const auto *p = reinterpret_cast<const uint8_t *>(&body);
    for (size_t i = 0; i < sizeof body; ++i)
        if (p[i] != 0) return false;
    return true;
}

int16_t normalise(SdFontBody &body) {
    struct {
        SdFontBody body;
        uint8_t guard[8];
    } buffer;
    buffer.body = body;
    std::memset(buffer.guard, 0x3C, sizeof buffer.guard);
    const int16_t status = SDMQUERY(sdQueryNormaliseFont, &buffer.body, nullptr, nullptr);
    for (uint8_t g : buffer.guard)
        EXPECT_EQ(g, 0x3C) << "query 1110 wrote behind its 268-byte body";
    body = buffer.body;
    return status;
}

int16_t normaliseName(const std::string &name, int16_t mapTable) {
    SdFontBody body = fontBody(name, mapTable);
    return normalise(body);
}

// Every record of the stream, each of which must be a font record.
std::vector<Listed> fontsWritten() {
    std::vector<Listed> out;
    for (const Record &r : drain()) {
        EXPECT_EQ(r.type, sdOutFont) << describe(r);
        EXPECT_EQ(r.payload.size(), sizeof(SdFontRecord)) << describe(r);
        if (r.type != sdOutFont || r.payload.size() != sizeof(SdFontRecord)) continue;
        SdFontRecord record;
        std::memcpy(&record, r.payload.data(), sizeof record);
        out.push_back(Listed{record.fontId, fontOf(record.body)});
    }
    return out;
}

// A body that normalisation found nowhere: only an empty length is filled in.
Font unmatched(const SdFontBody &body) {
    Font f = fontOf(body);
    if (f.entryLength == 0) f.entryLength = static_cast<int16_t>(13 + f.name.size());
    return f;
}

std::vector<std::string> namesOf(const std::vector<Listed> &listed) {
    std::vector<std::string> names;
    for (const Listed &l : listed) names.push_back(l.font.name);
    return names;
}

uint32_t readU32(const Bytes &bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
    return v;
}

std::string missingPath() { return scratchDirectory() + "/no-such-font.map"; }

int16_t openWith(const std::string &path, int16_t resolver = 0, int16_t flags = 1) {
    return openPass(openRecord(path, flags, resolver));
}
int16_t openWithMap(const std::vector<FontMapEntry> &entries, int16_t resolver = 0) {
    return openWith(writeFontMap(entries), resolver);
}
int16_t openEmpty(int16_t resolver = 0) { return openWith(emptyFontMapPath(), resolver); }

// Every test leaves the library closed, whatever it did.
class FontExports : public ::testing::Test {
protected:
    void SetUp() override { closePass(); }
    void TearDown() override { closePass(); }
};

using FontExportsMap = FontExports;
using FontExportsNormalise = FontExports;
using FontExportsRecords = FontExports;
using FontExportsResolve = FontExports;
using FontExportsFill = FontExports;

// ------------------------------------------------------- the font-map file

const FontMapEntry kCourier{.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 1,
                            .fontGroup = 3, .fontNumber = 10};
const FontMapEntry kZapf{.table = 6, .name = "Zapf Chancery", .mapTable = 6, .fontClass = 4,
                         .fontGroup = 4, .fontNumber = 60};

struct LoadCase {
    const char *label;
    void (*mutate)(Bytes &);
    int16_t status;
    int16_t courier; // query 1110 for COURIER in table 2 after the load; -99: not looked at
};

constexpr size_t kOffsetField = 4;
constexpr size_t kSizeField = 8;

const LoadCase kLoadCases[] = {
    {"valid", [](Bytes &) {}, 0, 1},
    {"uninterpreted header bytes hold anything",
     [](Bytes &b) { patchU16(b, 2, 0xBEEF); patchU32(b, 8, 0xDEADBEEF); }, 0, 1},
    {"table count 6", [](Bytes &b) { patchU16(b, 0, 6); }, sdErrFontMapFormat, -99},
    {"table count 8", [](Bytes &b) { patchU16(b, 0, 8); }, sdErrFontMapFormat, -99},
    {"table count 0", [](Bytes &b) { patchU16(b, 0, 0); }, sdErrFontMapFormat, -99},
    {"table count word 0x0107", [](Bytes &b) { patchU16(b, 0, 0x0107); }, sdErrFontMapFormat, -99},
    {"empty file", [](Bytes &b) { b.clear(); }, sdErrFontMapRead, -99},
    {"file of 11 bytes", [](Bytes &b) { b.resize(11); }, sdErrFontMapRead, -99},
    {"header alone", [](Bytes &b) { b.resize(12); }, sdErrFontMapRead, -99},
    {"header alone with count 6",
     [](Bytes &b) { b.resize(12); patchU16(b, 0, 6); }, sdErrFontMapFormat, -99},
    {"directory cut short after two and a third entries",
     [](Bytes &b) { b.resize(12 + 40); }, sdErrFontMapFormat, -99},
    {"directory size 83", [](Bytes &b) { patchU32(b, 4, 83); }, sdErrFontMapFormat, -99},
    {"directory size 0", [](Bytes &b) { patchU32(b, 4, 0); }, sdErrFontMapFormat, -99},
    {"directory size 100", [](Bytes &b) { patchU32(b, 4, 100); }, 0, 1},
    {"directory size 32767, past the end of the file",
     [](Bytes &b) { patchU32(b, 4, 32767); }, 0, 1},
    {"directory size 32768", [](Bytes &b) { patchU32(b, 4, 32768); }, sdErrFontMapFormat, -99},
    {"directory size 0x10054", [](Bytes &b) { patchU32(b, 4, 0x10054); }, sdErrFontMapFormat,
     -99},
    {"table index 7", [](Bytes &b) { patchU16(b, mapDirectoryEntryAt(3), 7); },
     sdErrFontMapFormat, -99},
    {"table index 0xFFFF", [](Bytes &b) { patchU16(b, mapDirectoryEntryAt(0), 0xFFFF); },
     sdErrFontMapFormat, -99},
    {"table index named twice", [](Bytes &b) { patchU16(b, mapDirectoryEntryAt(6), 5); },
     sdErrFontMapFormat, -99},
    {"table size 32768", [](Bytes &b) { patchU32(b, mapDirectoryEntryAt(6) + kSizeField, 32768); },
     sdErrFontMapFormat, -99},
    {"table size with bit 16 set",
     [](Bytes &b) {
         const size_t at = mapDirectoryEntryAt(6) + kSizeField;
         patchU32(b, at, readU32(b, at) | 0x10000u);
     },
     sdErrFontMapFormat, -99},
    {"table size 32767, past the end of the file",
     [](Bytes &b) { patchU32(b, mapDirectoryEntryAt(6) + kSizeField, 32767); }, 0, 1},
    {"empty table at offset 0x7FFFFFFF",
     [](Bytes &b) { patchU32(b, mapDirectoryEntryAt(3) + kOffsetField, 0x7FFFFFFF); }, 0, 1},
    {"empty table at offset 2^31",
     [](Bytes &b) { patchU32(b, mapDirectoryEntryAt(3) + kOffsetField, 0x80000000u); },
     sdErrFontMapFormat, -99},
    {"empty table at offset 0xFFFFFFFF",
     [](Bytes &b) { patchU32(b, mapDirectoryEntryAt(3) + kOffsetField, 0xFFFFFFFFu); },
     sdErrFontMapFormat, -99},
    {"one-byte table at offset 0x7FFFFFFF",
     [](Bytes &b) {
         patchU32(b, mapDirectoryEntryAt(3) + kOffsetField, 0x7FFFFFFF);
         patchU32(b, mapDirectoryEntryAt(3) + kSizeField, 1);
     },
     sdErrFontMapRead, 1},
    {"table at the end of the file",
     [](Bytes &b) {
         patchU32(b, mapDirectoryEntryAt(2) + kOffsetField, static_cast<uint32_t>(b.size()));
     },
     sdErrFontMapRead, 0},
    {"table behind the end of the file",
     [](Bytes &b) {
         patchU32(b, mapDirectoryEntryAt(6) + kOffsetField, static_cast<uint32_t>(b.size() + 100));
     },
     sdErrFontMapRead, 1},
    {"table offset with bit 16 set",
     [](Bytes &b) {
         const size_t at = mapDirectoryEntryAt(2) + kOffsetField;
         patchU32(b, at, readU32(b, at) | 0x10000u);
     },
     sdErrFontMapRead, 0},
    {"file ends inside the last table", [](Bytes &b) { b.resize(b.size() - 3); }, 0, 1},
    {"empty table behind the end of the file",
     [](Bytes &b) {
         patchU32(b, mapDirectoryEntryAt(4) + kOffsetField, static_cast<uint32_t>(b.size() + 1000));
     },
     0, 1},
};

TEST_F(FontExportsMap, OpenReturnsTheLoadersStatusAndTheFileIsLeftClosed) {
    for (const LoadCase &c : kLoadCases) {
        SCOPED_TRACE(c.label);
        Bytes file = buildFontMap({kCourier, kZapf});
        c.mutate(file);
        const std::string path = writeScratchFile(file);

        EXPECT_EQ(openWith(path), c.status);
        // Whatever the load gave, the pass is open and usable.
        EXPECT_EQ(openPass(openRecord(emptyFontMapPath())), sdErrAlreadyOpen);
        if (c.courier != -99) {
            EXPECT_EQ(normaliseName("COURIER", 2), c.courier);
        }
        EXPECT_EQ(declareFont(1, "Arial"), 0);
        EXPECT_EQ(closePass(), 0);

        // The file was closed, also on failure: a second load of it in the
        // next pass comes to the same status, and the file can be removed.
        EXPECT_EQ(openWith(path), c.status);
        EXPECT_EQ(closePass(), 0);
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::remove(path, ec)) << ec.message();
    }
}

TEST_F(FontExportsMap, MissingFileFailsOpenButLeavesThePassUsable) {
    for (const std::string &path : {missingPath(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(openWith(path), sdErrFileNotFound);
        EXPECT_EQ(openPass(openRecord(emptyFontMapPath())), sdErrAlreadyOpen);
        SdFontRecord record = fontRecord(3, "Arial");
        EXPECT_EQ(declareFont(record), 0);
        EXPECT_EQ(fontsWritten(), (std::vector<Listed>{{3, font("Arial")}}));
        EXPECT_EQ(closePass(), 0);
    }
}

TEST_F(FontExportsMap, MapIsLoadedOnlyWithOptionBitZero) {
    const std::string path = writeFontMap({kCourier});
    for (int16_t flags : {int16_t{0}, int16_t{2}}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(openWith(path, 0, flags), sdErrBadOpen);
        EXPECT_EQ(normaliseName("COURIER", 2), 0);
        EXPECT_EQ(closePass(), 0);
    }
    // Bit 0 clear refuses before the map is looked at: a missing map does
    // not change the status.
    EXPECT_EQ(openWith(missingPath(), 0, 0), sdErrBadOpen);
    EXPECT_EQ(closePass(), 0);

    EXPECT_EQ(openWith(path, 0, 3), 0);
    EXPECT_EQ(normaliseName("COURIER", 2), 1);
}

TEST_F(FontExportsMap, TablesDoNotOutliveTheirPass) {
    ASSERT_EQ(openWithMap({kCourier, kZapf}), 0);
    EXPECT_EQ(normaliseName("COURIER", 2), 1);
    EXPECT_EQ(closePass(), 0);

    EXPECT_EQ(openWith(missingPath()), sdErrFileNotFound);
    EXPECT_EQ(normaliseName("COURIER", 2), 0);
    EXPECT_EQ(fillFonts(1, 4), 0);
    EXPECT_EQ(fontsWritten(), std::vector<Listed>{});
    EXPECT_EQ(closePass(), 0);

    ASSERT_EQ(openEmpty(), 0);
    EXPECT_EQ(normaliseName("Zapf Chancery", 0), 0);
}

TEST_F(FontExportsMap, FileIsReadWholeAtOpen) {
    const std::string path = writeFontMap({kCourier, kZapf});
    ASSERT_EQ(openWith(path), 0);
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::remove(path, ec)) << ec.message();
    EXPECT_EQ(normaliseName("COURIER", 2), 1);
    EXPECT_EQ(normaliseName("zapf chancery", 0), 2);
}

const std::vector<FontMapEntry> kOneNamePerTable = {
    {.table = 0, .name = "Table Zero", .mapTable = 0, .fontGroup = 4, .fontNumber = 100},
    {.table = 1, .name = "Table One", .mapTable = 1, .fontClass = 1, .fontGroup = 4},
    {.table = 2, .name = "Table Two", .mapTable = 2, .fontClass = 2, .fontGroup = 3},
    {.table = 2, .name = "Table Two Bis", .mapTable = 2, .fontClass = 2, .fontGroup = 4},
    {.table = 3, .name = "Table Three", .mapTable = 3, .fontClass = 3, .fontGroup = 3},
    {.table = 4, .name = "Table Four", .mapTable = 4, .fontClass = 4, .fontGroup = 4},
    {.table = 5, .name = "Table Five", .mapTable = 5, .fontClass = 5, .fontGroup = 3},
    {.table = 6, .name = "Table Six", .mapTable = 6, .fontClass = 6, .fontGroup = 4},
};

TEST_F(FontExportsMap, DirectoryOrderDoesNotChangeTheTables) {
    std::vector<Listed> expected;
    int16_t id = 1;
    for (const FontMapEntry &e : kOneNamePerTable) expected.push_back({id++, mapFont(e)});

    for (const DirectoryOrder &order :
         {kIndexOrder, DirectoryOrder{6, 5, 4, 3, 2, 1, 0}, DirectoryOrder{3, 0, 6, 1, 5, 2, 4}}) {
        SCOPED_TRACE(::testing::PrintToString(order));
        ASSERT_EQ(openWith(writeFontMap(kOneNamePerTable, order)), 0);
        EXPECT_EQ(fillFonts(1, 3), 0);
        EXPECT_EQ(fontsWritten(), expected);
        for (const FontMapEntry &e : kOneNamePerTable) {
            if (e.table == 0) continue;
            EXPECT_EQ(normaliseName(e.name, e.table), 1) << e.name;
            EXPECT_EQ(normaliseName(e.name, 0), 2) << e.name;
        }
        EXPECT_EQ(normaliseName("Table Zero", 0), 0);
        closePass();
    }
}

TEST_F(FontExportsMap, TwoDirectoryEntriesMayNameTheSameData) {
    FontTables tables;
    const FontMapEntry arial{.table = 1, .name = "Arial", .mapTable = 1, .fontClass = 1,
                             .fontGroup = 4, .fontNumber = 1};
    tables[1] = mapEntryBytes(arial);
    Bytes file = buildFontMapFile(tables);
    const size_t one = mapDirectoryEntryAt(1);
    const size_t four = mapDirectoryEntryAt(4);
    patchU32(file, four + kOffsetField, readU32(file, one + kOffsetField));
    patchU32(file, four + kSizeField, readU32(file, one + kSizeField));
    ASSERT_EQ(openWith(writeScratchFile(file)), 0);

    SdFontBody body = fontBody("ARIAL", 4);
    EXPECT_EQ(normalise(body), 1);
    EXPECT_EQ(fontOf(body), font("ARIAL", 1, 1, 4, 1));
    EXPECT_EQ(fillFonts(1, 3), 0);
    EXPECT_EQ(fontsWritten(), (std::vector<Listed>{{1, mapFont(arial)}, {2, mapFont(arial)}}));
}

// A load that fails on one table keeps the tables read before it, in
// directory order, and leaves the failing one and those after it empty.
TEST_F(FontExportsMap, FailedLoadKeepsTheTablesReadBeforeTheFailure) {
    struct Case {
        DirectoryOrder order;
        std::vector<std::string> loaded; // in table order, as a fill walks them
    };
    for (const Case &c : {Case{kIndexOrder, {"Table Zero", "Table One", "Table Two", "Table Two Bis"}},
                          Case{{6, 5, 4, 3, 2, 1, 0}, {"Table Four", "Table Five", "Table Six"}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.order));
        Bytes file = buildFontMap(kOneNamePerTable, c.order);
        size_t position = 0;
        while (c.order[position] != 3) ++position;
        patchU32(file, mapDirectoryEntryAt(position) + kOffsetField,
                 static_cast<uint32_t>(file.size()));
        ASSERT_EQ(openWith(writeScratchFile(file)), sdErrFontMapRead);
        EXPECT_EQ(fillFonts(1, 3), 0);
        EXPECT_EQ(namesOf(fontsWritten()), c.loaded);
        EXPECT_EQ(normaliseName("Table Three", 3), 0);
        closePass();
    }
}

TEST_F(FontExportsMap, TableCutOffByTheEndOfTheFileLoadsWithItsMissingBytesZero) {
    // The file's end cuts table 6 off: what the file holds of it is loaded,
    // the rest reads as zeros, and open succeeds.
    const FontMapEntry arial{.table = 6, .name = "Arial", .mapTable = 6, .fontClass = 1,
                             .fontGroup = 4, .fontNumber = 5};
    const FontMapEntry bodoni{.table = 6, .name = "Bodoni", .mapTable = 6, .fontClass = 2,
                              .fontGroup = 4, .fontNumber = 6};
    const FontMapEntry courier{.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 3,
                               .fontGroup = 4, .fontNumber = 7};
    struct Case {
        const char *what;
        void (*mutate)(Bytes &);
        const char *lastName; // what table 6's second entry holds of "Bodoni"
    };
    for (const Case &c : {Case{"file cut inside the last name",
                               [](Bytes &b) { b.resize(b.size() - 4); }, "Bod"},
                          Case{"last table announced longer than the file",
                               [](Bytes &b) {
                                   patchU32(b, mapDirectoryEntryAt(6) + kSizeField, 32767);
                               },
                               "Bodoni"}}) {
        SCOPED_TRACE(c.what);
        Bytes file = buildFontMap({courier, arial, bodoni});
        c.mutate(file);
        ASSERT_EQ(openWith(writeScratchFile(file)), 0);
        EXPECT_EQ(normaliseName("COURIER", 2), 1);
        EXPECT_EQ(normaliseName("ARIAL", 6), 1);
        EXPECT_EQ(normaliseName(c.lastName, 6), 1);
        if (std::string(c.lastName) != "Bodoni") {
            EXPECT_EQ(normaliseName("BODONI", 6), 0);
        }
        closePass();
    }
}

// Table 1 built from raw entries: a walk stops, as at the table's end, at an
// entry it cannot read soundly, and takes any entry it can.
Bytes rawEntry(const std::string &name, int lengthWord = -1) {
    Bytes bytes = mapEntryBytes({.table = 1, .name = name, .mapTable = 1, .fontGroup = 4});
    if (lengthWord >= 0) patchU16(bytes, 0, static_cast<uint16_t>(lengthWord));
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(FontExportsMap, WalkEndsAtAnEntryItCannotRead) {
    const Bytes arial = rawEntry("Arial");
    const Bytes bodoni = rawEntry("Bodoni");
    Bytes noNul = rawEntry("Cxyz");
    patchU16(noNul, 0, 16);
    noNul.pop_back(); // the name "Cxyz" fills the 16 bytes, no NUL within them
    Bytes junk = rawEntry("Courier", 30);
    junk.resize(30, 0xEE);
    const std::string longName(300, 'L');

    struct Case {
        const char *label;
        Bytes table;
        std::vector<Font> expected; // records 1000 of a fill over the table
    };
    const Font a = withLength(font("Arial", 1, 0, 4), 18);
    const Font b = withLength(font("Bodoni", 1, 0, 4), 19);
    const Case cases[] = {
        {"two sound entries", concat({arial, bodoni}), {a, b}},
        {"length word 12", concat({arial, rawEntry("X", 12), bodoni}), {a}},
        {"length word 0", concat({arial, Bytes(20, 0), bodoni}), {a}},
        {"negative length word", concat({arial, rawEntry("X", 0x8010), bodoni}), {a}},
        {"entry reaching past the table's end", concat({arial, rawEntry("Courier", 30)}), {a}},
        {"name without a NUL inside its entry", concat({noNul, arial}), {}},
        {"bytes behind the name", concat({arial, junk, bodoni}),
         {a, withLength(font("Courier", 1, 0, 4), 30), b}},
        {"empty name", concat({arial, rawEntry(""), bodoni}), {a, font("", 1, 0, 4), b}},
        {"name longer than 255 characters", concat({arial, rawEntry(longName), bodoni}),
         {a, withLength(font(std::string(255, 'L'), 1, 0, 4), 313), b}},
        {"empty table", Bytes{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FontTables tables;
        tables[1] = c.table;
        ASSERT_EQ(openWith(writeScratchFile(buildFontMapFile(tables))), 0);

        EXPECT_EQ(fillFonts(1, 3), 0);
        std::vector<Listed> expected;
        int16_t id = 1;
        for (const Font &f : c.expected) expected.push_back({id++, f});
        EXPECT_EQ(fontsWritten(), expected);

        // The declared list holds each with its length word made from its name.
        for (const Listed &l : expected) {
            const Lookup got = declaredFont(l.id);
            EXPECT_EQ(got.status, static_cast<int16_t>(l.font.name.size()));
            EXPECT_EQ(fontOf(got.body), withLength(l.font, static_cast<int16_t>(13 + l.font.name.size())));
        }
        const bool bodoniReached = std::count(c.expected.begin(), c.expected.end(), b) > 0;
        EXPECT_EQ(normaliseName("bodoni", 1), bodoniReached ? 1 : 0);
        closePass();
    }
}

// A match takes its length word from the entry's name, not from the entry's
// own length word; a name the walk cut at 255 characters still matches.
TEST_F(FontExportsMap, MatchedLengthComesFromTheEntrysName) {
    Bytes junk = rawEntry("Courier", 30);
    junk.resize(30, 0xEE);
    const std::string longName(300, 'L');
    FontTables tables;
    tables[1] = concat({junk, rawEntry(longName)});
    ASSERT_EQ(openWith(writeScratchFile(buildFontMapFile(tables))), 0);

    SdFontBody courier = fontBody("COURIER", 1);
    EXPECT_EQ(normalise(courier), 1);
    EXPECT_EQ(fontOf(courier), font("COURIER", 1, 0, 4));

    SdFontBody cut = fontBody(std::string(255, 'l'), 1);
    EXPECT_EQ(normalise(cut), 1);
    EXPECT_EQ(fontOf(cut), font(std::string(255, 'l'), 1, 0, 4));
}

// ----------------------------------------------------------- normalisation

TEST_F(FontExports, FontServicesWithNoPassOpen) {
    SdFontBody body = fontBody("Courier", 2);
    const Bytes before = bytesOf(body);
    EXPECT_EQ(SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr), sdErrNotOpen);
    EXPECT_EQ(bytesOf(body), before);
    int16_t id = 0;
    EXPECT_EQ(SDMQUERY(sdQueryDeclaredFont, &body, &id, nullptr), sdErrNotOpen);
    EXPECT_EQ(SDMQUERY(sdQueryUsedFont, &body, &id, nullptr), sdErrNotOpen);
    SdFontRecord record = fontRecord(1, "Arial");
    const Bytes recordBefore = bytesOf(record);
    EXPECT_EQ(SDMPUT(sdInFontDeclare, &record, nullptr), sdErrNotOpen);
    EXPECT_EQ(bytesOf(record), recordBefore);
    EXPECT_EQ(SDMPUT(sdInFontUse, &record, nullptr), sdErrNotOpen);
    EXPECT_EQ(resolveFont(1), sdErrNotOpen);
    EXPECT_EQ(fillFonts(1, 3), sdErrNotOpen);
}

struct NormaliseCase {
    const char *label;
    std::vector<FontMapEntry> map;
    SdFontBody body;
    int16_t result;
    Font expected;
};

const FontMapEntry kHelvList{.table = 3, .name = "Helvetica\\Arial\\Helv", .mapTable = 3,
                             .fontClass = 2, .fontGroup = 4, .fontNumber = 30, .alternates = 1};

FontMapEntry listEntry(const std::string &name) {
    return {.table = 3, .name = name, .mapTable = 3, .fontClass = 7, .fontGroup = 8,
            .fontNumber = 9, .alternates = 1};
}
FontMapEntry singleEntry(int16_t table, const std::string &name) {
    return {.table = table, .name = name, .mapTable = table, .fontClass = 5, .fontGroup = 6,
            .fontNumber = 7};
}

const FontMapEntry kArialOne{.table = 1, .name = "Arial", .mapTable = 1, .fontClass = 11,
                             .fontGroup = 12, .fontNumber = 13};
const FontMapEntry kArialFour{.table = 4, .name = "Arial", .mapTable = 4, .fontClass = 41,
                              .fontGroup = 42, .fontNumber = 43};

const NormaliseCase kNormaliseCases[] = {
    {"own table, body keeps its spelling", {kCourier}, fontBody("COURIER", 2), 1,
     font("COURIER", 2, 1, 3, 10)},
    {"another table", {kCourier}, fontBody("COURIER", 0), 2, font("COURIER", 2, 1, 3, 10)},
    {"table word 7 searches every table", {kCourier}, fontBody("COURIER", 7), 2,
     font("COURIER", 2, 1, 3, 10)},
    {"table word -1 searches every table", {kCourier}, fontBody("COURIER", -1), 2,
     font("COURIER", 2, 1, 3, 10)},
    {"no match fills in an empty length", {kCourier}, fontBody("Zapf", 3, 7, 8, 9), 0,
     font("Zapf", 3, 7, 8, 9)},
    {"no match keeps a given length", {kCourier}, fontBody("Zapf", 3, 7, 8, 9, 0, 40), 0,
     withLength(font("Zapf", 3, 7, 8, 9), 40)},
    {"a match replaces a given length", {kCourier}, fontBody("courier", 2, 0, 0, 0, 0, 99), 1,
     font("courier", 2, 1, 3, 10)},
    {"own table searched first", {kArialOne, kArialFour}, fontBody("arial", 4), 1,
     font("arial", 4, 41, 42, 43)},
    {"then tables 1 to 6 in order", {kArialFour, kArialOne}, fontBody("arial", 3), 2,
     font("arial", 1, 11, 12, 13)},
    {"own table 1", {kArialOne, kArialFour}, fontBody("arial", 1), 1, font("arial", 1, 11, 12, 13)},
    {"table 0 is never searched", {{.table = 0, .name = "Courier", .mapTable = 2}},
     fontBody("Courier", 0), 0, font("Courier")},
    {"first entry of a table wins",
     {kCourier, {.table = 2, .name = "COURIER", .mapTable = 2, .fontClass = 5, .fontNumber = 50}},
     fontBody("courier", 2), 1, font("courier", 2, 1, 3, 10)},
    {"the entry's own table word is copied",
     {{.table = 3, .name = "Courier", .mapTable = 5, .fontClass = 1, .fontGroup = 2,
       .fontNumber = 3}},
     fontBody("Courier", 3), 1, font("Courier", 5, 1, 2, 3)},
    {"entry name a prefix of the body's", {singleEntry(1, "Arial")}, fontBody("Arial Black", 1), 0,
     font("Arial Black", 1)},
    {"body name a prefix of the entry's", {singleEntry(1, "Arial Black")}, fontBody("Arial", 1), 0,
     font("Arial", 1)},
    {"z folds onto Z", {singleEntry(1, "zeta")}, fontBody("ZETA", 1), 1, font("ZETA", 1, 5, 6, 7)},
    {"accented letters are not folded", {singleEntry(1, "\xC9" "cole")},
     fontBody("\xE9" "cole", 1), 0, font("\xE9" "cole", 1)},
    {"bytes above 127 compare exactly", {singleEntry(1, "\xC9" "cole")},
     fontBody("\xC9" "cole", 1), 1, font("\xC9" "cole", 1, 5, 6, 7)},
    {"@ and ` differ", {singleEntry(1, "Font@")}, fontBody("Font`", 1), 0, font("Font`", 1)},
    {"[ and { differ", {singleEntry(1, "Font[")}, fontBody("Font{", 1), 0, font("Font{", 1)},
    {"^ and ~ differ", {singleEntry(1, "Font^")}, fontBody("Font~", 1), 0, font("Font~", 1)},
    {"single entry clears the body's alternates word", {kCourier},
     fontBody("Courier", 2, 0, 0, 0, 1), 1, font("Courier", 2, 1, 3, 10)},
    {"a single entry compares the body's whole list", {kCourier},
     fontBody("Courier\\Foo", 2, 0, 0, 0, 1), 0, font("Courier\\Foo", 2, 0, 0, 0, 1)},
    {"merge puts the body's name first", {kHelvList}, fontBody("helv", 3), 1,
     font("helv\\Helvetica\\Arial", 3, 2, 4, 30, 1)},
    {"merge found in another table", {kHelvList}, fontBody("HELVETICA", 1), 2,
     font("HELVETICA\\Arial\\Helv", 3, 2, 4, 30, 1)},
    {"merge with a one-name list", {listEntry("Arial")}, fontBody("Arial", 3), 1,
     font("Arial", 3, 7, 8, 9, 1)},
    {"no merge", {listEntry("Helvetica\\Arial")}, fontBody("Courier", 3), 0, font("Courier", 3)},
    {"merge drops every copy of the name", {listEntry("Arial\\Helvetica\\ARIAL")},
     fontBody("arial", 3), 1, font("arial\\Helvetica", 3, 7, 8, 9, 1)},
    {"trailing backslash starts no name", {listEntry("Arial\\")}, fontBody("arial", 3), 1,
     font("arial", 3, 7, 8, 9, 1)},
    {"empty name inside the list is kept", {listEntry("Arial\\\\Helv")}, fontBody("helv", 3), 1,
     font("helv\\Arial\\", 3, 7, 8, 9, 1)},
    {"empty body name meets a leading backslash", {listEntry("\\Times")}, fontBody("", 3), 1,
     font("\\Times", 3, 7, 8, 9, 1)},
    {"body name holding a backslash never merges", {listEntry("Arial\\Helv")},
     fontBody("Arial\\Helv", 3), 0, font("Arial\\Helv", 3)},
    {"list name a prefix of the body's", {listEntry("Arial\\Helv")}, fontBody("Arial Black", 3),
     0, font("Arial Black", 3)},
    {"body name a prefix of a list name", {listEntry("Arial Black\\Helv")}, fontBody("Arial", 3),
     0, font("Arial", 3)},
    {"empty body name needs an empty list name", {listEntry("Arial\\Helv")}, fontBody("", 3), 0,
     font("", 3)},
    {"empty body name takes an empty list name", {listEntry("Arial\\\\Helv")}, fontBody("", 3), 1,
     font("\\Arial\\Helv", 3, 7, 8, 9, 1)},
    {"any nonzero alternates word is a list",
     {{.table = 3, .name = "Helvetica\\Helv", .mapTable = 3, .fontClass = 1, .alternates = 2}},
     fontBody("HELV", 3), 1, font("HELV\\Helvetica", 3, 1, 0, 0, 2)},
    {"negative alternates word is a list",
     {{.table = 3, .name = "Helvetica\\Helv", .mapTable = 3, .fontClass = 1, .alternates = -1}},
     fontBody("HELV", 3), 1, font("HELV\\Helvetica", 3, 1, 0, 0, -1)},
    {"merge keeps the list order of the others", {listEntry("Tms Rmn\\Times")},
     fontBody("times", 3), 1, font("times\\Tms Rmn", 3, 7, 8, 9, 1)},
};

TEST_F(FontExportsNormalise, QueryRewritesTheBodyAgainstTheMap) {
    for (const NormaliseCase &c : kNormaliseCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(openWithMap(c.map), 0);
        SdFontBody body = c.body;
        EXPECT_EQ(normalise(body), c.result);
        EXPECT_EQ(fontOf(body), c.expected);
        closePass();
    }
}

TEST_F(FontExportsNormalise, QueryWritesNothingAndListsNothing) {
    ASSERT_EQ(openWithMap({kCourier}), 0);
    SdFontBody body = fontBody("Courier", 2);
    EXPECT_EQ(normalise(body), 1);
    // Normalising an already normalised body gives the same body.
    const Font once = fontOf(body);
    EXPECT_EQ(normalise(body), 1);
    EXPECT_EQ(fontOf(body), once);
    EXPECT_EQ(declaredFont(0).status, 0);
    EXPECT_EQ(usedFont(0).status, 0);
    EXPECT_EQ(drain(), Records{});
}

// ------------------------------------------------ declared and used fonts

TEST_F(FontExportsRecords, DeclaredFontIsNormalisedListedAndWrittenAsItNowStands) {
    FontMapEntry swiss = kHelvList;
    swiss.name = "Helvetica\\Swiss\\Helv";
    ASSERT_EQ(openWithMap({kCourier, swiss}), 0);
    struct Case {
        int16_t id;
        SdFontBody body;
        Font normalised; // the caller's record and the stream's record 1000
        int16_t lookup;  // query 1108's result
        Font listed;     // query 1108's body
    };
    const Case cases[] = {
        {3, fontBody("Arial"), font("Arial"), 5, font("Arial")},
        {4, fontBody("COURIER"), font("COURIER", 2, 1, 3, 10), 7, font("COURIER", 2, 1, 3, 10)},
        {6, fontBody("helv", 3), font("helv\\Helvetica\\Swiss", 3, 2, 4, 30, 1), 4,
         font("helv", 3, 2, 4, 30)},
    };
    std::vector<Bytes> afterPut;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        SdFontRecord record = fontRecord(c.id, c.body);
        EXPECT_EQ(declareFont(record), 0);
        EXPECT_EQ(record.fontId, c.id);
        EXPECT_EQ(fontOf(record.body), c.normalised);
        afterPut.push_back(bytesOf(record));
    }
    const Records stream = drain();
    ASSERT_EQ(stream.size(), afterPut.size());
    for (size_t i = 0; i < stream.size(); ++i) {
        EXPECT_EQ(stream[i], rec(sdOutFont, afterPut[i])) << "record " << i;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const Lookup got = declaredFont(c.id);
        EXPECT_EQ(got.status, c.lookup);
        EXPECT_EQ(fontOf(got.body), c.listed);
        EXPECT_EQ(usedFont(c.id).status, 0);
    }
}

TEST_F(FontExportsRecords, FirstFontOfAnIdIsTheOneFound) {
    ASSERT_EQ(openEmpty(), 0);
    EXPECT_EQ(declareFont(5, "Arial"), 0);
    EXPECT_EQ(declareFont(5, "Times"), 0);
    EXPECT_EQ(useFont(11, "Arial"), 0);
    EXPECT_EQ(useFont(12, "Times"), 0);
    EXPECT_EQ(useFont(12, "Courier"), 0);
    EXPECT_EQ(namesOf(fontsWritten()), (std::vector<std::string>{"Arial", "Times"}));
    EXPECT_EQ(bodyName(declaredFont(5).body), "Arial");
    EXPECT_EQ(bodyName(usedFont(12).body), "Times");
    EXPECT_EQ(resolveFont(5), 11);
}

TEST_F(FontExportsRecords, UsedFontIsKeptAsPutAndNotWritten) {
    ASSERT_EQ(openWithMap({kCourier}), 0);
    SdFontRecord record = fontRecord(7, fontBody("COURIER", 0, 3, 2, 1));
    const Bytes before = bytesOf(record);
    EXPECT_EQ(putFontRecord(sdInFontUse, record), 0);
    EXPECT_EQ(bytesOf(record), before);
    EXPECT_EQ(drain(), Records{});
    const Lookup got = usedFont(7);
    EXPECT_EQ(got.status, 7);
    EXPECT_EQ(fontOf(got.body), font("COURIER", 0, 3, 2, 1));
    EXPECT_EQ(declaredFont(7).status, 0);
}

// Whatever length word a put record carries, the lists hold 13 plus the
// name's length, and the entries behind it are still found.
TEST_F(FontExportsRecords, ListedLengthComesFromTheName) {
    for (int16_t length : {int16_t{0}, int16_t{5}, int16_t{12}, int16_t{17}, int16_t{19},
                           int16_t{100}, int16_t{-1}, int16_t{32767}}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(openEmpty(), 0);
        EXPECT_EQ(useFont(1, fontBody("Arial", 0, 0, 0, 0, 0, length)), 0);
        EXPECT_EQ(useFont(2, "Times"), 0);
        EXPECT_EQ(fontOf(usedFont(1).body), font("Arial"));
        EXPECT_EQ(usedFont(2).status, 5);
        EXPECT_EQ(fontOf(usedFont(2).body), font("Times"));

        EXPECT_EQ(declareFont(1, fontBody("Arial", 0, 0, 0, 0, 0, length)), 0);
        EXPECT_EQ(declareFont(2, "Times"), 0);
        const std::vector<Listed> written = fontsWritten();
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].font, withLength(font("Arial"), length == 0 ? int16_t{18} : length));
        EXPECT_EQ(fontOf(declaredFont(1).body), font("Arial"));
        EXPECT_EQ(fontOf(declaredFont(2).body), font("Times"));
        closePass();
    }
}

TEST_F(FontExportsRecords, LookupHandsBackTheFirstNameOfAList) {
    struct Case {
        std::string name;
        int16_t alternates;
        int16_t result;
        Font expected;
    };
    const Case cases[] = {
        {"Helvetica\\Arial", 1, 9, font("Helvetica", 1, 2, 3, 4)},
        {"Helvetica", 1, 9, font("Helvetica", 1, 2, 3, 4)},
        {"Helvetica\\Arial", 0, 15, font("Helvetica\\Arial", 1, 2, 3, 4)},
        {"Arial\\", 1, 5, font("Arial", 1, 2, 3, 4)},
        {"A\\B\\C", -1, 1, font("A", 1, 2, 3, 4)},
        {"\\Arial", 1, 0, font("", 1, 2, 3, 4)},
        {"", 1, 0, font("", 1, 2, 3, 4, 1)},
    };
    for (int16_t query : {int16_t{sdQueryDeclaredFont}, int16_t{sdQueryUsedFont}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << query << " " << c.name);
            ASSERT_EQ(openEmpty(), 0);
            const SdFontBody body = fontBody(c.name, 1, 2, 3, 4, c.alternates);
            const int16_t put = query == sdQueryDeclaredFont ? declareFont(8, body) : useFont(8, body);
            EXPECT_EQ(put, 0);
            for (int round = 0; round < 2; ++round) { // the list is not changed by it
                const Lookup got = lookupFont(query, 8);
                EXPECT_EQ(got.status, c.result);
                EXPECT_EQ(fontOf(got.body), c.expected);
            }
            closePass();
        }
    }
}

TEST_F(FontExportsRecords, LookupMissesAnswerWithAZeroBuffer) {
    ASSERT_EQ(openEmpty(), 0);
    EXPECT_EQ(declareFont(1, "Arial"), 0);
    EXPECT_EQ(useFont(2, "Times"), 0);
    struct Case {
        int16_t query;
        int16_t id;
        int16_t status;
    };
    for (const Case &c : {Case{sdQueryDeclaredFont, 9, 0}, Case{sdQueryDeclaredFont, 2, 0},
                          Case{sdQueryUsedFont, 1, 0}, Case{sdQueryDeclaredFont, -1, sdErrBadFontId},
                          Case{sdQueryUsedFont, -32768, sdErrBadFontId}}) {
        SCOPED_TRACE(::testing::Message() << c.query << " id " << c.id);
        const Lookup got = lookupFont(c.query, c.id);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(allZero(got.body));
    }
    // Query results never become the pass's error.
    EXPECT_EQ(fontsWritten(), (std::vector<Listed>{{1, font("Arial")}}));
}

TEST_F(FontExportsRecords, NegativeIdsAreAcceptedAndNeverFound) {
    ASSERT_EQ(openWithMap({{.table = 2, .name = "Times New Roman", .mapTable = 2, .fontClass = 1,
                            .fontGroup = 3}}),
              0);
    EXPECT_EQ(useFont(-3, "Arial"), 0);
    EXPECT_EQ(useFont(8, "Arial"), 0);
    EXPECT_EQ(useFont(-5, "Times New Roman"), 0);
    EXPECT_EQ(declareFont(-4, "Courier"), 0);
    EXPECT_EQ(fontsWritten(), (std::vector<Listed>{{-4, font("Courier")}}));
    EXPECT_EQ(declaredFont(-4).status, sdErrBadFontId);
    EXPECT_EQ(usedFont(-3).status, sdErrBadFontId);

    EXPECT_EQ(declareFont(3, "arial"), 0);
    EXPECT_EQ(resolveFont(3), 8); // by name, past the negative entry
    EXPECT_EQ(declareFont(6, fontBody("Tms Rmn", 2, 1, 3)), 0);
    EXPECT_EQ(resolveFont(6), 0); // by class only the negative entry would do
    fontsWritten();
}

TEST_F(FontExportsRecords, FontIdsAreReadAsSixteenBits) {
    ASSERT_EQ(openEmpty(), 0);
    EXPECT_EQ(declareFont(3, "Arial"), 0);
    EXPECT_EQ(useFont(7, "ARIAL"), 0);
    const uint8_t id[4] = {3, 0, 0xFF, 0xFF};
    EXPECT_EQ(SDMPUT(sdInFontResolve, const_cast<uint8_t *>(id), nullptr), 7);
    SdFontBody body;
    EXPECT_EQ(SDMQUERY(sdQueryDeclaredFont, &body, const_cast<uint8_t *>(id), nullptr), 5);
    EXPECT_EQ(bodyName(body), "Arial");

    // The same services through the control entry.
    int16_t type = sdInFontResolve;
    int16_t three = 3;
    EXPECT_EQ(SDMMAIN(sdCmdPut, &type, &three, nullptr, nullptr), 7);
    int16_t code = sdQueryUsedFont;
    int16_t seven = 7;
    SdFontBody used{};
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, &used, &seven, nullptr), 5);
    EXPECT_EQ(fontOf(used), font("ARIAL"));
    code = sdQueryNormaliseFont;
    SdFontBody plain = fontBody("Zapf");
    EXPECT_EQ(SDMMAIN(sdCmdQuery, &code, &plain, nullptr, nullptr), 0);
    EXPECT_EQ(plain.entryLength, 17);
}

// -------------------------------------------------------------- resolution

struct UsedFont {
    int16_t id;
    std::string name;
    int16_t alternates = 0;
};

constexpr int16_t kFallbackId = 99;

// Declares font 0 as "Fallback", which resolves by name to used font 99 (put
// after the case's own used fonts), so that "nothing matched" answers 99.
void putFallback() {
    EXPECT_EQ(declareFont(0, "Fallback"), 0);
}

TEST_F(FontExportsResolve, ByName) {
    struct Case {
        const char *label;
        std::string name;
        int16_t alternates;
        std::vector<UsedFont> used;
        int16_t expected;
    };
    const Case cases[] = {
        {"case folded", "arial", 0, {{7, "ARIAL"}}, 7},
        {"prefix is no match", "Arial", 0, {{7, "Arial Black"}}, kFallbackId},
        {"longer is no match", "Arial Black", 0, {{7, "Arial"}}, kFallbackId},
        {"accented letters not folded", "\xC9", 0, {{7, "\xE9"}}, kFallbackId},
        {"@ is not `", "Font@", 0, {{7, "Font`"}}, kFallbackId},
        {"first name in the used list", "Times\\Roman", 1, {{7, "Tms Rmn\\Times", 1}}, 7},
        {"only the first name is compared", "Roman\\Times", 1, {{7, "Tms Rmn\\Times", 1}},
         kFallbackId},
        {"used list, declared single", "Times", 0, {{7, "Tms Rmn\\Times", 1}}, 7},
        {"declared list splits a single used name", "Times", 1, {{7, "Tms Rmn\\Times"}}, 7},
        {"both single: a backslash is a character", "Times", 0, {{7, "Tms Rmn\\Times"}},
         kFallbackId},
        {"declared list, used single", "Times\\Roman", 1, {{7, "TIMES"}}, 7},
        {"both single: whole names", "Arial\\Foo", 0, {{7, "Arial"}}, kFallbackId},
        {"either a list: first name", "Arial\\Foo", 0, {{7, "Arial", 1}}, 7},
        {"both single and empty", "", 0, {{7, ""}}, 7},
        {"empty name before a lone backslash", "", 1, {{7, "\\", 1}}, 7},
        {"trailing backslash starts no name", "", 1, {{7, "Arial\\", 1}}, kFallbackId},
        {"empty name between backslashes", "", 1, {{7, "Arial\\\\Times", 1}}, 7},
        {"empty first names", "\\Arial", 1, {{7, "\\Times", 1}}, 7},
        {"first match in list order", "Arial", 0, {{7, "Helv"}, {8, "ARIAL"}, {9, "arial"}}, 8},
        {"negative ids never answer", "Arial", 0, {{-3, "Arial"}, {8, "Arial"}}, 8},
        {"a used font 0 is found", "Arial", 0, {{0, "Arial"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(openEmpty(), 0);
        putFallback();
        EXPECT_EQ(declareFont(3, fontBody(c.name, 0, 0, 0, 0, c.alternates)), 0);
        for (const UsedFont &u : c.used) EXPECT_EQ(useFont(u.id, u.name, u.alternates), 0);
        EXPECT_EQ(useFont(kFallbackId, "Fallback"), 0);
        EXPECT_EQ(resolveFont(3), c.expected);
        EXPECT_EQ(fontsWritten().size(), 2u); // no error became sticky
        closePass();
    }
}

// Class-based resolution through the declared font's own map table.
TEST_F(FontExportsResolve, ByClassAndGroup) {
    const FontMapEntry tnr13{.table = 2, .name = "Times New Roman", .mapTable = 2, .fontClass = 1,
                             .fontGroup = 3};
    const FontMapEntry times24{.table = 2, .name = "Times", .mapTable = 2, .fontClass = 2,
                               .fontGroup = 4};
    auto times = [](int16_t fontClass, int16_t group, int16_t table = 2) {
        return FontMapEntry{.table = table, .name = "Times", .mapTable = table,
                            .fontClass = fontClass, .fontGroup = group};
    };
    struct Case {
        const char *label;
        std::vector<FontMapEntry> map;
        SdFontBody declared;
        std::vector<UsedFont> used;
        int16_t expected;
    };
    const SdFontBody tmsRmn = fontBody("Tms Rmn", 2, 1, 3);
    const Case cases[] = {
        {"exact class and group first", {tnr13, times24}, tmsRmn, {{9, "Times"}, {4, "Times New Roman"}}, 4},
        {"then the wildcards", {tnr13, times24}, tmsRmn, {{9, "Times"}}, 9},
        {"exact pass even behind a wildcard entry", {times24, tnr13}, tmsRmn,
         {{9, "Times"}, {4, "Times New Roman"}}, 4},
        {"map order decides within a pass",
         {times(1, 3), {.table = 2, .name = "Times New Roman", .mapTable = 2, .fontClass = 1, .fontGroup = 3}},
         tmsRmn, {{4, "Times New Roman"}, {9, "Times"}}, 9},
        {"class wildcard alone", {times(2, 3)}, tmsRmn, {{9, "Times"}}, 9},
        {"group wildcard alone", {times(1, 4)}, tmsRmn, {{9, "Times"}}, 9},
        {"other class", {times(3, 3)}, tmsRmn, {{9, "Times"}}, kFallbackId},
        {"other group", {times(1, 5)}, tmsRmn, {{9, "Times"}}, kFallbackId},
        {"class 2 is a wildcard only in the map", {times(1, 3)}, fontBody("Tms Rmn", 2, 2, 3),
         {{9, "Times"}}, kFallbackId},
        {"group 4 is a wildcard only in the map", {times(1, 3)}, fontBody("Tms Rmn", 2, 1, 4),
         {{9, "Times"}}, kFallbackId},
        {"only the font's own table", {times(1, 3, 3)}, tmsRmn, {{9, "Times"}}, kFallbackId},
        {"no table word, no class search", {times(1, 3)}, fontBody("Tms Rmn", 0, 1, 3),
         {{9, "Times"}}, kFallbackId},
        {"table word 7, no class search", {times(1, 3, 6)}, fontBody("Tms Rmn", 7, 1, 3),
         {{9, "Times"}}, kFallbackId},
        {"empty own table", {times(1, 3, 3)}, fontBody("Tms Rmn", 5, 1, 3), {{9, "Times"}},
         kFallbackId},
        {"used names case folded", {tnr13}, tmsRmn, {{9, "TIMES NEW ROMAN"}}, 9},
        {"map list: its first name",
         {{.table = 2, .name = "Times\\Roman", .mapTable = 2, .fontClass = 1, .fontGroup = 3,
           .alternates = 1}},
         tmsRmn, {{9, "Roman"}, {8, "times"}}, 8},
        {"map list: only its first name",
         {{.table = 2, .name = "Times\\Roman", .mapTable = 2, .fontClass = 1, .fontGroup = 3,
           .alternates = 1}},
         tmsRmn, {{9, "Roman"}}, kFallbackId},
        {"used list: any of its names", {times(1, 3)}, tmsRmn, {{9, "Tms\\Times", 1}}, 9},
        {"negative used ids never answer", {tnr13}, tmsRmn, {{-5, "Times New Roman"}}, kFallbackId},
        {"name before class", {tnr13}, tmsRmn, {{4, "Times New Roman"}, {6, "tms rmn"}}, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(openWithMap(c.map), 0);
        putFallback();
        SdFontRecord record = fontRecord(3, c.declared);
        EXPECT_EQ(declareFont(record), 0);
        EXPECT_EQ(fontOf(record.body), unmatched(c.declared)); // its name is in no table
        for (const UsedFont &u : c.used) EXPECT_EQ(useFont(u.id, u.name, u.alternates), 0);
        EXPECT_EQ(useFont(kFallbackId, "Fallback"), 0);
        EXPECT_EQ(resolveFont(3), c.expected);
        fontsWritten();
        closePass();
    }
}

// A declared font normalised into an alternatives list resolves by its own
// first name only; its map entry's first name finds the rest by class.
TEST_F(FontExportsResolve, NormalisedListResolvesByItsFirstName) {
    const FontMapEntry helv{.table = 1, .name = "Helvetica\\Arial\\Helv", .mapTable = 1,
                            .alternates = 1};
    for (int16_t resolver : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(resolver);
        ASSERT_EQ(openWithMap({helv}, resolver), 0);
        EXPECT_EQ(declareFont(3, "helv"), 0);
        EXPECT_EQ(useFont(9, "Helvetica"), 0);
        EXPECT_EQ(useFont(5, "Arial"), 0);
        EXPECT_EQ(resolveFont(3), resolver == 0 ? 9 : 0);
        EXPECT_EQ(useFont(6, "HELV"), 0);
        EXPECT_EQ(declareFont(4, "helv"), 0);
        EXPECT_EQ(resolveFont(4), 6);
        fontsWritten();
        closePass();
    }
}

TEST_F(FontExportsResolve, AResolutionIsKeptUnlessItIsZero) {
    const FontMapEntry tnr{.table = 2, .name = "Times New Roman", .mapTable = 2, .fontClass = 1,
                           .fontGroup = 3};
    const FontMapEntry times{.table = 2, .name = "Times", .mapTable = 2, .fontClass = 2,
                             .fontGroup = 4};
    {
        SCOPED_TRACE("kept");
        ASSERT_EQ(openWithMap({tnr, times}), 0);
        EXPECT_EQ(declareFont(3, fontBody("Tms Rmn", 2, 1, 3)), 0);
        EXPECT_EQ(useFont(9, "Times"), 0);
        EXPECT_EQ(resolveFont(3), 9);
        EXPECT_EQ(useFont(4, "Times New Roman"), 0);
        EXPECT_EQ(resolveFont(3), 9);
        EXPECT_EQ(declareFont(5, fontBody("Tms Rmn", 2, 1, 3)), 0); // a fresh search
        EXPECT_EQ(resolveFont(5), 4);
        fontsWritten();
        closePass();
    }
    {
        SCOPED_TRACE("kept by name");
        ASSERT_EQ(openEmpty(), 0);
        EXPECT_EQ(useFont(7, "ARIAL"), 0);
        EXPECT_EQ(declareFont(3, "arial"), 0);
        EXPECT_EQ(resolveFont(3), 7);
        EXPECT_EQ(resolveFont(3), 7);
        fontsWritten();
        closePass();
    }
    {
        SCOPED_TRACE("zero searched again");
        ASSERT_EQ(openWithMap({tnr, times}), 0);
        putFallback();
        EXPECT_EQ(declareFont(3, fontBody("Tms Rmn", 2, 1, 3)), 0);
        EXPECT_EQ(useFont(0, "Times"), 0);
        EXPECT_EQ(useFont(kFallbackId, "Fallback"), 0);
        EXPECT_EQ(resolveFont(3), 0); // by class, not through font 0
        EXPECT_EQ(useFont(4, "Times New Roman"), 0);
        EXPECT_EQ(resolveFont(3), 4);
        fontsWritten();
        closePass();
    }
}

// The class search works on the words that normalisation gave the font.
TEST_F(FontExportsResolve, NormalisedWordsDriveTheClassSearch) {
    ASSERT_EQ(openWithMap({kCourier,
                           {.table = 2, .name = "Courier New", .mapTable = 2, .fontClass = 1,
                            .fontGroup = 3, .fontNumber = 11}}),
              0);
    EXPECT_EQ(useFont(12, "COURIER NEW"), 0);
    SdFontRecord record = fontRecord(3, fontBody("courier"));
    EXPECT_EQ(declareFont(record), 0);
    EXPECT_EQ(fontOf(record.body), font("courier", 2, 1, 3, 10));
    EXPECT_EQ(resolveFont(3), 12);
    EXPECT_EQ(fontsWritten().size(), 1u);
}

// What a font that nothing matches falls back on, with and without the
// font-resolver value.
TEST_F(FontExportsResolve, FallBackOnFontZero) {
    enum FontZero { none, resolvable, unresolvable };
    struct Case {
        int16_t resolver;
        FontZero zero;
        int16_t id;
        int16_t expected;
    };
    // Declared: 3 Helvetica (matches nothing), 5 Tms Rmn (class 1, group 3
    // of table 2: resolves by class to 4), 6 arial (by name to 7); font 0
    // is Arial (by name to 7) or Nimbus (nothing).
    const Case cases[] = {
        {0, resolvable, 3, 7},   {0, none, 3, 0},          {0, unresolvable, 3, 0},
        {0, resolvable, 42, 7},  {0, none, 42, 0},         {0, none, 0, 0},
        {0, resolvable, 0, 7},   {0, resolvable, 5, 4},    {0, none, 6, 7},
        {1, resolvable, 3, 0},   {1, resolvable, 5, 0},    {1, resolvable, 6, 7},
        {1, resolvable, 0, 7},   {1, resolvable, 42, 7},   {1, none, 42, 0},
        {1, unresolvable, 42, 0}, {1, unresolvable, 0, 0}, {-1, resolvable, 3, 0},
        {-1, resolvable, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "resolver " << c.resolver << ", font 0 kind "
                                          << c.zero << ", id " << c.id);
        ASSERT_EQ(openWithMap({{.table = 2, .name = "Times New Roman", .mapTable = 2,
                                .fontClass = 1, .fontGroup = 3}},
                              c.resolver),
                  0);
        if (c.zero == resolvable) {
            EXPECT_EQ(declareFont(0, "Arial"), 0);
        } else if (c.zero == unresolvable) {
            EXPECT_EQ(declareFont(0, "Nimbus"), 0);
        }
        EXPECT_EQ(declareFont(3, "Helvetica"), 0);
        EXPECT_EQ(declareFont(5, fontBody("Tms Rmn", 2, 1, 3)), 0);
        EXPECT_EQ(declareFont(6, "arial"), 0);
        EXPECT_EQ(useFont(4, "Times New Roman"), 0);
        EXPECT_EQ(useFont(7, "Arial"), 0);
        EXPECT_EQ(resolveFont(c.id), c.expected);
        fontsWritten(); // the stream ends as drained: no error became sticky
        closePass();
    }
}

TEST_F(FontExportsResolve, NegativeIdIsRefusedAndEndsThePass) {
    for (int16_t id : {int16_t{-2}, int16_t{-1}, int16_t{-32768}}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(openEmpty(), 0);
        EXPECT_EQ(declareFont(0, "Arial"), 0);
        EXPECT_EQ(useFont(7, "Arial"), 0);
        EXPECT_EQ(resolveFont(id), sdErrBadFontId);
        Record r;
        EXPECT_EQ(getOne(r), sdErrBadFontId);
        EXPECT_EQ(getOne(r), sdErrBadFontId);
        closePass();
    }
}

// The font-resolver value is kept from an open whose map failed to load, and
// left as it was by an open refused for its flags.
TEST_F(FontExportsResolve, ResolverValueOfThePass) {
    auto fallbackAnswer = [] {
        EXPECT_EQ(declareFont(0, "Arial"), 0);
        EXPECT_EQ(declareFont(3, "Helvetica"), 0);
        EXPECT_EQ(useFont(7, "Arial"), 0);
        const int16_t answer = resolveFont(3);
        fontsWritten();
        return answer;
    };
    for (int16_t resolver : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(resolver);
        EXPECT_EQ(openWith(missingPath(), resolver), sdErrFileNotFound);
        EXPECT_EQ(fallbackAnswer(), resolver == 0 ? 7 : 0);
        closePass();

        ASSERT_EQ(openEmpty(resolver), 0);
        closePass();
        EXPECT_EQ(openWith(emptyFontMapPath(), resolver == 0 ? 1 : 0, 0), sdErrBadOpen);
        EXPECT_EQ(fallbackAnswer(), resolver == 0 ? 7 : 0);
        closePass();
    }
}

// ------------------------------------------------------------------ filling

const FontMapEntry kFillA{.table = 0, .name = "Alpha", .mapTable = 5, .fontClass = 1,
                          .fontGroup = 3, .fontNumber = 5};
const FontMapEntry kFillB{.table = 0, .name = "Beta", .mapTable = 0, .fontGroup = 4,
                          .fontNumber = -1};
const FontMapEntry kFillX{.table = 0, .name = "Chi", .mapTable = 0, .fontGroup = 1,
                          .fontNumber = 6};
const FontMapEntry kFillC{.table = 1, .name = "Gamma", .mapTable = 1, .fontClass = 2,
                          .fontGroup = 3, .fontNumber = 7};
const FontMapEntry kFillD{.table = 1, .name = "Delta", .mapTable = 1, .fontGroup = 2,
                          .fontNumber = 8};
const FontMapEntry kFillE{.table = 1, .name = "Epsilon\\Eps", .mapTable = 1, .fontGroup = 4,
                          .fontNumber = 0, .alternates = 1};
const FontMapEntry kFillF{.table = 1, .name = "Phi", .mapTable = 1, .fontGroup = 3,
                          .fontNumber = 9};
const FontMapEntry kFillG{.table = 5, .name = "Omega", .mapTable = 2, .fontClass = 6,
                          .fontGroup = 4, .fontNumber = 3};
const std::vector<FontMapEntry> kFillMap = {kFillA, kFillB, kFillX, kFillC,
                                            kFillD, kFillE, kFillF, kFillG};

TEST_F(FontExportsFill, DeclaredListReceivesAndWritesTheTakenEntries) {
    struct Case {
        int16_t kind;
        std::vector<Listed> expected;
    };
    const Case cases[] = {
        {3,
         {{1, mapFont(kFillA)},
          {2, mapFont(kFillB)},
          {3, mapFont(kFillC)},
          {4, mapFont(kFillE)},
          {5, mapFont(kFillF)},
          {6, mapFont(kFillG)}}},
        {2, {{8, mapFont(kFillD)}, {0, mapFont(kFillE)}, {3, mapFont(kFillG)}}},
        {1, {{0, mapFont(kFillB)}, {0, mapFont(kFillX)}, {0, mapFont(kFillE)}, {0, mapFont(kFillG)}}},
        {4, {{0, mapFont(kFillB)}, {0, mapFont(kFillE)}, {0, mapFont(kFillG)}}},
        {0, {{0, mapFont(kFillB)}, {0, mapFont(kFillE)}, {0, mapFont(kFillG)}}},
        {-3, {{0, mapFont(kFillB)}, {0, mapFont(kFillE)}, {0, mapFont(kFillG)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(openWithMap(kFillMap), 0);
        EXPECT_EQ(fillFonts(1, c.kind), 0);
        EXPECT_EQ(fontsWritten(), c.expected);
        const Lookup first = declaredFont(c.expected.front().id);
        EXPECT_EQ(bodyName(first.body),
                  c.expected.front().font.alternates
                      ? c.expected.front().font.name.substr(0, c.expected.front().font.name.find('\\'))
                      : c.expected.front().font.name);
        EXPECT_EQ(usedFont(c.expected.front().id).status, 0);
        closePass();
    }
}

TEST_F(FontExportsFill, UsedListReceivesTheTakenEntriesSilently) {
    ASSERT_EQ(openWithMap(kFillMap), 0);
    EXPECT_EQ(fillFonts(2, 3), 0);
    EXPECT_EQ(drain(), Records{});
    const std::vector<std::string> bySequence = {"Alpha", "Beta", "Gamma", "Epsilon", "Phi", "Omega"};
    for (int16_t id = 1; id <= 6; ++id) {
        const Lookup got = usedFont(id);
        EXPECT_EQ(bodyName(got.body), bySequence[static_cast<size_t>(id - 1)]) << id;
    }
    EXPECT_EQ(usedFont(7).status, 0);
    EXPECT_EQ(declaredFont(1).status, 0);
    const Lookup alpha = usedFont(1);
    EXPECT_EQ(fontOf(alpha.body), mapFont(kFillA));
    closePass();

    ASSERT_EQ(openWithMap(kFillMap), 0);
    EXPECT_EQ(fillFonts(2, 2), 0);
    EXPECT_EQ(bodyName(usedFont(8).body), "Delta");
    EXPECT_EQ(bodyName(usedFont(0).body), "Epsilon");
    EXPECT_EQ(bodyName(usedFont(3).body), "Omega");
    EXPECT_EQ(usedFont(5).status, 0); // Alpha is of group 3
    EXPECT_EQ(usedFont(6).status, 0); // Chi is of group 1
    EXPECT_EQ(usedFont(-1).status, sdErrBadFontId);
    EXPECT_EQ(drain(), Records{});
}

TEST_F(FontExportsFill, OtherTargetsAreRefusedWhenAnEntryIsTaken) {
    const std::vector<FontMapEntry> map = {
        {.table = 0, .name = "Chi", .mapTable = 0, .fontGroup = 1},
        {.table = 3, .name = "Psi", .mapTable = 3, .fontGroup = 3},
    };
    struct Case {
        int16_t target;
        int16_t kind;
        int16_t status;
    };
    for (const Case &c : {Case{3, 1, sdErrBadListKind}, Case{3, 3, sdErrBadListKind},
                          Case{0, 1, sdErrBadListKind}, Case{-1, 3, sdErrBadListKind},
                          Case{3, 2, 0}, Case{0, 5, 0}}) {
        SCOPED_TRACE(::testing::Message() << "target " << c.target << " kind " << c.kind);
        ASSERT_EQ(openWithMap(map), 0);
        EXPECT_EQ(fillFonts(c.target, c.kind), c.status);
        EXPECT_EQ(declaredFont(0).status, 0);
        EXPECT_EQ(usedFont(0).status, 0);
        Record r;
        EXPECT_EQ(getOne(r), c.status == 0 ? -1 : c.status);
        closePass();
    }
}

TEST_F(FontExportsFill, FilledListsResolveOneAnother) {
    ASSERT_EQ(openWithMap({{.table = 1, .name = "Arial", .mapTable = 1, .fontGroup = 4,
                            .fontNumber = 21},
                           {.table = 4, .name = "Times", .mapTable = 4, .fontGroup = 4,
                            .fontNumber = 22}}),
              0);
    EXPECT_EQ(fillFonts(1, 3), 0);
    EXPECT_EQ(fillFonts(2, 2), 0);
    EXPECT_EQ(resolveFont(2), 22);
    EXPECT_EQ(resolveFont(1), 21);
    EXPECT_EQ(namesOf(fontsWritten()), (std::vector<std::string>{"Arial", "Times"}));
}

// More records 1000 than the memory window holds: the rest of the cycle
// goes through the spool and comes back in the order of the map.
TEST_F(FontExportsFill, LongFillComesBackInOrderThroughTheSpool) {
    std::vector<FontMapEntry> map;
    for (int i = 0; i < 300; ++i)
        map.push_back({.table = static_cast<int16_t>(1 + i / 50),
                       .name = "Face " + std::to_string(i),
                       .mapTable = static_cast<int16_t>(1 + i / 50), .fontGroup = 4,
                       .fontNumber = static_cast<int16_t>(i)});
    ASSERT_EQ(openWithMap(map), 0);
    EXPECT_EQ(fillFonts(1, 3), 0);
    std::vector<Listed> expected;
    for (size_t i = 0; i < map.size(); ++i)
        expected.push_back({static_cast<int16_t>(i + 1), mapFont(map[i])});
    EXPECT_EQ(fontsWritten(), expected);
    EXPECT_EQ(bodyName(declaredFont(300).body), "Face 299");
}

TEST_F(FontExportsFill, TargetAndKindAreReadAsSixteenBits) {
    ASSERT_EQ(openWithMap(kFillMap), 0);
    const uint8_t target[4] = {2, 0, 0xFF, 0x7F};
    const uint8_t kind[4] = {3, 0, 0xFF, 0xFF};
    EXPECT_EQ(SDMPUT(sdInFontFill, const_cast<uint8_t *>(target), const_cast<uint8_t *>(kind)), 0);
    EXPECT_EQ(bodyName(usedFont(6).body), "Omega");
    EXPECT_EQ(drain(), Records{});
}

} // namespace
} // namespace sdtest
