// Placeholder until this subsystem is built.
#include "platform/memblock.h"
#include <cstring>

int16_t sdGetI16(const void *at) { int16_t v; std::memcpy(&v, at, 2); return v; }
int32_t sdGetI32(const void *at) { int32_t v; std::memcpy(&v, at, 4); return v; }
void sdPutI16(int32_t value, void *at) { int16_t v = static_cast<int16_t>(value); std::memcpy(at, &v, 2); }
MemBlock sdMemAlloc(int32_t) { return nullptr; }
void *sdMemLock(MemBlock) { return nullptr; }
void sdMemUnlock(MemBlock) {}
void sdMemFree(MemBlock) {}
int32_t sdMemLength(MemBlock) { return 0; }
MemBlock sdMemAppend(const void *, MemBlock, int32_t) { return nullptr; }
