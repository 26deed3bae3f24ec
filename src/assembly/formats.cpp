#include "assembly/formats.h"

#include <cstddef>
#include <cstring>

#include "api/context.h"
#include "assembly/tab_stops.h"
#include "platform/memblock.h"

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

constexpr int16_t low16(int32_t value) { return static_cast<int16_t>(value); }
constexpr int8_t low8(int32_t value) { return static_cast<int8_t>(value); }
// 16-bit addition with wrap-around, as the adding records need.
constexpr int16_t add16(int16_t field, int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(field) + static_cast<uint16_t>(value));
}

// Bytes 20 to 27 of a paragraph format: bytes218, word218a, word218b.
constexpr size_t kBytes218Offset = 20;
constexpr size_t kBytes218Length = 8;
static_assert(offsetof(SdParaFormat, bytes218) == kBytes218Offset);
static_assert(offsetof(SdParaFormat, tabCount) == kBytes218Offset + kBytes218Length);
} // namespace

const SdCharFormat kDefaultCharFormat = makeDefaultCharFormat();
const SdParaFormat kDefaultParaFormat = makeDefaultParaFormat();

bool sdApplyCharFormatValue(SdCharFormat &format, int16_t type, int32_t value) {
    switch (type) {
    case sdInCharWord102: format.word102 = low16(value); break;
    case sdInCharWord103: format.word103 = low16(value); break;
    case sdInCharSetBits: format.attributeBits |= static_cast<uint32_t>(value); break;
    case sdInCharClearBits: format.attributeBits &= ~static_cast<uint32_t>(value); break;
    case sdInCharWord106: format.word106 = low16(value); break;
    case sdInCharColour107: format.colour107 = static_cast<uint32_t>(value); break;
    case sdInCharColour113: format.colour113 = static_cast<uint32_t>(value); break;
    case sdInCharByte114: format.byte114 = low8(value); break;
    case sdInCharByte115: format.byte115 = low8(value); break;
    default: return false;
    }
    return true;
}

int16_t sdApplyParaFormatRecord(SdParaFormat &format, int16_t type, const void *payload) {
    switch (type) {
    case sdInTabsClear: format.tabCount = 0; return 0; // the slots stay as they are
    case sdInTabSet: return sdInsertTabStop(payload, &format);
    case sdInTabRemove: return sdRemoveTabStop(payload, &format);
    case sdInParaBytes218:
        std::memcpy(reinterpret_cast<uint8_t *>(&format) + kBytes218Offset, payload,
                    kBytes218Length);
        return 0;
    case sdInParaWord201: format.word201 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord202: format.word202 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord203: format.word203 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord204: format.word204 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord205: format.word205 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord206: format.word206 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord210: format.word210 = low16(sdGetI32(payload)); return 0;
    case sdInParaWord211: format.word211 = low16(sdGetI32(payload)); return 0;
    case sdInParaAdd203: format.word203 = add16(format.word203, sdGetI32(payload)); return 0;
    case sdInParaAdd202: format.word202 = add16(format.word202, sdGetI32(payload)); return 0;
    case sdInParaAdd204: format.word204 = add16(format.word204, sdGetI32(payload)); return 0;
    default: return 0;
    }
}

bool sdApplyDocSettingsValue(SdDocSettings &settings, int16_t type, int32_t value) {
    switch (type) {
    case sdInSetWord301: settings.word301 = low16(value); break;
    case sdInSetWord302: settings.word302 = low16(value); break;
    case sdInSetWord303: settings.word303 = low16(value); break;
    case sdInSetWord304: settings.word304 = low16(value); break;
    case sdInSetWord305: settings.word305 = low16(value); break;
    case sdInSetWord306: settings.word306 = low16(value); break;
    case sdInSetWord307: settings.word307 = low16(value); break;
    case sdInSetFlag0: settings.settingFlags |= 0x0001u; break;
    case sdInSetFlag1: settings.settingFlags |= 0x0002u; break;
    case sdInClearFlag1: settings.settingFlags &= static_cast<uint16_t>(~0x0002u); break;
    default: return false;
    }
    settings.settingFlags |= kSettingsPending;
    return true;
}
