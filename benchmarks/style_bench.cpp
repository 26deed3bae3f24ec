// Style application: every paragraph refers to the last style of a based-on
// chain, so each reference applies the whole chain from its root down.
#include <cstdint>
#include <cstring>

#include "bench_host.h"

namespace qvbench {
namespace {

constexpr int16_t kRootStyle = 1;
constexpr int kParagraphsPerCycle = 32;
constexpr int kParagraphBytes = 40;

SdStyleDefinition definition(int16_t id, uint16_t flags, int16_t basedOn) {
    SdStyleDefinition d{};
    d.styleId = id;
    d.styleType = 2; // paragraph style
    d.basedOn = basedOn;
    d.styleFlags = flags;
    return d;
}

void putTabStop(int16_t position) {
    const SdTabStop stop{position, 0, 0, 0};
    put(sdInTabSet, &stop);
}

// Style 1 captures its formats; styles 2 to length are each based on the one
// before and hold their formatting as records, as a reader writes a
// "Heading 3 based on Heading 2 based on Normal" table.
void defineChain(int length) {
    putValue(sdInGroupBegin, sdGroupStyleDefinition);
    const SdStyleDefinition root = definition(kRootStyle, 0, 0);
    put(sdInStyleDefine, &root);
    putValue(sdInParaWord201, 240);
    putValue(sdInParaWord206, 1200);
    putTabStop(720);
    putValue(sdInCharWord102, 3);
    putValue(sdInCharWord103, 220);
    putValue(sdInGroupEnd, sdGroupStyleDefinition);

    for (int k = 2; k <= length; ++k) {
        const auto id = static_cast<int16_t>(k);
        putValue(sdInGroupBegin, sdGroupStyleDefinition);
        const SdStyleDefinition based =
            definition(id, SD_STYLE_FLAG_BASED_ON, static_cast<int16_t>(k - 1));
        put(sdInStyleDefine, &based);
        putValue(sdInParaWord202, k);
        putValue(sdInParaAdd203, 20);
        putTabStop(static_cast<int16_t>(720 * k));
        putValue(sdInCharSetBits, 1 << k);
        putValue(sdInCharWord103, 240 + 20 * k);
        putValue(sdInGroupEnd, sdGroupStyleDefinition);
    }
}

void putStyledParagraphs(const void *context) {
    const int32_t style = *static_cast<const int32_t *>(context);
    for (int p = 0; p < kParagraphsPerCycle; ++p) {
        put(sdInParaBegin);
        putValue(sdInParaStyleRef, style);
        for (int i = 0; i < kParagraphBytes; ++i) putText(static_cast<uint8_t>('a' + i % 26));
        put(sdInParaEnd);
    }
}

// The first paragraph's final format must carry the chain's work: the top
// style's id, and the last style's own word202.
bool chainApplied(benchmark::State &state, int32_t top) {
    int16_t status = 0;
    const std::vector<Record> records = collectCycle(putStyledParagraphs, &top, status);
    for (const Record &r : records) {
        if (r.type != sdOutParaFormat || r.payload.size() != sizeof(SdParaFormat)) continue;
        SdParaFormat format;
        std::memcpy(&format, r.payload.data(), sizeof format);
        const bool applied = status == 0 && format.styleApplied == 1 && format.styleId == top &&
                             format.tabCount == top &&
                             (top == kRootStyle || format.word202 == top);
        if (!applied) state.SkipWithError("the style chain was not applied");
        return applied;
    }
    state.SkipWithError("no paragraph format came out");
    return false;
}

// Argument: styles in the chain.  Reported: paragraphs per second.
void BM_StyleApplication(benchmark::State &state) {
    if (!openPass(state)) return;
    const auto length = static_cast<int>(state.range(0));
    defineChain(length);
    const CycleResult defined = drainStream();
    if (firstPutFailure() != 0 || defined.status != 0) {
        state.SkipWithError("the style table could not be defined");
        closePass();
        return;
    }
    const int32_t top = length;
    if (!chainApplied(state, top)) {
        closePass();
        return;
    }

    SystemCallCounter calls;
    for (auto _ : state) {
        if (!cycleOk(state, runCycle(putStyledParagraphs, &top))) break;
    }
    calls.report(state);
    state.SetItemsProcessed(state.iterations() * kParagraphsPerCycle);
    closePass();
}
BENCHMARK(BM_StyleApplication)->ArgName("chain")->Arg(1)->Arg(4)->Arg(8);

} // namespace
} // namespace qvbench
