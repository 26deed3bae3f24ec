// The font-map file: loaded whole at open into seven tables of packed map
// entries, and the cursor walk shared by the map tables and the font lists.
//
// The file comes from outside the engine, so nothing it holds may make a
// load or a walk touch bytes outside the tables: a malformed directory is
// refused, and a walk ends at the first entry that does not fit.
#include "fonts/font_map.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/fileref.h"

namespace {

constexpr uint16_t kHeaderBytes = 12;
constexpr uint16_t kExpectedTableCount = kFontMapTables;
constexpr int32_t kDirectoryEntryBytes = 12;
constexpr int32_t kDirectoryMinBytes = kFontMapTables * kDirectoryEntryBytes; // 84
// The directory and each table are read in one transfer whose count travels
// as a signed 16-bit value, and entries are addressed below this too.
constexpr uint32_t kTransferLimit = 32768;
constexpr uint32_t kTableOffsetLimit = 0x80000000u;
constexpr int16_t kSeekFromStart = 0;

struct SdMapDirectoryEntry {
    uint16_t tableIndex;
    uint32_t tableOffset;
    uint32_t tableSize;
};
using SdMapDirectory = std::array<SdMapDirectoryEntry, kFontMapTables>;

// Closes the file (result ignored) and releases its record on every way out.
class SdMapFileGuard {
public:
    explicit SdMapFileGuard(FileRef file) : file_(file) {}
    SdMapFileGuard(const SdMapFileGuard &) = delete;
    SdMapFileGuard &operator=(const SdMapFileGuard &) = delete;
    ~SdMapFileGuard() {
        if (file_ != nullptr) {
            sdFileClose(file_);
            sdMemFree(file_);
        }
    }
    FileRef get() const { return file_; }
private:
    FileRef file_;
};

uint16_t readU16(const uint8_t *at) { return static_cast<uint16_t>(sdGetI16(at)); }
uint32_t readU32(const uint8_t *at) { return static_cast<uint32_t>(sdGetI32(at)); }

// Takes the seven entries apart; false when they do not name every table
// exactly once within the limits a table must keep.
bool parseDirectory(const std::array<uint8_t, kDirectoryMinBytes> &raw, SdMapDirectory &directory) {
    std::array<bool, kFontMapTables> named{};
    for (size_t i = 0; i < directory.size(); ++i) {
        const uint8_t *entry = raw.data() + i * kDirectoryEntryBytes;
        SdMapDirectoryEntry &slot = directory[i];
        slot.tableIndex = readU16(entry);
        slot.tableOffset = readU32(entry + 4);
        slot.tableSize = readU32(entry + 8);
        if (slot.tableIndex >= kFontMapTables || named[slot.tableIndex])
            return false;
        if (slot.tableOffset >= kTableOffsetLimit || slot.tableSize >= kTransferLimit)
            return false;
        named[slot.tableIndex] = true;
    }
    return true;
}

// Reads the directory that follows the header; 0 or the load's failure code.
// A directory that the end of the file cuts off is taken with its missing
// bytes zero, and the entries then decide: zeros that leave a table unnamed
// or name one twice make the file malformed.
int16_t readDirectory(FileRef file, uint32_t directorySize, SdMapDirectory &directory,
                      uint32_t &position) {
    SdBlockGuard block(sdMemAlloc(static_cast<int32_t>(directorySize)));
    if (block.get() == nullptr)
        return sdErrNoMemory;
    auto *bytes = static_cast<uint8_t *>(sdMemLock(block.get()));
    if (bytes == nullptr)
        return sdErrNoMemory;
    std::memset(bytes, 0, directorySize);
    const int16_t got = sdFileRead(file, bytes, static_cast<uint16_t>(directorySize));
    if (got > 0)
        position += static_cast<uint32_t>(got);
    std::array<uint8_t, kDirectoryMinBytes> raw{};
    std::memcpy(raw.data(), bytes, raw.size());
    sdMemUnlock(block.get());
    if (got < 0)
        return sdErrFontMapRead;
    return parseDirectory(raw, directory) ? int16_t{0} : int16_t{sdErrFontMapFormat};
}

// Reads one table's data into a block of its own.  A table that the end of
// the file cuts off keeps its missing bytes zero.  One whose seek or read
// fails, or that begins at or behind the end of the file, is left empty, so
// it is never walked as if it held entries: a failed seek would fill it with
// another table's bytes.
//
// The file's position is known (`position`): a table that begins where the
// last transfer ended, as in a file written table after table, is read with
// no seek, and an empty one, which reads nothing, needs none either.
int16_t readTable(FileRef file, const SdMapDirectoryEntry &slot, SdFontCursor &table,
                  uint32_t &position) {
    if (slot.tableSize != 0 && slot.tableOffset != position) {
        if (sdFileSeek(file, static_cast<int32_t>(slot.tableOffset), kSeekFromStart) != 0)
            return sdErrFontMapRead;
        position = slot.tableOffset;
    }
    MemBlock block = sdMemAlloc(static_cast<int32_t>(slot.tableSize));
    if (block == nullptr)
        return sdErrNoMemory;
    table.block = block;
    table.end = static_cast<int32_t>(slot.tableSize);
    table.entryOffset = 0;
    table.nextOffset = 0;
    if (slot.tableSize == 0)
        return 0;
    auto *bytes = static_cast<uint8_t *>(sdMemLock(block));
    if (bytes == nullptr) {
        sdEmptyFontCursor(table);
        return sdErrNoMemory;
    }
    std::memset(bytes, 0, slot.tableSize);
    const int16_t got = sdFileRead(file, bytes, static_cast<uint16_t>(slot.tableSize));
    sdMemUnlock(block);
    if (got > 0)
        position += static_cast<uint32_t>(got);
    if (got < 0) {
        sdEmptyFontCursor(table);
        return sdErrFontMapRead;
    }
    return 0;
}

} // namespace

void sdEmptyFontCursor(SdFontCursor &cursor) {
    if (cursor.block != nullptr) {
        sdMemUnlock(cursor.block);
        sdMemFree(cursor.block);
    }
    cursor = SdFontCursor{};
}

int16_t sdLoadFontMap(SdContext &ctx, const char *path) {
    SdMapFileGuard file(sdFileMake(path, 0, 0, 0, 0));
    if (file.get() == nullptr)
        return sdErrNoMemory;
    // Read-only and shared with other readers, so that passes starting at
    // the same moment in other processes load the same map; a holder of
    // exclusive access (a writer) still keeps the load out.
    int16_t status = sdFileOpenShared(file.get());
    if (status != 0)
        return status;
    status = sdFileSeek(file.get(), 0, kSeekFromStart);
    if (status != 0)
        return status;

    std::array<uint8_t, kHeaderBytes> header{};
    if (sdFileRead(file.get(), header.data(), kHeaderBytes) != kHeaderBytes)
        return sdErrFontMapRead;
    uint32_t position = kHeaderBytes; // where the next read begins
    if (readU16(header.data()) != kExpectedTableCount)
        return sdErrFontMapFormat;
    const uint32_t directorySize = readU32(header.data() + 4);
    if (directorySize < static_cast<uint32_t>(kDirectoryMinBytes) || directorySize >= kTransferLimit)
        return sdErrFontMapFormat;

    SdMapDirectory directory{};
    status = readDirectory(file.get(), directorySize, directory, position);
    if (status != 0)
        return status;

    for (const SdMapDirectoryEntry &slot : directory)
        sdEmptyFontCursor(ctx.fontMap.tables[slot.tableIndex]);
    for (const SdMapDirectoryEntry &slot : directory) {
        status = readTable(file.get(), slot, ctx.fontMap.tables[slot.tableIndex], position);
        if (status != 0)
            return status;
    }
    return 0;
}

bool sdNextFontEntry(SdFontCursor &cursor, int16_t mode) {
    const int32_t start = cursor.nextOffset;
    const int32_t header = mode == sdFontListMode ? kFontListHeaderBytes : 0;
    // The block bounds the walk as well as the end, whichever is shorter.
    const int32_t limit = std::min(cursor.end, sdMemLength(cursor.block));
    const auto finish = [&cursor] {
        cursor.nextOffset = cursor.end;
        return false;
    };
    if (start < 0 || start >= limit || limit - start < header + kFontEntryMinLength)
        return finish();
    const auto *payload = static_cast<const uint8_t *>(sdMemLock(cursor.block));
    if (payload == nullptr)
        return finish();

    const uint8_t *entry = payload + start;
    const uint8_t *body = entry + header;
    const int32_t length = static_cast<uint16_t>(sdGetI16(body));
    const uint8_t *name = body + kFontWordBytes;
    const void *nul = length >= kFontEntryMinLength && length <= limit - start - header
                          ? std::memchr(name, '\0', static_cast<size_t>(length - kFontWordBytes))
                          : nullptr;
    if (nul == nullptr) {
        sdMemUnlock(cursor.block);
        return finish();
    }

    if (mode == sdFontListMode) {
        cursor.entryId = sdGetI16(entry);
        cursor.resolvedId = sdGetI16(entry + 2);
    }
    SdFontBody &current = cursor.current;
    current.entryLength = static_cast<int16_t>(length);
    current.mapTable = sdGetI16(body + 2);
    current.fontClass = sdGetI16(body + 4);
    current.fontGroup = sdGetI16(body + 6);
    current.fontNumber = sdGetI16(body + 8);
    current.alternates = sdGetI16(body + 10);
    const size_t nameLength =
        std::min(static_cast<size_t>(static_cast<const uint8_t *>(nul) - name), kFontNameMax);
    char *field = sdBodyName(&current);
    std::memset(field, 0, kFontNameField);
    std::memcpy(field, name, nameLength);

    cursor.entryOffset = start;
    cursor.nextOffset = start + header + length;
    sdMemUnlock(cursor.block);
    return true;
}

void sdReleaseFontMap(SdContext &ctx) {
    for (SdFontCursor &table : ctx.fontMap.tables)
        sdEmptyFontCursor(table);
}
