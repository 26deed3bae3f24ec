// The put dispatcher: the body of SDMPUT.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdPutRecord(SdContext &ctx, int16_t type, void *payload, void *extra);

// The common case of a text byte, answered without the dispatcher: the
// formats were settled by an earlier byte of the same run (which also wrote
// any pending settings), and the byte does not fill the text buffer.  A
// pending style end is looked at every time: it is one flag.  Returns false,
// having changed nothing, when the byte needs the full put.
inline bool sdPutTextQuickly(SdContext &ctx, const void *payload) {
    // Settled means a pass is open, a text put ran at this level and no other
    // put came since, so the level is one of 0 to 11.
    if (ctx.charFormatSettled == 0 || payload == nullptr) return false;
    const auto level = static_cast<size_t>(ctx.currentLevel);
    if ((ctx.localStyleFlags[level] & kLocalStyleEndPending) != 0) return false;
    const int16_t count = ctx.textCount;
    if (count >= kTextBufferSize - 1) return false;
    ctx.textBuffer[static_cast<size_t>(count)] = *static_cast<const uint8_t *>(payload);
    ctx.textCount = static_cast<int16_t>(count + 1);
    return true;
}
