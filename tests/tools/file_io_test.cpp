// The tools' input and output files: bounded reads, the line limit, and the
// write through a temporary file renamed into place.
#include "common/file_io.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace qvsdm::tools {
namespace {

namespace fs = std::filesystem;

int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process and test: builds may run the suite side by side.
        dir_ = fs::temp_directory_path() /
               ("qvsdm-file-io-" + std::to_string(processId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST(FileIoLines, FindsTheFirstLineOverTheLimit) {
    struct Case {
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"", 0},          {"abc", 0},         {"abcd", 1},          {"ab\nabcd", 2},
        {"ab\n", 0},      {"abc\nabc\n", 0},  {"abc\nabcd\nx", 2},  {"\n\n\nabcd", 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(firstLineLongerThan(c.text, 3), c.line) << "text: " << c.text;
}

TEST_F(FileIo, ReadsUpToTheLimitAndRefusesMoreWithTheFileNamed) {
    write("at-limit.txt", std::string(100, 'a'));
    write("over.txt", std::string(101, 'a'));
    const InputFile whole = readInputFile(path("at-limit.txt"), 100);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.text.size(), 100u);

    struct Case {
        std::string name;
        std::string says;
    };
    for (const Case &c : {Case{"over.txt", "larger than 100 bytes"}, Case{"missing.txt", "cannot be opened"},
                          Case{"", "is a folder"}}) {
        const InputFile refused = readInputFile(path(c.name), 100);
        EXPECT_NE(refused.error.find(path(c.name)), std::string::npos) << refused.error;
        EXPECT_NE(refused.error.find(c.says), std::string::npos) << refused.error;
        EXPECT_EQ(refused.text, "");
    }
}

TEST_F(FileIo, WritesWholeFilesAndLeavesNoTemporaryBehind) {
    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    EXPECT_EQ(writeFileAtomically(path("fresh.map"), bytes), "");
    EXPECT_EQ(read("fresh.map"), "new");

    write("old.map", "old contents");
    EXPECT_EQ(writeFileAtomically(path("old.map"), bytes), "");
    EXPECT_EQ(read("old.map"), "new");

#ifndef _WIN32
    // A link is followed: the file it names is replaced, the link stays.
    write("target.map", "old");
    fs::create_symlink(path("target.map"), path("link.map"));
    EXPECT_EQ(writeFileAtomically(path("link.map"), bytes), "");
    EXPECT_TRUE(fs::is_symlink(path("link.map")));
    EXPECT_EQ(read("target.map"), "new");
    EXPECT_EQ(entries(), (std::vector<std::string>{"fresh.map", "link.map", "old.map", "target.map"}));
#else
    EXPECT_EQ(entries(), (std::vector<std::string>{"fresh.map", "old.map"}));
#endif
}

TEST_F(FileIo, AFailedWriteSaysWhyAndLeavesTheTargetAsItWas) {
    const std::vector<uint8_t> bytes = {'x'};
    fs::create_directory(path("folder"));
    for (const std::string &target : {path("no-such-folder/out.map"), path("folder")}) {
        const std::string error = writeFileAtomically(target, bytes);
        EXPECT_NE(error.find(target), std::string::npos) << error;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder"}));
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

} // namespace
} // namespace qvsdm::tools
