// A libFuzzer target for qvsdm-run's record-script parser, and for the host
// and printer that run what it parses: the input is a script's text.
//
// Besides the sanitizers, the target checks: every error names a line of the
// script; a script that parses has every step on a line of its own source,
// and no payload larger than the host's buffers; run through the engine (as
// qvsdm-run runs it, with either output form) it ends, prints an end line,
// and leaves no spool file behind.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "fontmap/font_map_binary.h"
#include "run/event_printer.h"
#include "run/script.h"
#include "run/script_host.h"

namespace {

using namespace qvsdm::tools;

std::string gTempDir;
std::string gMapPath;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "INVARIANT VIOLATED: %s (%ld, %ld)\n", what, a, b);
    std::fflush(stderr);
    std::abort();
}

#define CHECK(cond, ...)                                                                       \
    do {                                                                                       \
        if (!(cond)) fail("" #cond, ##__VA_ARGS__);                                            \
    } while (0)

// The host hands the engine buffers of this size (script_host.cpp).
constexpr size_t kHostBuffer = 65536;
// Scripts that put more than this are parsed and checked but not run: a
// line of text puts one record per byte, and the engine's own fuzzer runs
// long inputs.
constexpr size_t kStepsRun = 1500;

std::string makeDir(const char *shm, const char *tmp) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", access("/dev/shm", W_OK) == 0 ? shm : tmp);
    if (mkdtemp(buffer) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return buffer;
}

int entriesIn(const std::string &dir, bool remove) {
    int count = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            ++count;
            if (remove) unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    return count;
}

// A small map, so font records and queries find something.
void writeMap() {
    FontMap map;
    map.tables[1] = {{1, 1, 4, 10, 1, "Times New Roman\\Times"}, {1, 1, 4, 11, 0, "Georgia"}};
    map.tables[2] = {{2, 1, 4, 20, 1, "Arial\\Helvetica\\Helv"}};
    map.tables[3] = {{3, 0, 4, 30, 1, "Courier New\\Courier"}};
    const FontMapEncoding encoded = encodeFontMap(map);
    FILE *f = std::fopen(gMapPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(encoded.bytes.data(), 1, encoded.bytes.size(), f) !=
                            encoded.bytes.size()) {
        std::perror("font map");
        std::abort();
    }
    std::fclose(f);
}

} // namespace

// A 16 MB quarantine instead of 256 MB: freed memory is reused while a use
// after free within it is still caught, and a campaign does not spend its
// time on fresh pages.  ASAN_OPTIONS still overrides it.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=5";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gTempDir = makeDir("/dev/shm/qvsdm-fuzz-tmp-XXXXXX", "/tmp/qvsdm-fuzz-tmp-XXXXXX");
    const std::string mapDir = makeDir("/dev/shm/qvsdm-fuzz-map-XXXXXX", "/tmp/qvsdm-fuzz-map-XXXXXX");
    gMapPath = mapDir + "/map.bin";
    setenv("TMPDIR", gTempDir.c_str(), 1);
    writeMap();
    static const std::string kMapDir = mapDir;
    std::atexit([] {
        entriesIn(gTempDir, true);
        rmdir(gTempDir.c_str());
        unlink(gMapPath.c_str());
        rmdir(kMapDir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte picks the output form and whether the script is run
    // (bit 2: parsing alone is many times faster than a pass, so the
    // campaign spends half its inputs on the parser); the rest is the script.
    if (size == 0) return 0;
    const uint8_t form = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const ScriptParse parsed = parseScript(text);

    const Script &script = parsed.script;
    const auto lines = static_cast<long>(script.lines.size());
    for (const ScriptError &error : parsed.errors) {
        CHECK(error.line >= 1 && error.line <= lines + 1, error.line, lines);
        CHECK(!error.message.empty());
    }
    if (!parsed.errors.empty()) return 0;

    size_t steps = 0;
    for (const auto &cycle : script.cycles) {
        for (const Step &step : cycle) {
            ++steps;
            CHECK(step.line >= 1 && step.line <= lines, step.line, lines);
            (void)sourceOf(script, step.line);
            if (step.kind == Step::Kind::Put) {
                CHECK(step.put.payload.size() <= kHostBuffer, static_cast<long>(step.put.payload.size()));
                if (step.put.extra)
                    CHECK(step.put.extra->size() <= kHostBuffer, static_cast<long>(step.put.extra->size()));
            }
        }
    }
    if ((form & 4) == 0) return 0;
    if (script.open && script.open->fontMapPath) return 0; // names a file of its own
    if (steps > kStepsRun) return 0;

    std::ostringstream out;
    PrintOptions options;
    options.json = (form & 1) != 0;
    options.hex = (form & 2) != 0;
    EventPrinter printer(out, options);
    const int exitCode = runScript(script, gMapPath, printer);
    CHECK(exitCode == 0 || exitCode == 1, exitCode);
    const std::string printed = out.str();
    CHECK(printed.find(options.json ? "\"event\":\"end\"" : "end: ") != std::string::npos);
    const int left = entriesIn(gTempDir, true);
    CHECK(left == 0, left);
    return 0;
}
