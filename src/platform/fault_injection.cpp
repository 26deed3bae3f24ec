// Test-only fault injector: armed failures and call counts per operation.
#ifdef QVSDM_FAULT_INJECTION

#include "platform/fault_injection.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace {

struct SdFaultSlot {
    int32_t calls;
    int32_t failAt;   // call number that fails, 0 when disarmed
    int32_t shortAt;  // call number that moves fewer bytes, 0 when disarmed
    int32_t shortMax;
};

// Test-build-only state: the one global besides the library context.
// Passes on several threads reach it at once, so every access holds the
// lock; call numbers then count the calls of all threads together.
struct SdFaultState {
    std::array<SdFaultSlot, sdFaultOpCount> slots;
    int32_t liveBlocks;
};

SdFaultState sdFaultState{};
std::mutex sdFaultMutex;

bool validOp(SdFaultOp op) { return op >= 0 && op < sdFaultOpCount; }

SdFaultSlot &slotOf(SdFaultOp op) { return sdFaultState.slots[static_cast<size_t>(op)]; }

} // namespace

void sdFaultReset() {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    sdFaultState.slots = {};
}

void sdFaultFailNth(SdFaultOp op, int32_t nth) {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    if (!validOp(op))
        return;
    SdFaultSlot &slot = slotOf(op);
    slot.failAt = nth > 0 ? slot.calls + nth : 0;
}

void sdFaultShortNth(SdFaultOp op, int32_t nth, int32_t maxBytes) {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    if (!validOp(op))
        return;
    SdFaultSlot &slot = slotOf(op);
    slot.shortAt = nth > 0 ? slot.calls + nth : 0;
    slot.shortMax = std::max<int32_t>(maxBytes, 0);
}

int32_t sdFaultCallCount(SdFaultOp op) {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    return validOp(op) ? slotOf(op).calls : 0;
}

int32_t sdFaultLiveBlocks() {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    return sdFaultState.liveBlocks;
}

bool sdFaultHit(SdFaultOp op) {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    if (!validOp(op))
        return false;
    SdFaultSlot &slot = slotOf(op);
    ++slot.calls;
    if (slot.failAt != 0 && slot.calls == slot.failAt) {
        slot.failAt = 0;
        return true;
    }
    return false;
}

uint16_t sdFaultLimit(SdFaultOp op, uint16_t requested) {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    if (!validOp(op))
        return requested;
    SdFaultSlot &slot = slotOf(op);
    if (slot.shortAt == 0 || slot.calls != slot.shortAt)
        return requested;
    slot.shortAt = 0;
    return static_cast<uint16_t>(std::min<int32_t>(requested, slot.shortMax));
}

void sdFaultNoteBlockMade() {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    ++sdFaultState.liveBlocks;
}

void sdFaultNoteBlockFreed() {
    const std::lock_guard<std::mutex> hold(sdFaultMutex);
    --sdFaultState.liveBlocks;
}

#endif
