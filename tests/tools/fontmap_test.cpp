// The font-map compiler: text to binary and back, the exact file layout,
// and the reports on malformed text and malformed files.
#include "fontmap/font_map_binary.h"
#include "fontmap/font_map_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

namespace qvsdm::tools {
namespace {

using Bytes = std::vector<uint8_t>;

const char kSample[] = "# a small map\n"
                       "1  \"Times New Roman\"  1 3 10\n"
                       "2  [\"Helvetica\", \"Arial\", \"Helv\"]  1 4 20   # alternatives\n"
                       "2  \"Tab\\tName\\x80\"  -2 0 -1 mapTable=5\n"
                       "0  [\"Solo\"]  2 4 7 alternates=9\n"
                       "1  \"Courier\" 0 3 30\n";

FontMap parsedOk(const std::string &text) {
    const FontMapTextParse parsed = parseFontMapText(text);
    for (const TextError &error : parsed.errors)
        ADD_FAILURE() << error.line << ":" << error.column << ": " << error.message;
    return parsed.map;
}

Bytes encodedOk(const FontMap &map) {
    const FontMapEncoding encoded = encodeFontMap(map);
    EXPECT_EQ(encoded.error, "");
    return encoded.bytes;
}

uint16_t u16(const Bytes &bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
uint32_t u32(const Bytes &bytes, size_t at) {
    return static_cast<uint32_t>(u16(bytes, at) | (u16(bytes, at + 2) << 16));
}
void set16(Bytes &bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void set32(Bytes &bytes, size_t at, uint32_t value) {
    set16(bytes, at, value & 0xFFFF);
    set16(bytes, at + 2, value >> 16);
}

TEST(FontMapText, ReadsNamesListsAndOverrides) {
    const FontMap map = parsedOk(kSample);
    ASSERT_EQ(map.tables[1].size(), 2u);
    EXPECT_EQ(map.tables[1][0], (FontMapEntry{1, 1, 3, 10, 0, "Times New Roman"}));
    EXPECT_EQ(map.tables[1][1].name, "Courier");
    ASSERT_EQ(map.tables[2].size(), 2u);
    EXPECT_EQ(map.tables[2][0], (FontMapEntry{2, 1, 4, 20, 1, "Helvetica\\Arial\\Helv"}));
    EXPECT_EQ(map.tables[2][1], (FontMapEntry{5, -2, 0, -1, 0, "Tab\tName\x80"}));
    EXPECT_EQ(map.tables[0][0], (FontMapEntry{0, 2, 4, 7, 9, "Solo"}));
    EXPECT_TRUE(map.tables[3].empty());
}

TEST(FontMapBinary, LaysOutHeaderDirectoryAndPackedEntries) {
    FontMap map;
    map.tables[2].push_back({2, 1, 3, 10, 0, "Courier"});
    map.tables[2].push_back({2, 2, 4, -1, 1, "A\\B"});
    const Bytes bytes = encodedOk(map);
    EXPECT_EQ(u16(bytes, 0), 7);
    EXPECT_EQ(u32(bytes, 4), 84u);
    const size_t tablesAt = 12 + 84;
    for (size_t index = 0; index < 7; ++index) {
        const size_t entry = 12 + index * 12;
        EXPECT_EQ(u16(bytes, entry), index);
        // In index order: the empty tables 0 and 1 and table 2 start at the
        // first byte behind the directory, the tables after table 2 behind it.
        EXPECT_EQ(u32(bytes, entry + 4), index <= 2 ? tablesAt : tablesAt + 36);
        EXPECT_EQ(u32(bytes, entry + 8), index == 2 ? 20u + 16u : 0u);
    }
    const Bytes firstEntry(bytes.begin() + tablesAt, bytes.begin() + tablesAt + 20);
    EXPECT_EQ(firstEntry,
              (Bytes{20, 0, 2, 0, 1, 0, 3, 0, 10, 0, 0, 0, 'C', 'o', 'u', 'r', 'i', 'e', 'r', 0}));
    EXPECT_EQ(u16(bytes, tablesAt + 20), 16); // 13 + strlen("A\B")
    EXPECT_EQ(u16(bytes, tablesAt + 28), 0xFFFF);
    EXPECT_EQ(bytes.size(), tablesAt + 36);
}

TEST(FontMapRoundTrip, TextToBinaryToTextToBinaryKeepsEveryByte) {
    const FontMap map = parsedOk(kSample);
    const Bytes first = encodedOk(map);
    const FontMapDecoding decoded = decodeFontMap(memorySource(first));
    EXPECT_TRUE(decoded.problems.empty());
    EXPECT_EQ(decoded.map, map);
    const std::string text = formatFontMapText(decoded.map);
    EXPECT_EQ(parsedOk(text), map) << text;
    EXPECT_EQ(encodedOk(parsedOk(text)), first);
}

TEST(FontMapRoundTrip, EmptyNamesInAListSurvive) {
    FontMap map;
    map.tables[3].push_back({3, 1, 1, 1, 1, "\\A\\\\B\\"});
    map.tables[3].push_back({3, 1, 1, 1, 0, "back\\slash"});
    const std::string text = formatFontMapText(map);
    EXPECT_EQ(parsedOk(text), map) << text;
}

TEST(FontMapBinary, RefusesATableOverTheLimit) {
    FontMap map;
    const std::string name(255, 'x');
    for (int i = 0; i < 122; ++i)
        map.tables[4].push_back({4, 0, 0, 0, 0, name}); // 268 bytes each
    EXPECT_EQ(encodeFontMap(map).error, "");            // 32696 bytes
    map.tables[4].push_back({4, 0, 0, 0, 0, name});
    const FontMapEncoding encoded = encodeFontMap(map);
    EXPECT_TRUE(encoded.bytes.empty());
    EXPECT_NE(encoded.error.find("table 4 would be 32964 bytes"), std::string::npos)
        << encoded.error;
}

struct TextErrorCase {
    const char *text;
    int line;
    int column;
    const char *message;
};

// Names the case by its input, so listings and failures say which one it is.
void PrintTo(const TextErrorCase &c, std::ostream *os) {
    for (const char *p = c.text; *p != '\0'; ++p) {
        const char ch = *p;
        *os << ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? ch : '_');
    }
    *os << "_at_" << c.line << "_" << c.column;
}

class FontMapTextErrors : public ::testing::TestWithParam<TextErrorCase> {};

TEST_P(FontMapTextErrors, AreReportedAtTheirLineAndColumn) {
    const TextErrorCase &c = GetParam();
    const FontMapTextParse parsed = parseFontMapText(c.text);
    ASSERT_FALSE(parsed.errors.empty()) << c.text;
    EXPECT_EQ(parsed.errors[0].line, c.line) << parsed.errors[0].message;
    EXPECT_EQ(parsed.errors[0].column, c.column) << parsed.errors[0].message;
    EXPECT_NE(parsed.errors[0].message.find(c.message), std::string::npos)
        << parsed.errors[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    All, FontMapTextErrors,
    ::testing::Values(TextErrorCase{"7 \"A\" 1 1 1", 1, 1, "between 0 and 6"},
                      TextErrorCase{"\n1 \"A\" 1 1", 2, 10, "line ends where the number"},
                      TextErrorCase{"1 A 1 1 1", 1, 3, "quoted string"},
                      TextErrorCase{"1 \"A\" x 1 1", 1, 7, "class must be a number"},
                      TextErrorCase{"1 \"A\" 40000 1 1", 1, 7, "between -32768 and 32767"},
                      TextErrorCase{"1 [] 1 1 1", 1, 4, "one name at least"},
                      TextErrorCase{"1 [\"A\",] 1 1 1", 1, 8, "a name must follow"},
                      TextErrorCase{"1 [\"A\" \"B\"] 1 1 1", 1, 8, "separated by ','"},
                      TextErrorCase{"1 [\"A\\\\B\"] 1 1 1", 1, 4, "cannot hold a backslash"},
                      TextErrorCase{"1 \"A\\0\" 1 1 1", 1, 3, "NUL"},
                      TextErrorCase{"1 \"A\" 1 1 1 alternates=2", 1, 24,
                                    "single name has alternates 0"},
                      TextErrorCase{"1 [\"A\"] 1 1 1 alternates=0", 1, 26, "other than 0"},
                      TextErrorCase{"1 \"A\" 1 1 1 size=2", 1, 13, "unknown field 'size'"},
                      TextErrorCase{"1 \"A\" 1 1 1 mapTable=1 mapTable=2", 1, 24, "set twice"},
                      TextErrorCase{"1 \"A\" 1 1 1 7", 1, 13, "only mapTable=N and alternates=N"},
                      TextErrorCase{"1 \"A", 1, 3, "not closed"}));

TEST(FontMapTextErrorsLong, ANameOver255CharactersIsRefused) {
    const std::string text =
        "1 [\"" + std::string(200, 'a') + "\", \"" + std::string(60, 'b') + "\"] 1 1 1";
    const FontMapTextParse parsed = parseFontMapText(text);
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_NE(parsed.errors[0].message.find("261 characters"), std::string::npos);
}

// ------------------------------------------------------------ malformed files

Bytes sampleFile() { return encodedOk(parsedOk(kSample)); }

struct FileCase {
    const char *name;
    void (*damage)(Bytes &);
    const char *problem; // a part of the first problem
    bool directoryRead;
};

class MalformedFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(MalformedFiles, AreReportedClearly) {
    const FileCase &c = GetParam();
    Bytes bytes = sampleFile();
    c.damage(bytes);
    const FontMapDecoding decoded = decodeFontMap(memorySource(bytes));
    ASSERT_FALSE(decoded.problems.empty());
    EXPECT_NE(decoded.problems[0].find(c.problem), std::string::npos) << decoded.problems[0];
    EXPECT_EQ(decoded.directoryRead, c.directoryRead);
}

size_t tableOffset(const Bytes &bytes, size_t index) { return u32(bytes, 12 + index * 12 + 4); }

INSTANTIATE_TEST_SUITE_P(
    All, MalformedFiles,
    ::testing::Values(
        FileCase{"Empty", [](Bytes &b) { b.clear(); }, "too short: 0 bytes", false},
        FileCase{"ElevenBytes", [](Bytes &b) { b.resize(11); }, "too short: 11 bytes", false},
        FileCase{"SixTables", [](Bytes &b) { set16(b, 0, 6); }, "announces 6 tables", false},
        FileCase{"SmallDirectory", [](Bytes &b) { set32(b, 4, 83); }, "need 84", false},
        FileCase{"HugeDirectory", [](Bytes &b) { set32(b, 4, 40000); }, "more than the 32767",
                 false},
        FileCase{"CutInDirectory", [](Bytes &b) { b.resize(90); },
                 "directory's entries (bytes 12 to 95) run past the end", false},
        FileCase{"IndexSeven", [](Bytes &b) { set16(b, 12 + 3 * 12, 7); }, "entry 4 names table 7",
                 false},
        FileCase{"IndexTwice", [](Bytes &b) { set16(b, 12 + 5 * 12, 2); },
                 "entries 3 and 6 both name table 2", false},
        FileCase{"TablePastTheEnd",
                 [](Bytes &b) { set32(b, 12 + 1 * 12 + 4, static_cast<uint32_t>(b.size()) - 4); },
                 "table outside the file: table 1", true},
        FileCase{"OffsetBeyond2To31", [](Bytes &b) { set32(b, 12 + 1 * 12 + 4, 0x80000000u); },
                 "2^31 or more", true},
        FileCase{"TableOver32767", [](Bytes &b) { set32(b, 12 + 1 * 12 + 8, 32768); },
                 "table 1 is 32768 bytes", true},
        FileCase{"LengthBelow13", [](Bytes &b) { set16(b, tableOffset(b, 1), 12); },
                 "table 1, entry at table byte 0: its length word is 12", true},
        FileCase{"LengthPastTableEnd", [](Bytes &b) { set16(b, tableOffset(b, 1), 200); },
                 "runs past the table's end", true},
        FileCase{"NoNul", [](Bytes &b) { b[tableOffset(b, 1) + 12 + 15] = 'x'; }, "has no NUL",
                 true},
        FileCase{"LengthDoesNotMatchName", [](Bytes &b) { b[tableOffset(b, 1) + 12 + 5] = 0; },
                 "its name is 5 characters, so the word should be 18", true},
        FileCase{"TailTooShortForAnEntry",
                 [](Bytes &b) { set32(b, 12 + 1 * 12 + 8, u32(b, 12 + 1 * 12 + 8) + 5); },
                 "only 5 bytes are left", true}),
    [](const ::testing::TestParamInfo<FileCase> &param) { return std::string(param.param.name); });

TEST(MalformedFilesDecoding, AMismatchedLengthStillDecodesTheEntryAndWalksOn) {
    Bytes bytes = sampleFile();
    bytes[tableOffset(bytes, 1) + 12 + 5] = 0; // "Times" within a 28-byte entry
    const FontMapDecoding decoded = decodeFontMap(memorySource(bytes));
    ASSERT_EQ(decoded.map.tables[1].size(), 2u);
    EXPECT_EQ(decoded.map.tables[1][0].name, "Times");
    EXPECT_EQ(decoded.map.tables[1][1].name, "Courier");
}

TEST(MalformedFilesDecoding, ABadTableLeavesTheOthersDecoded) {
    Bytes bytes = sampleFile();
    set16(bytes, tableOffset(bytes, 1), 3);
    const FontMapDecoding decoded = decodeFontMap(memorySource(bytes));
    EXPECT_EQ(decoded.problems.size(), 1u);
    EXPECT_TRUE(decoded.map.tables[1].empty());
    EXPECT_EQ(decoded.map.tables[2].size(), 2u);
}

TEST(MalformedFilesDecoding, NoTruncationOrByteDamageReadsOutsideTheFile) {
    // The source refuses any read outside its bytes; a decoder that asked
    // for one would show here (and under the sanitizers, as a bad access).
    const Bytes good = sampleFile();
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        bool outside = false;
        ByteSource source = memorySource(bytes);
        auto inner = source.read;
        source.read = [&](uint64_t offset, size_t count, uint8_t *out) {
            outside |= offset + count > bytes.size();
            return inner(offset, count, out);
        };
        decodeFontMap(source);
        EXPECT_FALSE(outside) << "cut at " << cut;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t value : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes bytes = good;
            bytes[at] = value;
            bool outside = false;
            ByteSource source = memorySource(bytes);
            auto inner = source.read;
            source.read = [&](uint64_t offset, size_t count, uint8_t *out) {
                outside |= offset + count > bytes.size();
                return inner(offset, count, out);
            };
            const FontMapDecoding decoded = decodeFontMap(source);
            EXPECT_FALSE(outside) << "byte " << at;
            for (const auto &table : decoded.map.tables)
                for (const FontMapEntry &entry : table)
                    EXPECT_LE(entry.name.size(), 255u);
        }
    }
}

} // namespace
} // namespace qvsdm::tools
