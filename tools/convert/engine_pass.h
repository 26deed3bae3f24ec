// One conversion pass through the engine: opens the pass with a font map,
// runs the SDMGET loop whose refill callback asks the reader half for the
// next records, hands every record to the writer half, closes the pass and
// finishes the writer.  The tool and the converter halves' test harnesses
// all drive the engine through this one loop.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "qvsdm_pass.h"

namespace qvsdm::conversion {

// The writer half, as the loop sees it.
class RecordConsumer {
public:
    virtual ~RecordConsumer() = default;
    // One output record; false once the output has failed (the loop stops).
    virtual bool consume(int16_t type, std::span<const uint8_t> payload) = 0;
    // After the last record; false when the output could not be completed.
    virtual bool finish() = 0;
};

// The reader half: called from the refill callback, puts the next records
// and returns 0, or returns anything else to end the loop (1: the document
// is complete; negative: the reader's or a put's failure).
using Refill = std::function<int()>;

enum class FontMapUse {
    Required, // a map that does not load ends the conversion before it starts
    Optional, // the pass runs without it: fonts are kept as the document names them
};

struct PassOptions {
    std::string fontMapPath; // at most 127 bytes (the open record's field)
    FontMapUse fontMap = FontMapUse::Required;
    // finish() is called after a failed loop too (a test looking at what a
    // writer made of a broken stream); otherwise only after a complete one.
    bool finishAfterFailure = false;
    // The pass object to run on (created by the caller, not open); null:
    // the library's one pass.
    SdmPass *pass = nullptr;
};

// Statuses of the loop's own, beside the engine's and the reader's.
constexpr int kNoPass = -30300;       // the engine opened no pass (openStatus says why)
constexpr int kFontMapFailed = -30301; // a required font map did not load (openStatus says why)
constexpr int kReaderThrew = -30302;  // the refill threw (thrown says what)
constexpr int kWriterFailed = -30303; // consume() refused a record
constexpr int kFinishFailed = -30304; // finish() returned false

// The engine's record window per cycle, as its stream is documented: the
// loop mirrors the layout to count the bytes the engine spilled.
constexpr uint64_t kEngineWindowBytes = 65530;

struct PassResult {
    int status = 0;         // 0: everything went through; else one failure, as above
    int16_t openStatus = 0; // the open's result (a font-map error for an optional map)
    int endStatus = 0;      // what ended the SDMGET loop: 1, or a negative status
    bool writerFailed = false;
    bool finishCalled = false;
    bool finished = false;  // finish()'s result
    std::string thrown;     // what the refill threw
    uint64_t records = 0;
    uint64_t refills = 0;
    uint64_t bytesSpilled = 0; // record bytes beyond the window in their cycle
};

// True for the open statuses that come from loading the font map, after
// which the pass is open and usable.
bool isFontMapStatus(int16_t openStatus);

// One pass.  On the library's one pass (options.pass null) it is never
// called from inside another such pass's callbacks; on pass objects any
// number run at once, one thread each.  Nothing thrown by refill unwinds
// through the engine; an exception from consume() or finish() closes the
// pass and propagates.
PassResult runPass(const PassOptions &options, const Refill &refill, RecordConsumer &writer);

} // namespace qvsdm::conversion
