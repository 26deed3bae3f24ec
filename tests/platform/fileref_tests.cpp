// Portable file records over the system's files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "platform/fault_injection.h"
#include "platform/fileref.h"
#include "platform/platform.h"
#include "support/engine_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

void writeFile(const std::string &path, const Bytes &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
}

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string &path) { return std::ifstream(path).good(); }

std::string pathOf(FileRef file) {
    char path[256];
    sdFilePath(file, path);
    return path;
}

// The record's fields are packed: compare them as +record.field, by value.
SdFileRecord recordOf(FileRef file) {
    SdFileRecord record{};
    const void *at = sdMemLock(file);
    EXPECT_NE(at, nullptr);
    if (at != nullptr)
        std::memcpy(&record, at, sizeof record);
    sdMemUnlock(file);
    return record;
}

// A record naming a file of its own in a private directory; everything it
// opened is closed and every block released at the end.
class FileRefTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        liveAtStart_ = sdFaultLiveBlocks();
        static const std::string directory = sdtest::scratchDirectory();
        path_ = directory + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        writeFile(path_, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        file_ = sdFileMake(path_.c_str(), 0, 0, 0, 0);
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        sdFaultReset();
        for (FileRef f : {file_, other_}) {
            if (f == nullptr)
                continue;
            sdFileClose(f);
            sdMemFree(f);
        }
        std::remove(path_.c_str());
        EXPECT_EQ(sdFaultLiveBlocks(), liveAtStart_) << "a block was left held";
    }
    // A second record for the same path, released by the fixture.
    FileRef otherRecord() {
        other_ = sdFileMake(path_.c_str(), 0, 0, 0, 0);
        EXPECT_NE(other_, nullptr);
        return other_;
    }

    std::string path_;
    FileRef file_ = nullptr;
    FileRef other_ = nullptr;

private:
    int32_t liveAtStart_ = 0;
};

TEST_F(FileRefTest, MakeStoresPathLocationsInTheirOddOrderAndDefaults) {
    FileRef file = sdFileMake("some/file.map", 11, 22, 33, 44);
    ASSERT_NE(file, nullptr);
    const SdFileRecord record = recordOf(file);
    EXPECT_EQ(+record.fileHandle, -1);
    EXPECT_EQ(+record.lastError, 0);
    EXPECT_EQ(+record.location1, 11);
    EXPECT_EQ(+record.location2, 22);
    EXPECT_EQ(+record.location4, 33); // the third argument, 32-bit
    EXPECT_EQ(+record.location3, 44); // the fourth argument, 16-bit
    EXPECT_EQ(+record.fileType, 0x54455854u);
    EXPECT_EQ(+record.creator, 0x4D444F53u);
    EXPECT_EQ(pathOf(file), "some/file.map");
    EXPECT_EQ(sdFileHandle(file), -1);
    EXPECT_EQ(sdFileLastError(file), 0);
    sdMemFree(file);
}

TEST_F(FileRefTest, MakeCutsAPathAt255Characters) {
    const std::string longPath(400, 'p');
    FileRef file = sdFileMake(longPath.c_str(), 0, 0, 0, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pathOf(file), std::string(255, 'p'));
    sdMemFree(file);
}

TEST_F(FileRefTest, MakeWithoutMemoryGivesNone) {
    sdFaultFailNth(sdFaultAlloc, 1);
    EXPECT_EQ(sdFileMake("x", 0, 0, 0, 0), nullptr);
    sdFaultFailNth(sdFaultAlloc, 1);
    EXPECT_EQ(sdFileMakeTemp(), nullptr);
}

TEST_F(FileRefTest, OpenModesGiveTheirAccess) {
    struct Case {
        int16_t mode;
        bool canRead, canWrite;
    };
    const Case cases[] = {
        {1, true, false}, {2, false, true}, {3, true, true}, {0, true, true}, {-7, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(sdFileOpen(file_, c.mode), 0);
        EXPECT_GE(sdFileHandle(file_), 0);
        uint8_t byte = 0;
        EXPECT_EQ(sdFileRead(file_, &byte, 1), c.canRead ? 1 : sdErrParam);
        EXPECT_EQ(sdFileWrite(file_, &byte, 1), c.canWrite ? 1 : sdErrPermission);
        EXPECT_EQ(sdFileClose(file_), 0);
        EXPECT_EQ(sdFileHandle(file_), -1);
    }
}

TEST_F(FileRefTest, FailedOpenLeavesNoHandle) {
    FileRef missing = sdFileMake((path_ + ".absent").c_str(), 0, 0, 0, 0);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(sdFileOpen(missing, 1), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(missing), -1);
    EXPECT_EQ(sdFileLastError(missing), sdErrFileNotFound);
    // Operations on it fail in the system and say so.
    uint8_t byte = 0;
    EXPECT_EQ(sdFileRead(missing, &byte, 1), sdErrParam);
    EXPECT_EQ(sdFileWrite(missing, &byte, 1), sdErrPermission);
    EXPECT_EQ(sdFileSeek(missing, 0, 0), sdErrParam);
    EXPECT_EQ(sdFileClose(missing), 0);
    sdMemFree(missing);

    sdFaultFailNth(sdFaultOpen, 1);
    EXPECT_EQ(sdFileOpen(file_, 3), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(file_), -1);
}

TEST_F(FileRefTest, OpenIsExclusiveAgainstOtherOpeners) {
    ASSERT_EQ(sdFileOpen(file_, 1), 0);
    FileRef other = otherRecord();
    EXPECT_EQ(sdFileOpen(other, 1), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(other), -1);
    ASSERT_EQ(sdFileClose(file_), 0);
    EXPECT_EQ(sdFileOpen(other, 1), 0);
}

TEST_F(FileRefTest, SharedOpenAdmitsOtherReadersButNoExclusiveHolder) {
    ASSERT_EQ(sdFileOpenShared(file_), 0);
    FileRef other = otherRecord();
    EXPECT_EQ(sdFileOpenShared(other), 0) << "a second reader at once";
    uint8_t byte = 0;
    EXPECT_EQ(sdFileRead(other, &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    // A reader that denies writing keeps exclusive openers out.
    FileRef third = sdFileMake(path_.c_str(), 0, 0, 0, 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(sdFileOpen(third, 3), sdErrFileNotFound);
    ASSERT_EQ(sdFileClose(other), 0);
    ASSERT_EQ(sdFileClose(file_), 0);

    // An exclusive holder keeps the shared opener out.
    ASSERT_EQ(sdFileOpen(third, 3), 0);
    EXPECT_EQ(sdFileOpenShared(file_), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(file_), -1);
    EXPECT_EQ(sdFileLastError(file_), sdErrFileNotFound);
    ASSERT_EQ(sdFileClose(third), 0);
    sdMemFree(third);
    EXPECT_EQ(sdFileOpenShared(file_), 0);
}

TEST_F(FileRefTest, SharedOpenRefusesADirectoryAndAFailedOpen) {
    FileRef directory = sdFileMake(sdtest::scratchDirectory().c_str(), 0, 0, 0, 0);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(sdFileOpenShared(directory), sdErrFileNotFound);
    sdMemFree(directory);
    sdFaultFailNth(sdFaultOpen, 1);
    EXPECT_EQ(sdFileOpenShared(file_), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(file_), -1);
}

TEST_F(FileRefTest, OpenRefusesADirectory) {
    FileRef directory = sdFileMake(sdtest::scratchDirectory().c_str(), 0, 0, 0, 0);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(sdFileOpen(directory, 1), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(directory), -1);
    sdMemFree(directory);
}

TEST_F(FileRefTest, ReadReportsCountsEndAndFailures) {
    ASSERT_EQ(sdFileOpen(file_, 1), 0);
    uint8_t buffer[16] = {};
    EXPECT_EQ(sdFileRead(file_, buffer, 0), 0);
    EXPECT_EQ(sdFileLastError(file_), 0);
    EXPECT_EQ(sdFileRead(file_, buffer, 4), 4);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    // Fewer bytes than asked, but some: the count, no error.
    EXPECT_EQ(sdFileRead(file_, buffer, 16), 6);
    EXPECT_EQ(buffer[5], 10);
    EXPECT_EQ(sdFileLastError(file_), 0);
    EXPECT_EQ(sdFileRead(file_, buffer, 4), sdErrEof);
    EXPECT_EQ(sdFileLastError(file_), sdErrEof);
    // Count 0 at the end is still no error, and clears the last one.
    EXPECT_EQ(sdFileRead(file_, buffer, 0), 0);
    EXPECT_EQ(sdFileLastError(file_), 0);
}

TEST_F(FileRefTest, WriteReportsCountsAndFailures) {
    ASSERT_EQ(sdFileOpen(file_, 3), 0);
    const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(sdFileWrite(file_, data, 4), 4);
    EXPECT_EQ(sdFileLastError(file_), 0);
    ASSERT_EQ(sdFileClose(file_), 0);
    EXPECT_EQ(readFile(path_), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(FileRefTest, InjectedTransferFaultsGiveTheirStatus) {
    struct Case {
        const char *what;
        SdFaultOp op;
        bool shortTransfer;
        int16_t expected;
    };
    const Case cases[] = {
        {"refused read", sdFaultRead, false, sdErrParam},
        {"read cut short by the system reads on", sdFaultRead, true, 8},
        {"refused write", sdFaultWrite, false, sdErrPermission},
        {"short write", sdFaultWrite, true, sdErrDiskFull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sdFileOpen(file_, 3), 0);
        if (c.shortTransfer)
            sdFaultShortNth(c.op, 1, 2);
        else
            sdFaultFailNth(c.op, 1);
        uint8_t buffer[8] = {};
        const int16_t status = c.op == sdFaultRead ? sdFileRead(file_, buffer, 8)
                                                   : sdFileWrite(file_, buffer, 8);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(sdFileLastError(file_), c.expected < 0 ? c.expected : 0);
        ASSERT_EQ(sdFileClose(file_), 0);
    }
}

TEST_F(FileRefTest, CountsTravelAsSixteenBits) {
    ASSERT_EQ(sdFileOpen(file_, 3), 0);
    std::vector<uint8_t> big(40000, 0x5A);
    EXPECT_EQ(sdFileWrite(file_, big.data(), 40000), static_cast<int16_t>(40000 - 65536));
    ASSERT_EQ(sdFileSeek(file_, 0, 0), 0);
    EXPECT_EQ(sdFileRead(file_, big.data(), 40000), static_cast<int16_t>(40000 - 65536));
}

TEST_F(FileRefTest, SeekReturnsStatusNotPosition) {
    ASSERT_EQ(sdFileOpen(file_, 3), 0);
    uint8_t byte = 0;
    EXPECT_EQ(sdFileSeek(file_, 100, 0), 0);
    EXPECT_EQ(sdFileWrite(file_, "Z", 1), 1);
    EXPECT_EQ(sdFileSeek(file_, 4, 0), 0);
    EXPECT_EQ(sdFileSeek(file_, 2, 1), 0);
    EXPECT_EQ(sdFileRead(file_, &byte, 1), 1);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(sdFileSeek(file_, -1, 2), 0);
    EXPECT_EQ(sdFileRead(file_, &byte, 1), 1);
    EXPECT_EQ(byte, 'Z');
    EXPECT_EQ(sdFileLastError(file_), 0);

    for (int16_t origin : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(sdFileSeek(file_, -1000, origin), sdErrParam);
        EXPECT_EQ(sdFileLastError(file_), sdErrParam);
    }
    EXPECT_EQ(sdFileSeek(file_, 0, 3), sdErrParam);
    sdFaultFailNth(sdFaultSeek, 1);
    EXPECT_EQ(sdFileSeek(file_, 0, 0), sdErrParam);
    EXPECT_EQ(sdFileSeek(file_, 0, 0), 0);
}

TEST_F(FileRefTest, CloseOfAClosedRecordSucceedsAndAFailedCloseKeepsTheHandle) {
    EXPECT_EQ(sdFileClose(file_), 0);
    EXPECT_EQ(sdFaultCallCount(sdFaultClose), 0);
    ASSERT_EQ(sdFileOpen(file_, 1), 0);
    const int32_t handle = sdFileHandle(file_);
    sdFaultFailNth(sdFaultClose, 1);
    EXPECT_EQ(sdFileClose(file_), sdErrParam);
    EXPECT_EQ(sdFileLastError(file_), sdErrParam);
    EXPECT_EQ(sdFileHandle(file_), handle);
    EXPECT_EQ(sdFileClose(file_), 0);
    EXPECT_EQ(sdFileHandle(file_), -1);
    EXPECT_EQ(sdFileClose(file_), 0);
}

TEST_F(FileRefTest, CreateEmptiesAnExistingFileAndLeavesTheHandle) {
    EXPECT_EQ(sdFileCreate(file_, kSdFileTypeText, kSdFileCreatorMdos), 0);
    EXPECT_EQ(sdFileHandle(file_), -1);
    EXPECT_TRUE(fileExists(path_));
    EXPECT_TRUE(readFile(path_).empty());
    // The created file was closed at once: another opener gets it.
    EXPECT_EQ(sdFileOpen(otherRecord(), 3), 0);
}

TEST_F(FileRefTest, CreateMakesANewFileOrReportsNotFound) {
    std::remove(path_.c_str());
    EXPECT_EQ(sdFileCreate(file_, 0, 0), 0);
    EXPECT_TRUE(fileExists(path_));

    FileRef nowhere = sdFileMake((path_ + ".absent/inner").c_str(), 0, 0, 0, 0);
    ASSERT_NE(nowhere, nullptr);
    EXPECT_EQ(sdFileCreate(nowhere, 0, 0), sdErrFileNotFound);
    EXPECT_EQ(sdFileLastError(nowhere), sdErrFileNotFound);
    sdMemFree(nowhere);

    sdFaultFailNth(sdFaultCreate, 1);
    EXPECT_EQ(sdFileCreate(file_, 0, 0), sdErrFileNotFound);
}

TEST_F(FileRefTest, CreateDoesNotEmptyAFileAnotherOpenerHolds) {
    ASSERT_EQ(sdFileOpen(file_, 1), 0);
    EXPECT_EQ(sdFileCreate(otherRecord(), 0, 0), sdErrFileNotFound);
    // Reading the file back needs the exclusive hold released first.
    ASSERT_EQ(sdFileClose(file_), 0);
    EXPECT_EQ(readFile(path_).size(), 10u);
}

TEST_F(FileRefTest, DeleteRemovesOrReports) {
    EXPECT_EQ(sdFileDelete(file_), 0);
    EXPECT_EQ(sdFileLastError(file_), 0);
    EXPECT_FALSE(fileExists(path_));
    EXPECT_EQ(sdFileDelete(file_), sdErrFileNotFound);
    EXPECT_EQ(sdFileLastError(file_), sdErrFileNotFound);

    FileRef nowhere = sdFileMake((path_ + ".absent/inner").c_str(), 0, 0, 0, 0);
    ASSERT_NE(nowhere, nullptr);
    EXPECT_EQ(sdFileDelete(nowhere), sdErrFileNotFound);
    sdMemFree(nowhere);

    writeFile(path_, {1});
    sdFaultFailNth(sdFaultDelete, 1);
    EXPECT_EQ(sdFileDelete(file_), sdErrPermission);
    EXPECT_TRUE(fileExists(path_));
}

TEST_F(FileRefTest, OperationsOnAnUnlockableRecordFailWithoutTouchingIt) {
    sdFaultFailNth(sdFaultLock, 1);
    EXPECT_EQ(sdFileOpen(file_, 1), sdErrFileNotFound);
    EXPECT_EQ(sdFileHandle(file_), -1);
    sdFaultFailNth(sdFaultLock, 1);
    EXPECT_EQ(sdFileDelete(file_), sdErrParam);
    EXPECT_TRUE(fileExists(path_));
}

class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        liveAtStart_ = sdFaultLiveBlocks();
    }
    void TearDown() override {
        sdFaultReset();
        for (FileRef file : made_) {
            sdFileClose(file);
            sdFileDelete(file);
            sdMemFree(file);
        }
        EXPECT_EQ(sdFaultLiveBlocks(), liveAtStart_);
    }
    FileRef make(bool openReadWrite) {
        FileRef file = sdFileMakeTemp(openReadWrite);
        EXPECT_NE(file, nullptr);
        if (file != nullptr)
            made_.push_back(file);
        return file;
    }

private:
    std::vector<FileRef> made_;
    int32_t liveAtStart_ = 0;
};

// "$QV" + four upper-case hexadecimal digits + ".TMP" right after the directory.
bool hasTempName(const std::string &path, const std::string &directory) {
    if (path.size() != directory.size() + 11 || path.compare(0, directory.size(), directory) != 0)
        return false;
    const std::string name = path.substr(directory.size());
    if (name.compare(0, 3, "$QV") != 0 || name.compare(7, 4, ".TMP") != 0)
        return false;
    for (char c : name.substr(3, 4))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string temporaryDirectory() {
    char directory[128];
    sdOsTempDirectory(directory);
    return directory;
}

TEST_F(TempFileTest, NamesANewEmptyUniqueFileInTheTemporaryDirectory) {
    const std::string directory = temporaryDirectory();
    ASSERT_FALSE(directory.empty());
    FileRef first = make(false);
    FileRef second = make(false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(hasTempName(pathOf(first), directory)) << pathOf(first);
    EXPECT_NE(pathOf(first), pathOf(second));
    const SdFileRecord record = recordOf(first);
    EXPECT_EQ(+record.fileHandle, -1);
    EXPECT_EQ(+record.lastError, 0);
    EXPECT_EQ(+record.location1, 0);
    EXPECT_EQ(+record.location2, 0);
    EXPECT_EQ(+record.location3, 0);
    EXPECT_EQ(+record.location4, 0);
    EXPECT_EQ(+record.fileType, kSdFileTypeText);
    EXPECT_EQ(+record.creator, kSdFileCreatorMdos);
    EXPECT_TRUE(fileExists(pathOf(first)));
    EXPECT_TRUE(readFile(pathOf(first)).empty());
    // Made closed, so it can be opened as usual.
    EXPECT_EQ(sdFileOpen(first, 3), 0);
}

TEST_F(TempFileTest, KeptOpenReadWriteAndExclusive) {
    FileRef file = make(true);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(hasTempName(pathOf(file), temporaryDirectory()));
    ASSERT_GE(sdFileHandle(file), 0);
    EXPECT_EQ(sdFileWrite(file, "spool", 5), 5);
    EXPECT_EQ(sdFileSeek(file, 0, 0), 0);
    char back[5] = {};
    EXPECT_EQ(sdFileRead(file, back, 5), 5);
    EXPECT_EQ(std::string(back, 5), "spool");

    FileRef intruder = sdFileMake(pathOf(file).c_str(), 0, 0, 0, 0);
    ASSERT_NE(intruder, nullptr);
    EXPECT_EQ(sdFileOpen(intruder, 1), sdErrFileNotFound);
    EXPECT_EQ(sdFileOpenShared(intruder), sdErrFileNotFound) << "no reader beside the spool";
    sdMemFree(intruder);
}

TEST_F(TempFileTest, AFileThatCannotBeMadeLeavesTheRecordWithoutName) {
    sdFaultFailNth(sdFaultCreate, 1);
    FileRef file = make(true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pathOf(file), "");
    EXPECT_EQ(sdFileHandle(file), -1);
    EXPECT_EQ(sdFileLastError(file), 0);
}

} // namespace
