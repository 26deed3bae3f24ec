// The RTF reader's fixtures converted to HTML, against golden files here
// (<fixture>.html).  Every document must also pass the strict parse and the
// safety checks.  With QVSDM_UPDATE_GOLDENS=1 in the environment the golden
// files are rewritten instead (cmake --build BUILD --target
// qvsdm_update_html_goldens): read the diff before committing.  A fixture
// without its golden file fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "html_harness.h"
#include "rtf_to_html.h"

namespace htmltest {
namespace {
namespace fs = std::filesystem;

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto &entry : fs::directory_iterator(QVSDM_RTF_FIXTURE_DIR, missing))
        if (entry.path().extension() == ".rtf") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class HtmlGolden : public testing::TestWithParam<std::string> {};

TEST_P(HtmlGolden, MatchesAndIsValidAndInert) {
    const std::string rtf = readFile(fs::path(QVSDM_RTF_FIXTURE_DIR) / (GetParam() + ".rtf"));
    ASSERT_FALSE(rtf.empty());
    StringSink sink;
    RtfConversion result = convertRtf(rtf, sink, QVSDM_HTML_TEST_FONTMAP);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.writerFailed);
    EXPECT_EQ(check(sink.text), "");
    const fs::path golden = fs::path(QVSDM_HTML_GOLDEN_DIR) / (GetParam() + ".html");
    const char *update = std::getenv("QVSDM_UPDATE_GOLDENS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << sink.text;
        GTEST_SKIP() << "rewrote " << golden;
    }
    ASSERT_TRUE(fs::exists(golden))
        << "no golden file " << golden
        << " (cmake --build BUILD --target qvsdm_update_html_goldens writes it: read it first)";
    EXPECT_EQ(readFile(golden), sink.text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HtmlGolden, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A wrong fixture folder would run no case above and still pass; so would a
// golden whose fixture was renamed away.
TEST(HtmlGoldenFixtures, AreFoundAndEveryGoldenHasOne) {
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty()) << "no .rtf fixtures in " << QVSDM_RTF_FIXTURE_DIR;
    for (const auto &entry : fs::directory_iterator(QVSDM_HTML_GOLDEN_DIR)) {
        if (entry.path().extension() != ".html") continue;
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), entry.path().stem().string()))
            << entry.path() << " has no fixture";
    }
}

} // namespace
} // namespace htmltest
