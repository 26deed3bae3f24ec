#include "rtf/rtf_engine_output.h"

#include "common/event_text.h"

#include <cstring>

namespace qvsdm::rtf {

int16_t EngineOutput::callPut(int32_t type, void *payload, void *extra) const {
    return engine_.put(type, payload, extra);
}

bool EngineOutput::staysInRun(int32_t type) {
    switch (type) {
    case sdInText: case sdInCharWord102: case sdInCharWord103: case sdInCharSetBits:
    case sdInCharClearBits: case sdInCharWord106: case sdInCharColour107: case sdInCharStyleRef:
    case sdInCharStyleEnd: case sdInCharColour113: case sdInCharByte114: case sdInCharByte115:
        return true;
    default: return false;
    }
}

bool EngineOutput::put(int32_t type, const void *payload, size_t payloadBytes, void *extra) {
    if (status_ < 0) return false;
    if (!staysInRun(type)) endRun();
    bytesPut_ += payloadBytes;
    switch (type) {
    case sdInGroupEnd: case sdInParaEnd: case sdInFontDeclare: case sdInPass1200:
    case sdInPass1300: case sdInObject: case sdInMarker1201: case sdInMarker1202:
        outputPut_ = true;
        break;
    default: break;
    }
    return check(callPut(type, const_cast<void *>(payload), extra));
}

bool EngineOutput::putFields(const FieldPuts &fields) {
    for (const FieldPut &field : fields.view())
        if (!putValue(field.type, field.value)) return false;
    return true;
}

void EngineOutput::armRun(const FieldPuts &fields) {
    endRun();
    runFields_ = fields;
    runArmed_ = true;
}

bool EngineOutput::openRun() {
    runArmed_ = false;
    int32_t kind = convention::kGroupRun;
    if (!check(callPut(sdInGroupBegin, &kind))) return false;
    runOpen_ = true;
    for (const FieldPut &field : runFields_.view()) {
        int32_t value = field.value;
        if (!check(callPut(field.type, &value))) return false;
    }
    // The group's two records and the run's formats, as the engine writes them.
    bytesPut_ += 4 * (1 + runFields_.count) + 2 * (4 + 2) + 2 * (4 + sizeof(SdCharFormat));
    return true;
}

void EngineOutput::endRun() {
    runArmed_ = false;
    if (!runOpen_) return;
    runOpen_ = false;
    if (status_ < 0) return;
    // The group's end writes no pending text: the marker does, inside it.
    if (!check(callPut(convention::kTextFlushRecord, nullptr))) return;
    int32_t kind = convention::kGroupRun;
    check(callPut(sdInGroupEnd, &kind));
    outputPut_ = true;
}

bool EngineOutput::putStructure(const convention::StructureEvent &event) {
    return put(convention::kStructureRecord, &event, sizeof event);
}

bool EngineOutput::putEvent(convention::EventKind kind, int depth, int32_t a, int32_t b,
                            std::string_view text) {
    return convention::putEventWithText(kind, depth, a, b, text,
                                        [this](const convention::StructureEvent &event) {
                                            return putStructure(event);
                                        });
}

bool EngineOutput::putRow(convention::EventKind kind, int depth,
                          const convention::RowDefinition &row) {
    convention::RowEvent event{};
    event.kind = kind;
    event.depth = static_cast<int16_t>(depth);
    event.row = row;
    return put(convention::kRowRecord, &event, sizeof event);
}

bool EngineOutput::beginGroup(int32_t kind) {
    if (!canOpenGroup()) return false;
    if (!putValue(sdInGroupBegin, kind)) return false;
    ++groupDepth_;
    return true;
}

bool EngineOutput::endGroup(int32_t kind) {
    if (groupDepth_ == 0) return false;
    --groupDepth_;
    return putValue(sdInGroupEnd, kind);
}

} // namespace qvsdm::rtf
