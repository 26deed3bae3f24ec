// The RTF reader's fixtures converted to HTML, against golden files here
// (<fixture>.html).  Every document must also pass the strict parse and the
// safety checks.  With QVSDM_UPDATE_GOLDENS=1 in the environment the golden
// files are rewritten instead: read the diff before committing.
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
    if (!fs::exists(QVSDM_RTF_FIXTURE_DIR)) return names;
    for (const auto &entry : fs::directory_iterator(QVSDM_RTF_FIXTURE_DIR))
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
    EXPECT_EQ(check(sink.text), "");
    const fs::path golden = fs::path(QVSDM_HTML_GOLDEN_DIR) / (GetParam() + ".html");
    const char *update = std::getenv("QVSDM_UPDATE_GOLDENS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << sink.text;
        GTEST_SKIP() << "rewrote " << golden;
    }
    // A fixture newer than the goldens has been checked above; it gets its
    // golden file when someone reads its output and writes it.
    if (!fs::exists(golden))
        GTEST_SKIP() << "no golden file " << golden << " (QVSDM_UPDATE_GOLDENS=1 writes it)";
    EXPECT_EQ(readFile(golden), sink.text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HtmlGolden, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HtmlGolden);

} // namespace
} // namespace htmltest
