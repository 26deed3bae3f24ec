// Helpers for the document assembly tests: a put script and the records it
// must give.
//
//   EXPECT_EQ(streamOf({bare(sdInParaBegin), text("AB"), bare(sdInParaEnd)}),
//             (Records{kindRecord(1, 1), pre(para), cur(para), ...}));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "platform/fault_injection.h"
#include "stream/spool.h"
#include "support/engine_harness.h"

namespace sdtest {

// One step of a put script.  A text step puts its bytes one by one.
struct Put {
    int16_t type = 0;
    Bytes payload;
    bool hasPayload = true;
    bool perByte = false;
    const void *extra = nullptr;
    int16_t expected = 0; // the status each put of the step must return
};

inline Put bare(int16_t type) { return Put{type, {}, false}; }
inline Put value(int16_t type, int32_t v) { return Put{type, bytesOf(v)}; }
inline Put raw(int16_t type, Bytes payload, const void *extra = nullptr) {
    return Put{type, std::move(payload), true, false, extra};
}
inline Put text(std::string_view bytes) {
    return Put{sdInText, Bytes(bytes.begin(), bytes.end()), true, true};
}
// The same step, expected to return `status`.
inline Put failing(Put step, int16_t status) {
    step.expected = status;
    return step;
}

inline int16_t putStep(const Put &step) {
    if (step.perByte) {
        int16_t status = 0;
        for (uint8_t b : step.payload) {
            const uint8_t payload[2] = {b, 0};
            status = put(sdInText, payload);
            if (status != step.expected) return status;
        }
        return status;
    }
    return put(step.type, step.hasPayload ? step.payload.data() : nullptr, step.extra);
}

inline void putAll(std::initializer_list<Put> steps) {
    int index = 0;
    for (const Put &step : steps) {
        EXPECT_EQ(putStep(step), step.expected) << "step " << index << ", type " << step.type;
        ++index;
    }
}

// Puts the script and returns everything the stream then holds.
inline Records streamOf(std::initializer_list<Put> steps) {
    putAll(steps);
    return drain();
}

// Output records by role.
inline Record groupBegin(int16_t kind) { return kindRecord(sdOutGroupBegin, kind); }
inline Record groupEnd(int16_t kind) { return kindRecord(sdOutGroupEnd, kind); }
inline Record preStyle(const SdParaFormat &f) { return paraRecord(sdOutPreStyleParaFormat, f); }
inline Record para(const SdParaFormat &f) { return paraRecord(sdOutParaFormat, f); }
inline Record baseChar(const SdCharFormat &f) { return charRecord(sdOutBaseCharFormat, f); }
inline Record chr(const SdCharFormat &f) { return charRecord(sdOutCharFormat, f); }

// Default formats with a few fields changed.
inline SdCharFormat charWith(const std::function<void(SdCharFormat &)> &change) {
    SdCharFormat f = defaultChar();
    change(f);
    return f;
}
inline SdParaFormat paraWith(const std::function<void(SdParaFormat &)> &change) {
    SdParaFormat f = defaultPara();
    change(f);
    return f;
}

inline Records concat(std::initializer_list<Records> parts) {
    Records all;
    for (const Records &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Fills the window with pass-through records so that exactly `room` bytes
// are left, and returns the records it put.
inline Records fillWindowLeaving(int room) {
    Records filler;
    int target = 65530 - room;
    const Bytes big(544, 0x11), small(10, 0x22), tiny(4, 0x33);
    auto add = [&filler](int16_t type, int16_t out, const Bytes &payload) {
        EXPECT_EQ(put(type, payload.data()), 0);
        filler.push_back(rec(out, payload));
    };
    if (target % 4 == 2) { // a record 401 takes 14 bytes
        add(sdInPass401, sdOutPass401, small);
        target -= 14;
    }
    int big1300 = target / 548; // 548 bytes each; the rest in records 500 of 8
    if ((target - 548 * big1300) % 8 != 0) --big1300;
    for (int i = 0; i < big1300; ++i) add(sdInPass1300, sdOutPass1300, big);
    for (int rest = target - 548 * big1300; rest > 0; rest -= 8) {
        add(sdInPass500, sdOutPass500, tiny);
    }
    EXPECT_EQ(sdLibraryContext.windowFill, 65530 - room);
    return filler;
}

// Fills the spool's write buffer with pass-through records until exactly
// `room` bytes of it are left, spilling the cycle's first record (which goes
// straight to the file) first if nothing has spilled yet.  The window must be
// full.  The next spilled record that does not fit in the room makes the
// engine write the buffer out, so a failure injected into that write-out
// lands on that record's put.
inline Records fillSpoolBufferLeaving(int room) {
    Records filler;
    const SdContext &ctx = sdLibraryContext;
    static const Bytes big(544, 0x44);
    static Bytes data; // a 601's data must outlive its put
    if (ctx.spool == nullptr || ctx.writeOffset == ctx.windowLimit) {
        EXPECT_EQ(put(sdInPass1300, big.data()), 0);
        filler.push_back(rec(sdOutPass1300, big));
    }
    const int target = kSpoolBufferBytes - room;
    while (target - ctx.spoolWriteLength >= 548 + 4) {
        EXPECT_EQ(put(sdInPass1300, big.data()), 0);
        filler.push_back(rec(sdOutPass1300, big));
    }
    const int rest = target - ctx.spoolWriteLength;
    if (rest >= 4) {
        data.assign(static_cast<size_t>(rest - 4), 0x55);
        const SdDataDescriptor descriptor{static_cast<int16_t>(data.size()), data.data()};
        EXPECT_EQ(put(sdInData601, &descriptor), 0);
        filler.push_back(rec(sdOutData601, data));
    }
    EXPECT_EQ(ctx.spoolWriteLength, target);
    return filler;
}

// A pass open for the test, with the fault injector disarmed around it.
class AssemblyPass : public EnginePass {
protected:
    void SetUp() override {
        sdFaultReset();
        EnginePass::SetUp();
    }
    void TearDown() override {
        EnginePass::TearDown();
        sdFaultReset();
    }
};

} // namespace sdtest
