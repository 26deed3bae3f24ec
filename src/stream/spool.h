// The overflow spool: a temporary file holding what the window cannot.
#pragma once

#include <cstdint>

#include "api/context.h"

// Bytes of each of the spool's two buffers, each going to or from the file
// in one call.  Large, since the system's cost per call and per transfer
// outweighs the copy; at least the longest record, which a read-ahead must
// hold whole.
constexpr int32_t kSpoolBufferBytes = 512 * 1024;

// A new spool file record, open read-write; nullptr when it cannot be made.
FileRef sdSpoolCreate();
// The spilled write of sdAppendRecord, at the write offset.
int16_t sdSpoolWrite(SdContext &ctx, int16_t type, const void *payload, int16_t length);
// The spilled write of sdRewriteRecordAt: the record at a stream offset at
// or above the window limit, wherever its bytes are (buffered or in the
// file).  Offsets, fill and limit stay as they were.
int16_t sdSpoolRewrite(SdContext &ctx, int32_t offset, int16_t type, const void *payload,
                       int16_t length);
// The spilled read of SDMGET at the read offset.
int16_t sdSpoolRead(SdContext &ctx, void *buffer, int16_t capacity, int16_t *length,
                    int16_t *type);
// Writes the buffered records out: 0, or the status the record-by-record
// writes would have given for the first record not written whole.
int16_t sdSpoolFlush(SdContext &ctx);
// Close of the pass: write out, close and delete the file, release its
// record and the buffers.
void sdSpoolClose(SdContext &ctx);
