// The four exported entry points, over the library's one SdContext.
#include "api/context.h"
#include "api/pass_calls.h"

SdContext sdLibraryContext;

namespace {
// SDMGET beyond its quick way, with the host's refill made into the
// engine's kind only there.
[[gnu::noinline]] int16_t getFully(void *buffer, int16_t *length, int16_t *type,
                                   SdRefillProc refill) {
    return sdCallGetFully(sdLibraryContext, buffer, length, type,
                          SdRefill{refill, nullptr, nullptr});
}
} // namespace

extern "C" {

QVSDM_API int16_t QVSDM_CALL SDMPUT(int32_t type, void *payload, void *extra) {
    return sdCallPut(sdLibraryContext, type, payload, extra);
}

QVSDM_API int16_t QVSDM_CALL SDMGET(void *buffer, int16_t *length, int16_t *type,
                                    SdRefillProc refill) {
    if (sdPassIsOpen(sdLibraryContext) &&
        sdGetFromWindowQuickly(sdLibraryContext, buffer, length, type)) {
        return 0;
    }
    return getFully(buffer, length, type, refill);
}

QVSDM_API int16_t QVSDM_CALL SDMQUERY(int32_t code, void *arg1, void *arg2, void *arg3) {
    return sdCallQuery(sdLibraryContext, code, arg1, arg2, arg3);
}

QVSDM_API int16_t QVSDM_CALL SDMMAIN(int32_t command, void *arg2, void *arg3, void *arg4,
                                     void *arg5) {
    SdContext &ctx = sdLibraryContext;
    switch (static_cast<int16_t>(command)) {
    case sdCmdOpen:
        return sdCallOpen(ctx, static_cast<const SdOpenRecord *>(arg2));
    case sdCmdClose:
        return sdCallClose(ctx);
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
