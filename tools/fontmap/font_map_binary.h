// The binary font-map file the engine loads at open: a 12-byte header, a
// directory of seven 12-byte entries at offset 12, and the seven tables of
// packed entries.  All values little-endian.
#pragma once

#include "fontmap/font_map_model.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvsdm::tools {

struct FontMapEncoding {
    std::vector<uint8_t> bytes;
    std::string error; // set when a table is too large; bytes is then empty
};

// Lays the tables out in index order behind the directory.
FontMapEncoding encodeFontMap(const FontMap &map);

// Reads count bytes at offset into out; false when the source cannot give
// them all.  The decoder asks only for ranges inside the source's size.
struct ByteSource {
    uint64_t size = 0;
    std::function<bool(uint64_t offset, size_t count, uint8_t *out)> read;
};
ByteSource memorySource(const std::vector<uint8_t> &bytes);

struct FontMapDecoding {
    FontMap map;                       // every entry that could be read
    bool directoryRead = false;        // the header and directory were sound
    std::vector<std::string> problems; // empty: the file is well formed
};

// Checks everything the format fixes and decodes what it can; never reads
// outside the source.
FontMapDecoding decodeFontMap(const ByteSource &source);

} // namespace qvsdm::tools
