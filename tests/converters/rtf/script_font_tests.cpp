// Fonts by kind of character: \loch, \hich, \dbch, \rtlch, \ltrch with \f
// and \af decide the font each piece of a run shows in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reader_harness.h"

namespace qvsdm::rtf::testing {
namespace {

constexpr const char *kHead =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}"
    "{\\f2\\fmodern Courier New;}{\\f3\\fnil\\fcharset128 MS Mincho;}{\\f4\\fnil\\fcharset177 David;}"
    "{\\f5\\froman Georgia;}}";

// The font id in effect where the text piece is put; -1 when it is not put.
int fontOf(std::string_view body, std::string_view piece) {
    std::string rtf = kHead;
    rtf += body;
    rtf += "}";
    const RunResult result = runReader(rtf);
    EXPECT_EQ(result.status, 0);
    int font = 0;
    for (const std::string &line : result.lines) {
        if (line.rfind("101 CharFormat", 0) == 0) {
            const size_t at = line.find("word102=");
            font = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 8);
        } else if (line.rfind("100 Text", 0) == 0 && line.find(piece) != std::string::npos) {
            return font;
        }
    }
    ADD_FAILURE() << "no text " << piece << " in\n" << joinLines(result.lines);
    return -1;
}

struct ScriptFontCase {
    const char *name;
    const char *body;
    const char *piece;
    int font;
};

class ScriptFonts : public ::testing::TestWithParam<ScriptFontCase> {};

TEST_P(ScriptFonts, EachPieceShowsInItsKindsFont) {
    EXPECT_EQ(fontOf(GetParam().body, GetParam().piece), GetParam().font);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ScriptFonts,
    ::testing::Values(
        // What word processors write for every run: the ASCII font named by
        // \af after \loch, the East Asian one after \dbch.
        ScriptFontCase{"LochAf", "\\pard\\loch\\af5\\hich\\af5\\dbch\\af3 latin\\par", "latin", 5},
        ScriptFontCase{"DbchAfLeavesLatin", "\\pard\\f1\\dbch\\af3 latin\\par", "latin", 1},
        ScriptFontCase{"DbchFontForKanji", "\\pard\\f1\\dbch\\af3 ab\\u26085?\\par", "\\xe6\\x97\\xa5", 3},
        ScriptFontCase{"DbchFontNotForLatin", "\\pard\\f1\\dbch\\af3 ab\\u26085? cd\\par", "cd", 1},
        // \f after \dbch is the East Asian font only.
        ScriptFontCase{"DbchF", "\\pard{\\dbch\\f2 latin}\\par", "latin", 0},
        // The kind is the group's own: an inner group's \f is the ASCII font.
        ScriptFontCase{"KindNotInherited", "\\pard\\dbch{\\f2 latin}\\par", "latin", 2},
        ScriptFontCase{"LtrchEndsTheKind", "\\pard{\\dbch\\ltrch\\f2 latin}\\par", "latin", 2},
        // \af outside a kind is the complex-script font: Hebrew shows in it.
        ScriptFontCase{"ComplexAf", "\\pard\\rtlch\\af4\\ltrch\\f5 a\\u1488?\\par", "\\xd7\\x90", 4},
        ScriptFontCase{"ComplexAfNotForLatin", "\\pard\\rtlch\\af4\\ltrch\\f5 latin\\par", "latin", 5},
        ScriptFontCase{"RtlchF", "\\pard{\\rtlch\\f2 latin}\\par", "latin", 0},
        // ASCII and high ANSI share the font set last for either.
        ScriptFontCase{"HichAfLast", "\\pard{\\f5\\hich\\af2 caf\\'e9}\\par", "caf", 2},
        ScriptFontCase{"LochLast", "\\pard{\\hich\\af2\\dbch\\af3\\loch\\f5 caf\\'e9}\\par", "caf", 5},
        // \plain forgets the kinds' fonts.
        ScriptFontCase{"PlainResets", "\\pard\\dbch\\af3\\plain ab\\u26085?\\par", "\\xe6\\x97\\xa5", 0}),
    [](const ::testing::TestParamInfo<ScriptFontCase> &caseInfo) { return std::string(caseInfo.param.name); });

TEST(ScriptFontBytes, DoubleByteTextDecodesInTheEastAsianFontsCodePage) {
    // \'93\'fa is U+65E5 in code page 932 (the font's \fcharset128).
    std::string rtf = kHead;
    rtf += "\\pard\\loch\\f0\\hich\\f0\\dbch\\f3 \\'93\\'fa\\par}";
    const RunResult result = runReader(rtf);
    EXPECT_EQ(result.text, "\xE6\x97\xA5");
}

} // namespace
} // namespace qvsdm::rtf::testing
