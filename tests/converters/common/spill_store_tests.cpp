// The spilling store: what goes in comes back in order, in memory and through
// its file, and every failure of the file is reported instead of handing
// back wrong bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/spill_store.h"

namespace qvsdm::io {
namespace {

// Pieces of many sizes, each byte telling its position, so a repeat, a gap
// or a reordering shows.
std::vector<std::string> pieces() {
    // The multiplier 7 shares no factor with 26, so the letters run through the whole alphabet
    // before repeating: positions 0 to 4 give a, h, o, v, c. A lost block of 65536 bytes shifts
    // the pattern by 16 letters, as 65536 leaves 16 over 26. The pieces come to 401394 bytes
    // together.
    std::vector<std::string> out;
    size_t position = 0;
    // The sizes lie on both sides of 65536, and the empty piece near the end checks that appending
    // nothing succeeds and changes nothing.
    for (size_t size : {1u, 7u, 300u, 65535u, 65536u, 200000u, 3u, 70000u, 0u, 12u}) {
        std::string piece;
        for (size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + (position++ * 7) % 26);
        out.push_back(piece);
    }
    return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure it
// still returns what was copied, so the caller's comparison shows how far the store got.
std::string readAll(SpillStore &store) {
    std::string out;
    EXPECT_TRUE(store.rewind());
    EXPECT_TRUE(store.copyTo([&](std::string_view piece) {
        out.append(piece);
        return true;
    }));
    return out;
}

// A file in memory that fails on command.
struct FaultyFile final : SpillFile {
    // Not owned: the string belongs to the test and must outlive the store that holds this file.
    std::string *bytes;
    size_t writeCapacity;  // bytes it takes before it is "full"
    long readFailAfter;    // reads that succeed before -1 (-1: never)
    bool endEarly;         // reads end half-way (the file lost bytes)
    size_t position = 0;
    FaultyFile(std::string *b, size_t capacity, long failAfter, bool early)
        : bytes(b), writeCapacity(capacity), readFailAfter(failAfter), endEarly(early) {}
    bool write(std::string_view data) override {
        // Taking the smaller of capacity and size keeps the unsigned subtraction from wrapping.
        // With a capacity of 10 and 8 bytes held, a write of 300 has room for 2: those 2 are
        // appended and the write returns false.
        size_t room = writeCapacity - std::min(writeCapacity, bytes->size());
        bytes->append(data.substr(0, std::min(room, data.size()))); // a partial write stays
        return data.size() <= room;
    }
    bool rewind() override {
        position = 0;
        return true;
    }
    std::ptrdiff_t read(std::span<char> buffer) override {
        // Counts down to the failure: 2 lets two reads through and fails from the third on. A
        // start of -1 is never decremented, so it never reaches 0.
        if (readFailAfter == 0) return -1;
        if (readFailAfter > 0) --readFailAfter;
        // Recomputed on each read from the current size, so with endEarly the 401394 bytes of
        // pieces() end at 200697. From there on read returns 0, an ordinary end of file and not an
        // error.
        size_t end = endEarly ? bytes->size() / 2 : bytes->size();
        size_t n = std::min(buffer.size(), end - std::min(end, position));
        std::copy_n(bytes->data() + position, n, buffer.data());
        position += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    bool truncate() override {
        bytes->clear();
        position = 0;
        return true;
    }
};

SpillStore::FileFactory faulty(std::string *bytes, size_t capacity, long readFailAfter = -1,
                               bool endEarly = false) {
    // The lambda copies the pointer, not the string. Tests therefore declare the string before the
    // store, so that it is destroyed after it.
    return [=] { return std::make_unique<FaultyFile>(bytes, capacity, readFailAfter, endEarly); };
}

TEST(SpillStore, GivesBackEverythingInOrderInMemoryAndSpilled) {
    struct Case {
        const char *name;
        size_t memoryLimit;
        bool spills;
    };
    // With a limit of 100000 the first four pieces make 65843 bytes and fit; the fifth brings the
    // total to 131379 and crosses the limit, so bytes taken in memory and bytes written later must
    // join without a seam.
    for (const Case &c : {Case{"in memory", 64u << 20, false}, Case{"spilled at once", 0, true},
                          Case{"spilled midway", 100000, true}}) {
        SCOPED_TRACE(c.name);
        SpillStore store(c.memoryLimit);
        std::string expected;
        for (const std::string &piece : pieces()) {
            ASSERT_TRUE(store.append(piece));
            expected += piece;
        }
        EXPECT_EQ(store.spilled(), c.spills);
        EXPECT_EQ(store.size(), expected.size());
        EXPECT_EQ(readAll(store), expected);
        // Read twice: reading leaves the bytes.
        EXPECT_EQ(readAll(store), expected);
        // Records of fixed size across the buffer's edges.
        ASSERT_TRUE(store.rewind());
        // 70001 is just over 65536 and no multiple of it, so this read crosses a 64 KiB edge and
        // the next one starts in the middle of a block.
        std::string exact(70001, '\0');
        ASSERT_TRUE(store.readExact(exact));
        EXPECT_EQ(exact, expected.substr(0, exact.size()));
        std::string rest(expected.size() - exact.size(), '\0');
        ASSERT_TRUE(store.readExact(rest));
        EXPECT_EQ(rest, expected.substr(exact.size()));
        // Asking readExact for a byte past the end is a failure of the store, not a quiet end of
        // data.
        char past = 0;
        EXPECT_FALSE(store.readExact(std::span<char>(&past, 1)));
        EXPECT_TRUE(store.failed());
    }
}

TEST(SpillStore, ClearedStoreTakesNewBytes) {
    SpillStore store(1000);
    ASSERT_TRUE(store.append(std::string(5000, 'x')));
    EXPECT_EQ(readAll(store).size(), 5000u);
    // readAll has rewound the store, which ends the appending. The refused append also marks the
    // store as failed, so clear() is tried on a second store that has spilled but was never read.
    EXPECT_FALSE(store.append("no appends while reading"));
    EXPECT_TRUE(store.failed());

    SpillStore reused(1000);
    ASSERT_TRUE(reused.append(std::string(5000, 'x')));
    reused.clear();
    EXPECT_TRUE(reused.empty());
    ASSERT_TRUE(reused.append("after"));
    EXPECT_EQ(readAll(reused), "after");
}

TEST(SpillStore, FullDiskIsReportedAndNothingRepeats) {
    // The file takes only part of what is written: a partial write must not
    // count as written (nor be written again).
    for (size_t capacity : {0u, 10u, 70000u, 300000u}) {
        SCOPED_TRACE(capacity);
        std::string file;
        SpillStore store(100, faulty(&file, capacity));
        bool accepted = true;
        // append stands before accepted so that it still runs after an earlier piece was refused;
        // the other way round, the short circuit would skip the later appends.
        for (const std::string &piece : pieces()) accepted = store.append(piece) && accepted;
        bool rewound = store.rewind();
        // The shortage may come out in an append or only in the rewind, so the test asks just that
        // not both succeed. The capacities are all below the 401394 bytes offered.
        EXPECT_FALSE(accepted && rewound);
        EXPECT_TRUE(store.failed());
        EXPECT_NE(store.error().find("disk full"), std::string::npos) << store.error();
        EXPECT_TRUE(store.readSome().empty());
        EXPECT_FALSE(store.append("x"));
    }
}

TEST(SpillStore, ReadFailuresAreReported) {
    struct Case {
        const char *name;
        long readFailAfter;
        bool endEarly;
    };
    for (const Case &c : {Case{"first read fails", 0, false}, Case{"a later read fails", 2, false},
                          Case{"the file ends early", -1, true}}) {
        SCOPED_TRACE(c.name);
        std::string file;
        SpillStore store(100, faulty(&file, SIZE_MAX, c.readFailAfter, c.endEarly));
        std::string expected;
        for (const std::string &piece : pieces()) {
            ASSERT_TRUE(store.append(piece));
            expected += piece;
        }
        ASSERT_TRUE(store.rewind());
        std::string got;
        EXPECT_FALSE(store.copyTo([&](std::string_view piece) {
            got.append(piece);
            return true;
        }));
        EXPECT_TRUE(store.failed());
        EXPECT_LT(got.size(), expected.size());
        // What was handed out before the failure must be a true prefix of the input: short is
        // allowed, wrong is not.
        EXPECT_EQ(got, expected.substr(0, got.size()));
    }
}

TEST(SpillStore, NoTemporaryFileIsAFailure) {
    // The limit itself still fits in memory: ten bytes are taken without a file, and the eleventh
    // asks the factory, which gives a null pointer.
    SpillStore store(10, [] { return std::unique_ptr<SpillFile>(); });
    EXPECT_TRUE(store.append("0123456789"));
    EXPECT_FALSE(store.append("a"));
    EXPECT_NE(store.error().find("temporary file"), std::string::npos);
}

TEST(SpillStore, TemporaryFileLeavesNothingBehind) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("qvsdm-spill-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const char *old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old only
    // tells whether the variable was set at all, so that an unset one is unset again and not left
    // empty.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", folder.c_str(), 1);
    {
        // The inner block destroys the store before the environment is restored and the folder is
        // checked for the second time.
        SpillStore store(10);
        ASSERT_TRUE(store.append(std::string(100000, 'q')));
        EXPECT_TRUE(store.spilled());
        // Unlinked as soon as made: even a crash now leaves no file.
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(readAll(store), std::string(100000, 'q'));
    }
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

} // namespace
} // namespace qvsdm::io
