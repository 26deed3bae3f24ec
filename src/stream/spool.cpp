// The overflow spool: the records of a cycle that the window cannot hold.
//
// One temporary file per pass, made at the first spill and kept open until
// the pass closes.  Each cycle writes it again from byte 0; records lie end
// to end with no pad byte.  Every transfer seeks first, so spilled writes
// and read-backs may alternate freely on the one open file.
#include "stream/spool.h"

#include <cstdint>

namespace {

constexpr uint16_t kHeaderSize = 4;

} // namespace

FileRef sdSpoolCreate() {
    // The file is created new and exclusive and stays open read-write from
    // that moment, so no other user can slip a file in at its path.  A file
    // that could not be made leaves the handle at -1: the first seek fails.
    return sdFileMakeTemp(true);
}

int16_t sdSpoolWrite(SdContext &ctx, int16_t type, const void *payload, int16_t length) {
    if (length < 0) return sdErrParam;
    if (ctx.spool == nullptr) {
        ctx.spool = sdSpoolCreate();
        if (ctx.spool == nullptr) return sdErrSpoolCreate;
        ctx.windowLimit = ctx.windowFill;
    }
    const int32_t position = ctx.writeOffset - ctx.windowFill;
    // The cycle's first spill closes the window for the rest of the cycle,
    // so later small records cannot overtake the spilled ones.
    if (position == 0) ctx.windowLimit = ctx.windowFill;

    // Stream offsets are 32-bit: a record that would end beyond them has no
    // place in the stream, as a seek past that range has none in the file.
    if (static_cast<int64_t>(ctx.writeOffset) + kHeaderSize + length > INT32_MAX) {
        return sdErrSpoolSeek;
    }
    if (sdFileSeek(ctx.spool, position, 0) != 0) return sdErrSpoolSeek;

    uint8_t header[kHeaderSize];
    sdPutI16(type, header);
    sdPutI16(length, header + 2);
    if (sdFileWrite(ctx.spool, header, kHeaderSize) != kHeaderSize) return sdErrSpoolWriteHeader;

    // An empty payload writes nothing: on some systems a write of zero bytes
    // cuts the file at the current position.
    const auto count = static_cast<uint16_t>(length);
    if (count != 0 && sdFileWrite(ctx.spool, payload, count) != length) {
        return sdErrSpoolWriteData;
    }

    ctx.writeOffset += kHeaderSize + length;
    return 0;
}

int16_t sdSpoolRead(SdContext &ctx, void *buffer, int16_t capacity, int16_t *length,
                    int16_t *type) {
    if (ctx.spool == nullptr) return sdErrSpoolRead;
    const int32_t position = ctx.readOffset - ctx.windowLimit;
    if (sdFileSeek(ctx.spool, position, 0) != 0) return sdErrSpoolRead;

    uint8_t header[kHeaderSize];
    if (sdFileRead(ctx.spool, header, kHeaderSize) != kHeaderSize) return sdErrSpoolRead;
    const int16_t recordType = sdGetI16(header);
    const int16_t recordLength = sdGetI16(header + 2);
    // The engine never writes a negative length; one read back means the
    // file's bytes are not ours, and it must not become a huge copy.
    if (recordLength < 0) return sdErrSpoolRead;
    if (recordLength > capacity) return sdErrBufferTooSmall;

    *type = recordType;
    *length = recordLength;
    if (sdFileRead(ctx.spool, buffer, static_cast<uint16_t>(recordLength)) != recordLength) {
        return sdErrSpoolRead;
    }
    ctx.readOffset += kHeaderSize + recordLength;
    return 0;
}

void sdSpoolClose(SdContext &ctx) {
    if (ctx.spool == nullptr) return;
    sdFileClose(ctx.spool);
    sdFileDelete(ctx.spool);
    sdMemFree(ctx.spool);
    ctx.spool = nullptr;
}
