// Pending state reaches the stream only when something depends on it: text
// before the next format or marker, settings before the next text or group,
// the character format before the next text, object or group that sees it.
#include "assembly/format_emission.h"

#include <cstring>

#include "stream/record_stream.h"

namespace {
size_t level(const SdContext &ctx) { return static_cast<size_t>(ctx.currentLevel); }
} // namespace

int16_t sdFlushText(SdContext &ctx) {
    if (ctx.textCount == 0) return 0;
    const int16_t status = sdAppendRecord(ctx, sdOutText, ctx.textBuffer.data(), ctx.textCount);
    ctx.textCount = 0; // on failure the text is lost; the sticky error ends the pass
    return status;
}

int16_t sdFlushDocSettings(SdContext &ctx) {
    if ((ctx.docSettings.settingFlags & kSettingsPending) == 0) return 0;
    int16_t status = sdFlushText(ctx);
    if (status != 0) return status;
    // Written with the pending bit still set: every record 300 carries it.
    const SdDocSettings settings = ctx.docSettings;
    status = sdAppendRecord(ctx, sdOutDocSettings, &settings, sizeof settings);
    if (status != 0) return status;
    ctx.docSettings.settingFlags &= static_cast<uint16_t>(~kSettingsPending);
    return 0;
}

int16_t sdCharFormatChanged(SdContext &ctx) {
    const size_t d = level(ctx);
    if (ctx.forcedFormat[d] != 0) return 1;
    const SdCharFormat &now = ctx.currentCharFormat[d];
    const SdCharFormat &written = ctx.lastWrittenCharFormat[d];
    // reserved is always 0 and is not compared.
    const bool same = now.word102 == written.word102 && now.word103 == written.word103 &&
                      now.attributeBits == written.attributeBits &&
                      now.word106 == written.word106 && now.byte114 == written.byte114 &&
                      now.byte115 == written.byte115 && now.colour107 == written.colour107 &&
                      now.colour113 == written.colour113;
    return same ? 0 : 1;
}

int16_t sdWriteCharFormat(SdContext &ctx) {
    const size_t d = level(ctx);
    const SdCharFormat base = ctx.baseCharFormat[d];
    int16_t status = sdAppendRecord(ctx, sdOutBaseCharFormat, &base, sizeof base);
    if (status != 0) return status;

    uint8_t styleId[2];
    sdPutI16(ctx.localStyleId[d], styleId);
    if ((ctx.localStyleFlags[d] & kLocalStyleBeginPending) != 0) {
        status = sdAppendRecord(ctx, sdOutCharStyleBegin, styleId, sizeof styleId);
        if (status != 0) return status;
        ctx.localStyleFlags[d] = static_cast<int16_t>(ctx.localStyleFlags[d] & ~kLocalStyleBeginPending);
    }
    if ((ctx.localStyleFlags[d] & kLocalStyleEndPending) != 0) {
        status = sdAppendRecord(ctx, sdOutCharStyleEnd, styleId, sizeof styleId);
        if (status != 0) return status;
        ctx.localStyleFlags[d] = static_cast<int16_t>(ctx.localStyleFlags[d] & ~kLocalStyleEndPending);
    }

    const SdCharFormat current = ctx.currentCharFormat[d];
    status = sdAppendRecord(ctx, sdOutCharFormat, &current, sizeof current);
    if (status != 0) return status;
    ctx.lastWrittenCharFormat[d] = current;
    ctx.forcedFormat[d] = 0;
    return 0;
}

bool sdObjectIsWellFormed(const void *header, const void *data) {
    if (header == nullptr) return false;
    const int16_t dataLength = sdGetI16(static_cast<const uint8_t *>(header) + 4);
    if (dataLength < 0 || dataLength > kMaxObjectData) return false;
    return dataLength == 0 || data != nullptr;
}

int16_t sdPutObject(SdContext &ctx, const void *header, const void *data) {
    if (!sdObjectIsWellFormed(header, data)) return sdErrParam;
    int16_t status = sdFlushText(ctx);
    if (status != 0) return status;
    if (sdCharFormatChanged(ctx) != 0) {
        status = sdWriteCharFormat(ctx);
        if (status != 0) return status;
    }

    constexpr int16_t kHeaderBytes = sizeof(SdObjectHeader);
    const int16_t dataLength = sdGetI16(static_cast<const uint8_t *>(header) + 4);
    if (dataLength == 0) return sdAppendRecord(ctx, sdOutObject, header, kHeaderBytes);

    // The record is header and data back to back, so it is assembled in a
    // block of its own for the length of this put.
    const int16_t recordBytes = static_cast<int16_t>(kHeaderBytes + dataLength);
    SdBlockGuard block(sdMemAlloc(recordBytes));
    if (block.get() == nullptr) return sdErrNoMemory;
    auto *bytes = static_cast<uint8_t *>(sdMemLock(block.get()));
    if (bytes == nullptr) return sdErrNoMemory;
    std::memcpy(bytes, header, kHeaderBytes);
    std::memcpy(bytes + kHeaderBytes, data, static_cast<size_t>(dataLength));
    status = sdAppendRecord(ctx, sdOutObject, bytes, recordBytes);
    sdMemUnlock(block.get());
    return status;
}
