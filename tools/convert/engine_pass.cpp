#include "convert/engine_pass.h"

#include "qvsdm.h"
#include "qvsdm_pass.h"

#include <array>
#include <cstring>
#include <exception>
#include <memory>

namespace qvsdm::conversion {
namespace {

constexpr uint64_t kRecordHeaderBytes = 4;

// Everything the refill callback needs: it carries no user data.
struct Running {
    const Refill *refill = nullptr;
    PassResult *result = nullptr;
    uint64_t cycleBytes = 0;
    bool cycleSpilled = false;

    // Mirrors the engine's layout of a cycle: records lie padded to an even
    // size in the window until one does not fit; it and the rest of the
    // cycle lie unpadded in the spool.
    void account(uint64_t payload) {
        ++result->records;
        const uint64_t padded = kRecordHeaderBytes + payload + (payload & 1);
        if (!cycleSpilled && cycleBytes + padded <= kEngineWindowBytes) {
            cycleBytes += padded;
            return;
        }
        cycleSpilled = true;
        result->bytesSpilled += kRecordHeaderBytes + payload;
    }
};
Running *running = nullptr; // the library's one pass: its callback has no user data

int refill(Running &pass) {
    pass.cycleBytes = 0;
    pass.cycleSpilled = false;
    ++pass.result->refills;
    try {
        return (*pass.refill)();
    } catch (const std::exception &error) {
        pass.result->thrown = error.what();
    } catch (...) {
        pass.result->thrown = "an unknown exception";
    }
    return kReaderThrew;
}

int refillCallback(int, int, int) { return refill(*running); }

int QVSDM_CALL passRefillCallback(void *userData, int, int, int) {
    return refill(*static_cast<Running *>(userData));
}

// Closes the pass however the loop is left.
struct OpenPass {
    SdmPass *object = nullptr;
    Running state;
    ~OpenPass() {
        if (object) {
            sdmPassClose(object);
            return;
        }
        SDMMAIN(sdCmdClose, nullptr, nullptr, nullptr, nullptr);
        running = nullptr;
    }
    int16_t open(const SdOpenRecord &record) {
        return object ? sdmPassOpen(object, &record)
                      : SDMMAIN(sdCmdOpen, const_cast<SdOpenRecord *>(&record), nullptr, nullptr,
                                nullptr);
    }
    int16_t get(uint8_t *buffer, int16_t *length, int16_t *type) {
        return object ? sdmPassGet(object, buffer, length, type, &passRefillCallback, &state)
                      : SDMGET(buffer, length, type, &refillCallback);
    }
};

// Aligned, so a writer may read a payload in place as its structure.
struct alignas(8) RecordBuffer {
    std::array<uint8_t, 32767> bytes;
};

} // namespace

bool isFontMapStatus(int16_t openStatus) {
    // The load's own failures: the file cannot be opened, seeked or read,
    // or is malformed.  (-108 may be the load's too, but also the window's,
    // after which there is no pass: it is not taken for a map's.)
    return openStatus == sdErrFileNotFound || openStatus == sdErrParam ||
           openStatus == sdErrFontMapRead || openStatus == sdErrFontMapFormat;
}

PassResult runPass(const PassOptions &options, const Refill &refill, RecordConsumer &writer) {
    PassResult result;
    SdOpenRecord open{};
    open.optionFlags = 1;
    std::strncpy(open.fontMapPath, options.fontMapPath.c_str(), sizeof open.fontMapPath - 1);
    {
        OpenPass pass;
        pass.object = options.pass;
        result.openStatus = pass.open(open);
        if (result.openStatus < 0) {
            if (!isFontMapStatus(result.openStatus)) {
                result.status = kNoPass;
                return result;
            }
            if (options.fontMap == FontMapUse::Required) {
                result.status = kFontMapFailed;
                return result;
            }
        }
        pass.state.refill = &refill;
        pass.state.result = &result;
        if (!pass.object) running = &pass.state;

        // One conversion's own: conversions on pass objects run at once.
        const auto record = std::make_unique<RecordBuffer>();
        std::array<uint8_t, 32767> &buffer = record->bytes;
        for (;;) {
            int16_t length = static_cast<int16_t>(buffer.size());
            int16_t type = 0;
            const int16_t status = pass.get(buffer.data(), &length, &type);
            if (status != 0) {
                result.endStatus = status;
                break;
            }
            const auto payloadLength = static_cast<size_t>(length);
            pass.state.account(payloadLength);
            if (!writer.consume(type, std::span<const uint8_t>(buffer.data(), payloadLength))) {
                result.writerFailed = true;
                break;
            }
        }
    }
    if (result.writerFailed)
        result.status = kWriterFailed;
    else if (result.endStatus != 1)
        result.status = result.endStatus;
    if (result.status == 0 || options.finishAfterFailure) {
        result.finishCalled = true;
        result.finished = writer.finish();
        if (!result.finished && result.status == 0) result.status = kFinishFailed;
    }
    return result;
}

} // namespace qvsdm::conversion
