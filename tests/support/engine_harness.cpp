/*
 * Drives the engine through its exports and turns what it hands out into Record values that tests
 * compare byte for byte. SDMMAIN opens and closes a pass, SDMPUT takes the input records and
 * SDMGET gives the output records until a nonzero status ends the stream. No call carries a
 * handle, so puts and gets act on whichever pass was opened last. Opening needs a font map, which
 * is written once into a scratch directory that is removed at exit.
 */
#include "support/engine_harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

namespace sdtest {

// On a little-endian machine a type 2 record with the 2-byte kind 10 reads "2(2: 0A 00)".
std::string describe(const Record &record) {
    std::ostringstream out;
    out << record.type << "(" << record.payload.size() << ":";
    // Room for a space, two hex digits and the closing zero; a uint8_t never needs more digits.
    char hex[4];
    for (uint8_t b : record.payload) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        out << hex;
    }
    out << ")";
    return out.str();
}

void PrintTo(const Record &record, std::ostream *os) { *os << describe(record); }

Record rec(int16_t type, Bytes payload) { return Record{type, std::move(payload)}; }

Record kindRecord(int16_t type, int16_t kind) { return rec(type, bytesOf(kind)); }
Record idRecord(int16_t type, int16_t id) { return rec(type, bytesOf(id)); }

Record textRecord(std::string_view text) {
    return rec(sdOutText, Bytes(text.begin(), text.end()));
}
Record charRecord(int16_t type, const SdCharFormat &format) { return rec(type, bytesOf(format)); }
Record paraRecord(int16_t type, const SdParaFormat &format) { return rec(type, bytesOf(format)); }
Record settingsRecord(const SdDocSettings &settings) {
    return rec(sdOutDocSettings, bytesOf(settings));
}

SdCharFormat defaultChar() {
    SdCharFormat f{};
    f.word103 = 240;
    f.colour113 = 0xFFFFFF;
    return f;
}

SdParaFormat defaultPara() {
    SdParaFormat f{};
    f.word206 = 1000;
    return f;
}

int16_t put(int16_t type, const void *payload, const void *extra) {
    // The casts only satisfy the export's non-const parameters.
    return SDMPUT(type, const_cast<void *>(payload), const_cast<void *>(extra));
}

int16_t putValue(int16_t type, int32_t value) { return put(type, &value); }

// Returns void because ASSERT_EQ needs that. A failed byte ends this function but not the calling
// test, which goes on to its next line.
void putText(std::string_view text) {
    for (char c : text) {
        uint8_t payload[2] = {static_cast<uint8_t>(c), 0};
        ASSERT_EQ(put(sdInText, payload), 0) << "text byte " << c;
    }
}

int16_t getOne(Record &out, int16_t capacity, SdRefillProc refill) {
    // At least one byte is allocated, so a capacity of 0 or less still passes a usable pointer,
    // while the engine sees the capacity unchanged.
    Bytes buffer(static_cast<size_t>(capacity > 0 ? capacity : 1));
    // Goes in as the capacity and comes back as the payload length.
    int16_t length = capacity;
    int16_t type = 0;
    int16_t status = SDMGET(buffer.data(), &length, &type, refill);
    out.type = type;
    if (status == 0) {
        out.payload.assign(buffer.begin(), buffer.begin() + length);
    } else {
        // On failure the type is still reported, but no payload is kept.
        out.payload.clear();
    }
    return status;
}

Records drain() {
    Records records;
    for (;;) {
        Record r;
        int16_t status = getOne(r);
        if (status != 0) {
            // A wrong closing status is a non-fatal failure, so the records read so far are still
            // returned and compared.
            EXPECT_EQ(status, -1) << "stream ended with a status other than drained";
            break;
        }
        records.push_back(std::move(r));
    }
    return records;
}

std::string scratchDirectory() {
    namespace fs = std::filesystem;
    static int counter = 0;
    const char *tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::temp_directory_path();
    for (;;) {
        fs::path dir = base / ("qvsdm-test-" + std::to_string(std::random_device{}()) + "-" +
                               std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) {
            // Constructed before cleanup and therefore destroyed after it, so the destructor can
            // still walk the list at exit.
            static std::vector<fs::path> made;
            static struct Cleanup {
                ~Cleanup() {
                    for (auto &d : made) {
                        std::error_code e;
                        fs::remove_all(d, e);
                    }
                }
            } cleanup;
            made.push_back(dir);
            return dir.string();
        }
        // A false result without an error means that the name already exists, and the loop tries
        // another.
        if (ec) throw std::runtime_error("cannot make a scratch directory: " + ec.message());
    }
}

const std::string &emptyFontMapPath() {
    static const std::string path = [] {
        std::string p = scratchDirectory() + "/empty.map";
        // A 12-byte header and seven directory entries of 12 bytes: 12 + 84 = 96. The last entry
        // starts at 84 and ends exactly at 96.
        Bytes file(12 + 84, 0);
        file[0] = 7;     // table count
        file[4] = 84;    // directory size
        for (int i = 0; i < 7; ++i) {
            uint8_t *entry = file.data() + 12 + 12 * i;
            entry[0] = static_cast<uint8_t>(i); // table index; offset and size 0
        }
        FILE *f = std::fopen(p.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + p);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

SdOpenRecord openRecord(const std::string &fontMapPath, int16_t flags, int16_t resolverValue) {
    SdOpenRecord r{};
    r.optionFlags = flags;
    // Cuts a path that is too long for the field, but keeps it terminated.
    std::snprintf(r.fontMapPath, sizeof r.fontMapPath, "%s", fontMapPath.c_str());
    r.fontResolverValue = resolverValue;
    return r;
}

int16_t openPass(const SdOpenRecord &record) {
    return SDMMAIN(sdCmdOpen, const_cast<SdOpenRecord *>(&record), nullptr, nullptr, nullptr);
}

int16_t openPass() { return openPass(openRecord(emptyFontMapPath())); }

int16_t closePass() { return SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr); }

// If the open fails, GoogleTest skips the test body but still calls TearDown.
void EnginePass::SetUp() { ASSERT_EQ(openPass(), 0); }
// The result is ignored, so a test may leave groups open or errors set.
void EnginePass::TearDown() { closePass(); }

} // namespace sdtest
