/*
 * Passes records to the engine while keeping a byte count, a note of whether output-making records
 * were sent, and the depth of open groups. Structure, event and row helpers end in put, while
 * putText calls the engine itself. Both refuse to send anything once status_ is negative, so
 * callers can stop at the first false.
 */
#include "docx/docx_output.h"

#include "common/event_text.h"

#include <cstring>

namespace qvsdm::docx {

bool EngineOutput::put(int32_t type, const void *payload, size_t payloadBytes, void *extra) {
    if (status_ < 0) return false;
    bytesPut_ += payloadBytes;
    switch (type) {
    case sdInGroupEnd: case sdInParaEnd: case sdInFontDeclare: case sdInPass1200:
    case sdInPass1300: case sdInObject:
        // Set before the engine answers, so a refused record counts too. Text sent through putText
        // does not set it.
        outputPut_ = true;
        break;
    default: break;
    }
    return check(engine_.put(type, const_cast<void *>(payload), extra));
}

bool EngineOutput::putText(std::string_view utf8) {
    for (char c : utf8) {
        if (status_ < 0) return false;
        // One record per byte: a three-byte character takes three calls in order. Only the text
        // byte is counted, not the zero after it.
        uint8_t bytes[2] = {static_cast<uint8_t>(c), 0};
        ++bytesPut_;
        if (!check(engine_.put(sdInText, bytes, nullptr))) return false;
    }
    return true;
}

void appendUtf8(char32_t c, std::string &out) {
    // Surrogates and values past U+10FFFF have no UTF-8 form and become U+FFFD. For comparison,
    // U+2022 is written as E2 80 A2.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool EngineOutput::putStructure(const convention::StructureEvent &event) {
    return put(convention::kStructureRecord, &event, sizeof event);
}

// A text longer than one event holds goes on in TextMore parts, as the
// convention says, so link targets and bookmarks are never cut.
bool EngineOutput::putEvent(convention::EventKind kind, int depth, int32_t a, int32_t b,
                            std::string_view text) {
    // Each part returns through putStructure, so it is counted and checked like any other record,
    // and a refusal is handed back as false.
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
    // Counted only once the engine has taken the begin record, so a refused group needs no
    // endGroup.
    ++groupDepth_;
    return true;
}

bool EngineOutput::endGroup(int32_t kind) {
    if (groupDepth_ == 0) return false;
    // Lowered before the record is sent, so the group counts as closed even if the engine refuses
    // its end.
    --groupDepth_;
    return putValue(sdInGroupEnd, kind);
}

} // namespace qvsdm::docx
