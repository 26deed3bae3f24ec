// The output record stream: a 65530-byte memory window, then the spool.
#pragma once

#include <cstdint>
#include <cstring>

#include "api/context.h"
#include "stream/spool.h"

// Appends one record: to the window while it fits, else (and for the rest
// of the cycle) to the spool.  0 or a spool error.  Inline: every output
// record comes this way, most with a length known where it is appended.
inline int16_t sdAppendRecord(SdContext &ctx, int16_t type, const void *payload, int16_t length) {
    if (length < 0) return sdErrParam;
    // Header, payload, one pad byte when the length is odd; the pad byte is
    // left as it is.
    const auto size = static_cast<uint16_t>(4 + length + (length & 1));
    if (ctx.windowLimit - ctx.windowFill >= size) {
        uint8_t *at = ctx.sdBufPtr + ctx.windowFill;
        sdPutI16(type, at);
        sdPutI16(length, at + 2);
        if (length > 0) std::memcpy(at + 4, payload, static_cast<size_t>(length));
        ctx.windowFill = static_cast<uint16_t>(ctx.windowFill + size);
        ctx.writeOffset = ctx.windowFill;
        return 0;
    }
    return sdSpoolWrite(ctx, type, payload, length);
}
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

// The common case of SDMGET, answered without its full body: no sticky
// error, a buffer, and the next record of the cycle in the window, whole and
// no longer than the capacity.  Delivers it exactly as the full body would;
// returns false, having changed nothing, in every other case.
inline bool sdGetFromWindowQuickly(SdContext &ctx, void *buffer, int16_t *length, int16_t *type) {
    if (ctx.stickyError != 0 || buffer == nullptr || length == nullptr || type == nullptr) {
        return false;
    }
    const int32_t offset = ctx.readOffset;
    if (offset >= ctx.writeOffset || offset >= ctx.windowLimit) return false;
    const uint8_t *at = ctx.sdBufPtr + offset;
    const int16_t recordType = sdGetI16(at);
    const int16_t recordLength = sdGetI16(at + 2);
    // A header claiming more than was stored, or more than the buffer
    // takes, is for the full body to answer.
    if (recordLength < 0 || recordLength > *length) return false;
    const int32_t size = 4 + recordLength + (recordLength & 1);
    if (offset + size > ctx.windowFill) return false;
    *type = recordType;
    *length = recordLength;
    ctx.readOffset = offset + size;
    const uint8_t *payload = at + 4;
    auto *out = static_cast<uint8_t *>(buffer);
    // Most records of a paragraph are short (kinds, style ids, character
    // formats): two overlapping fixed-size copies instead of a library call.
    if (recordLength >= 8 && recordLength <= 16) {
        std::memcpy(out, payload, 8);
        std::memcpy(out + recordLength - 8, payload + recordLength - 8, 8);
    } else if (recordLength >= 17 && recordLength <= 32) {
        std::memcpy(out, payload, 16);
        std::memcpy(out + recordLength - 16, payload + recordLength - 16, 16);
    } else if (recordLength == 2) {
        std::memcpy(out, payload, 2);
    } else {
        std::memcpy(out, payload, static_cast<size_t>(recordLength));
    }
    return true;
}
