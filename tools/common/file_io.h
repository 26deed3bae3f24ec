// Reading a tool's input and writing its output so that bad input, missing
// files, unwritable outputs and full disks end in a message naming the file,
// never in a hang, a crash or a damaged file left as if it were complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qvsdm::tools {

struct InputFile {
    std::string text;
    std::string error; // "PATH: why"; empty when text is the whole file
};

// Reads a whole file ("-" for standard input), refusing one larger than
// limit bytes as soon as the limit is passed (so an endless input ends too).
InputFile readInputFile(const std::string &path, size_t limit);

// The first line (1-based) longer than limit bytes, or 0 when none is.
int firstLineLongerThan(const std::string &text, size_t limit);

// Writes bytes to path through a temporary file in the same folder that is
// flushed to the disk and then renamed over path, so path holds either its
// old contents or the whole new file.  Empty, or "PATH: why".
std::string writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes);

// Flushes standard output; empty, or a message saying it could not be
// written (a full disk, a closed pipe, /dev/full).
std::string flushStandardOutput();

// "64 MiB" and the like, for messages about limits.
std::string sizeText(size_t bytes);

} // namespace qvsdm::tools
