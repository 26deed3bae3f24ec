// A small host for the benchmarks: it opens a pass, plays the reader inside
// the refill callback and the writer around SDMGET, exactly as a converter
// drives the engine, and reports what went wrong instead of timing it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qvsdm.h"

namespace qvbench {

// A valid font map with seven empty tables, written once per program into a
// private temporary directory that is removed at exit.
const std::string &emptyFontMapPath();

// Opens a pass over the empty font map.  On failure the benchmark is marked
// with the error and false is returned.
bool openPass(benchmark::State &state, int16_t fontResolverValue = 0);
void closePass();

// Puts.  A negative status is remembered (the first one of the cycle) so a
// benchmark can tell a failed run from a fast one.
int16_t put(int16_t type, const void *payload = nullptr, const void *extra = nullptr);
int16_t putValue(int16_t type, int32_t value);
inline void putText(uint8_t byte) {
    const uint8_t payload[2] = {byte, 0};
    put(sdInText, payload);
}
int16_t firstPutFailure();

// What the writer received in one cycle.
struct CycleResult {
    int16_t status = 0;     // 0 when the cycle ran cleanly
    int64_t records = 0;
    int64_t payloadBytes = 0;
};

// One cycle of the host's main loop: SDMGET calls the refill, which runs the
// reader once; every record the reader produced is then taken back with
// SDMGET, and the next refill ends the loop.
using Reader = void (*)(const void *context);
CycleResult runCycle(Reader reader, const void *context);

// Takes back every record in the stream with no refill (the stream is
// emptied as a side effect).
CycleResult drainStream();

// One record, for the checks made outside the timed loop.
struct Record {
    int16_t type;
    std::vector<uint8_t> payload;
};
// As runCycle, keeping the records.
std::vector<Record> collectCycle(Reader reader, const void *context, int16_t &status);

// Marks the benchmark failed when the cycle did not run cleanly; true when
// it did.
bool cycleOk(benchmark::State &state, const CycleResult &result);

// Counts the engine's system calls across the timed loop.  Against the static
// test library (the fault injector compiled in) it reports, per iteration, the
// allocations, resizes, locks and file calls made; against the shared library
// it reports nothing.
class SystemCallCounter {
public:
    SystemCallCounter();
    void report(benchmark::State &state) const;

private:
    std::vector<int32_t> start_;
};

} // namespace qvbench
