// The output record stream.
//
// A cycle's records are laid end to end from stream offset 0.  The first
// ones live in the 65530-byte window, which stays locked for the whole pass,
// each padded to an even size; once one does not fit, the window limit drops
// to the fill and that record and every later one of the cycle go to the
// spool, unpadded.  Offsets below the limit are window bytes; offsets at or
// above it are spool bytes counted from the limit.
#include "stream/record_stream.h"

#include <cstring>

#include "stream/spool.h"

namespace {

constexpr int32_t kHeaderSize = 4;

// Bytes a record takes in the window: header, payload, one pad byte when
// the payload length is odd.
constexpr int32_t windowRecordSize(int16_t length) {
    return kHeaderSize + length + (length & 1);
}

// Stores header and payload at a window position the caller has checked.
// The pad byte of an odd length is left as it is.
void storeInWindow(SdContext &ctx, int32_t position, int16_t type, const void *payload,
                   int16_t length) {
    uint8_t *at = ctx.sdBufPtr + position;
    sdPutI16(type, at);
    sdPutI16(length, at + 2);
    if (length > 0) std::memcpy(at + kHeaderSize, payload, static_cast<size_t>(length));
}

// Forgets every record of the cycle.  The spool keeps its file and bytes; the
// next cycle overwrites it from byte 0.
void emptyStream(SdContext &ctx) {
    ctx.writeOffset = 0;
    ctx.readOffset = 0;
    ctx.windowFill = 0;
    ctx.windowLimit = kWindowSize;
    // A host may poll a drained stream for as long as it likes: the cycle
    // count wraps round instead of overflowing.
    ctx.streamCycle = static_cast<int32_t>(static_cast<uint32_t>(ctx.streamCycle) + 1u);
}

} // namespace

int16_t sdRewriteRecordAt(SdContext &ctx, int32_t offset, int16_t type, const void *payload,
                          int16_t length) {
    if (offset < 0 || length < 0) return sdErrParam;

    // Only a record lying wholly inside what this cycle has written may be
    // rewritten, so a stale or wrong offset can never write past the window
    // or beyond the spool's current records.  The window's written part ends
    // at the fill (before a spill it is the write offset, after one the limit).
    // Computed wide: an offset near the top of the range must not wrap.
    const int64_t start = offset;
    if (offset < ctx.windowLimit) {
        if (start + windowRecordSize(length) > ctx.windowFill) return sdErrParam;
        storeInWindow(ctx, offset, type, payload, length);
        return 0;
    }
    if (start + kHeaderSize + length > ctx.writeOffset) return sdErrParam;
    return sdSpoolRewrite(ctx, offset, type, payload, length);
}

int16_t sdGetRecord(SdContext &ctx, void *buffer, int16_t *length, int16_t *type,
                    const SdRefill &refill) {
    if (ctx.stickyError != 0) return ctx.stickyError;
    if (length == nullptr || type == nullptr) return sdErrParam;
    // Without a buffer nothing can be copied: a record with a payload then
    // answers sdErrBufferTooSmall, which still tells its type and length.
    const int16_t capacity = buffer != nullptr ? *length : 0;

    if (ctx.readOffset >= ctx.writeOffset) {
        emptyStream(ctx);
        if (!refill.present()) return sdErrDrained;
        const auto status = static_cast<int16_t>(refill.call(6, 0, 0));
        if (status != 0) return status;
        // The callback may have closed the pass (and opened another): read
        // nothing from a window that is gone.
        if (!sdPassIsOpen(ctx) || ctx.sdBufPtr == nullptr) return sdErrNotOpen;
        // A callback that put nothing leaves the stream empty.
        if (ctx.readOffset >= ctx.writeOffset) return sdErrDrained;
    }

    if (ctx.readOffset >= ctx.windowLimit) {
        return sdSpoolRead(ctx, buffer, capacity, length, type);
    }

    const uint8_t *at = ctx.sdBufPtr + ctx.readOffset;
    const int16_t recordType = sdGetI16(at);
    const int16_t recordLength = sdGetI16(at + 2);
    // Every record below the limit was stored whole below the fill; a header
    // claiming more means the window was overwritten, and nothing past the
    // fill is ever read.
    if (recordLength < 0 || ctx.readOffset + windowRecordSize(recordLength) > ctx.windowFill) {
        return sdErrParam;
    }
    *type = recordType;
    *length = recordLength;
    if (recordLength > capacity) return sdErrBufferTooSmall;
    if (recordLength > 0) {
        std::memcpy(buffer, at + kHeaderSize, static_cast<size_t>(recordLength));
    }
    ctx.readOffset += windowRecordSize(recordLength);
    return 0;
}
