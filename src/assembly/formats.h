// The constant default formats and the field operations shared by the put
// dispatcher and the formatting-record interpreter.
#pragma once

#include "qvsdm.h"

// Every byte 0 except word103 = 240 and colour113 = 0xFFFFFF.
extern const SdCharFormat kDefaultCharFormat;
// Every byte 0 except word206 = 1000.
extern const SdParaFormat kDefaultParaFormat;
