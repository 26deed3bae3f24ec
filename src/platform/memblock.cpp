// Movable memory blocks with a 4-byte length prefix, over the system layer.
#include "platform/memblock.h"

#include <algorithm>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kPrefixBytes = 4;
// A block of this many bytes or more, prefix included, is never made.
constexpr int64_t kBlockLimit = 0x7FFFFFFF;

void storePrefix(unsigned char *blockStart, int32_t length) {
    const auto bits = static_cast<uint32_t>(length);
    blockStart[0] = static_cast<unsigned char>(bits);
    blockStart[1] = static_cast<unsigned char>(bits >> 8);
    blockStart[2] = static_cast<unsigned char>(bits >> 16);
    blockStart[3] = static_cast<unsigned char>(bits >> 24);
}

void *lockOrLatch(MemBlock block) {
    void *start = sdOsMemLock(block);
    if (start == nullptr)
        sdLockFailedLatch = true;
    return start;
}

} // namespace

thread_local bool sdLockFailedLatch SD_FAST_THREAD_LOCAL = false;

MemBlock sdMemAlloc(int32_t length) {
    if (length < 0)
        return nullptr;
    MemBlock block = sdOsMemAlloc(static_cast<uint32_t>(length) + kPrefixBytes);
    if (block == nullptr)
        return nullptr;
    auto *start = static_cast<unsigned char *>(sdOsMemLock(block));
    if (start == nullptr) {
        sdOsMemFree(block);
        return nullptr;
    }
    storePrefix(start, length);
    sdOsMemUnlock(block);
    sdFaultNoteBlockMade();
    return block;
}

void *sdMemLock(MemBlock block) {
    if (block == nullptr)
        return nullptr;
    auto *start = static_cast<unsigned char *>(lockOrLatch(block));
    return start == nullptr ? nullptr : start + kPrefixBytes;
}

void sdMemUnlock(MemBlock block) {
    if (block != nullptr)
        sdOsMemUnlock(block);
}

void sdMemFree(MemBlock block) {
    if (block == nullptr)
        return;
    sdOsMemFree(block);
    sdFaultNoteBlockFreed();
}

int32_t sdMemLength(MemBlock block) {
    if (block == nullptr)
        return 0;
    const void *start = lockOrLatch(block);
    if (start == nullptr)
        return 0;
    const int32_t length = sdGetI32(start);
    sdOsMemUnlock(block);
    return length;
}

MemBlock sdMemAppend(const void *source, MemBlock block, int32_t count) {
    if (block == nullptr)
        return nullptr;
    // The old length is read under a lock of its own: a block whose length
    // cannot be read is not resized, as a length taken for 0 would cut it.
    const void *prefix = lockOrLatch(block);
    if (prefix == nullptr)
        return nullptr;
    const int32_t oldLength = sdGetI32(prefix);
    sdOsMemUnlock(block);
    // Computed wide so that a huge count cannot wrap round to a small length.
    const int64_t newLength = static_cast<int64_t>(oldLength) + count;
    if (newLength < 0 || newLength + kPrefixBytes >= kBlockLimit)
        return nullptr;
    if (count > 0 && source == nullptr)
        return nullptr;
    // A block grows geometrically, so a run of appends copies each byte a
    // bounded number of times; the prefix keeps telling the content's length.
    MemBlock grown = block;
    const int64_t held = static_cast<int64_t>(sdOsMemSize(block)) - kPrefixBytes;
    if (newLength > held) {
        const int64_t largest = kBlockLimit - 1 - kPrefixBytes;
        const int64_t capacity = std::max(newLength, std::min(2 * std::max<int64_t>(held, 0), largest));
        grown = sdOsMemResize(block, static_cast<uint32_t>(capacity + kPrefixBytes));
        if (grown == nullptr)
            return nullptr;
    }
    auto *start = static_cast<unsigned char *>(lockOrLatch(grown));
    if (start == nullptr) {
        // The prefix still gives the old length and the old payload is intact,
        // so the caller keeps a sound block, only with unused room behind it.
        return nullptr;
    }
    storePrefix(start, static_cast<int32_t>(newLength));
    if (count > 0)
        std::memcpy(start + kPrefixBytes + oldLength, source, static_cast<size_t>(count));
    sdOsMemUnlock(grown);
    return grown;
}

bool sdMemEmpty(MemBlock block) {
    if (block == nullptr)
        return false;
    auto *start = static_cast<unsigned char *>(lockOrLatch(block));
    if (start == nullptr)
        return false;
    storePrefix(start, 0);
    sdOsMemUnlock(block);
    return true;
}
