// The overflow spool: a temporary file holding what the window cannot.
#pragma once

#include <cstdint>

#include "api/context.h"

// A new spool file record, open read-write; nullptr when it cannot be made.
FileRef sdSpoolCreate();
// The spilled write of sdAppendRecord.
int16_t sdSpoolWrite(SdContext &ctx, int16_t type, const void *payload, int16_t length);
// The spilled read of SDMGET at the read offset.
int16_t sdSpoolRead(SdContext &ctx, void *buffer, int16_t capacity, int16_t *length,
                    int16_t *type);
// Close of the pass: close and delete the file, release its record.
void sdSpoolClose(SdContext &ctx);
