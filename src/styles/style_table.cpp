// The style table and style definition groups.
//
// The table is a MemBlock holding SdStyleEntry values end to end.  Entries
// 0 to styleCount - 1 are complete; while a style definition group is open
// the entry at index styleCount is the one being defined.  The block's
// payload need not be aligned for SdStyleEntry, so entries are always copied
// in and out whole, never addressed in place.
#include "styles/style_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "assembly/format_emission.h"
#include "assembly/formats.h"
#include "assembly/groups.h"
#include "stream/record_stream.h"
#include "styles/style_application.h"
#include "styles/style_effect_cache.h"

namespace {

constexpr int32_t kEntrySize = static_cast<int32_t>(sizeof(SdStyleEntry));
constexpr int16_t kMaxStyleCount = INT16_MAX;

// Entries the table's block holds, complete or not.
int32_t entriesHeld(const SdContext &ctx) {
    if (ctx.styleTable == nullptr) return 0;
    const int32_t length = sdMemLength(ctx.styleTable);
    return length > 0 ? length / kEntrySize : 0;
}

bool loadEntry(const SdContext &ctx, int32_t index, SdStyleEntry &entry) {
    if (index < 0 || index >= entriesHeld(ctx)) return false;
    const auto *base = static_cast<const uint8_t *>(sdMemLock(ctx.styleTable));
    if (base == nullptr) return false;
    std::memcpy(&entry, base + static_cast<size_t>(index) * sizeof(SdStyleEntry),
                sizeof(SdStyleEntry));
    sdMemUnlock(ctx.styleTable);
    return true;
}

bool storeEntry(const SdContext &ctx, int32_t index, const SdStyleEntry &entry) {
    if (index < 0 || index >= entriesHeld(ctx)) return false;
    auto *base = static_cast<uint8_t *>(sdMemLock(ctx.styleTable));
    if (base == nullptr) return false;
    std::memcpy(base + static_cast<size_t>(index) * sizeof(SdStyleEntry), &entry,
                sizeof(SdStyleEntry));
    sdMemUnlock(ctx.styleTable);
    return true;
}

// The entry of the open style definition group, if there is one.
bool loadEntryBeingDefined(const SdContext &ctx, SdStyleEntry &entry) {
    return ctx.styleGroupOpen != 0 && loadEntry(ctx, ctx.styleCount, entry);
}

bool levelInRange(int16_t level) { return level >= 0 && level < kLevelCount; }

// How many payload bytes of a put a style lists, by record type; -1 for a
// type a style does not list.  `isCharacterRecord` marks the character
// formatting and the character style reference.
int16_t listedPayloadBytes(int16_t type, bool &isCharacterRecord) {
    isCharacterRecord = false;
    switch (type) {
    case sdInCharWord102:
    case sdInCharWord103:
    case sdInCharSetBits:
    case sdInCharClearBits:
    case sdInCharWord106:
    case sdInCharColour107:
    case sdInCharStyleRef:
    case sdInCharColour113:
    case sdInCharByte114:
    case sdInCharByte115:
        isCharacterRecord = true;
        return 4;
    case sdInParaWord201:
    case sdInParaWord202:
    case sdInParaWord203:
    case sdInParaWord204:
    case sdInParaWord205:
    case sdInParaWord206:
    case sdInTabRemove:
    case sdInParaWord210:
    case sdInParaWord211:
    case sdInParaAdd203:
    case sdInParaAdd202:
    case sdInParaAdd204:
    case sdInParaStyleRef:
        return 4;
    case sdInTabsClear:
        return 0;
    case sdInTabSet:
        return static_cast<int16_t>(sizeof(SdTabStop));
    case sdInParaBytes218:
        return 8;
    default:
        return -1;
    }
}

int16_t appendKindRecord(SdContext &ctx, int16_t type) {
    const int16_t kind = sdGroupStyleDefinition;
    return sdAppendRecord(ctx, type, &kind, static_cast<int16_t>(sizeof kind));
}

// Writes one record 1101 per record of the style's list: its type, then its
// payload.
int16_t writeListedRecords(SdContext &ctx, const SdStyleEntry &entry) {
    const int32_t walkLength = sdListWalkLength(entry.list);
    SdListRecord record;
    for (int32_t offset = 0; sdReadListRecord(entry.list, walkLength, offset, record);
         offset = record.next) {
        // Every record a style lists carries at most kListPayloadMax bytes;
        // a longer one cannot be a style's, so the list ends there.
        if (record.length > kListPayloadMax) break;
        std::array<uint8_t, 2 + kListPayloadMax> payload{};
        sdPutI16(record.type, payload.data());
        std::memcpy(payload.data() + 2, record.payload.data(), static_cast<size_t>(record.length));
        const int16_t status = sdAppendRecord(ctx, sdOutStyleRecord, payload.data(),
                                              static_cast<int16_t>(record.length + 2));
        if (status < 0) return status;
    }
    return 0;
}

constexpr size_t kStyleIdCount = 65536;
constexpr size_t kIdOffset =
    offsetof(SdStyleEntry, definition) + offsetof(SdStyleDefinition, styleId);

size_t indexSlot(int16_t styleId) { return static_cast<size_t>(styleId + 32768); }

void releaseStyleIndex(SdContext &ctx) {
    if (ctx.styleIndexBlock != nullptr) {
        sdMemUnlock(ctx.styleIndexBlock);
        sdMemFree(ctx.styleIndexBlock);
    }
    ctx.styleIndexBlock = nullptr;
    ctx.styleIndex = nullptr;
    ctx.styleIndexCount = 0;
    ctx.styleIndexUnavailable = 0;
}

// Takes in the entry just completed (the last complete one), whose id the
// caller read from the table: the index is made with the first complete
// entry and follows every later one, so it never reads the table itself.
// Entries never change once complete and the table only grows until close,
// so an id keeps the first entry that carried it.  Without memory for it,
// or should the count ever move otherwise, lookups scan from then on.
void indexCompletedStyle(SdContext &ctx, int16_t styleId) {
    if (ctx.styleIndexUnavailable != 0) return;
    if (ctx.styleIndex == nullptr && ctx.styleCount == 1) {
        ctx.styleIndexBlock = sdMemAlloc(static_cast<int32_t>(kStyleIdCount * sizeof(int16_t)));
        if (ctx.styleIndexBlock != nullptr) {
            ctx.styleIndex = static_cast<int16_t *>(sdMemLock(ctx.styleIndexBlock));
        }
        if (ctx.styleIndex != nullptr) {
            std::fill(ctx.styleIndex, ctx.styleIndex + kStyleIdCount, int16_t{-1});
            ctx.styleIndexCount = 0;
        }
    }
    if (ctx.styleIndex == nullptr || ctx.styleIndexCount != ctx.styleCount - 1) {
        releaseStyleIndex(ctx);
        ctx.styleIndexUnavailable = 1;
        return;
    }
    int16_t &slot = ctx.styleIndex[indexSlot(styleId)];
    if (slot < 0) slot = ctx.styleIndexCount;
    ctx.styleIndexCount = ctx.styleCount;
}

} // namespace

int16_t sdFindStyle(SdContext &ctx, int16_t styleId) {
    if (ctx.styleIndex != nullptr && ctx.styleIndexCount == ctx.styleCount) {
        const int16_t found = ctx.styleIndex[indexSlot(styleId)];
        return found >= 0 ? found : int16_t{sdErrNoSuchStyle};
    }
    // The scan the index stands for.
    int32_t count = ctx.styleCount;
    const int32_t held = entriesHeld(ctx);
    if (count > held) count = held;
    if (count <= 0) return sdErrNoSuchStyle;
    const auto *base = static_cast<const uint8_t *>(sdMemLock(ctx.styleTable));
    if (base == nullptr) return sdErrNoSuchStyle;
    int16_t found = sdErrNoSuchStyle;
    for (int32_t i = 0; i < count; ++i) {
        if (sdGetI16(base + static_cast<size_t>(i) * sizeof(SdStyleEntry) + kIdOffset) == styleId) {
            found = static_cast<int16_t>(i);
            break;
        }
    }
    sdMemUnlock(ctx.styleTable);
    return found;
}

bool sdStyleEntryAt(SdContext &ctx, int16_t index, SdStyleEntry &entry) {
    if (index < 0 || index >= ctx.styleCount) return false;
    return loadEntry(ctx, index, entry);
}

int16_t sdBeginStyleGroup(SdContext &ctx) {
    // Style definitions do not nest: a second one changes nothing.
    if (ctx.styleGroupOpen != 0) return sdErrNestedStyle;
    if (ctx.currentLevel < 0) return sdErrUnbalanced;
    if (ctx.currentLevel >= kLevelCount - 1) {
        ctx.currentLevel = kLevelCount;
        return sdErrTooDeep;
    }
    ctx.currentLevel = static_cast<int16_t>(ctx.currentLevel + 1);
    const auto level = static_cast<size_t>(ctx.currentLevel);

    if (const int16_t status = sdFlushText(ctx); status < 0) return status;
    if (const int16_t status = sdFlushDocSettings(ctx); status < 0) return status;
    if (const int16_t status = appendKindRecord(ctx, sdOutGroupBegin); status < 0) return status;

    // The style count is a signed 16-bit number: a table that holds as many
    // styles as it can count takes no more.
    if (ctx.styleCount >= kMaxStyleCount) return sdErrNoMemory;

    SdBlockGuard list(sdMemAlloc(0));
    if (list.get() == nullptr) return sdErrNoMemory;
    if (ctx.styleTable == nullptr) {
        ctx.styleTable = sdMemAlloc(0);
        if (ctx.styleTable == nullptr) return sdErrNoMemory;
    }
    SdStyleEntry entry{};
    entry.list = list.get();
    const MemBlock grown = sdMemAppend(&entry, ctx.styleTable, kEntrySize);
    if (grown == nullptr) return sdErrNoMemory;
    ctx.styleTable = grown;
    list.release();
    ctx.styleGroupOpen = 1;
    ctx.styleGroupLevel = ctx.currentLevel;

    const MemBlock levelList = sdMemAlloc(0);
    if (levelList == nullptr) return sdErrNoMemory;
    sdMemFree(ctx.levelList[level]);
    ctx.levelList[level] = levelList;

    ctx.groupKind[level] = sdGroupStyleDefinition;
    ctx.currentCharFormat[level] = kDefaultCharFormat;
    ctx.currentParaFormat[level] = kDefaultParaFormat;
    return 0;
}

void sdDefineStyle(SdContext &ctx, const void *definition) {
    SdStyleEntry entry;
    if (definition == nullptr || !loadEntryBeingDefined(ctx, entry)) return;
    std::memcpy(&entry.definition, definition, sizeof(SdStyleDefinition));
    const uint16_t flags = entry.definition.styleFlags;
    if ((flags & (SD_STYLE_FLAG_LISTED | SD_STYLE_FLAG_BASED_ON)) == 0) {
        if (entry.definition.styleType == kParagraphStyle) {
            entry.formatFlags = static_cast<int16_t>(entry.formatFlags | kCapturedParaFormat);
        } else if (entry.definition.styleType == kCharacterStyle) {
            entry.formatFlags = static_cast<int16_t>(entry.formatFlags | kCapturedCharFormat);
        }
    }
    storeEntry(ctx, ctx.styleCount, entry);
}

int16_t sdCollectStyleRecord(SdContext &ctx, int16_t type, const void *payload) {
    bool isCharacterRecord = false;
    const int16_t length = listedPayloadBytes(type, isCharacterRecord);
    if (length < 0) return 0;
    if (length > 0 && payload == nullptr) return 0;
    SdStyleEntry entry;
    if (!loadEntryBeingDefined(ctx, entry)) return 0;

    if (isCharacterRecord && (entry.formatFlags & kCapturedParaFormat) != 0 &&
        (entry.formatFlags & kCapturedCharFormat) == 0) {
        entry.formatFlags = static_cast<int16_t>(entry.formatFlags | kCapturedCharFormat);
        storeEntry(ctx, ctx.styleCount, entry);
    }
    // A style that captures formats gets the record's effect from the
    // level's formats at the group's end.
    if (entry.formatFlags != 0) return 0;

    const int16_t status =
        sdAppendListRecord(type, length, payload, entry.list, &entry.listLength);
    if (status == 0) storeEntry(ctx, ctx.styleCount, entry);
    return status;
}

int16_t sdEndStyleGroup(SdContext &ctx) {
    // With no style definition group open the record is an ordinary group
    // end of that kind.  With one open it ends the style at whatever level
    // is current: the end record's own kind decides, not the level's.
    if (ctx.styleGroupOpen == 0 || !levelInRange(ctx.currentLevel)) {
        return sdEndGroup(ctx, sdGroupStyleDefinition);
    }
    SdStyleEntry entry;
    if (!loadEntryBeingDefined(ctx, entry)) return sdEndGroup(ctx, sdGroupStyleDefinition);
    const auto level = static_cast<size_t>(ctx.currentLevel);

    if ((entry.formatFlags & kCapturedParaFormat) != 0) {
        entry.paraFormat = ctx.currentParaFormat[level];
    }
    if ((entry.formatFlags & kCapturedCharFormat) != 0) {
        entry.charFormat = ctx.currentCharFormat[level];
    }
    storeEntry(ctx, ctx.styleCount, entry);

    int16_t status = sdAppendRecord(ctx, sdOutStyleDefinition, &entry.definition,
                                    static_cast<int16_t>(sizeof(SdStyleDefinition)));
    if (status < 0) return status;
    if ((entry.formatFlags & kCapturedParaFormat) != 0) {
        status = sdAppendRecord(ctx, sdOutParaFormat, &entry.paraFormat,
                                static_cast<int16_t>(sizeof(SdParaFormat)));
        if (status < 0) return status;
    }
    if ((entry.formatFlags & kCapturedCharFormat) != 0) {
        status = sdAppendRecord(ctx, sdOutCharFormat, &entry.charFormat,
                                static_cast<int16_t>(sizeof(SdCharFormat)));
        if (status < 0) return status;
    }
    status = writeListedRecords(ctx, entry);
    if (status < 0) return status;
    status = appendKindRecord(ctx, sdOutGroupEnd);
    if (status < 0) return status;

    sdMemFree(ctx.levelList[level]);
    ctx.levelList[level] = nullptr;
    ctx.localStyleFlags[level] = 0;
    ctx.currentLevel = static_cast<int16_t>(ctx.currentLevel - 1);
    ctx.styleGroupOpen = 0;
    if (ctx.currentLevel < 0) return sdErrUnbalanced;
    ctx.styleCount = static_cast<int16_t>(ctx.styleCount + 1);
    indexCompletedStyle(ctx, entry.definition.styleId); // without one, lookups scan
    sdNoteStyleCompleted(ctx); // it may carry an id some kept effect found missing
    return 0;
}

void sdReleaseStyleTable(SdContext &ctx) {
    // Every entry the block holds owns a list: the complete ones and the
    // one being defined.
    const int32_t held = entriesHeld(ctx);
    for (int32_t i = 0; i < held; ++i) {
        SdStyleEntry entry;
        if (loadEntry(ctx, i, entry)) sdMemFree(entry.list);
    }
    sdMemFree(ctx.styleTable);
    ctx.styleTable = nullptr;
    ctx.styleCount = 0;
    releaseStyleIndex(ctx);
    sdReleaseStyleEffects(ctx);
    ctx.styleGroupOpen = 0;
    ctx.styleGroupLevel = 0;
}
