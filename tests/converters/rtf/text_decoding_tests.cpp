// The reader's text path on whole documents: what the lexer makes of the
// bytes after a control word, \u with its fallback, symbol fonts, code
// pages and their incomplete characters, and the tables that hold names
// and numbers (fonts, styles, list overrides, fields, dates).
#include <gtest/gtest.h>

#include <algorithm>

#include "reader_harness.h"

namespace qvsdm::rtf::testing {
namespace {

std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

const std::string kReplacement = "\xEF\xBF\xBD";

bool anyWarningHas(const RunResult &result, std::string_view part, bool lost) {
    return std::any_of(result.warnings.begin(), result.warnings.end(), [&](const Diagnostic &d) {
        return d.message.find(part) != std::string::npos && d.lostContent == lost;
    });
}

std::vector<std::string> linesWith(const RunResult &result, std::string_view part) {
    std::vector<std::string> found;
    for (const std::string &line : result.lines) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Gives the document a few bytes per read, so every lookahead of the lexer
// meets the end of its buffer.
class TrickleSource final : public io::ByteSource {
public:
    TrickleSource(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        const size_t n = std::min({step_, buffer.size(), bytes_.size() - position_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::string_view bytes_;
    size_t step_;
    size_t position_ = 0;
};

struct TextCase {
    const char *name;
    std::string rtf;
    std::string text; // the document's text, end to end
};

void expectTexts(const std::vector<TextCase> &cases) {
    for (const TextCase &c : cases) {
        const RunResult whole = runReader(c.rtf);
        EXPECT_EQ(whole.status, 0) << c.name;
        EXPECT_EQ(whole.text, c.text) << c.name;
        for (size_t step : {size_t{1}, size_t{2}}) {
            TrickleSource source(c.rtf, step);
            RunOptions options;
            options.source = &source;
            EXPECT_EQ(runReader({}, options).text, c.text) << c.name << " in reads of " << step;
        }
    }
}

const std::string kFonts =
    "{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset2 Wingdings;}"
    "{\\f3\\fcharset128 MS Mincho;}}";

// A hyphen no digit follows ends the control word and is no text, nor is
// one space after it: LibreOffice reads it so, as does the sample reader
// that comes with RTF 1.9.1.
TEST(TextDecoding, HyphenAfterAControlWord) {
    expectTexts({
        {"hyphen before a letter", "{\\rtf1 a\\tab-b\\par}", "a\tb"},
        {"hyphen and a space", "{\\rtf1 c\\b- x\\par}", "cx"},
        {"hyphen and two spaces", "{\\rtf1 c\\b-  x\\par}", "c x"},
        {"hyphen before a brace", "{\\rtf1 x{\\i-}y\\par}", "xy"},
        {"second hyphen is text", "{\\rtf1 \\tab--\\par}", "\t-"},
        {"hyphen and digits are a parameter", "{\\rtf1 {\\fs-20 x}\\li-5 y\\par}", "xy"},
        {"hyphen after a symbol is text", "{\\rtf1 \\~-\\par}", utf8(u8"\u00A0-")},
        {"hyphen in text", "{\\rtf1 \\b a-b\\par}", "a-b"},
    });
}

// Text runs end at each special byte wherever it falls in a block of them.
TEST(TextDecoding, TextRunsEndAtEverySpecialByte) {
    struct Special {
        const char *between; // what stands between the run and "z"
        const char *after;   // what closes the inner group
        const char *text;    // what it adds to the text
    };
    const Special specials[] = {
        {"\\b ", "}", ""}, {"{", "}}", ""}, {"}", "", ""},
        {"\r", "}", ""},   {"\n", "}", ""},  {"\\'41", "}", "A"},
    };
    std::vector<TextCase> cases;
    for (size_t before = 0; before < 20; ++before) {
        const std::string letters(before, 'a');
        for (const Special &special : specials) {
            cases.push_back({special.between,
                             "{\\rtf1 {" + letters + special.between + "z" + special.after + "\\par}",
                             letters + special.text + "z"});
        }
    }
    expectTexts(cases);
}

TEST(TextDecoding, SymbolFontCharactersAsUnicodeOrBytes) {
    expectTexts({
        {"private use and byte give the same", "{\\rtf1" + kFonts + "{\\f1 \\u61505 ?\\'41A}\\par}",
         utf8(u8"ΑΑΑ")},
        {"negative \\u", "{\\rtf1" + kFonts + "{\\f1 \\u-4031 ?}\\par}", utf8(u8"Α")},
        {"Wingdings", "{\\rtf1" + kFonts + "{\\f2 \\u61548 ?\\'6c}\\par}", utf8(u8"●●")},
        {"unmapped glyph stays private use", "{\\rtf1" + kFonts + "{\\f1 \\u61567 ?}\\par}",
         "\xEF\x81\xBF"},
        {"a text font keeps private use", "{\\rtf1" + kFonts + "{\\f0 \\u61505 ?}\\par}",
         "\xEF\x81\x81"},
        {"a SYMBOL field's private-use code",
         "{\\rtf1" + kFonts + "{\\field{\\*\\fldinst SYMBOL 61623 \\\\f \"Symbol\" \\\\u}{\\fldrslt }}\\par}",
         utf8(u8"•")},
        {"in list text too", "{\\rtf1" + kFonts + "{\\listtext\\f1 \\u61623 ?\\tab}x\\par}", "x"},
    });
    // List text goes to its event, in Unicode.
    const RunResult list =
        runReader("{\\rtf1" + kFonts + "{\\listtext\\f1 \\u61623 ?\\tab}x\\par}");
    EXPECT_EQ(linesWith(list, "ListText").size(), 1u);
    EXPECT_EQ(linesWith(list, utf8(u8"text=\"•\\x09\"")).size(), 1u) << joinLines(list.lines);
}

// The bullets documents write in their list text, as the plain-text page
// shows them: the Symbol font's, as \u or as its byte, are U+2022 from the
// reader; its byte in a text font is a middle dot the writer takes for the
// bullet; a private-use character in a text font is the document's own.
TEST(TextDecoding, ListBulletsOnThePlainTextPage) {
    const std::pair<const char *, std::string> cases[] = {
        {"{\\listtext\\f1 \\u-3913\\'b7\\tab}", utf8(u8"• ")},
        {"{\\listtext\\f1 \\'b7\\tab}", utf8(u8"• ")},
        {"{\\listtext\\f0 \\'b7\\tab}", utf8(u8"• ")},
        {"{\\listtext\\f0 \\u-3913 ?\\tab}", "\xEF\x82\xB7 "},
    };
    const std::string lists = "{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc23}}}"
                              "{\\listoverridetable{\\listoverride\\listid7\\ls1}}";
    for (const auto &[listText, shown] : cases) {
        RunOptions options;
        options.pages = true;
        const RunResult result =
            runReader("{\\rtf1" + kFonts + lists + "\\pard\\ls1 " + listText + "item\\par}", options);
        EXPECT_EQ(result.plainText, shown + "item\n") << listText;
    }
}

TEST(TextDecoding, UnicodeFallbackCounts) {
    expectTexts({
        {"default of one", "{\\rtf1 \\u8364?x\\par}", utf8(u8"€x")},
        {"two hex bytes", "{\\rtf1 \\uc2\\u8364\\'80\\'80x\\par}", utf8(u8"€x")},
        {"none", "{\\rtf1 \\uc0\\u8364 x\\par}", utf8(u8"€x")},
        {"more than sixteen", "{\\rtf1 \\uc20\\u8364 " + std::string(20, '?') + "x\\par}",
         utf8(u8"€x")},
        {"a control word is one", "{\\rtf1 \\u8364\\emdash x\\par}", utf8(u8"€x")},
        {"words, symbols and bytes", "{\\rtf1 \\uc3\\u8364\\'80\\emdash\\{x\\par}", utf8(u8"€x")},
        {"\\bin with its data is one", "{\\rtf1 \\u8364\\bin3 abcx\\par}", utf8(u8"€x")},
        {"a group ends the fallback", "{\\rtf1 {\\uc4\\u8364 ab}cd\\par}", utf8(u8"€cd")},
        {"the count is the group's", "{\\rtf1 {\\uc3 a}\\u8364?x\\par}", utf8(u8"a€x")},
        {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?\\par}", utf8(u8"😀")},
    });
}

TEST(TextDecoding, LoneLeadBytesEndWhereTheyStand) {
    expectTexts({
        {"before \\par", "{\\rtf1" + kFonts + "\\f3 \\'82\\par A\\par}", kReplacement + "A"},
        {"at a group's end", "{\\rtf1" + kFonts + "{\\f3 \\'82}A\\par}", kReplacement + "A"},
        {"whole pairs still join", "{\\rtf1" + kFonts + "\\f3 \\'82\\'a0\\par}", utf8(u8"あ")},
        {"a raw trail", "{\\rtf1" + kFonts + "\\f3 \\'83A\\par}", utf8(u8"ア")},
        {"before a control word", "{\\rtf1" + kFonts + "\\f3 \\'82\\tab A\\par}",
         kReplacement + "\tA"},
        {"an escaped backslash as the trail", "{\\rtf1" + kFonts + "\\f3 \\'95\\\\\\par}",
         utf8(u8"表")},
        {"an escaped brace as the trail", "{\\rtf1" + kFonts + "\\f3 \\'83\\{\\par}",
         utf8(u8"ボ")},
        {"an escaped backslash alone", "{\\rtf1" + kFonts + "\\f3 \\\\\\par}", "\\"},
        {"before a control symbol", "{\\rtf1" + kFonts + "\\f3 \\'82\\~A\\par}",
         kReplacement + utf8(u8"\u00A0A")},
        {"before \\u", "{\\rtf1" + kFonts + "\\f3 \\'82\\u8364?A\\par}",
         kReplacement + utf8(u8"€A")},
    });
    // The replacement ends the first paragraph; the letter begins the second.
    const RunResult result = runReader("{\\rtf1" + kFonts + "\\f3 \\'82\\par A\\par}");
    const std::string all = joinLines(result.lines);
    const size_t replacement = all.find("Text \"\\xef\\xbf\\xbd\"");
    const size_t paraEnd = all.find("GroupEnd", replacement);
    const size_t letter = all.find("Text \"A\"");
    ASSERT_NE(replacement, std::string::npos) << all;
    EXPECT_LT(paraEnd, letter) << all;
}

TEST(TextDecoding, CodePages) {
    expectTexts({
        {"Mac Greek", "{\\rtf1\\mac\\ansicpg10006 \\'e1\\'b0\\par}", utf8(u8"αΑ")},
        {"Mac Turkish by charset",
         "{\\rtf1\\mac{\\fonttbl{\\f0\\fcharset86 Geneva;}}\\f0 \\'da\\'dd\\par}", utf8(u8"Ğı")},
        {"Mac Hebrew", "{\\rtf1{\\fonttbl{\\f0\\fcharset83 Arial;}}\\f0 \\'e0\\'fa\\par}",
         utf8(u8"את")},
        {"Mac Arabic", "{\\rtf1{\\fonttbl{\\f0\\fcharset84 Geeza;}}\\f0 \\'c7\\par}", utf8(u8"ا")},
        {"Mac Thai", "{\\rtf1{\\fonttbl{\\f0\\fcharset87 Thonburi;}}\\f0 \\'a1\\par}",
         utf8(u8"ก")},
    });
    struct WarningCase {
        const char *name;
        std::string rtf;
        bool warned;
    };
    const WarningCase warnings[] = {
        {"unknown page with bytes", "{\\rtf1\\ansicpg4242 \\'e9\\par}", true},
        {"unknown page of a font", "{\\rtf1{\\fonttbl{\\f0\\cpg4243 A;}}\\f0 \\'e9\\par}", true},
        {"unknown page, ASCII only", "{\\rtf1\\ansicpg4242 abc\\par}", false},
        {"known Mac page", "{\\rtf1\\ansicpg10081 \\'e9\\par}", false},
    };
    for (const WarningCase &c : warnings) {
        const RunResult result = runReader(c.rtf);
        EXPECT_EQ(anyWarningHas(result, "is unknown", true), c.warned) << c.name;
    }
    const RunResult twice = runReader("{\\rtf1\\ansicpg4242 \\'e9\\'e9\\par \\'e9\\par}");
    EXPECT_EQ(twice.text, utf8(u8"ééé"));
    EXPECT_EQ(twice.warnings.size(), 1u);
    EXPECT_TRUE(anyWarningHas(twice, "4242", true));
}

// The name as the harness prints it: bytes above 0x7F as \\xhh.
std::string fontNameOf(const RunResult &result) {
    const std::vector<std::string> fonts = linesWith(result, "1000 Font");
    if (fonts.empty()) return {};
    const std::string &line = fonts.front();
    const size_t start = line.find("name=\"") + 6;
    return line.substr(start, line.rfind('"') - start);
}

std::string repeated(std::string_view piece, size_t times) {
    std::string all;
    for (size_t i = 0; i < times; ++i) all += piece;
    return all;
}

TEST(FontNames, LongNamesAreCutBetweenCharacters) {
    // 150 two-byte letters: 127 of them fit the record's 255 bytes.
    const RunResult twoByte =
        runReader("{\\rtf1{\\fonttbl{\\f0 " + repeated("\\'e9", 150) + ";}}x\\par}");
    EXPECT_EQ(fontNameOf(twoByte), repeated("\\xc3\\xa9", 127));
    // Three-byte characters: 85 fill all 255.
    const RunResult threeByte =
        runReader("{\\rtf1{\\fonttbl{\\f0 " + repeated("\\u8364?", 90) + ";}}x\\par}");
    EXPECT_EQ(fontNameOf(threeByte), repeated("\\xe2\\x82\\xac", 85));
    const RunResult ascii =
        runReader("{\\rtf1{\\fonttbl{\\f0 " + std::string(300, 'a') + ";}}x\\par}");
    EXPECT_EQ(fontNameOf(ascii), std::string(255, 'a'));
}

TEST(DocumentInfo, EmptyDatesAreLeftOut) {
    const RunResult result = runReader(
        "{\\rtf1{\\info{\\creatim}{\\printim\\yr0\\mo0\\dy0\\hr0\\min0}"
        "{\\revtim\\yr2020\\mo1\\dy2\\hr3\\min4}}x\\par}");
    EXPECT_TRUE(linesWith(result, "key=\"created\"").empty()) << joinLines(result.lines);
    EXPECT_TRUE(linesWith(result, "key=\"printed\"").empty());
    EXPECT_EQ(linesWith(result, "key=\"revised\" value=\"2020-01-02T03:04\"").size(), 1u);
}

TEST(StyleSheet, OnlyTheMembersOfABasedOnLoopLoseTheirBase) {
    // s1 leads into the loop s2 -> s3 -> s2 without being in it.
    const RunResult result = runReader(
        "{\\rtf1{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon2 Lead;}{\\s2\\sbasedon3 Loop A;}"
        "{\\s3\\sbasedon2 Loop B;}{\\s4\\sbasedon4 Self;}}x\\par}");
    const std::string all = joinLines(result.lines);
    EXPECT_EQ(linesWith(result, "styleId=1 styleType=2 basedOn=2 styleFlags=0x4000").size(), 1u)
        << all;
    // The loop is cut once, where it comes back: s2 is a root, s3 keeps s2.
    EXPECT_EQ(linesWith(result, "styleId=2 styleType=2 basedOn=0 styleFlags=0x0").size(), 1u)
        << all;
    EXPECT_EQ(linesWith(result, "styleId=3 styleType=2 basedOn=2 styleFlags=0x4000").size(), 1u)
        << all;
    EXPECT_EQ(linesWith(result, "styleId=4 styleType=2 basedOn=0 styleFlags=0x0").size(), 1u)
        << all;
}

TEST(ListOverrides, NumbersSaturateAsParagraphsDo) {
    const std::string tables =
        "{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc0\\levelstartat1}}}"
        "{\\*\\listoverridetable{\\listoverride\\listid7\\ls70000}"
        "{\\listoverride\\listid7\\ls-70000}{\\listoverride\\listid7\\ls12}}";
    const RunResult result = runReader("{\\rtf1" + tables + "x\\par}");
    const std::string all = joinLines(result.lines);
    EXPECT_EQ(linesWith(result, "event=ListLevel depth=0 a=32767 ").size(), 1u) << all;
    EXPECT_EQ(linesWith(result, "event=ListLevel depth=0 a=-32767 ").size(), 1u) << all;
    EXPECT_EQ(linesWith(result, "event=ListLevel depth=0 a=12 ").size(), 1u) << all;
}

// A paragraph's \ls names the list the override of the same number
// defines, saturated alike on both sides: beside an old-style \pn it takes
// that list, where an \ls no override defines keeps the \pn's.
TEST(ListOverrides, ParagraphsFindTheirOverrideBeyondSixteenBitsAndBelowZero) {
    struct Case {
        const char *defined;  // the override's \ls
        const char *named;    // the paragraph's
        const char *listId;   // word218b of the paragraph
    };
    const Case cases[] = {
        {"40000", "40000", "32767"}, {"-5", "-5", "-5"}, {"12", "12", "12"},
        {"12", "40000", "30000"},    {"12", "-5", "30000"},
    };
    for (const Case &c : cases) {
        const std::string rtf = std::string("{\\rtf1{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc0}}}"
                                            "{\\*\\listoverridetable{\\listoverride\\listid7\\ls") +
                                c.defined + "}}\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1}\\ls" + c.named +
                                "\\ilvl0 x\\par}";
        const RunResult result = runReader(rtf);
        EXPECT_EQ(linesWith(result, std::string("200 ParaFormat word218b=") + c.listId).size(), 1u)
            << c.defined << " " << c.named << "\n" << joinLines(result.lines);
        EXPECT_EQ(linesWith(result, std::string("event=ListLevel depth=0 a=") +
                                        (std::string(c.defined) == "40000" ? "32767" : c.defined) + " ")
                      .size(),
                  1u)
            << c.defined;
    }
}

TEST(Fields, TooDeepFieldsKeepTheOuterInstructions) {
    std::string rtf = "{\\rtf1 ";
    auto open = [&](const std::string &instruction) {
        rtf += "{\\field{\\*\\fldinst " + instruction + "}{\\fldrslt ";
    };
    for (int i = 1; i < 64; ++i) open("PAGE");
    open("HYPERLINK \"http://sixty-four.example\"");
    open("HYPERLINK \"http://sixty-five.example\"");
    open("HYPERLINK \"http://sixty-six.example\"");
    rtf += "deep";
    for (int i = 0; i < 66; ++i) rtf += "}}";
    rtf += "\\par}";
    const RunResult result = runReader(rtf);
    EXPECT_EQ(result.text, "deep");
    const std::vector<std::string> links = linesWith(result, "event=LinkBegin");
    ASSERT_EQ(links.size(), 1u) << joinLines(result.lines);
    EXPECT_NE(links.front().find("sixty-four"), std::string::npos) << links.front();
    EXPECT_TRUE(anyWarningHas(result, "2 field(s) nested more than 64", true));
    // The text after the deep fields is plain again.
    const RunResult after = runReader(rtf.substr(0, rtf.size() - 1) +
                                      "{\\field{\\*\\fldinst HYPERLINK \"http://after.example\"}"
                                      "{\\fldrslt a}}\\par}");
    EXPECT_EQ(linesWith(after, "http://after.example").size(), 1u);
}

// Plain ASCII in a field instruction is taken as it stands, except where
// decoding reads it otherwise: as the trail byte of a double-byte
// character, or in a symbol font.
TEST(Fields, InstructionBytesDecodeAsInTheBody) {
    const std::string fonts = "{\\fonttbl{\\f1\\fcharset2 Symbol;}{\\f3\\fcharset128 MS Mincho;}}";
    const RunResult dbcs = runReader("{\\rtf1\\ansi\\ansicpg932" + fonts +
                                     "\\f3 {\\field{\\*\\fldinst HYPERLINK \"http://a.example/\\'82`b\"}"
                                     "{\\fldrslt t}}\\par}");
    const std::vector<std::string> dbcsLinks = linesWith(dbcs, "event=LinkBegin");
    ASSERT_EQ(dbcsLinks.size(), 1u) << joinLines(dbcs.lines);
    EXPECT_NE(dbcsLinks.front().find(utf8(u8"a.example/\uFF21b\"")), std::string::npos) << dbcsLinks.front();
    const RunResult symbol = runReader("{\\rtf1" + fonts +
                                       "{\\field{\\*\\fldinst HYPERLINK \"http://x.example/\\f1 ab\"}"
                                       "{\\fldrslt t}}\\par}");
    const std::vector<std::string> symbolLinks = linesWith(symbol, "event=LinkBegin");
    ASSERT_EQ(symbolLinks.size(), 1u) << joinLines(symbol.lines);
    EXPECT_EQ(symbolLinks.front().find("x.example/ab"), std::string::npos) << symbolLinks.front();
    // An instruction in plain ASCII arrives whole across the end of the
    // lexer's buffer.
    const std::string target = "http://long.example/" + std::string(300, 'q');
    const RunResult longer = runReader("{\\rtf1 " + std::string(65300, 'p') +
                                       "\\par{\\field{\\*\\fldinst HYPERLINK \"" + target +
                                       "\"}{\\fldrslt t}}\\par}");
    const std::vector<std::string> longLinks = linesWith(longer, "event=LinkBegin");
    ASSERT_EQ(longLinks.size(), 1u);
    EXPECT_NE(longLinks.front().find(target + "\""), std::string::npos) << longLinks.front();
}

} // namespace
} // namespace qvsdm::rtf::testing
