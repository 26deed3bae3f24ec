// A libFuzzer target for qvsdm-fontmap's text parser and the compiler
// behind it: the input is a font-map description.
//
// Besides the sanitizers, the target checks: every error names a line of
// the text; a description that parses compiles to a file the tools' reader
// finds well formed and reads back into the same map, or is refused with a
// reason (a table beyond what the engine reads); and the map written back
// as text parses again into the same map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fontmap/font_map_binary.h"
#include "fontmap/font_map_text.h"

namespace {

using namespace qvsdm::tools;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "INVARIANT VIOLATED: %s (%ld, %ld)\n", what, a, b);
    std::fflush(stderr);
    std::abort();
}

#define CHECK(cond, ...)                                                                       \
    do {                                                                                       \
        if (!(cond)) fail("" #cond, ##__VA_ARGS__);                                            \
    } while (0)

long lineCount(std::string_view text) {
    long lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

} // namespace

// A 16 MB quarantine instead of 256 MB: freed memory is reused while a use
// after free within it is still caught, and a campaign does not spend its
// time on fresh pages.  ASAN_OPTIONS still overrides it.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=5";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const FontMapTextParse parsed = parseFontMapText(text);
    const long lines = lineCount(text);
    for (const TextError &error : parsed.errors) {
        CHECK(error.line >= 1 && error.line <= lines, error.line, lines);
        CHECK(!error.message.empty());
    }
    if (!parsed.errors.empty()) return 0;

    const FontMapEncoding encoded = encodeFontMap(parsed.map);
    if (encoded.error.empty()) {
        const FontMapDecoding decoded = decodeFontMap(memorySource(encoded.bytes));
        if (!decoded.problems.empty()) fail(decoded.problems.front().c_str());
        CHECK(decoded.map == parsed.map);
    } else {
        CHECK(encoded.bytes.empty(), static_cast<long>(encoded.bytes.size()));
    }

    const std::string written = formatFontMapText(parsed.map);
    const FontMapTextParse again = parseFontMapText(written);
    if (!again.errors.empty()) fail(again.errors.front().message.c_str(), again.errors.front().line);
    CHECK(again.map == parsed.map);
    return 0;
}
