// Record lists: records end to end without padding, never past 32767 bytes,
// unchanged by a failed append.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/context.h"
#include "assembly/record_list.h"
#include "platform/fault_injection.h"
#include "platform/memblock.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RecordList : public ::testing::Test {
protected:
    SdRecordList list = nullptr;
    int16_t counter = 0;

    void SetUp() override {
        sdFaultReset();
        list = sdMemAlloc(0);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        sdMemFree(list);
        sdFaultReset();
    }
    Bytes contents() const {
        Bytes out(static_cast<size_t>(sdMemLength(list)));
        if (!out.empty()) {
            const void *p = sdMemLock(list);
            std::memcpy(out.data(), p, out.size());
            sdMemUnlock(list);
        }
        return out;
    }
};

TEST_F(RecordList, RecordsFollowEachOtherWithoutPadding) {
    ASSERT_EQ(sdAppendListRecord(sdInTabsClear, 0, nullptr, list, &counter), 0);
    EXPECT_EQ(sdMemLength(list), 4);
    const uint8_t bytes218[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(sdAppendListRecord(sdInParaBytes218, 8, bytes218, list, &counter), 0);
    const uint8_t odd[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(sdAppendListRecord(0x1234, 3, odd, list, &counter), 0);
    const uint8_t last[1] = {0xEE};
    ASSERT_EQ(sdAppendListRecord(5, 1, last, list, &counter), 0);

    EXPECT_EQ(counter, 4 + 12 + 7 + 5);
    EXPECT_EQ(contents(), (Bytes{0xCF, 0x00, 0x00, 0x00,                         // 207
                                 0xDA, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, // 218
                                 0x34, 0x12, 0x03, 0x00, 0xAA, 0xBB, 0xCC,       //
                                 0x05, 0x00, 0x01, 0x00, 0xEE}));
}

TEST_F(RecordList, NoListMeansNothingRecorded) {
    SdRecordList none = nullptr;
    const int32_t value = 7;
    EXPECT_EQ(sdAppendListRecord(sdInCharWord102, 4, &value, none, &counter), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(counter, 0);
}

TEST_F(RecordList, CounterIsOptional) {
    const int32_t value = 7;
    ASSERT_EQ(sdAppendListRecord(sdInCharWord102, 4, &value, list, nullptr), 0);
    EXPECT_EQ(sdMemLength(list), 8);
}

TEST_F(RecordList, FailedGrowLeavesListAndCounterAsTheyWere) {
    const int32_t value = 7;
    ASSERT_EQ(sdAppendListRecord(sdInCharWord102, 4, &value, list, &counter), 0);
    const Bytes before = contents();
    sdFaultFailNth(sdFaultResize, 1);
    EXPECT_EQ(sdAppendListRecord(sdInCharWord103, 4, &value, list, &counter), sdErrNoMemory);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(contents(), before);
}

TEST_F(RecordList, NeverGrowsPast32767Bytes) {
    // 4095 records of 8 bytes make 32760; one more 4-byte record fits
    // exactly, anything after it does not.
    const int32_t value = 1;
    for (int i = 0; i < 4095; ++i) {
        ASSERT_EQ(sdAppendListRecord(sdInCharWord102, 4, &value, list, &counter), 0);
    }
    const uint8_t three[3] = {9, 9, 9};
    ASSERT_EQ(sdAppendListRecord(9, 3, three, list, &counter), 0);
    EXPECT_EQ(sdMemLength(list), 32767);
    EXPECT_EQ(counter, 32767);

    EXPECT_EQ(sdAppendListRecord(sdInTabsClear, 0, nullptr, list, &counter), sdErrNoMemory);
    EXPECT_EQ(sdMemLength(list), 32767);
    EXPECT_EQ(counter, 32767);
}

TEST_F(RecordList, LargeRecordIsAppendedWhole) {
    Bytes payload(1000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(sdAppendListRecord(42, 1000, payload.data(), list, &counter), 0);
    const Bytes got = contents();
    ASSERT_EQ(got.size(), 1004u);
    EXPECT_EQ(Bytes(got.begin() + 4, got.end()), payload);
    EXPECT_EQ(got[2], 0xE8);
    EXPECT_EQ(got[3], 0x03);

    // Its scratch block failing leaves the list as it was.
    sdFaultFailNth(sdFaultAlloc, 1);
    EXPECT_EQ(sdAppendListRecord(42, 1000, payload.data(), list, &counter), sdErrNoMemory);
    EXPECT_EQ(sdMemLength(list), 1004);
}

} // namespace
