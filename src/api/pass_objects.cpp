// The pass interface (qvsdm_pass.h): passes as objects the host creates and
// destroys, each with a context of its own, run by the same bodies as the
// four exports.
#include "qvsdm_pass.h"

#include <new>

#include "api/context.h"
#include "api/pass_calls.h"

struct SdmPass {
    SdContext ctx;
};

extern "C" {

QVSDM_PASS_API SdmPass *QVSDM_CALL sdmPassCreate(void) {
    return new (std::nothrow) SdmPass{};
}

QVSDM_PASS_API void QVSDM_CALL sdmPassDestroy(SdmPass *pass) {
    if (pass == nullptr) return;
    sdCallClose(pass->ctx);
    delete pass;
}

QVSDM_PASS_API int16_t QVSDM_CALL sdmPassOpen(SdmPass *pass, const SdOpenRecord *openRecord) {
    if (pass == nullptr) return sdErrParam;
    return sdCallOpen(pass->ctx, openRecord);
}

QVSDM_PASS_API int16_t QVSDM_CALL sdmPassClose(SdmPass *pass) {
    if (pass == nullptr) return sdErrParam;
    return sdCallClose(pass->ctx);
}

QVSDM_PASS_API int16_t QVSDM_CALL sdmPassPut(SdmPass *pass, int32_t type, void *payload,
                                             void *extra) {
    if (pass == nullptr) return sdErrParam;
    return sdCallPut(pass->ctx, type, payload, extra);
}

QVSDM_PASS_API int16_t QVSDM_CALL sdmPassGet(SdmPass *pass, void *buffer, int16_t *length,
                                             int16_t *type, SdmPassRefillProc refill,
                                             void *userData) {
    if (pass == nullptr) return sdErrParam;
    return sdCallGet(pass->ctx, buffer, length, type, SdRefill{nullptr, refill, userData});
}

QVSDM_PASS_API int16_t QVSDM_CALL sdmPassQuery(SdmPass *pass, int32_t code, void *arg1,
                                               void *arg2, void *arg3) {
    if (pass == nullptr) return sdErrParam;
    return sdCallQuery(pass->ctx, code, arg1, arg2, arg3);
}

} // extern "C"
