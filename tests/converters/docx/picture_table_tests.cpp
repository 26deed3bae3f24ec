// Pictures the HTML writer shows from a DOCX beyond RTF's kinds (GIF as it
// comes, SVG only cleaned), and table rows that skip grid columns.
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

} // namespace
} // namespace qvsdm::docx::testing
