// Movable memory blocks: every dynamic allocation of the engine.
//
// A block carries its payload length in a 4-byte little-endian prefix; the
// payload follows.  Blocks are named by handle, and a handle survives a
// resize.  A payload pointer exists only between a lock and its unlock.
#pragma once

#include <cstdint>

struct SdMemBlockTag;
using MemBlock = SdMemBlockTag *; // nullptr is "none"

MemBlock sdMemAlloc(int32_t length);
void *sdMemLock(MemBlock block);   // payload pointer, or nullptr
void sdMemUnlock(MemBlock block);  // unlocking an unlocked block does nothing
void sdMemFree(MemBlock block);    // nullptr is ignored
int32_t sdMemLength(MemBlock block);
// Grows the block by count bytes copied from source; returns the handle to
// keep from now on, or nullptr (the block given is then untouched).
MemBlock sdMemAppend(const void *source, MemBlock block, int32_t count);
// Sets the block's length to 0 and keeps the room it holds, so it fills
// again without a new allocation.  False, the block untouched, when it
// cannot be locked.
bool sdMemEmpty(MemBlock block);

// A lock of a live block that the system refused.  Callers deep in the
// engine take such a block for an empty or missing one; the latch carries
// the refusal out to the export, which then answers sdErrNoMemory instead of
// a success built on a partial read.  Each export starts its own latch and
// gives the caller's back when it returns, so a put made from inside a get's
// refill callback neither hides nor takes over the get's refusals.
//
// Latched per thread: each export call scopes it, and a call runs on one
// thread, so passes driven on different threads never see each other's.
// Every put outside the quick text way passes it twice, so it is inline and,
// on ELF, reached directly (initial-exec), not through a lookup call.
#if defined(__ELF__)
#define SD_FAST_THREAD_LOCAL __attribute__((tls_model("initial-exec")))
#else
#define SD_FAST_THREAD_LOCAL
#endif
extern thread_local bool sdLockFailedLatch SD_FAST_THREAD_LOCAL;

inline bool sdMemLockFailed() { return sdLockFailedLatch; }
class SdLockFailureScope {
public:
    SdLockFailureScope() : outer_(sdLockFailedLatch) { sdLockFailedLatch = false; }
    SdLockFailureScope(const SdLockFailureScope &) = delete;
    SdLockFailureScope &operator=(const SdLockFailureScope &) = delete;
    ~SdLockFailureScope() { sdLockFailedLatch = outer_; }
private:
    bool outer_;
};

// Little-endian fields at any address; inline, since every record's header
// and every put's value goes through them.
inline int16_t sdGetI16(const void *at) {
    const auto *bytes = static_cast<const unsigned char *>(at);
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

inline int32_t sdGetI32(const void *at) {
    const auto *bytes = static_cast<const unsigned char *>(at);
    const uint32_t bits = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                          (static_cast<uint32_t>(bytes[2]) << 16) |
                          (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(bits);
}

inline void sdPutI16(int32_t value, void *at) {
    auto *bytes = static_cast<unsigned char *>(at);
    const auto bits = static_cast<uint32_t>(value);
    bytes[0] = static_cast<unsigned char>(bits);
    bytes[1] = static_cast<unsigned char>(bits >> 8);
}

// Releases a block on every path out of a scope.
class SdBlockGuard {
public:
    explicit SdBlockGuard(MemBlock block) : block_(block) {}
    SdBlockGuard(const SdBlockGuard &) = delete;
    SdBlockGuard &operator=(const SdBlockGuard &) = delete;
    ~SdBlockGuard() { sdMemFree(block_); }
    MemBlock get() const { return block_; }
    void reset(MemBlock block) { block_ = block; }
    MemBlock release() { MemBlock b = block_; block_ = nullptr; return b; }
private:
    MemBlock block_;
};
