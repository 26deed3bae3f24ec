// A record script, parsed: the open settings and the steps of each refill
// cycle, with every payload already laid out as the engine reads it.
#pragma once

#include "run/struct_fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::tools {

struct PutStep {
    int16_t type = 0;
    ByteImage payload;              // for Data601: the data the descriptor names
    std::optional<ByteImage> extra; // FontFill's kind, Object's data
    int32_t dataLength = 0;         // Data601: the length the descriptor carries
    int textByte = -1;              // a text string's byte index (0-based), else -1
};

enum class QueryShape {
    None,           // no arguments (OptionFlag, unknown codes)
    TwoFormats,     // DiffCharFormat, DiffParaFormat: A, B, difference buffer
    Colour,         // ColourIndex: colour, palette or none
    StyleId,        // a style id, and a buffer for the style queries that fill one
    Record,         // InterpretRecord: a record, a paragraph and a character format
    StyleOnFormats, // ApplyStyle: a style id, a paragraph and a character format
    FontId,         // DeclaredFont, UsedFont: a body buffer and a font id
    FontBody        // NormaliseFont: a body, in and out
};

struct QueryStep {
    int16_t code = 0;
    QueryShape shape = QueryShape::None;
    ByteImage first, second, third;
    bool hasPalette = false;
};

struct Step {
    enum class Kind { Put, Query } kind = Kind::Put;
    int line = 0;
    PutStep put;
    QueryStep query;
};

struct OpenSettings {
    int line = 0;
    int16_t optionFlags = 1;
    int16_t fontResolverValue = 0;
    std::optional<std::string> fontMapPath; // none: the default font map
};

struct Script {
    std::optional<OpenSettings> open;
    std::vector<std::vector<Step>> cycles;
    std::vector<std::string> lines; // the source, for echoing a line
};

struct ScriptError {
    int line = 0;
    int column = 0;
    std::string message;
};

struct ScriptParse {
    Script script;
    std::vector<ScriptError> errors;
};

// Parses a whole script.  Every line is checked, so all its errors are
// reported at once.
ScriptParse parseScript(std::string_view text);

// The source line as written, without its comment and surrounding blanks.
std::string sourceOf(const Script &script, int line);

// Whether the values of an input record type are shown in hexadecimal
// (bit sets and colours).
bool valueShownInHex(int16_t type);

// The payload layout of each input type, for parsing and for printing the
// records a style carries.
enum class PayloadKind {
    None,
    Value,
    Text,
    TabStop,
    Bytes218,
    Raw,
    Data601,
    FontRecord,
    FontId,
    FontFill,
    StyleDefinition,
    Object,
    Unknown
};
PayloadKind payloadKindOf(int16_t type);
// The payload length the engine reads for Raw kinds (record 400: its
// fixed part).
size_t rawPayloadSize(int16_t type);

const StructLayout &paraBytes218Layout();

} // namespace qvsdm::tools
