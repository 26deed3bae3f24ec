// A libFuzzer target for the four exported entry points.
//
// The input is read as a program for a host: open a pass (with a font-map
// file the input may supply, an empty valid map, a structured map built from
// the input, or none), then a run of puts, gets (with or without a refill
// callback that puts more), queries, and now and then a close and a new open.
//
// The target behaves as a correct host would: every buffer it hands the
// engine is at least as large as the documented payload or argument, and the
// pointers inside payloads (record 601's data, record 1600's data, record
// 1005's kind) point at live buffers of the sizes they name.  Buffers are
// allocated to their exact size so AddressSanitizer sees any access beyond
// them.  So every report is the engine's fault.
//
// Besides the sanitizers, the target checks what must hold whatever the input:
// records from SDMGET have a length 0..32767 within the capacity given and the
// length their type implies; statuses lie in their documented ranges; the
// sticky error is returned while set; the entry points refuse to work with no
// pass open; and after a close no spool file is left in the private TMPDIR.
#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qvsdm.h"

namespace {

// ------------------------------------------------------------------ setup

std::string gTempDir;   // TMPDIR of this process: the spool goes here
std::string gMapDir;    // font-map files written from the input
std::string gMapPath;   // the one font-map file, rewritten per open

[[noreturn]] void fail(const char *what, long a = 0, long b = 0, long c = 0) {
    std::fprintf(stderr, "INVARIANT VIOLATED: %s (%ld, %ld, %ld)\n", what, a, b, c);
    std::fflush(stderr);
    std::abort();
}

#define CHECK(cond, ...)                                                                       \
    do {                                                                                       \
        if (!(cond)) fail("" #cond, ##__VA_ARGS__);                                            \
    } while (0)

void removeTree(const std::string &dir) {
    if (dir.empty()) return;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

void cleanUp() {
    removeTree(gTempDir);
    removeTree(gMapDir);
}

std::string makeDir(const char *pattern) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", pattern);
    if (mkdtemp(buffer) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return buffer;
}

bool isSpoolName(const char *name) {
    const size_t n = std::strlen(name);
    return n >= 7 && std::strncmp(name, "$QV", 3) == 0 && std::strcmp(name + n - 4, ".TMP") == 0;
}

int countSpoolFiles() {
    int count = 0;
    if (DIR *d = opendir(gTempDir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (isSpoolName(e->d_name)) ++count;
        }
        closedir(d);
    }
    return count;
}

void removeSpoolFiles() {
    if (DIR *d = opendir(gTempDir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (isSpoolName(e->d_name)) unlink((gTempDir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
}

// ------------------------------------------------------------------ buffers

// Large buffers (a get's 32767 bytes, a style's records) are kept for the
// next buffer of the same size instead of being freed: a sanitized heap hands
// out fresh pages for every new block, and touching them cost most of the
// time of a run.  A kept buffer is still exactly its size, so an access
// beyond it is still reported; small buffers stay fresh allocations.
class BufferPool {
public:
    static constexpr size_t kPooledFrom = 1024;
    BufferPool() = default;
    BufferPool(const BufferPool &) = delete;
    BufferPool &operator=(const BufferPool &) = delete;
    ~BufferPool() {
        for (auto &[size, kept] : kept_)
            for (uint8_t *buffer : kept) delete[] buffer;
    }
    uint8_t *take(size_t n) {
        if (n >= kPooledFrom) {
            auto &kept = kept_[n];
            if (!kept.empty()) {
                uint8_t *buffer = kept.back();
                kept.pop_back();
                return buffer;
            }
        }
        return new uint8_t[n];
    }
    void give(uint8_t *buffer, size_t n) {
        if (n >= kPooledFrom && kept_[n].size() < 8) kept_[n].push_back(buffer);
        else delete[] buffer;
    }

private:
    std::map<size_t, std::vector<uint8_t *>> kept_;
};
BufferPool gPool;

// A heap buffer of exactly n bytes (n may be 0), so any access beyond it is
// reported.  Filled from the input, zero behind what the input has.
class Bytes {
public:
    explicit Bytes(size_t n) : size_(n), data_(gPool.take(n)) { std::memset(data_, 0, n); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { gPool.give(data_, size_); }
    uint8_t *data() { return data_; }
    size_t size() const { return size_; }
    // Takes at most 600 bytes of the input: a large payload is mostly zeros,
    // so it does not eat the rest of the program.
    void fill(FuzzedDataProvider &in, size_t from = 0) {
        if (from >= size_) return;
        size_t want = size_ - from;
        if (want > 600) want = in.ConsumeIntegralInRange<size_t>(0, 600);
        const std::vector<uint8_t> got = in.ConsumeBytes<uint8_t>(want);
        if (!got.empty()) std::memcpy(data_ + from, got.data(), got.size());
    }
    void put16(size_t at, int32_t v) {
        if (at + 2 > size_) return;
        data_[at] = static_cast<uint8_t>(v);
        data_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, int32_t v) {
        if (at + 4 > size_) return;
        for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    size_t size_;
    uint8_t *data_;
};

int16_t get16(const uint8_t *p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// ------------------------------------------------------------------ values

constexpr int32_t kInterestingValues[] = {
    0,      1,      2,      3,      4,      10,      -1,         -2,         0x7F,
    0x80,   0xFF,   0x100,  240,    1000,   0x7FFF,  0x8000,     0xFFFF,     0x10000,
    0x1000A, 0x10001, -32768, 32767, 0x7FFFFFFF, INT32_MIN, 0xFFFFFF, -16777216 /* 0xFF000000 */, 24,
};

int32_t value(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return in.ConsumeIntegralInRange<int32_t>(-4, 40);
    default: return in.PickValueInArray(kInterestingValues);
    }
}

int16_t smallId(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return in.ConsumeIntegral<int16_t>();
    case 1: return static_cast<int16_t>(in.ConsumeIntegralInRange<int>(-3, -1));
    default: return static_cast<int16_t>(in.ConsumeIntegralInRange<int>(0, 8));
    }
}

int32_t groupKind(FuzzedDataProvider &in) {
    static constexpr int32_t kKinds[] = {1, 10, 0, 2, 7, 0x1000A, 0x10001, -10, 0xA000A};
    if (in.ConsumeBool()) return in.PickValueInArray(kKinds);
    return value(in);
}

const char *const kFontNames[] = {
    "Times",       "Helvetica",   "Courier",      "Symbol",  "Arial",
    "Tms Rmn",     "Helv",        "Courier New",  "Roman",   "Swiss",
    "Times\\Tms Rmn\\Roman",     "Helv\\Helvetica", "Arial\\Swiss", "", "\\",
    "a\\\\b",      "Times\\",     "\\Times",
};

// A font name: from the dictionary, or random bytes; up to 255 characters
// plus its NUL, or (rarely) 256 bytes with no NUL at all.
void fontName(FuzzedDataProvider &in, char (&name)[256]) {
    std::memset(name, 0, sizeof name);
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: {
        const std::string s = in.ConsumeRandomLengthString(255);
        std::memcpy(name, s.data(), std::min<size_t>(s.size(), 255));
        return;
    }
    case 1: { // long names, near the 255-character bound
        const size_t n = in.ConsumeIntegralInRange<size_t>(200, 255);
        const char c = in.ConsumeBool() ? '\\' : 'x';
        for (size_t i = 0; i < n; ++i) name[i] = (i % 7 == 6) ? c : static_cast<char>('a' + i % 26);
        return;
    }
    case 2:
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) { // no NUL in the field
            std::memset(name, in.ConsumeBool() ? 'Z' : '\\', sizeof name);
            return;
        }
        [[fallthrough]];
    default: {
        const char *s = in.PickValueInArray(kFontNames);
        std::memcpy(name, s, std::strlen(s));
        return;
    }
    }
}

void fontBody(FuzzedDataProvider &in, SdFontBody &body) {
    fontName(in, body.name);
    const auto length = static_cast<int16_t>(13 + strnlen(body.name, sizeof body.name));
    body.entryLength = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegral<int16_t>() : length;
    body.mapTable = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(0, 7) == 0
                                             ? in.ConsumeIntegral<int16_t>()
                                             : in.ConsumeIntegralInRange<int>(0, 7));
    body.fontClass = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(-1, 4));
    body.fontGroup = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(-1, 5));
    body.fontNumber = smallId(in);
    body.alternates = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(0, 3) == 0
                                               ? in.ConsumeIntegral<int16_t>()
                                               : (std::memchr(body.name, 92, strnlen(body.name, sizeof body.name)) != nullptr));
}

// ------------------------------------------------------------------ font map

void appendLe(std::vector<uint8_t> &out, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> emptyMap() {
    std::vector<uint8_t> file;
    appendLe(file, 7, 2);
    appendLe(file, 0, 2);
    appendLe(file, 84, 4);
    appendLe(file, 0, 4);
    for (uint32_t index = 0; index < 7; ++index) {
        appendLe(file, index, 2);
        appendLe(file, 0, 2);
        appendLe(file, 0, 4);
        appendLe(file, 0, 4);
    }
    return file;
}

// A well-formed map filled from the input, with now and then one field of the
// header, the directory or an entry spoiled.
std::vector<uint8_t> structuredMap(FuzzedDataProvider &in) {
    const uint8_t spoil = in.ConsumeIntegral<uint8_t>();
    const bool spoilHeader = (spoil & 0x07) == 1;
    const bool spoilDirectory = (spoil & 0x07) == 2;
    const bool spoilEntries = (spoil & 0x18) == 0x08;

    std::array<std::vector<uint8_t>, 7> tables;
    for (size_t t = 0; t < tables.size(); ++t) {
        const int entries = in.ConsumeIntegralInRange<int>(0, 5);
        for (int e = 0; e < entries; ++e) {
            SdFontBody body{};
            fontBody(in, body);
            const size_t nameLength = strnlen(body.name, sizeof body.name);
            if (nameLength > 255) continue; // a map entry always carries its NUL
            int32_t entryLength = static_cast<int32_t>(13 + nameLength);
            if (spoilEntries && in.ConsumeBool()) entryLength = value(in);
            appendLe(tables[t], static_cast<uint32_t>(entryLength), 2);
            appendLe(tables[t], static_cast<uint32_t>(in.ConsumeBool() ? int(t) : body.mapTable), 2);
            appendLe(tables[t], static_cast<uint32_t>(body.fontClass), 2);
            appendLe(tables[t], static_cast<uint32_t>(body.fontGroup), 2);
            appendLe(tables[t], static_cast<uint32_t>(body.fontNumber), 2);
            appendLe(tables[t], static_cast<uint32_t>(body.alternates), 2);
            tables[t].insert(tables[t].end(), body.name, body.name + nameLength + 1);
        }
    }

    std::array<uint32_t, 7> order = {0, 1, 2, 3, 4, 5, 6};
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[in.ConsumeIntegralInRange<size_t>(0, i - 1)]);

    const uint32_t directorySize = 84 + (in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<uint32_t>(0, 24));
    std::vector<uint8_t> file;
    appendLe(file, spoilHeader && in.ConsumeBool() ? in.ConsumeIntegral<uint16_t>() : 7, 2);
    appendLe(file, in.ConsumeIntegral<uint16_t>(), 2);
    appendLe(file, spoilHeader ? in.ConsumeIntegral<uint32_t>() : directorySize, 4);
    appendLe(file, in.ConsumeIntegral<uint32_t>(), 4);

    uint32_t offset = 12 + directorySize;
    std::vector<uint8_t> directory;
    for (uint32_t index : order) {
        uint32_t tableIndex = index, tableOffset = offset;
        auto tableSize = static_cast<uint32_t>(tables[index].size());
        if (spoilDirectory) {
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: tableIndex = in.ConsumeIntegral<uint16_t>(); break;
            case 1: tableOffset = in.ConsumeIntegral<uint32_t>(); break;
            case 2: tableSize = in.ConsumeIntegral<uint32_t>(); break;
            case 3: tableSize += in.ConsumeIntegralInRange<uint32_t>(1, 64); break;
            default: break;
            }
        }
        appendLe(directory, tableIndex, 2);
        appendLe(directory, in.ConsumeIntegral<uint16_t>(), 2);
        appendLe(directory, tableOffset, 4);
        appendLe(directory, tableSize, 4);
        offset += static_cast<uint32_t>(tables[index].size());
    }
    directory.resize(directorySize, 0);
    file.insert(file.end(), directory.begin(), directory.end());
    for (uint32_t index : order) file.insert(file.end(), tables[index].begin(), tables[index].end());
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        file.resize(in.ConsumeIntegralInRange<size_t>(0, file.size()));
    return file;
}

// The bytes the map file holds; the file is written only when they change
// (most opens use the empty map).
std::vector<uint8_t> gMapWritten;
bool gMapValid = false;

void writeMap(const std::vector<uint8_t> &bytes) {
    if (gMapValid && bytes == gMapWritten) return;
    gMapWritten = bytes;
    gMapValid = true;
    FILE *f = std::fopen(gMapPath.c_str(), "wb");
    if (f == nullptr) {
        std::perror("font map");
        std::abort();
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// ------------------------------------------------------------------ host

constexpr int16_t kQueryCodes[] = {
    sdQueryDiffCharFormat,  sdQueryDiffParaFormat, sdQueryColourIndex,
    sdQueryStyleParaFormat, sdQueryStyleCharFormat, sdQueryStyleRecords,
    sdQueryInterpretRecord, sdQueryApplyStyle,     sdQueryStyleHasPara,
    sdQueryStyleHasChar,    sdQueryDeclaredFont,   sdQueryUsedFont,
    sdQueryNormaliseFont,   sdQueryOptionFlag,
};

constexpr int16_t kInputTypes[] = {
    sdInGroupBegin,   sdInGroupEnd,      sdInParaBegin,     sdInParaEnd,       sdInText,
    sdInCharWord102,  sdInCharWord103,   sdInCharSetBits,   sdInCharClearBits, sdInCharWord106,
    sdInCharColour107, sdInMarker108,    sdInMarker109,     sdInCharStyleRef,  sdInCharStyleEnd,
    sdInCharColour113, sdInCharByte114,  sdInCharByte115,   sdInParaWord201,   sdInParaWord202,
    sdInParaWord203,  sdInParaWord204,   sdInParaWord205,   sdInParaWord206,   sdInTabsClear,
    sdInTabSet,       sdInTabRemove,     sdInParaWord210,   sdInParaWord211,   sdInParaAdd203,
    sdInParaAdd202,   sdInParaAdd204,    sdInParaStyleRef,  sdInParaBytes218,  sdInSetWord301,
    sdInSetWord302,   sdInSetWord303,    sdInSetWord304,    sdInSetWord305,    sdInSetWord306,
    sdInSetWord307,   sdInSetFlag0,      sdInSetFlag1,      sdInClearFlag1,    sdInPass400,
    sdInPass401,      sdInPass500,       sdInPass600,       sdInData601,       sdInFontDeclare,
    sdInFontUse,      sdInFontResolve,   sdInFontFill,      sdInStyleDefine,   sdInPass1200,
    sdInMarker1201,   sdInMarker1202,    sdInPass1300,      sdInPass1301,      sdInPass1302,
    sdInObject,
};

bool isInputType(int16_t type) {
    return std::find(std::begin(kInputTypes), std::end(kInputTypes), type) != std::end(kInputTypes);
}

bool isQueryCode(int16_t code) {
    return std::find(std::begin(kQueryCodes), std::end(kQueryCodes), code) != std::end(kQueryCodes);
}

// Payload bytes of an input type with a fixed payload; -1 for the records
// whose payload the host builds specially; 0 for no payload.
int fixedPayload(int16_t type) {
    switch (type) {
    case sdInParaBegin: case sdInParaEnd: case sdInMarker108: case sdInMarker109:
    case sdInTabsClear: case sdInSetFlag0: case sdInSetFlag1: case sdInClearFlag1:
    case sdInMarker1201: case sdInMarker1202:
        return 0;
    case sdInText: return 2;
    case sdInTabSet: return sizeof(SdTabStop);
    case sdInParaBytes218: return 8;
    case sdInPass401: return 10;
    case sdInPass500: return 4;
    case sdInPass600: return 26;
    case sdInFontResolve: return 2;
    case sdInPass1200: return 450;
    case sdInPass1300: return 544;
    case sdInPass1301: return 34;
    case sdInPass1302: return 258;
    case sdInPass400: case sdInData601: case sdInFontDeclare: case sdInFontUse:
    case sdInFontFill: case sdInStyleDefine: case sdInObject:
        return -1;
    default: return 4; // the value records
    }
}

// Output length a record type implies; -1 when it varies.
int outputLength(int16_t type) {
    switch (type) {
    case sdOutGroupBegin: case sdOutGroupEnd: case sdOutCharStyleBegin: case sdOutCharStyleEnd:
        return 2;
    case sdOutCharFormat: case sdOutBaseCharFormat: return sizeof(SdCharFormat);
    case sdOutMarker108: case sdOutMarker109: case sdOutMarker1201: case sdOutMarker1202: return 0;
    case sdOutParaFormat: case sdOutPreStyleParaFormat: return sizeof(SdParaFormat);
    case sdOutDocSettings: return sizeof(SdDocSettings);
    case sdOutPass401: return 10;
    case sdOutPass500: return 4;
    case sdOutPass600: return 26;
    case sdOutFont: return sizeof(SdFontRecord);
    case sdOutStyleDefinition: return sizeof(SdStyleDefinition);
    case sdOutPass1200: return 450;
    case sdOutPass1300: return 544;
    case sdOutPass1301: return 34;
    case sdOutPass1302: return 258;
    case sdOutText: case sdOutPass400: case sdOutData601: case sdOutStyleRecord: case sdOutObject:
        return -1;
    default: return -2; // not an output type
    }
}

class Host;
Host *gHost = nullptr;
int gRefillCallback(int a, int b, int c);

class Host {
public:
    explicit Host(FuzzedDataProvider &in) : in_(in) {}

    void run() {
        open();
        int steps = 0;
        while (in_.remaining_bytes() > 0 && ++steps < 3000) step();
        close();
    }

    int refill(int a, int b, int c) {
        CHECK(a == 6 && b == 0 && c == 0, a, b, c);
        CHECK(!inRefill_);
        ++refillCalls_;
        inRefill_ = true;
        const int puts = in_.ConsumeIntegralInRange<int>(0, 12);
        for (int i = 0; i < puts && in_.remaining_bytes() > 0; ++i) {
            if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) query();
            else put();
        }
        inRefill_ = false;
        static constexpr int kResults[] = {1, -1, 6, 0x10000, 0x7FFF, -32768, 0x12345, -1004};
        if (in_.ConsumeIntegralInRange<int>(0, 5) != 0) return 0;
        return in_.ConsumeBool() ? in_.PickValueInArray(kResults) : in_.ConsumeIntegral<int>();
    }

private:
    enum class PassState { closed, open, unknown };

    FuzzedDataProvider &in_;
    PassState state_ = PassState::closed;
    int16_t sticky_ = 0;        // the put status the next get must return
    int16_t keptOption_ = -1;   // what query 1111 must answer; -1 unknown
    bool inRefill_ = false;
    int refillCalls_ = 0;

    void step() {
        switch (in_.ConsumeIntegralInRange<int>(0, 21)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: put(); break;
        case 7: case 8: case 9: query(); break;
        case 10: case 11: case 12: get(); break;
        case 13: drain(); break;
        case 14:
            if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) {
                close();
                if (in_.ConsumeBool()) closedCalls();
                open();
            } else {
                put();
            }
            break;
        case 15: otherCommands(); break;
        case 16: putArbitrary(); break;
        case 17: queryArbitrary(); break;
        case 18: paragraph(); break;
        case 19:
            if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) longRun();
            else put();
            break;
        default:
            if (in_.ConsumeBool()) styleGroup();
            else bigRecords();
            break;
        }
    }

    // -------------------------------------------------------- pass

    void open() {
        auto *record = new SdOpenRecord{};
        const uint8_t mode = in_.ConsumeIntegral<uint8_t>();
        const char *path = gMapPath.c_str();
        switch (mode % 8) {
        case 0: path = "/nonexistent-qvsdm-font-map"; break;
        case 1: writeMap(emptyMap()); break;
        case 2: case 3: case 4: writeMap(structuredMap(in_)); break;
        case 5: {
            const size_t n = in_.ConsumeIntegralInRange<size_t>(0, 4096);
            writeMap(in_.ConsumeBytes<uint8_t>(n));
            break;
        }
        case 6: writeMap({}); break;
        default: // a path field of 128 characters and no NUL
            writeMap(emptyMap());
            path = nullptr;
            std::memset(record->fontMapPath, 'x', sizeof record->fontMapPath);
            std::memcpy(record->fontMapPath, gMapDir.c_str(), gMapDir.size());
            record->fontMapPath[gMapDir.size()] = '/';
            break;
        }
        if (path != nullptr) std::snprintf(record->fontMapPath, sizeof record->fontMapPath, "%s", path);
        const uint8_t flags = in_.ConsumeIntegral<uint8_t>();
        record->optionFlags = (flags & 0xC0) == 0xC0 ? in_.ConsumeIntegral<int16_t>()
                                                     : static_cast<int16_t>(1 | (flags & 2));
        record->fontResolverValue = (flags & 0x30) == 0x30 ? in_.ConsumeIntegral<int16_t>() : 0;
        in_.ConsumeData(record->unused, sizeof record->unused);

        const int16_t optionFlags = record->optionFlags;
        const bool wasClosed = state_ == PassState::closed;
        if (!(state_ == PassState::open)) stylesThisPass_ = 0;
        const bool wasOpen = state_ == PassState::open;
        const int16_t status = in_.ConsumeBool()
                                   ? SDMMAIN(sdCmdOpen, record, nullptr, nullptr, nullptr)
                                   : SDMMAIN(sdCmdOpen, record, record, record, record);
        delete record;
        if (wasOpen) {
            CHECK(status == sdErrAlreadyOpen, status);
            return;
        }
        if (status == sdErrAlreadyOpen) {
            CHECK(!wasClosed, status);
            return;
        }
        CHECK(status == 0 || status == sdErrBadOpen || status == sdErrNoMemory ||
                  status == sdErrFileNotFound || status == sdErrParam || status == sdErrFontMapRead ||
                  status == sdErrFontMapFormat,
              status);
        state_ = status == sdErrNoMemory ? PassState::unknown : PassState::open;
        sticky_ = 0;
        // A refused open leaves the kept option flag as it was.
        if (status == sdErrNoMemory) keptOption_ = -1;
        else if (status != sdErrBadOpen) keptOption_ = static_cast<int16_t>(optionFlags & 2);
        if (status == sdErrBadOpen) CHECK((optionFlags & 1) == 0, optionFlags);
        else if (status != sdErrNoMemory) CHECK((optionFlags & 1) != 0, optionFlags, status);
    }

    void close() {
        const int16_t status = in_.ConsumeBool() ? SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr)
                                                 : SDMMAIN(sdCmdClose, this, this, this, this);
        CHECK(status == 0, status);
        state_ = PassState::closed;
        sticky_ = 0;
        const int left = countSpoolFiles();
        if (left != 0) {
            removeSpoolFiles();
            fail("a spool file is left in TMPDIR after close", left);
        }
    }

    // With no pass open every export refuses and changes nothing.
    void closedCalls() {
        int16_t type = sdInText;
        uint8_t payload[4] = {'a', 0, 0, 0};
        CHECK(SDMPUT(sdInText, payload, nullptr) == sdErrNotOpen);
        CHECK(SDMMAIN(sdCmdPut, &type, payload, nullptr, nullptr) == sdErrNotOpen);
        int16_t code = sdQueryOptionFlag;
        CHECK(SDMQUERY(sdQueryOptionFlag, nullptr, nullptr, nullptr) == sdErrNotOpen);
        CHECK(SDMMAIN(sdCmdQuery, &code, nullptr, nullptr, nullptr) == sdErrNotOpen);
        uint8_t buffer[8];
        int16_t length = sizeof buffer, outType = 0;
        const int calls = refillCalls_;
        CHECK(SDMGET(buffer, &length, &outType, gRefillCallback) == sdErrNotOpen);
        CHECK(SDMMAIN(sdCmdGet, buffer, &length, &outType, reinterpret_cast<void *>(gRefillCallback)) ==
              sdErrNotOpen);
        CHECK(refillCalls_ == calls);
        CHECK(SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr) == 0);
        CHECK(countSpoolFiles() == 0);
    }

    void otherCommands() {
        int16_t type = static_cast<int16_t>(in_.ConsumeBool() ? 102 : 202);
        int16_t mask = in_.ConsumeIntegral<int16_t>();
        CHECK(SDMMAIN(sdCmdTypeMask, &type, &mask, nullptr, nullptr) == 0);
        static constexpr int32_t kCommands[] = {0, 7, 8, -1, 0x7FFF, 0x10000 | 100};
        const int32_t command = in_.PickValueInArray(kCommands);
        CHECK(SDMMAIN(command, &type, &mask, &type, &mask) == 0, command);
    }

    // -------------------------------------------------------- puts

    void noteStatus(int16_t status) {
        if (state_ != PassState::open) return;
        if (status < 0) sticky_ = status;
    }

    // A paragraph from begin to end in one go, with text and formatting: the
    // shape a real reader gives most of the time.
    void paragraph() {
        putTyped(sdInParaBegin);
        const int n = in_.ConsumeIntegralInRange<int>(0, 24);
        for (int i = 0; i < n && in_.remaining_bytes() > 0; ++i) {
            if (in_.ConsumeBool()) putTyped(sdInText);
            else put();
        }
        putTyped(sdInParaEnd);
    }

    // A whole style definition group: its head, formatting records, its end.
    void styleGroup() {
        if (stylesThisPass_ >= kStylesPerPass) {
            put();
            return;
        }
        ++stylesThisPass_;
        static constexpr int16_t kFormatting[] = {
            sdInCharWord102, sdInCharWord103, sdInCharSetBits, sdInCharClearBits, sdInCharWord106,
            sdInCharColour107, sdInCharStyleRef, sdInCharColour113, sdInCharByte114, sdInCharByte115,
            sdInParaWord201, sdInParaWord202, sdInParaWord203, sdInParaWord204, sdInParaWord205,
            sdInParaWord206, sdInTabsClear, sdInTabSet, sdInTabRemove, sdInParaWord210,
            sdInParaWord211, sdInParaAdd203, sdInParaAdd202, sdInParaAdd204, sdInParaStyleRef,
            sdInParaBytes218, sdInText, sdInCharStyleEnd,
        };
        Bytes kind(4);
        kind.put32(0, sdGroupStyleDefinition);
        callPut(sdInGroupBegin, kind.data(), nullptr);
        putTyped(sdInStyleDefine);
        const int n = in_.ConsumeIntegralInRange<int>(0, 12);
        for (int i = 0; i < n && in_.remaining_bytes() > 0; ++i) {
            if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) put();
            else putTyped(in_.PickValueInArray(kFormatting));
        }
        callPut(sdInGroupEnd, kind.data(), nullptr);
    }

    // Records large enough that a few of them overflow the window into the
    // spool.
    void bigRecords() {
        const int n = in_.ConsumeIntegralInRange<int>(1, 5);
        for (int i = 0; i < n; ++i) {
            const int16_t type = in_.PickValueInArray({sdInPass400, sdInData601, sdInObject});
            bigPut_ = true;
            putTyped(type);
            bigPut_ = false;
        }
    }
    bool bigPut_ = false;

    void put() {
        const int16_t type = in_.PickValueInArray(kInputTypes);
        putTyped(type);
    }

    void putArbitrary() {
        const int32_t type = in_.ConsumeIntegral<int32_t>();
        const auto low = static_cast<int16_t>(type);
        if (isInputType(low)) {
            putTyped(low, type);
            return;
        }
        // Not an input type: refused without reading anything, but hand it
        // room anyway, as a host that got the type wrong would.
        Bytes payload(in_.ConsumeIntegralInRange<size_t>(0, 64));
        payload.fill(in_);
        const int16_t status = SDMPUT(type, in_.ConsumeBool() ? payload.data() : nullptr, nullptr);
        CHECK(state_ != PassState::open || status == sdErrUnknownRecord || status == sdErrTooDeep ||
                  status == sdErrUnbalanced,
              status, type);
        noteStatus(status);
    }

    // Puts one record, or the same record repeat_ times over.
    int16_t callPut(int32_t type, void *payload, void *extra) {
        int16_t status = 0;
        const bool throughMain = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
        for (int i = 0; i < repeat_; ++i) {
            if (throughMain) {
                int16_t low = static_cast<int16_t>(type);
                status = SDMMAIN(sdCmdPut, &low, payload, extra, nullptr);
            } else {
                status = SDMPUT(type, payload, extra);
            }
            noteStatus(status);
        }
        return status;
    }
    int repeat_ = 1;
    // Each style grows the table by one entry and the engine resizes the
    // table to its exact size every time: past a few hundred entries the
    // table leaves the sanitizer's small-block heap and every style costs a
    // fresh mapping and a copy of the whole table, while the walks over it
    // are no different from those over 300 entries.
    static constexpr int kStylesPerPass = 300;
    int stylesThisPass_ = 0;

    // Long runs, to reach the size limits of record lists, font lists, the
    // style table and the text buffer.
    void longRun() {
        const int n = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<int>(1, 6000)
                                        : in_.ConsumeIntegralInRange<int>(1, 300);
        switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: { // one record, many times over
            const int16_t type = in_.PickValueInArray(kInputTypes);
            // Large records only a few times: the spool is on a shared disk.
            const bool large = type == sdInPass400 || type == sdInData601 || type == sdInObject ||
                               type == sdInPass1200 || type == sdInPass1300;
            // A style reference walks its whole based-on chain (up to the
            // styles of the pass) and a fill adds the map's entries: thousands
            // of them make one input run for seconds and add nothing.
            const bool costly = type == sdInParaStyleRef || type == sdInCharStyleRef ||
                                type == sdInCharStyleEnd || type == sdInFontFill ||
                                type == sdInFontResolve;
            repeat_ = large ? std::min(n, 8) : costly ? std::min(n, 300) : n;
            putTyped(type);
            repeat_ = 1;
            return;
        }
        case 1: { // many styles
            const int16_t first = smallId(in_);
            Bytes kind(4), define(sizeof(SdStyleDefinition)), record(4);
            kind.put32(0, sdGroupStyleDefinition);
            define.fill(in_);
            record.put32(0, value(in_));
            const auto recordType = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(0, 1) ? sdInCharWord102 : sdInParaWord201);
            for (int i = 0; i < n && stylesThisPass_ < kStylesPerPass; ++i, ++stylesThisPass_) {
                define.put16(0, first + i);
                noteStatus(SDMPUT(sdInGroupBegin, kind.data(), nullptr));
                noteStatus(SDMPUT(sdInStyleDefine, define.data(), nullptr));
                noteStatus(SDMPUT(recordType, record.data(), nullptr));
                noteStatus(SDMPUT(sdInGroupEnd, kind.data(), nullptr));
            }
            return;
        }
        default: { // many fonts
            SdFontRecord font{};
            fontBody(in_, font.body);
            const int16_t firstId = smallId(in_);
            const int32_t type = in_.ConsumeBool() ? sdInFontDeclare : sdInFontUse;
            const bool vary = in_.ConsumeBool();
            Bytes payload(sizeof font);
            for (int i = 0; i < n && i < 2000; ++i) {
                font.fontId = static_cast<int16_t>(firstId + i);
                if (vary) std::snprintf(font.body.name, 8, "F%05d", i % 99999);
                std::memcpy(payload.data(), &font, sizeof font);
                noteStatus(SDMPUT(type, payload.data(), nullptr));
            }
            return;
        }
        }
    }

    void putTyped(int16_t type, int32_t wide = 0) {
        const int32_t asPut = wide != 0 ? wide : type;
        const int fixed = fixedPayload(type);
        if (fixed == 0) {
            // No payload: a zero-byte buffer, or none at all.
            Bytes none(0);
            callPut(asPut, in_.ConsumeBool() ? none.data() : nullptr, nullptr);
            return;
        }
        if (fixed > 0) {
            Bytes payload(static_cast<size_t>(fixed));
            buildFixed(type, payload);
            const int16_t status = callPut(asPut, payload.data(), nullptr);
            if (type == sdInFontResolve && get16(payload.data()) < 0 && state_ == PassState::open &&
                sticky_ == 0)
                CHECK(status == sdErrBadFontId, status);
            return;
        }
        switch (type) {
        case sdInPass400: {
            int16_t count;
            switch (bigPut_ ? 1 : in_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: count = in_.ConsumeIntegral<int16_t>(); break;
            case 1: count = 16375; break;
            case 2: count = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(16370, 16380)); break;
            default: count = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(0, 40)); break;
            }
            Bytes payload(16 + 2 * static_cast<size_t>(std::max<int>(count, 0)));
            payload.fill(in_, 2);
            payload.put16(0, count);
            const int16_t status = callPut(asPut, payload.data(), nullptr);
            if (count < 0 || count > 16375) CHECK(state_ != PassState::open || status < 0, status, count);
            return;
        }
        case sdInData601: {
            int16_t length;
            switch (bigPut_ ? 1 : in_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: length = in_.ConsumeIntegral<int16_t>(); break;
            case 1: length = 32767; break;
            case 2: length = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(32000, 32767)); break;
            default: length = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(0, 300)); break;
            }
            Bytes data(static_cast<size_t>(std::max<int>(length, 0)));
            data.fill(in_);
            Bytes descriptor(sizeof(SdDataDescriptor));
            SdDataDescriptor d{length, data.data()};
            if (length == 0 && in_.ConsumeBool()) d.data = nullptr;
            std::memcpy(descriptor.data(), &d, sizeof d);
            const int16_t status = callPut(asPut, descriptor.data(), nullptr);
            if (length < 0) CHECK(state_ != PassState::open || status < 0, status, length);
            return;
        }
        case sdInObject: {
            int16_t length;
            switch (bigPut_ ? 1 : in_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: length = in_.ConsumeIntegral<int16_t>(); break;
            case 1: length = 32761; break;
            case 2: length = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(32755, 32767)); break;
            default: length = static_cast<int16_t>(in_.ConsumeIntegralInRange<int>(0, 300)); break;
            }
            Bytes header(sizeof(SdObjectHeader));
            header.put32(0, value(in_));
            header.put16(4, length);
            Bytes data(static_cast<size_t>(std::max<int>(length, 0)));
            data.fill(in_);
            const bool noData = length == 0 && in_.ConsumeBool();
            const int16_t status = callPut(asPut, header.data(), noData ? nullptr : data.data());
            if (length < 0 || length > 32761)
                CHECK(state_ != PassState::open || status < 0, status, length);
            return;
        }
        case sdInFontDeclare:
        case sdInFontUse: {
            SdFontRecord record{};
            record.fontId = smallId(in_);
            fontBody(in_, record.body);
            Bytes payload(sizeof record);
            std::memcpy(payload.data(), &record, sizeof record);
            callPut(asPut, payload.data(), nullptr);
            return;
        }
        case sdInFontFill: {
            Bytes target(2), kind(2);
            target.put16(0, in_.ConsumeIntegralInRange<int>(0, 5) == 0 ? in_.ConsumeIntegral<int16_t>()
                                                                       : in_.ConsumeIntegralInRange<int>(1, 2));
            kind.put16(0, in_.ConsumeIntegralInRange<int>(0, 5) == 0 ? in_.ConsumeIntegral<int16_t>()
                                                                     : in_.ConsumeIntegralInRange<int>(0, 4));
            callPut(asPut, target.data(), kind.data());
            return;
        }
        case sdInStyleDefine: {
            Bytes payload(sizeof(SdStyleDefinition));
            payload.put16(0, smallId(in_));
            payload.put16(2, in_.ConsumeIntegralInRange<int>(0, 7) == 0 ? in_.ConsumeIntegral<int16_t>()
                                                                        : in_.ConsumeIntegralInRange<int>(1, 2));
            payload.put16(4, smallId(in_));
            static constexpr uint16_t kFlags[] = {0, 0x8000, 0x4000, 0xC000};
            payload.put16(6, in_.ConsumeIntegralInRange<int>(0, 5) == 0 ? in_.ConsumeIntegral<uint16_t>()
                                                                        : in_.PickValueInArray(kFlags));
            payload.fill(in_, 8 + in_.ConsumeIntegralInRange<size_t>(0, 64));
            callPut(asPut, payload.data(), nullptr);
            return;
        }
        default: fail("no payload builder for a type", type);
        }
    }

    void buildFixed(int16_t type, Bytes &payload) {
        switch (type) {
        case sdInGroupBegin:
        case sdInGroupEnd: payload.put32(0, groupKind(in_)); return;
        case sdInCharStyleRef:
        case sdInCharStyleEnd:
        case sdInParaStyleRef:
            payload.put32(0, in_.ConsumeIntegralInRange<int>(0, 3) == 0 ? value(in_) : smallId(in_));
            return;
        case sdInText:
            payload.put16(0, in_.ConsumeIntegral<uint16_t>());
            return;
        case sdInTabSet:
            payload.fill(in_);
            if (in_.ConsumeBool()) payload.put16(0, in_.ConsumeIntegralInRange<int>(-2, 30) * 100);
            return;
        case sdInTabRemove:
            payload.put32(0, in_.ConsumeBool() ? in_.ConsumeIntegralInRange<int>(-2, 30) * 100 : value(in_));
            return;
        case sdInFontResolve: payload.put16(0, smallId(in_)); return;
        default:
            if (payload.size() == 4) payload.put32(0, value(in_));
            else payload.fill(in_);
            return;
        }
    }

    // -------------------------------------------------------- gets

    void drain() {
        const int n = in_.ConsumeIntegralInRange<int>(1, 64);
        for (int i = 0; i < n; ++i) {
            if (get(false) != 0) break;
        }
    }

    int16_t capacity() {
        static constexpr int16_t kCapacities[] = {0, 1, 2, 21, 22, 173, 174, 269, 270, 4096, -1, -32768};
        switch (in_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return in_.PickValueInArray(kCapacities);
        case 1: return in_.ConsumeIntegral<int16_t>();
        default: return 32767;
        }
    }

    int16_t get(bool choose = true) {
        const int16_t cap = choose ? capacity() : 32767;
        Bytes buffer(static_cast<size_t>(std::max<int>(cap, 0)));
        int16_t length = cap;
        int16_t type = 0x5A5A;
        const bool withRefill = !inRefill_ && (choose ? in_.ConsumeIntegralInRange<int>(0, 3) != 0 : true);
        const int16_t expectedSticky = sticky_;
        lastRefill_ = 0;
        refillReturned_ = false;
        const int calls = refillCalls_;
        gHost = this;
        int16_t status;
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            status = SDMMAIN(sdCmdGet, buffer.data(), &length, &type,
                             withRefill ? reinterpret_cast<void *>(&Host::refillThunk) : nullptr);
        } else {
            status = SDMGET(buffer.data(), &length, &type, withRefill ? &Host::refillThunk : nullptr);
        }
        if (state_ != PassState::open) return status;

        if (expectedSticky != 0) {
            CHECK(status == expectedSticky, status, expectedSticky);
            CHECK(refillCalls_ == calls);
            return status;
        }
        if (status == 0) {
            CHECK(length >= 0 && length <= 32767, length);
            CHECK(length <= cap, length, cap);
            const int expected = outputLength(type);
            CHECK(expected != -2, type);
            if (expected >= 0) CHECK(length == expected, type, length, expected);
            const uint8_t *p = buffer.data();
            switch (type) {
            case sdOutText: CHECK(length >= 1 && length <= 256, length); break;
            case sdOutPass400: CHECK(length >= 16 && length == 16 + 2 * get16(p), length); break;
            case sdOutStyleRecord: CHECK(length >= 2, length); break;
            case sdOutObject: CHECK(length >= 6 && length == 6 + get16(p + 4), length); break;
            case sdOutDocSettings: CHECK((get16(p + 14) & 0x8000) != 0, get16(p + 14)); break;
            default: break;
            }
        } else if (status == sdErrBufferTooSmall) {
            CHECK((length == cap && type == 0x5A5A) || length > cap, length, cap, type);
        } else if (status > 0) {
            CHECK(refillReturned_ && static_cast<int16_t>(lastRefill_) == status, status, lastRefill_);
        } else if (refillReturned_ && static_cast<int16_t>(lastRefill_) != 0) {
            CHECK(static_cast<int16_t>(lastRefill_) == status, status, lastRefill_);
        } else {
            CHECK(status == sdErrDrained || status == sdErrSpoolRead, status);
        }
        return status;
    }

    int lastRefill_ = 0;
    bool refillReturned_ = false;

    static int refillThunk(int a, int b, int c) {
        Host *host = gHost;
        const int result = host->refill(a, b, c);
        host->lastRefill_ = result;
        host->refillReturned_ = true;
        return result;
    }

    // -------------------------------------------------------- queries

    int16_t callQuery(int32_t code, void *a, void *b, void *c) {
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            int16_t low = static_cast<int16_t>(code);
            return SDMMAIN(sdCmdQuery, &low, a, b, c);
        }
        return SDMQUERY(code, a, b, c);
    }

    void queryArbitrary() {
        const int32_t code = in_.ConsumeIntegral<int32_t>();
        if (isQueryCode(static_cast<int16_t>(code))) {
            queryTyped(static_cast<int16_t>(code), code);
            return;
        }
        Bytes a(64), b(64), c(64);
        const int16_t status = callQuery(code, a.data(), b.data(), c.data());
        CHECK(state_ != PassState::open || status == 0, status, code);
    }

    void query() { queryTyped(in_.PickValueInArray(kQueryCodes)); }

    void charFormat(Bytes &b) {
        if (in_.ConsumeBool()) {
            b.fill(in_);
        } else {
            SdCharFormat f{0, 240, 0, 0, 0, 0, 0xFFFFFF, 0, 0};
            if (in_.ConsumeBool()) f.attributeBits = static_cast<uint32_t>(value(in_));
            if (in_.ConsumeBool()) f.word102 = static_cast<int16_t>(value(in_));
            std::memcpy(b.data(), &f, sizeof f);
        }
    }

    void paraFormat(Bytes &b) {
        b.fill(in_);
        if (in_.ConsumeIntegralInRange<int>(0, 3) != 0)
            b.put16(offsetof(SdParaFormat, tabCount), in_.ConsumeIntegralInRange<int>(0, SD_MAX_TAB_STOPS));
    }

    void queryTyped(int16_t code, int32_t wide = 0) {
        const int32_t asCode = wide != 0 ? wide : code;
        const bool open = state_ == PassState::open;
        Bytes id(2);
        id.put16(0, smallId(in_));
        const int16_t idValue = get16(id.data());
        int16_t status = 0;
        switch (code) {
        case sdQueryDiffCharFormat: {
            Bytes a(sizeof(SdCharFormat)), b(sizeof(SdCharFormat)), d(sizeof(SdCharFormat));
            charFormat(a);
            if (in_.ConsumeBool()) std::memcpy(b.data(), a.data(), b.size());
            charFormat(b);
            status = callQuery(asCode, a.data(), b.data(), d.data());
            CHECK(!open || (status >= -1 && status <= 1), status);
            break;
        }
        case sdQueryDiffParaFormat: {
            Bytes a(sizeof(SdParaFormat)), b(sizeof(SdParaFormat)), d(sizeof(SdParaFormat));
            paraFormat(a);
            if (in_.ConsumeBool()) std::memcpy(b.data(), a.data(), b.size());
            else paraFormat(b);
            status = callQuery(asCode, a.data(), b.data(), d.data());
            CHECK(!open || (status >= -1 && status <= 1), status);
            break;
        }
        case sdQueryColourIndex: {
            Bytes colour(4);
            colour.put32(0, value(in_));
            if (in_.ConsumeBool()) {
                status = callQuery(asCode, colour.data(), nullptr, nullptr);
                CHECK(!open || (status >= 0 && status < 19), status);
            } else {
                const size_t entries = in_.ConsumeIntegralInRange<size_t>(0, 40);
                Bytes palette(4 * (entries + 1));
                palette.fill(in_);
                palette.put32(4 * entries, static_cast<int32_t>(SD_PALETTE_END));
                status = callQuery(asCode, colour.data(), palette.data(), nullptr);
                CHECK(!open || (status >= 0 && static_cast<size_t>(status) < std::max<size_t>(entries, 1)),
                      status, static_cast<long>(entries));
            }
            break;
        }
        case sdQueryStyleParaFormat: {
            Bytes out(sizeof(SdParaFormat));
            status = callQuery(asCode, id.data(), out.data(), nullptr);
            CHECK(!open || status == 174 || status == 0 || status == sdErrNoSuchStyle, status);
            break;
        }
        case sdQueryStyleCharFormat: {
            Bytes out(sizeof(SdCharFormat));
            status = callQuery(asCode, id.data(), out.data(), nullptr);
            CHECK(!open || status == 22 || status == 0 || status == sdErrNoSuchStyle, status);
            break;
        }
        case sdQueryStyleRecords: {
            Bytes out(32767);
            status = callQuery(asCode, id.data(), out.data(), nullptr);
            CHECK(!open || status >= 0 || status == sdErrNoSuchStyle, status);
            if (open && status > 0) {
                // The list is records of type, length and payload, end to end.
                int offset = 0;
                while (offset + 4 <= status) offset += 4 + get16(out.data() + offset + 2);
                CHECK(offset == status, offset, status);
            }
            break;
        }
        case sdQueryInterpretRecord: {
            static constexpr int16_t kTypes[] = {102, 103, 104, 105, 106, 107, 110, 113, 114, 115,
                                                 201, 202, 203, 204, 205, 206, 207, 208, 209, 210,
                                                 211, 213, 214, 215, 216, 218, 0,   111};
            const int16_t type = in_.ConsumeIntegralInRange<int>(0, 7) == 0 ? in_.ConsumeIntegral<int16_t>()
                                                                           : in_.PickValueInArray(kTypes);
            // The payload the type needs: a value record's 4 bytes, 6 for a
            // tab stop, 8 for 218, none for 207.
            size_t need = 4;
            if (type == sdInTabsClear) need = 0;
            if (type == sdInTabSet) need = 6;
            if (type == sdInParaBytes218) need = 8;
            Bytes record(2 + need);
            record.put16(0, type);
            if (type == sdInCharStyleRef || type == sdInParaStyleRef) record.put32(2, smallId(in_));
            else record.fill(in_, 2);
            Bytes para(sizeof(SdParaFormat)), chr(sizeof(SdCharFormat));
            paraFormat(para);
            charFormat(chr);
            status = callQuery(asCode, record.data(), para.data(), chr.data());
            CHECK(!open || status == 0 || status == -1, status, type);
            break;
        }
        case sdQueryApplyStyle: {
            Bytes para(sizeof(SdParaFormat)), chr(sizeof(SdCharFormat));
            paraFormat(para);
            charFormat(chr);
            status = callQuery(asCode, id.data(), para.data(), chr.data());
            CHECK(!open || status == 0, status);
            break;
        }
        case sdQueryStyleHasPara:
        case sdQueryStyleHasChar:
            status = callQuery(asCode, id.data(), nullptr, nullptr);
            CHECK(!open || status == 0 || status == 1, status);
            break;
        case sdQueryDeclaredFont:
        case sdQueryUsedFont: {
            Bytes out(sizeof(SdFontBody));
            status = callQuery(asCode, out.data(), id.data(), nullptr);
            if (open) {
                if (idValue < 0) CHECK(status == sdErrBadFontId, status, idValue);
                else CHECK(status >= 0 && status <= 255, status);
                if (status > 0) CHECK(strnlen(reinterpret_cast<char *>(out.data()) + 12, 256) == size_t(status),
                                      status);
            }
            break;
        }
        case sdQueryNormaliseFont: {
            SdFontBody body{};
            fontBody(in_, body);
            Bytes io(sizeof body);
            std::memcpy(io.data(), &body, sizeof body);
            status = callQuery(asCode, io.data(), nullptr, nullptr);
            CHECK(!open || status == 0 || status == 1 || status == 2, status);
            break;
        }
        case sdQueryOptionFlag:
            status = callQuery(asCode, nullptr, nullptr, nullptr);
            CHECK(!open || status == 0 || status == 2, status);
            if (open && keptOption_ >= 0) CHECK(status == keptOption_, status, keptOption_);
            break;
        default: fail("no builder for a query code", code);
        }
        if (!open && state_ == PassState::closed) CHECK(status == sdErrNotOpen, status, code);
    }
};

int gRefillCallback(int a, int b, int c) { return gHost != nullptr ? gHost->refill(a, b, c) : 0; }

} // namespace

// Sanitizer settings for a campaign; ASAN_OPTIONS still overrides them.  The
// engine resizes a block on every append, and with the default quarantine of
// 256 MB every resize lands on fresh pages: a 16 MB quarantine recycles
// memory that was freed long enough ago (a use after free within it is
// still caught), and five frames of allocation stack are enough to name
// the block in a report.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=5";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // In memory where the system has a file system there: the map is
    // rewritten and the spool written on every run, and a disk's file system
    // flushes a file that is truncated and written again.
    const bool shm = access("/dev/shm", W_OK) == 0;
    gTempDir = makeDir(shm ? "/dev/shm/qvsdm-fuzz-tmp-XXXXXX" : "/tmp/qvsdm-fuzz-tmp-XXXXXX");
    gMapDir = makeDir(shm ? "/dev/shm/qvsdm-fuzz-map-XXXXXX" : "/tmp/qvsdm-fuzz-map-XXXXXX");
    gMapPath = gMapDir + "/fontmap.bin";
    setenv("TMPDIR", gTempDir.c_str(), 1);
    std::atexit(cleanUp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Host host(in);
    gHost = &host;
    host.run();
    gHost = nullptr;
    return 0;
}
