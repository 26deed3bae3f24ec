// Pictures the HTML writer shows from a DOCX beyond RTF's kinds (GIF as it
// comes, SVG only cleaned), table rows that skip grid columns, and the
// first page's header and footer, and toggles along a style's based-on
// chain.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "docx_harness.h"

namespace qvsdm::docx::testing {
namespace {

std::string fromBase64(const std::string &text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) break;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Every data URI of the page of one MIME type, decoded.
std::vector<std::string> dataOf(const std::string &html, const std::string &mime) {
    std::vector<std::string> found;
    const std::string lead = "src=\"data:" + mime + ";base64,";
    for (size_t at = html.find(lead); at != std::string::npos; at = html.find(lead, at + 1)) {
        const size_t start = at + lead.size();
        found.push_back(fromBase64(html.substr(start, html.find('"', start) - start)));
    }
    return found;
}

TEST(PictureKinds, GifAsItComesSvgOnlyCleaned) {
    const RunResult result = runFile(QVSDM_DOCX_FIXTURES "/picture-kinds.docx");
    ASSERT_EQ(result.status, 0) << result.error.message;
    const std::vector<std::string> gifs = dataOf(result.html, "image/gif");
    ASSERT_EQ(gifs.size(), 1u) << result.html;
    EXPECT_EQ(gifs[0], readFile(QVSDM_DOCX_FIXTURE_SOURCES "/picture-kinds/word/media/image1.gif"));
    EXPECT_EQ(result.html.find("alt=\"GIF picture\"></span>"), std::string::npos);

    const std::vector<std::string> svgs = dataOf(result.html, "image/svg+xml");
    ASSERT_EQ(svgs.size(), 2u) << result.html;
    // The drawing is kept...
    EXPECT_NE(svgs[0].find("<rect"), std::string::npos) << svgs[0];
    EXPECT_NE(svgs[0].find("<circle"), std::string::npos) << svgs[0];
    EXPECT_NE(svgs[1].find("<rect"), std::string::npos) << svgs[1];
    // ...and nothing that runs, loads or leaves the picture.
    for (const char *banned : {"script", "onload", "onclick", "javascript", "foreignObject",
                               "iframe", "example.com", "alert"})
        EXPECT_EQ(svgs[1].find(banned), std::string::npos) << banned << " in " << svgs[1];
    EXPECT_EQ(result.html.find("alert("), std::string::npos);
    EXPECT_NE(result.html.find(" end"), std::string::npos);
}

// The shape of the row holding text: its cells' start tags, "[]" for an
// empty cell, "[x]" for one with content, each followed by its colspan.
std::string rowShape(const std::string &html, const std::string &text) {
    const size_t at = html.rfind("<tr", html.find(text));
    const std::string row = html.substr(at, html.find("</tr>", at) - at);
    static const std::regex cellTag("<td( colspan=\"([0-9]+)\")?[^>]*>(</td>)?");
    std::string shape;
    for (auto it = std::sregex_iterator(row.begin(), row.end(), cellTag); it != std::sregex_iterator(); ++it)
        shape += ((*it)[3].matched ? "[]" : "[x]") + (*it)[2].str();
    return shape;
}

// Cells after skipped grid columns keep their own columns: an empty cell
// stands over the skipped ones, and the table does not move.
TEST(TableRows, SkippedGridColumnsGetAnEmptyCell) {
    const RunResult result = runFile(QVSDM_DOCX_FIXTURES "/tables.docx");
    ASSERT_EQ(result.status, 0) << result.error.message;
    EXPECT_EQ(rowShape(result.html, "after a skipped column"), "[][x]2");
    EXPECT_EQ(rowShape(result.html, "last only"), "[]2[x]");
    EXPECT_EQ(rowShape(result.html, ">b<"), "[x][x][x]");
    EXPECT_EQ(rowShape(result.html, "first two"), "[x]2");
    // Neither table is moved right by a row that starts late: the first
    // keeps its indent, the second has none.
    EXPECT_NE(result.html.find("<table style=\"margin-left:5pt\">"), std::string::npos) << result.html;
    const size_t second = result.html.rfind("<table", result.html.find("last only"));
    EXPECT_EQ(result.html.compare(second, 7, "<table>"), 0) << result.html.substr(second, 80);
}

// A link target or bookmark name longer than one event holds goes on in
// continuation parts: the page gets it whole, not cut at the event's size.
TEST(LongTexts, ALinkAndItsBookmarkComeWhole) {
    const RunResult result = runFile(QVSDM_DOCX_FIXTURES "/long-link.docx");
    ASSERT_EQ(result.status, 0) << result.error.message;
    const std::regex href("href=\"#(section_[_a-j]+)\"");
    std::smatch link;
    ASSERT_TRUE(std::regex_search(result.html, link, href)) << result.html;
    EXPECT_GE(link[1].length(), 700u); // all 700 characters of the name, as the writer spells ids
    EXPECT_NE(result.html.find("id=\"" + link[1].str() + "\""), std::string::npos);
}

// A first page set apart (w:titlePg) shows its own header, and no footer
// when it names none: not the other pages' footer.
TEST(FirstPage, ShowsOnlyWhatItNames) {
    const RunResult result = runFile(QVSDM_DOCX_FIXTURES "/sections.docx");
    ASSERT_EQ(result.status, 0) << result.error.message;
    EXPECT_NE(result.html.find("First page header"), std::string::npos) << result.html;
    EXPECT_EQ(result.html.find("Default header"), std::string::npos) << result.html;
    EXPECT_EQ(result.html.find("Page 1"), std::string::npos) << result.html;
}

// The page's style rule for a style, by the name its comment gives.
std::string styleRule(const std::string &html, const std::string &name) {
    const size_t at = html.find("/* " + name + " */");
    if (at == std::string::npos) return "";
    const size_t start = html.rfind('\n', at) + 1;
    return html.substr(start, at - start);
}

// A derived style's own toggles replace its base's: restating bold keeps it
// bold, turning italic off makes it upright (flipping is only for styles of
// different kinds, as the character style over a bold heading shows).
TEST(StyleChains, ADerivedStyleSetsTogglesOutright) {
    const RunResult result = runFile(QVSDM_DOCX_FIXTURES "/styles.docx");
    ASSERT_EQ(result.status, 0) << result.error.message;
    const std::string heading2 = styleRule(result.html, "heading 2");
    ASSERT_FALSE(heading2.empty()) << result.html;
    EXPECT_EQ(heading2.find("font-weight:normal"), std::string::npos) << heading2;
    EXPECT_NE(styleRule(result.html, "Quote Upright").find("font-style:normal"), std::string::npos)
        << result.html;
    EXPECT_NE(result.html.find("font-weight:normal\">strong in bold heading"), std::string::npos)
        << result.html;
}

} // namespace
} // namespace qvsdm::docx::testing
