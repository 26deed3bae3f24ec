// Every put into the engine goes through here: each status is checked (the
// first negative one is kept and every later put is refused, so the reader
// never provokes a second error), the payload bytes are counted against the
// refill budget, and engine group levels are counted so the reader never
// asks for more than the engine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/engine_handle.h"
#include "common/record_convention.h"

namespace qvsdm::rtf {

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
    bool anythingPut() const { return putCount_ != 0; }
    // Whether a record that the engine hands on at once was put: only then
    // does a refill give the writer something (settings and formats wait
    // for the next text).
    bool outputPut() const { return outputPut_; }
    void resetPutCount() {
        putCount_ = 0;
        outputPut_ = false;
    }

    bool put(int32_t type, const void *payload, size_t payloadBytes, void *extra = nullptr);
    bool putEmpty(int32_t type) { return put(type, nullptr, 0); }
    bool putValue(int32_t type, int32_t value) { return put(type, &value, sizeof value); }
    bool putText(uint8_t byte) {
        if (status_ < 0) return false;
        uint8_t bytes[2] = {byte, 0};
        ++putCount_;
        bytesPut_ += 1;
        return check(callPut(sdInText, bytes));
    }
    void putText(std::string_view utf8) {
        for (char c : utf8) putText(static_cast<uint8_t>(c));
    }

    // A structure event in record 1200; text is cut at a character boundary.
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
    uint64_t putCount_ = 0;
    bool outputPut_ = false;
    int groupDepth_ = 0;
};

// Copies UTF-8 into a fixed field, cut at a character boundary, NUL-terminated.
void copyUtf8(std::string_view text, char *field, size_t fieldSize);

} // namespace qvsdm::rtf
