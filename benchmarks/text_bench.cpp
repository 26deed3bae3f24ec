// Text through the engine: paragraphs of text with occasional character
// format changes, put inside the refill and read back by the writer.
#include <cstdint>
#include <string_view>

#include "bench_host.h"

namespace qvbench {
namespace {

constexpr std::string_view kProse =
    "The reader half hands the engine one byte at a time; the writer half takes "
    "the text back in records of up to two hundred and fifty-six bytes, with the "
    "character formats written only where they changed. ";

struct TextCycle {
    int paragraphs;
    int paragraphBytes;
    int formatEvery; // bytes between character format changes; 0: none
};

int64_t textBytes(const TextCycle &cycle) {
    return static_cast<int64_t>(cycle.paragraphs) * cycle.paragraphBytes;
}

// Bold switched on and off, as a reader does for emphasised words.  Every
// switch is a real change, and every cycle starts from plain text, so all
// cycles write the same records.
constexpr int32_t kBoldBit = 1;

void putParagraphs(const void *context) {
    const auto &cycle = *static_cast<const TextCycle *>(context);
    size_t at = 0;
    bool bold = false;
    putValue(sdInCharClearBits, kBoldBit);
    for (int p = 0; p < cycle.paragraphs; ++p) {
        put(sdInParaBegin);
        for (int i = 0; i < cycle.paragraphBytes; ++i) {
            if (cycle.formatEvery != 0 && i != 0 && i % cycle.formatEvery == 0) {
                putValue(bold ? sdInCharClearBits : sdInCharSetBits, kBoldBit);
                bold = !bold;
            }
            putText(static_cast<uint8_t>(kProse[at]));
            at = at + 1 == kProse.size() ? 0 : at + 1;
        }
        put(sdInParaEnd);
    }
}

void runTextCycles(benchmark::State &state, const TextCycle &cycle) {
    if (!openPass(state)) return;
    CycleResult last;
    SystemCallCounter calls;
    for (auto _ : state) {
        last = runCycle(putParagraphs, &cycle);
        if (!cycleOk(state, last)) break;
    }
    calls.report(state);
    state.SetBytesProcessed(state.iterations() * textBytes(cycle));
    state.counters["records"] = static_cast<double>(last.records);
    closePass();
}

// One cycle that stays in the window, even with a format change every 8
// bytes (about 36 KB of records): 8 paragraphs of 512 bytes.  Argument:
// bytes between character format changes (0: none).
void BM_TextPut(benchmark::State &state) {
    runTextCycles(state, TextCycle{8, 512, static_cast<int>(state.range(0))});
}
BENCHMARK(BM_TextPut)->ArgName("formatEvery")->Arg(0)->Arg(64)->Arg(8);

// One cycle far longer than the 65530-byte window: what does not fit goes to
// the spool file and is read back from it, and each paragraph's placeholders
// are rewritten wherever they lie.  Argument: KiB of text in the cycle, in
// paragraphs of 1 KiB with a format change every 64 bytes.
void BM_SpillCycle(benchmark::State &state) {
    runTextCycles(state, TextCycle{static_cast<int>(state.range(0)), 1024, 64});
}
BENCHMARK(BM_SpillCycle)->ArgName("KiB")->Arg(32)->Arg(256)->Arg(1024);

} // namespace
} // namespace qvbench
