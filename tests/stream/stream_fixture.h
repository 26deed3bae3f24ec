// Shared pieces of the record stream tests: a pass opened through the
// exports, records appended straight into the stream of the library's
// context, and read back through SDMGET.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/context.h"
#include "platform/fault_injection.h"
#include "stream/record_stream.h"
#include "support/engine_harness.h"

namespace sdtest {

// Bytes that differ per record and per position, so a misplaced or
// truncated payload shows.
inline Bytes pattern(int seed, int length) {
    Bytes bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    }
    return bytes;
}

inline int16_t lengthOf(const Record &record) {
    return static_cast<int16_t>(record.payload.size());
}

// Window bytes a record takes: header, payload, pad byte for odd lengths.
inline int32_t windowSize(int length) { return 4 + length + (length & 1); }

class StreamTest : public ::testing::Test {
protected:
    SdContext &ctx = sdLibraryContext;
    Records appended;

    void SetUp() override {
        sdFaultReset();
        ASSERT_EQ(openPass(), 0);
    }
    void TearDown() override {
        closePass();
        sdFaultReset();
    }

    int16_t append(const Record &record) {
        const int16_t status = sdAppendRecord(ctx, record.type, record.payload.data(),
                                              lengthOf(record));
        if (status == 0) appended.push_back(record);
        return status;
    }
    void appendOk(int16_t type, int length) {
        ASSERT_EQ(append(rec(type, pattern(static_cast<int>(appended.size()) + type, length))),
                  0);
    }
    // Fills the window with records until exactly `room` bytes are left.
    void fillWindowLeaving(int room) {
        const int target = kWindowSize - room;
        ASSERT_EQ(target % 2, 0);
        while (target - ctx.windowFill > 32004 + 4) appendOk(1200, 32000);
        const int rest = target - ctx.windowFill;
        if (rest > 0) {
            ASSERT_GE(rest, 4);
            appendOk(1300, rest - 4);
        }
        ASSERT_EQ(ctx.windowFill, target);
    }
    // Reads every record of the cycle with a null refill; expects -1 at the end.
    Records readAll() {
        Records out;
        for (;;) {
            Record r;
            const int16_t status = getOne(r);
            if (status != 0) {
                EXPECT_EQ(status, -1);
                break;
            }
            out.push_back(std::move(r));
        }
        return out;
    }
};

} // namespace sdtest
