// Font list indexes.
//
// By id: an array of 32768 entry offsets, the first entry of each id.
//
// By name: a name matches an entry in one of three ways, and each way has
// keys of its own in one open-addressing table of folded names:
//   whole     an entry without alternatives, by its whole name; found by a
//             body without alternatives;
//   listed    each name of an entry with alternatives; found by the first
//             name of any body;
//   split     each backslash-separated part of an entry without
//             alternatives; found by the first name of a body with them.
// A key holds the first entry that has it; a lookup takes the earlier of its
// two candidates.  Keys are hashed once, when their entry is indexed; a slot
// names its key by position in the entry's name, and a lookup compares the
// key it finds against the list's bytes, so a hash collision never matches.
//
// The list only grows (entries are never changed or removed until it is
// released), so each index is brought up to date by indexing the entries
// appended since the last lookup.  A list is indexed once it is long enough
// for a walk to cost more than a lookup.
#include "fonts/font_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "fonts/font_map.h"
#include "fonts/font_names.h"

namespace {

constexpr size_t kIdCount = 32768;
// A short list is walked: a walk over fewer bytes of entries than this costs
// about what a lookup does, and the index's memory goes only where it pays.
constexpr int32_t kIndexedFromBytes = 512;
constexpr uint32_t kFirstSlotCount = 1024;
constexpr int32_t kNoEntry = -1;
constexpr int32_t kNameOffsetInEntry = kFontListHeaderBytes + kFontWordBytes;

enum KeyKind : uint8_t { kWhole = 1, kListed = 2, kSplit = 3 };

// One slot of the name table; entryOffset < 0 marks it empty.
struct Slot {
    uint32_t hash;
    int32_t entryOffset;
    uint8_t keyStart;
    uint8_t keyLength;
    uint8_t kind;
    uint8_t unused;
};
static_assert(sizeof(Slot) == 12);

constexpr char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

uint32_t hashKey(KeyKind kind, std::string_view key) {
    uint32_t hash = 2166136261u ^ kind;
    for (char c : key) hash = (hash ^ static_cast<uint8_t>(foldCase(c))) * 16777619u;
    return hash;
}

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

Slot *slots(SdFontIndex &index) { return reinterpret_cast<Slot *>(index.nameSlots); }

// The key a slot names, read from the list's locked payload.
std::string_view slotKey(const uint8_t *payload, const Slot &slot) {
    const auto *name = reinterpret_cast<const char *>(payload + slot.entryOffset + kNameOffsetInEntry);
    return std::string_view(name + slot.keyStart, slot.keyLength);
}

void releaseBlock(MemBlock &block) {
    if (block != nullptr) {
        sdMemUnlock(block);
        sdMemFree(block);
    }
    block = nullptr;
}

// A locked block of `bytes`, or nullptr.
void *makeLocked(MemBlock &block, int32_t bytes) {
    block = sdMemAlloc(bytes);
    if (block == nullptr) return nullptr;
    void *at = sdMemLock(block);
    if (at == nullptr) {
        sdMemFree(block);
        block = nullptr;
    }
    return at;
}

void giveUp(SdFontList &list) {
    sdReleaseFontIndex(list);
    list.index.unavailable = 1;
}

// A table of slotCount empty slots in place of the old one, holding its keys.
bool resizeNameTable(SdFontIndex &index, uint32_t slotCount) {
    MemBlock block = nullptr;
    auto *fresh = static_cast<Slot *>(makeLocked(block, static_cast<int32_t>(slotCount * sizeof(Slot))));
    if (fresh == nullptr) return false;
    for (uint32_t i = 0; i < slotCount; ++i) fresh[i].entryOffset = kNoEntry;
    const uint32_t mask = slotCount - 1;
    for (uint32_t i = 0; i < index.nameSlotCount; ++i) {
        const Slot &old = slots(index)[i];
        if (old.entryOffset < 0) continue;
        uint32_t at = old.hash & mask;
        while (fresh[at].entryOffset >= 0) at = (at + 1) & mask;
        fresh[at] = old;
    }
    releaseBlock(index.nameBlock);
    index.nameBlock = block;
    index.nameSlots = reinterpret_cast<uint8_t *>(fresh);
    index.nameSlotCount = slotCount;
    return true;
}

// Adds a key for the entry at entryOffset unless an earlier entry has it.
bool addKey(SdFontIndex &index, const uint8_t *payload, KeyKind kind, int32_t entryOffset,
            std::string_view name, std::string_view key) {
    // Keep the table at most half full.
    if ((index.nameSlotsUsed + 1) * 2 > index.nameSlotCount &&
        !resizeNameTable(index, index.nameSlotCount * 2)) {
        return false;
    }
    const uint32_t hash = hashKey(kind, key);
    const uint32_t mask = index.nameSlotCount - 1;
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        Slot &slot = slots(index)[at];
        if (slot.entryOffset < 0) {
            slot = Slot{hash, entryOffset, static_cast<uint8_t>(key.data() - name.data()),
                        static_cast<uint8_t>(key.size()), kind, 0};
            ++index.nameSlotsUsed;
            return true;
        }
        if (slot.hash == hash && slot.kind == kind && sameKey(slotKey(payload, slot), key)) {
            return true; // the earlier entry keeps it
        }
    }
}

// The entry offset the key holds, or kNoEntry.
int32_t findKey(SdFontIndex &index, const uint8_t *payload, KeyKind kind, std::string_view key) {
    const uint32_t hash = hashKey(kind, key);
    const uint32_t mask = index.nameSlotCount - 1;
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot &slot = slots(index)[at];
        if (slot.entryOffset < 0) return kNoEntry;
        if (slot.hash == hash && slot.kind == kind && sameKey(slotKey(payload, slot), key)) {
            return slot.entryOffset;
        }
    }
}

bool indexEntry(SdFontIndex &index, const uint8_t *payload, const SdFontCursor &walk) {
    const int16_t fontId = walk.entryId;
    // Entries with a negative id are listed but never found.
    if (fontId < 0) return true;
    int32_t &first = index.byId[static_cast<size_t>(fontId)];
    if (first < 0) first = walk.entryOffset;

    const std::string_view name = sdBodyNameView(&walk.current);
    const bool alternates = walk.current.alternates != 0;
    if (!alternates && !addKey(index, payload, kWhole, walk.entryOffset, name, name)) return false;
    const KeyKind partKind = alternates ? kListed : kSplit;
    bool added = true;
    sdForEachAlternate(name, [&](std::string_view part) {
        added = addKey(index, payload, partKind, walk.entryOffset, name, part);
        return !added;
    });
    return added;
}

// Makes the index if there is none and indexes the entries appended since.
// false when the list must be walked instead.
bool bringUpToDate(SdFontList &list) {
    SdFontIndex &index = list.index;
    if (index.unavailable != 0 || list.cursor.block == nullptr) return false;
    if (index.byId == nullptr) {
        if (list.cursor.end < kIndexedFromBytes) return false;
        index.byId = static_cast<int32_t *>(
            makeLocked(index.idBlock, static_cast<int32_t>(kIdCount * sizeof(int32_t))));
        if (index.byId == nullptr || !resizeNameTable(index, kFirstSlotCount)) {
            giveUp(list);
            return false;
        }
        std::fill(index.byId, index.byId + kIdCount, kNoEntry);
        index.nameSlotsUsed = 0;
        index.indexedEnd = 0;
    }
    if (index.indexedEnd == list.cursor.end) return true;

    const auto *payload = static_cast<const uint8_t *>(sdMemLock(list.cursor.block));
    if (payload == nullptr) return false; // unreadable now: indexed at a later lookup
    // A copy of the cursor walks, so the list's own is left as it was.
    SdFontCursor walk = list.cursor;
    walk.nextOffset = index.indexedEnd;
    bool sound = true;
    while (walk.nextOffset < walk.end && sdNextFontEntry(walk, sdFontListMode)) {
        if (!indexEntry(index, payload, walk)) {
            sound = false;
            break;
        }
        index.indexedEnd = walk.nextOffset;
    }
    sdMemUnlock(list.cursor.block);
    if (!sound) {
        giveUp(list);
        return false;
    }
    // A walk stops early only where the entries cannot be read: there the
    // walk of every lookup stops too, so the index may end there as well.
    return true;
}

// Leaves the cursor on the entry at offset, as a walk finding it would.
bool readEntryAt(SdFontList &list, int32_t offset) {
    list.cursor.nextOffset = offset;
    return sdNextFontEntry(list.cursor, sdFontListMode);
}

} // namespace

int16_t sdIndexedFontById(int16_t fontId, SdFontList &list) {
    if (!bringUpToDate(list)) return -1;
    const int32_t offset = fontId >= 0 ? list.index.byId[static_cast<size_t>(fontId)] : kNoEntry;
    if (offset < 0 || offset >= list.index.indexedEnd) {
        list.cursor.nextOffset = list.cursor.end; // where a walk that found nothing ends
        return 0;
    }
    return readEntryAt(list, offset) ? int16_t{1} : int16_t{-1};
}

int16_t sdIndexedFontByName(const SdFontBody &wanted, SdFontList &list) {
    if (!bringUpToDate(list)) return -2;
    const std::string_view name = sdBodyNameView(&wanted);
    const std::string_view first = name.substr(0, name.find(kFontNameSeparator));
    const auto *payload = static_cast<const uint8_t *>(sdMemLock(list.cursor.block));
    if (payload == nullptr) return -2;
    int32_t a;
    int32_t b;
    if (wanted.alternates == 0) {
        a = findKey(list.index, payload, kWhole, name);
        b = findKey(list.index, payload, kListed, first);
    } else {
        a = findKey(list.index, payload, kListed, first);
        b = findKey(list.index, payload, kSplit, first);
    }
    sdMemUnlock(list.cursor.block);
    int32_t offset = a < 0 ? b : (b < 0 ? a : std::min(a, b));
    if (offset < 0 || offset >= list.index.indexedEnd) {
        list.cursor.nextOffset = list.cursor.end;
        return -1;
    }
    if (!readEntryAt(list, offset)) return -2;
    return list.cursor.entryId;
}

void sdReleaseFontIndex(SdFontList &list) {
    SdFontIndex &index = list.index;
    releaseBlock(index.idBlock);
    releaseBlock(index.nameBlock);
    index = SdFontIndex{};
}
