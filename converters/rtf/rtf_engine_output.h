// Every put into the engine goes through here: each status is checked (the
// first negative one is kept and every later put is refused, so the reader
// never provokes a second error), the payload bytes are counted against the
// refill budget, and engine group levels are counted so the reader never
// asks for more than the engine has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/engine_handle.h"
#include "common/record_convention.h"
#include "common/utf8.h"

namespace qvsdm::rtf {

// Value puts that bring the engine's character format to a run's: at most
// the style's end and reference and the seven fields.
struct FieldPut {
    int32_t type = 0;
    int32_t value = 0;
};
struct FieldPuts {
    std::array<FieldPut, 9> puts{};
    uint8_t count = 0;
    void add(int32_t type, int32_t value) { puts[count++] = FieldPut{type, value}; }
    std::span<const FieldPut> view() const { return {puts.data(), count}; }
};

class EngineOutput {
public:
    // The pass every put goes to.
    void useEngine(engine::EngineHandle engine) { engine_ = engine; }

    // Levels an ordinary group may open above level 0 (the engine's highest
    // level is 11).  One is left for the style definition group.
    static constexpr int kMaxGroupDepth = 10;

    bool failed() const { return status_ < 0; }
    int status() const { return status_; }
    // Bytes of payload put since the counter was last reset.
    size_t bytesPut() const { return bytesPut_; }
    void resetBudget() { bytesPut_ = 0; }
    // Output the engine makes beyond the payloads put (a paragraph's two
    // placeholder formats, a character format's two records), so a refill's
    // output fits the engine's memory window instead of spilling.
    void countOutput(size_t bytes) { bytesPut_ += bytes; }
    // Whether a record that the engine hands on at once was put: only then
    // does a refill give the writer something (settings and formats wait
    // for the next text).
    bool outputPut() const { return outputPut_; }
    void resetOutputPut() { outputPut_ = false; }

    bool put(int32_t type, const void *payload, size_t payloadBytes, void *extra = nullptr);
    bool putEmpty(int32_t type) { return put(type, nullptr, 0); }
    bool putValue(int32_t type, int32_t value) { return put(type, &value, sizeof value); }
    bool putFields(const FieldPuts &fields);
    bool putText(uint8_t byte) {
        if (status_ < 0) return false;
        if (runArmed_ && !openRun()) return false;
        uint8_t bytes[2] = {byte, 0};
        bytesPut_ += 1;
        return check(callPut(sdInText, bytes));
    }

    // A run in a group of its own (kind kGroupRun): the engine lists no
    // formatting at a group's level, so however many runs a paragraph has,
    // its own record list stays small.  The run's field puts wait for its
    // first text byte, so a run group never opens without text in it; any
    // put other than text and character formatting ends the run first, its
    // text written before the group's end.
    void armRun(const FieldPuts &fields);
    void endRun();
    bool runActive() const { return runArmed_ || runOpen_; }

    // A structure event in record 1200; text longer than the event holds
    // goes on in TextMore events (b counts them; a text event has no b of
    // its own).
    bool putEvent(convention::EventKind kind, int depth = 0, int32_t a = 0, int32_t b = 0,
                  std::string_view text = {});
    bool putStructure(const convention::StructureEvent &event);
    bool putRow(convention::EventKind kind, int depth, const convention::RowDefinition &row);

    // Ordinary engine groups; false (and nothing put) when no level is left.
    bool canOpenGroup() const { return groupDepth_ < kMaxGroupDepth; }
    bool beginGroup(int32_t kind);
    bool endGroup(int32_t kind);
    int groupDepth() const { return groupDepth_; }

private:
    int16_t callPut(int32_t type, void *payload, void *extra = nullptr) const;
    static bool staysInRun(int32_t type);
    bool openRun();
    bool check(int16_t result) {
        if (result < 0) {
            status_ = result;
            return false;
        }
        return true;
    }

    engine::EngineHandle engine_;
    int status_ = 0;
    size_t bytesPut_ = 0;
    bool outputPut_ = false;
    int groupDepth_ = 0;
    bool runArmed_ = false, runOpen_ = false;
    FieldPuts runFields_;
};

// Copies UTF-8 into a fixed field, cut at a character boundary, NUL-terminated.
using utf8::copyUtf8;

} // namespace qvsdm::rtf
