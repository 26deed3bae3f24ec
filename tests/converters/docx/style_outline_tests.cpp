// A paragraph style's outline level reaches the style's carried data
// (StyleCarried::reserved = level + 1), as the RTF reader puts it, so that a
// writer finds headings through styles: the style's own w:outlineLvl, or
// for a built-in heading style that names none the level of its number.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/record_convention.h"
#include "docx_harness.h"

namespace qvsdm::docx::testing {
namespace {

// Each style definition's name and carried outline byte, from the dump.
std::map<std::string, int> carriedLevels(const RunResult &result) {
    std::map<std::string, int> levels;
    for (const std::string &line : result.lines) {
        if (line.rfind("1100 ", 0) != 0) continue;
        const size_t open = line.find("carried=<");
        if (open == std::string::npos) continue;
        const size_t start = open + 9;
        const std::string hex = line.substr(start, line.find('>', start) - start);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (bytes.size() < 4) continue;
        levels[bytes.substr(4, bytes.find('\0', 4) - 4)] = static_cast<uint8_t>(bytes[3]);
    }
    return levels;
}

TEST(DocxStyles, OutlineLevelsReachTheStylesCarriedData) {
    const RunResult result = runFile(std::string(QVSDM_DOCX_FIXTURES) + "/style-outline-levels.docx");
    ASSERT_EQ(result.status, 0);
    const std::map<std::string, int> levels = carriedLevels(result);
    const std::pair<const char *, int> expected[] = {
        {"Normal", 0},
        {"heading 1", 1},   // built-in heading, no w:outlineLvl: its number
        {"Heading 3", 3},   // w:outlineLvl 2
        {"Chapter", 1},     // a style of its own at level 0
        {"Chapter Sub", 0}, // none of its own: the layer takes its base's
        {"heading 2", 0},   // w:outlineLvl 9 is body text, whatever the name
        {"heading 4", 0},   // a character style carries no level
    };
    for (const auto &[name, level] : expected) {
        const auto found = levels.find(name);
        ASSERT_NE(found, levels.end()) << name;
        EXPECT_EQ(found->second, level) << name;
    }
}

} // namespace
} // namespace qvsdm::docx::testing
