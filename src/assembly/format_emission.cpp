// Placeholder until this subsystem is built.
#include "assembly/format_emission.h"

int16_t sdFlushText(SdContext &) { return 0; }
int16_t sdFlushDocSettings(SdContext &) { return 0; }
int16_t sdCharFormatChanged(SdContext &) { return 0; }
int16_t sdWriteCharFormat(SdContext &) { return 0; }
int16_t sdPutObject(SdContext &, const void *, const void *) { return 0; }
