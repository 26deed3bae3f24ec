// A libFuzzer target for the engine's font-map loader on its own: the input
// is a font-map file's bytes, loaded as open loads it, then every table is
// walked entry by entry the way the font lists and name matching walk it.
//
// Besides the sanitizers, the target checks what must hold whatever the file
// holds: the load answers 0 or one of the loader's documented statuses; a
// table's end never passes its block; a walk ends, within the table, with
// every name NUL-terminated; the file is closed again (a second load of it
// answers the same); release leaves every table empty and no block alive.
// And it holds the loader to the tools' own reader of the format: a file
// that reader finds well formed loads with 0 into exactly the entries it
// reads, and one it cannot read the directory of does not load.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "fonts/font_map.h"
#include "fontmap/font_map_binary.h"
#include "platform/fault_injection.h"

namespace {

std::string gDir;
std::string gPath;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "INVARIANT VIOLATED: %s (%ld, %ld)\n", what, a, b);
    std::fflush(stderr);
    std::abort();
}

#define CHECK(cond, ...)                                                                       \
    do {                                                                                       \
        if (!(cond)) fail("" #cond, ##__VA_ARGS__);                                            \
    } while (0)

void writeFile(const uint8_t *data, size_t size) {
    // Rewritten in place: one file per process, never renamed or removed.
    const int fd = open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("font map");
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) {
            std::perror("font map");
            std::abort();
        }
        done += static_cast<size_t>(wrote);
    }
    close(fd);
}

bool loaderStatus(int16_t status) {
    return status == 0 || status == sdErrNoMemory || status == sdErrFileNotFound ||
           status == sdErrParam || status == sdErrFontMapRead || status == sdErrFontMapFormat;
}

// Every entry a walk in map mode reads, checked as it goes.
std::vector<qvsdm::tools::FontMapEntry> walk(SdFontCursor &table) {
    std::vector<qvsdm::tools::FontMapEntry> read;
    CHECK(table.end >= 0 && table.end <= 32767, table.end);
    if (table.block == nullptr) {
        CHECK(table.end == 0, table.end);
        return read;
    }
    CHECK(table.end <= sdMemLength(table.block), table.end, sdMemLength(table.block));
    table.nextOffset = 0;
    int steps = 0;
    while (table.nextOffset < table.end && sdNextFontEntry(table, sdFontMapMode)) {
        CHECK(++steps <= table.end, steps);
        CHECK(table.entryOffset >= 0 && table.nextOffset > table.entryOffset &&
                  table.nextOffset <= table.end,
              table.entryOffset, table.nextOffset);
        const SdFontBody &body = table.current;
        const char *name = sdBodyName(&body);
        CHECK(memchr(name, '\0', kFontNameField) != nullptr);
        read.push_back({body.mapTable, body.fontClass, body.fontGroup, body.fontNumber,
                        body.alternates, std::string(name)});
    }
    CHECK(table.nextOffset >= table.end, table.nextOffset, table.end);
    return read;
}

// Whether a directory the file's end cut off, read with its missing bytes
// zero, names each of the seven tables once.
bool cutDirectoryNamesEveryTable(const std::vector<uint8_t> &bytes) {
    if (bytes.size() < 12) return false;
    std::array<uint8_t, 84> directory{};
    for (size_t i = 0; i < directory.size() && 12 + i < bytes.size(); ++i) directory[i] = bytes[12 + i];
    std::array<bool, 7> named{};
    for (size_t entry = 0; entry < 7; ++entry) {
        const unsigned index = directory[entry * 12] | (directory[entry * 12 + 1] << 8);
        if (index > 6 || named[index]) return false;
        named[index] = true;
    }
    return true;
}

} // namespace

// A 16 MB quarantine instead of 256 MB: freed memory is reused while a use
// after free within it is still caught, and a campaign does not spend its
// time on fresh pages.  ASAN_OPTIONS still overrides it.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=5";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/dev/shm/qvsdm-fuzz-map-XXXXXX";
    char fallback[] = "/tmp/qvsdm-fuzz-map-XXXXXX";
    const char *dir = access("/dev/shm", W_OK) == 0 ? mkdtemp(pattern) : mkdtemp(fallback);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    gDir = dir;
    gPath = gDir + "/map.bin";
    std::atexit([] {
        unlink(gPath.c_str());
        rmdir(gDir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    writeFile(data, size);
    const int32_t blocksBefore = sdFaultLiveBlocks();
    auto ctx = std::make_unique<SdContext>();

    const int16_t status = sdLoadFontMap(*ctx, gPath.c_str());
    CHECK(loaderStatus(status), status);
    std::array<std::vector<qvsdm::tools::FontMapEntry>, 7> loaded;
    for (size_t t = 0; t < 7; ++t) {
        loaded[t] = walk(ctx->fontMap.tables[t]);
        // A walk starts again from the start and reads the same.
        CHECK(walk(ctx->fontMap.tables[t]) == loaded[t], static_cast<long>(t));
    }

    // The file was closed: it is opened exclusively, so a second load of it
    // could not even open it otherwise.
    sdReleaseFontMap(*ctx);
    for (const SdFontCursor &table : ctx->fontMap.tables)
        CHECK(table.block == nullptr && table.end == 0);
    CHECK(sdLoadFontMap(*ctx, gPath.c_str()) == status, status);
    sdReleaseFontMap(*ctx);
    CHECK(sdFaultLiveBlocks() == blocksBefore, sdFaultLiveBlocks(), blocksBefore);

    // The tools' reader of the same bytes.
    std::vector<uint8_t> bytes(data, data + size);
    const qvsdm::tools::FontMapDecoding decoded =
        qvsdm::tools::decodeFontMap(qvsdm::tools::memorySource(bytes));
    if (decoded.problems.empty()) {
        CHECK(status == 0, status);
        for (size_t t = 0; t < 7; ++t)
            CHECK(loaded[t] == decoded.map.tables[t], static_cast<long>(t),
                  static_cast<long>(loaded[t].size()));
    }
    // A directory the end of the file cuts off loads with its missing bytes
    // zero, so only a cut directory whose zeros leave the seven tables
    // unnamed may fail for that.
    if (!decoded.directoryRead && status == 0)
        CHECK(cutDirectoryNamesEveryTable(bytes), status);
    return 0;
}
