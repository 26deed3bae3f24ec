/*
 * Describes the library's plain C structures as tables of named fields with offset, type and size,
 * and uses those tables to convert between script values and raw bytes. In one direction a
 * StructBuilder starts from a layout's default image, checks and writes one named value at a time,
 * and finish hands over the bytes. In the other, decodeStruct walks the same table over given
 * bytes and yields text, JSON and an at-default flag for each field, which changedFieldsText and
 * fieldsJson join. Text is meant to be readable by the builder again, so the two switches over
 * FieldType must change together.
 */
#include "run/struct_fields.h"

#include "common/text_escape.h"
#include "qvsdm.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qvsdm::tools {
namespace {

using FT = FieldType;

// Offsets come from offsetof, so padding in the structure is accounted for, but the sizes are
// literals and must match the member's real width: they decide how many bytes are written, read
// and compared. Table order is also the order of decoded output and of the field list in error
// messages.
constexpr FieldLayout kCharFields[] = {
    {"word102", offsetof(SdCharFormat, word102), FT::Int16, 2},
    {"word103", offsetof(SdCharFormat, word103), FT::Int16, 2},
    {"attributeBits", offsetof(SdCharFormat, attributeBits), FT::Hex32, 4},
    {"reserved", offsetof(SdCharFormat, reserved), FT::Int16, 2},
    {"word106", offsetof(SdCharFormat, word106), FT::Int16, 2},
    {"colour107", offsetof(SdCharFormat, colour107), FT::Hex32, 4},
    {"colour113", offsetof(SdCharFormat, colour113), FT::Hex32, 4},
    {"byte114", offsetof(SdCharFormat, byte114), FT::Int8, 1},
    {"byte115", offsetof(SdCharFormat, byte115), FT::Int8, 1},
};

// tabCount has to stay ahead of tabs: when decodeStruct reaches tabs it goes back to the already
// decoded tabCount entry to correct its at-default flag. The tabs size spans all SD_MAX_TAB_STOPS
// slots, so clearing or comparing the field covers unused slots too.
constexpr FieldLayout kParaFields[] = {
    {"styleApplied", offsetof(SdParaFormat, styleApplied), FT::Int16, 2},
    {"styleId", offsetof(SdParaFormat, styleId), FT::Int16, 2},
    {"word201", offsetof(SdParaFormat, word201), FT::Int16, 2},
    {"word202", offsetof(SdParaFormat, word202), FT::Int16, 2},
    {"word203", offsetof(SdParaFormat, word203), FT::Int16, 2},
    {"word204", offsetof(SdParaFormat, word204), FT::Int16, 2},
    {"word205", offsetof(SdParaFormat, word205), FT::Int16, 2},
    {"word210", offsetof(SdParaFormat, word210), FT::Int16, 2},
    {"word211", offsetof(SdParaFormat, word211), FT::Int16, 2},
    {"word206", offsetof(SdParaFormat, word206), FT::Int16, 2},
    {"bytes218", offsetof(SdParaFormat, bytes218), FT::Int8x4, 4},
    {"word218a", offsetof(SdParaFormat, word218a), FT::UInt16, 2},
    {"word218b", offsetof(SdParaFormat, word218b), FT::Int16, 2},
    {"tabCount", offsetof(SdParaFormat, tabCount), FT::Int16, 2},
    {"tabs", offsetof(SdParaFormat, tabs), FT::TabStops, sizeof(SdTabStop) * SD_MAX_TAB_STOPS},
};

constexpr FieldLayout kSettingsFields[] = {
    {"word301", offsetof(SdDocSettings, word301), FT::Int16, 2},
    {"word302", offsetof(SdDocSettings, word302), FT::Int16, 2},
    {"word303", offsetof(SdDocSettings, word303), FT::Int16, 2},
    {"word304", offsetof(SdDocSettings, word304), FT::Int16, 2},
    {"word305", offsetof(SdDocSettings, word305), FT::Int16, 2},
    {"word306", offsetof(SdDocSettings, word306), FT::Int16, 2},
    {"word307", offsetof(SdDocSettings, word307), FT::Int16, 2},
    {"settingFlags", offsetof(SdDocSettings, settingFlags), FT::Hex16, 2},
};

// Serves as a layout of its own and also supplies the part names for errors in StructBuilder::set,
// which indexes it by position within a stop. The order must therefore match kBits and kOffsets
// there.
constexpr FieldLayout kTabStopFields[] = {
    {"position", offsetof(SdTabStop, position), FT::Int16, 2},
    {"tabWord", offsetof(SdTabStop, tabWord), FT::Int16, 2},
    {"tabByteA", offsetof(SdTabStop, tabByteA), FT::Int8, 1},
    {"tabByteB", offsetof(SdTabStop, tabByteB), FT::Int8, 1},
};

constexpr FieldLayout kStyleFields[] = {
    {"styleId", offsetof(SdStyleDefinition, styleId), FT::Int16, 2},
    {"styleType", offsetof(SdStyleDefinition, styleType), FT::Int16, 2},
    {"basedOn", offsetof(SdStyleDefinition, basedOn), FT::Int16, 2},
    {"styleFlags", offsetof(SdStyleDefinition, styleFlags), FT::Hex16, 2},
    {"carried", offsetof(SdStyleDefinition, carried), FT::Bytes, 64},
};

// The body is nested in the record, so its field offsets, which count from the start of the body,
// need this added to count from the start of the record.
constexpr size_t kBodyInRecord = offsetof(SdFontRecord, body);

// Apart from fontId these are the fields of kFontBodyFields shifted by kBodyInRecord; a field
// changed in one table needs the same change in the other.
constexpr FieldLayout kFontRecordFields[] = {
    {"fontId", offsetof(SdFontRecord, fontId), FT::Int16, 2},
    {"entryLength", kBodyInRecord + offsetof(SdFontBody, entryLength), FT::Int16, 2},
    {"mapTable", kBodyInRecord + offsetof(SdFontBody, mapTable), FT::Int16, 2},
    {"fontClass", kBodyInRecord + offsetof(SdFontBody, fontClass), FT::Int16, 2},
    {"fontGroup", kBodyInRecord + offsetof(SdFontBody, fontGroup), FT::Int16, 2},
    {"fontNumber", kBodyInRecord + offsetof(SdFontBody, fontNumber), FT::Int16, 2},
    {"alternates", kBodyInRecord + offsetof(SdFontBody, alternates), FT::Int16, 2},
    {"name", kBodyInRecord + offsetof(SdFontBody, name), FT::Name, 256},
};

constexpr FieldLayout kFontBodyFields[] = {
    {"entryLength", offsetof(SdFontBody, entryLength), FT::Int16, 2},
    {"mapTable", offsetof(SdFontBody, mapTable), FT::Int16, 2},
    {"fontClass", offsetof(SdFontBody, fontClass), FT::Int16, 2},
    {"fontGroup", offsetof(SdFontBody, fontGroup), FT::Int16, 2},
    {"fontNumber", offsetof(SdFontBody, fontNumber), FT::Int16, 2},
    {"alternates", offsetof(SdFontBody, alternates), FT::Int16, 2},
    {"name", offsetof(SdFontBody, name), FT::Name, 256},
};

constexpr FieldLayout kObjectFields[] = {
    {"value", offsetof(SdObjectHeader, value), FT::Hex32, 4},
    {"dataLength", offsetof(SdObjectHeader, dataLength), FT::Int16, 2},
};

// Holds byte images of the structures whose defaults are not all zero. The layouts keep bare
// pointers into these arrays, so the object has to live as long as they do, which the static in
// defaults() provides.
struct Defaults {
    std::array<uint8_t, sizeof(SdCharFormat)> charFormat{};
    std::array<uint8_t, sizeof(SdParaFormat)> paraFormat{};
    Defaults() {
        // Value-initialising first makes every member not assigned below zero. The copy keeps the
        // host's byte order, so the image agrees with the little-endian readers on a little-endian
        // host.
        SdCharFormat c{};
        c.word103 = 240;
        c.colour113 = 0xFFFFFF;
        std::memcpy(charFormat.data(), &c, sizeof c);
        SdParaFormat p{};
        p.word206 = 1000;
        std::memcpy(paraFormat.data(), &p, sizeof p);
    }
};
// Built on first call rather than at program start, so a layout function can be called from any
// other initialiser without depending on the order of static initialisation.
const Defaults &defaults() {
    static const Defaults instance;
    return instance;
}

// Lower end of the signed range: 16 bits gives -(1 << 15) = -32768.
int64_t lowestFor(int bits) { return -(int64_t{1} << (bits - 1)); }
// Upper end of the unsigned range, not the signed one: 16 bits gives (1 << 16) - 1 = 65535.
// Together with lowestFor this lets both spellings of a bit pattern through. The 64-bit arithmetic
// keeps the 32-bit case from overflowing.
int64_t highestFor(int bits) { return (int64_t{1} << bits) - 1; }

// For Int8x4 this is the width of one element, not of the field. The default covers Int32 and
// Hex32; the non-numeric types also land there, but set does not ask for their width.
int bitsOf(FieldType type) {
    switch (type) {
    case FT::Int8:
    case FT::Int8x4:
        return 8;
    case FT::Int16:
    case FT::UInt16:
    case FT::Hex16:
        return 16;
    default:
        return 32;
    }
}

// The narrowing cast picks the sign: raw 0xFFFF reads as -1 for Int16 and as 65535 for UInt16.
std::string numberText(FieldType type, uint64_t raw) {
    switch (type) {
    case FT::Int8:
        return std::to_string(static_cast<int8_t>(raw));
    case FT::Int16:
        return std::to_string(static_cast<int16_t>(raw));
    case FT::UInt16:
        return std::to_string(static_cast<uint16_t>(raw));
    case FT::Int32:
        return std::to_string(static_cast<int32_t>(raw));
    case FT::Hex16:
    case FT::Hex32:
        return hex32(static_cast<uint32_t>(raw));
    default:
        return std::to_string(raw);
    }
}
// JSON has no hexadecimal literals, so the Hex types become unsigned decimals, for example 0xFF as
// 255. Other types share their script spelling, which is already a valid JSON number.
std::string numberJson(FieldType type, uint64_t raw) {
    switch (type) {
    case FT::Hex16:
        return std::to_string(static_cast<uint16_t>(raw));
    case FT::Hex32:
        return std::to_string(static_cast<uint32_t>(raw));
    default:
        return numberText(type, raw);
    }
}

// Assembles the bytes lowest first without needing alignment: 34 12 gives 0x1234. The result is
// not sign-extended; callers narrow it to the type they want. Width must not exceed 8.
uint64_t readRaw(const uint8_t *at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint64_t{at[i]} << (8 * i);
    return value;
}

// One tab stop as a script writes it: position, then tabWord, tabByteA and
// tabByteB as far as the last one that is not 0.
std::string tabStopText(const uint8_t *stop) {
    const int64_t fields[4] = {readI16(stop), readI16(stop + 2), static_cast<int8_t>(stop[4]),
                               static_cast<int8_t>(stop[5])};
    // The position is kept even when it is 0, so an empty slot still yields "0" and holds its
    // place in the list. For 720, 0, 1, 0 only the last value goes, giving "720/0/1"; the inner 0
    // stays because the parts are identified by position.
    size_t shown = 4;
    while (shown > 1 && fields[shown - 1] == 0)
        --shown;
    std::string out;
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += '/';
        out += std::to_string(fields[i]);
    }
    return out;
}
std::string tabStopJson(const uint8_t *stop) {
    return "{\"position\":" + std::to_string(readI16(stop)) +
           ",\"tabWord\":" + std::to_string(readI16(stop + 2)) +
           ",\"tabByteA\":" + std::to_string(static_cast<int8_t>(stop[4])) +
           ",\"tabByteB\":" + std::to_string(static_cast<int8_t>(stop[5])) + "}";
}

} // namespace

// The static gives callers a reference that stays valid, which StructBuilder relies on because it
// stores the reference instead of a copy.
const StructLayout &charFormatLayout() {
    static const StructLayout layout{"character format", sizeof(SdCharFormat), kCharFields,
                                     defaults().charFormat.data()};
    return layout;
}
// The one layout with a TabStops field. The tab handling in finish and decodeStruct uses
// SdParaFormat offsets directly and is correct only for this structure.
const StructLayout &paraFormatLayout() {
    static const StructLayout layout{"paragraph format", sizeof(SdParaFormat), kParaFields,
                                     defaults().paraFormat.data()};
    return layout;
}
// A null defaults pointer makes defaultImage return zeros, so for this layout a field counts as
// changed as soon as one of its bytes is not zero.
const StructLayout &docSettingsLayout() {
    static const StructLayout layout{"document settings", sizeof(SdDocSettings), kSettingsFields,
                                     nullptr};
    return layout;
}
const StructLayout &tabStopLayout() {
    static const StructLayout layout{"tab stop", sizeof(SdTabStop), kTabStopFields, nullptr};
    return layout;
}
const StructLayout &styleDefinitionLayout() {
    static const StructLayout layout{"style definition", sizeof(SdStyleDefinition), kStyleFields,
                                     nullptr};
    return layout;
}
const StructLayout &fontRecordLayout() {
    static const StructLayout layout{"font record", sizeof(SdFontRecord), kFontRecordFields,
                                     nullptr};
    return layout;
}
const StructLayout &fontBodyLayout() {
    static const StructLayout layout{"font body", sizeof(SdFontBody), kFontBodyFields, nullptr};
    return layout;
}
const StructLayout &objectHeaderLayout() {
    static const StructLayout layout{"object header", sizeof(SdObjectHeader), kObjectFields,
                                     nullptr};
    return layout;
}

// The default array must hold layout.size bytes, as both are taken from the same sizeof. Each call
// returns a fresh image that the caller may modify.
ByteImage defaultImage(const StructLayout &layout) {
    ByteImage image(layout.size, 0);
    if (layout.defaults) std::memcpy(image.data(), layout.defaults, layout.size);
    return image;
}

// The kind is tested first because number is meaningful only for a Number. The accepted range
// joins the signed and unsigned ones: for 16 bits 40000 and -1 pass, while 65536 and -32769 are
// refused. An empty result means the value fits.
std::optional<Diagnostic> checkWidth(const Value &value, int bits, std::string_view what) {
    if (value.kind != Value::Kind::Number)
        return Diagnostic{value.column, std::string(what) + " takes a number, not " +
                                            describeValueKind(value.kind)};
    if (value.number < lowestFor(bits) || value.number > highestFor(bits))
        return Diagnostic{value.column, std::to_string(value.number) + " does not fit " +
                                            std::string(what) + " (" + std::to_string(bits) +
                                            " bits: " + std::to_string(lowestFor(bits)) + " to " +
                                            std::to_string(highestFor(bits)) + ")"};
    return std::nullopt;
}

// Keeps a reference to the layout, so the layout must outlive the builder. Fields that are not set
// keep their default bytes.
StructBuilder::StructBuilder(const StructLayout &layout)
    : layout_(layout), image_(defaultImage(layout)) {}

bool StructBuilder::knows(std::string_view fieldName) const {
    return std::any_of(layout_.fields.begin(), layout_.fields.end(),
                       [&](const FieldLayout &f) { return f.name == fieldName; });
}

// Checks run from the name to repetition to the value, so an unknown name is reported first. An
// empty result means success. Lists are written element by element, so after an error the image
// may hold part of a value and should not be used.
std::optional<Diagnostic> StructBuilder::set(std::string_view fieldName, const Argument &argument) {
    const FieldLayout *field = nullptr;
    for (const FieldLayout &candidate : layout_.fields)
        if (candidate.name == fieldName) field = &candidate;
    if (!field) {
        // The message lists the accepted names from the table, so it stays right when a field is
        // added.
        std::string known;
        for (const FieldLayout &candidate : layout_.fields) {
            if (!known.empty()) known += ", ";
            known += candidate.name;
        }
        return Diagnostic{argument.column, "the " + std::string(layout_.name) + " has no field '" +
                                               std::string(fieldName) + "' (its fields: " + known +
                                               ")"};
    }
    // insert reports false when the name is already present, which makes test and record one step.
    // The name is recorded before the value is checked, so it counts as set even if the value is
    // then refused.
    if (!assigned_.insert(std::string(fieldName)).second)
        return Diagnostic{argument.column, "field " + std::string(fieldName) + " is set twice"};

    const Value &value = argument.value;
    const std::string what = "field " + std::string(fieldName);
    uint8_t *at = image_.data() + field->offset;
    switch (field->type) {
    case FT::Int8:
    case FT::Int16:
    case FT::UInt16:
    case FT::Hex16:
    case FT::Int32:
    case FT::Hex32:
        if (auto error = checkWidth(value, bitsOf(field->type), what)) return error;
        // Converting to unsigned wraps negatives into two's complement and writeLE keeps the low
        // bytes, so -1 and 0xFFFF both store FF FF in a 2-byte field. An Int8 given as 200 is
        // stored as C8 and decodes as -56.
        writeLE(at, static_cast<uint64_t>(value.number), field->size);
        return std::nullopt;
    case FT::Int8x4: {
        // A lone number counts as a list of one. With fewer than four numbers the remaining bytes
        // keep their defaults.
        std::vector<int64_t> numbers;
        if (value.kind == Value::Kind::Number) {
            numbers.push_back(value.number);
        } else if (value.kind == Value::Kind::List) {
            for (const auto &item : value.items) {
                // Each item is itself a list of the parts of one entry, as tab stops use; here
                // more than one part makes no sense.
                if (item.size() != 1)
                    return Diagnostic{value.column, what + " is a list of up to 4 numbers"};
                numbers.push_back(item[0]);
            }
        } else {
            return Diagnostic{value.column, what + " takes up to 4 numbers, as 1,2,3,4"};
        }
        if (numbers.size() > 4)
            return Diagnostic{value.column,
                              what + " holds 4 numbers, not " + std::to_string(numbers.size())};
        for (size_t i = 0; i < numbers.size(); ++i) {
            // Wraps the bare number so that checkWidth can be reused. The kind is not assigned, so
            // this depends on a fresh Value being a Number.
            Value one;
            one.column = value.column;
            one.number = numbers[i];
            if (auto error = checkWidth(one, 8, what)) return error;
            at[i] = static_cast<uint8_t>(numbers[i]);
        }
        return std::nullopt;
    }
    case FT::Bytes:
        if (value.kind != Value::Kind::String && value.kind != Value::Kind::Bytes)
            return Diagnostic{value.column, what + " takes a string or a <byte string>"};
        // A shorter value is accepted and leaves the tail at its default, which lets decodeStruct
        // drop trailing zero bytes from the text.
        if (value.bytes.size() > field->size)
            return Diagnostic{value.column, what + " holds " + std::to_string(field->size) +
                                                " bytes, not " +
                                                std::to_string(value.bytes.size())};
        std::memcpy(at, value.bytes.data(), value.bytes.size());
        return std::nullopt;
    case FT::Name:
        if (value.kind != Value::Kind::String)
            return Diagnostic{value.column, what + " takes a quoted string"};
        if (value.bytes.find('\0') != std::string::npos)
            return Diagnostic{value.column, what + " cannot hold a NUL byte: it ends the name"};
        // One byte is reserved for the terminator, so a 256-byte field takes at most 255
        // characters.
        if (value.bytes.size() > field->size - 1)
            return Diagnostic{value.column,
                              what + " holds at most " + std::to_string(field->size - 1) +
                                  " characters, not " + std::to_string(value.bytes.size())};
        // Clearing the whole field first supplies the terminating NUL and leaves no older bytes
        // behind the name.
        std::memset(at, 0, field->size);
        std::memcpy(at, value.bytes.data(), value.bytes.size());
        return std::nullopt;
    case FT::TabStops: {
        // Outer entries are stops, inner ones the parts of a stop. A lone number such as 720
        // becomes one stop with only a position.
        std::vector<std::vector<int64_t>> stops;
        if (value.kind == Value::Kind::Number)
            stops.push_back({value.number});
        else if (value.kind == Value::Kind::List)
            stops = value.items;
        else
            return Diagnostic{value.column,
                              what + " takes tab stops: position[/tabWord/tabByteA/tabByteB],..."};
        if (stops.size() > SD_MAX_TAB_STOPS)
            return Diagnostic{value.column, "a paragraph format holds at most 24 tab stops, not " +
                                                std::to_string(stops.size())};
        // Parts a stop leaves out, and slots past the end of the list, then read as 0, matching
        // the trailing zeros tabStopText omits.
        std::memset(at, 0, field->size);
        for (size_t i = 0; i < stops.size(); ++i) {
            const auto &stop = stops[i];
            if (stop.size() > 4)
                return Diagnostic{value.column,
                                  "a tab stop is position/tabWord/tabByteA/tabByteB, 4 numbers "
                                  "at most"};
            // Both arrays are indexed by the part's place in the script spelling and must follow
            // the layout of SdTabStop.
            static constexpr int kBits[4] = {16, 16, 8, 8};
            static constexpr size_t kOffsets[4] = {0, 2, 4, 5};
            for (size_t k = 0; k < stop.size(); ++k) {
                Value one;
                one.column = value.column;
                one.number = stop[k];
                if (auto error = checkWidth(one, kBits[k],
                                            "a tab stop's " + std::string(kTabStopFields[k].name)))
                    return error;
                // Slot i starts at i * sizeof(SdTabStop); the third part of the second stop thus
                // goes to sizeof(SdTabStop) + 4 from the start of tabs.
                writeLE(at + i * sizeof(SdTabStop) + kOffsets[k], static_cast<uint64_t>(stop[k]),
                        kBits[k] / 8);
            }
        }
        // Only remembered here, because a tabCount argument may still follow; finish decides which
        // one counts.
        tabsCount_ = static_cast<int16_t>(stops.size());
        return std::nullopt;
    }
    }
    // Every FieldType returns inside the switch; this covers a value outside the enumeration,
    // which would otherwise run off the end of the function.
    return std::nullopt;
}

// An explicit tabCount wins whichever order the two fields were set in. An empty tabs list still
// counts as given and writes 0, since the test is for presence and not for a non-zero count. The
// image is returned as a copy, so the builder keeps its own.
ByteImage StructBuilder::finish() {
    if (tabsCount_ && !assigned_.contains("tabCount"))
        writeLE(image_.data() + offsetof(SdParaFormat, tabCount),
                static_cast<uint64_t>(static_cast<uint16_t>(*tabsCount_)), 2);
    return image_;
}

// Reads data in place without a length check, so the caller must supply layout.size bytes. Each
// table entry yields one result, in table order.
std::vector<DecodedField> decodeStruct(const StructLayout &layout, const uint8_t *data) {
    const ByteImage base = defaultImage(layout);
    std::vector<DecodedField> out;
    for (const FieldLayout &field : layout.fields) {
        DecodedField decoded;
        decoded.name = std::string(field.name);
        const uint8_t *at = data + field.offset;
        // Compares raw bytes over the full width of the field, not the decoded text. The TabStops
        // case replaces this result.
        decoded.atDefault = std::memcmp(at, base.data() + field.offset, field.size) == 0;
        switch (field.type) {
        case FT::Int8:
        case FT::Int16:
        case FT::UInt16:
        case FT::Hex16:
        case FT::Int32:
        case FT::Hex32: {
            const uint64_t raw = readRaw(at, field.size);
            decoded.text = numberText(field.type, raw);
            decoded.json = numberJson(field.type, raw);
            break;
        }
        case FT::Int8x4:
            for (size_t i = 0; i < 4; ++i) {
                if (i) {
                    decoded.text += ',';
                    decoded.json += ',';
                }
                decoded.text += std::to_string(static_cast<int8_t>(at[i]));
                decoded.json += std::to_string(static_cast<int8_t>(at[i]));
            }
            decoded.json = "[" + decoded.json + "]";
            break;
        case FT::Bytes: {
            const std::string_view bytes(reinterpret_cast<const char *>(at), field.size);
            // Trailing zeros are dropped from the text only, because setting the shorter value
            // restores them. The JSON keeps the full field, so its length does not vary with the
            // content.
            size_t used = bytes.size();
            while (used > 0 && bytes[used - 1] == 0)
                --used;
            // Text-like bytes read better as a string; both forms read back.
            const std::string_view shown = bytes.substr(0, used);
            // The test for used is needed because all_of is true for an empty range; an all-zero
            // field would otherwise be written as a quoted string rather than a byte string.
            const bool printable = used > 0 && std::all_of(shown.begin(), shown.end(), [](char c) {
                                       return c >= 32 && c < 127;
                                   });
            decoded.text = printable ? quoteBytes(shown) : hexBytes(shown);
            decoded.json = jsonString(hexPairs(bytes));
            break;
        }
        case FT::Name: {
            const auto *chars = reinterpret_cast<const char *>(at);
            // Bounded by the field size, so a name that fills the field without a NUL does not
            // lead the read past it.
            const size_t length = strnlen(chars, field.size);
            decoded.text = quoteBytes(std::string_view(chars, length));
            decoded.json = jsonString(std::string_view(chars, length));
            break;
        }
        case FT::TabStops: {
            // Show the stops in use and any leftovers in the slots behind
            // them, so the text gives back every byte of the format.
            const int16_t count = readI16(data + offsetof(SdParaFormat, tabCount));
            // The count comes from the data and may be negative or larger than the array; clamping
            // keeps the loops within the slots. The unclamped count is still used below to decide
            // whether tabCount must be shown.
            const size_t inUse = static_cast<size_t>(std::clamp<int>(count, 0, SD_MAX_TAB_STOPS));
            size_t shown = inUse;
            for (size_t slot = 0; slot < SD_MAX_TAB_STOPS; ++slot) {
                const uint8_t *stop = at + slot * sizeof(SdTabStop);
                // Raises shown to just past the last slot with a non-zero byte. With a count of 2
                // and data in slot 4, shown becomes 5: the text lists five stops, the JSON two,
                // and tabCount=2 is printed because five stops alone would imply 5.
                if (std::any_of(stop, stop + sizeof(SdTabStop), [](uint8_t b) { return b != 0; }))
                    shown = std::max(shown, slot + 1);
            }
            for (size_t slot = 0; slot < shown; ++slot) {
                if (slot) decoded.text += ',';
                decoded.text += tabStopText(at + slot * sizeof(SdTabStop));
            }
            // JSON reports only the stops the count declares in use; leftovers appear in the text
            // alone.
            for (size_t slot = 0; slot < inUse; ++slot) {
                if (slot) decoded.json += ',';
                decoded.json += tabStopJson(at + slot * sizeof(SdTabStop));
            }
            decoded.json = "[" + decoded.json + "]";
            // Replaces the byte comparison, which would call two in-use stops of all zeros
            // unchanged. They must be printed as "0,0" for the count of 2 to be implied.
            decoded.atDefault = shown == 0;
            // The list implies tabCount; it is shown only when the list
            // alone would not give it back.
            for (DecodedField &earlier : out)
                if (earlier.name == "tabCount")
                    earlier.atDefault = static_cast<int64_t>(shown) == count;
            break;
        }
        }
        out.push_back(std::move(decoded));
    }
    return out;
}

// The separator depends on what has been written and not on the index, so skipped fields leave no
// stray spaces. With everything at default the result is empty.
std::string changedFieldsText(const std::vector<DecodedField> &fields) {
    std::string out;
    for (const DecodedField &field : fields) {
        if (field.atDefault) continue;
        if (!out.empty()) out += ' ';
        out += field.name + "=" + field.text;
    }
    return out;
}

// A length above 1 means something follows the opening brace, so a comma is due. Each json member
// is inserted as it stands and must already be a complete JSON value.
std::string fieldsJson(const std::vector<DecodedField> &fields) {
    std::string out = "{";
    for (const DecodedField &field : fields) {
        if (out.size() > 1) out += ',';
        out += jsonString(field.name) + ":" + field.json;
    }
    return out + "}";
}

// Narrowing to the signed type restores the sign readRaw leaves out: bytes FE FF give 0xFFFE and
// then -2.
int16_t readI16(const uint8_t *at) { return static_cast<int16_t>(readRaw(at, 2)); }
uint16_t readU16(const uint8_t *at) { return static_cast<uint16_t>(readRaw(at, 2)); }
int32_t readI32(const uint8_t *at) { return static_cast<int32_t>(readRaw(at, 4)); }
uint32_t readU32(const uint8_t *at) { return static_cast<uint32_t>(readRaw(at, 4)); }

// The inverse of readRaw: 0x1234 with width 2 is stored as 34 12. Bits above the width are dropped
// silently, so callers check the range first.
void writeLE(uint8_t *at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Takes the lowest digit first and inserts each in front: 0x1A yields "A", then "1A". The loop
// body runs before the test so that 0 gives "0x0" and not a bare prefix. There is no zero padding,
// so 16-bit fields can share it.
std::string hex32(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 15]);
        value >>= 4;
    } while (value);
    return "0x" + out;
}

} // namespace qvsdm::tools
