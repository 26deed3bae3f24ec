// A real host for one record script: opens a pass, drives the SDMGET loop,
// puts each cycle's records from inside the refill callback, and hands
// every record and every answer to the printer.
#pragma once

#include "run/event_printer.h"
#include "run/script.h"

#include <string>

namespace qvsdm::tools {

// The font-map path has been resolved by the caller and fits the open
// record (127 characters at most).  Returns 0 when every put and get
// succeeded, 1 when the engine answered a negative status.  openStatus, if
// given, receives what open answered.
int runScript(const Script &script, const std::string &fontMapPath, EventPrinter &printer,
              int16_t *openStatus = nullptr);

} // namespace qvsdm::tools
