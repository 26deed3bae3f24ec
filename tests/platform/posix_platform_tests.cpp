// What only the POSIX backend promises: pinned blocks, file modes, advisory
// locks and the choice of the temporary directory.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "qvsdm.h"
#include "platform/fault_injection.h"
#include "platform/fileref.h"
#include "platform/memblock.h"
#include "platform/platform.h"

namespace {

TEST(PosixMemory, LocksNestAndAPinnedBlockIsNotMoved) {
    sdFaultReset();
    MemBlock block = sdMemAlloc(4);
    ASSERT_NE(block, nullptr);
    void *first = sdMemLock(block);
    void *second = sdMemLock(block);
    EXPECT_EQ(first, second);
    sdMemUnlock(block);
    // Still pinned once: growing it would move it under the holder.
    EXPECT_EQ(sdMemAppend("abcd", block, 4), nullptr);
    EXPECT_EQ(sdMemLength(block), 4);
    sdMemUnlock(block);
    // Extra unlocks do nothing: one lock pins it again.
    sdMemUnlock(block);
    sdMemUnlock(block);
    sdMemLock(block);
    EXPECT_EQ(sdMemAppend("abcd", block, 4), nullptr);
    sdMemUnlock(block);
    MemBlock grown = sdMemAppend("abcd", block, 4);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown, block); // the handle survives the resize
    EXPECT_EQ(sdMemLength(grown), 8);
    sdMemFree(grown);
}

// Sets or clears TMPDIR for one scope and restores it afterwards.
class TmpdirOverride {
public:
    explicit TmpdirOverride(const char *value) {
        if (const char *old = std::getenv("TMPDIR"))
            saved_ = old;
        if (value != nullptr)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpdirOverride() {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
private:
    std::optional<std::string> saved_;
};

std::string temporaryDirectory() {
    char directory[128];
    std::memset(directory, 'x', sizeof directory);
    sdOsTempDirectory(directory);
    return std::string(directory, strnlen(directory, sizeof directory));
}

TEST(PosixTempDirectory, FollowsTmpdirWithinItsLimits) {
    const std::string longest(126, 'd');  // 126 + separator = 127 characters
    const std::string tooLong(127, 'd');
    const std::string tooLongWithSeparator = tooLong + "/";
    struct Case {
        const char *tmpdir;
        std::string expected;
    };
    const Case cases[] = {
        {"/var/spool/qv", "/var/spool/qv/"},
        {"/var/spool/qv/", "/var/spool/qv/"},
        {"", "/tmp/"},
        {nullptr, "/tmp/"},
        {longest.c_str(), longest + "/"},
        {tooLong.c_str(), ""},
        {tooLongWithSeparator.c_str(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tmpdir == nullptr ? "(unset)" : c.tmpdir);
        TmpdirOverride override(c.tmpdir);
        EXPECT_EQ(temporaryDirectory(), c.expected);
    }
}

class PosixTempFile : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        char pattern[] = "/tmp/qvsdm-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        if (file_ != nullptr) {
            sdFileClose(file_);
            sdFileDelete(file_);
            sdMemFree(file_);
        }
        rmdir(directory_.c_str());
        sdFaultReset();
    }
    std::string directory_;
    FileRef file_ = nullptr;
};

std::string pathOf(FileRef file) {
    char path[256];
    sdFilePath(file, path);
    return path;
}

TEST_F(PosixTempFile, IsMadeInTmpdirPrivateAndLocked) {
    TmpdirOverride override(directory_.c_str());
    file_ = sdFileMakeTemp(true);
    ASSERT_NE(file_, nullptr);
    const std::string path = pathOf(file_);
    ASSERT_EQ(path.compare(0, directory_.size() + 4, directory_ + "/$QV"), 0) << path;
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    // Another opener, even outside this layer, cannot take the lock.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    ASSERT_EQ(sdFileClose(file_), 0);
    EXPECT_EQ(sdFileOpen(file_, 3), 0);
}

TEST_F(PosixTempFile, AnUnusableDirectoryGivesARecordWithoutName) {
    const std::string missing = directory_ + "/absent";
    TmpdirOverride override(missing.c_str());
    file_ = sdFileMakeTemp(false);
    ASSERT_NE(file_, nullptr);
    EXPECT_EQ(pathOf(file_), "");
    EXPECT_EQ(sdFileHandle(file_), -1);
}

TEST(PosixFiles, OpenFailsWhileAnotherDescriptorHoldsTheLock) {
    char path[] = "/tmp/qvsdm-lock-XXXXXX";
    const int holder = mkstemp(path);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    FileRef file = sdFileMake(path, 0, 0, 0, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(sdFileOpen(file, 1), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(file), -1);
    close(holder);
    EXPECT_EQ(sdFileOpen(file, 1), 0);
    EXPECT_EQ(sdFileClose(file), 0);
    EXPECT_EQ(sdFileDelete(file), 0);
    sdMemFree(file);
}

// A pipe hands a read only what has been written so far: the backend reads
// on until it has every byte asked for, or the writer's end closes.
TEST(PosixFiles, ReadGoesOnUntilTheCountOrTheEnd) {
    sdFaultReset();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&ends] {
        for (const char *piece : {"abc", "defg", "h"}) {
            ASSERT_EQ(write(ends[1], piece, std::strlen(piece)),
                      static_cast<ssize_t>(std::strlen(piece)));
            usleep(20000);
        }
        ASSERT_EQ(write(ends[1], "ij", 2), 2);
        close(ends[1]);
    });
    char buffer[16] = {};
    EXPECT_EQ(sdOsFileRead(ends[0], buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    // Fewer than asked only where the file ends.
    EXPECT_EQ(sdOsFileRead(ends[0], buffer, 10), 2);
    EXPECT_EQ(std::string(buffer, 2), "ij");
    EXPECT_EQ(sdOsFileRead(ends[0], buffer, 10), 0);
    writer.join();
    close(ends[0]);
}

} // namespace

#endif
