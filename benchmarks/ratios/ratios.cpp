// The engine's cost on each of its hot paths, set against a baseline
// measured in the same run, so the ratio holds on a busy or slow machine
// where the absolute figures do not.  Every case drives the engine through
// its four exports exactly as a converter does; README.md next to the other
// benchmarks writes down each case's input.
//
//   qvsdm_ratios                 all cases, one line each: engine, baseline, ratio
//   qvsdm_ratios --only NAME     one case (text, spool, style, font-name,
//                                font-alternates, font-id, font-map,
//                                style-growth, font-growth, memory,
//                                small-document)
//   qvsdm_ratios --fontmap MAP   the font map small documents open with (the
//                                build's default one unless given)
//   qvsdm_ratios --text-cycles N --text-side engine|baseline
//                                N text cycles and nothing else, for
//                                instruction counts under callgrind
//   qvsdm_ratios --memory-child MiB
//                                one document of MiB in one cycle (the memory
//                                case runs itself this way in a child process)
//
// Built against the static test library (qvsdm_ratios_counted) it also
// reports the system calls made per spilled record.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qvsdm.h"

#ifdef QVSDM_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

namespace {

// ---------------------------------------------------------------- host

std::string fontMapPath;
std::string fontMapDirectory;

void writeEmptyFontMap() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qvsdm-ratios-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    fontMapDirectory = pattern;
    fontMapPath = pattern + "/empty.map";
    // A header announcing seven tables and an 84-byte directory, then seven
    // entries (table index, offset, size) of empty tables.
    std::array<uint8_t, 12 + 7 * 12> bytes{};
    bytes[0] = 7;
    bytes[4] = 84;
    for (uint8_t table = 0; table < 7; ++table) bytes[12 + 12 * table] = table;
    FILE *out = std::fopen(fontMapPath.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::perror("font map");
        std::exit(2);
    }
}

void removeFontMap() {
    if (!fontMapPath.empty()) std::remove(fontMapPath.c_str());
    if (!fontMapDirectory.empty()) rmdir(fontMapDirectory.c_str());
}

[[noreturn]] void fail(const char *what, int status) {
    std::fprintf(stderr, "qvsdm_ratios: %s failed: %d\n", what, status);
    std::exit(1);
}

void openPass(int16_t fontResolverValue = 0) {
    SdOpenRecord record{};
    record.optionFlags = 1;
    std::snprintf(record.fontMapPath, sizeof record.fontMapPath, "%s", fontMapPath.c_str());
    record.fontResolverValue = fontResolverValue;
    const int16_t status = SDMMAIN(sdCmdOpen, &record, nullptr, nullptr, nullptr);
    if (status != 0) fail("open", status);
}

void closePass() { SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr); }

int16_t firstPutFailure = 0;

inline void put(int16_t type, const void *payload = nullptr, const void *extra = nullptr) {
    const int16_t status = SDMPUT(type, const_cast<void *>(payload), const_cast<void *>(extra));
    if (status < 0 && firstPutFailure == 0) firstPutFailure = status;
}
inline void putValue(int16_t type, int32_t value) { put(type, &value); }

// The writer's buffer: the largest payload a record can have.
std::array<uint8_t, 32767> recordBuffer;
uint64_t checksum = 0; // keeps the reads from being optimised away

// The reader of the cycle under way, run once by the refill callback.
std::function<void()> cycleReader;
int refillCalls = 0;
constexpr int kCycleDone = 1;

int QVSDM_CALL refill(int, int, int) {
    if (refillCalls++ > 0) return kCycleDone;
    cycleReader();
    return 0;
}

// One turn of the host's main loop: the refill runs the reader, the writer
// takes every record back.  Returns the records read.
int64_t runCycle(const std::function<void()> &reader) {
    cycleReader = reader;
    refillCalls = 0;
    int64_t records = 0;
    for (;;) {
        int16_t length = static_cast<int16_t>(recordBuffer.size());
        int16_t type = 0;
        const int16_t status = SDMGET(recordBuffer.data(), &length, &type, refill);
        if (status == kCycleDone) break;
        if (status != 0) fail("get", status);
        checksum += static_cast<uint64_t>(type) + recordBuffer[0];
        ++records;
    }
    if (firstPutFailure != 0) fail("put", firstPutFailure);
    return records;
}

double seconds(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

// Engine and baseline alternate round by round, so a burst of load on the
// machine hits both.  Each side's figure is its best round; the ratio is the
// median of the rounds' own ratios, which a busy machine disturbs least.
struct Pair {
    double engine;
    double baseline;
    double ratio = 0; // 0: engine / baseline
};
constexpr int kRounds = 15;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Pair measure(const std::function<void()> &engine, const std::function<void()> &baseline) {
    engine(); // warm both up: first-touch page faults are not what is measured
    baseline();
    Pair best{1e30, 1e30};
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double e = seconds(engine);
        const double b = seconds(baseline);
        best.engine = std::min(best.engine, e);
        best.baseline = std::min(best.baseline, b);
        ratios.push_back(e / b);
    }
    best.ratio = median(ratios);
    return best;
}

void report(const char *name, const char *unit, double scale, double units, Pair pair) {
    const double engine = pair.engine * scale / units;
    const double baseline = pair.baseline * scale / units;
    const double ratio = pair.ratio != 0 ? pair.ratio : engine / baseline;
    std::printf("%-16s engine %10.3f %-10s baseline %10.3f %-10s ratio %7.2f\n", name, engine, unit,
                baseline, unit, ratio);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- text

constexpr std::string_view kProse =
    "The reader half hands the engine one byte at a time; the writer half takes "
    "the text back in records of up to two hundred and fifty-six bytes, with the "
    "character formats written only where they changed. ";

constexpr int kTextParagraphs = 50;
constexpr int kTextParagraphBytes = 200;
constexpr int kTextCycleBytes = kTextParagraphs * kTextParagraphBytes;
constexpr int kTextCycles = 200;

void putTextCycle() {
    size_t at = 0;
    for (int p = 0; p < kTextParagraphs; ++p) {
        put(sdInParaBegin);
        for (int i = 0; i < kTextParagraphBytes; ++i) {
            const uint8_t payload[2] = {static_cast<uint8_t>(kProse[at]), 0};
            put(sdInText, payload);
            at = at + 1 == kProse.size() ? 0 : at + 1;
        }
        put(sdInParaEnd);
    }
}

void engineText(int cycles) {
    for (int c = 0; c < cycles; ++c) runCycle(putTextCycle);
}

// The least a byte can cost on its way from a reader to a writer through a
// library: one call through a pointer, a store into a window, and the
// window copied out once the cycle is done.
std::array<uint8_t, 65530> baselineWindow;
std::array<uint8_t, 65530> baselineOut;
int32_t baselineFill = 0;

void storeByte(uint8_t byte) { baselineWindow[static_cast<size_t>(baselineFill++)] = byte; }
void (*volatile byteSink)(uint8_t) = storeByte;

void baselineText(int cycles) {
    for (int c = 0; c < cycles; ++c) {
        baselineFill = 0;
        size_t at = 0;
        for (int i = 0; i < kTextCycleBytes; ++i) {
            byteSink(static_cast<uint8_t>(kProse[at]));
            at = at + 1 == kProse.size() ? 0 : at + 1;
        }
        std::memcpy(baselineOut.data(), baselineWindow.data(), static_cast<size_t>(baselineFill));
        checksum += baselineOut[static_cast<size_t>(c % kTextCycleBytes)];
    }
}

void textCase() {
    openPass();
    const Pair pair = measure([] { engineText(kTextCycles); }, [] { baselineText(kTextCycles); });
    closePass();
    report("text", "ns/byte", 1e9, double(kTextCycles) * kTextCycleBytes, pair);
}

// ---------------------------------------------------------------- spool

constexpr int kPassRecordBytes = 544;
constexpr int64_t kSpoolTotalBytes = 16 << 20;
constexpr int64_t kSpoolCycleBytes = 4 << 20;
constexpr int kSpoolRecords = static_cast<int>(kSpoolTotalBytes / kPassRecordBytes);
// As many records as the 65530-byte window holds (4-byte header each).
constexpr int kWindowRecords = 65530 / (kPassRecordBytes + 4);

std::array<uint8_t, kPassRecordBytes> passRecord;

// All the records, in cycles of at most perCycle records.
void passThrough(int perCycle) {
    for (int done = 0; done < kSpoolRecords;) {
        const int count = std::min(perCycle, kSpoolRecords - done);
        runCycle([count] {
            for (int i = 0; i < count; ++i) put(sdInPass1300, passRecord.data());
        });
        done += count;
    }
}

void spoolCase() {
    for (size_t i = 0; i < passRecord.size(); ++i) passRecord[i] = static_cast<uint8_t>(i * 7);
    const int perSpillingCycle = static_cast<int>(kSpoolCycleBytes / kPassRecordBytes);
    openPass();
    const Pair pair = measure([=] { passThrough(perSpillingCycle); },
                              [] { passThrough(kWindowRecords); });
    report("spool", "ms/16MiB", 1e3, 1, pair);

#ifdef QVSDM_FAULT_INJECTION
    // The spilled records of one pass over the 16 MiB, and the file calls
    // they cost, writing and reading back.
    constexpr std::array kFileOps = {sdFaultRead, sdFaultWrite, sdFaultSeek};
    std::array<int32_t, kFileOps.size()> before{};
    for (size_t i = 0; i < kFileOps.size(); ++i) before[i] = sdFaultCallCount(kFileOps[i]);
    passThrough(perSpillingCycle);
    int32_t calls = 0;
    for (size_t i = 0; i < kFileOps.size(); ++i) calls += sdFaultCallCount(kFileOps[i]) - before[i];
    const int cycles = (kSpoolRecords + perSpillingCycle - 1) / perSpillingCycle;
    const int spilled = kSpoolRecords - cycles * kWindowRecords;
    std::printf("%-16s %.4f system calls (reads, writes, seeks) per spilled record, "
                "%d records spilled\n",
                "spool calls", double(calls) / spilled, spilled);
#endif
    closePass();
}

// ---------------------------------------------------------------- styles

long ownPeakKiB();

SdStyleDefinition paragraphStyle(int16_t id) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = 2;
    return d;
}

// Styles 1 to count, each a paragraph style capturing one paragraph value.
void defineStyles(int count) {
    constexpr int kPerCycle = 100;
    for (int first = 1; first <= count; first += kPerCycle) {
        runCycle([=] {
            for (int id = first; id < first + kPerCycle && id <= count; ++id) {
                putValue(sdInGroupBegin, sdGroupStyleDefinition);
                const SdStyleDefinition d = paragraphStyle(static_cast<int16_t>(id));
                put(sdInStyleDefine, &d);
                putValue(sdInParaWord201, id);
                putValue(sdInGroupEnd, sdGroupStyleDefinition);
            }
        });
    }
}

constexpr int kStyledParagraphs = 20;
constexpr int kStyledCycles = 50;

// Paragraphs referring to the last style defined, ten text bytes each.
void styledParagraphs(int32_t styleId) {
    for (int c = 0; c < kStyledCycles; ++c) {
        runCycle([=] {
            for (int p = 0; p < kStyledParagraphs; ++p) {
                put(sdInParaBegin);
                putValue(sdInParaStyleRef, styleId);
                for (int i = 0; i < 10; ++i) {
                    const uint8_t payload[2] = {static_cast<uint8_t>('a' + i), 0};
                    put(sdInText, payload);
                }
                put(sdInParaEnd);
            }
        });
    }
}

// One pass per table size; the two passes alternate like every case.
double styledParagraphSeconds(int tableSize) {
    openPass();
    defineStyles(tableSize);
    double best = 1e30;
    styledParagraphs(tableSize);
    for (int round = 0; round < kRounds; ++round) {
        best = std::min(best, seconds([=] { styledParagraphs(tableSize); }));
    }
    closePass();
    return best;
}

void styleCase() {
    Pair pair{};
    pair.engine = styledParagraphSeconds(10000);
    pair.baseline = styledParagraphSeconds(10);
    report("style lookup", "us/para", 1e6, double(kStyledParagraphs) * kStyledCycles, pair);
}

// A style of the given type based on another (0: on none), its formatting
// held as records.
SdStyleDefinition basedOnStyle(int16_t id, int16_t type, int16_t basedOn) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = type;
    d.basedOn = basedOn;
    d.styleFlags = basedOn != 0 ? 0x4000 : 0x8000;
    return d;
}

// A chain of based-on styles 1 to depth: style 1 a paragraph style
// capturing its format, every other based on the one before it and adding
// to a paragraph value and setting a character value of its own.
void defineChain(int depth) {
    for (int first = 1; first <= depth; first += 100) {
        runCycle([=] {
            for (int id = first; id < first + 100 && id <= depth; ++id) {
                putValue(sdInGroupBegin, sdGroupStyleDefinition);
                const SdStyleDefinition d =
                    id == 1 ? paragraphStyle(1)
                            : basedOnStyle(static_cast<int16_t>(id), 2, static_cast<int16_t>(id - 1));
                put(sdInStyleDefine, &d);
                putValue(id == 1 ? sdInParaWord201 : sdInParaAdd203, id);
                if (id != 1) putValue(sdInCharWord106, id);
                putValue(sdInGroupEnd, sdGroupStyleDefinition);
            }
        });
    }
}

// A character style whose list refers to the last style of a 300-style
// chain `references` times, and to itself; applying it walks the chain
// once for each reference, up to the nested-application cap.
constexpr int16_t kCappedStyle = 1000;
void defineReferringStyle(int references) {
    runCycle([=] {
        putValue(sdInGroupBegin, sdGroupStyleDefinition);
        const SdStyleDefinition d = basedOnStyle(kCappedStyle, 1, 0);
        put(sdInStyleDefine, &d);
        putValue(sdInCharStyleRef, kCappedStyle);
        for (int i = 0; i < references; ++i) putValue(sdInCharStyleRef, 300 - i % 5);
        putValue(sdInGroupEnd, sdGroupStyleDefinition);
    });
}

constexpr int kCappedCycles = 20;
constexpr int kCappedReferences = 500; // character style references a cycle

// Cycles of one paragraph: hundreds of references to the referring style,
// text, its removal (which replays every reference), text.
void cappedReferences() {
    for (int c = 0; c < kCappedCycles; ++c) {
        runCycle([] {
            put(sdInParaBegin);
            for (int i = 0; i < kCappedReferences; ++i) putValue(sdInCharStyleRef, kCappedStyle);
            const uint8_t x[2] = {'x', 0};
            put(sdInText, x);
            putValue(sdInCharStyleEnd, kCappedStyle);
            put(sdInText, x);
            put(sdInParaEnd);
        });
    }
}

double cappedReferenceSeconds(int listReferences) {
    openPass();
    defineChain(300);
    defineReferringStyle(listReferences);
    cappedReferences();
    double best = 1e30;
    for (int round = 0; round < 5; ++round) best = std::min(best, seconds(cappedReferences));
    closePass();
    return best;
}

// The shape of the slow inputs the exports fuzzer found: a style whose
// application reaches the nested-application cap over a 300-style chain
// (4000 references in its list), referred to thousands of times, against
// the same style referring to the chain once.
void styleCapCase() {
    Pair pair{};
    pair.engine = cappedReferenceSeconds(4000);
    pair.baseline = cappedReferenceSeconds(1);
    // Each reference is applied once when put and once when the removal
    // replays the paragraph's references.
    report("style cap", "us/ref", 1e6, 2.0 * kCappedCycles * kCappedReferences, pair);
}

// A style whose list refers 3000 times to another that is never applied
// at the top level, whose list holds `records` records: one pass that
// defines both and puts 5 paragraphs applying the first.
double nestedListPassSeconds(int records) {
    return seconds([=] {
        openPass();
        runCycle([=] {
            putValue(sdInGroupBegin, sdGroupStyleDefinition);
            const SdStyleDefinition inner = basedOnStyle(1, 1, 0);
            put(sdInStyleDefine, &inner);
            for (int i = 0; i < records; ++i) putValue(sdInParaAdd202, i);
            putValue(sdInGroupEnd, sdGroupStyleDefinition);
            putValue(sdInGroupBegin, sdGroupStyleDefinition);
            const SdStyleDefinition outer = basedOnStyle(2, 1, 0);
            put(sdInStyleDefine, &outer);
            for (int i = 0; i < 3000; ++i) putValue(sdInCharStyleRef, 1);
            putValue(sdInGroupEnd, sdGroupStyleDefinition);
            for (int p = 0; p < 5; ++p) {
                put(sdInParaBegin);
                putValue(sdInCharStyleRef, 2);
                const uint8_t x[2] = {'x', 0};
                put(sdInText, x);
                put(sdInParaEnd);
            }
        });
        closePass();
    });
}

// Each application of the first style makes 3000 nested applications of
// the second: against the second holding one record, holding 3000.
void styleNestedCase() {
    double engine = 1e30;
    double baseline = 1e30;
    for (int round = 0; round < 5; ++round) {
        engine = std::min(engine, nestedListPassSeconds(3000));
        baseline = std::min(baseline, nestedListPassSeconds(1));
    }
    report("style nested", "ms/pass", 1e3, 1, Pair{engine, baseline});
}

// Paragraphs in the deepest style of a chain, in one pass of their own:
// the time to define the chain, the time to put the paragraphs (3, 216 to
// the deepest style, 40 text bytes, 4; a thousand a cycle) and the peak
// resident memory, printed by a child process.
void chainChild(int depth, int paragraphs) {
    openPass();
    const double defining = seconds([=] { defineChain(depth); });
    const double putting = seconds([=] {
        for (int first = 0; first < paragraphs; first += 1000) {
            runCycle([=] {
                for (int p = first; p < first + 1000 && p < paragraphs; ++p) {
                    put(sdInParaBegin);
                    putValue(sdInParaStyleRef, depth);
                    for (int i = 0; i < 40; ++i) {
                        const uint8_t payload[2] = {static_cast<uint8_t>(kProse[static_cast<size_t>(i)]), 0};
                        put(sdInText, payload);
                    }
                    put(sdInParaEnd);
                }
            });
        }
    });
    closePass();
    std::printf("%.6f %.6f %ld\n", defining, putting, ownPeakKiB());
}

void chainDepthCase(const char *self) {
    struct Size {
        int depth;
        int paragraphs;
    };
    for (const Size size : {Size{2048, 20000}, Size{4096, 20000}, Size{4096, 10000}, Size{4096, 40000}}) {
        const std::string command = std::string("'") + self + "' --chain-child " +
                                    std::to_string(size.depth) + " " + std::to_string(size.paragraphs);
        FILE *child = popen(command.c_str(), "r");
        if (child == nullptr) fail("chain child", -1);
        double defining = 0;
        double putting = 0;
        long peak = -1;
        if (std::fscanf(child, "%lf %lf %ld", &defining, &putting, &peak) != 3) peak = -1;
        if (pclose(child) != 0 || peak < 0) fail("chain child", static_cast<int>(peak));
        std::printf("%-16s depth %5d, %6d paragraphs: defining %8.2f ms, paragraphs %8.2f ms, "
                    "peak %8ld KiB\n",
                    "chain depth", size.depth, size.paragraphs, defining * 1e3, putting * 1e3, peak);
    }
    std::fflush(stdout);
}

// Defining styles: the per-style cost of a full table against a table a
// tenth of its size.
void styleGrowthCase() {
    auto define = [](int count) {
        openPass();
        const double taken = seconds([=] { defineStyles(count); });
        closePass();
        return taken;
    };
    double big = 1e30;
    double small = 1e30;
    for (int round = 0; round < 3; ++round) {
        big = std::min(big, define(32767));
        small = std::min(small, define(3276));
    }
    report("style growth", "us/style", 1e6, 1, Pair{big / 32767, small / 3276});
}

// ---------------------------------------------------------------- fonts

SdFontRecord fontRecord(int16_t id, const std::string &name, bool alternates) {
    SdFontRecord record{};
    record.fontId = id;
    std::snprintf(record.body.name, sizeof record.body.name, "%s", name.c_str());
    record.body.entryLength = static_cast<int16_t>(13 + name.size());
    record.body.alternates = alternates ? 1 : 0;
    return record;
}

// Declared fonts 1..count named "Declared N", used fonts 1..count named by
// usedName; no declared name is a used one.
void listFonts(int count, const std::function<std::string(int)> &usedName, bool alternates) {
    constexpr int kPerCycle = 100;
    for (int first = 1; first <= count; first += kPerCycle) {
        runCycle([&, first] {
            for (int id = first; id < first + kPerCycle && id <= count; ++id) {
                SdFontRecord declared =
                    fontRecord(static_cast<int16_t>(id), "Declared " + std::to_string(id), false);
                put(sdInFontDeclare, &declared);
                const SdFontRecord used =
                    fontRecord(static_cast<int16_t>(id), usedName(id), alternates);
                put(sdInFontUse, &used);
            }
        });
    }
}

constexpr int kResolutions = 2000;

// Record 1003 for the last declared font, which no used font matches, so
// every resolution walks both lists (the resolver value stops the search
// at the names).
double resolveSeconds(int count) {
    int16_t fontId = static_cast<int16_t>(count);
    return seconds([&] {
        runCycle([&] {
            for (int i = 0; i < kResolutions; ++i) put(sdInFontResolve, &fontId);
            put(sdInParaBegin);
            put(sdInParaEnd);
        });
    });
}

double fontResolutionSeconds(int count, const std::function<std::string(int)> &usedName,
                             bool alternates) {
    openPass(1);
    listFonts(count, usedName, alternates);
    double best = 1e30;
    resolveSeconds(count);
    for (int round = 0; round < kRounds; ++round) best = std::min(best, resolveSeconds(count));
    closePass();
    return best;
}

std::string usedFontName(int id) { return "Used " + std::to_string(id); }

void fontNameCase() {
    Pair pair{};
    pair.engine = fontResolutionSeconds(10000, usedFontName, false);
    pair.baseline = fontResolutionSeconds(10, usedFontName, false);
    report("font resolve", "us/1003", 1e6, kResolutions, pair);
}

// Used fonts with alternatives lists of 20 names against lists of one name.
std::string alternativesName(int id, int names) {
    std::string list;
    for (int k = 0; k < names; ++k) {
        if (k != 0) list += '\\';
        list += "Alt" + std::to_string(id) + "x" + std::to_string(k);
    }
    return list;
}

void fontAlternatesCase() {
    Pair pair{};
    pair.engine = fontResolutionSeconds(
        200, [](int id) { return alternativesName(id, 20); }, true);
    pair.baseline = fontResolutionSeconds(
        200, [](int id) { return alternativesName(id, 1); }, true);
    report("font alternates", "us/1003", 1e6, kResolutions, pair);
}

// Query 1108 for the last declared font.
double lookupSeconds(int count) {
    constexpr int kLookups = 20000;
    SdFontBody body{};
    int16_t fontId = static_cast<int16_t>(count);
    return seconds([&] {
               for (int i = 0; i < kLookups; ++i) {
                   const int16_t status = SDMQUERY(sdQueryDeclaredFont, &body, &fontId, nullptr);
                   if (status < 0) fail("query 1108", status);
               }
           }) /
           kLookups;
}

double fontLookupSeconds(int count) {
    openPass(1);
    listFonts(count, usedFontName, false);
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) best = std::min(best, lookupSeconds(count));
    closePass();
    return best;
}

void fontIdCase() {
    report("font lookup", "us/1108", 1e6, 1, Pair{fontLookupSeconds(10000), fontLookupSeconds(10)});
}

// Declaring fonts: the per-font cost of 32767 declarations against 3276.
void fontGrowthCase() {
    auto declare = [](int count) {
        openPass(1);
        const double taken = seconds([=] {
            constexpr int kPerCycle = 100;
            for (int first = 1; first <= count; first += kPerCycle) {
                runCycle([=] {
                    for (int id = first; id < first + kPerCycle && id <= count; ++id) {
                        SdFontRecord declared = fontRecord(static_cast<int16_t>(id),
                                                           "Declared " + std::to_string(id), false);
                        put(sdInFontDeclare, &declared);
                    }
                });
            }
        });
        closePass();
        return taken;
    };
    double big = 1e30;
    double small = 1e30;
    for (int round = 0; round < 3; ++round) {
        big = std::min(big, declare(32767));
        small = std::min(small, declare(3276));
    }
    report("font growth", "us/font", 1e6, 1, Pair{big / 32767, small / 3276});
}

// ---------------------------------------------------------------- font map

void appendU16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void appendU32(std::vector<uint8_t> &out, uint32_t value) {
    appendU16(out, value & 0xFFFF);
    appendU16(out, value >> 16);
}

// A font map whose tables 1 to 6 hold `perTable` entries each: every third
// one a plain name "Map T N", the others alternatives lists of 8 names.
std::string writeFontMap(int perTable) {
    std::array<std::vector<uint8_t>, 7> tables;
    for (int t = 1; t <= 6; ++t) {
        for (int i = 0; i < perTable; ++i) {
            const bool alternates = i % 3 != 0;
            std::string name = "Map " + std::to_string(t) + " " + std::to_string(i);
            for (int k = 0; alternates && k < 7; ++k) name += "\\Alt" + std::to_string(i) + "x" + std::to_string(k);
            std::vector<uint8_t> &out = tables[static_cast<size_t>(t)];
            appendU16(out, static_cast<uint32_t>(13 + name.size()));
            appendU16(out, static_cast<uint32_t>(t));
            appendU16(out, 1);
            appendU16(out, 3);
            appendU16(out, static_cast<uint32_t>(i));
            appendU16(out, alternates ? 1 : 0);
            out.insert(out.end(), name.begin(), name.end());
            out.push_back(0);
        }
    }
    std::vector<uint8_t> file;
    appendU16(file, 7);
    appendU16(file, 0);
    appendU32(file, 7 * 12);
    appendU32(file, 0);
    uint32_t next = 12 + 7 * 12;
    for (uint32_t t = 0; t < 7; ++t) {
        appendU16(file, t);
        appendU16(file, 0);
        appendU32(file, next);
        appendU32(file, static_cast<uint32_t>(tables[t].size()));
        next += static_cast<uint32_t>(tables[t].size());
    }
    for (const auto &table : tables) file.insert(file.end(), table.begin(), table.end());
    const std::string path = fontMapDirectory + "/map" + std::to_string(perTable) + ".map";
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        fail("font map", -1);
    }
    return path;
}

// Query 1110 for a name no table holds, so every table is searched.
double normaliseSeconds(int perTable) {
    const std::string path = writeFontMap(perTable);
    SdOpenRecord record{};
    record.optionFlags = 1;
    std::snprintf(record.fontMapPath, sizeof record.fontMapPath, "%s", path.c_str());
    const int16_t opened = SDMMAIN(sdCmdOpen, &record, nullptr, nullptr, nullptr);
    if (opened != 0) fail("open with the font map", opened);
    constexpr int kQueries = 20000;
    auto queries = [] {
        for (int i = 0; i < kQueries; ++i) {
            SdFontBody body{};
            std::snprintf(body.name, sizeof body.name, "%s", "Nowhere");
            body.mapTable = 2;
            const int16_t status = SDMQUERY(sdQueryNormaliseFont, &body, nullptr, nullptr);
            if (status != 0) fail("query 1110", status);
        }
    };
    queries();
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) best = std::min(best, seconds(queries));
    closePass();
    std::remove(path.c_str());
    return best / kQueries;
}

void fontMapCase() {
    // A table is read in one transfer of at most 32767 bytes: 400 entries fit.
    report("font map", "us/1110", 1e6, 1, Pair{normaliseSeconds(400), normaliseSeconds(10)});
}

// ---------------------------------------------------------------- small documents

#ifndef QVSDM_DEFAULT_FONTMAP
#define QVSDM_DEFAULT_FONTMAP ""
#endif
std::string smallDocumentFontMap = QVSDM_DEFAULT_FONTMAP;

// Processor time (user and system) of this process, in seconds.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double processorSecondsOf(const std::function<void()> &work) {
    const double start = processorSeconds();
    work();
    return processorSeconds() - start;
}

constexpr int kSmallDocuments = 1000;
constexpr int kSmallParagraphs = 5;

// The content of a small document: three fonts declared, five paragraphs of
// 200 text bytes with a bold run in each, in one cycle.
void putSmallDocument() {
    runCycle([] {
        static const char *const kFonts[] = {"Times New Roman", "Arial", "Courier New"};
        for (int16_t id = 0; id < 3; ++id) {
            SdFontRecord declared = fontRecord(id, kFonts[id], false);
            put(sdInFontDeclare, &declared);
        }
        size_t at = 0;
        for (int p = 0; p < kSmallParagraphs; ++p) {
            put(sdInParaBegin);
            for (int i = 0; i < kTextParagraphBytes; ++i) {
                if (i == 50) putValue(sdInCharSetBits, 1);
                if (i == 80) putValue(sdInCharClearBits, 1);
                const uint8_t payload[2] = {static_cast<uint8_t>(kProse[at]), 0};
                put(sdInText, payload);
                at = at + 1 == kProse.size() ? 0 : at + 1;
            }
            put(sdInParaEnd);
        }
    });
}

void openSmallDocumentPass() {
    SdOpenRecord record{};
    record.optionFlags = 1;
    std::snprintf(record.fontMapPath, sizeof record.fontMapPath, "%s", smallDocumentFontMap.c_str());
    const int16_t status = SDMMAIN(sdCmdOpen, &record, nullptr, nullptr, nullptr);
    if (status != 0) fail("open with the default font map", status);
}

// Each document from open to close, against the same documents' content put
// into one pass that stays open: the difference is what a document costs
// besides its content (open, font map, close).
void smallDocumentCase() {
    if (smallDocumentFontMap.empty()) fail("no default font map (--fontmap)", -1);
    std::vector<double> ratios;
    double engine = 1e30;
    double baseline = 1e30;
    auto documents = [] {
        for (int d = 0; d < kSmallDocuments; ++d) {
            openSmallDocumentPass();
            putSmallDocument();
            closePass();
        }
    };
    auto contents = [] {
        openSmallDocumentPass();
        for (int d = 0; d < kSmallDocuments; ++d) putSmallDocument();
        closePass();
    };
    documents();
    contents();
    for (int round = 0; round < kRounds; ++round) {
        const double e = processorSecondsOf(documents);
        const double b = processorSecondsOf(contents);
        engine = std::min(engine, e);
        baseline = std::min(baseline, b);
        ratios.push_back(e / b);
    }
    report("small document", "us/doc", 1e6, kSmallDocuments, Pair{engine, baseline, median(ratios)});
    std::printf("%-16s %10.3f us of processor time a document besides its content\n",
                "small doc fixed", (engine - baseline) * 1e6 / kSmallDocuments);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- memory

// One document of the given size in one cycle: paragraphs of 200 text bytes
// with a format change every 50, all put in one refill and read back.
void memoryChild(int mebibytes) {
    openPass();
    const int64_t paragraphs = (int64_t{mebibytes} << 20) / kTextParagraphBytes;
    runCycle([=] {
        size_t at = 0;
        for (int64_t p = 0; p < paragraphs; ++p) {
            put(sdInParaBegin);
            for (int i = 0; i < kTextParagraphBytes; ++i) {
                if (i % 50 == 49) putValue((i / 50) % 2 == 0 ? sdInCharSetBits : sdInCharClearBits, 1);
                const uint8_t payload[2] = {static_cast<uint8_t>(kProse[at]), 0};
                put(sdInText, payload);
                at = at + 1 == kProse.size() ? 0 : at + 1;
            }
            put(sdInParaEnd);
        }
    });
    closePass();
}

// The peak resident memory of this process's own address space, in KiB: the
// kernel's high-water mark of it (VmHWM), which, unlike the resource usage
// totals, does not count what the process was before its exec.
long ownPeakKiB() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long peak = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    }
    std::fclose(status);
    return peak;
}

// Peak resident memory of a child process running memoryChild, in KiB.
long peakResidentKiB(const char *self, int mebibytes) {
    const std::string command = std::string("'") + self + "' --memory-child " + std::to_string(mebibytes);
    FILE *child = popen(command.c_str(), "r");
    if (child == nullptr) fail("memory child", -1);
    long peak = -1;
    if (std::fscanf(child, "%ld", &peak) != 1) peak = -1;
    if (pclose(child) != 0 || peak < 0) fail("memory child", static_cast<int>(peak));
    return peak;
}

void memoryCase(const char *self) {
    const long one = peakResidentKiB(self, 1);
    for (int mebibytes : {10, 100}) {
        const long peak = peakResidentKiB(self, mebibytes);
        std::printf("%-16s %3d MiB document: peak %8ld KiB, 1 MiB document: %8ld KiB, ratio %5.2f\n",
                    "memory", mebibytes, peak, one, double(peak) / double(one));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    std::string only;
    int textCycles = 0;
    std::string textSide = "engine";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--text-cycles" && i + 1 < argc) {
            textCycles = std::atoi(argv[++i]);
        } else if (arg == "--fontmap" && i + 1 < argc) {
            smallDocumentFontMap = argv[++i];
        } else if (arg == "--text-side" && i + 1 < argc) {
            textSide = argv[++i];
        } else if (arg == "--chain-child" && i + 2 < argc) {
            writeEmptyFontMap();
            const int depth = std::atoi(argv[++i]);
            chainChild(depth, std::atoi(argv[++i]));
            removeFontMap();
            return 0;
        } else if (arg == "--memory-child" && i + 1 < argc) {
            writeEmptyFontMap();
            memoryChild(std::atoi(argv[++i]));
            removeFontMap();
            std::printf("%ld\n", ownPeakKiB());
            return 0;
        } else {
            std::fprintf(stderr, "usage: %s [--only CASE] [--text-cycles N --text-side engine|baseline]\n",
                         argv[0]);
            return 2;
        }
    }
    writeEmptyFontMap();
    if (textCycles > 0) {
        if (textSide == "baseline") {
            baselineText(textCycles);
        } else {
            openPass();
            engineText(textCycles);
            closePass();
        }
        removeFontMap();
        std::printf("%d cycles of %d text bytes (checksum %llu)\n", textCycles, kTextCycleBytes,
                    static_cast<unsigned long long>(checksum));
        return 0;
    }

    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const std::array<Case, 14> cases = {{
        {"text", textCase},
        {"spool", spoolCase},
        {"style", styleCase},
        {"style-cap", styleCapCase},
        {"style-nested", styleNestedCase},
        {"chain-depth", [&] { chainDepthCase(argv[0]); }},
        {"font-name", fontNameCase},
        {"font-alternates", fontAlternatesCase},
        {"font-id", fontIdCase},
        {"font-map", fontMapCase},
        {"style-growth", styleGrowthCase},
        {"font-growth", fontGrowthCase},
        {"memory", [&] { memoryCase(argv[0]); }},
        {"small-document", smallDocumentCase},
    }};
    bool ran = false;
    for (const Case &c : cases) {
        if (!only.empty() && only != c.name) continue;
        c.run();
        ran = true;
    }
    removeFontMap();
    if (!ran) {
        std::fprintf(stderr, "no case named %s\n", only.c_str());
        return 2;
    }
    return checksum == 0 ? 1 : 0; // read, so no loop above can be dropped
}
