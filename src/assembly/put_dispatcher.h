// The put dispatcher: the body of SDMPUT.
#pragma once

#include <cstdint>

#include "api/context.h"

int16_t sdPutRecord(SdContext &ctx, int16_t type, void *payload, void *extra);

// The common case of a text byte, answered without the dispatcher: the
// formats were settled by an earlier byte of the same run (which also wrote
// any pending settings), no style end is pending, and the byte does not
// fill the text buffer.  The limit says all three (see SdContext).  Returns
// false, having changed nothing, when the byte needs the full put.
inline bool sdPutTextQuickly(SdContext &ctx, const void *payload) {
    const int16_t count = ctx.textCount;
    if (count >= ctx.quickTextLimit || payload == nullptr) return false;
    ctx.textBuffer[static_cast<size_t>(count)] = *static_cast<const uint8_t *>(payload);
    ctx.textCount = static_cast<int16_t>(count + 1);
    return true;
}
