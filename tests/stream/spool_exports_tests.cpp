// The spool as a host sees it: a cycle longer than the window, put from
// inside the refill callback and read back through SDMGET alone, and a spool
// that cannot be made.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/engine_harness.h"

namespace sdtest {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> objectData(int length) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + length);
    return data;
}

// Input 601 passes its data through as an output record 600.
int16_t putData(const std::vector<uint8_t> &data) {
    SdDataDescriptor descriptor{};
    descriptor.length = static_cast<int16_t>(data.size());
    descriptor.data = data.data();
    return SDMPUT(sdInData601, &descriptor, nullptr);
}

// Two records fill the window to 60012 bytes; the third does not fit and
// spills, and the small fourth follows it into the spool.
const std::vector<int> kLengths{30001, 30001, 30001, 3};
const std::vector<bool> kInWindow{true, true, false, false};

std::vector<std::vector<uint8_t>> cycleData;
int refillCalls = 0;

int putCycle(int, int, int) {
    if (refillCalls++ > 0) return 5; // one cycle, then the host ends
    for (const auto &data : cycleData) EXPECT_EQ(putData(data), 0);
    return 0;
}

class SpoolThroughExports : public ::testing::Test {
protected:
    void SetUp() override {
        closePass();
        sdFaultReset();
        emptyFontMapPath(); // made under the real temporary directory
        refillCalls = 0;
        cycleData.clear();
        for (int length : kLengths) cycleData.push_back(objectData(length));
    }
    void TearDown() override { closePass(); }
};

TEST_F(SpoolThroughExports, TooSmallBufferTellsTheRecordOnlyInTheWindow) {
    ASSERT_EQ(openPass(), 0);
    std::vector<uint8_t> buffer(32767);
    for (size_t i = 0; i < kLengths.size(); ++i) {
        SCOPED_TRACE(i);
        const auto length = static_cast<int16_t>(kLengths[i]);
        int16_t capacity = static_cast<int16_t>(length - 1);
        int16_t type = 77;
        ASSERT_EQ(SDMGET(buffer.data(), &capacity, &type, putCycle), sdErrBufferTooSmall);
        if (kInWindow[i]) {
            EXPECT_EQ(type, sdOutData601);
            EXPECT_EQ(capacity, length);
        } else {
            EXPECT_EQ(type, 77) << "left as the caller had it";
            EXPECT_EQ(capacity, length - 1);
        }

        capacity = length;
        type = 0;
        ASSERT_EQ(SDMGET(buffer.data(), &capacity, &type, putCycle), 0);
        EXPECT_EQ(type, sdOutData601);
        EXPECT_EQ(capacity, length);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), cycleData[i]);
    }
    int16_t capacity = 100;
    int16_t type = 0;
    EXPECT_EQ(SDMGET(buffer.data(), &capacity, &type, putCycle), 5);
    EXPECT_EQ(refillCalls, 2);
}

#ifndef _WIN32

// Points the temporary directory elsewhere for one scope.
class TmpdirOverride {
public:
    explicit TmpdirOverride(const std::string &value) {
        if (const char *old = std::getenv("TMPDIR")) saved_ = old;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirOverride() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    TmpdirOverride(const TmpdirOverride &) = delete;
    TmpdirOverride &operator=(const TmpdirOverride &) = delete;

private:
    std::optional<std::string> saved_;
};

std::vector<std::string> spoolFilesIn(const std::string &directory) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("$QV", 0) == 0) names.push_back(name);
    }
    return names;
}

TEST_F(SpoolThroughExports, SpoolFileLivesFromTheFirstSpillUntilClose) {
    const std::string directory = scratchDirectory();
    std::vector<uint8_t> buffer(32767);
    {
        const TmpdirOverride tmpdir(directory);
        ASSERT_EQ(openPass(), 0);
        for (size_t i = 0; i < 2; ++i) ASSERT_EQ(putData(cycleData[i]), 0);
        EXPECT_TRUE(spoolFilesIn(directory).empty()) << "nothing has spilled";
        ASSERT_EQ(putData(cycleData[2]), 0);
    }
    EXPECT_EQ(spoolFilesIn(directory).size(), 1u);
    int16_t capacity = 32767;
    int16_t type = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SDMGET(buffer.data(), &capacity, &type, nullptr), 0);
    EXPECT_EQ(SDMGET(buffer.data(), &capacity, &type, nullptr), -1);
    EXPECT_EQ(spoolFilesIn(directory).size(), 1u) << "kept across the emptying";
    EXPECT_EQ(closePass(), 0);
    EXPECT_TRUE(spoolFilesIn(directory).empty());
}

TEST_F(SpoolThroughExports, SpoolThatCannotBeMadeFailsThePutAndStaysSticky) {
    const std::string missing = scratchDirectory() + "/no/such/directory";
    {
        const TmpdirOverride tmpdir(missing);
        ASSERT_EQ(openPass(), 0);
        ASSERT_EQ(putData(cycleData[0]), 0);
        ASSERT_EQ(putData(cycleData[1]), 0);
        EXPECT_EQ(putData(cycleData[2]), sdErrSpoolSeek) << "the first spill";
        EXPECT_EQ(putData(cycleData[3]), sdErrSpoolSeek) << "and every later one";
    }
    // Records wait in the window, yet the sticky error is all SDMGET gives.
    std::vector<uint8_t> buffer(32767);
    int16_t capacity = 32767;
    int16_t type = 0;
    EXPECT_EQ(SDMGET(buffer.data(), &capacity, &type, putCycle), sdErrSpoolSeek);
    EXPECT_EQ(SDMGET(buffer.data(), &capacity, &type, putCycle), sdErrSpoolSeek);
    EXPECT_EQ(refillCalls, 0);

    EXPECT_EQ(closePass(), 0);
    ASSERT_EQ(openPass(), 0);
    EXPECT_EQ(SDMGET(buffer.data(), &capacity, &type, nullptr), -1) << "a new pass starts clean";
}

#endif

} // namespace
} // namespace sdtest
