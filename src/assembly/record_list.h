// Record lists: records laid end to end without padding (type, length,
// payload), kept in a MemBlock.  A list never grows beyond 32767 bytes.
#pragma once

#include <cstdint>

#include "platform/memblock.h"

using SdRecordList = MemBlock;

// Appends one record.  A none list: nothing happens, 0.  counter, when
// given, grows by 4 + length.  sdErrNoMemory when the list cannot grow (or
// would pass 32767 bytes); the list and the counter are then unchanged.
int16_t sdAppendListRecord(int16_t type, int16_t length, const void *payload,
                           SdRecordList &list, int16_t *counter);
