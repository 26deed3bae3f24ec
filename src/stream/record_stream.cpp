// Placeholder until this subsystem is built.
#include "stream/record_stream.h"

int16_t sdAppendRecord(SdContext &, int16_t, const void *, int16_t) { return 0; }
int16_t sdRewriteRecordAt(SdContext &, int32_t, int16_t, const void *, int16_t) { return 0; }
int16_t sdGetRecord(SdContext &, void *, int16_t *, int16_t *, SdRefillProc) { return -1; }
