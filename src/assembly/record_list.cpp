// Placeholder until this subsystem is built.
#include "assembly/record_list.h"

int16_t sdAppendListRecord(int16_t, int16_t, const void *, SdRecordList &, int16_t *) { return 0; }
