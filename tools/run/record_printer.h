// Decodes records for people and programs: the output records the engine
// hands back, and the input records a style carries (records 1101 and the
// record lists of query StyleRecords), written as a script would put them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qvsdm::tools {

struct DecodedRecord {
    std::string text; // the payload, field by field, for a person
    std::string json; // a JSON object of the payload's fields
};

// Formats show only the fields that differ from their defaults (or
// "(default)"); every other structure shows all its fields.
DecodedRecord decodeOutputRecord(int16_t type, std::span<const uint8_t> payload);

// "ParaWord201 720", "TabSet position=720", "TabsClear": the put line's
// arguments after "put".
DecodedRecord decodeInputRecord(int16_t type, std::span<const uint8_t> payload);

// A record list (type, length, payload, end to end): "A | B | C" and a JSON
// array.  A list that ends inside a record is shown up to there and then
// marked as cut short.
DecodedRecord decodeRecordList(std::span<const uint8_t> list);

// Formats as a query hands them back.
DecodedRecord decodeCharFormat(const uint8_t *format);
DecodedRecord decodeParaFormat(const uint8_t *format);
DecodedRecord decodeFontBody(const uint8_t *body);
// A difference record: the fields that are not zero.
DecodedRecord decodeCharDifference(const uint8_t *difference);
DecodedRecord decodeParaDifference(const uint8_t *difference);

} // namespace qvsdm::tools
