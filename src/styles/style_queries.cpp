// Reading a style's contents back (queries 1101 to 1103).
#include "styles/style_queries.h"

#include <algorithm>
#include <cstring>

#include "styles/style_application.h"
#include "styles/style_table.h"

int16_t sdGetStyleContents(SdContext &ctx, SdStyleContentKind kind, const void *styleIdPtr,
                           void *buffer) {
    if (styleIdPtr == nullptr) return sdErrNoSuchStyle;
    const int16_t index = sdFindStyle(ctx, sdGetI16(styleIdPtr));
    SdStyleEntry entry;
    if (index < 0 || !sdStyleEntryAt(ctx, index, entry)) return sdErrNoSuchStyle;
    // A buffer is needed only where something is copied: an empty list
    // answers 0 whatever the caller passed.
    const bool copies = kind != sdStyleContentList || entry.listLength > 0;
    if (copies && buffer == nullptr) return sdErrParam;

    switch (kind) {
    case sdStyleContentParaFormat:
        std::memcpy(buffer, &entry.paraFormat, sizeof(SdParaFormat));
        return (entry.formatFlags & kCapturedParaFormat) != 0
                   ? static_cast<int16_t>(sizeof(SdParaFormat))
                   : int16_t{0};
    case sdStyleContentCharFormat:
        std::memcpy(buffer, &entry.charFormat, sizeof(SdCharFormat));
        return (entry.formatFlags & kCapturedCharFormat) != 0
                   ? static_cast<int16_t>(sizeof(SdCharFormat))
                   : int16_t{0};
    case sdStyleContentList: {
        if (entry.listLength <= 0) return 0;
        // The entry's count and its list's length always agree; copying the
        // smaller keeps the read inside the list whatever happens.
        const auto length = std::min(static_cast<int32_t>(entry.listLength),
                                     sdListWalkLength(entry.list));
        const auto *list = static_cast<const uint8_t *>(sdMemLock(entry.list));
        if (list == nullptr) return sdErrNoMemory;
        std::memcpy(buffer, list, static_cast<size_t>(length));
        sdMemUnlock(entry.list);
        return static_cast<int16_t>(length);
    }
    }
    return 0;
}
