// A paragraph's final formats are known only at its end, yet the writer
// needs them at its start: the begin appends two placeholders (203 with the
// pre-style format, 200 with the current one) and the end rewrites them in
// place, wherever they lie.
#include "assembly/paragraphs.h"

#include "assembly/format_emission.h"
#include "assembly/record_list.h"
#include "platform/memblock.h"
#include "stream/record_stream.h"

namespace {
constexpr int16_t kParaFormatBytes = sizeof(SdParaFormat);
// The record 200 follows the 203 directly: its header and its even payload.
constexpr int32_t kSecondPlaceholderDistance = 4 + kParaFormatBytes;
static_assert(kParaFormatBytes % 2 == 0, "no pad byte between the placeholders");

int16_t appendKind(SdContext &ctx, int16_t type, int16_t kind) {
    uint8_t payload[2];
    sdPutI16(kind, payload);
    return sdAppendRecord(ctx, type, payload, sizeof payload);
}
} // namespace

int16_t sdBeginParagraph(SdContext &ctx) {
    const size_t d = static_cast<size_t>(ctx.currentLevel);
    int16_t status = sdFlushText(ctx);
    if (status != 0) return status;
    status = sdFlushDocSettings(ctx);
    if (status != 0) return status;
    status = appendKind(ctx, sdOutGroupBegin, sdGroupParagraph);
    if (status != 0) return status;

    // Whatever placeholders an unended paragraph here had are given up.
    ctx.paragraphOpen[d] = 0;
    ctx.placeholderOffset[d] = ctx.writeOffset;
    // The paragraph's first content is preceded by a full character format.
    ctx.forcedFormat[d] = 1;

    status = sdAppendRecord(ctx, sdOutPreStyleParaFormat, &ctx.preStyleParaFormat[d],
                            kParaFormatBytes);
    if (status != 0) return status;
    status = sdAppendRecord(ctx, sdOutParaFormat, &ctx.currentParaFormat[d], kParaFormatBytes);
    if (status != 0) return status;
    ctx.paragraphOpen[d] = 1;
    ctx.paragraphCycle[d] = ctx.streamCycle;

    // The paragraph records its formatting puts from an empty list.
    status = sdTakeEmptyRecordList(ctx, ctx.levelList[d]);
    if (status != 0) return status;

    ctx.paraStartCharFormat[d] = ctx.baseCharFormat[d];
    return 0;
}

int16_t sdEndParagraph(SdContext &ctx) {
    const size_t d = static_cast<size_t>(ctx.currentLevel);
    int16_t status = sdFlushText(ctx);
    if (status != 0) return status;
    // A style begin or end still waiting in a paragraph with no more text.
    if (ctx.localStyleFlags[d] != 0) {
        status = sdWriteCharFormat(ctx);
        if (status != 0) return status;
    }
    status = appendKind(ctx, sdOutGroupEnd, sdGroupParagraph);
    if (status != 0) return status;

    // Only this paragraph's own placeholders, and only while they are still
    // in the stream's current cycle, may be rewritten; otherwise the saved
    // offset names some other record.
    if (ctx.paragraphOpen[d] != 0 && ctx.paragraphCycle[d] == ctx.streamCycle) {
        const int32_t offset = ctx.placeholderOffset[d];
        const int16_t first = sdRewriteRecordAt(ctx, offset, sdOutPreStyleParaFormat,
                                                &ctx.preStyleParaFormat[d], kParaFormatBytes);
        const int16_t second =
            sdRewriteRecordAt(ctx, offset + kSecondPlaceholderDistance, sdOutParaFormat,
                              &ctx.currentParaFormat[d], kParaFormatBytes);
        status = first != 0 ? first : second;
    }
    ctx.paragraphOpen[d] = 0;

    // The next paragraph starts from the direct formatting alone: no
    // paragraph style, no character style carries over.
    ctx.preStyleParaFormat[d] = ctx.baseParaFormat[d];
    ctx.currentParaFormat[d] = ctx.baseParaFormat[d];
    ctx.lastWrittenCharFormat[d] = ctx.baseCharFormat[d];
    ctx.currentCharFormat[d] = ctx.baseCharFormat[d];

    sdPutAsideRecordList(ctx, ctx.levelList[d]);
    return status;
}
