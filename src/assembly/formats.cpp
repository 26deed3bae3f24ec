#include "assembly/formats.h"

namespace {
constexpr SdCharFormat makeDefaultCharFormat() {
    SdCharFormat f{};
    f.word103 = 240;
    f.colour113 = 0xFFFFFF;
    return f;
}
constexpr SdParaFormat makeDefaultParaFormat() {
    SdParaFormat f{};
    f.word206 = 1000;
    return f;
}
} // namespace

const SdCharFormat kDefaultCharFormat = makeDefaultCharFormat();
const SdParaFormat kDefaultParaFormat = makeDefaultParaFormat();
