// The small pieces whose faults would spread through every document: list
// number formats, relationship targets, measurements, and the toggle rule
// of run properties.
#include <gtest/gtest.h>

#include "common/record_convention.h"
#include "docx/docx_numbering.h"
#include "docx/docx_package.h"
#include "docx/docx_styles.h"
#include "docx/docx_xml.h"

namespace qvsdm::docx {
namespace {
namespace cv = qvsdm::convention;

TEST(NumberFormats, AsWordProcessorsCount) {
    struct Case {
        int value;
        const char *format;
        const char *text;
    };
    // Letters repeat rather than count in base 26: 27 is one past z and gives "aa", 53 is one past
    // the second round and gives "aaa". The ordinals pin the teens, 12th against 22nd. A format
    // with no spelling of its own here, cardinalText, falls back to plain digits.
    const Case cases[] = {
        {1, "decimal", "1"},         {4, "upperRoman", "IV"},     {1994, "lowerRoman", "mcmxciv"},
        {1, "lowerLetter", "a"},     {26, "upperLetter", "Z"},    {27, "lowerLetter", "aa"},
        {53, "lowerLetter", "aaa"},  {3, "decimalZero", "03"},    {12, "decimalZero", "12"},
        {1, "ordinal", "1st"},       {12, "ordinal", "12th"},     {22, "ordinal", "22nd"},
        {5, "bullet", ""},           {5, "none", ""},             {7, "cardinalText", "7"},
    };
    for (const Case &c : cases) EXPECT_EQ(formatNumber(c.value, c.format), c.text) << c.format << " " << c.value;
}

TEST(RelationshipTargets, ResolveAgainstTheSourceFolder) {
    struct Case {
        const char *source, *target, *part;
    };
    // The source's file name is dropped and the target is walked from its folder. With four ".."
    // from word/, the first removes "word" and the rest find nothing to remove, leaving
    // "etc/passwd". A leading slash starts from the root, and %20 is decoded to a space.
    const Case cases[] = {
        {"word/document.xml", "styles.xml", "word/styles.xml"},
        {"word/document.xml", "media/image%201.png", "word/media/image 1.png"},
        {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
        {"word/document.xml", "/word/theme/theme1.xml", "word/theme/theme1.xml"},
        {"word/document.xml", "../../../../etc/passwd", "etc/passwd"}, // never above the root
        {"", "word/document.xml", "word/document.xml"},
        {"word/sub/./part.xml", "./x.xml", "word/sub/x.xml"},
    };
    for (const Case &c : cases) EXPECT_EQ(resolveTarget(c.source, c.target), c.part) << c.target;
}

// A bare number is already in twips, 1440 to the inch, so 72pt is 72 × 20 and a pica of 12 points
// is 240. The second argument comes back when the unit is unknown or the text is empty.
TEST(Measurements, TwipsFromNumbersAndUnits) {
    EXPECT_EQ(parseTwips("720"), 720);
    EXPECT_EQ(parseTwips("-360"), -360);
    EXPECT_EQ(parseTwips("1in"), 1440);
    EXPECT_EQ(parseTwips("72pt"), 1440);
    EXPECT_EQ(parseTwips("2.54cm"), 1440);
    EXPECT_EQ(parseTwips("25.4mm"), 1440);
    EXPECT_EQ(parseTwips("1pc"), 240);
    EXPECT_EQ(parseTwips("12furlongs", 7), 7);
    EXPECT_EQ(parseTwips("", 9), 9);
}

TEST(RunProperties, TogglesFlipInStylesAndSetOutrightDirectly) {
    RunProps bold;
    bold.setAttribute(cv::kBold, true);
    RunProps notBold;
    // An explicit "off" differs from a property never set: applied directly it must clear bold, as
    // the end of this test checks.
    notBold.setAttribute(cv::kBold, false);

    RunProps heading; // a bold paragraph style
    heading.applyStyle(bold);
    EXPECT_TRUE(heading.attrValues & cv::kBold);

    RunProps withStrong = heading; // a bold character style over it: not bold
    withStrong.applyStyle(bold);
    // Masked with attrSet because a value bit counts only where the property is set.
    EXPECT_FALSE((withStrong.attrValues & withStrong.attrSet) & cv::kBold);

    RunProps offInStyle = heading; // "off" in a style changes nothing
    offInStyle.applyStyle(notBold);
    EXPECT_TRUE(offInStyle.attrValues & cv::kBold);

    RunProps direct = withStrong; // direct formatting sets it outright
    direct.applyDirect(bold);
    EXPECT_TRUE(direct.attrValues & cv::kBold);
    direct.applyDirect(notBold);
    EXPECT_FALSE(direct.attrValues & cv::kBold);

    // Underline is no toggle: a style's underline replaces the one below.
    RunProps underline;
    // If underline flipped like bold, double over double would cancel out to none.
    underline.attrSet = cv::kUnderlineMask;
    underline.attrValues = cv::kUnderlineDouble;
    RunProps twice = underline;
    twice.applyStyle(underline);
    EXPECT_EQ(twice.attrValues & cv::kUnderlineMask, cv::kUnderlineDouble);
}

TEST(TabStops, AStyleLevelClearsWhatItInherits) {
    ParaProps base;
    base.tabs = {{1440, cv::kTabLeft, 0, false}, {2880, cv::kTabLeft, 0, false}};
    ParaProps level;
    // The last field marks a clearing entry: it removes the inherited stop at 2880 and adds none
    // itself. The new stop at 720 is given last but must come out first, so the merged list is
    // ordered by position: 720, 1440.
    level.tabs = {{2880, 0, 0, true}, {720, cv::kTabRight, cv::kLeaderDots, false}};
    base.apply(level);
    ASSERT_EQ(base.tabs.size(), 2u);
    EXPECT_EQ(base.tabs[0].position, 720);
    EXPECT_EQ(base.tabs[0].kind, cv::kTabRight);
    EXPECT_EQ(base.tabs[1].position, 1440);
}

} // namespace
} // namespace qvsdm::docx
