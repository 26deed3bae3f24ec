// The bodies of the entry points, over the context of one pass: the four
// exports run them on the library's one context, the pass interface on the
// context of each pass object.  Inline, so that a put costs no more than
// before: most puts are single text bytes.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "api/pass.h"
#include "assembly/put_dispatcher.h"
#include "query/query_dispatcher.h"
#include "stream/record_stream.h"

// An answer built while some block could not be locked may rest on a block
// taken for empty (a style "not found", a walk cut short): a put or query
// answers sdErrNoMemory instead, whatever it found.
inline int16_t sdUnlessLockFailed(int16_t status) {
    return sdMemLockFailed() ? int16_t{sdErrNoMemory} : status;
}

// A get keeps its own failures (a spilled record not read back says more),
// and answers sdErrNoMemory for a success.
inline int16_t sdGetUnlessLockFailed(int16_t status) {
    return status >= 0 && sdMemLockFailed() ? int16_t{sdErrNoMemory} : status;
}

inline int16_t sdCallOpen(SdContext &ctx, const SdOpenRecord *openRecord) {
    // The open tells its own lock failures apart (see sdOpenPass).
    const SdLockFailureScope lockScope;
    return sdOpenPass(ctx, openRecord);
}

inline int16_t sdCallClose(SdContext &ctx) {
    const SdLockFailureScope lockScope;
    return sdClosePass(ctx);
}

// A put or get that the quick ways below do not answer: the whole body,
// out of line, so the quick ways need no stack frame of their own.
int16_t sdCallPutFully(SdContext &ctx, int32_t type, void *payload, void *extra);
int16_t sdCallGetFully(SdContext &ctx, void *buffer, int16_t *length, int16_t *type,
                       const SdRefill &refill);

inline int16_t sdCallPut(SdContext &ctx, int32_t type, void *payload, void *extra) {
    // Most puts are text bytes: the common case is answered here, without
    // the cost of entering the dispatcher.
    if (static_cast<int16_t>(type) == sdInText && sdPutTextQuickly(ctx, payload)) return 0;
    return sdCallPutFully(ctx, type, payload, extra);
}

inline int16_t sdCallGet(SdContext &ctx, void *buffer, int16_t *length, int16_t *type,
                         const SdRefill &refill) {
    // A record waiting in the window is copied out at once: that way locks
    // no block, so it needs no latch of refused locks either.
    if (sdPassIsOpen(ctx) && sdGetFromWindowQuickly(ctx, buffer, length, type)) return 0;
    return sdCallGetFully(ctx, buffer, length, type, refill);
}

inline int16_t sdCallQuery(SdContext &ctx, int32_t code, void *arg1, void *arg2, void *arg3) {
    if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
    const SdLockFailureScope lockScope;
    return sdUnlessLockFailed(sdQuery(ctx, static_cast<int16_t>(code), arg1, arg2, arg3));
}
