// The query dispatcher: picks the operation by the query code, reads a style
// or font id through the argument that carries one, and passes the other
// arguments on unchanged.  Queries only read the pass's tables and formats the
// caller owns; nothing here touches the output stream or the sticky error.
#include "query/query_dispatcher.h"

#include <array>

#include "fonts/font_lists.h"
#include "fonts/font_names.h"
#include "platform/memblock.h"
#include "query/format_diff.h"
#include "query/palette.h"
#include "styles/style_application.h"
#include "styles/style_queries.h"

namespace {

// Which argument holds a pointer to the signed 16-bit id the query names.
enum class SdIdArg : uint8_t { none, first, second };

// Arguments a query dereferences, so a null one is refused instead of followed.
enum SdArgMask : uint8_t {
    sdArgNone = 0,
    sdArgFirst = 1,
    sdArgSecond = 2,
    sdArgThird = 4,
};

struct SdQueryArgs {
    int16_t id;  // read through the argument the route names; 0 when none
    void *first;
    void *second;
    void *third;
};

using SdQueryHandler = int16_t (*)(SdContext &ctx, const SdQueryArgs &args);

struct SdQueryRoute {
    int16_t code;
    SdIdArg idArg;
    uint8_t required;  // SdArgMask bits
    SdQueryHandler handler;
};

int16_t sdAnswerDiffChar(SdContext &, const SdQueryArgs &args) {
    return sdDiffCharFormat(static_cast<const SdCharFormat *>(args.first),
                            static_cast<const SdCharFormat *>(args.second),
                            static_cast<SdCharFormat *>(args.third));
}

int16_t sdAnswerDiffPara(SdContext &, const SdQueryArgs &args) {
    return sdDiffParaFormat(static_cast<SdParaFormat *>(args.first),
                            static_cast<SdParaFormat *>(args.second),
                            static_cast<SdParaFormat *>(args.third));
}

int16_t sdAnswerColour(SdContext &, const SdQueryArgs &args) {
    // The colour may sit anywhere in the caller's memory.
    const auto colour = static_cast<uint32_t>(sdGetI32(args.first));
    return sdColourToIndex(colour, static_cast<const uint32_t *>(args.second));
}

int16_t sdAnswerStyleParaFormat(SdContext &ctx, const SdQueryArgs &args) {
    return sdGetStyleContents(ctx, sdStyleContentParaFormat, &args.id, args.second);
}

int16_t sdAnswerStyleCharFormat(SdContext &ctx, const SdQueryArgs &args) {
    return sdGetStyleContents(ctx, sdStyleContentCharFormat, &args.id, args.second);
}

int16_t sdAnswerStyleRecords(SdContext &ctx, const SdQueryArgs &args) {
    return sdGetStyleContents(ctx, sdStyleContentList, &args.id, args.second);
}

int16_t sdAnswerInterpret(SdContext &ctx, const SdQueryArgs &args) {
    // The record form: its 16-bit type, then the record's payload.
    const auto *record = static_cast<const uint8_t *>(args.first);
    return sdInterpretRecord(ctx, sdGetI16(record), record + 2,
                             static_cast<SdParaFormat *>(args.second),
                             static_cast<SdCharFormat *>(args.third));
}

int16_t sdAnswerApplyStyle(SdContext &ctx, const SdQueryArgs &args) {
    return sdApplyStyle(ctx, args.id, static_cast<SdParaFormat *>(args.second),
                        static_cast<SdCharFormat *>(args.third));
}

int16_t sdAnswerHasPara(SdContext &ctx, const SdQueryArgs &args) {
    return sdStyleHasParaFormat(ctx, args.id);
}

int16_t sdAnswerHasChar(SdContext &ctx, const SdQueryArgs &args) {
    return sdStyleHasCharFormat(ctx, args.id);
}

int16_t sdAnswerDeclaredFont(SdContext &ctx, const SdQueryArgs &args) {
    return sdLookupFont(args.first, args.id, ctx.declaredFonts);
}

int16_t sdAnswerUsedFont(SdContext &ctx, const SdQueryArgs &args) {
    return sdLookupFont(args.first, args.id, ctx.usedFonts);
}

int16_t sdAnswerNormalise(SdContext &ctx, const SdQueryArgs &args) {
    return sdNormaliseFont(ctx, static_cast<SdFontBody *>(args.first));
}

int16_t sdAnswerKeptOption(SdContext &ctx, const SdQueryArgs &) { return ctx.keptOptionFlag; }

constexpr uint8_t kAllThree = sdArgFirst | sdArgSecond | sdArgThird;

// Query 103's second argument may be null: the built-in palette then.  The
// buffer of queries 1101 to 1103 is reached only for a style that exists, so
// an unknown style answers sdErrNoSuchStyle whatever the buffer; the content
// query itself refuses a null buffer for a style it would copy.
constexpr std::array<SdQueryRoute, 14> kQueryRoutes = {{
    {sdQueryDiffCharFormat, SdIdArg::none, kAllThree, sdAnswerDiffChar},
    {sdQueryDiffParaFormat, SdIdArg::none, kAllThree, sdAnswerDiffPara},
    {sdQueryColourIndex, SdIdArg::none, sdArgFirst, sdAnswerColour},
    {sdQueryStyleParaFormat, SdIdArg::first, sdArgFirst, sdAnswerStyleParaFormat},
    {sdQueryStyleCharFormat, SdIdArg::first, sdArgFirst, sdAnswerStyleCharFormat},
    {sdQueryStyleRecords, SdIdArg::first, sdArgFirst, sdAnswerStyleRecords},
    {sdQueryInterpretRecord, SdIdArg::none, kAllThree, sdAnswerInterpret},
    {sdQueryApplyStyle, SdIdArg::first, kAllThree, sdAnswerApplyStyle},
    {sdQueryStyleHasPara, SdIdArg::first, sdArgFirst, sdAnswerHasPara},
    {sdQueryStyleHasChar, SdIdArg::first, sdArgFirst, sdAnswerHasChar},
    {sdQueryDeclaredFont, SdIdArg::second, sdArgFirst | sdArgSecond, sdAnswerDeclaredFont},
    {sdQueryUsedFont, SdIdArg::second, sdArgFirst | sdArgSecond, sdAnswerUsedFont},
    {sdQueryNormaliseFont, SdIdArg::none, sdArgFirst, sdAnswerNormalise},
    {sdQueryOptionFlag, SdIdArg::none, sdArgNone, sdAnswerKeptOption},
}};

const SdQueryRoute *sdFindQueryRoute(int16_t code) {
    for (const SdQueryRoute &route : kQueryRoutes) {
        if (route.code == code) return &route;
    }
    return nullptr;
}

bool sdHasRequiredArgs(const SdQueryRoute &route, const SdQueryArgs &args) {
    if ((route.required & sdArgFirst) != 0 && args.first == nullptr) return false;
    if ((route.required & sdArgSecond) != 0 && args.second == nullptr) return false;
    if ((route.required & sdArgThird) != 0 && args.third == nullptr) return false;
    return true;
}

} // namespace

int16_t sdQuery(SdContext &ctx, int16_t code, void *first, void *second, void *third) {
    const SdQueryRoute *route = sdFindQueryRoute(code);
    if (route == nullptr) return 0;

    SdQueryArgs args{0, first, second, third};
    if (!sdHasRequiredArgs(*route, args)) return sdErrParam;
    if (route->idArg == SdIdArg::first) args.id = sdGetI16(first);
    if (route->idArg == SdIdArg::second) args.id = sdGetI16(second);
    return route->handler(ctx, args);
}
