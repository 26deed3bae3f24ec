// Font resolution: record 1003 for every font of a document that declares a
// hundred fonts, against a hundred fonts the writer can use.
#include <cstdint>
#include <cstdio>

#include "bench_host.h"

namespace qvbench {
namespace {

constexpr int kFonts = 100;
constexpr int16_t kUsedIdBase = 1000;

SdFontRecord fontRecord(int16_t id, const char *family, int number) {
    SdFontRecord record{};
    record.fontId = id;
    record.body.fontClass = 1;
    record.body.fontGroup = 1;
    std::snprintf(record.body.name, sizeof record.body.name, "%s %03d", family, number);
    return record;
}

// Declared fonts 1 to 100; used fonts 1001 to 1100 listed in the opposite
// order, so a name search walks half the used list on average.  When
// matched is false the used fonts carry other names: no declared font is
// found by name and every resolution ends at the fall-back.
bool defineFonts(bool matched) {
    for (int i = 1; i <= kFonts; ++i) {
        SdFontRecord declared = fontRecord(static_cast<int16_t>(i), "Qv Book", i);
        put(sdInFontDeclare, &declared);
    }
    for (int i = kFonts; i >= 1; --i) {
        SdFontRecord used = fontRecord(static_cast<int16_t>(kUsedIdBase + i),
                                       matched ? "Qv Book" : "Qv Other", i);
        put(sdInFontUse, &used);
    }
    return firstPutFailure() == 0 && drainStream().status == 0;
}

// Resolves every declared font once; false when an answer is wrong.
bool resolveAll(bool matched) {
    bool right = true;
    for (int16_t id = 1; id <= kFonts; ++id) {
        const int16_t resolved = put(sdInFontResolve, &id);
        right &= resolved == (matched ? kUsedIdBase + id : 0);
    }
    return right;
}

// Reported: resolutions per second.  "cached": every font was resolved once
// before, as in a document that names its fonts over and over.  "unmatched":
// none of the declared fonts is used, the full search every time.
void BM_FontResolve(benchmark::State &state, bool matched) {
    if (!openPass(state, 1)) return; // 1: no class search, only names
    if (!defineFonts(matched) || !resolveAll(matched)) {
        state.SkipWithError("fonts not resolved as set up");
        closePass();
        return;
    }
    SystemCallCounter calls;
    for (auto _ : state) {
        if (!resolveAll(matched)) {
            state.SkipWithError("a font resolved to the wrong id");
            break;
        }
    }
    calls.report(state);
    state.SetItemsProcessed(state.iterations() * kFonts);
    closePass();
}
BENCHMARK_CAPTURE(BM_FontResolve, cached, true);
BENCHMARK_CAPTURE(BM_FontResolve, unmatched, false);

} // namespace
} // namespace qvbench
