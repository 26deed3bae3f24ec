// Record lists: records laid end to end without padding (type, length,
// payload), kept in a MemBlock.  A list never grows beyond 32767 bytes.
#pragma once

#include <cstdint>

#include "platform/memblock.h"

using SdRecordList = MemBlock;

struct SdContext;

// Appends one record.  A none list: nothing happens, 0.  counter, when
// given, grows by 4 + length.  sdErrNoMemory when the list cannot grow (or
// would pass 32767 bytes); the list and the counter are then unchanged.
int16_t sdAppendListRecord(int16_t type, int16_t length, const void *payload,
                           SdRecordList &list, int16_t *counter);

// Gives `list` an empty record list: the one it holds emptied, else the one
// kept from an earlier paragraph, else a new one.  Paragraphs come one after
// the other, so one block serves them all instead of a new one each.
// sdErrNoMemory, the list then none, when no block can be had.
int16_t sdTakeEmptyRecordList(SdContext &ctx, SdRecordList &list);
// Takes `list` away (it is none afterwards), keeping its block for the next
// sdTakeEmptyRecordList when none is kept yet, else releasing it.
void sdPutAsideRecordList(SdContext &ctx, SdRecordList &list);
// Close: releases the kept block.
void sdReleaseKeptRecordList(SdContext &ctx);
