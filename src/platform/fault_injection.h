// Test-only fault injector of the operating-system layer.
//
// In test builds (QVSDM_FAULT_INJECTION) every backend call asks it whether
// to fail, so tests can make the Nth allocation, resize, lock, open, create,
// read, write, seek, close or delete fail, or make a read or write short.
// A short read stands for one the system cuts short: the backend's first
// system call moves at most that many bytes and the read goes on.
// Making a temporary file counts as a create.  In release builds the hooks compile to nothing.
#pragma once

#include <cstdint>

enum SdFaultOp : int {
    sdFaultAlloc,
    sdFaultResize,
    sdFaultLock,
    sdFaultOpen,
    sdFaultCreate,
    sdFaultRead,
    sdFaultWrite,
    sdFaultSeek,
    sdFaultClose,
    sdFaultDelete,
    sdFaultOpCount
};

#ifdef QVSDM_FAULT_INJECTION

// Disarms everything and restarts every call counter at 0.  The count of
// live blocks is a fact about the heap, not an armed fault: it is kept.
void sdFaultReset();
// The nth call of op from now on (1 = the very next) fails.  nth <= 0 disarms.
void sdFaultFailNth(SdFaultOp op, int32_t nth);
// The nth call of op from now on (a read or write) moves at most maxBytes.
void sdFaultShortNth(SdFaultOp op, int32_t nth, int32_t maxBytes);
// Calls of op seen since the last reset.
int32_t sdFaultCallCount(SdFaultOp op);
// Blocks made by sdMemAlloc and not yet released by sdMemFree.
int32_t sdFaultLiveBlocks();

// Backend hooks: count the call; true when it must fail.
bool sdFaultHit(SdFaultOp op);
// Backend hook for reads and writes, after sdFaultHit: the byte count to
// actually move (requested, unless a short transfer is armed).
uint16_t sdFaultLimit(SdFaultOp op, uint16_t requested);

// Portable-layer hooks keeping the live-block count.
void sdFaultNoteBlockMade();
void sdFaultNoteBlockFreed();

#else

inline bool sdFaultHit(SdFaultOp) { return false; }
inline uint16_t sdFaultLimit(SdFaultOp, uint16_t requested) { return requested; }
inline void sdFaultNoteBlockMade() {}
inline void sdFaultNoteBlockFreed() {}

#endif

// sdFaultLimit for a transfer of any width: what it may move is what was
// asked, unless a short transfer is armed; one armed to 65535 bytes or more
// does not cut a transfer wider than that.
inline uint32_t sdFaultLimitWide(SdFaultOp op, uint32_t requested) {
    if (requested <= 0xFFFFu) return sdFaultLimit(op, static_cast<uint16_t>(requested));
    const uint16_t limited = sdFaultLimit(op, 0xFFFFu);
    return limited < 0xFFFFu ? limited : requested;
}
