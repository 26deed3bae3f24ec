// Font-name matching: case folding limited to a..z, alternatives lists split
// at backslashes, merging a font's name with a map entry's other names, and
// normalisation of a font body against the font map's tables 1 to 6.
#include "fonts/font_names.h"

#include <array>
#include <cstring>

#include "fonts/font_map.h"

namespace {

constexpr int16_t kFirstSearchedTable = 1;
constexpr int16_t kLastSearchedTable = 6;

// Bytes 128 to 255 are compared exactly, whatever the system's code page.
constexpr char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view boundedName(const char *name) {
    return name == nullptr ? std::string_view{} : std::string_view(name, sdFontNameLength(name));
}

std::string_view firstAlternate(std::string_view list) {
    return list.substr(0, list.find(kFontNameSeparator));
}

// ---------------------------------------------------------------- map index
//
// A table is read once to count its keys and once to fill the index; a key
// is the folded hash of a whole name or of one name of a list.  Entries whose
// keys share a hash share a chain, so a lookup hands out candidates, which
// the matching itself then tries in table order: the first that matches is
// the one a walk of the table would find.

// A short table is walked: a walk over fewer bytes than this costs about what
// an indexed lookup does.
constexpr int32_t kIndexedTableBytes = 512;
constexpr int32_t kNoNode = -1;

struct MapSlot {
    uint32_t hash;
    int32_t first; // node; kNoNode: empty slot
    int32_t last;
};
struct MapNode {
    int32_t entryOffset;
    int32_t next;
};

uint32_t foldedHash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(foldCase(c))) * 16777619u;
    return hash;
}

// Calls visit(hash) once for each distinct key hash of an entry.
template <typename Visit> void forEachKeyHash(const SdFontBody &entry, Visit visit) {
    const std::string_view name = sdBodyNameView(&entry);
    if (entry.alternates == 0) {
        visit(foldedHash(name));
        return;
    }
    std::array<uint32_t, kFontNameMax + 1> seen{};
    size_t seenCount = 0;
    sdForEachAlternate(name, [&](std::string_view part) {
        const uint32_t hash = foldedHash(part);
        for (size_t i = 0; i < seenCount; ++i) {
            if (seen[i] == hash) return false;
        }
        seen[seenCount++] = hash;
        visit(hash);
        return false;
    });
}

MapSlot *mapSlots(SdMapTableIndex &index) { return reinterpret_cast<MapSlot *>(index.bytes); }
MapNode *mapNodes(SdMapTableIndex &index) {
    return reinterpret_cast<MapNode *>(index.bytes + index.slotCount * sizeof(MapSlot));
}

// Walks a copy of the table's cursor over its entries, as a search would.
template <typename Visit> void walkTable(const SdFontCursor &table, Visit visit) {
    SdFontCursor walk = table;
    walk.nextOffset = 0;
    while (walk.nextOffset < walk.end && sdNextFontEntry(walk, sdFontMapMode)) visit(walk);
}

bool makeTableIndex(const SdFontCursor &table, SdMapTableIndex &index) {
    int32_t keys = 0;
    walkTable(table, [&](const SdFontCursor &walk) { forEachKeyHash(walk.current, [&](uint32_t) { ++keys; }); });
    uint32_t slotCount = 16;
    while (slotCount < static_cast<uint32_t>(keys) * 2) slotCount *= 2;
    const int64_t bytes = static_cast<int64_t>(slotCount) * sizeof(MapSlot) +
                          static_cast<int64_t>(keys) * sizeof(MapNode);
    if (bytes > INT32_MAX) return false;
    index.block = sdMemAlloc(static_cast<int32_t>(bytes));
    if (index.block == nullptr) return false;
    index.bytes = static_cast<uint8_t *>(sdMemLock(index.block));
    if (index.bytes == nullptr) {
        sdMemFree(index.block);
        index.block = nullptr;
        return false;
    }
    index.slotCount = slotCount;
    for (uint32_t i = 0; i < slotCount; ++i) mapSlots(index)[i] = MapSlot{0, kNoNode, kNoNode};
    int32_t used = 0;
    const uint32_t mask = slotCount - 1;
    walkTable(table, [&](const SdFontCursor &walk) {
        forEachKeyHash(walk.current, [&](uint32_t hash) {
            if (used >= keys) return; // the table changed between the walks
            MapNode &node = mapNodes(index)[used];
            node = MapNode{walk.entryOffset, kNoNode};
            uint32_t at = hash & mask;
            while (mapSlots(index)[at].first != kNoNode && mapSlots(index)[at].hash != hash) {
                at = (at + 1) & mask;
            }
            MapSlot &slot = mapSlots(index)[at];
            if (slot.first == kNoNode) {
                slot = MapSlot{hash, used, used};
            } else {
                mapNodes(index)[slot.last].next = used;
                slot.last = used;
            }
            ++used;
        });
    });
    index.state = 1;
    return true;
}

// The index of table t, made if it is missing; nullptr when the table is to
// be walked.
SdMapTableIndex *tableIndex(SdContext &ctx, size_t t) {
    SdMapTableIndex &index = ctx.fontMap.indexes[t];
    const SdFontCursor &table = ctx.fontMap.tables[t];
    if (index.state == 0) {
        if (table.block == nullptr || table.end < kIndexedTableBytes) return nullptr;
        if (!makeTableIndex(table, index)) {
            sdReleaseMapIndexes(ctx);
            for (SdMapTableIndex &each : ctx.fontMap.indexes) each.state = -1;
            return nullptr;
        }
    }
    return index.state == 1 ? &index : nullptr;
}

// The first entry of the table the body matches, through the index: its
// candidates in table order, each tried by the matching itself.
bool matchThroughIndex(SdFontCursor &table, SdMapTableIndex &index, SdFontBody *body) {
    const uint32_t hash = foldedHash(sdBodyNameView(body));
    const uint32_t mask = index.slotCount - 1;
    uint32_t at = hash & mask;
    while (mapSlots(index)[at].first != kNoNode && mapSlots(index)[at].hash != hash) at = (at + 1) & mask;
    for (int32_t n = mapSlots(index)[at].first; n != kNoNode; n = mapNodes(index)[n].next) {
        table.nextOffset = mapNodes(index)[n].entryOffset;
        if (!sdNextFontEntry(table, sdFontMapMode)) continue;
        if (sdMatchMapEntry(body, &table.current) == 1) return true;
    }
    table.nextOffset = table.end;
    return false;
}

// Searches one table for the first entry the body matches.
bool matchInTable(SdContext &ctx, int16_t t, SdFontBody *body) {
    SdFontCursor &table = ctx.fontMap.tables[static_cast<size_t>(t)];
    if (SdMapTableIndex *index = tableIndex(ctx, static_cast<size_t>(t))) {
        return matchThroughIndex(table, *index, body);
    }
    table.nextOffset = 0;
    while (table.nextOffset < table.end && sdNextFontEntry(table, sdFontMapMode)) {
        if (sdMatchMapEntry(body, &table.current) == 1)
            return true;
    }
    return false;
}

} // namespace

int16_t sdNameViewsEqual(std::string_view first, std::string_view second, int16_t prefixResult) {
    for (size_t i = 0; i < first.size(); ++i) {
        if (i >= second.size() || foldCase(first[i]) != foldCase(second[i]))
            return 0;
    }
    return second.size() == first.size() ? int16_t{1} : prefixResult;
}

bool sdAlternateViewsMatch(std::string_view firstList, std::string_view secondList) {
    const std::string_view wanted = firstAlternate(firstList);
    return sdForEachAlternate(secondList, [wanted](std::string_view name) {
        return sdNameViewsEqual(wanted, name, 0) == 1;
    });
}

std::string_view sdBodyNameView(const SdFontBody *body) { return boundedName(sdBodyName(body)); }

int16_t sdNamesEqual(const char *first, const char *second, int16_t prefixResult) {
    return sdNameViewsEqual(boundedName(first), boundedName(second), prefixResult);
}

int16_t sdAlternatesMatch(const char *firstList, const char *secondList) {
    return sdAlternateViewsMatch(boundedName(firstList), boundedName(secondList)) ? 1 : 0;
}

int16_t sdMergeAlternates(char *fontName, const char *alternatives) {
    if (fontName == nullptr)
        return 0;
    const std::string_view own = boundedName(fontName);
    // The merged name: the font's own name, then the list's other names.
    std::array<char, kFontNameMax + 1> merged{};
    size_t length = own.size();
    std::memcpy(merged.data(), own.data(), own.size());
    bool matched = false;
    bool tooLong = false;
    sdForEachAlternate(boundedName(alternatives), [&](std::string_view name) {
        if (sdNameViewsEqual(own, name, 0) == 1) {
            matched = true;
            return false;
        }
        if (length + 1 + name.size() > kFontNameMax) {
            tooLong = true;
            return true;
        }
        merged[length] = kFontNameSeparator;
        std::memcpy(merged.data() + length + 1, name.data(), name.size());
        length += 1 + name.size();
        return false;
    });
    // A merge that would pass the longest name a body can carry is not made.
    if (!matched || tooLong)
        return 0;
    std::memcpy(fontName, merged.data(), length);
    fontName[length] = '\0';
    return 1;
}

int16_t sdMatchMapEntry(SdFontBody *body, const SdFontBody *mapEntry) {
    if (body == nullptr || mapEntry == nullptr)
        return 0;
    bool matched;
    if (mapEntry->alternates == 0)
        matched = sdNameViewsEqual(sdBodyNameView(mapEntry), sdBodyNameView(body), 0) == 1;
    else
        matched = sdMergeAlternates(sdBodyName(body), sdBodyName(mapEntry)) == 1;
    if (!matched)
        return 0;
    // The length word follows the name the body now carries, so list walks
    // over copies of it stay sound.
    body->entryLength = sdFontEntryLengthFor(sdBodyNameView(body).size());
    body->mapTable = mapEntry->mapTable;
    body->fontClass = mapEntry->fontClass;
    body->fontGroup = mapEntry->fontGroup;
    body->fontNumber = mapEntry->fontNumber;
    body->alternates = mapEntry->alternates;
    return 1;
}

int16_t sdNormaliseFont(SdContext &ctx, SdFontBody *body) {
    if (body == nullptr)
        return 0;
    const int16_t ownTable = body->mapTable;
    const bool hasOwnTable = ownTable >= kFirstSearchedTable && ownTable <= kLastSearchedTable;
    if (hasOwnTable && matchInTable(ctx, ownTable, body))
        return 1;
    for (int16_t t = kFirstSearchedTable; t <= kLastSearchedTable; ++t) {
        if (hasOwnTable && t == ownTable)
            continue;
        if (matchInTable(ctx, t, body))
            return 2;
    }
    if (body->entryLength == 0)
        body->entryLength = sdFontEntryLengthFor(sdBodyNameView(body).size());
    return 0;
}

void sdReleaseMapIndexes(SdContext &ctx) {
    for (SdMapTableIndex &index : ctx.fontMap.indexes) {
        if (index.block != nullptr) {
            sdMemUnlock(index.block);
            sdMemFree(index.block);
        }
        index = SdMapTableIndex{};
    }
}
