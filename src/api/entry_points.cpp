// The four exported entry points, over the library's one SdContext.
#include "api/context.h"
#include "api/pass.h"
#include "assembly/put_dispatcher.h"
#include "query/query_dispatcher.h"
#include "stream/record_stream.h"

SdContext sdLibraryContext;

namespace {

// An answer built while some block could not be locked may rest on a block
// taken for empty (a style "not found", a walk cut short): a put or query
// answers sdErrNoMemory instead, whatever it found.
int16_t unlessLockFailed(int16_t status) {
    return sdMemLockFailed() ? int16_t{sdErrNoMemory} : status;
}

// A get keeps its own failures (a spilled record not read back says more),
// and answers sdErrNoMemory for a success.
int16_t getUnlessLockFailed(int16_t status) {
    return status >= 0 && sdMemLockFailed() ? int16_t{sdErrNoMemory} : status;
}

} // namespace

extern "C" {

QVSDM_API int16_t QVSDM_CALL SDMPUT(int32_t type, void *payload, void *extra) {
    SdContext &ctx = sdLibraryContext;
    const auto recordType = static_cast<int16_t>(type);
    // Most puts are text bytes: the common case is answered here, without
    // the cost of entering the dispatcher.
    if (recordType == sdInText && sdPutTextQuickly(ctx, payload)) return 0;
    if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
    const SdLockFailureScope lockScope;
    const int16_t status = unlessLockFailed(sdPutRecord(ctx, recordType, payload, extra));
    if (status < 0) ctx.stickyError = status; // as for every negative put status
    return status;
}

QVSDM_API int16_t QVSDM_CALL SDMGET(void *buffer, int16_t *length, int16_t *type,
                                    SdRefillProc refill) {
    SdContext &ctx = sdLibraryContext;
    if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
    const SdLockFailureScope lockScope;
    return getUnlessLockFailed(sdGetRecord(ctx, buffer, length, type, refill));
}

QVSDM_API int16_t QVSDM_CALL SDMQUERY(int32_t code, void *arg1, void *arg2, void *arg3) {
    SdContext &ctx = sdLibraryContext;
    if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
    const SdLockFailureScope lockScope;
    return unlessLockFailed(sdQuery(ctx, static_cast<int16_t>(code), arg1, arg2, arg3));
}

QVSDM_API int16_t QVSDM_CALL SDMMAIN(int32_t command, void *arg2, void *arg3, void *arg4,
                                     void *arg5) {
    SdContext &ctx = sdLibraryContext;
    switch (static_cast<int16_t>(command)) {
    case sdCmdOpen: {
        // The open tells its own lock failures apart (see sdOpenPass).
        const SdLockFailureScope lockScope;
        return sdOpenPass(ctx, static_cast<const SdOpenRecord *>(arg2));
    }
    case sdCmdClose: {
        const SdLockFailureScope lockScope;
        return sdClosePass(ctx);
    }
    case sdCmdGet:
        return SDMGET(arg2, static_cast<int16_t *>(arg3), static_cast<int16_t *>(arg4),
                      reinterpret_cast<SdRefillProc>(arg5));
    case sdCmdPut:
        if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
        if (arg2 == nullptr) return sdErrParam; // no type to read
        return SDMPUT(sdGetI16(arg2), arg3, arg4);
    case sdCmdQuery:
        if (!sdPassIsOpen(ctx)) return sdErrNotOpen;
        if (arg2 == nullptr) return sdErrParam; // no code to read
        return SDMQUERY(sdGetI16(arg2), arg3, arg4, arg5);
    default: // sdCmdTypeMask and unknown commands
        return 0;
    }
}

} // extern "C"
