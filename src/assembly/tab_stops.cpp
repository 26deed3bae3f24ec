// Placeholder until this subsystem is built.
#include "assembly/tab_stops.h"

int16_t sdInsertTabStop(const void *, SdParaFormat *) { return 0; }
int16_t sdRemoveTabStop(const void *, SdParaFormat *) { return -1; }
