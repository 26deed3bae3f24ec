// Placeholder until this subsystem is built.
#include "assembly/put_dispatcher.h"

int16_t sdPutRecord(SdContext &, int16_t, void *, void *) { return sdErrUnknownRecord; }
