// Tab stop lists of a paragraph format: ascending, unique positions, 24 at most.
#pragma once

#include <cstdint>

#include "qvsdm.h"

// Inserts the 6-byte stop, or replaces the stop at its position.  Always 0.
int16_t sdInsertTabStop(const void *stop, SdParaFormat *format);
// Removes the stop at the 32-bit signed position.  0, or -1 when none.
int16_t sdRemoveTabStop(const void *position, SdParaFormat *format);
