// Tab stop lists: slots 0 .. tabCount - 1 hold stops in strictly ascending
// order of their signed 16-bit position; at most 24 stops.
#include "assembly/tab_stops.h"

#include <cstring>

#include "platform/memblock.h"

namespace {
// Formats handed in by callers may carry any tabCount; work on the slots
// that exist and never look outside them.
int16_t stopsInUse(const SdParaFormat &format) {
    const int16_t count = format.tabCount;
    if (count < 0) return 0;
    if (count > SD_MAX_TAB_STOPS) return SD_MAX_TAB_STOPS;
    return count;
}
} // namespace

int16_t sdInsertTabStop(const void *stop, SdParaFormat *format) {
    SdTabStop incoming;
    std::memcpy(&incoming, stop, sizeof incoming);
    const int16_t count = stopsInUse(*format);

    for (int16_t i = 0; i < count; ++i) {
        const int16_t position = format->tabs[i].position;
        if (position == incoming.position) {
            format->tabs[i] = incoming; // equal positions are replaced, never doubled
            return 0;
        }
        if (position > incoming.position) {
            // A full list drops its highest stop to make room.
            const int16_t last = count < SD_MAX_TAB_STOPS ? count : SD_MAX_TAB_STOPS - 1;
            for (int16_t j = last; j > i; --j) format->tabs[j] = format->tabs[j - 1];
            format->tabs[i] = incoming;
            format->tabCount = count < SD_MAX_TAB_STOPS ? static_cast<int16_t>(count + 1)
                                                        : static_cast<int16_t>(SD_MAX_TAB_STOPS);
            return 0;
        }
    }
    // Above every stop in use: appended, or ignored when the list is full.
    if (count < SD_MAX_TAB_STOPS) {
        format->tabs[count] = incoming;
        format->tabCount = static_cast<int16_t>(count + 1);
    }
    return 0;
}

int16_t sdRemoveTabStop(const void *position, SdParaFormat *format) {
    const int32_t wanted = sdGetI32(position);
    const int16_t count = stopsInUse(*format);

    for (int16_t i = 0; i < count; ++i) {
        // The stop's position widened with its sign: 65536 + 720 is not 720.
        if (static_cast<int32_t>(format->tabs[i].position) != wanted) continue;
        format->tabCount = static_cast<int16_t>(count - 1);
        // The slot that was last in use keeps its old contents.
        for (int16_t j = i; j + 1 < count; ++j) format->tabs[j] = format->tabs[j + 1];
        return 0;
    }
    return -1;
}
