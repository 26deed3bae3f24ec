#include "fontmap/font_map_binary.h"

#include <array>
#include <cstring>
#include <optional>

namespace qvsdm::tools {
namespace {

constexpr size_t kDirectorySize = kDirectoryEntrySize * kFontMapTables;
constexpr uint64_t kLargestOffset = 0x7FFFFFFF;

void put16(std::vector<uint8_t> &out, uint64_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t> &out, uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void set32(std::vector<uint8_t> &out, size_t at, uint64_t value) {
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t get16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t get32(const uint8_t *at) {
    return static_cast<uint32_t>(get16(at)) | (static_cast<uint32_t>(get16(at + 2)) << 16);
}

std::vector<uint8_t> encodeTable(const std::vector<FontMapEntry> &entries) {
    std::vector<uint8_t> out;
    for (const FontMapEntry &entry : entries) {
        put16(out, kEntryFixedSize + entry.name.size());
        for (int16_t word :
             {entry.mapTable, entry.fontClass, entry.fontGroup, entry.fontNumber, entry.alternates})
            put16(out, static_cast<uint16_t>(word));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.push_back(0);
    }
    return out;
}

std::string hexOffset(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 15]);
        value >>= 4;
    } while (value);
    return "0x" + out;
}

class Decoder {
public:
    explicit Decoder(const ByteSource &source) : source_(source) {}

    FontMapDecoding run() {
        if (source_.size < kFontMapHeaderSize)
            return stop("too short: " + std::to_string(source_.size) +
                        " bytes, and a font map begins with a 12-byte header");
        uint8_t header[kFontMapHeaderSize];
        if (!source_.read(0, sizeof header, header)) return stop("the header cannot be read");
        const uint16_t tableCount = get16(header);
        if (tableCount != kFontMapTables)
            return stop("wrong table count: the header announces " + std::to_string(tableCount) +
                        " tables, and a font map has 7");
        const uint32_t directorySize = get32(header + 4);
        if (directorySize < kDirectorySize)
            return stop("bad directory: its size is " + std::to_string(directorySize) +
                        " bytes, and its seven entries need 84");
        if (directorySize > kLargestFontMapBlock)
            return stop("bad directory: its size is " + std::to_string(directorySize) +
                        " bytes, more than the 32767 the engine reads");
        if (source_.size < kFontMapHeaderSize + kDirectorySize)
            return stop("too short: the directory's entries (bytes 12 to 95) run past the end "
                        "of the file (" +
                        std::to_string(source_.size) + " bytes)");
        uint8_t directory[kDirectorySize];
        if (!source_.read(kFontMapHeaderSize, sizeof directory, directory))
            return stop("the directory cannot be read");

        struct Placement {
            uint32_t offset = 0;
            uint32_t size = 0;
        };
        std::array<std::optional<Placement>, kFontMapTables> placements;
        std::array<size_t, kFontMapTables> namedBy{};
        bool directoryBad = false;
        for (size_t i = 0; i < kFontMapTables; ++i) {
            const uint8_t *entry = directory + i * kDirectoryEntrySize;
            const uint16_t index = get16(entry);
            if (index >= kFontMapTables) {
                problem("bad directory: entry " + std::to_string(i + 1) + " names table " +
                        std::to_string(index) + ", and tables are numbered 0 to 6");
                directoryBad = true;
                continue;
            }
            if (placements[index]) {
                problem("bad directory: entries " + std::to_string(namedBy[index]) + " and " +
                        std::to_string(i + 1) + " both name table " + std::to_string(index));
                directoryBad = true;
                continue;
            }
            placements[index] = Placement{get32(entry + 4), get32(entry + 8)};
            namedBy[index] = i + 1;
        }
        for (size_t index = 0; index < kFontMapTables; ++index)
            if (!placements[index] && directoryBad)
                problem("bad directory: no entry names table " + std::to_string(index));
        if (directoryBad) return std::move(result_);
        result_.directoryRead = true;

        for (size_t index = 0; index < kFontMapTables; ++index) {
            const Placement where = *placements[index];
            const std::string label = "table " + std::to_string(index);
            if (where.offset > kLargestOffset) {
                problem("bad directory: " + label + "'s offset " + hexOffset(where.offset) +
                        " is 2^31 or more");
                continue;
            }
            if (where.size > kLargestFontMapBlock) {
                problem("bad directory: " + label + " is " + std::to_string(where.size) +
                        " bytes, more than the 32767 the engine reads");
                continue;
            }
            if (where.size == 0) continue;
            if (uint64_t{where.offset} + where.size > source_.size) {
                problem(
                    "table outside the file: " + label + " (bytes " + std::to_string(where.offset) +
                    " to " + std::to_string(uint64_t{where.offset} + where.size - 1) +
                    ") runs past the end of the file (" + std::to_string(source_.size) + " bytes)");
                continue;
            }
            std::vector<uint8_t> table(where.size);
            if (!source_.read(where.offset, table.size(), table.data())) {
                problem(label + " cannot be read");
                continue;
            }
            decodeTable(index, table);
        }
        return std::move(result_);
    }

private:
    FontMapDecoding stop(std::string message) {
        problem(std::move(message));
        return std::move(result_);
    }
    void problem(std::string message) { result_.problems.push_back(std::move(message)); }

    void decodeTable(size_t index, const std::vector<uint8_t> &table) {
        size_t at = 0;
        while (at < table.size()) {
            const std::string where = "bad entry: table " + std::to_string(index) +
                                      ", entry at table byte " + std::to_string(at) + ": ";
            const size_t left = table.size() - at;
            if (left < kEntryFixedSize) {
                problem(where + "only " + std::to_string(left) +
                        " bytes are left, fewer than the 13 of an entry");
                return;
            }
            const uint8_t *entry = table.data() + at;
            const uint16_t length = get16(entry);
            if (length < kEntryFixedSize) {
                problem(where + "its length word is " + std::to_string(length) +
                        ", below the 13 of an entry with an empty name");
                return;
            }
            if (length > left) {
                problem(where + "its length word " + std::to_string(length) +
                        " runs past the table's end (" + std::to_string(left) + " bytes left)");
                return;
            }
            const auto *name = reinterpret_cast<const char *>(entry + 12);
            const void *nul = std::memchr(name, 0, length - 12u);
            if (!nul) {
                problem(where + "its name has no NUL within the entry's " + std::to_string(length) +
                        " bytes");
                return;
            }
            const size_t nameLength = static_cast<size_t>(static_cast<const char *>(nul) - name);
            if (nameLength > kLongestFontName) {
                problem(where + "its name is " + std::to_string(nameLength) +
                        " characters, more than 255");
                return;
            }
            if (nameLength + kEntryFixedSize != length)
                problem(where + "its length word is " + std::to_string(length) +
                        " but its name is " + std::to_string(nameLength) +
                        " characters, so the word should be " +
                        std::to_string(nameLength + kEntryFixedSize));
            FontMapEntry decoded;
            decoded.mapTable = static_cast<int16_t>(get16(entry + 2));
            decoded.fontClass = static_cast<int16_t>(get16(entry + 4));
            decoded.fontGroup = static_cast<int16_t>(get16(entry + 6));
            decoded.fontNumber = static_cast<int16_t>(get16(entry + 8));
            decoded.alternates = static_cast<int16_t>(get16(entry + 10));
            decoded.name.assign(name, nameLength);
            result_.map.tables[index].push_back(std::move(decoded));
            // The engine steps by the length word, so the walk does too.
            at += length;
        }
    }

    const ByteSource &source_;
    FontMapDecoding result_;
};

} // namespace

FontMapEncoding encodeFontMap(const FontMap &map) {
    std::array<std::vector<uint8_t>, kFontMapTables> tables;
    for (size_t index = 0; index < kFontMapTables; ++index) {
        tables[index] = encodeTable(map.tables[index]);
        if (tables[index].size() > kLargestFontMapBlock)
            return {{},
                    "table " + std::to_string(index) + " would be " +
                        std::to_string(tables[index].size()) + " bytes (" +
                        std::to_string(map.tables[index].size()) +
                        " entries); a table holds at most 32767 bytes, so move some of its "
                        "entries to another table"};
    }
    std::vector<uint8_t> out;
    put16(out, kFontMapTables);
    put16(out, 0);
    put32(out, kDirectorySize);
    put32(out, 0);
    const size_t directoryAt = out.size();
    out.resize(out.size() + kDirectorySize, 0);
    for (size_t index = 0; index < kFontMapTables; ++index) {
        const size_t entryAt = directoryAt + index * kDirectoryEntrySize;
        out[entryAt] = static_cast<uint8_t>(index);
        set32(out, entryAt + 4, out.size());
        set32(out, entryAt + 8, tables[index].size());
        out.insert(out.end(), tables[index].begin(), tables[index].end());
    }
    return {out, ""};
}

ByteSource memorySource(const std::vector<uint8_t> &bytes) {
    ByteSource source;
    source.size = bytes.size();
    source.read = [&bytes](uint64_t offset, size_t count, uint8_t *out) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        if (count > 0) std::memcpy(out, bytes.data() + offset, count);
        return true;
    };
    return source;
}

FontMapDecoding decodeFontMap(const ByteSource &source) { return Decoder(source).run(); }

} // namespace qvsdm::tools
