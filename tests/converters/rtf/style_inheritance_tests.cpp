// A style based on another keeps what it inherits: the paragraph format its
// paragraphs get is the base's with the style's own properties over it.
#include <gtest/gtest.h>

#include <cstring>

#include "common/record_convention.h"
#include "reader_harness.h"

namespace qvsdm::rtf::testing {
namespace {
namespace cv = qvsdm::convention;

// The record 200 of each body paragraph, in order.
std::vector<SdParaFormat> paragraphFormats(const RunResult &result) {
    // Only the first format record after a paragraph's group begin is taken. The flag starts
    // false, so formats that precede any paragraph, such as those of the styles, are passed over;
    // it is cleared after a match, and a group of another kind clears it too.
    std::vector<SdParaFormat> formats;
    bool afterBegin = false;
    for (const Record &r : result.records) {
        if (r.type == sdOutGroupBegin) {
            int16_t kind;
            std::memcpy(&kind, r.payload.data(), sizeof kind);
            afterBegin = kind == sdGroupParagraph;
        } else if (r.type == sdOutParaFormat && afterBegin && r.payload.size() == sizeof(SdParaFormat)) {
            SdParaFormat format;
            std::memcpy(&format, r.payload.data(), sizeof format);
            formats.push_back(format);
            afterBegin = false;
        }
    }
    return formats;
}

// Stops at tabCount, so comparing the result checks the number of stops as well as their
// positions.
std::vector<int16_t> tabPositions(const SdParaFormat &format) {
    std::vector<int16_t> positions;
    for (int i = 0; i < format.tabCount; ++i) positions.push_back(format.tabs[i].position);
    return positions;
}

// In these styles \sbasedon follows the style's own properties, so the base has to go underneath
// values already read, not over them. Style 4 is based on 2, which is based on 1, and so tests
// inheritance across two levels.
TEST(StyleInheritance, BasedOnStylesKeepTheirBasesBordersListAndTabs) {
    const std::string rtf =
        "{\\rtf1{\\*\\listtable{\\list\\listid9{\\listlevel\\levelnfc23\\li720}}}"
        "{\\listoverridetable{\\listoverride\\listid9\\listoverridecount0\\ls3}}"
        "{\\stylesheet{\\s0 Normal;}"
        "{\\s1\\brdrb\\brdrdb\\brdrw30\\ls3\\ilvl0\\li720\\tx720\\tqr\\tldot\\tx9000 Bordered list;}"
        "{\\s2\\keepn\\sbasedon1 Kept;}"
        "{\\s3\\tx2160\\sbasedon1 One more tab;}"
        "{\\s4\\brdrt\\sbasedon2 Top too;}}"
        "\\pard\\s1 base\\par\\pard\\s2 kept\\par\\pard\\s3 tabs\\par\\pard\\s4 top\\par}";
    RunOptions options;
    options.keepLines = false;
    // Off by default; without it paragraphFormats would find nothing.
    options.keepRecords = true;
    const RunResult result = runReader(rtf, options);
    ASSERT_EQ(result.status, 0) << result.error.message;
    const std::vector<SdParaFormat> formats = paragraphFormats(result);
    // An assertion rather than an expectation, because the loop below uses the same index for the
    // four-entry expected array.
    ASSERT_EQ(formats.size(), 4u);

    struct Expected {
        const char *name;
        uint8_t flags, sides;
        std::vector<int16_t> tabs;
    };
    // In the order of the body paragraphs. The 2160 stop of "tabs" belongs between the inherited
    // 720 and 9000, and "top" combines keep-with-next from style 2, the bottom border from style 1
    // and its own top border.
    const Expected expected[] = {
        {"base", 0, cv::kBorderBottom, {720, 9000}},
        {"kept", cv::kKeepWithNext, cv::kBorderBottom, {720, 9000}},
        {"tabs", 0, cv::kBorderBottom, {720, 2160, 9000}},
        {"top", cv::kKeepWithNext, cv::kBorderBottom | cv::kBorderTop, {720, 9000}},
    };
    for (size_t i = 0; i < formats.size(); ++i) {
        const SdParaFormat &f = formats[i];
        const Expected &e = expected[i];
        EXPECT_EQ(static_cast<uint8_t>(f.bytes218[0]), e.flags) << e.name;
        EXPECT_EQ(static_cast<uint8_t>(f.bytes218[1]), e.sides) << e.name;
        // Holds for "top" as well, whose \brdrt names neither a line style nor a width: double and
        // 30 come from style 1, as do list 3 and the indent of 720.
        EXPECT_EQ(f.bytes218[2], cv::kBorderDouble) << e.name;
        EXPECT_EQ(f.word218a, 30) << e.name;
        EXPECT_EQ(f.word218b, 3) << e.name;
        EXPECT_EQ(f.word201, 720) << e.name;
        EXPECT_EQ(tabPositions(f), e.tabs) << e.name;
        // The right-aligned dotted stop of the base comes through whole.
        const SdTabStop &last = f.tabs[f.tabCount - 1];
        // \tqr and \tldot apply to the \tx9000 they precede, and 9000 is the last stop in all four
        // expected lists.
        EXPECT_EQ(last.tabWord, cv::kTabRight) << e.name;
        EXPECT_EQ(last.tabByteA, cv::kLeaderDots) << e.name;
    }
}

} // namespace
} // namespace qvsdm::rtf::testing
