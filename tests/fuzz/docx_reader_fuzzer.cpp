// A libFuzzer target for the DOCX reader driven by the engine, as a
// converter runs them.  An input that starts as a zip is the package itself
// (the zip path: central directory, entries, inflation, limits); any other
// input is the XML of the main part, packed here into a stored package with
// the usual content types and relationships (the XML path: namespaces,
// markup compatibility, the body's structure).  The input's last byte picks
// the refill budget, so paragraphs meet refill boundaries everywhere.
//
// Besides the sanitizers, it checks what must hold whatever the input: the
// reader never makes the engine refuse a record, the conversion ends with
// success or one of the reader's own failures, and every group that begins
// also ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "docx/docx_reader.h"
#include "qvsdm.h"

namespace {

qvsdm::docx::DocxReader *activeReader = nullptr;
std::string fontMapPath;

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
    char name[] = "/tmp/docx-fuzz-fontmap-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        close(fd);
        return;
    }
    close(fd);
    fontMapPath = name;
}

// A zip of stored entries.
class StoredZip {
public:
    void add(std::string_view name, std::string_view data) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
        const uint32_t offset = static_cast<uint32_t>(bytes_.size());
        header(0x04034b50, name, data.size(), crc, false, 0);
        bytes_.append(data);
        std::string entry;
        std::swap(entry, bytes_);
        header(0x02014b50, name, data.size(), crc, true, offset);
        std::swap(entry, bytes_);
        central_ += entry;
        ++count_;
    }
    std::string finish() {
        const uint32_t at = static_cast<uint32_t>(bytes_.size());
        std::string out = bytes_ + central_;
        auto put = [&](uint32_t v, int width) {
            for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put(0x06054b50, 4);
        put(0, 2);
        put(0, 2);
        put(count_, 2);
        put(count_, 2);
        put(static_cast<uint32_t>(central_.size()), 4);
        put(at, 4);
        put(0, 2);
        return out;
    }

private:
    void header(uint32_t signature, std::string_view name, size_t size, uint32_t crc, bool central,
                uint32_t offset) {
        auto put = [&](uint32_t v, int width) {
            for (int i = 0; i < width; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put(signature, 4);
        if (central) put(20, 2);
        put(20, 2);
        put(0, 2); // flags
        put(0, 2); // stored
        put(0, 4); // time and date
        put(crc, 4);
        put(static_cast<uint32_t>(size), 4);
        put(static_cast<uint32_t>(size), 4);
        put(static_cast<uint32_t>(name.size()), 2);
        put(0, 2);
        if (central) {
            put(0, 2);
            put(0, 2);
            put(0, 2);
            put(0, 4);
            put(offset, 4);
        }
        bytes_.append(name);
    }
    std::string bytes_, central_;
    uint32_t count_ = 0;
};

std::string packageAround(std::string_view documentXml) {
    StoredZip zip;
    zip.add("[Content_Types].xml",
            "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    zip.add("_rels/.rels",
            "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
            "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
    zip.add("word/document.xml", documentXml);
    return zip.finish();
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
    const size_t budget = size > 0 ? budgets[data[size - 1] % 4] : budgets[3];
    std::string input(reinterpret_cast<const char *>(data), size);
    if (!(size >= 2 && data[0] == 'P' && data[1] == 'K')) input = packageAround(input);
    qvsdm::io::MemorySource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(input.data()), input.size()));
    qvsdm::docx::ReaderOptions options;
    options.refillBudget = budget;
    options.maxPictureBytes = 100000;
    options.maxMainPartBytes = 16u << 20;
    qvsdm::docx::DocxReader reader(source, options);

    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strncpy(open.fontMapPath, fontMapPath.c_str(), sizeof open.fontMapPath - 1);
    const int16_t opened = SDMMAIN(sdCmdOpen, &open, nullptr, nullptr, nullptr);
    if (opened < 0 && opened != sdErrFontMapRead && opened != sdErrFontMapFormat) failCheck("open", opened);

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

    using R = qvsdm::docx::DocxReader;
    const bool readerFailure = status == R::kNotDocx || status == R::kReadFailed || status == R::kEncrypted ||
                               status == R::kUnsupported || status == R::kDamaged;
    if (status != 1 && !readerFailure) failCheck("the conversion ended with an engine error", status);
    if (status == 1 && depth != 0) failCheck("groups left open", static_cast<int>(depth));
    return 0;
}
