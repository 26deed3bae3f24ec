// Every fixture's record dump against its golden file.  With
// QVSDM_UPDATE_GOLDENS=1 in the environment the golden files are rewritten
// instead (cmake --build BUILD --target qvsdm_update_rtf_goldens): read the
// diff before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "reader_harness.h"

namespace qvsdm::rtf::testing {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto &entry : fs::directory_iterator(QVSDM_RTF_FIXTURES, missing))
        if (entry.path().extension() == ".rtf") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string dump(const RunResult &result) {
    std::string text = joinLines(result.lines);
    text += "status " + std::to_string(result.status) + "\n";
    for (const Diagnostic &warning : result.warnings)
        text += "warning @" + std::to_string(warning.offset) + (warning.lostContent ? " lost: " : ": ") +
                warning.message + "\n";
    return text;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, RecordsMatch) {
    const fs::path folder = QVSDM_RTF_FIXTURES;
    const std::string rtf = readFile((folder / (GetParam() + ".rtf")).string());
    ASSERT_FALSE(rtf.empty());
    const std::string actual = dump(runReader(rtf));
    const fs::path goldenPath = folder / (GetParam() + ".records");
    const char *update = std::getenv("QVSDM_UPDATE_GOLDENS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(goldenPath, std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote " << goldenPath;
    }
    ASSERT_TRUE(fs::exists(goldenPath)) << "no golden file " << goldenPath
                                        << " (QVSDM_UPDATE_GOLDENS=1 writes it)";
    const std::string expected = readFile(goldenPath.string());
    if (expected == actual) return;
    // Only the first line that differs: the whole dump would drown it.
    size_t line = 1, at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        if (expected[at] == '\n') ++line;
        ++at;
    }
    auto lineAround = [](const std::string &text, size_t position) {
        const size_t start = text.rfind('\n', position == 0 ? 0 : position - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        return text.substr(from, text.find('\n', from) - from);
    };
    ADD_FAILURE() << goldenPath << " differs from line " << line << "\n  expected: "
                  << lineAround(expected, at) << "\n  actual:   " << lineAround(actual, at);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A wrong fixture folder would run no case above and still pass.
TEST(GoldenFixtures, AreFound) {
    EXPECT_FALSE(fixtureNames().empty()) << "no .rtf fixtures in " << QVSDM_RTF_FIXTURES;
}

} // namespace
} // namespace qvsdm::rtf::testing
