// Passes in different processes load the same font map at once: the loader
// shares the file with other readers, and only a holder of exclusive access
// keeps it out.
#include <gtest/gtest.h>

#include <string>

#include "platform/fault_injection.h"
#include "platform/fileref.h"
#include "support/engine_harness.h"
#include "support/font_map_builder.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sdtest {
namespace {

const std::vector<FontMapEntry> kMap = {
    {.table = 1, .name = "Arial", .mapTable = 1, .fontClass = 2, .fontGroup = 3},
    {.table = 3, .name = "Courier", .mapTable = 3, .fontClass = 1, .fontGroup = 2},
};

class SharedFontMap : public ::testing::Test {
protected:
    void SetUp() override {
        closePass();
        sdFaultReset();
    }
    void TearDown() override {
        closePass();
        sdFaultReset();
    }
};

TEST_F(SharedFontMap, ExclusiveHolderStillMakesTheLoadFailAndThePassIsOpen) {
    const std::string path = writeFontMap(kMap);
    FileRef holder = sdFileMake(path.c_str(), 0, 0, 0, 0);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(sdFileOpen(holder, sdFileModeReadWrite), 0); // exclusive
    EXPECT_EQ(openPass(openRecord(path)), sdErrFileNotFound);
    EXPECT_EQ(openPass(openRecord(path)), sdErrAlreadyOpen) << "the pass is open";
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFileClose(holder), 0);
    sdMemFree(holder);
    EXPECT_EQ(openPass(openRecord(path)), 0);
}

TEST_F(SharedFontMap, ReaderHoldingTheMapDoesNotKeepALoadOut) {
    const std::string path = writeFontMap(kMap);
    FileRef reader = sdFileMake(path.c_str(), 0, 0, 0, 0);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(sdFileOpenShared(reader), 0);
    EXPECT_EQ(openPass(openRecord(path)), 0);
    EXPECT_EQ(closePass(), 0);
    EXPECT_EQ(sdFileClose(reader), 0);
    sdMemFree(reader);
}

#ifndef _WIN32

// Each child opens and closes a pass on the map `rounds` times and writes
// the number of opens that did not answer 0 into the pipe.
[[noreturn]] void openAndCloseRepeatedly(const std::string &path, int rounds, int report) {
    const SdOpenRecord record = openRecord(path);
    int32_t failures = 0;
    for (int i = 0; i < rounds; ++i) {
        if (openPass(record) != 0) ++failures;
        closePass();
    }
    const bool reported = write(report, &failures, sizeof failures) == sizeof failures;
    _exit(reported ? 0 : 1);
}

TEST_F(SharedFontMap, SixteenProcessesOpeningAtOnceAllLoadTheMap) {
    constexpr int kProcesses = 16;
    constexpr int kRounds = 300;
    const std::string path = writeFontMap(kMap);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t children[kProcesses];
    for (pid_t &child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) openAndCloseRepeatedly(path, kRounds, report[1]);
    }
    close(report[1]);
    int32_t failures = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        int32_t childFailures = 0;
        ASSERT_EQ(read(report[0], &childFailures, sizeof childFailures),
                  static_cast<ssize_t>(sizeof childFailures));
        failures += childFailures;
    }
    close(report[0]);
    EXPECT_EQ(failures, 0) << "of " << kProcesses * kRounds << " opens";
}

#endif

} // namespace
} // namespace sdtest
