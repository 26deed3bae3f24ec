// A font map as the tools hold it: seven tables of entries, each entry
// the six words and the name of the engine's map entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvsdm::tools {

inline constexpr size_t kFontMapTables = 7;
inline constexpr size_t kLongestFontName = 255;
// The directory and every table are read by the engine in one transfer of
// at most this many bytes.
inline constexpr size_t kLargestFontMapBlock = 32767;
inline constexpr size_t kFontMapHeaderSize = 12;
inline constexpr size_t kDirectoryEntrySize = 12;
inline constexpr size_t kEntryFixedSize = 13; // six words and the name's NUL

struct FontMapEntry {
    int16_t mapTable = 0;
    int16_t fontClass = 0;
    int16_t fontGroup = 0;
    int16_t fontNumber = 0;
    int16_t alternates = 0; // not 0: name is a list of names separated by backslashes
    std::string name;

    bool operator==(const FontMapEntry &) const = default;
};

struct FontMap {
    std::array<std::vector<FontMapEntry>, kFontMapTables> tables;
    bool operator==(const FontMap &) const = default;
};

} // namespace qvsdm::tools
