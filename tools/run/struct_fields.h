// Field-by-field access to the wire structures of the public header: a
// script sets fields by name over a structure's defaults, and the printer
// decodes every field of a structure the engine hands back.
#pragma once

#include "run/arguments.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::tools {

using ByteImage = std::vector<uint8_t>;

enum class FieldType {
    Int8,    // signed 8-bit, shown in decimal
    Int16,   // signed 16-bit, shown in decimal
    UInt16,  // unsigned 16-bit, shown in decimal
    Hex16,   // 16-bit set of bits, shown in hexadecimal
    Int32,   // signed 32-bit, shown in decimal
    Hex32,   // 32-bit bits or colour, shown in hexadecimal
    Int8x4,  // four signed 8-bit values, written a,b,c,d
    Bytes,   // opaque bytes, written as a string or a byte string
    Name,    // NUL-terminated text in a fixed field
    TabStops // the tab stops of a paragraph format (and its tabCount)
};

struct FieldLayout {
    std::string_view name;
    size_t offset;
    FieldType type;
    size_t size; // bytes the field occupies
};

struct StructLayout {
    std::string_view name;
    size_t size;
    std::span<const FieldLayout> fields;
    const uint8_t *defaults; // null: all zero
};

const StructLayout &charFormatLayout();
const StructLayout &paraFormatLayout();
const StructLayout &docSettingsLayout();
const StructLayout &tabStopLayout();
const StructLayout &styleDefinitionLayout();
const StructLayout &fontRecordLayout();
const StructLayout &fontBodyLayout();
const StructLayout &objectHeaderLayout();

// The structure's defaults as bytes.
ByteImage defaultImage(const StructLayout &layout);

// Builds a structure from its defaults and the given field assignments.
// Tracks which fields were set so a repeated field is reported; a tabs
// list sets tabCount too unless tabCount is given.
class StructBuilder {
public:
    explicit StructBuilder(const StructLayout &layout);
    // fieldName is the argument's name without any prefix.
    std::optional<Diagnostic> set(std::string_view fieldName, const Argument &argument);
    bool knows(std::string_view fieldName) const;
    ByteImage finish();

private:
    const StructLayout &layout_;
    ByteImage image_;
    std::set<std::string, std::less<>> assigned_;
    std::optional<int16_t> tabsCount_;
};

// Checks a numeric value against a field width; returns the message when
// it does not fit.  Widths are 8, 16 or 32 bits; both signed and unsigned
// spellings are accepted (0xFFFF and -1 for 16 bits).
std::optional<Diagnostic> checkWidth(const Value &value, int bits, std::string_view what);

struct DecodedField {
    std::string name;
    std::string text; // as a script would write it
    std::string json; // a JSON value
    bool atDefault = false;
};

// Decodes every field of a structure laid out at data (layout.size bytes).
std::vector<DecodedField> decodeStruct(const StructLayout &layout, const uint8_t *data);

// "name=value name=value" of the fields not at their defaults.
std::string changedFieldsText(const std::vector<DecodedField> &fields);
// "{"name":value,...}" of all fields.
std::string fieldsJson(const std::vector<DecodedField> &fields);

// Little-endian helpers.
int16_t readI16(const uint8_t *at);
uint16_t readU16(const uint8_t *at);
int32_t readI32(const uint8_t *at);
uint32_t readU32(const uint8_t *at);
void writeLE(uint8_t *at, uint64_t value, size_t width);

std::string hex32(uint32_t value);

} // namespace qvsdm::tools
