// Structures shared by the whole fonts subsystem: the cursor that walks a
// block of font entries, the two font lists and the seven-table font map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Lookups into one font list without walking it: the first entry with each
// font id, and the first entry each name matches as the name matching
// compares them (see font_index.h).  Made at the list's first lookup and
// brought up to date at each later one; released with the list.
struct SdFontIndex {
    MemBlock idBlock = nullptr;    // 32768 entry offsets (-1: none), by font id
    int32_t *byId = nullptr;
    MemBlock nameBlock = nullptr;  // open-addressing table of name keys
    uint8_t *nameSlots = nullptr;
    uint32_t nameSlotCount = 0;    // a power of two
    uint32_t nameSlotsUsed = 0;
    int32_t indexedEnd = 0;        // list bytes the index covers
    int16_t unavailable = 0;       // no memory for it: lookups walk the list
};

// A font list: a cursor over a block of list entries, walked in list mode.
struct SdFontList {
    SdFontCursor cursor;
    SdFontIndex index;
};

constexpr int kFontMapTables = 7;

// Lookups of a font-map table by the name a body matches it with: for each
// hash of a whole name (entries without alternatives) or of one name of a
// list (entries with them), the entries that carry it, in table order.
// Made at a table's first normalisation, released at close.
struct SdMapTableIndex {
    MemBlock block = nullptr;   // slots, then nodes
    uint8_t *bytes = nullptr;
    uint32_t slotCount = 0;     // a power of two
    int16_t state = 0;          // 0: not made yet; 1: made; -1: the table is walked
};

struct SdFontMap {
    std::array<SdFontCursor, kFontMapTables> tables;
    std::array<SdMapTableIndex, kFontMapTables> indexes;
};

// Layout of a font entry's body: six 16-bit words, then the name and its NUL.
constexpr int32_t kFontWordBytes = 12;
constexpr int32_t kFontEntryMinLength = kFontWordBytes + 1; // an empty name's NUL
constexpr size_t kFontNameMax = 255;                       // characters, NUL not counted
constexpr size_t kFontNameField = sizeof(SdFontBody::name);
// A list entry carries the font id and the resolved id before its body.
constexpr int32_t kFontListHeaderBytes = 4;
constexpr int32_t kFontListEntryMax =
    kFontListHeaderBytes + kFontEntryMinLength + static_cast<int32_t>(kFontNameMax);

// Wildcards of a map entry, and the separator of an alternatives list.
constexpr int16_t kFontAnyClass = 2;
constexpr int16_t kFontAnyGroup = 4;
constexpr char kFontNameSeparator = '\\';

// The name field of a body.  The field has byte alignment, so a plain byte
// pointer into the packed body is sound.
inline char *sdBodyName(SdFontBody *body) {
    return reinterpret_cast<char *>(body) + offsetof(SdFontBody, name);
}
inline const char *sdBodyName(const SdFontBody *body) {
    return reinterpret_cast<const char *>(body) + offsetof(SdFontBody, name);
}

// Characters of a name held in a 256-byte field: up to its NUL, and a field
// without one ends at byte 255, so nothing behind the field is ever read.
inline size_t sdFontNameLength(const char *field) {
    const void *nul = std::memchr(field, '\0', kFontNameMax);
    return nul == nullptr ? kFontNameMax : static_cast<size_t>(static_cast<const char *>(nul) - field);
}

// The entry length a body with a name of this many characters must carry.
inline int16_t sdFontEntryLengthFor(size_t nameLength) {
    return static_cast<int16_t>(kFontEntryMinLength + static_cast<int32_t>(nameLength));
}
