#include "support/font_map_builder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sdtest {

namespace {

void appendU16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Bytes &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

Bytes mapEntryBytes(const FontMapEntry &entry) {
    Bytes out;
    appendU16(out, static_cast<uint16_t>(13 + entry.name.size()));
    appendU16(out, static_cast<uint16_t>(entry.mapTable));
    appendU16(out, static_cast<uint16_t>(entry.fontClass));
    appendU16(out, static_cast<uint16_t>(entry.fontGroup));
    appendU16(out, static_cast<uint16_t>(entry.fontNumber));
    appendU16(out, static_cast<uint16_t>(entry.alternates));
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.push_back(0);
    return out;
}

FontTables mapTablesOf(const std::vector<FontMapEntry> &entries) {
    FontTables tables;
    for (const FontMapEntry &entry : entries) {
        if (entry.table < 0 || entry.table > 6)
            throw std::invalid_argument("a font-map entry names a table outside 0..6");
        Bytes bytes = mapEntryBytes(entry);
        Bytes &table = tables[static_cast<size_t>(entry.table)];
        table.insert(table.end(), bytes.begin(), bytes.end());
    }
    return tables;
}

Bytes buildFontMapFile(const FontTables &tables, const DirectoryOrder &order) {
    Bytes out;
    appendU16(out, 7);
    appendU16(out, 0);
    appendU32(out, 7 * kMapDirectoryEntryBytes);
    appendU32(out, 0);
    std::array<uint32_t, 7> offsets{};
    uint32_t next = static_cast<uint32_t>(kMapHeaderBytes + 7 * kMapDirectoryEntryBytes);
    for (size_t i = 0; i < tables.size(); ++i) {
        offsets[i] = next;
        next += static_cast<uint32_t>(tables[i].size());
    }
    for (uint16_t index : order) {
        appendU16(out, index);
        appendU16(out, 0); // tag
        appendU32(out, index < 7 ? offsets[index] : 0);
        appendU32(out, index < 7 ? static_cast<uint32_t>(tables[index].size()) : 0);
    }
    for (const Bytes &table : tables)
        out.insert(out.end(), table.begin(), table.end());
    return out;
}

Bytes buildFontMap(const std::vector<FontMapEntry> &entries, const DirectoryOrder &order) {
    return buildFontMapFile(mapTablesOf(entries), order);
}

void patchU16(Bytes &bytes, size_t at, uint16_t value) {
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void patchU32(Bytes &bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

std::string writeScratchFile(const Bytes &bytes) {
    static int counter = 0;
    static const std::string directory = scratchDirectory();
    const std::filesystem::path path =
        std::filesystem::path(directory) / ("map" + std::to_string(counter++) + ".bin");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

std::string writeFontMap(const std::vector<FontMapEntry> &entries, const DirectoryOrder &order) {
    return writeScratchFile(buildFontMap(entries, order));
}

SdFontBody fontBody(const std::string &name, int16_t mapTable, int16_t fontClass,
                    int16_t fontGroup, int16_t fontNumber, int16_t alternates,
                    int16_t entryLength) {
    SdFontBody body{};
    body.entryLength = entryLength;
    body.mapTable = mapTable;
    body.fontClass = fontClass;
    body.fontGroup = fontGroup;
    body.fontNumber = fontNumber;
    body.alternates = alternates;
    char field[sizeof body.name] = {};
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
    std::memcpy(reinterpret_cast<char *>(&body) + offsetof(SdFontBody, name), field, sizeof field);
    return body;
}

SdFontRecord fontRecord(int16_t fontId, const SdFontBody &body) {
    SdFontRecord record{};
    record.fontId = fontId;
    record.body = body;
    return record;
}

SdFontRecord fontRecord(int16_t fontId, const std::string &name) {
    return fontRecord(fontId, fontBody(name));
}

std::string bodyName(const SdFontBody &body) {
    char field[sizeof body.name];
    std::memcpy(field, reinterpret_cast<const char *>(&body) + offsetof(SdFontBody, name),
                sizeof field);
    return std::string(field, std::find(field, field + sizeof field, '\0'));
}

} // namespace sdtest
