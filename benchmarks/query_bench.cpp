// The format difference queries 101 and 102, which a writer asks for every
// format record it receives to decide what to write.
#include <cstdint>

#include "bench_host.h"

namespace qvbench {
namespace {

SdCharFormat charFormat() {
    SdCharFormat f{};
    f.word102 = 3;
    f.word103 = 240;
    f.attributeBits = 0x15;
    f.colour107 = 0x102030;
    f.colour113 = 0xFFFFFF;
    f.byte114 = 2;
    return f;
}

SdParaFormat paraFormat() {
    SdParaFormat f{};
    f.word201 = 360;
    f.word206 = 1000;
    f.tabCount = SD_MAX_TAB_STOPS;
    for (int i = 0; i < SD_MAX_TAB_STOPS; ++i) {
        f.tabs[i] = SdTabStop{static_cast<int16_t>(360 * (i + 1)), 0, 1, 0};
    }
    return f;
}

enum class Where { equal, firstField, lastByte };

template <typename Format>
void runDiff(benchmark::State &state, int32_t query, Format a, Format b, int16_t expected) {
    if (!openPass(state)) return;
    Format diff{};
    if (SDMQUERY(query, &a, &b, &diff) != expected) {
        state.SkipWithError("unexpected comparison result");
        closePass();
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SDMQUERY(query, &a, &b, &diff));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    closePass();
}

// "equal": the whole record is compared and a zero difference written;
// "firstField": the comparison ends at once, every difference field is
// computed; "lastByte": a full comparison and every difference field.
void BM_DiffCharFormat(benchmark::State &state, Where where) {
    const SdCharFormat a = charFormat();
    SdCharFormat b = a;
    if (where == Where::firstField) b.word102 = 4;
    if (where == Where::lastByte) b.byte115 = 1;
    runDiff(state, sdQueryDiffCharFormat, a, b, where == Where::equal ? 0 : -1);
}
BENCHMARK_CAPTURE(BM_DiffCharFormat, equal, Where::equal);
BENCHMARK_CAPTURE(BM_DiffCharFormat, firstField, Where::firstField);
BENCHMARK_CAPTURE(BM_DiffCharFormat, lastByte, Where::lastByte);

// Paragraph formats with all 24 tab stops in use.
void BM_DiffParaFormat(benchmark::State &state, Where where) {
    const SdParaFormat a = paraFormat();
    SdParaFormat b = a;
    if (where == Where::firstField) b.styleApplied = 1;
    if (where == Where::lastByte) b.tabs[SD_MAX_TAB_STOPS - 1].tabByteB = 1;
    runDiff(state, sdQueryDiffParaFormat, a, b, where == Where::equal ? 0 : -1);
}
BENCHMARK_CAPTURE(BM_DiffParaFormat, equal, Where::equal);
BENCHMARK_CAPTURE(BM_DiffParaFormat, firstField, Where::firstField);
BENCHMARK_CAPTURE(BM_DiffParaFormat, lastByte, Where::lastByte);

} // namespace
} // namespace qvbench
