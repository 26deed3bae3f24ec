// Spelling of the temporary file names the kernel makes.
//
// The name service answers directory + prefix (at most three characters)
// + the unique number in hex + ".TMP".  Kernels differ in the case of the
// digits and the extension, and some leave out leading zeros; the engine's
// names always have four upper-case digits and ".TMP".
#pragma once

#include <cstddef>

constexpr size_t kSdTempNameBytes = 260; // the name service's buffer (MAX_PATH)

// Writes made's four-digit, upper-case spelling into spelled.  False when
// made is not a name of that form (no ".TMP", no digits, more than four,
// or no room).  When both have the same length they name the same file,
// names being case-blind; otherwise the file must be renamed to it.
bool sdTempNameSpelling(const char *made, size_t prefixLength, char (&spelled)[kSdTempNameBytes]);
