// Builds font-map files for tests from a table of entries, and font bodies
// and records to put or query.
//
//   std::string path = writeFontMap({
//       {.table = 2, .name = "Courier", .mapTable = 2, .fontClass = 1, .fontGroup = 3},
//   });
//
// The file holds the 12-byte header, the seven-entry directory and then the
// tables 0 to 6 one after the other.  Tests that need a broken file take the
// bytes from buildFontMap, patch them, and write them with writeScratchFile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvsdm.h"
#include "support/engine_harness.h"

namespace sdtest {

struct FontMapEntry {
    int16_t table = 1; // which of the seven tables holds the entry
    std::string name;
    int16_t mapTable = 1;
    int16_t fontClass = 0;
    int16_t fontGroup = 0;
    int16_t fontNumber = 0;
    int16_t alternates = 0;
};

using FontTables = std::array<Bytes, 7>;
using DirectoryOrder = std::array<uint16_t, 7>;
constexpr DirectoryOrder kIndexOrder{0, 1, 2, 3, 4, 5, 6};

constexpr size_t kMapHeaderBytes = 12;
constexpr size_t kMapDirectoryEntryBytes = 12;
// Offset in the file of the directory entry at this position (0..6).
constexpr size_t mapDirectoryEntryAt(size_t position) {
    return kMapHeaderBytes + kMapDirectoryEntryBytes * position;
}

// The packed bytes of one map entry, its length word 13 + the name's length.
Bytes mapEntryBytes(const FontMapEntry &entry);
// The seven tables' bytes for the entries, each entry in its own table.
FontTables mapTablesOf(const std::vector<FontMapEntry> &entries);
// A whole file over the given table bytes; the directory lists the tables in
// the given order.
Bytes buildFontMapFile(const FontTables &tables, const DirectoryOrder &order = kIndexOrder);
Bytes buildFontMap(const std::vector<FontMapEntry> &entries,
                   const DirectoryOrder &order = kIndexOrder);

// Little-endian patches of a built file.
void patchU16(Bytes &bytes, size_t at, uint16_t value);
void patchU32(Bytes &bytes, size_t at, uint32_t value);

// Writes the bytes to a new file in a scratch directory; returns its path.
std::string writeScratchFile(const Bytes &bytes);
std::string writeFontMap(const std::vector<FontMapEntry> &entries,
                         const DirectoryOrder &order = kIndexOrder);

// A font body or record as a reader would put it (entryLength 0 unless given).
SdFontBody fontBody(const std::string &name, int16_t mapTable = 0, int16_t fontClass = 0,
                    int16_t fontGroup = 0, int16_t fontNumber = 0, int16_t alternates = 0,
                    int16_t entryLength = 0);
SdFontRecord fontRecord(int16_t fontId, const SdFontBody &body);
SdFontRecord fontRecord(int16_t fontId, const std::string &name);
// The name a body carries, up to its NUL (at most the 256-byte field).
std::string bodyName(const SdFontBody &body);

} // namespace sdtest
