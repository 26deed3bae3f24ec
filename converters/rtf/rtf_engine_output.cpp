#include "rtf/rtf_engine_output.h"

#include <cstring>

namespace qvsdm::rtf {

int16_t EngineOutput::callPut(int32_t type, void *payload, void *extra) const {
    return engine_.put(type, payload, extra);
}

bool EngineOutput::put(int32_t type, const void *payload, size_t payloadBytes, void *extra) {
    if (status_ < 0) return false;
    ++putCount_;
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

void copyUtf8(std::string_view text, char *field, size_t fieldSize) {
    if (fieldSize == 0) return;
    size_t n = text.size();
    if (n > fieldSize - 1) {
        n = fieldSize - 1;
        // Back off continuation bytes so no character is cut in two.
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool EngineOutput::putStructure(const convention::StructureEvent &event) {
    return put(convention::kStructureRecord, &event, sizeof event);
}

bool EngineOutput::putEvent(convention::EventKind kind, int depth, int32_t a, int32_t b,
                            std::string_view text) {
    convention::StructureEvent event{};
    event.kind = kind;
    event.depth = static_cast<int16_t>(depth);
    event.a = a;
    event.b = b;
    copyUtf8(text, event.text, sizeof event.text);
    return putStructure(event);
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
