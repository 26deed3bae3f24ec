#include "bench_host.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef QVSDM_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

namespace qvbench {
namespace {

// The largest payload a record can have.
std::array<uint8_t, 32767> recordBuffer;

int16_t putFailure = 0;

Reader cycleReader = nullptr;
const void *cycleContext = nullptr;
int refillCalls = 0;

// The loop ends with the second refill; 1 tells that end apart from the
// engine's own statuses.
constexpr int kCycleDone = 1;

int refill(int, int, int) {
    if (refillCalls++ > 0) return kCycleDone;
    cycleReader(cycleContext);
    return 0;
}

void startCycle(Reader reader, const void *context) {
    cycleReader = reader;
    cycleContext = context;
    refillCalls = 0;
    putFailure = 0;
}

// The end of a cycle: the callback's own end, or -1 when nothing was put.
int16_t cycleStatus(int16_t getStatus) {
    if (putFailure != 0) return putFailure;
    return getStatus == kCycleDone ? int16_t{0} : getStatus;
}

struct FontMapFile {
    std::string directory;
    std::string path;
    ~FontMapFile() {
        if (!path.empty()) std::remove(path.c_str());
        if (!directory.empty()) rmdir(directory.c_str());
    }
};

} // namespace

const std::string &emptyFontMapPath() {
    static FontMapFile file = [] {
        FontMapFile made;
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/qvsdm-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
        made.directory = pattern;
        made.path = pattern + "/empty.map";
        // A 12-byte header announcing seven tables and an 84-byte directory,
        // then seven entries (table index, offset, size) of empty tables.
        std::array<uint8_t, 12 + 7 * 12> bytes{};
        bytes[0] = 7;
        bytes[4] = 84;
        for (uint8_t table = 0; table < 7; ++table) bytes[12 + 12 * table] = table;
        FILE *out = std::fopen(made.path.c_str(), "wb");
        if (out == nullptr) throw std::runtime_error("cannot write " + made.path);
        const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), out);
        if (std::fclose(out) != 0 || written != bytes.size()) {
            throw std::runtime_error("cannot write " + made.path);
        }
        return made;
    }();
    return file.path;
}

bool openPass(benchmark::State &state, int16_t fontResolverValue) {
    SdOpenRecord record{};
    record.optionFlags = 1;
    std::snprintf(record.fontMapPath, sizeof record.fontMapPath, "%s", emptyFontMapPath().c_str());
    record.fontResolverValue = fontResolverValue;
    const int16_t status = SDMMAIN(sdCmdOpen, &record, nullptr, nullptr, nullptr);
    if (status != 0) {
        state.SkipWithError(("open failed: " + std::to_string(status)).c_str());
        return false;
    }
    return true;
}

void closePass() { SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr); }

int16_t put(int16_t type, const void *payload, const void *extra) {
    const int16_t status = SDMPUT(type, const_cast<void *>(payload), const_cast<void *>(extra));
    if (status < 0 && putFailure == 0) putFailure = status;
    return status;
}

int16_t putValue(int16_t type, int32_t value) { return put(type, &value); }

int16_t firstPutFailure() { return putFailure; }

CycleResult runCycle(Reader reader, const void *context) {
    startCycle(reader, context);
    CycleResult result;
    for (;;) {
        int16_t length = static_cast<int16_t>(recordBuffer.size());
        int16_t type = 0;
        const int16_t status = SDMGET(recordBuffer.data(), &length, &type, refill);
        if (status != 0) {
            result.status = cycleStatus(status);
            return result;
        }
        ++result.records;
        result.payloadBytes += length;
        benchmark::DoNotOptimize(recordBuffer.data());
    }
}

CycleResult drainStream() {
    CycleResult result;
    for (;;) {
        int16_t length = static_cast<int16_t>(recordBuffer.size());
        int16_t type = 0;
        const int16_t status = SDMGET(recordBuffer.data(), &length, &type, nullptr);
        if (status != 0) {
            result.status = status == -1 ? int16_t{0} : status;
            return result;
        }
        ++result.records;
        result.payloadBytes += length;
    }
}

std::vector<Record> collectCycle(Reader reader, const void *context, int16_t &status) {
    startCycle(reader, context);
    std::vector<Record> records;
    for (;;) {
        int16_t length = static_cast<int16_t>(recordBuffer.size());
        int16_t type = 0;
        const int16_t got = SDMGET(recordBuffer.data(), &length, &type, refill);
        if (got != 0) {
            status = cycleStatus(got);
            return records;
        }
        records.push_back(Record{type, std::vector<uint8_t>(recordBuffer.begin(),
                                                            recordBuffer.begin() + length)});
    }
}

bool cycleOk(benchmark::State &state, const CycleResult &result) {
    if (result.status == 0) return true;
    state.SkipWithError(("cycle failed: " + std::to_string(result.status)).c_str());
    return false;
}

#ifdef QVSDM_FAULT_INJECTION

namespace {
struct CountedOp {
    SdFaultOp op;
    const char *name;
};
constexpr std::array kCountedOps = {
    CountedOp{sdFaultAlloc, "allocs"},       CountedOp{sdFaultResize, "resizes"},
    CountedOp{sdFaultLock, "locks"},         CountedOp{sdFaultOpen, "opens"},
    CountedOp{sdFaultCreate, "creates"},     CountedOp{sdFaultRead, "reads"},
    CountedOp{sdFaultWrite, "writes"},       CountedOp{sdFaultSeek, "seeks"},
    CountedOp{sdFaultClose, "closes"},       CountedOp{sdFaultDelete, "deletes"},
};
} // namespace

SystemCallCounter::SystemCallCounter() {
    for (const CountedOp &counted : kCountedOps) start_.push_back(sdFaultCallCount(counted.op));
}

void SystemCallCounter::report(benchmark::State &state) const {
    for (size_t i = 0; i < kCountedOps.size(); ++i) {
        const int32_t calls = sdFaultCallCount(kCountedOps[i].op) - start_[i];
        // Only the kinds of call the benchmark made, so the table stays narrow.
        if (calls == 0) continue;
        state.counters[kCountedOps[i].name] =
            benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    }
}

#else

SystemCallCounter::SystemCallCounter() = default;
void SystemCallCounter::report(benchmark::State &) const {}

#endif

} // namespace qvbench
