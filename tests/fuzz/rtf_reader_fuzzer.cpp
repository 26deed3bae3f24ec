// A libFuzzer target for the RTF reader driven by the engine, as a converter
// runs them: the input is an RTF document (its first byte also picks the
// refill budget, so paragraphs meet refill boundaries everywhere).
//
// Besides the sanitizers, it checks what must hold whatever the input: the
// reader never makes the engine refuse a record (no engine error status
// ever comes back), the conversion ends with success or one of the reader's
// own failures, and the output's groups are balanced: every paragraph and
// every note or header group that begins also ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvsdm.h"
#include "rtf/rtf_reader.h"

namespace {

qvsdm::rtf::RtfReader *activeReader = nullptr;
std::string fontMapPath;
// The map this process wrote, removed when it exits.
std::string ownFontMap;

void removeOwnFontMap() {
    if (!ownFontMap.empty()) unlink(ownFontMap.c_str());
}

// A valid font map with no entries: a header and seven empty tables.
void writeEmptyFontMap() {
    std::vector<uint8_t> file;
    auto append = [&](uint32_t value, int width) {
        for (int i = 0; i < width; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    append(7, 2);
    append(0, 2);
    append(84, 4);
    append(0, 4);
    for (uint32_t table = 0; table < 7; ++table) {
        append(table, 2);
        append(0, 2);
        append(0, 4);
        append(0, 4);
    }
    char name[] = "/tmp/rtf-fuzz-fontmap-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        close(fd);
        unlink(name);
        return;
    }
    close(fd);
    fontMapPath = name;
    ownFontMap = name;
    std::atexit(removeOwnFontMap);
}

int refill(int, int, int) { return activeReader->putNext(); }

[[noreturn]] void failCheck(const char *what, int value) {
    std::fprintf(stderr, "check failed: %s (%d)\n", what, value);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *map = std::getenv("QVSDM_FUZZ_FONTMAP"))
        fontMapPath = map;
    else
        writeEmptyFontMap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t budgets[] = {1, 64, 1024, 48 * 1024};
    const size_t budget = size > 0 ? budgets[data[0] % 4] : budgets[3];
    qvsdm::io::MemorySource source(std::span<const uint8_t>(data, size));
    qvsdm::rtf::ReaderOptions options;
    options.refillBudget = budget;
    options.maxPictureBytes = 100000;
    qvsdm::rtf::RtfReader reader(source, options);

    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strncpy(open.fontMapPath, fontMapPath.c_str(), sizeof open.fontMapPath - 1);
    const int16_t opened = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    if (opened < 0 && opened != sdErrFontMapRead && opened != sdErrFontMapFormat)
        failCheck("open", opened);

    activeReader = &reader;
    static uint8_t buffer[32767];
    long depth = 0;
    int16_t status = 0;
    for (;;) {
        int16_t length = static_cast<int16_t>(sizeof buffer);
        int16_t type = 0;
        status = SDMGET(buffer, &length, &type, refill);
        if (status != 0) break;
        if (type == sdOutGroupBegin) ++depth;
        if (type == sdOutGroupEnd && --depth < 0) failCheck("a group ends that never began", type);
    }
    SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
    activeReader = nullptr;

    const bool readerFailure = status == qvsdm::rtf::RtfReader::kNotRtf ||
                               status == qvsdm::rtf::RtfReader::kReadFailed;
    if (status != 1 && !readerFailure) failCheck("the conversion ended with an engine error", status);
    if (status == 1 && depth != 0) failCheck("groups left open", static_cast<int>(depth));
    return 0;
}
