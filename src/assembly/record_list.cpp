// Record lists: each record is its 16-bit type, its 16-bit payload length
// and the payload, laid end to end without padding.
#include "assembly/record_list.h"

#include <array>
#include <cstring>

#include "api/context.h"
#include "qvsdm.h"

namespace {
constexpr int32_t kListHeaderBytes = 4;
// Records up to this payload size are built on the stack; the engine's own
// lists only ever hold payloads of 8 bytes or fewer.
constexpr int32_t kSmallPayload = 60;

// Builds the record into `record` (4 + length bytes) and appends it in one
// grow, so a failed grow leaves the list exactly as it was.
int16_t appendBuilt(uint8_t *record, int16_t type, int16_t length, const void *payload,
                    SdRecordList &list) {
    sdPutI16(type, record);
    sdPutI16(length, record + 2);
    if (length > 0) std::memcpy(record + kListHeaderBytes, payload, static_cast<size_t>(length));
    MemBlock grown = sdMemAppend(record, list, kListHeaderBytes + length);
    if (grown == nullptr) return sdErrNoMemory;
    list = grown;
    return 0;
}
} // namespace

int16_t sdAppendListRecord(int16_t type, int16_t length, const void *payload,
                           SdRecordList &list, int16_t *counter) {
    if (list == nullptr) return 0; // a level without a list records nothing
    if (length < 0 || (length > 0 && payload == nullptr)) return sdErrParam;

    // Every walk over a list counts in signed 16 bits.
    const int32_t recordBytes = kListHeaderBytes + length;
    if (sdMemLength(list) + recordBytes > kMaxListBytes) return sdErrNoMemory;

    int16_t status = 0;
    if (length <= kSmallPayload) {
        std::array<uint8_t, kListHeaderBytes + kSmallPayload> record{};
        status = appendBuilt(record.data(), type, length, payload, list);
    } else {
        SdBlockGuard scratch(sdMemAlloc(recordBytes));
        if (scratch.get() == nullptr) return sdErrNoMemory;
        auto *record = static_cast<uint8_t *>(sdMemLock(scratch.get()));
        if (record == nullptr) return sdErrNoMemory;
        status = appendBuilt(record, type, length, payload, list);
        sdMemUnlock(scratch.get());
    }
    if (status == 0 && counter != nullptr) {
        *counter = static_cast<int16_t>(*counter + recordBytes);
    }
    return status;
}

int16_t sdTakeEmptyRecordList(SdContext &ctx, SdRecordList &list) {
    if (list == nullptr) {
        list = ctx.keptRecordList;
        ctx.keptRecordList = nullptr;
    }
    if (list != nullptr) {
        if (sdMemEmpty(list)) return 0;
        // A block whose length cannot be set is given up, as one that
        // cannot be made.
        sdMemFree(list);
        list = nullptr;
        return sdErrNoMemory;
    }
    list = sdMemAlloc(0);
    return list != nullptr ? int16_t{0} : int16_t{sdErrNoMemory};
}

void sdPutAsideRecordList(SdContext &ctx, SdRecordList &list) {
    if (ctx.keptRecordList == nullptr) {
        ctx.keptRecordList = list;
    } else {
        sdMemFree(list);
    }
    list = nullptr;
}

void sdReleaseKeptRecordList(SdContext &ctx) {
    sdMemFree(ctx.keptRecordList);
    ctx.keptRecordList = nullptr;
}
