// Placeholder until this subsystem is built.
#include "styles/style_application.h"

int16_t sdApplyStyle(SdContext &, int16_t, SdParaFormat *, SdCharFormat *) { return 0; }
int16_t sdInterpretList(SdContext &, SdRecordList, SdParaFormat *, SdCharFormat *) { return 0; }
int16_t sdInterpretRecord(SdContext &, int16_t, const void *, SdParaFormat *, SdCharFormat *) { return 0; }
int16_t sdStyleHasParaFormat(SdContext &, int16_t) { return 0; }
int16_t sdStyleHasCharFormat(SdContext &, int16_t) { return 0; }
