// The injector the sweep links in place of the engine's own: it keeps the
// engine's interface (the backends and the tests' calls behave the same)
// and adds the persistent and halving shapes of sweep_injector.h.
#include "faults/sweep_injector.h"

#include <execinfo.h>

#include <algorithm>
#include <array>

namespace {

struct Slot {
    int32_t calls = 0;
    int32_t failAt = 0;     // 0: disarmed
    bool failOnward = false;
    int32_t shortAt = 0;    // 0: disarmed
    int32_t shortMax = -1;  // < 0: half of what is asked
    bool shortOnward = false;
};

struct State {
    std::array<Slot, sdFaultOpCount> slots;
    int32_t liveBlocks = 0;
};

State state;
std::array<sweep::FirstHit, sweep::kHitsKept> hitsSeen;
int hitsSeenCount = 0;

bool validOp(SdFaultOp op) { return op >= 0 && op < sdFaultOpCount; }
Slot &slotOf(SdFaultOp op) { return state.slots[static_cast<size_t>(op)]; }

} // namespace

// Called at every injected failure: a place for a debugger's breakpoint
// when a case is reproduced with --only.
extern "C" [[gnu::noinline]] void sweepFaultFired(int op) {
    asm volatile("" ::"r"(op));
    if (hitsSeenCount < sweep::kHitsKept) {
        sweep::FirstHit &hit = hitsSeen[static_cast<size_t>(hitsSeenCount++)];
        hit.count = backtrace(hit.frames, sweep::FirstHit::kMaxFrames);
    }
}

void sdFaultReset() {
    state.slots = {};
}

void sdFaultFailNth(SdFaultOp op, int32_t nth) {
    if (!validOp(op))
        return;
    Slot &slot = slotOf(op);
    slot.failAt = nth > 0 ? slot.calls + nth : 0;
    slot.failOnward = false;
}

void sdFaultShortNth(SdFaultOp op, int32_t nth, int32_t maxBytes) {
    if (!validOp(op))
        return;
    Slot &slot = slotOf(op);
    slot.shortAt = nth > 0 ? slot.calls + nth : 0;
    slot.shortMax = std::max<int32_t>(maxBytes, 0);
    slot.shortOnward = false;
}

int32_t sdFaultCallCount(SdFaultOp op) {
    return validOp(op) ? slotOf(op).calls : 0;
}

int32_t sdFaultLiveBlocks() {
    return state.liveBlocks;
}

bool sdFaultHit(SdFaultOp op) {
    if (!validOp(op))
        return false;
    Slot &slot = slotOf(op);
    ++slot.calls;
    if (slot.failAt == 0 || slot.calls < slot.failAt)
        return false;
    if (slot.calls == slot.failAt || slot.failOnward) {
        if (!slot.failOnward)
            slot.failAt = 0;
        sweepFaultFired(op);
        return true;
    }
    return false;
}

uint16_t sdFaultLimit(SdFaultOp op, uint16_t requested) {
    if (!validOp(op))
        return requested;
    Slot &slot = slotOf(op);
    if (slot.shortAt == 0 || slot.calls < slot.shortAt)
        return requested;
    if (slot.calls != slot.shortAt && !slot.shortOnward)
        return requested;
    if (!slot.shortOnward)
        slot.shortAt = 0;
    sweepFaultFired(op);
    if (slot.shortMax < 0)
        return static_cast<uint16_t>(requested / 2);
    return static_cast<uint16_t>(std::min<int32_t>(requested, slot.shortMax));
}

void sdFaultNoteBlockMade() {
    ++state.liveBlocks;
}

void sdFaultNoteBlockFreed() {
    --state.liveBlocks;
}

namespace sweep {

const FirstHit &firstHit() {
    static const FirstHit none{};
    return hitsSeenCount > 0 ? hitsSeen[0] : none;
}

int hitsKept() {
    return hitsSeenCount;
}

const FirstHit &hitAt(int index) {
    return hitsSeen[static_cast<size_t>(index)];
}

void arm(SdFaultOp op, int32_t nth, Shape shape) {
    hitsSeenCount = 0;
    if (!validOp(op) || nth <= 0)
        return;
    Slot &slot = slotOf(op);
    slot.failAt = 0;
    slot.failOnward = false;
    slot.shortAt = 0;
    slot.shortOnward = false;
    slot.shortMax = -1;
    switch (shape) {
    case Shape::failOnce:
    case Shape::failFromOn:
        slot.failAt = slot.calls + nth;
        slot.failOnward = shape == Shape::failFromOn;
        break;
    case Shape::shortOnce:
    case Shape::shortFromOn:
        slot.shortAt = slot.calls + nth;
        slot.shortOnward = shape == Shape::shortFromOn;
        break;
    }
}

} // namespace sweep
