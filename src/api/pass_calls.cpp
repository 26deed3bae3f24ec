// The bodies of the put and the get behind their quick ways (pass_calls.h).
#include "api/pass_calls.h"

int16_t sdCallPutFully(SdContext &ctx, int32_t type, void *payload, void *extra) {
    if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
    const SdLockFailureScope lockScope;
    const int16_t status =
        sdUnlessLockFailed(sdPutRecord(ctx, static_cast<int16_t>(type), payload, extra));
    if (status < 0) ctx.stickyError = status; // as for every negative put status
    return status;
}

int16_t sdCallGetFully(SdContext &ctx, void *buffer, int16_t *length, int16_t *type,
                       const SdRefill &refill) {
    if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
    const SdLockFailureScope lockScope;
    return sdGetUnlessLockFailed(sdGetRecord(ctx, buffer, length, type, refill));
}
