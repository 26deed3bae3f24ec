// The declared and used font lists: entries of a font id, a resolved id and
// a font body laid end to end in one block per list, found through the
// lists' indexes (font_index.h), or by walking them when there is none.
//
// Every entry's length word is computed here from its name, whatever the
// record handed in carried, so a walk over a list always steps entry by
// entry.  Entries with a negative id can be listed but are never found.
#include "fonts/font_lists.h"

#include <array>
#include <cstring>

#include "fonts/font_index.h"
#include "fonts/font_map.h"
#include "fonts/font_names.h"
#include "stream/record_stream.h"

namespace {

constexpr int16_t kUnresolved = -1;
constexpr int16_t kFallbackFontId = 0;
constexpr int16_t kFirstClassTable = 1;
constexpr int16_t kLastClassTable = 6;
constexpr int16_t kFontRecordBytes = static_cast<int16_t>(sizeof(SdFontRecord));
constexpr int32_t kResolvedIdOffset = 2;

void rewind(SdFontCursor &cursor) { cursor.nextOffset = 0; }
bool nextListEntry(SdFontList &list) {
    return list.cursor.nextOffset < list.cursor.end && sdNextFontEntry(list.cursor, sdFontListMode);
}
bool nextMapEntry(SdFontCursor &table) {
    return table.nextOffset < table.end && sdNextFontEntry(table, sdFontMapMode);
}

// The list's walk found the entry at entryOffset; store its resolved id there.
void storeResolvedId(SdFontList &list, int16_t resolvedId) {
    const int32_t at = list.cursor.entryOffset + kResolvedIdOffset;
    if (at < 0 || at + 2 > sdMemLength(list.cursor.block))
        return;
    auto *payload = static_cast<uint8_t *>(sdMemLock(list.cursor.block));
    if (payload == nullptr)
        return;
    sdPutI16(resolvedId, payload + at);
    sdMemUnlock(list.cursor.block);
}

bool entryMatchesByName(const SdFontBody &body, std::string_view bodyName, const SdFontBody &entry) {
    const std::string_view entryName = sdBodyNameView(&entry);
    if (body.alternates == 0 && entry.alternates == 0)
        return sdNameViewsEqual(bodyName, entryName, 0) == 1;
    return sdAlternateViewsMatch(bodyName, entryName);
}

// One pass of the class search over a map table: the first entry that
// qualifies and names a used font gives that font's id.
template <typename Qualifies>
int16_t searchTableByClass(SdFontCursor &table, SdFontList &used, Qualifies qualifies) {
    rewind(table);
    while (nextMapEntry(table)) {
        if (!qualifies(table.current))
            continue;
        const SdFontBody candidate = table.current;
        const int16_t found = sdFindFontByName(&candidate, used);
        if (found >= 0)
            return found;
    }
    return kUnresolved;
}

} // namespace

int16_t sdInitFontLists(SdContext &ctx) {
    for (SdFontList *list : {&ctx.declaredFonts, &ctx.usedFonts}) {
        sdReleaseFontIndex(*list);
        sdEmptyFontCursor(list->cursor);
        list->cursor.block = sdMemAlloc(0);
        if (list->cursor.block == nullptr)
            return sdErrNoMemory;
    }
    return 0;
}

void sdReleaseFontLists(SdContext &ctx) {
    for (SdFontList *list : {&ctx.declaredFonts, &ctx.usedFonts}) {
        sdReleaseFontIndex(*list);
        sdEmptyFontCursor(list->cursor);
    }
}

int16_t sdAppendFont(const SdFontRecord *record, SdFontList &list) {
    if (record == nullptr)
        return sdErrNoMemory;
    SdFontRecord local;
    std::memcpy(&local, record, sizeof local);
    const SdFontBody body = local.body;
    const size_t nameLength = sdBodyNameView(&body).size();

    std::array<uint8_t, kFontListEntryMax> entry{};
    sdPutI16(local.fontId, entry.data());
    sdPutI16(0, entry.data() + kResolvedIdOffset);
    uint8_t *words = entry.data() + kFontListHeaderBytes;
    sdPutI16(sdFontEntryLengthFor(nameLength), words);
    sdPutI16(body.mapTable, words + 2);
    sdPutI16(body.fontClass, words + 4);
    sdPutI16(body.fontGroup, words + 6);
    sdPutI16(body.fontNumber, words + 8);
    sdPutI16(body.alternates, words + 10);
    std::memcpy(words + kFontWordBytes, sdBodyName(&body), nameLength); // NUL already there
    const int32_t size = kFontListHeaderBytes + kFontEntryMinLength + static_cast<int32_t>(nameLength);

    // A list that lost its block (open could not make it) starts a new one.
    MemBlock block = list.cursor.block != nullptr ? list.cursor.block : sdMemAlloc(0);
    if (block == nullptr)
        return sdErrNoMemory;
    MemBlock grown = sdMemAppend(entry.data(), block, size);
    if (grown == nullptr) {
        if (block != list.cursor.block)
            sdMemFree(block);
        return sdErrNoMemory;
    }
    // The index names entries by offset in the block it was built over.
    if (block != list.cursor.block)
        sdReleaseFontIndex(list);
    list.cursor.block = grown;
    list.cursor.end += size;
    return 0;
}

int16_t sdDeclareFont(SdContext &ctx, void *record) {
    if (record == nullptr)
        return sdErrParam;
    SdFontRecord font;
    std::memcpy(&font, record, sizeof font);
    SdFontBody body = font.body;
    sdNormaliseFont(ctx, &body);
    font.body = body;
    std::memcpy(record, &font, sizeof font);
    // A font that could not be listed is not announced either: the writer
    // would see a font that no lookup or resolution can find.
    const int16_t status = sdAppendFont(&font, ctx.declaredFonts);
    if (status != 0)
        return status;
    return sdAppendRecord(ctx, sdOutFont, &font, kFontRecordBytes);
}

int16_t sdAddUsedFont(SdContext &ctx, const void *record) {
    if (record == nullptr)
        return sdErrParam;
    SdFontRecord font;
    std::memcpy(&font, record, sizeof font);
    return sdAppendFont(&font, ctx.usedFonts);
}

bool sdFindFontById(int16_t fontId, SdFontList &list) {
    if (fontId < 0)
        return false;
    const int16_t indexed = sdIndexedFontById(fontId, list);
    if (indexed >= 0)
        return indexed == 1;
    // The walk the index stands for.
    rewind(list.cursor);
    while (nextListEntry(list)) {
        if (list.cursor.entryId == fontId)
            return true;
    }
    return false;
}

int16_t sdFindFontByName(const SdFontBody *body, SdFontList &list) {
    if (body == nullptr)
        return kUnresolved;
    const SdFontBody wanted = *body; // the body may be a cursor's entry
    const int16_t indexed = sdIndexedFontByName(wanted, list);
    if (indexed != -2)
        return indexed;
    // The walk the index stands for.
    const std::string_view wantedName = sdBodyNameView(&wanted);
    rewind(list.cursor);
    while (nextListEntry(list)) {
        if (list.cursor.entryId < 0)
            continue;
        if (entryMatchesByName(wanted, wantedName, list.cursor.current))
            return list.cursor.entryId;
    }
    return kUnresolved;
}

int16_t sdFindFontByClass(SdContext &ctx, const SdFontBody *body, SdFontList &list) {
    if (body == nullptr)
        return kUnresolved;
    const int16_t tableIndex = body->mapTable;
    if (tableIndex < kFirstClassTable || tableIndex > kLastClassTable)
        return kUnresolved;
    SdFontCursor &table = ctx.fontMap.tables[static_cast<size_t>(tableIndex)];
    if (table.block == nullptr)
        return kUnresolved;
    const int16_t fontClass = body->fontClass;
    const int16_t fontGroup = body->fontGroup;
    // Exact class and group first; the wildcards only when nothing exact is used.
    const int16_t exact = searchTableByClass(table, list, [&](const SdFontBody &entry) {
        return entry.fontClass == fontClass && entry.fontGroup == fontGroup;
    });
    if (exact >= 0)
        return exact;
    return searchTableByClass(table, list, [&](const SdFontBody &entry) {
        return (entry.fontClass == kFontAnyClass || entry.fontClass == fontClass) &&
               (entry.fontGroup == fontGroup || entry.fontGroup == kFontAnyGroup);
    });
}

int16_t sdResolveFont(SdContext &ctx, int16_t fontId) {
    if (fontId < 0)
        return sdErrBadFontId;
    SdFontList &declared = ctx.declaredFonts;
    if (sdFindFontById(fontId, declared)) {
        if (declared.cursor.resolvedId != 0)
            return declared.cursor.resolvedId;
        const SdFontBody body = declared.cursor.current;
        int16_t found = sdFindFontByName(&body, ctx.usedFonts);
        if (found >= 0) {
            storeResolvedId(declared, found);
            return found;
        }
        if (ctx.fontResolverValue != 0)
            return kUnresolved;
        if (body.mapTable >= kFirstClassTable && body.mapTable <= kLastClassTable) {
            found = sdFindFontByClass(ctx, &body, ctx.usedFonts);
            if (found >= 0) {
                storeResolvedId(declared, found);
                return found;
            }
        }
    }
    if (fontId != kFallbackFontId)
        return sdResolveFont(ctx, kFallbackFontId);
    return 0;
}

int16_t sdFillFontLists(SdContext &ctx, int16_t target, int16_t kind) {
    // The status is that of the last step that failed, 0 when none did: a
    // later success must not report a lost font as done.  Every entry taken
    // is still tried, so one failure does not change what else is listed.
    int16_t status = 0;
    int32_t nextSequentialId = 1;
    for (SdFontCursor &table : ctx.fontMap.tables) {
        rewind(table);
        while (nextMapEntry(table)) {
            const SdFontBody &entry = table.current;
            if (entry.fontGroup != kind && entry.fontGroup != kFontAnyGroup)
                continue;
            int32_t id = 0;
            if (kind == sdFontFillSequential)
                id = nextSequentialId++;
            else if (kind == sdFontFillNumbered)
                id = entry.fontNumber;
            if (id < 0 || id > INT16_MAX)
                continue;
            SdFontRecord record{};
            record.fontId = static_cast<int16_t>(id);
            record.body = entry;
            int16_t step;
            if (target == sdFontTargetDeclared) {
                step = sdAppendFont(&record, ctx.declaredFonts);
                // As with record 1001: a font that could not be listed is not
                // announced, or the writer would see a font no lookup finds.
                if (step == 0)
                    step = sdAppendRecord(ctx, sdOutFont, &record, kFontRecordBytes);
            } else if (target == sdFontTargetUsed) {
                step = sdAppendFont(&record, ctx.usedFonts);
            } else {
                status = sdErrBadListKind;
                break; // nothing is added; the next table is looked at all the same
            }
            if (step != 0)
                status = step;
        }
    }
    return status;
}

int16_t sdLookupFont(void *output, int16_t fontId, SdFontList &list) {
    if (output == nullptr)
        return fontId < 0 ? int16_t{sdErrBadFontId} : int16_t{0};
    SdFontBody found{};
    std::memcpy(output, &found, sizeof found);
    if (fontId < 0)
        return sdErrBadFontId;
    if (!sdFindFontById(fontId, list))
        return 0;
    found = list.cursor.current;
    std::string_view name = sdBodyNameView(&found);
    if (found.alternates != 0 && !name.empty()) {
        // A writer is handed one font name: the list's first.
        const size_t cut = name.find(kFontNameSeparator);
        if (cut != std::string_view::npos) {
            char *field = sdBodyName(&found);
            std::memset(field + cut, 0, kFontNameField - cut);
            name = name.substr(0, cut);
        }
        found.alternates = 0;
        found.entryLength = sdFontEntryLengthFor(name.size());
    }
    std::memcpy(output, &found, sizeof found);
    return static_cast<int16_t>(name.size());
}
