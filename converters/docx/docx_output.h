// Every put into the engine goes through here: each status is checked (the
// first negative one is kept and every later put refused), payload bytes are
// counted against the refill budget, and engine group levels are counted so
// the reader never asks for more than the engine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/engine_handle.h"
#include "common/record_convention.h"
#include "common/utf8.h"

namespace qvsdm::docx {

class EngineOutput {
public:
    // Levels an ordinary group may open above level 0; one is left for the
    // style definition group.
    static constexpr int kMaxGroupDepth = 10;

    // The pass the puts go to (the library's one pass unless set).
    void setEngine(engine::EngineHandle handle) { engine_ = handle; }

    bool failed() const { return status_ < 0; }
    int status() const { return status_; }
    size_t bytesPut() const { return bytesPut_; }
    void resetBudget() { bytesPut_ = 0; }
    void countOutput(size_t bytes) { bytesPut_ += bytes; }
    bool outputPut() const { return outputPut_; }
    void resetPutCount() { outputPut_ = false; }

    bool put(int32_t type, const void *payload, size_t payloadBytes, void *extra = nullptr);
    bool putEmpty(int32_t type) { return put(type, nullptr, 0); }
    bool putValue(int32_t type, int32_t value) { return put(type, &value, sizeof value); }
    bool putText(std::string_view utf8);

    bool putEvent(convention::EventKind kind, int depth = 0, int32_t a = 0, int32_t b = 0,
                  std::string_view text = {});
    bool putStructure(const convention::StructureEvent &event);
    bool putRow(convention::EventKind kind, int depth, const convention::RowDefinition &row);

    bool canOpenGroup() const { return groupDepth_ < kMaxGroupDepth; }
    bool beginGroup(int32_t kind);
    bool endGroup(int32_t kind);

private:
    engine::EngineHandle engine_;
    bool check(int16_t result) {
        if (result < 0) {
            status_ = result;
            return false;
        }
        return true;
    }
    int status_ = 0;
    size_t bytesPut_ = 0;
    bool outputPut_ = false;
    int groupDepth_ = 0;
};

// Copies UTF-8 into a fixed field, cut at a character boundary, NUL-terminated.
using utf8::copyUtf8;
// Appends a code point as UTF-8 (invalid ones as U+FFFD).
void appendUtf8(char32_t codePoint, std::string &out);

} // namespace qvsdm::docx
