// Colours to palette indices: the nearest entry by the sum of the channel
// differences, the first entry winning a tie.
#include "query/palette.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "qvsdm.h"

namespace {

// Entry 18 repeats entry 10; as ties go to the first entry it is never an answer.
constexpr std::array<uint32_t, 20> kBuiltInPalette = {
    0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu,
    0xFFFF00u, 0x00FFFFu, 0xFF00FFu, 0xAF5F00u, 0xBF3F00u,
    0x660066u, 0x7F7F7Fu, 0xBFBFBFu, 0x3F3F3Fu, 0xFF6600u,
    0x66FF00u, 0x0066FFu, 0x990099u, 0x660066u, SD_PALETTE_END,
};

constexpr int32_t kNoDistance = 65535;  // larger than any distance
constexpr int32_t kLastIndex = 32767;   // the largest index a 16-bit result can name

int32_t sdChannel(uint32_t colour, int shift) { return static_cast<int32_t>((colour >> shift) & 0xFFu); }

} // namespace

int16_t sdColourDistance(uint32_t a, uint32_t b) {
    int32_t sum = 0;
    for (int shift : {16, 8, 0}) sum += std::abs(sdChannel(a, shift) - sdChannel(b, shift));
    return static_cast<int16_t>(sum);
}

int16_t sdNearestColour(uint32_t colour, const uint32_t *palette) {
    // A caller's palette need not be aligned: its entries are read as bytes.
    const auto *bytes = reinterpret_cast<const uint8_t *>(palette);
    int32_t bestIndex = 0;
    int32_t bestDistance = kNoDistance;
    for (int32_t index = 0; index <= kLastIndex; ++index) {
        uint32_t entry;
        std::memcpy(&entry, bytes + static_cast<size_t>(index) * sizeof entry, sizeof entry);
        if (entry == SD_PALETTE_END) break;
        const int32_t distance = sdColourDistance(colour, entry);
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = index;
        }
    }
    return static_cast<int16_t>(bestIndex);
}

int16_t sdColourToIndex(uint32_t colour, const uint32_t *palette) {
    return sdNearestColour(colour, palette != nullptr ? palette : kBuiltInPalette.data());
}
