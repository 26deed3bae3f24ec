// What only the Windows backend promises: handles that are the kernel's
// movable blocks, the portable file calls with their share mode, the
// kernel's temporary-file names, and the DLL itself.
#ifdef _WIN32

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "platform/fault_injection.h"
#include "platform/fileref.h"
#include "platform/memblock.h"
#include "platform/platform.h"
#include "platform/win32/temp_names.h"
#include "support/engine_harness.h"

namespace {

static_assert(sizeof(SdDataDescriptor) == 6, "a 32-bit descriptor is the length and a 4-byte address");

HGLOBAL globalOf(MemBlock block) { return static_cast<HGLOBAL>(block); }
UINT lockCountOf(MemBlock block) { return GlobalFlags(globalOf(block)) & GMEM_LOCKCOUNT; }

// ---------------------------------------------------------------- memory

TEST(Win32Memory, AHandleIsAMovableKernelBlockOfThePrefixedSize) {
    sdFaultReset();
    MemBlock block = sdMemAlloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(globalOf(block)), 14u);
    EXPECT_EQ(GlobalFlags(globalOf(block)) & (GMEM_INVALID_HANDLE | GMEM_DISCARDED), 0u);
    EXPECT_EQ(lockCountOf(block), 0u);
    sdMemFree(block);
}

TEST(Win32Memory, EmptyRawBlockCanStillBeLocked) {
    MemBlock block = sdOsMemAlloc(0);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(sdOsMemLock(block), nullptr);
    sdOsMemUnlock(block);
    sdOsMemFree(block);
}

TEST(Win32Memory, LocksNestAndExtraUnlocksDoNothing) {
    MemBlock block = sdMemAlloc(4);
    ASSERT_NE(block, nullptr);
    void *first = sdMemLock(block);
    void *second = sdMemLock(block);
    EXPECT_EQ(first, second);
    EXPECT_EQ(lockCountOf(block), 2u);
    sdMemUnlock(block);
    EXPECT_EQ(lockCountOf(block), 1u);
    sdMemUnlock(block);
    sdMemUnlock(block);
    sdMemUnlock(block);
    EXPECT_EQ(lockCountOf(block), 0u);
    // One lock pins it again after the surplus unlocks.
    EXPECT_NE(sdMemLock(block), nullptr);
    EXPECT_EQ(lockCountOf(block), 1u);
    sdMemUnlock(block);
    sdMemFree(block);
}

TEST(Win32Memory, APinnedBlockIsNotResizedUnderItsPointer) {
    MemBlock block = sdMemAlloc(4);
    ASSERT_NE(block, nullptr);
    auto *pinned = static_cast<unsigned char *>(sdMemLock(block));
    ASSERT_NE(pinned, nullptr);
    std::memcpy(pinned, "abcd", 4);
    std::vector<unsigned char> big(1 << 20, 0x5A);
    EXPECT_EQ(sdMemAppend(big.data(), block, static_cast<int32_t>(big.size())), nullptr);
    EXPECT_EQ(std::memcmp(pinned, "abcd", 4), 0);
    EXPECT_EQ(GlobalSize(globalOf(block)), 8u);
    sdMemUnlock(block);

    // Unpinned, the same growth succeeds: same handle, contents kept.
    MemBlock grown = sdMemAppend(big.data(), block, static_cast<int32_t>(big.size()));
    ASSERT_EQ(grown, block);
    EXPECT_EQ(sdMemLength(grown), 4 + (1 << 20));
    auto *payload = static_cast<unsigned char *>(sdMemLock(grown));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::memcmp(payload, "abcd", 4), 0);
    EXPECT_EQ(payload[4 + (1 << 20) - 1], 0x5A);
    sdMemUnlock(grown);
    sdMemFree(grown);
}

TEST(Win32Memory, AHugeResizeFailsAndKeepsTheBlock) {
    MemBlock block = sdMemAlloc(3);
    ASSERT_NE(block, nullptr);
    MemBlock raw = sdOsMemResize(block, 0x7FFFFFF0u);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(sdMemLength(block), 3);
    EXPECT_EQ(GlobalSize(globalOf(block)), 7u);
    sdMemFree(block);
}

// ---------------------------------------------------------------- files

// A file of its own with known contents; closed and removed at the end.
class Win32FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdFaultReset();
        static const std::string directory = sdtest::scratchDirectory();
        path_ = directory + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        writeWhole("0123456789");
    }
    void TearDown() override {
        sdFaultReset();
        for (int32_t handle : handles_)
            _lclose(handle);
        SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path_.c_str());
    }
    int32_t open(int16_t mode) {
        const int32_t handle = sdOsFileOpen(path_.c_str(), mode);
        if (handle >= 0)
            handles_.push_back(handle);
        return handle;
    }
    void closeAll() {
        for (int32_t handle : handles_)
            EXPECT_EQ(sdOsFileClose(handle), 0);
        handles_.clear();
    }
    void writeWhole(const std::string &contents) {
        HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
        CloseHandle(file);
    }
    // Whole contents through a plain reader; nullopt when it cannot open it.
    std::optional<std::string> readWhole() {
        HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;
        std::string contents(4096, '\0');
        DWORD got = 0;
        ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &got, nullptr);
        CloseHandle(file);
        contents.resize(got);
        return contents;
    }

    std::string path_;
    std::vector<int32_t> handles_;
};

TEST_F(Win32FileTest, EveryOpenModeShutsOutOtherOpeners) {
    for (int16_t mode : {int16_t{1}, int16_t{2}, int16_t{3}, int16_t{0}}) {
        SCOPED_TRACE(mode);
        ASSERT_GE(open(mode), 0);
        EXPECT_EQ(open(1), -1);
        EXPECT_EQ(readWhole(), std::nullopt) << "another reader got in";
        closeAll();
        EXPECT_EQ(readWhole(), "0123456789");
    }
}

TEST_F(Win32FileTest, ModesGiveTheirAccess) {
    char byte = 0;
    const int32_t reader = open(1);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(sdOsFileRead(reader, &byte, 1), 1);
    EXPECT_EQ(sdOsFileWrite(reader, "x", 1), -1);
    closeAll();

    const int32_t writer = open(2);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(sdOsFileRead(writer, &byte, 1), -1);
    EXPECT_EQ(sdOsFileWrite(writer, "x", 1), 1);
    closeAll();

    const int32_t both = open(7);
    ASSERT_GE(both, 0);
    EXPECT_EQ(sdOsFileWrite(both, "y", 1), 1);
    EXPECT_EQ(sdOsFileSeek(both, 0, 0), 0);
    EXPECT_EQ(sdOsFileRead(both, &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    closeAll();
    EXPECT_EQ(readWhole(), "y123456789");
}

TEST_F(Win32FileTest, WritingNothingLeavesTheFileWhole) {
    const int32_t handle = open(3);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(sdOsFileSeek(handle, 4, 0), 4);
    EXPECT_EQ(sdOsFileWrite(handle, "", 0), 0);
    EXPECT_EQ(sdOsFileSeek(handle, 0, 2), 10);
    // A short transfer armed down to nothing moves nothing either.
    EXPECT_EQ(sdOsFileSeek(handle, 2, 0), 2);
    sdFaultShortNth(sdFaultWrite, 1, 0);
    EXPECT_EQ(sdOsFileWrite(handle, "abc", 3), 0);
    closeAll();
    EXPECT_EQ(readWhole(), "0123456789");
}

TEST_F(Win32FileTest, ReadingNothingNeedsNoBuffer) {
    const int32_t handle = open(1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(sdOsFileSeek(handle, 3, 0), 3);
    EXPECT_EQ(sdOsFileRead(handle, nullptr, 0), 0);
    char byte = 0;
    EXPECT_EQ(sdOsFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, '3');
}

TEST_F(Win32FileTest, TransfersOnAClosedHandleFail) {
    const int32_t handle = open(3);
    ASSERT_GE(handle, 0);
    closeAll();
    char byte = 0;
    EXPECT_EQ(sdOsFileRead(handle, &byte, 1), -1);
    EXPECT_EQ(sdOsFileWrite(handle, "x", 1), -1);
    EXPECT_EQ(sdOsFileWrite(handle, "", 0), -1);
    EXPECT_EQ(sdOsFileRead(handle, nullptr, 0), -1);
    EXPECT_EQ(sdOsFileSeek(handle, 0, 0), -1);
    EXPECT_EQ(sdOsFileClose(handle), -1);
}

TEST_F(Win32FileTest, SeekOriginsAndBadSeeks) {
    const int32_t handle = open(1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(sdOsFileSeek(handle, 3, 0), 3);
    EXPECT_EQ(sdOsFileSeek(handle, 2, 1), 5);
    EXPECT_EQ(sdOsFileSeek(handle, -1, 2), 9);
    EXPECT_EQ(sdOsFileSeek(handle, -20, 0), -1);
    EXPECT_EQ(sdOsFileSeek(handle, 0, 3), -1);
}

TEST_F(Win32FileTest, CreateIsRefusedWhileAnotherOpenerHoldsTheFile) {
    ASSERT_GE(open(1), 0);
    EXPECT_EQ(sdOsFileCreate(path_.c_str()), -1);
    closeAll();
    EXPECT_EQ(readWhole(), "0123456789");
    const int32_t created = sdOsFileCreate(path_.c_str());
    ASSERT_GE(created, 0);
    EXPECT_EQ(sdOsFileClose(created), 0);
    EXPECT_EQ(readWhole(), "");
}

TEST_F(Win32FileTest, DeleteTellsWhyItFailed) {
    ASSERT_GE(open(1), 0);
    EXPECT_EQ(sdOsFileDelete(path_.c_str()), sdErrPermission) << "file in use";
    closeAll();

    ASSERT_TRUE(SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(sdOsFileDelete(path_.c_str()), sdErrPermission) << "read-only file";
    ASSERT_TRUE(SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL));

    EXPECT_EQ(sdOsFileDelete(path_.c_str()), 0);
    EXPECT_EQ(readWhole(), std::nullopt);
    EXPECT_EQ(sdOsFileDelete(path_.c_str()), sdErrFileNotFound) << "no such file";
    EXPECT_EQ(sdOsFileDelete((path_ + ".absent\\inner").c_str()), sdErrFileNotFound)
        << "no such path";
}

// ---------------------------------------------------------------- temporary files

// Sets the TMP variable the kernel takes the temporary directory from, for
// one scope.
class TmpVariable {
public:
    explicit TmpVariable(const std::string &value) {
        char old[MAX_PATH * 4];
        const DWORD length = GetEnvironmentVariableA("TMP", old, sizeof old);
        if (length > 0 && length < sizeof old)
            saved_ = std::string(old, length);
        SetEnvironmentVariableA("TMP", value.c_str());
    }
    TmpVariable(const TmpVariable &) = delete;
    TmpVariable &operator=(const TmpVariable &) = delete;
    ~TmpVariable() { SetEnvironmentVariableA("TMP", saved_ ? saved_->c_str() : nullptr); }

private:
    std::optional<std::string> saved_;
};

std::string kernelTempDirectory() {
    char directory[MAX_PATH + 1] = {};
    GetTempPathA(sizeof directory, directory);
    return directory;
}

std::string tempDirectory() {
    char directory[128];
    std::memset(directory, 'x', sizeof directory);
    sdOsTempDirectory(directory);
    return std::string(directory, strnlen(directory, sizeof directory));
}

TEST(Win32TempDirectory, IsTheKernelsWithinItsLimits) {
    const std::string directory = tempDirectory();
    EXPECT_EQ(directory, kernelTempDirectory());
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '\\');

    const std::string scratch = sdtest::scratchDirectory();
    {
        // 126 characters and the separator the kernel adds fill 127.
        const std::string fits = scratch + "\\" + std::string(126 - scratch.size() - 1, 'f');
        TmpVariable tmp(fits);
        EXPECT_EQ(tempDirectory(), fits + "\\");
    }
    {
        const std::string tooLong = scratch + "\\" + std::string(127 - scratch.size() - 1, 'l');
        TmpVariable tmp(tooLong);
        char buffer[128];
        std::memset(buffer, 'x', sizeof buffer);
        sdOsTempDirectory(buffer);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(128, '\0'));
    }
    EXPECT_EQ(tempDirectory(), directory);
}

// The name the kernel made: directory + prefix + four upper-case hex digits
// + ".TMP".
bool isTempNameIn(const std::string &name, const std::string &directory) {
    if (name.size() != directory.size() + 11 || name.compare(0, directory.size(), directory) != 0)
        return false;
    const std::string file = name.substr(directory.size());
    if (file.compare(0, 3, "$QV") != 0 || file.compare(7, 4, ".TMP") != 0)
        return false;
    for (size_t i = 3; i < 7; ++i) {
        const char c = file[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

TEST(Win32TempFile, NamesTakeFourUpperCaseDigitsAndTheExtension) {
    struct Case {
        const char *made;
        size_t prefixLength;
        const char *spelled; // nullptr: not a name of that form
    };
    const Case cases[] = {
        {"C:\\t\\$QVABCD.TMP", 3, "C:\\t\\$QVABCD.TMP"},
        {"C:\\t\\$QV3e9f.tmp", 3, "C:\\t\\$QV3E9F.TMP"},
        {"C:\\t\\$QV3ea.tmp", 3, "C:\\t\\$QV03EA.TMP"},
        {"C:\\t\\$QV1.tmp", 3, "C:\\t\\$QV0001.TMP"},
        // Digits are counted after the prefix, even when it ends in one.
        {"C:\\t\\AB1f.tmp", 2, "C:\\t\\AB001F.TMP"},
        // The kernel uses three characters of a longer prefix.
        {"C:\\t\\PRE12.tmp", 7, "C:\\t\\PRE0012.TMP"},
        {"/tmp/$QV0a0a.TMP", 3, "/tmp/$QV0A0A.TMP"},
        {"$QV12.TMP", 3, "$QV0012.TMP"},
        {"C:\\t\\$QV12345.tmp", 3, nullptr},
        {"C:\\t\\$QV.tmp", 3, nullptr},
        {"C:\\t\\$QV12g4.tmp", 3, nullptr},
        {"C:\\t\\$QV1234.txt", 3, nullptr},
        {"", 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.made);
        char spelled[kSdTempNameBytes];
        std::memset(spelled, 'x', sizeof spelled);
        ASSERT_EQ(sdTempNameSpelling(c.made, c.prefixLength, spelled), c.spelled != nullptr);
        if (c.spelled != nullptr) {
            EXPECT_STREQ(spelled, c.spelled);
        }
    }
    // A name with no room for the zeros it lacks is refused.
    const std::string longest = "C:\\" + std::string(kSdTempNameBytes - 13, 'd') + "\\$QV1.tmp";
    ASSERT_EQ(longest.size(), kSdTempNameBytes - 1);
    char spelled[kSdTempNameBytes];
    EXPECT_FALSE(sdTempNameSpelling(longest.c_str(), 3, spelled));
}

// Many names in a row in one directory, made faster than the clock ticks:
// every one new, four digits, and no stray file left behind.
TEST(Win32TempFile, NamesInQuickSuccessionAreAllNew) {
    sdFaultReset();
    const std::string directory = sdtest::scratchDirectory() + "\\";
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[256];
        ASSERT_EQ(sdOsMakeTempFile(directory.c_str(), "$QV", name, false), 0);
        EXPECT_TRUE(isTempNameIn(name, directory)) << name;
        names.emplace_back(name);
    }
    int files = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            ++files;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(files, 40);
    for (const std::string &name : names)
        EXPECT_EQ(sdOsFileDelete(name.c_str()), 0) << name;
}

DWORD attributesOf(const std::string &path) { return GetFileAttributesA(path.c_str()); }

TEST(Win32TempFile, MadeByTheKernelUniqueAndEmpty) {
    sdFaultReset();
    const std::string directory = sdtest::scratchDirectory() + "\\";
    char first[256];
    char second[256];
    ASSERT_EQ(sdOsMakeTempFile(directory.c_str(), "$QV", first, false), 0);
    ASSERT_EQ(sdOsMakeTempFile(directory.c_str(), "$QV", second, false), 0);
    EXPECT_TRUE(isTempNameIn(first, directory)) << first;
    EXPECT_TRUE(isTempNameIn(second, directory)) << second;
    EXPECT_STRNE(first, second);
    for (const char *name : {first, second}) {
        ASSERT_NE(attributesOf(name), INVALID_FILE_ATTRIBUTES) << name;
        // Closed, so anyone may open it; and empty.
        const int32_t handle = sdOsFileOpen(name, 1);
        ASSERT_GE(handle, 0);
        char byte = 0;
        EXPECT_EQ(sdOsFileRead(handle, &byte, 1), 0);
        EXPECT_EQ(sdOsFileClose(handle), 0);
        EXPECT_EQ(sdOsFileDelete(name), 0);
    }
}

TEST(Win32TempFile, KeptOpenReadWriteAndExclusive) {
    sdFaultReset();
    const std::string directory = sdtest::scratchDirectory() + "\\";
    char name[256];
    const int32_t handle = sdOsMakeTempFile(directory.c_str(), "$QV", name, true);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(isTempNameIn(name, directory)) << name;
    EXPECT_EQ(sdOsFileOpen(name, 1), -1);
    EXPECT_EQ(sdOsFileDelete(name), sdErrPermission);
    EXPECT_EQ(sdOsFileWrite(handle, "spool", 5), 5);
    EXPECT_EQ(sdOsFileSeek(handle, 0, 0), 0);
    char back[5] = {};
    EXPECT_EQ(sdOsFileRead(handle, back, 5), 5);
    EXPECT_EQ(std::string(back, 5), "spool");
    EXPECT_EQ(sdOsFileClose(handle), 0);
    EXPECT_EQ(sdOsFileDelete(name), 0);
    // One create is all it costs, as on every backend.
    EXPECT_EQ(sdFaultCallCount(sdFaultCreate), 1);
    EXPECT_EQ(sdFaultCallCount(sdFaultOpen), 1);
}

TEST(Win32TempFile, AnUnusableDirectoryGivesNoNameAndNoFile) {
    sdFaultReset();
    const std::string scratch = sdtest::scratchDirectory();
    struct Case {
        const char *what;
        std::string directory;
    };
    const Case cases[] = {
        {"missing directory", scratch + "\\absent\\"},
        {"name longer than 255", scratch + "\\" + std::string(250, 'd') + "\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char name[256];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(sdOsMakeTempFile(c.directory.c_str(), "$QV", name, true), -1);
        EXPECT_EQ(name[0], '\0');
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((scratch + "\\$QV*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a file was left: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

TEST(Win32TempFile, AFailedCreateMakesNoFile) {
    sdFaultReset();
    const std::string directory = sdtest::scratchDirectory() + "\\";
    sdFaultFailNth(sdFaultCreate, 1);
    char name[256];
    EXPECT_EQ(sdOsMakeTempFile(directory.c_str(), "$QV", name, true), -1);
    EXPECT_EQ(name[0], '\0');
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "*.TMP").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// ---------------------------------------------------------------- the DLL

using MainEntry = int16_t(QVSDM_CALL *)(int32_t, void *, void *, void *, void *);
using PutEntry = int16_t(QVSDM_CALL *)(int32_t, void *, void *);

DWORD WINAPI idleThread(LPVOID) { return 0; }

template <typename Entry> Entry entryOf(HMODULE library, const char *name) {
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

TEST(Win32Dll, LoadsExportsTheFourEntryPointsOnlyAndUnloads) {
    HMODULE library = LoadLibraryA("qvsdm.dll");
    ASSERT_NE(library, nullptr) << "qvsdm.dll not found next to the test program, error "
                                << GetLastError();
    for (const char *name : {"SDMMAIN", "SDMPUT", "SDMGET", "SDMQUERY"})
        EXPECT_NE(GetProcAddress(library, name), nullptr) << name;
    for (const char *name : {"_SDMMAIN", "SDMMAIN@20", "DllMain", "sdMemAlloc", "sdLibraryContext"})
        EXPECT_EQ(GetProcAddress(library, name), nullptr) << name;

    // A thread started and ended while the library is loaded reaches its
    // load notification with thread attach and detach.
    HANDLE thread = CreateThread(nullptr, 0, idleThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    // The DLL's pass is its own: nothing open there, whatever this program does.
    auto main = entryOf<MainEntry>(library, "SDMMAIN");
    auto put = entryOf<PutEntry>(library, "SDMPUT");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put(sdInParaBegin, nullptr, nullptr), sdErrNotOpen);
    EXPECT_EQ(main(sdCmdTypeMask, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(main(sdCmdClose, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(FreeLibrary(library));
}

} // namespace

#endif // _WIN32
