// Structures shared by the whole fonts subsystem: the cursor that walks a
// block of font entries, the two font lists and the seven-table font map.
#pragma once

#include <array>
#include <cstdint>

#include "platform/memblock.h"
#include "qvsdm.h"

// Walking state over a block of font entries (map mode: packed map entries;
// list mode: each entry has a 4-byte id/resolved-id header before its body).
struct SdFontCursor {
    int32_t entryOffset = 0; // offset of the entry read last
    int32_t nextOffset = 0;  // offset of the entry to read next
    int32_t end = 0;         // bytes of entries in the block
    MemBlock block = nullptr;
    int16_t entryId = 0;     // list mode: font id of the entry read last
    int16_t resolvedId = 0;  // list mode: its resolved id
    SdFontBody current{};    // the entry read last
};

enum : int16_t { sdFontListMode = 0, sdFontMapMode = 1 };

// A font list: a cursor over a block of list entries, walked in list mode.
struct SdFontList {
    SdFontCursor cursor;
};

constexpr int kFontMapTables = 7;

struct SdFontMap {
    std::array<SdFontCursor, kFontMapTables> tables;
};
