// The constant default formats and the field operations shared by the put
// dispatcher and the formatting-record interpreter.
#pragma once

#include <cstdint>

#include "qvsdm.h"

// Every byte 0 except word103 = 240 and colour113 = 0xFFFFFF.
extern const SdCharFormat kDefaultCharFormat;
// Every byte 0 except word206 = 1000.
extern const SdParaFormat kDefaultParaFormat;

// Applies one character-format record (102 to 107, 113 to 115) with its
// 32-bit value: 16-bit fields take the low 16 bits, 8-bit fields the low 8,
// colours all 32; 104 sets the given attribute bits, 105 clears them.
// Returns false, changing nothing, for any other type.
bool sdApplyCharFormatValue(SdCharFormat &format, int16_t type, int32_t value);

// Applies one paragraph-format record (201 to 211, 213 to 215, 218) to one
// format.  payload is the record's payload (4-byte value; SdTabStop for 208;
// 32-bit position for 209; 8 bytes for 218; unused for 207).  The adding
// records 213 to 215 wrap around in 16 bits.  Status 0, or -1 from a 209
// that finds no stop; any other type changes nothing and gives 0.
int16_t sdApplyParaFormatRecord(SdParaFormat &format, int16_t type, const void *payload);

// Applies one settings record (301 to 310) with its value (unused by 308 to
// 310) and marks the settings pending.  Returns false, changing nothing, for
// any other type.
bool sdApplyDocSettingsValue(SdDocSettings &settings, int16_t type, int32_t value);
