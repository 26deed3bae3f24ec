// Character sets: charset and document code pages, the byte decoder for
// single- and double-byte pages, the symbol fonts and UTF-8 encoding.
#include "rtf/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvsdm::rtf {
namespace {

std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

const std::string kReplacement = "\xEF\xBF\xBD";

std::string decode(int codePage, const std::vector<uint8_t> &bytes) {
    CodePageDecoder decoder(codePage);
    std::string out;
    for (uint8_t byte : bytes) decoder.feed(byte, out);
    decoder.flush(out);
    return out;
}

bool isOneUtf8Character(const std::string &text) {
    if (text.empty()) return false;
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || text.size() != length) return false;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// ------------------------------------------------------------ code pages

TEST(CharsetCodePage, CharsetNumbersNameWindowsCodePages) {
    struct Case {
        int charset;
        int codePage;
    };
    const Case cases[] = {
        {0, 1252},   {1, 0},     {2, 0},     {77, 10000}, {78, 10001}, {128, 932},
        {129, 949},  {130, 1361}, {134, 936}, {136, 950},  {161, 1253}, {162, 1254},
        {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},
        {238, 1250}, {254, 437},  {255, 850},  {89, 10007}, {3, 0},     {-1, 0},
        {999, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codePageForCharset(c.charset), c.codePage) << "charset " << c.charset;
    }
}

TEST(CharsetCodePage, DocumentKeywordAndAnsiCodePage) {
    struct Case {
        const char *keyword;
        int ansicpg;
        int codePage;
    };
    const Case cases[] = {
        {"ansi", 0, 1252}, {"mac", 0, 10000},  {"pc", 0, 437},    {"pca", 0, 850},
        {"ansi", 1251, 1251}, {"mac", 1252, 1252}, {"ansi", -5, 1252}, {"", 0, 1252},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codePageForDocument(c.keyword, c.ansicpg), c.codePage)
            << c.keyword << " " << c.ansicpg;
    }
}

// ------------------------------------------------------------ decoding

struct DecodeCase {
    const char *family;
    int codePage;
    std::vector<uint8_t> bytes;
    std::string expected;
};

void expectDecodes(const std::vector<DecodeCase> &cases) {
    for (const DecodeCase &c : cases) {
        EXPECT_EQ(decode(c.codePage, c.bytes), c.expected) << c.family << " cp" << c.codePage;
    }
}

TEST(CodePageDecoder, SingleBytePages) {
    expectDecodes({
        {"ASCII passes", 1252, {'A', 'z', ' ', '~', 0x09}, "Az ~\t"},
        {"Western", 1252, {0x80, 0xE9, 0x93, 0x94, 0x85}, utf8(u8"€é“”…")},
        {"Western gap", 1252, {0x81, 'x'}, kReplacement + "x"},
        {"Central European", 1250, {0x8A, 0xE8, 0xF8}, utf8(u8"Ščř")},
        {"Cyrillic", 1251, {0xC0, 0xFF, 0xA8}, utf8(u8"АяЁ")},
        {"Greek", 1253, {0xC1, 0xE1, 0xD9}, utf8(u8"ΑαΩ")},
        {"Turkish", 1254, {0xD0, 0xFD, 0xDE}, utf8(u8"ĞıŞ")},
        {"Hebrew", 1255, {0xE0, 0xFA}, utf8(u8"את")},
        {"Arabic", 1256, {0xC7}, utf8(u8"ا")},
        {"Baltic", 1257, {0xE0}, utf8(u8"ą")},
        {"Vietnamese", 1258, {0xC3, 0xE3, 'a'}, utf8(u8"Ăăa")},
        {"Thai", 874, {0xA1}, utf8(u8"ก")},
        {"Mac Roman", 10000, {0x8E, 0xA5, 0xD2}, utf8(u8"é•“")},
        {"PC 437", 437, {0x82, 0xB0, 0xDB}, utf8(u8"é░█")},
        {"OEM 850", 850, {0x9B, 0x82}, utf8(u8"øé")},
        {"KOI8-R", 20866, {0xC1, 0xE1}, utf8(u8"аА")},
        {"unknown page reads as Western", 4242, {0x80, 0xE9}, utf8(u8"€é")},
    });
}

// The Mac pages glibc's iconv lacks come from tables of their own.
TEST(CodePageDecoder, MacPagesWithoutIconv) {
    expectDecodes({
        {"Mac Greek", 10006, {0xE1, 0xB0, 0x9C, 0xC0, 'a'}, utf8(u8"αΑ€άa")},
        {"Mac Hebrew", 10005, {0xE0, 0xFA, 0xA6, 0xC9}, utf8(u8"את₪…")},
        {"Mac Hebrew letter with point", 10005, {0x81, 0xC0}, utf8(u8"\u05F2\u05B7\u05DC\u05B9")},
        {"Mac Hebrew right-to-left digits", 10005, {0xB1, 0xA0}, "1 "},
        {"Mac Arabic", 10004, {0xC7, 0xB1, 0xAC, 0xF3}, utf8(u8"ا١،پ")},
        {"Mac Turkish", 10081, {0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF}, utf8(u8"ĞğİıŞş")},
        {"Mac Turkish unassigned", 10081, {0xF5}, kReplacement},
        {"Mac Thai", 10021, {0xA1, 0xE0, 0xF1}, utf8(u8"กเ๑")},
        {"Mac Thai tone mark variant", 10021, {0x83, 0x98, 0xE8}, utf8(u8"\u0E48\u0E48\u0E48")},
        {"Mac Thai unassigned", 10021, {0x90, 0xFF}, kReplacement + kReplacement},
    });
    for (int codePage : {10004, 10005, 10006, 10021, 10081}) {
        const CodePageDecoder decoder(codePage);
        EXPECT_EQ(decoder.codePage(), codePage);
        EXPECT_FALSE(decoder.fellBack()) << codePage;
    }
}

TEST(CodePageDecoder, UnknownPageReportsWestern) {
    EXPECT_EQ(CodePageDecoder(4242).codePage(), 1252);
    EXPECT_TRUE(CodePageDecoder(4242).fellBack());
    EXPECT_EQ(CodePageDecoder(4242).requestedCodePage(), 4242);
    EXPECT_FALSE(CodePageDecoder(1252).fellBack());
    EXPECT_EQ(CodePageDecoder(0).codePage(), 1252);
    EXPECT_EQ(CodePageDecoder(1251).codePage(), 1251);
    EXPECT_EQ(CodePageDecoder(932).codePage(), 932);
}

// Every byte of a single-byte page is one whole character at once: nothing
// held back (the combining pages), nothing doubled, never empty.
TEST(CodePageDecoder, EveryByteOfSingleBytePagesGivesOneCharacter) {
    for (int codePage : {437, 850, 866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257,
                         1258, 10000, 10004, 10005, 10006, 10007, 10021, 10029, 10081, 20866,
                         28591, 28605}) {
        CodePageDecoder decoder(codePage);
        for (unsigned value = 0; value < 256; ++value) {
            std::string out;
            decoder.feed(static_cast<uint8_t>(value), out);
            // Two Mac Hebrew bytes are a letter and its point.
            const bool letterWithPoint = codePage == 10005 && (value == 0x81 || value == 0xC0);
            if (letterWithPoint) {
                EXPECT_TRUE(isOneUtf8Character(out.substr(0, 2)) && isOneUtf8Character(out.substr(2)))
                    << "cp" << codePage << " byte " << value;
            } else {
                EXPECT_TRUE(isOneUtf8Character(out)) << "cp" << codePage << " byte " << value;
            }
        }
        std::string rest;
        decoder.flush(rest);
        EXPECT_EQ(rest, "") << "cp" << codePage;
    }
}

TEST(CodePageDecoder, DoubleBytePairs) {
    expectDecodes({
        {"Shift-JIS hiragana", 932, {0x82, 0xA0}, utf8(u8"あ")},
        {"Shift-JIS kanji", 932, {0x93, 0xFA, 0x96, 0x7B}, utf8(u8"日本")},
        {"Shift-JIS half-width katakana is one byte", 932, {0xB1, 'a'}, utf8(u8"ｱa")},
        {"Shift-JIS trail below 0x80", 932, {0x83, 0x41}, utf8(u8"ア")},
        {"GBK", 936, {0xC4, 0xE3, 0xBA, 0xC3}, utf8(u8"你好")},
        {"GBK euro", 936, {0x80}, utf8(u8"€")},
        {"Big5", 950, {0xA4, 0xA4, 0xA4, 0xE5}, utf8(u8"中文")},
        {"Hangul", 949, {0xB0, 0xA1}, utf8(u8"가")},
        {"Johab", 1361, {0x88, 0x61}, utf8(u8"가")},
        {"ASCII between pairs", 932, {'x', 0x82, 0xA0, 'y'}, utf8(u8"xあy")},
        {"Mac Japanese reads as Shift-JIS", 10001, {0x82, 0xA0}, utf8(u8"あ")},
    });
}

TEST(CodePageDecoder, BrokenPairs) {
    expectDecodes({
        // The trail is no trail byte: the lead alone is lost, the byte counts.
        {"invalid trail re-examined", 932, {0x82, '1'}, kReplacement + "1"},
        {"invalid trail GBK", 936, {0xC4, ' '}, kReplacement + " "},
        // 0x81 is no Big5 trail but a lead: it takes the 0x40 after it.
        {"re-examined byte is a lead", 950, {0xA4, 0x81, 0x40, 'x'},
         kReplacement + kReplacement + "x"},
        // A well-formed pair with no character is one replacement.
        {"unassigned pair", 932, {0x85, 0x40, 'A'}, kReplacement + "A"},
        {"cut pair at the end", 932, {'a', 0x82}, "a" + kReplacement},
    });
}

TEST(CodePageDecoder, Utf8Page) {
    expectDecodes({
        {"two, three and four bytes", 65001, {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
         utf8(u8"é€😀")},
        {"ASCII between", 65001, {'a', 0xC3, 0xA9, 'b'}, utf8(u8"aéb")},
        {"broken continuation re-examined", 65001, {0xC3, 'A'}, kReplacement + "A"},
        {"a lead after a lead", 65001, {0xE2, 0xC3, 0xA9}, kReplacement + utf8(u8"é")},
        {"overlong form", 65001, {0xC0, 0x80}, kReplacement + kReplacement},
        {"three-byte overlong", 65001, {0xE0, 0x80, 0x80},
         kReplacement + kReplacement + kReplacement},
        {"surrogate", 65001, {0xED, 0xA0, 0x80}, kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", 65001, {0xF4, 0x90, 0x80, 0x80},
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"highest code point", 65001, {0xF4, 0x8F, 0xBF, 0xBF}, "\xF4\x8F\xBF\xBF"},
        {"stray continuation", 65001, {0x80, 'x'}, kReplacement + "x"},
        {"cut at the end", 65001, {'a', 0xE2, 0x82}, "a" + kReplacement},
    });
    EXPECT_EQ(CodePageDecoder(65001).codePage(), 65001);
}

TEST(CodePageDecoder, FlushEndsOnlyAPendingLead) {
    CodePageDecoder decoder(936);
    std::string out;
    decoder.feed(0xC4, out);
    EXPECT_EQ(out, "");
    decoder.flush(out);
    EXPECT_EQ(out, kReplacement);
    decoder.flush(out);
    EXPECT_EQ(out, kReplacement);
    // After the flush the decoder starts afresh.
    decoder.feed(0xC4, out);
    decoder.feed(0xE3, out);
    EXPECT_EQ(out, kReplacement + utf8(u8"你"));
}

// ------------------------------------------------------------ symbol fonts

TEST(SymbolFonts, NamesMatchIgnoringCase) {
    struct Case {
        const char *name;
        SymbolFont font;
    };
    const Case cases[] = {
        {"Symbol", SymbolFont::Symbol},
        {"SYMBOL", SymbolFont::Symbol},
        {"Wingdings", SymbolFont::Wingdings},
        {"wingdings 2", SymbolFont::Wingdings2},
        {"Wingdings 3", SymbolFont::Wingdings3},
        {"Webdings", SymbolFont::Webdings},
        {"ZapfDingbats", SymbolFont::ZapfDingbats},
        {"Zapf Dingbats", SymbolFont::ZapfDingbats},
        {"ITC Zapf Dingbats", SymbolFont::ZapfDingbats},
        {"Dingbats", SymbolFont::ZapfDingbats},
        {"Symbol;", SymbolFont::Symbol},
        {"Arial", SymbolFont::None},
        {"Wingdings 4", SymbolFont::None},
        {"Symbols", SymbolFont::None},
        {"", SymbolFont::None},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(symbolFontForName(c.name), c.font) << c.name;
    }
}

TEST(SymbolFonts, BytesMapToUnicode) {
    struct Case {
        SymbolFont font;
        uint8_t byte;
        char32_t expected;
    };
    const Case cases[] = {
        {SymbolFont::Symbol, 0x61, U'α'},
        {SymbolFont::Symbol, 0x44, U'Δ'},
        {SymbolFont::Symbol, 0x57, U'Ω'},
        {SymbolFont::Symbol, 0x66, U'φ'},
        {SymbolFont::Symbol, 0x22, U'∀'},
        {SymbolFont::Symbol, 0x2D, U'−'},
        {SymbolFont::Symbol, 0x31, U'1'},
        {SymbolFont::Symbol, 0xB3, U'≥'},
        {SymbolFont::Symbol, 0xAE, U'→'},
        {SymbolFont::Symbol, 0xB7, U'•'},
        {SymbolFont::Symbol, 0xE5, U'∑'},
        {SymbolFont::Symbol, 0xF2, U'∫'},
        {SymbolFont::Symbol, 0xA0, U'€'},
        {SymbolFont::Symbol, 0x80, 0},
        {SymbolFont::Symbol, 0xFF, 0},
        {SymbolFont::Wingdings, 0x20, U' '},
        {SymbolFont::Wingdings, 0x4A, U'☺'},
        {SymbolFont::Wingdings, 0x6C, U'●'},
        {SymbolFont::Wingdings, 0x6E, U'■'},
        {SymbolFont::Wingdings, 0x76, U'❖'},
        {SymbolFont::Wingdings, 0xA7, U'▪'},
        {SymbolFont::Wingdings, 0x81, U'①'},
        {SymbolFont::Wingdings, 0xFC, U'✔'},
        {SymbolFont::Wingdings, 0xE8, 0x1F87A},
        {SymbolFont::Wingdings, 0xFF, 0},
        {SymbolFont::Wingdings, 0x10, 0},
        {SymbolFont::Wingdings2, 0x50, U'✓'},
        {SymbolFont::Wingdings2, 0x54, U'☒'},
        {SymbolFont::Wingdings2, 0x41, 0},
        {SymbolFont::ZapfDingbats, 0x33, U'✓'},
        {SymbolFont::ZapfDingbats, 0x48, U'★'},
        {SymbolFont::ZapfDingbats, 0x6C, U'●'},
        {SymbolFont::ZapfDingbats, 0xAC, U'①'},
        {SymbolFont::ZapfDingbats, 0xD5, U'→'},
        {SymbolFont::ZapfDingbats, 0xFE, 0x27BE},
        {SymbolFont::ZapfDingbats, 0xF0, 0},
        {SymbolFont::None, 0x61, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(symbolToUnicode(c.font, c.byte), c.expected)
            << "font " << static_cast<int>(c.font) << " byte " << int(c.byte);
    }
}

// Whatever a table holds is a character a writer can encode.
TEST(SymbolFonts, MappedCharactersAreValidScalarValues) {
    for (SymbolFont font : {SymbolFont::Symbol, SymbolFont::Wingdings, SymbolFont::Wingdings2,
                            SymbolFont::Wingdings3, SymbolFont::Webdings,
                            SymbolFont::ZapfDingbats}) {
        for (unsigned value = 0; value < 256; ++value) {
            const char32_t c = symbolToUnicode(font, static_cast<uint8_t>(value));
            if (c == 0) continue;
            EXPECT_TRUE(c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) &&
                        !(c >= 0x7F && c < 0xA0))
                << "font " << static_cast<int>(font) << " byte " << value;
        }
    }
}

// ------------------------------------------------------------ UTF-8

TEST(AppendUtf8, EdgeCodePoints) {
    struct Case {
        char32_t codePoint;
        std::string expected;
    };
    const Case cases[] = {
        {0x0000, std::string(1, '\0')},
        {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, kReplacement},
        {0xDBFF, kReplacement},
        {0xDC00, kReplacement},
        {0xDFFF, kReplacement},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFD, kReplacement},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, kReplacement},
        {0xFFFFFFFF, kReplacement},
    };
    for (const Case &c : cases) {
        std::string out = "<";
        appendUtf8(c.codePoint, out);
        EXPECT_EQ(out, "<" + c.expected) << std::hex << static_cast<uint32_t>(c.codePoint);
    }
}

TEST(ValidUtf8, WellFormedAndBrokenSequences) {
    struct Case {
        const char *name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with controls", std::string("a\tb\0c", 5), true},
        {"two to four bytes", utf8(u8"é€😀"), true},
        {"edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         true},
        {"stray continuation", "\x80", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"cut at the end", "ab\xE2\x82", false},
        {"continuation missing mid-text", "\xC3" "A", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
    }
}

static_assert(utf8::isValidUtf8("a\xC3\xA9"));
static_assert(!utf8::isValidUtf8("\xE0\x80\x80"));
static_assert(utf8::cutUtf8("a\xC3\xA9", 2) == "a");

TEST(CutUtf8, CutsOnlyBetweenCharacters) {
    struct Case {
        const char *name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    const std::string euro = "\xE2\x82\xAC";
    const std::string grin = "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {"fits", "abc", 3, "abc"},
        {"ASCII cut", "abcd", 2, "ab"},
        {"before a two-byte letter", "a\xC3\xA9", 2, "a"},
        {"after a two-byte letter", "a\xC3\xA9" "b", 3, "a\xC3\xA9"},
        {"inside three bytes, after one", "a" + euro, 2, "a"},
        {"inside three bytes, after two", "a" + euro, 3, "a"},
        {"whole three bytes", "a" + euro + "b", 4, "a" + euro},
        {"inside four bytes", grin + grin, 7, grin},
        {"limit zero", euro, 0, ""},
        {"only continuation bytes stay byte by byte", "\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},
        {"a stray lead before the cut", "ab\xC3", 2, "ab"},
        {"a lead whose sequence the cut keeps whole", "\xC3\xA9\x80", 2, "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cutUtf8(c.text, c.limit), c.expected) << c.name;
        if (isValidUtf8(c.text)) {
            EXPECT_TRUE(isValidUtf8(cutUtf8(c.text, c.limit))) << c.name;
        }
    }
}

// What the decoder writes is always valid, whatever bytes it is fed.
TEST(ValidUtf8, DecoderOutputOfArbitraryBytes) {
    for (int codePage : {1252, 1255, 1258, 932, 936, 949, 950, 1361, 65001}) {
        CodePageDecoder decoder(codePage);
        std::string out;
        uint32_t state = 12345;
        for (int i = 0; i < 20000; ++i) {
            state = state * 1103515245u + 12345u;
            decoder.feed(static_cast<uint8_t>(state >> 16), out);
        }
        decoder.flush(out);
        EXPECT_TRUE(isValidUtf8(out)) << "cp" << codePage;
    }
}

} // namespace
} // namespace qvsdm::rtf
