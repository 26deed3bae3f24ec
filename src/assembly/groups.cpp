// Ordinary groups: a new level inherits the formatting of the one below;
// ending it simply makes the level below current again.
#include "assembly/groups.h"

#include "assembly/format_emission.h"
#include "platform/memblock.h"
#include "stream/record_stream.h"

namespace {
int16_t appendKind(SdContext &ctx, int16_t type, int16_t kind) {
    uint8_t payload[2];
    sdPutI16(kind, payload);
    return sdAppendRecord(ctx, type, payload, sizeof payload);
}
} // namespace

int16_t sdBeginGroup(SdContext &ctx, int16_t kind) {
    // The group's content must see the character format in force before it.
    if (sdCharFormatChanged(ctx) != 0) {
        int16_t status = sdFlushText(ctx);
        if (status != 0) return status;
        status = sdWriteCharFormat(ctx);
        if (status != 0) return status;
    }
    ctx.currentLevel = static_cast<int16_t>(ctx.currentLevel + 1);
    if (ctx.currentLevel >= kLevelCount) return sdErrTooDeep;

    int16_t status = sdFlushText(ctx);
    if (status != 0) return status;
    status = sdFlushDocSettings(ctx);
    if (status != 0) return status;
    status = appendKind(ctx, sdOutGroupBegin, kind);
    if (status != 0) return status;

    const size_t d = static_cast<size_t>(ctx.currentLevel);
    const size_t below = d - 1;
    ctx.groupKind[d] = kind;
    ctx.lastWrittenCharFormat[d] = ctx.lastWrittenCharFormat[below];
    ctx.currentCharFormat[d] = ctx.lastWrittenCharFormat[below];
    ctx.baseCharFormat[d] = ctx.baseCharFormat[below];
    ctx.currentParaFormat[d] = ctx.currentParaFormat[below];
    ctx.preStyleParaFormat[d] = ctx.preStyleParaFormat[below];
    // The base is the pre-style format below: a paragraph style applied
    // outside the group does not become direct formatting inside it.
    ctx.baseParaFormat[d] = ctx.preStyleParaFormat[below];
    return 0;
}

int16_t sdEndGroup(SdContext &ctx, int16_t kind) {
    // Nothing is flushed: pending text and settings follow the record 2.
    if (ctx.styleGroupOpen != 0 && ctx.currentLevel == ctx.styleGroupLevel) {
        // An ordinary end leaves the level a style definition group entered:
        // no later group that lands on this level may collect into that entry.
        ctx.styleGroupLevel = -1;
    }
    ctx.currentLevel = static_cast<int16_t>(ctx.currentLevel - 1);
    const bool unbalanced = ctx.currentLevel < 0;
    const int16_t status = appendKind(ctx, sdOutGroupEnd, kind);
    return unbalanced ? static_cast<int16_t>(sdErrUnbalanced) : status;
}
