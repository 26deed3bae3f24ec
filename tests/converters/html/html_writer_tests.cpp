// The HTML writer on record streams made through the engine: each case puts
// records as a reader would, and every document must also pass the strict
// parser and the safety checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "html/html_picture.h"
#include "html_harness.h"

namespace htmltest {
namespace {

Result runChecked(const Script &script, qvsdm::html::HtmlOptions options = {}) {
    Result result = run(script, std::move(options));
    EXPECT_EQ(result.putFailures, 0);
    EXPECT_EQ(result.status, 0) << "the writer failed or the engine stopped the stream";
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(check(result.html), "") << result.html;
    return result;
}

std::string bodyOf(const std::string &html) { return between(html, "<body>\n", "</body>"); }
std::string styleOf(const std::string &html) { return between(html, "<style>\n", "</style>"); }

// ---------------------------------------------------------------- styles

TEST(Styles, ChainClassesRootFirstAndRulesHoldOnlyTheirOwnDifferences) {
    Script s;
    s.style(1, conv::kParagraphStyle, "Normal").value(sdInCharWord103, 200).endStyle();
    s.style(3, conv::kParagraphStyle, "Heading 2", 2).value(sdInParaWord201, 360).endStyle();
    s.style(2, conv::kParagraphStyle, "Heading", 1)
        .value(sdInCharSetBits, conv::kBold)
        .value(sdInParaWord204, 240)
        .endStyle();
    s.cycle().put(sdInParaBegin).value(sdInParaStyleRef, 3).text("Title").put(sdInParaEnd);
    std::string html = runChecked(s).html;
    EXPECT_NE(bodyOf(html).find("<p class=\"s1 s2 s3\">Title</p>"), std::string::npos) << html;
    std::string css = styleOf(html);
    EXPECT_NE(css.find(".s1{font-size:10pt;}"), std::string::npos) << css;
    EXPECT_NE(css.find(".s2{font-weight:bold;margin-top:12pt;}"), std::string::npos) << css;
    EXPECT_NE(css.find(".s3{margin-left:18pt;}"), std::string::npos) << css;
    // Defined child first, yet the parent's rule comes first in the sheet.
    EXPECT_LT(css.find(".s1{"), css.find(".s2{"));
    EXPECT_LT(css.find(".s2{"), css.find(".s3{"));
}

// What the rules of an element's classes declare, in cascade order.
std::string declarationsOf(const std::string &css, const std::string &classes) {
    std::string out;
    size_t from = 0;
    while (from < classes.size()) {
        size_t end = classes.find(' ', from);
        if (end == std::string::npos) end = classes.size();
        std::string rule = between(css, "." + classes.substr(from, end - from) + "{", "}");
        out += rule;
        from = end + 1;
    }
    return out;
}

TEST(Styles, DeepChainsShowWhatTheirRootSetsWithFewClasses) {
    constexpr int kDepth = 70; // beyond two runs of classes
    Script s;
    s.style(1, conv::kParagraphStyle, "Root")
        .value(sdInCharSetBits, conv::kBold)
        .value(sdInParaWord201, 360)
        .endStyle();
    for (int id = 2; id <= kDepth; ++id) {
        s.style(static_cast<int16_t>(id), conv::kParagraphStyle, "Level", static_cast<int16_t>(id - 1));
        if (id == 50) s.value(sdInCharWord103, 200);
        s.endStyle();
    }
    for (int16_t id : {int16_t{20}, int16_t{40}, int16_t{kDepth}})
        s.cycle().put(sdInParaBegin).value(sdInParaStyleRef, id).value(sdInCharSetBits, conv::kBold)
            .text("Deep").put(sdInParaEnd);
    std::string html = runChecked(s).html;
    std::string css = styleOf(html);
    for (int16_t id : {int16_t{20}, int16_t{40}, int16_t{kDepth}}) {
        SCOPED_TRACE(id);
        std::string tag = "<p class=\"";
        size_t at = html.find(tag, html.find("<body>"));
        for (int16_t earlier : {int16_t{20}, int16_t{40}})
            if (earlier < id) at = html.find(tag, at + 1);
        ASSERT_NE(at, std::string::npos) << html;
        std::string classes = html.substr(at + tag.size(), html.find('"', at + tag.size()) - at - tag.size());
        EXPECT_LE(std::count(classes.begin(), classes.end(), ' ') + 1, 32) << classes;
        EXPECT_TRUE(classes.ends_with("s" + std::to_string(id))) << classes;
        std::string declared = declarationsOf(css, classes);
        EXPECT_NE(declared.find("font-weight:bold"), std::string::npos) << declared;
        EXPECT_NE(declared.find("margin-left:18pt"), std::string::npos) << declared;
        if (id > 50) {
            EXPECT_NE(declared.find("font-size:10pt"), std::string::npos) << declared;
        }
        // The classes give it all: nothing of it is repeated on the element.
        size_t close = html.find('>', at);
        EXPECT_EQ(html.substr(at, close - at).find("style="), std::string::npos) << html.substr(at, 200);
        std::string content = html.substr(close + 1, html.find("</p>", at) - close - 1);
        EXPECT_EQ(content, "Deep");
    }
}

TEST(Styles, DirectFormattingIsInlineOnlyWhereItDiffersFromTheClasses) {
    Script s;
    s.style(1, conv::kParagraphStyle, "Body").value(sdInCharSetBits, conv::kItalic)
        .value(sdInParaWord211, conv::kAlignCentre).endStyle();
    s.cycle();
    s.put(sdInParaBegin).value(sdInParaStyleRef, 1).text("as style ");
    s.value(sdInCharClearBits, conv::kItalic).text("upright ");
    s.value(sdInCharSetBits, conv::kItalic | conv::kBold).text("bold").put(sdInParaEnd);
    s.put(sdInParaBegin).value(sdInParaStyleRef, 1).value(sdInParaWord211, conv::kAlignRight)
        .text("right").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p class=\"s1\">as style <span style=\"font-style:normal\">upright </span>"
                        "<span style=\"font-weight:bold\">bold</span></p>"),
              std::string::npos) << body;
    EXPECT_NE(body.find("<p class=\"s1\" style=\"text-align:right\">right</p>"), std::string::npos)
        << body;
}

TEST(Styles, CharacterStyleClassAndWhatItDoesNotSet) {
    Script s;
    s.style(1, conv::kParagraphStyle, "Big").value(sdInCharWord103, 400).endStyle();
    s.style(20, conv::kCharacterStyle, "Strong", -1).value(sdInCharSetBits, conv::kBold).endStyle();
    s.cycle();
    s.put(sdInParaBegin).value(sdInParaStyleRef, 1).text("a ");
    s.value(sdInCharStyleRef, 20).text("b").value(sdInCharStyleEnd, 20).text(" c").put(sdInParaEnd);
    Result r = runChecked(s);
    std::string body = bodyOf(r.html);
    // The captured character style replaces the whole format (12 pt): the
    // class gives bold, the size the class does not give is written inline.
    EXPECT_NE(body.find("a <span class=\"c20\" style=\"font-size:12pt\">b</span> c</p>"),
              std::string::npos) << body;
    EXPECT_NE(styleOf(r.html).find(".c20{font-weight:bold;}"), std::string::npos);
}

TEST(Styles, NamesCannotBreakOutOfTheStyleSheet) {
    Script s;
    s.style(1, conv::kParagraphStyle, "x*/ body{display:none} </style><script>alert(1)</script>")
        .value(sdInCharSetBits, conv::kBold).endStyle();
    s.cycle().paragraph("text");
    std::string html = runChecked(s).html;
    std::string css = styleOf(html);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // The rule is whole and its comment is the only one on its line.
    size_t rule = css.find(".s1{font-weight:bold;} /* x_/ body{display:none} _/style__script_");
    ASSERT_NE(rule, std::string::npos) << css;
    std::string line = css.substr(rule, css.find('\n', rule) - rule);
    EXPECT_TRUE(line.ends_with("*/")) << line;
    EXPECT_EQ(line.find("*/"), line.size() - 2) << line;
}

// ---------------------------------------------------------------- character formats

struct CharCase {
    const char *name;
    std::vector<std::pair<int16_t, int32_t>> puts;
    const char *expected; // start tag of the run
};

class CharacterFormat : public testing::TestWithParam<CharCase> {};

TEST_P(CharacterFormat, BecomesTheRunsOwnCss) {
    Script s;
    s.put(sdInParaBegin).text("a");
    for (auto [type, value] : GetParam().puts) s.value(type, value);
    s.text("b").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    std::string expected = std::string("<p>a") + GetParam().expected + "b</";
    EXPECT_NE(body.find(expected), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterFormat,
    testing::Values(
        CharCase{"Size", {{sdInCharWord103, 210}}, "<span style=\"font-size:10.5pt\">"},
        CharCase{"Colour", {{sdInCharColour107, 0x00FF0000}}, "<span style=\"color:#ff0000\">"},
        CharCase{"AutoColourIsBlack", {{sdInCharColour107, 0x01000000}}, ""},
        CharCase{"Background", {{sdInCharColour113, 0x00FFFF00}},
                 "<span style=\"background-color:#ffff00\">"},
        CharCase{"UnderlineDouble", {{sdInCharSetBits, conv::kUnderlineDouble}},
                 "<span style=\"text-decoration-line:underline;text-decoration-style:double\">"},
        CharCase{"UnderlineWave", {{sdInCharSetBits, conv::kUnderlineWave}},
                 "<span style=\"text-decoration-line:underline;text-decoration-style:wavy\">"},
        CharCase{"UnderlineThickDotted",
                 {{sdInCharSetBits, conv::kUnderlineDotted | conv::kUnderlineThick}},
                 "<span style=\"text-decoration-line:underline;text-decoration-style:dotted;"
                 "text-decoration-thickness:0.15em\">"},
        CharCase{"StrikeAndUnderline", {{sdInCharSetBits, conv::kStrike | conv::kUnderlineSingle}},
                 "<span style=\"text-decoration-line:underline line-through\">"},
        CharCase{"DoubleStrike", {{sdInCharSetBits, conv::kStrikeDouble}},
                 "<span style=\"text-decoration-line:line-through;text-decoration-style:double\">"},
        CharCase{"SmallCaps", {{sdInCharSetBits, conv::kSmallCaps}},
                 "<span style=\"font-variant:small-caps\">"},
        CharCase{"AllCaps", {{sdInCharSetBits, conv::kAllCaps}},
                 "<span style=\"text-transform:uppercase\">"},
        CharCase{"Superscript", {{sdInCharSetBits, conv::kSuperscript}}, "<sup>"},
        CharCase{"Subscript", {{sdInCharSetBits, conv::kSubscript}}, "<sub>"},
        CharCase{"SuperscriptSmaller",
                 {{sdInCharSetBits, conv::kSuperscript}, {sdInCharWord103, 180}},
                 "<sup style=\"font-size:6pt\">"},
        CharCase{"RaisedHalfPoints", {{sdInCharWord106, 6}}, "<span style=\"vertical-align:3pt\">"},
        CharCase{"Lowered", {{sdInCharWord106, -4}}, "<span style=\"vertical-align:-2pt\">"},
        CharCase{"BoldItalic", {{sdInCharSetBits, conv::kBold | conv::kItalic}},
                 "<span style=\"font-weight:bold;font-style:italic\">"},
        CharCase{"Shadow", {{sdInCharSetBits, conv::kShadow}},
                 "<span style=\"text-shadow:1px 1px 1px #808080\">"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(CharacterFormat, HiddenTextIsNotWrittenAtAll) {
    Script s;
    s.put(sdInParaBegin).text("shown ").value(sdInCharSetBits, conv::kHidden).text("SECRET");
    s.value(sdInCharClearBits, conv::kHidden).text(" again").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_EQ(body.find("SECRET"), std::string::npos);
    EXPECT_NE(body.find("<p>shown  again</p>"), std::string::npos) << body;
}

TEST(CharacterFormat, ParagraphOfHiddenTextOnlyIsLeftOut) {
    Script s;
    s.paragraph("before").put(sdInParaBegin).value(sdInCharSetBits, conv::kHidden).text("gone");
    s.put(sdInParaEnd).value(sdInCharClearBits, conv::kHidden).put(sdInParaBegin).put(sdInParaEnd);
    s.paragraph("after");
    std::string body = bodyOf(runChecked(s).html);
    // The empty paragraph keeps its line; the hidden one leaves nothing.
    EXPECT_EQ(body, "<p>before</p>\n<p><br></p>\n<p>after</p>\n");
}

TEST(CharacterFormat, GroupEndRestoresTheFormatOfItsBeginning) {
    Script s;
    s.put(sdInParaBegin).text("a").value(sdInGroupBegin, 5).value(sdInCharSetBits, conv::kBold);
    s.text("bold").put(sdInMarker1201).value(sdInGroupEnd, 5).text("plain").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p>a<span style=\"font-weight:bold\">bold</span>plain</p>"),
              std::string::npos) << body;
}

TEST(CharacterFormat, TabsAndLineBreaks) {
    Script s;
    s.put(sdInParaBegin).text("a\tb\x0B" "c").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p>a<span class=\"tab\">\t</span>b<br>c</p>"), std::string::npos) << body;
}

TEST(CharacterFormat, CharacterCutBetweenTextRecordsStaysWhole) {
    // The engine cuts text into records of 256 bytes: the euro sign's three
    // bytes fall on both sides of the cut.
    std::string text(255, 'x');
    text += "\xE2\x82\xAC";
    text += "y\xC3";  // and a broken sequence at the very end
    Script s;
    s.put(sdInParaBegin).text(text).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find(std::string(255, 'x') + "\xE2\x82\xAC" "y\xEF\xBF\xBD</p>"),
              std::string::npos) << body;
}

// ---------------------------------------------------------------- fonts

TEST(Fonts, FamilyListsEndInTheGenericFamily) {
    struct Case { const char *name; int16_t table; int16_t group; const char *family; };
    for (Case c : {Case{"Palatino Linotype", 1, 1, "'Palatino Linotype',serif"},
                   Case{"Verdana\\Tahoma", 2, 2, "'Verdana','Tahoma',sans-serif"},
                   Case{"Lucida Console", 3, 3, "'Lucida Console',monospace"},
                   Case{"Weird Symbols", 4, 1, "'Weird Symbols',serif"},
                   Case{"Brush", 0, 5, "'Brush',cursive"},
                   Case{"Deco", 0, 6, "'Deco',fantasy"},
                   Case{"Nothing", 0, 0, "'Nothing'"}}) {
        Script s;
        s.font(7, c.name, c.table, c.group);
        s.cycle().put(sdInParaBegin).value(sdInCharWord102, 7).text("x").put(sdInParaEnd);
        std::string body = bodyOf(runChecked(s).html);
        std::string family = between(body, "font-family:", "\"");
        std::string expected = c.family;
        // The font map may add names of the same family after the first.
        EXPECT_EQ(family.substr(0, family.find(',')), expected.substr(0, expected.find(','))) << body;
        std::string generic = expected.substr(expected.rfind(',') + 1);
        if (generic[0] != '\'') {
            EXPECT_TRUE(family.ends_with(generic)) << family;
        }
    }
}

// A font declared for one character set under the set's name shows as the
// font itself, the declared name kept after it; the same name under another
// set is a name like any other.
TEST(Fonts, CharsetCopiesOfAFontLeadWithTheFontsOwnName) {
    struct Case { const char *name; int16_t charset; const char *leading; };
    for (Case c : {Case{"Times New Roman Cyr", 204, "'Times New Roman','Times New Roman Cyr'"},
                   Case{"Arial CE", 238, "'Arial','Arial CE'"},
                   Case{"Courier New (Hebrew)", 177, "'Courier New','Courier New (Hebrew)'"},
                   Case{"Tahoma Greek\\Verdana", 161, "'Tahoma','Tahoma Greek','Verdana'"},
                   Case{"Arial CE", 0, "'Arial CE'"},
                   Case{"Arial Cyr", 238, "'Arial Cyr'"},
                   Case{" Cyr", 204, "' Cyr'"}}) {
        Script s;
        s.font(7, c.name, 2, 2, c.charset);
        s.cycle().put(sdInParaBegin).value(sdInCharWord102, 7).text("x").put(sdInParaEnd);
        std::string body = bodyOf(runChecked(s).html);
        std::string family = between(body, "font-family:", "\"");
        EXPECT_TRUE(family.starts_with(std::string(c.leading) + ",")) << c.name << ": " << family;
    }
}

// ---------------------------------------------------------------- paragraphs

struct ParaCase {
    const char *name;
    std::vector<std::pair<int16_t, int32_t>> puts;
    const char *expected; // the paragraph's start tag
};

class ParagraphFormat : public testing::TestWithParam<ParaCase> {};

TEST_P(ParagraphFormat, BecomesTheParagraphsCss) {
    Script s;
    s.put(sdInParaBegin);
    for (auto [type, value] : GetParam().puts) {
        if (type == sdInParaBytes218) // eight bytes, the value's low byte first
            s.raw(type, {static_cast<uint8_t>(value), 0, 0, 0, 0, 0, 0, 0}, {});
        else
            s.value(type, value);
    }
    s.text("x").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find(std::string(GetParam().expected) + "x</p>"), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParagraphFormat,
    testing::Values(
        ParaCase{"Indents", {{sdInParaWord201, 720}, {sdInParaWord202, 360}, {sdInParaWord203, -360}},
                 "<p style=\"margin-left:36pt;margin-right:18pt;text-indent:-18pt\">"},
        ParaCase{"Spacing", {{sdInParaWord204, 120}, {sdInParaWord205, 240}},
                 "<p style=\"margin-top:6pt;margin-bottom:12pt\">"},
        ParaCase{"LineExactly", {{sdInParaWord210, -360}}, "<p style=\"line-height:18pt\">"},
        ParaCase{"LineAtLeast", {{sdInParaWord210, 300}}, "<p style=\"line-height:15pt\">"},
        ParaCase{"LineDouble", {{sdInParaWord206, 2000}}, "<p style=\"line-height:2.30\">"},
        ParaCase{"Centred", {{sdInParaWord211, conv::kAlignCentre}}, "<p style=\"text-align:center\">"},
        ParaCase{"Justified", {{sdInParaWord211, conv::kAlignJustify}},
                 "<p style=\"text-align:justify\">"},
        ParaCase{"KeptTogetherAndWithNext",
                 {{sdInParaBytes218, conv::kKeepTogether | conv::kKeepWithNext}},
                 "<p style=\"break-after:avoid;break-inside:avoid\">"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ParagraphFormat, BordersBreaksAndTabStops) {
    Script s;
    std::vector<uint8_t> bytes218 = {conv::kPageBreakBefore, conv::kBorderTop | conv::kBorderBottom,
                                     conv::kBorderDouble, 0, 20, 0, 0, 0};
    s.put(sdInParaBegin).raw(sdInParaBytes218, bytes218, {}).text("boxed").put(sdInParaEnd);
    s.put(sdInParaBegin).put(sdInTabsClear);
    SdTabStop stop{};
    stop.position = 2880;
    s.raw(sdInTabSet, {reinterpret_cast<uint8_t *>(&stop), reinterpret_cast<uint8_t *>(&stop) + 6}, {});
    s.text("a\tb").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p style=\"border-top:2.25pt double #000000;border-left:none;"
                        "border-bottom:2.25pt double #000000;border-right:none;"
                        "break-before:page\">boxed</p>"),
              std::string::npos) << body;
    // Direct paragraph formatting carries over: the second paragraph has the
    // break and border too, and its first stop sets the tab width.
    EXPECT_NE(body.find("tab-size:144pt\">a<span class=\"tab\">"), std::string::npos) << body;
}

TEST(ParagraphFormat, EmptyParagraphKeepsItsLineAndNestedOnesDoNotNest) {
    Script s;
    s.put(sdInParaBegin).put(sdInParaEnd);
    s.put(sdInParaBegin).text("outer ").value(sdInGroupBegin, 5).paragraph("inner");
    s.value(sdInGroupEnd, 5).text("again").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p><br></p>\n<p>outer </p>\n<p>inner</p>\n<p>again</p>"), std::string::npos)
        << body;
}

TEST(ParagraphFormat, PageBreakEventStartsTheNextParagraphOnANewPage) {
    Script s;
    s.paragraph("one").event(conv::kEventPageBreak).paragraph("two");
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p>one</p>\n<p style=\"break-before:page\">two</p>"), std::string::npos)
        << body;
}

// ---------------------------------------------------------------- tab stops

struct TabCase {
    const char *name;
    std::vector<SdTabStop> stops;
    const char *text;
    const char *expected; // the paragraph's content
};

class RightTab : public testing::TestWithParam<TabCase> {};

TEST_P(RightTab, LastTabToARightStopSetsTheRestFlushRight) {
    Script s;
    s.put(sdInParaBegin);
    for (SdTabStop stop : GetParam().stops)
        s.raw(sdInTabSet, {reinterpret_cast<uint8_t *>(&stop), reinterpret_cast<uint8_t *>(&stop) + 6}, {});
    s.text(GetParam().text).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    std::string paragraph = between(body, "<p", "</p>");
    EXPECT_EQ(paragraph.substr(paragraph.find('>') + 1), GetParam().expected) << body;
}

constexpr SdTabStop stopAt(int16_t position, int16_t kind = conv::kTabLeft, int8_t leader = 0) {
    return SdTabStop{position, kind, leader, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RightTab,
    testing::Values(
        TabCase{"DottedLeader", {stopAt(9000, conv::kTabRight, conv::kLeaderDots)}, "Intro\t1",
                "<span class=\"tabline\"><span class=\"tabseg\">Intro</span><span class=\"leader lead-dots\"> "
                "</span><span class=\"tabseg\">1</span></span>"},
        TabCase{"NumberedEntry",
                {stopAt(720), stopAt(9000, conv::kTabRight, conv::kLeaderHyphens)}, "1.2\tTitle\t12",
                "<span class=\"tabline\"><span class=\"tabseg\">1.2<span class=\"tab\">\t</span>Title"
                "</span><span class=\"leader lead-hyphens\"> </span><span class=\"tabseg\">12</span></span>"},
        TabCase{"NoLeader", {stopAt(9000, conv::kTabRight)}, "a\tb",
                "<span class=\"tabline\"><span class=\"tabseg\">a</span><span class=\"leader\"> "
                "</span><span class=\"tabseg\">b</span></span>"},
        // One tab, two stops: it reaches the left stop first.
        TabCase{"FewerTabsThanStops",
                {stopAt(2880), stopAt(8000, conv::kTabRight, conv::kLeaderDots)}, "a\tb",
                "a<span class=\"tab\">\t</span>b"},
        TabCase{"LastStopNotRight", {stopAt(2880, conv::kTabRight), stopAt(8000)}, "a\tb\tc",
                "a<span class=\"tab\">\t</span>b<span class=\"tab\">\t</span>c"},
        TabCase{"NoTabInText", {stopAt(9000, conv::kTabRight, conv::kLeaderDots)}, "plain", "plain"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(RightTab, RunsAndLinksAreSplitAtTheTabAndStayBalanced) {
    Script s;
    SdTabStop stop = stopAt(9000, conv::kTabRight, conv::kLeaderDots);
    s.put(sdInParaBegin).raw(sdInTabSet, {reinterpret_cast<uint8_t *>(&stop), reinterpret_cast<uint8_t *>(&stop) + 6}, {});
    s.event(conv::kEventLinkBegin, "#_Toc2").value(sdInCharSetBits, conv::kBold).text("Title\t7");
    s.event(conv::kEventLinkEnd).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<span class=\"tabseg\"><a href=\"#__Toc2\"><span style=\"font-weight:bold\">"
                        "Title</span></a></span><span class=\"leader lead-dots\"> </span><span class=\"tabseg\">"
                        "<a href=\"#__Toc2\"><span style=\"font-weight:bold\">7</span></a></span></span></p>"),
              std::string::npos) << body;
}

// ---------------------------------------------------------------- document

TEST(Document, TitleAndPageFromTheDocument) {
    Script s;
    static constexpr char kInfo[] = "title\0A <b>&amp; title";
    s.event(conv::kEventDocumentInfo, std::string_view(kInfo, sizeof kInfo - 1));
    s.value(sdInSetWord301, 12240).value(sdInSetWord302, 15840).value(sdInSetWord303, 1800);
    s.value(sdInSetWord304, 1800).value(sdInSetWord305, 1440).value(sdInSetWord306, 1440);
    s.paragraph("x");
    std::string html = runChecked(s).html;
    EXPECT_NE(html.find("<title>A &lt;b&gt;&amp;amp; title</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("@page{size:612pt 792pt;margin:72pt 90pt 72pt 90pt}"), std::string::npos)
        << html;
}

TEST(Document, OptionTitleWhenTheDocumentHasNone) {
    Script s;
    s.paragraph("x");
    qvsdm::html::HtmlOptions options;
    options.title = "report.rtf";
    EXPECT_NE(runChecked(s, options).html.find("<title>report.rtf</title>"), std::string::npos);
}

// ---------------------------------------------------------------- links, bookmarks, notes

struct LinkCase {
    const char *name;
    const char *target;
    const char *expected;
};

class Links : public testing::TestWithParam<LinkCase> {};

TEST_P(Links, OnlySafeTargetsBecomeLinks) {
    Script s;
    s.put(sdInParaBegin).event(conv::kEventLinkBegin, GetParam().target).text("here");
    s.event(conv::kEventLinkEnd).text(".").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find(std::string("<p>") + GetParam().expected + ".</p>"), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Links,
    testing::Values(
        LinkCase{"Web", "https://example.org/?a=1&b=2", "<a href=\"https://example.org/?a=1&amp;b=2\">here</a>"},
        LinkCase{"Mail", "mailto:me@example.org", "<a href=\"mailto:me@example.org\">here</a>"},
        LinkCase{"Bookmark", "#_Toc1", "<a href=\"#__Toc1\">here</a>"},
        LinkCase{"Quote", "x\"onmouseover=\"alert(1)", "<a href=\"x&quot;onmouseover=&quot;alert(1)\">here</a>"},
        LinkCase{"Script", "javascript:alert(1)", "<span class=\"link\">here</span>"},
        LinkCase{"Data", "data:text/html;base64,PHNjcmlwdD4=", "<span class=\"link\">here</span>"},
        LinkCase{"File", "file:///c:/x.doc", "<span class=\"link\">here</span>"}),
    [](const auto &param) { return std::string(param.param.name); });

// A target longer than one event goes on in TextMore events: the link is
// made from, and checked on, the parts joined.
TEST(Links, ATargetInPartsIsJoinedBeforeItIsChecked) {
    const std::string head = "https://example.org/" + std::string(417, 'a'); // fills the event
    Script s;
    s.put(sdInParaBegin).event(conv::kEventLinkBegin, head, 0, 2);
    s.event(conv::kEventTextMore, "/b&c", conv::kEventLinkBegin, 1);
    s.event(conv::kEventTextMore, "/d", conv::kEventLinkBegin, 0).text("x").event(conv::kEventLinkEnd);
    // A scheme only the whole target shows.
    s.event(conv::kEventLinkBegin, std::string(437, 'j'), 0, 1);
    s.event(conv::kEventTextMore, "script:alert(1)", conv::kEventLinkBegin, 0).text("y");
    s.event(conv::kEventLinkEnd);
    // Parts announced that never come: the link has the text it holds.
    s.event(conv::kEventLinkBegin, "https://example.org/cut", 0, 3).text("z").event(conv::kEventLinkEnd);
    // A part that continues nothing is dropped.
    s.event(conv::kEventTextMore, "https://stray.example/", conv::kEventLinkBegin, 0).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p><a href=\"" + head + "/b&amp;c/d\">x</a><span class=\"link\">y</span>"
                        "<a href=\"https://example.org/cut\">z</a></p>"),
              std::string::npos) << body;
    EXPECT_EQ(body.find("stray"), std::string::npos);
}

TEST(Links, BookmarksGetSafeUniqueIdsAndNoLinkNestsInALink) {
    Script s;
    s.put(sdInParaBegin).event(conv::kEventBookmark, "_Toc1").text("a");
    s.event(conv::kEventBookmark, "_Toc1"); // again: no second id
    s.event(conv::kEventLinkBegin, "#_Toc1").event(conv::kEventLinkBegin, "http://x.org");
    s.event(conv::kEventBookmark, "in link").text("b").event(conv::kEventLinkEnd);
    s.event(conv::kEventLinkEnd).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p><a id=\"__Toc1\"></a>a<a href=\"#__Toc1\"><span class=\"link\">"
                        "<span id=\"in_20link\"></span>b</span></a></p>"),
              std::string::npos) << body;
}

TEST(Notes, NumberedReferencesAndTheNotesAtTheEndWithLinksBack) {
    Script s;
    s.put(sdInParaBegin).text("See");
    s.event(conv::kEventNoteBegin, {}, 1).value(sdInGroupBegin, conv::kGroupNote);
    s.value(sdInCharSetBits, conv::kItalic).paragraph("First note.");
    s.value(sdInGroupEnd, conv::kGroupNote).event(conv::kEventNoteEnd);
    s.text(" and");
    s.event(conv::kEventNoteBegin, "*", 1).value(sdInGroupBegin, conv::kGroupNote);
    s.paragraph("Starred.").paragraph("Second paragraph.");
    s.value(sdInGroupEnd, conv::kGroupNote).event(conv::kEventNoteEnd);
    s.text(" end.").put(sdInParaEnd);
    s.paragraph("After.");
    std::string html = runChecked(s).html;
    std::string body = bodyOf(html);
    EXPECT_NE(body.find("<p>See<sup><a class=\"noteref\" href=\"#fn1\" id=\"fnref1\">1</a></sup> and"
                        "<sup><a class=\"noteref\" href=\"#fn2\" id=\"fnref2\">*</a></sup> end.</p>\n"
                        "<p>After.</p>"),
              std::string::npos) << body;
    std::string notes = between(html, "<section class=\"notes\">", "</section>");
    EXPECT_NE(notes.find("<div class=\"note\" id=\"fn1\"><p><a class=\"noteback\" href=\"#fnref1\">1</a> "
                         "<span style=\"font-style:italic\">First note.</span></p>"),
              std::string::npos) << notes;
    EXPECT_NE(notes.find("<div class=\"note\" id=\"fn2\"><p><a class=\"noteback\" href=\"#fnref2\">*</a> "
                         "Starred.</p>\n<p>Second paragraph.</p>\n</div>"),
              std::string::npos) << notes;
    // The note's italic ended with its group: the text after is plain.
    EXPECT_EQ(between(body, "</sup>", "<sup>"), " and");
}

TEST(Notes, ReferenceTakesTheFormatOfTheTextAroundIt) {
    Script s;
    s.put(sdInParaBegin).value(sdInCharWord103, 200).text("small");
    s.event(conv::kEventNoteBegin, {}, 1).value(sdInGroupBegin, conv::kGroupNote).paragraph("n");
    s.value(sdInGroupEnd, conv::kGroupNote).event(conv::kEventNoteEnd);
    s.value(sdInCharSetBits, conv::kSuperscript).text("x");
    s.event(conv::kEventNoteBegin, {}, 2).value(sdInGroupBegin, conv::kGroupNote).paragraph("e");
    s.value(sdInGroupEnd, conv::kGroupNote).event(conv::kEventNoteEnd).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    // Inside the run; in raised text it is not raised again.  Endnotes count
    // on their own, in small roman numerals.
    EXPECT_NE(body.find("<span style=\"font-size:10pt\">small<sup><a class=\"noteref\" href=\"#fn1\" "
                        "id=\"fnref1\">1</a></sup></span><sup style=\"font-size:6.65pt\">x"
                        "<a class=\"noteref\" href=\"#en1\" id=\"enref1\">i</a></sup></p>"),
              std::string::npos) << body;
}

// One header and one footer: those of the first page.  A first-page one,
// where the first page has its own, takes the place of the usual one given
// before it, but not once text came between them (a later section's);
// left-page ones, later ones and first-page ones of a section without a
// first page of its own drop, and so do the usual ones of a section whose
// first page has its own (that page then has none where the document
// gives none).
TEST(HeadersAndFooters, TheFirstPagesHeaderWhereItIsItsFooterLast) {
    struct Part {
        int16_t kind; // 0: a body paragraph
        const char *text;
        int32_t titlePage = 1;
    };
    struct Case {
        const char *name;
        std::vector<Part> parts;
        const char *expected;
    };
    const Case cases[] = {
        {"usual header, first-page header, usual footer",
         {{conv::kHeaderAll, "Head"}, {conv::kHeaderFirst, "First page head"},
          {conv::kFooterAll, "Foot"}, {0, "Body"}},
         "<div title=\"header\">\n<p>First page head</p>\n</div>\n<p>Body</p>\n"},
        {"first-page footer after the usual one, left ones dropped",
         {{conv::kHeaderLeft, "Left head"}, {conv::kHeaderAll, "Head"},
          {conv::kFooterAll, "Foot"}, {conv::kFooterLeft, "Left foot"},
          {conv::kFooterFirst, "First foot"}, {0, "Body"}},
         "<p>Body</p>\n<div title=\"footer\">\n<p>First foot</p>\n</div>\n"},
        {"first-page ones after text belong to a later section",
         {{conv::kHeaderAll, "Head", 0}, {conv::kFooterAll, "Foot", 0}, {0, "Body"},
          {conv::kHeaderFirst, "Later head"}, {conv::kFooterFirst, "Later foot"},
          {0, "More"}},
         "<div title=\"header\">\n<p>Head</p>\n</div>\n<p>Body</p>\n<p>More</p>\n"
         "<div title=\"footer\">\n<p>Foot</p>\n</div>\n"},
        {"a first-page header first, the usual one after it dropped",
         {{conv::kHeaderFirst, "First page head"}, {conv::kHeaderAll, "Head"}, {0, "Body"}},
         "<div title=\"header\">\n<p>First page head</p>\n</div>\n<p>Body</p>\n"},
        {"first-page ones where the first page has none of its own",
         {{conv::kHeaderAll, "Head", 0}, {conv::kHeaderFirst, "Unused head", 0},
          {conv::kFooterFirst, "Unused foot", 0}, {0, "Body"}},
         "<div title=\"header\">\n<p>Head</p>\n</div>\n<p>Body</p>\n"},
    };
    for (const Case &c : cases) {
        Script s;
        for (const Part &part : c.parts) {
            if (part.kind == 0) {
                s.paragraph(part.text);
                continue;
            }
            s.event(conv::kEventHeaderFooterBegin, {}, part.kind, part.titlePage)
                .value(sdInGroupBegin, conv::kGroupHeaderFooter);
            s.paragraph(part.text).value(sdInGroupEnd, conv::kGroupHeaderFooter)
                .event(conv::kEventHeaderFooterEnd);
        }
        EXPECT_EQ(bodyOf(runChecked(s).html), c.expected) << c.name;
    }
}

// A section that starts a page breaks there in print; a continuous or
// column section does not.  Headers and footers of a section after the one
// with the first text are not the first page's.
TEST(Sections, StartKindsAndLaterSectionsHeaders) {
    Script s;
    s.paragraph("One");
    s.event(conv::kEventSectionBreak, {}, 1, conv::kSectionContinuous).paragraph("Two");
    s.event(conv::kEventSectionBreak, {}, 1, conv::kSectionNewColumn).paragraph("Three");
    s.event(conv::kEventSectionBreak, {}, 1, conv::kSectionOddPage);
    s.event(conv::kEventHeaderFooterBegin, {}, conv::kHeaderAll, 0)
        .value(sdInGroupBegin, conv::kGroupHeaderFooter);
    s.paragraph("Later head").value(sdInGroupEnd, conv::kGroupHeaderFooter).event(conv::kEventHeaderFooterEnd);
    s.paragraph("Four");
    s.event(conv::kEventSectionBreak, {}, 1, conv::kSectionNewPage).paragraph("Five");
    EXPECT_EQ(bodyOf(runChecked(s).html),
              "<p>One</p>\n<p>Two</p>\n<p>Three</p>\n<p style=\"break-before:page\">Four</p>\n"
              "<p style=\"break-before:page\">Five</p>\n");
}

// ---------------------------------------------------------------- lists

TEST(Lists, NestedOrderedAndBulletListsWithTheirNumbering) {
    Script s;
    auto level = [&](int32_t id, int32_t lvl, int16_t format, int16_t start) {
        conv::StructureEvent e{};
        e.kind = conv::kEventListLevel;
        e.a = id;
        e.b = lvl;
        e.listLevel.format = format;
        e.listLevel.startAt = start;
        s.event(e);
    };
    level(1, 0, conv::kListDecimal, 3);
    level(1, 1, conv::kListLowerLetter, 1);
    level(2, 0, conv::kListBullet, 1);
    auto item = [&](int16_t id, uint8_t lvl, int16_t indent, const char *text) {
        std::vector<uint8_t> bytes218 = {0, 0, 0, lvl, 0, 0, static_cast<uint8_t>(id), 0};
        s.put(sdInParaBegin).raw(sdInParaBytes218, bytes218, {}).value(sdInParaWord201, indent);
        s.event(conv::kEventListText, "1.").text(text).put(sdInParaEnd);
    };
    item(1, 0, 720, "three");
    item(1, 1, 1440, "a");
    item(1, 0, 720, "four");
    s.put(sdInParaBegin).raw(sdInParaBytes218, std::vector<uint8_t>(8, 0), {}).value(sdInParaWord201, 0)
        .text("break").put(sdInParaEnd);
    item(1, 0, 720, "five");
    item(2, 0, 720, "dot");
    std::string body = bodyOf(runChecked(s).html);
    // The lists' own padding indents the items, not the items' indents.
    EXPECT_NE(body.find("<ol start=\"3\"><li>three\n"
                        "<ol type=\"a\"><li>a\n</li></ol>\n</li>"
                        "<li>four\n</li></ol>\n<p>break</p>\n"
                        "<ol start=\"5\"><li>five\n</li></ol>\n"
                        "<ul><li>dot\n"),
              std::string::npos) << body;
    // The number text is the browser's to write.
    EXPECT_EQ(body.find("1."), std::string::npos);
}

// An item keeps its style's indents (the style's class gives them) but not
// its own; a list nested in such an item starts from its list's edge, so
// levels step by the lists' padding alone.  A paragraph naming a list never
// defined is a paragraph with its own indents.
// List ids come from the document: ids far apart must stay apart, and the
// extremes must not overflow anything.
TEST(Lists, ListIdsOfAnyValueKeepTheirOwnDefinitions) {
    Script s;
    auto level = [&](int32_t id, int32_t lvl, int16_t format) {
        conv::StructureEvent e{};
        e.kind = conv::kEventListLevel;
        e.a = id;
        e.b = lvl;
        e.listLevel.format = format;
        e.listLevel.startAt = 1;
        s.event(e);
    };
    level(1, 0, conv::kListDecimal);
    // 2^28 + 1 times 16 is 16 again in 32 bits.
    level((1 << 28) + 1, 0, conv::kListBullet);
    level(INT32_MAX, 8, conv::kListBullet);
    level(INT32_MIN, 8, conv::kListBullet);
    std::vector<uint8_t> bytes218 = {0, 0, 0, 0, 0, 0, 1, 0};
    s.put(sdInParaBegin).raw(sdInParaBytes218, bytes218, {}).text("one").put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<ol><li>one"), std::string::npos) << body;
}

TEST(Lists, ItemsKeepTheirStylesIndentsNotTheirOwn) {
    Script s;
    s.style(5, conv::kParagraphStyle, "Quote").value(sdInParaWord201, 567)
        .value(sdInParaWord203, -200).endStyle();
    s.style(6, conv::kParagraphStyle, "Plain").value(sdInCharSetBits, conv::kBold).endStyle();
    s.cycle();
    for (int32_t lvl = 0; lvl < 3; ++lvl) {
        conv::StructureEvent e{};
        e.kind = conv::kEventListLevel;
        e.a = 1;
        e.b = lvl;
        e.listLevel.format = conv::kListDecimal;
        e.listLevel.startAt = 1;
        s.event(e);
    }
    auto item = [&](int16_t style, uint8_t lvl, int16_t indent, const char *text,
                    uint8_t list = 1) {
        std::vector<uint8_t> bytes218 = {0, 0, 0, lvl, 0, 0, list, 0};
        s.put(sdInParaBegin).value(sdInParaStyleRef, style).raw(sdInParaBytes218, bytes218, {});
        s.value(sdInParaWord201, indent).value(sdInParaWord203, -283);
        s.event(conv::kEventListText, "1.").text(text).put(sdInParaEnd);
    };
    item(5, 0, 1276, "one");
    item(5, 1, 1996, "deeper");
    item(6, 2, 2716, "plain");
    item(5, 0, 1276, "two");
    item(5, 0, 1276, "loose", 9);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<ol><li class=\"s5\">one\n"
                        "<ol style=\"margin-left:-28.35pt;text-indent:0\"><li class=\"s5\">deeper\n"
                        "<ol style=\"margin-left:-28.35pt;text-indent:0\"><li class=\"s6\">plain\n"
                        "</li></ol>\n</li></ol>\n</li><li class=\"s5\">two\n</li></ol>\n"
                        "<p class=\"s5\" style=\"margin-left:63.8pt;text-indent:-14.15pt\">loose</p>"),
              std::string::npos) << body;
}

// ---------------------------------------------------------------- tables

TEST(Tables, CellsWithWidthsShadingAndMerges) {
    Script s;
    conv::RowDefinition first = rowOf({1440, 2880, 4320});
    first.cells[0].flags = conv::kCellMergeFirst;
    first.cells[1].flags = conv::kCellMerged;
    first.cells[2].flags = conv::kCellVMergeFirst | conv::kCellHasBorders;
    first.cells[2].shading = 0x00CCCCCC;
    conv::RowDefinition second = rowOf({1440, 2880, 4320});
    second.cells[2].flags = conv::kCellVMerged;
    conv::RowDefinition third = rowOf({2880, 4320});
    s.event(conv::kEventTableBegin, {}, 0, 0, 1);
    s.row(conv::kEventRowBegin, first);
    auto cell = [&](const char *text) {
        std::vector<uint8_t> inTable = {conv::kInTable, 0, 0, 0, 0, 0, 0, 0};
        s.put(sdInParaBegin).raw(sdInParaBytes218, inTable, {}).text(text).put(sdInParaEnd);
        s.event(conv::kEventCellEnd, {}, 0, 0, 1);
    };
    cell("wide");
    cell("");
    cell("tall");
    s.row(conv::kEventRowEnd, first);
    s.row(conv::kEventRowBegin, second);
    cell("a");
    cell("b");
    cell("");
    s.row(conv::kEventRowEnd, second);
    s.row(conv::kEventRowBegin, third);
    cell("c");
    cell("d");
    s.row(conv::kEventRowEnd, third);
    s.event(conv::kEventTableEnd, {}, 0, 0, 1);
    s.paragraph("after");
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<tr><td colspan=\"2\" style=\"width:144pt\"><p>wide</p>\n<p><br></p>\n</td>"
                        "<td rowspan=\"2\" style=\"width:72pt;border:1px solid #000000;"
                        "background-color:#cccccc\"><p>tall</p>\n</td></tr>\n"
                        "<tr><td style=\"width:72pt\"><p>a</p>\n</td><td style=\"width:72pt\">"
                        "<p>b</p>\n</td></tr>\n"
                        // Fewer, wider cells span the columns they cover.
                        "<tr><td colspan=\"2\" style=\"width:144pt\"><p>c</p>\n</td><td style=\"width:72pt\">"
                        "<p>d</p>\n</td></tr>\n</table>\n<p>after</p>"),
              std::string::npos) << body;
}

TEST(Tables, NestedTableLiesInItsCell) {
    Script s;
    auto para = [&](const char *text) {
        std::vector<uint8_t> inTable = {conv::kInTable, 0, 0, 0, 0, 0, 0, 0};
        s.put(sdInParaBegin).raw(sdInParaBytes218, inTable, {}).text(text).put(sdInParaEnd);
    };
    s.event(conv::kEventTableBegin, {}, 0, 0, 1);
    para("outer");
    s.event(conv::kEventTableBegin, {}, 0, 0, 2);
    para("inner");
    s.event(conv::kEventCellEnd, {}, 0, 0, 2).row(conv::kEventRowEnd, rowOf({1000}), 2);
    s.event(conv::kEventTableEnd, {}, 0, 0, 2);
    s.event(conv::kEventCellEnd, {}, 0, 0, 1).row(conv::kEventRowEnd, rowOf({3000}), 1);
    s.event(conv::kEventTableEnd, {}, 0, 0, 1);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<table>\n<tr><td style=\"width:150pt\"><p>outer</p>\n<table>\n<tr>"
                        "<td style=\"width:50pt\"><p>inner</p>\n</td></tr>\n</table>\n</td></tr>\n</table>"),
              std::string::npos) << body;
}

TEST(Tables, UnbalancedEventsStillGiveAValidDocument) {
    Script s;
    s.event(conv::kEventCellEnd, {}, 0, 0, 1);           // no table
    s.row(conv::kEventRowEnd, rowOf({1000}), 1);           // no table either
    s.event(conv::kEventTableBegin, {}, 0, 0, 1).paragraph("never ended");
    s.event(conv::kEventTableBegin, {}, 0, 0, 2).event(conv::kEventNoteBegin, {}, 1).paragraph("note");
    Result r = runChecked(s);
    EXPECT_NE(r.html.find("never ended"), std::string::npos);
    EXPECT_NE(r.html.find("note"), std::string::npos);
}

// ---------------------------------------------------------------- pictures

conv::StructureEvent pictureEvent(int16_t kind, int32_t width, int32_t height) {
    conv::StructureEvent e{};
    e.kind = conv::kEventPictureBegin;
    e.picture.kind = kind;
    e.picture.widthTwips = width;
    e.picture.heightTwips = height;
    return e;
}

TEST(Pictures, PngStreamsAsOneDataUriOverItsChunks) {
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(conv::kPicturePng, 1500, 750));
    s.object(0, "\x89PNG\r").object(1, "\n\x1a\n").event(conv::kEventPictureEnd).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    // base64 of the eight bytes of the PNG signature
    EXPECT_NE(body.find("<p><img alt=\"PNG picture\" width=\"100\" height=\"50\" "
                        "src=\"data:image/png;base64,iVBORw0KGgo=\"></p>"),
              std::string::npos) << body;
}

TEST(Pictures, APictureCutShortEndsWhereItIs) {
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(conv::kPicturePng, 150, 150)).object(0, "\x89PNG");
    // Text, another picture, the paragraph's end before a picture's end:
    // the picture ends before each, whole and in its paragraph.
    s.text("<b>").event(pictureEvent(conv::kPictureJpeg, 150, 150)).put(sdInParaEnd);
    s.event(pictureEvent(conv::kPicturePng, 150, 150)).object(0, "x");
    Result r = runChecked(s);
    std::string body = bodyOf(r.html);
    EXPECT_NE(body.find("<p><img alt=\"PNG picture\" width=\"10\" height=\"10\" "
                        "src=\"data:image/png;base64,iVBORw==\">&lt;b&gt;<img alt=\"JPEG picture\" "
                        "width=\"10\" height=\"10\" src=\"data:image/jpeg;base64,\"></p>"),
              std::string::npos) << body;
}

TEST(Pictures, IntoTheImageFolderWhenOneIsGiven) {
    std::string folder = testing::TempDir() + "qvsdm-html-images";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(conv::kPictureJpeg, 300, 300));
    s.object(0, "\xFF\xD8\xFF").event(conv::kEventPictureEnd).put(sdInParaEnd);
    qvsdm::html::HtmlOptions options;
    options.imageDir = folder;
    options.imageHref = "doc files";
    std::string body = bodyOf(runChecked(s, options).html);
    // Named by its contents; the folder's name percent-encoded.
    EXPECT_NE(body.find("<img alt=\"JPEG picture\" width=\"20\" height=\"20\" "
                        "src=\"doc%20files/img-fa16341be4e6f327.jpg\">"),
              std::string::npos) << body;
    std::ifstream file(folder + "/img-fa16341be4e6f327.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "\xFF\xD8\xFF");
    std::filesystem::remove_all(folder);
}

TEST(Pictures, BitmapsGetTheirFileHeaderOthersAPlaceholderOfTheirSize) {
    // A 1x1 24-bit DIB: a 40-byte header and one padded pixel row.
    std::string dib(44, '\0');
    dib[0] = 40;
    dib[4] = 1;
    dib[8] = 1;
    dib[12] = 1;
    dib[14] = 24;
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(conv::kPictureBmp, 15, 15)).object(0, dib);
    s.event(conv::kEventPictureEnd);
    s.event(pictureEvent(conv::kPictureWmf, 1500, 300)).object(0, "WMFDATA").event(conv::kEventPictureEnd);
    s.text("x").put(sdInParaEnd);
    Result r = runChecked(s);
    std::string body = bodyOf(r.html);
    EXPECT_NE(body.find("src=\"data:image/bmp;base64,Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgA"), std::string::npos) << body;
    EXPECT_NE(body.find("<span class=\"picture\" role=\"img\" aria-label=\"WMF picture\" "
                        "style=\"display:inline-block;border:1px dashed #808080;width:100px;height:20px\">"
                        "</span>x</p>"),
              std::string::npos) << body;
    EXPECT_EQ(qvsdm::html::bitmapFile("not a bitmap at all, no header anywhere here"), "");
}

TEST(Pictures, MetafilesBecomeSvgWhereTheBuildCanConvertThem) {
    // A Windows metafile drawing one rectangle.
    static constexpr char kWmf[] =
        "\x01\x00\x09\x00\x00\x03\x1d\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00"
        "\x05\x00\x00\x00\x0b\x02\x00\x00\x00\x00\x05\x00\x00\x00\x0c\x02\x64\x00\xc8\x00"
        "\x07\x00\x00\x00\x1b\x04\x5a\x00\xbe\x00\x0a\x00\x0a\x00\x03\x00\x00\x00\x00\x00";
    Script s;
    s.put(sdInParaBegin).event(pictureEvent(conv::kPictureWmf, 3000, 1500));
    s.object(0, std::string_view(kWmf, sizeof kWmf - 1)).event(conv::kEventPictureEnd);
    s.event(pictureEvent(conv::kPictureWmf, 300, 300)).object(0, "not a metafile at all");
    s.event(conv::kEventPictureEnd).put(sdInParaEnd);
    Result r = runChecked(s);
    std::string body = bodyOf(r.html);
#ifdef QVSDM_HAVE_LIBWMF
    EXPECT_NE(body.find("<img alt=\"WMF picture\" width=\"200\" height=\"100\" "
                        "src=\"data:image/svg+xml;base64,"),
              std::string::npos) << body;
    EXPECT_EQ(r.warnings, 1u); // the second one could not be read
#else
    EXPECT_EQ(r.warnings, 2u);
#endif
    // What cannot be converted keeps its place and size.
    EXPECT_NE(body.find("aria-label=\"WMF picture\" style=\"display:inline-block;border:1px dashed "
                        "#808080;width:20px;height:20px\"></span>"),
              std::string::npos) << body;
}

// ---------------------------------------------------------------- safety

TEST(Safety, HostileDocumentComesOutInert) {
    Script s;
    s.font(0, "Evil</style><script>alert(1)</script>", 2, 2);
    s.font(1, "Q\"uo'te\\;}body{background:url(javascript:alert(1))", 1, 1);
    s.style(1, conv::kParagraphStyle, "</style><script>alert(2)</script>\"onload=\"x")
        .value(sdInCharWord102, 1).endStyle();
    s.cycle();
    static constexpr char kInfo[] = "title\0</title><script>alert(3)</script>";
    s.event(conv::kEventDocumentInfo, std::string_view(kInfo, sizeof kInfo - 1));
    s.put(sdInParaBegin).value(sdInParaStyleRef, 1).text("<script>alert(4)</script> onload=alert(5) ");
    s.text("<img src=x onerror=alert(6)> \"'&");
    s.event(conv::kEventLinkBegin, "javascript:alert(7)").text("js").event(conv::kEventLinkEnd);
    s.event(conv::kEventLinkBegin, " JAVA\tSCRIPT:alert(8)").text("js2").event(conv::kEventLinkEnd);
    s.event(conv::kEventLinkBegin, "data:text/html,<script>alert(9)</script>").text("data").event(conv::kEventLinkEnd);
    s.event(conv::kEventLinkBegin, "vbscript:x").text("vb").event(conv::kEventLinkEnd);
    s.event(conv::kEventLinkBegin, "\" onclick=\"alert(10)").text("quote").event(conv::kEventLinkEnd);
    s.event(conv::kEventBookmark, "\" onfocus=\"alert(11)");
    s.event(conv::kEventNoteBegin, "<script>alert(12)</script>", 1).value(sdInGroupBegin, conv::kGroupNote);
    s.paragraph("<svg onload=alert(13)>").value(sdInGroupEnd, conv::kGroupNote).event(conv::kEventNoteEnd);
    s.put(sdInParaEnd);
    Result r = runChecked(s);
    const std::string &html = r.html;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img src"), std::string::npos);
    EXPECT_EQ(html.find("<svg"), std::string::npos);
    // Event handlers in attributes are the checker's to find: as text the
    // same letters are harmless.
    EXPECT_EQ(std::regex_search(html, std::regex(R"(href="\s*(javascript|vbscript|data):)", std::regex::icase)),
              false);
    EXPECT_NE(html.find("&lt;script&gt;alert(4)&lt;/script&gt; onload=alert(5)"), std::string::npos);
}

TEST(Safety, InvalidUtf8AndControlsAreReplaced) {
    Script s;
    s.put(sdInParaBegin).text(std::string("a\xFF\xC0\x80" "b\x01" "c", 7)).put(sdInParaEnd);
    std::string body = bodyOf(runChecked(s).html);
    EXPECT_NE(body.find("<p>a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c</p>"),
              std::string::npos) << body;
}

} // namespace
} // namespace htmltest
