// The fault sweep's own build of the test-only fault injector: the same
// hooks the backends call, plus the two failure shapes a sweep needs that
// a single armed call cannot give: every call of a kind failing from the
// nth on (memory or disk gone for good), and a transfer cut to half of
// what was asked.
#pragma once

#include <cstdint>

#include "platform/fault_injection.h"

namespace sweep {

enum class Shape {
    failOnce,       // the nth call fails, the rest succeed
    failFromOn,     // the nth call and every later one fail
    shortOnce,      // the nth read or write moves half of what it was asked
    shortFromOn,    // the nth read or write and every later one do
};

// Disarms op and arms it in the shape given, counting from the next call.
void arm(SdFaultOp op, int32_t nth, Shape shape);

// The return addresses of the call stack at an injected failure, for
// telling where it hit.
struct FirstHit {
    static constexpr int kMaxFrames = 24;
    void *frames[kMaxFrames];
    int count = 0;
};
// The first failure injected since the last arm (count 0 when none was).
const FirstHit &firstHit();
// The first few failures injected since the last arm, in order (a failure
// that lasts hits many places).
constexpr int kHitsKept = 16;
int hitsKept();
const FirstHit &hitAt(int index);

} // namespace sweep
