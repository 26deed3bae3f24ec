// Placeholder until this subsystem is built.
#include "styles/style_references.h"

int16_t sdApplyParaStyleRef(SdContext &, const void *) { return 0; }
int16_t sdApplyCharStyleRef(SdContext &, const void *) { return 0; }
int16_t sdRemoveCharStyle(SdContext &, const void *) { return 0; }
int16_t sdDisableListRecord(SdRecordList, int16_t, const void *) { return 0; }
