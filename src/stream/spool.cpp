// The overflow spool: the records of a cycle that the window cannot hold.
//
// One temporary file per pass, made at the first spill and kept open until
// the pass closes.  Each cycle writes it again from byte 0; records lie end
// to end with no pad byte.
//
// A spilled record costs far less than a system call each way: records go
// into a write-behind buffer, which is written out when it is full, before
// any spilled read, before a rewrite that lands outside it and at close, and
// they come back through a read-ahead buffer.  The cycle's first spilled
// record alone goes straight to the file, so a spool that cannot be written
// fails at the first spilled put, as it would record by record.  Every file
// transfer seeks first, so writes and read-backs may alternate freely.
#include "stream/spool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint16_t kHeaderSize = 4;

bool isBuffered(const SdContext &ctx) {
    return ctx.spoolWriteBuffer != nullptr && ctx.spoolReadBuffer != nullptr;
}

// Makes and locks one buffer; on failure leaves both members empty.
void makeBuffer(MemBlock &block, uint8_t *&bytes) {
    block = sdMemAlloc(kSpoolBufferBytes);
    if (block == nullptr) return;
    bytes = static_cast<uint8_t *>(sdMemLock(block));
    if (bytes == nullptr) {
        sdMemFree(block);
        block = nullptr;
    }
}

void releaseBuffer(MemBlock &block, uint8_t *&bytes) {
    if (block != nullptr) {
        sdMemUnlock(block);
        sdMemFree(block);
    }
    block = nullptr;
    bytes = nullptr;
}

// The file's bytes are about to change: the read-ahead copy may no longer
// be theirs.
void forgetReadAhead(SdContext &ctx) { ctx.spoolReadLength = 0; }

// The spool's record and, when memory allows, its buffers.  false when the
// record cannot be made (the pass then has no spool).
bool createSpool(SdContext &ctx) {
    ctx.spool = sdSpoolCreate();
    if (ctx.spool == nullptr) return false;
    makeBuffer(ctx.spoolWriteBlock, ctx.spoolWriteBuffer);
    makeBuffer(ctx.spoolReadBlock, ctx.spoolReadBuffer);
    // Both or neither: one buffer alone would not keep the file current.
    if (!isBuffered(ctx)) {
        releaseBuffer(ctx.spoolWriteBlock, ctx.spoolWriteBuffer);
        releaseBuffer(ctx.spoolReadBlock, ctx.spoolReadBuffer);
    }
    ctx.spoolWriteStart = 0;
    ctx.spoolWriteLength = 0;
    ctx.spoolReadStart = 0;
    ctx.spoolReadLength = 0;
    return true;
}

// One record straight to the file at a spool position: seek, header,
// payload, each failure with its own status.
int16_t writeThrough(SdContext &ctx, int32_t position, int16_t type, const void *payload,
                     int16_t length) {
    forgetReadAhead(ctx);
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
    return 0;
}

// The status a write cut short at buffer byte `cut` stands for: that of the
// record the cut falls in, whose header or payload was not written whole.
int16_t cutStatus(const SdContext &ctx, int32_t cut) {
    int32_t at = 0;
    while (at < ctx.spoolWriteLength) {
        const int32_t end = at + kHeaderSize + sdGetI16(ctx.spoolWriteBuffer + at + 2);
        if (cut < end) return cut < at + kHeaderSize ? sdErrSpoolWriteHeader : sdErrSpoolWriteData;
        at = end;
    }
    return sdErrSpoolWriteData;
}

// Copies a record into the write buffer at buffer byte `at`.
void storeBuffered(SdContext &ctx, int32_t at, int16_t type, const void *payload, int16_t length) {
    uint8_t *bytes = ctx.spoolWriteBuffer + at;
    sdPutI16(type, bytes);
    sdPutI16(length, bytes + 2);
    if (length > 0) std::memcpy(bytes + kHeaderSize, payload, static_cast<size_t>(length));
}

// Reads spool bytes from position on into the read-ahead buffer, as many as
// it holds of the current cycle's.  false when the seek fails; a read that
// fails or comes up short leaves what arrived.
bool readAhead(SdContext &ctx, int32_t position) {
    ctx.spoolReadStart = position;
    ctx.spoolReadLength = 0;
    if (sdFileSeek(ctx.spool, position, 0) != 0) return false;
    const int32_t spooled = ctx.writeOffset - ctx.windowLimit - position;
    const int32_t wanted = std::min(kSpoolBufferBytes, std::max(spooled, int32_t{kHeaderSize}));
    const int32_t got = sdFileReadWide(ctx.spool, ctx.spoolReadBuffer, wanted);
    if (got > 0) ctx.spoolReadLength = got;
    return true;
}

// True when the read-ahead buffer holds spool bytes [position, position + count).
bool readAheadHolds(const SdContext &ctx, int32_t position, int32_t count) {
    return position >= ctx.spoolReadStart &&
           static_cast<int64_t>(position) + count <=
               static_cast<int64_t>(ctx.spoolReadStart) + ctx.spoolReadLength;
}

// A read-back failure: the next try reads the file afresh.
int16_t readFailed(SdContext &ctx) {
    forgetReadAhead(ctx);
    return sdErrSpoolRead;
}

int16_t readUnbuffered(SdContext &ctx, void *buffer, int16_t capacity, int16_t *length,
                       int16_t *type) {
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

} // namespace

FileRef sdSpoolCreate() {
    // The file is created new and exclusive and stays open read-write from
    // that moment, so no other user can slip a file in at its path.  A file
    // that could not be made leaves the handle at -1: the first seek fails.
    return sdFileMakeTemp(true);
}

int16_t sdSpoolFlush(SdContext &ctx) {
    if (ctx.spool == nullptr || !isBuffered(ctx) || ctx.spoolWriteLength == 0) return 0;
    forgetReadAhead(ctx);
    // Every failure keeps the buffer whole, so a later flush writes it all.
    if (sdFileSeek(ctx.spool, ctx.spoolWriteStart, 0) != 0) return sdErrSpoolSeek;
    int32_t moved = 0;
    if (sdFileWriteCounted(ctx.spool, ctx.spoolWriteBuffer, ctx.spoolWriteLength, moved) != 0) {
        return cutStatus(ctx, std::min(moved, ctx.spoolWriteLength));
    }
    ctx.spoolWriteStart += ctx.spoolWriteLength;
    ctx.spoolWriteLength = 0;
    return 0;
}

int16_t sdSpoolWrite(SdContext &ctx, int16_t type, const void *payload, int16_t length) {
    if (length < 0) return sdErrParam;
    if (ctx.spool == nullptr) {
        if (!createSpool(ctx)) return sdErrSpoolCreate;
        ctx.windowLimit = ctx.windowFill;
    }
    const int32_t position = ctx.writeOffset - ctx.windowFill;
    // The cycle's first spill closes the window for the rest of the cycle,
    // so later small records cannot overtake the spilled ones.
    if (position == 0) ctx.windowLimit = ctx.windowFill;

    // Stream offsets are 32-bit: a record that would end beyond them has no
    // place in the stream, as a seek past that range has none in the file.
    const int32_t size = kHeaderSize + length;
    if (static_cast<int64_t>(ctx.writeOffset) + size > INT32_MAX) return sdErrSpoolSeek;

    if (!isBuffered(ctx) || position == 0) {
        // What an earlier cycle left in the buffer is never read: this
        // cycle writes the file from byte 0 again.
        ctx.spoolWriteLength = 0;
        const int16_t status = writeThrough(ctx, position, type, payload, length);
        if (status != 0) return status;
        ctx.spoolWriteStart = position + size;
    } else {
        const bool follows = ctx.spoolWriteStart + ctx.spoolWriteLength == position;
        if (!follows || ctx.spoolWriteLength + size > kSpoolBufferBytes) {
            const int16_t status = sdSpoolFlush(ctx);
            if (status != 0) return status;
            ctx.spoolWriteStart = position;
        }
        storeBuffered(ctx, ctx.spoolWriteLength, type, payload, length);
        ctx.spoolWriteLength += size;
    }
    ctx.writeOffset += size;
    return 0;
}

int16_t sdSpoolRewrite(SdContext &ctx, int32_t offset, int16_t type, const void *payload,
                       int16_t length) {
    if (length < 0) return sdErrParam;
    if (ctx.spool == nullptr) {
        if (!createSpool(ctx)) return sdErrSpoolCreate;
    }
    const int32_t position = offset - ctx.windowLimit;
    const int32_t size = kHeaderSize + length;
    if (isBuffered(ctx)) {
        const int32_t inBuffer = position - ctx.spoolWriteStart;
        if (ctx.spoolWriteLength > 0 && inBuffer >= 0 && inBuffer + size <= ctx.spoolWriteLength) {
            storeBuffered(ctx, inBuffer, type, payload, length);
            return 0;
        }
        const int16_t status = sdSpoolFlush(ctx);
        if (status != 0) return status;
    }
    return writeThrough(ctx, position, type, payload, length);
}

int16_t sdSpoolRead(SdContext &ctx, void *buffer, int16_t capacity, int16_t *length,
                    int16_t *type) {
    if (ctx.spool == nullptr) return sdErrSpoolRead;
    if (!isBuffered(ctx)) return readUnbuffered(ctx, buffer, capacity, length, type);

    // The file must hold every record before one is read from it.
    if (const int16_t status = sdSpoolFlush(ctx); status != 0) return status;

    const int32_t position = ctx.readOffset - ctx.windowLimit;
    if (!readAheadHolds(ctx, position, kHeaderSize)) {
        if (!readAhead(ctx, position) || !readAheadHolds(ctx, position, kHeaderSize)) {
            return readFailed(ctx);
        }
    }
    const uint8_t *header = ctx.spoolReadBuffer + (position - ctx.spoolReadStart);
    const int16_t recordType = sdGetI16(header);
    const int16_t recordLength = sdGetI16(header + 2);
    // The engine never writes a negative length; one read back means the
    // file's bytes are not ours, and it must not become a huge copy.
    if (recordLength < 0) return readFailed(ctx);
    if (recordLength > capacity) return sdErrBufferTooSmall;

    // The header is read: the caller learns it even if the payload fails.
    *type = recordType;
    *length = recordLength;
    const int32_t size = kHeaderSize + recordLength;
    // A record that runs past a read-ahead made before it is read again from
    // its start: the buffer holds the longest record whole.  One that runs
    // past a read-ahead from its own start was cut short in the file.
    if (!readAheadHolds(ctx, position, size)) {
        if (ctx.spoolReadStart == position || !readAhead(ctx, position) ||
            !readAheadHolds(ctx, position, size)) {
            return readFailed(ctx);
        }
    }
    if (recordLength > 0) {
        std::memcpy(buffer, ctx.spoolReadBuffer + (position - ctx.spoolReadStart) + kHeaderSize,
                    static_cast<size_t>(recordLength));
    }
    ctx.readOffset += size;
    return 0;
}

void sdSpoolClose(SdContext &ctx) {
    if (ctx.spool != nullptr) {
        // Written out as at every other end of buffering; the file goes at
        // once, so what the write-out reports changes nothing.
        sdSpoolFlush(ctx);
        sdFileClose(ctx.spool);
        sdFileDelete(ctx.spool);
        sdMemFree(ctx.spool);
        ctx.spool = nullptr;
    }
    releaseBuffer(ctx.spoolWriteBlock, ctx.spoolWriteBuffer);
    releaseBuffer(ctx.spoolReadBlock, ctx.spoolReadBuffer);
    ctx.spoolWriteStart = 0;
    ctx.spoolWriteLength = 0;
    ctx.spoolReadStart = 0;
    ctx.spoolReadLength = 0;
}
