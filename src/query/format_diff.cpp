// Placeholder until this subsystem is built.
#include "query/format_diff.h"

int16_t sdDiffCharFormat(const SdCharFormat *, const SdCharFormat *, SdCharFormat *) { return 0; }
int16_t sdDiffParaFormat(SdParaFormat *, SdParaFormat *, SdParaFormat *) { return 0; }
