// Style references inside the document: 216, 110 and 111.
//
// A reference changes the current level's current formats and sets the
// level's local-style flags, through which the next character-format write
// tells the writer where a character style begins (201) or ends (202).
#include "styles/style_references.h"

#include <cstring>

#include "assembly/format_emission.h"
#include "styles/style_application.h"
#include "styles/style_table.h"

namespace {

constexpr int16_t kValuePayloadBytes = 4;

bool levelInRange(int16_t level) { return level >= 0 && level < kLevelCount; }

bool inStyleDefinition(const SdContext &ctx, size_t level) {
    return ctx.groupKind[level] == sdGroupStyleDefinition;
}

// Writes a pending style begin or end and the text put after it, so the
// reference that follows starts cleanly.
int16_t writePendingStyleRecords(SdContext &ctx, size_t level) {
    if (ctx.localStyleFlags[level] != 0) {
        if (const int16_t status = sdWriteCharFormat(ctx); status < 0) return status;
    }
    if (ctx.textCount > 0) {
        if (const int16_t status = sdFlushText(ctx); status < 0) return status;
    }
    return 0;
}

// Rebuilds a character format from the level's record list.  Like
// sdInterpretList, except that a 113 sets colour113 too: the list holds the
// paragraph's direct formatting, which a rebuild must not lose.
void replayLevelList(SdContext &ctx, SdRecordList list, SdParaFormat *para, SdCharFormat *chr) {
    const int32_t walkLength = sdListWalkLength(list);
    SdListRecord record;
    for (int32_t offset = 0; sdReadListRecord(list, walkLength, offset, record);
         offset = record.next) {
        if (record.type == sdInCharColour113) {
            chr->colour113 = static_cast<uint32_t>(sdGetI32(record.payload.data()));
            continue;
        }
        if (sdInterpretRecord(ctx, record.type, record.payload.data(), para, chr) != 0) return;
    }
}

} // namespace

int16_t sdApplyParaStyleRef(SdContext &ctx, const void *payload) {
    if (payload == nullptr || !levelInRange(ctx.currentLevel)) return 0;
    const auto level = static_cast<size_t>(ctx.currentLevel);
    // Inside a style definition the reference is only collected.
    if (inStyleDefinition(ctx, level)) return 0;
    const int16_t styleId = sdGetI16(payload);
    // A character style begin or end still waiting is dropped.
    ctx.localStyleId[level] = styleId;
    ctx.localStyleFlags[level] = 0;
    if (sdFindStyle(ctx, styleId) < 0) return 0;
    SdParaFormat &para = ctx.currentParaFormat[level];
    sdApplyStyle(ctx, styleId, &para, &ctx.currentCharFormat[level]);
    para.styleApplied = 1;
    para.styleId = styleId;
    return 0;
}

int16_t sdApplyCharStyleRef(SdContext &ctx, const void *payload) {
    if (payload == nullptr || !levelInRange(ctx.currentLevel)) return 0;
    const auto level = static_cast<size_t>(ctx.currentLevel);
    if (inStyleDefinition(ctx, level)) return 0;
    const int16_t styleId = sdGetI16(payload);
    if (sdFindStyle(ctx, styleId) < 0) return 0;
    if (const int16_t status = writePendingStyleRecords(ctx, level); status < 0) return status;
    ctx.localStyleId[level] = styleId;
    ctx.localStyleFlags[level] = static_cast<int16_t>(ctx.localStyleFlags[level] |
                                                      kLocalStyleBeginPending);
    sdApplyStyle(ctx, styleId, &ctx.currentParaFormat[level], &ctx.currentCharFormat[level]);
    return 0;
}

int16_t sdRemoveCharStyle(SdContext &ctx, const void *payload) {
    if (payload == nullptr || !levelInRange(ctx.currentLevel)) return 0;
    const auto level = static_cast<size_t>(ctx.currentLevel);
    const int16_t styleId = sdGetI16(payload);
    if (const int16_t status = writePendingStyleRecords(ctx, level); status < 0) return status;

    const SdRecordList list = ctx.levelList[level];
    sdDisableListRecord(list, sdInCharStyleRef, payload);
    ctx.currentCharFormat[level] = ctx.paraStartCharFormat[level];
    // The replay may apply paragraph styles too; their paragraph formats
    // are thrown away.
    SdParaFormat scratch = ctx.currentParaFormat[level];
    replayLevelList(ctx, list, &scratch, &ctx.currentCharFormat[level]);

    ctx.localStyleFlags[level] = kLocalStyleEndPending;
    ctx.localStyleId[level] = styleId;
    return 0;
}

int16_t sdDisableListRecord(SdRecordList list, int16_t type, const void *payload) {
    if (list == nullptr || payload == nullptr) return 0;
    std::array<uint8_t, kListPayloadMax> given{};
    std::memcpy(given.data(), payload, kValuePayloadBytes);
    const int32_t walkLength = sdListWalkLength(list);
    SdListRecord record;
    for (int32_t offset = 0; sdReadListRecord(list, walkLength, offset, record);
         offset = record.next) {
        // Only a record no longer than the given payload can match it.
        if (record.type != type || record.length > kValuePayloadBytes) continue;
        if (std::memcmp(record.payload.data(), given.data(), static_cast<size_t>(record.length)) !=
            0) {
            continue;
        }
        auto *base = static_cast<uint8_t *>(sdMemLock(list));
        if (base != nullptr) {
            sdPutI16(0, base + record.offset);
            sdMemUnlock(list);
        }
        break;
    }
    return 0;
}
