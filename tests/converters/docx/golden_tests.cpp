// Every fixture's record dump and HTML page against its golden files
// (fixtures/<name>.records, fixtures/<name>.html); every page must also pass
// the strict HTML5 parse and the safety checks.  With QVSDM_UPDATE_GOLDENS=1
// in the environment the golden files are rewritten instead (cmake --build
// BUILD --target qvsdm_update_docx_goldens): read the diff before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "docx_harness.h"

namespace qvsdm::docx::testing {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(QVSDM_DOCX_FIXTURE_SOURCES))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string checkHtml(const std::string &html) {
    char path[] = "/tmp/qvsdm-docx-html-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "cannot make a temporary file";
    FILE *file = fdopen(fd, "wb");
    std::fwrite(html.data(), 1, html.size(), file);
    std::fclose(file);
    const std::string command = std::string(QVSDM_HTML_PYTHON) + " " + QVSDM_HTML_CHECKER + " " + path + " 2>&1";
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run the checker";
    std::array<char, 4096> chunk;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
    const int status = pclose(pipe);
    std::remove(path);
    if (status != 0 && output.empty()) output = "checker failed";
    return output;
}

// Compares with a golden file, or rewrites it; only the first differing
// line is reported.
void compareGolden(const fs::path &golden, const std::string &actual) {
    const char *update = std::getenv("QVSDM_UPDATE_GOLDENS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << "no golden file " << golden << " (QVSDM_UPDATE_GOLDENS=1 writes it)";
    const std::string expected = readFile(golden.string());
    if (expected == actual) return;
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
    ADD_FAILURE() << golden << " differs from line " << line << "\n  expected: " << lineAround(expected, at)
                  << "\n  actual:   " << lineAround(actual, at);
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, RecordsAndPageMatch) {
    const fs::path docx = fs::path(QVSDM_DOCX_FIXTURES) / (GetParam() + ".docx");
    ASSERT_TRUE(fs::exists(docx)) << docx;
    const RunResult result = runFile(docx.string());
    EXPECT_EQ(checkHtml(result.html), "");
    const fs::path folder = QVSDM_DOCX_FIXTURE_SOURCES;
    compareGolden(folder / (GetParam() + ".records"), dump(result));
    compareGolden(folder / (GetParam() + ".html"), result.html);
}

// A tiny refill budget puts every paragraph in a refill of its own: the
// records must be the same, only cut differently.
TEST_P(Golden, SmallBudgetGivesTheSameRecords) {
    const fs::path docx = fs::path(QVSDM_DOCX_FIXTURES) / (GetParam() + ".docx");
    RunOptions small;
    small.refillBudget = 1;
    small.html = false;
    RunOptions normal;
    normal.html = false;
    const RunResult a = runFile(docx.string(), normal);
    const RunResult b = runFile(docx.string(), small);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.status, b.status);
    EXPECT_GE(b.refills, a.refills);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace qvsdm::docx::testing
