// Movable memory on POSIX: a handle is a small heap record that stays where
// it is while the block it names moves on a resize.
#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/platform.h"

struct SdMemBlockTag {
    void *start;
    uint32_t bytes;
    int32_t lockCount;
};

MemBlock sdOsMemAlloc(uint32_t bytes) {
    if (sdFaultHit(sdFaultAlloc))
        return nullptr;
    auto *block = static_cast<SdMemBlockTag *>(std::malloc(sizeof(SdMemBlockTag)));
    if (block == nullptr)
        return nullptr;
    // malloc(0) may answer nullptr on success; one byte keeps "none" unambiguous.
    block->start = std::malloc(bytes == 0 ? 1 : bytes);
    if (block->start == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->bytes = bytes;
    block->lockCount = 0;
    return block;
}

void *sdOsMemLock(MemBlock block) {
    if (sdFaultHit(sdFaultLock) || block == nullptr)
        return nullptr;
    ++block->lockCount;
    return block->start;
}

void sdOsMemUnlock(MemBlock block) {
    if (block != nullptr && block->lockCount > 0)
        --block->lockCount;
}

MemBlock sdOsMemResize(MemBlock block, uint32_t bytes) {
    if (sdFaultHit(sdFaultResize) || block == nullptr)
        return nullptr;
    // A pinned block may not move, and realloc cannot promise to stay in
    // place: refusing keeps every pointer handed out by a lock valid.
    if (block->lockCount > 0)
        return nullptr;
    void *moved = std::realloc(block->start, bytes == 0 ? 1 : bytes);
    if (moved == nullptr)
        return nullptr;
    block->start = moved;
    block->bytes = bytes;
    return block;
}

uint32_t sdOsMemSize(MemBlock block) { return block == nullptr ? 0 : block->bytes; }

void sdOsMemFree(MemBlock block) {
    if (block == nullptr)
        return;
    std::free(block->start);
    std::free(block);
}
