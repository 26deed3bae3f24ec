// The output record stream: a 65530-byte memory window, then the spool.
#pragma once

#include <cstdint>

#include "api/context.h"

// Appends one record: to the window while it fits, else (and for the rest
// of the cycle) to the spool.  0 or a spool error.
int16_t sdAppendRecord(SdContext &ctx, int16_t type, const void *payload, int16_t length);
// Rewrites, in place, a record appended earlier in this cycle with the same
// payload length.  Leaves offsets, fill and limit as they were.  Refuses
// (sdErrParam, nothing written) a record not wholly below the write offset.
int16_t sdRewriteRecordAt(SdContext &ctx, int32_t offset, int16_t type,
                          const void *payload, int16_t length);
// The host's refill callback: the exports' plain one, or one that takes the
// host's user data (the pass interface's).
struct SdRefill {
    SdRefillProc plain = nullptr;
    int(QVSDM_CALL *withData)(void *userData, int a, int b, int c) = nullptr;
    void *userData = nullptr;

    bool present() const { return plain != nullptr || withData != nullptr; }
    int call(int a, int b, int c) const {
        return withData != nullptr ? withData(userData, a, b, c) : plain(a, b, c);
    }
};

// The body of SDMGET.
int16_t sdGetRecord(SdContext &ctx, void *buffer, int16_t *length, int16_t *type,
                    const SdRefill &refill);
