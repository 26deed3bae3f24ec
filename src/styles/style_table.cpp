// Placeholder until this subsystem is built.
#include "styles/style_table.h"

int16_t sdFindStyle(SdContext &, int16_t) { return sdErrNoSuchStyle; }
bool sdStyleEntryAt(SdContext &, int16_t, SdStyleEntry &) { return false; }
int16_t sdBeginStyleGroup(SdContext &) { return 0; }
void sdDefineStyle(SdContext &, const void *) {}
int16_t sdCollectStyleRecord(SdContext &, int16_t, const void *) { return 0; }
int16_t sdEndStyleGroup(SdContext &) { return 0; }
void sdReleaseStyleTable(SdContext &) {}
