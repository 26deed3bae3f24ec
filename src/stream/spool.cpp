// Placeholder until this subsystem is built.
#include "stream/spool.h"

FileRef sdSpoolCreate() { return nullptr; }
int16_t sdSpoolWrite(SdContext &, int16_t, const void *, int16_t) { return sdErrSpoolCreate; }
int16_t sdSpoolRead(SdContext &, void *, int16_t, int16_t *, int16_t *) { return sdErrSpoolRead; }
void sdSpoolClose(SdContext &) {}
