// Opening and closing the one pass.
#include "api/pass.h"

#include <cstddef>
#include <cstring>

#include "assembly/formats.h"
#include "assembly/record_list.h"
#include "fonts/font_lists.h"
#include "fonts/font_map.h"
#include "fonts/font_names.h"
#include "stream/spool.h"
#include "styles/style_table.h"

namespace {

constexpr size_t kFontMapPathBytes = sizeof(SdOpenRecord::fontMapPath);

// Starts the pass from zero bytes, so nothing an earlier pass left behind
// (finished or abandoned) reaches this one.  The kept option flag and the
// font-resolver value survive: an open refused for its flags leaves them.
void clearPassState(SdContext &ctx) {
    const int16_t keptOptionFlag = ctx.keptOptionFlag;
    const int16_t fontResolverValue = ctx.fontResolverValue;
    ctx = SdContext{};
    ctx.keptOptionFlag = keptOptionFlag;
    ctx.fontResolverValue = fontResolverValue;
}

} // namespace

int16_t sdOpenPass(SdContext &ctx, const SdOpenRecord *openRecord) {
    if (sdPassIsOpen(ctx)) return sdErrAlreadyOpen;
    if (openRecord == nullptr) return sdErrParam;
    clearPassState(ctx);

    ctx.windowBlock = sdMemAlloc(kWindowSize);
    if (ctx.windowBlock == nullptr) return sdErrNoMemory;
    ctx.passFlags = static_cast<int16_t>(ctx.passFlags | kPassOpenBit);

    // The window stays locked until close.  A window that cannot be pinned
    // is as unusable as one never had: give it back and stay closed.
    ctx.sdBufPtr = static_cast<uint8_t *>(sdMemLock(ctx.windowBlock));
    if (ctx.sdBufPtr == nullptr) {
        sdMemFree(ctx.windowBlock);
        ctx.windowBlock = nullptr;
        ctx.passFlags = 0;
        return sdErrNoMemory;
    }
    ctx.windowLimit = kWindowSize;
    ctx.windowFill = 0;
    ctx.spool = nullptr;

    if (const int16_t status = sdInitFontLists(ctx); status < 0) return status;
    // A block of the pass's own that could not be read leaves a pass built
    // on it unsound, as one that could not be made.
    if (sdMemLockFailed()) return sdErrNoMemory;

    ctx.readOffset = 0;
    ctx.writeOffset = 0;
    ctx.currentLevel = 0;
    ctx.groupKind[0] = 0;
    ctx.stickyError = 0;

    ctx.lastWrittenCharFormat[0] = kDefaultCharFormat;
    ctx.currentCharFormat[0] = kDefaultCharFormat;
    ctx.baseCharFormat[0] = kDefaultCharFormat;
    ctx.currentParaFormat[0] = kDefaultParaFormat;
    ctx.preStyleParaFormat[0] = kDefaultParaFormat;
    ctx.baseParaFormat[0] = kDefaultParaFormat;

    ctx.levelList[0] = sdMemAlloc(0);
    if (ctx.levelList[0] == nullptr) return sdErrNoMemory;
    ctx.textCount = 0;

    ctx.styleTable = sdMemAlloc(0);
    if (ctx.styleTable == nullptr) return sdErrNoMemory;
    ctx.styleCount = 0;

    const int16_t optionFlags = openRecord->optionFlags;
    if ((optionFlags & 1) == 0) return sdErrBadOpen;
    ctx.keptOptionFlag = static_cast<int16_t>(optionFlags & 2);

    // The record's path field is 128 bytes; a path that fills it without
    // its NUL still ends here, and nothing beyond the record is read.
    char fontMapPath[kFontMapPathBytes + 1];
    std::memcpy(fontMapPath,
                reinterpret_cast<const char *>(openRecord) + offsetof(SdOpenRecord, fontMapPath),
                kFontMapPathBytes);
    fontMapPath[kFontMapPathBytes] = '\0';
    int16_t status = sdLoadFontMap(ctx, fontMapPath);
    // A block that could not be locked while the map was read (its file's
    // record, a table) makes a map not read, whatever the reading took it
    // for: the pass stays usable, as for every status of the map.
    if (sdMemLockFailed()) status = sdErrFontMapRead;
    ctx.fontResolverValue = openRecord->fontResolverValue;
    return status;
}

int16_t sdClosePass(SdContext &ctx) {
    sdSpoolClose(ctx);
    ctx.stickyError = 0;

    if (ctx.windowBlock != nullptr) {
        sdMemUnlock(ctx.windowBlock);
        sdMemFree(ctx.windowBlock);
        ctx.windowBlock = nullptr;
    }
    ctx.sdBufPtr = nullptr;

    sdReleaseStyleTable(ctx);
    // Lists a level still holds: a paragraph or group the host never ended.
    for (MemBlock &list : ctx.levelList) {
        sdMemFree(list);
        list = nullptr;
    }
    sdReleaseKeptRecordList(ctx);
    sdReleaseFontLists(ctx);
    sdReleaseFontMap(ctx);
    sdReleaseMapIndexes(ctx);

    ctx.passFlags = 0;
    ctx.charFormatSettled = 0; // no quick text put without a pass
    ctx.quickTextLimit = 0;
    return 0;
}
