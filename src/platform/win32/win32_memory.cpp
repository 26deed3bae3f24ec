// Movable memory on Windows: a handle is the HGLOBAL of a GMEM_MOVEABLE
// block, which the kernel keeps valid while the block itself moves.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace {

HGLOBAL toGlobal(MemBlock block) { return static_cast<HGLOBAL>(block); }
MemBlock toBlock(HGLOBAL global) { return static_cast<MemBlock>(global); }

// A movable block of zero bytes is born discarded and cannot be locked;
// one byte keeps every block the kernel hands out lockable.
SIZE_T kernelBytes(uint32_t bytes) { return bytes == 0 ? 1 : bytes; }

} // namespace

MemBlock sdOsMemAlloc(uint32_t bytes) {
    if (sdFaultHit(sdFaultAlloc))
        return nullptr;
    return toBlock(GlobalAlloc(GMEM_MOVEABLE, kernelBytes(bytes)));
}

void *sdOsMemLock(MemBlock block) {
    if (block == nullptr || sdFaultHit(sdFaultLock))
        return nullptr;
    return GlobalLock(toGlobal(block));
}

void sdOsMemUnlock(MemBlock block) {
    // The kernel ignores an unlock of a block with no pins left.
    if (block != nullptr)
        GlobalUnlock(toGlobal(block));
}

MemBlock sdOsMemResize(MemBlock block, uint32_t bytes) {
    if (block == nullptr || sdFaultHit(sdFaultResize))
        return nullptr;
    // The kernel would move a pinned block and leave its lock's pointer
    // dangling; refusing keeps every pointer handed out by a lock valid.
    if ((GlobalFlags(toGlobal(block)) & GMEM_LOCKCOUNT) != 0)
        return nullptr;
    return toBlock(GlobalReAlloc(toGlobal(block), kernelBytes(bytes), GMEM_MOVEABLE));
}

uint32_t sdOsMemSize(MemBlock block) {
    // The kernel may round a block up; what it reports is all usable.
    return block == nullptr ? 0 : static_cast<uint32_t>(GlobalSize(toGlobal(block)));
}

void sdOsMemFree(MemBlock block) {
    if (block != nullptr)
        GlobalFree(toGlobal(block));
}
