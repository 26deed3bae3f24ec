// Parses record scripts: one put, query, open or cycle line each.
#include "run/record_names.h"
#include "run/script.h"

#include "qvsdm.h"

#include <cstring>

namespace qvsdm::tools {
namespace {

constexpr size_t kMaxErrors = 100;
constexpr size_t kLargestPayload = 32767;

constexpr FieldLayout kBytes218Fields[] = {
    {"bytes218", 0, FieldType::Int8x4, 4},
    {"word218a", 4, FieldType::UInt16, 2},
    {"word218b", 6, FieldType::Int16, 2},
};

std::string trimmed(std::string_view text) {
    size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return std::string(text.substr(start, end - start));
}

ByteImage bytesOf(const std::string &text) { return ByteImage(text.begin(), text.end()); }

ByteImage littleEndian(int64_t value, size_t width) {
    ByteImage out(width);
    writeLE(out.data(), static_cast<uint64_t>(value), width);
    return out;
}

bool isRaw(const Value &value) {
    return value.kind == Value::Kind::String || value.kind == Value::Kind::Bytes;
}

struct SplitArguments {
    std::vector<const Argument *> positional;
    std::vector<const Argument *> named;
};

SplitArguments split(const std::vector<Argument> &arguments, size_t from) {
    SplitArguments out;
    for (size_t i = from; i < arguments.size(); ++i)
        (arguments[i].name ? out.named : out.positional).push_back(&arguments[i]);
    return out;
}

// Thrown inside the parser of one line and caught at its end: the first
// error of a line is the one reported.
struct LineError {
    Diagnostic diagnostic;
};
[[noreturn]] void fail(int column, std::string message) {
    throw LineError{Diagnostic{column, std::move(message)}};
}
void check(std::optional<Diagnostic> diagnostic) {
    if (diagnostic) throw LineError{*diagnostic};
}

int64_t numberOf(const Value &value, int bits, std::string_view what) {
    check(checkWidth(value, bits, what));
    return value.number;
}

class ScriptParser {
public:
    ScriptParse run(std::string_view text) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            result_.script.lines.emplace_back(line);
            if (end == text.size()) break;
            start = end + 1;
        }
        // A final line end does not start another line.
        if (!result_.script.lines.empty() && result_.script.lines.back().empty() && !text.empty() &&
            text.back() == '\n')
            result_.script.lines.pop_back();

        for (size_t i = 0; i < result_.script.lines.size(); ++i) {
            if (result_.errors.size() >= kMaxErrors) break;
            lineNumber_ = static_cast<int>(i) + 1;
            parseLine(result_.script.lines[i]);
        }
        if (!current_.empty() || result_.script.cycles.empty())
            result_.script.cycles.push_back(std::move(current_));
        if (!result_.errors.empty()) result_.script.cycles.clear();
        return std::move(result_);
    }

private:
    void parseLine(const std::string &text) {
        LexResult lexed = lexLine(text);
        if (lexed.error) {
            report(lexed.error->column, lexed.error->message);
            return;
        }
        ArgumentResult parsed = parseArgumentLine(lexed.tokens);
        if (parsed.error) {
            report(parsed.error->column, parsed.error->message);
            return;
        }
        const ArgumentLine &line = parsed.line;
        if (line.verb.empty()) return;
        try {
            if (line.verb == "put") {
                parsePut(line);
            } else if (line.verb == "query") {
                parseQuery(line);
            } else if (line.verb == "open") {
                parseOpen(line);
            } else if (line.verb == "cycle") {
                if (!line.arguments.empty())
                    fail(line.arguments[0].column, "cycle takes no arguments");
                result_.script.cycles.push_back(std::move(current_));
                current_.clear();
                sawStep_ = true;
            } else {
                fail(line.verbColumn,
                     "unknown command '" + line.verb + "' (a line is put, query, open or cycle)");
            }
        } catch (const LineError &error) {
            report(error.diagnostic.column, error.diagnostic.message);
        }
    }

    void report(int column, std::string message) {
        result_.errors.push_back(ScriptError{lineNumber_, column, std::move(message)});
    }

    Step &newStep(Step::Kind kind) {
        sawStep_ = true;
        current_.push_back(Step{});
        current_.back().kind = kind;
        current_.back().line = lineNumber_;
        return current_.back();
    }

    // ------------------------------------------------------------ open
    void parseOpen(const ArgumentLine &line) {
        if (result_.script.open)
            fail(line.verbColumn,
                 "the pass is already opened on line " + std::to_string(result_.script.open->line));
        if (sawStep_) fail(line.verbColumn, "open must come before the first put, query or cycle");
        OpenSettings open;
        open.line = lineNumber_;
        std::set<std::string> seen;
        for (const Argument &argument : line.arguments) {
            if (!argument.name)
                fail(argument.column, "open takes fields: optionFlags=, fontMapPath=, "
                                      "fontResolverValue=");
            if (!seen.insert(*argument.name).second)
                fail(argument.column, "field " + *argument.name + " is set twice");
            const Value &value = argument.value;
            if (*argument.name == "optionFlags") {
                open.optionFlags = static_cast<int16_t>(numberOf(value, 16, "optionFlags"));
            } else if (*argument.name == "fontResolverValue") {
                open.fontResolverValue =
                    static_cast<int16_t>(numberOf(value, 16, "fontResolverValue"));
            } else if (*argument.name == "fontMapPath") {
                if (value.kind == Value::Kind::Word && value.word == "default") {
                    open.fontMapPath.reset();
                } else if (value.kind == Value::Kind::String) {
                    if (value.bytes.find('\0') != std::string::npos)
                        fail(value.column, "a path cannot hold a NUL byte");
                    open.fontMapPath = value.bytes;
                } else {
                    fail(value.column, "fontMapPath takes a quoted path or the word default");
                }
            } else {
                fail(argument.column, "the open record has no field '" + *argument.name +
                                          "' (its fields: optionFlags, fontMapPath, "
                                          "fontResolverValue)");
            }
        }
        result_.script.open = open;
    }

    // ------------------------------------------------------------ put
    int16_t recordType(const Argument *argument, std::string_view verb) {
        if (!argument || argument->name)
            fail(argument ? argument->column : 1,
                 std::string(verb) + " needs a record type first, by name or number");
        const Value &value = argument->value;
        if (value.kind == Value::Kind::Word) {
            if (auto type = inputRecordByName(value.word)) return *type;
            fail(value.column, "unknown record type '" + value.word + "'");
        }
        if (value.kind == Value::Kind::Number)
            return static_cast<int16_t>(numberOf(value, 16, "a record type"));
        fail(value.column,
             "a record type is a name or a number, not " + describeValueKind(value.kind));
    }

    static void noNamed(const SplitArguments &args, std::string_view label) {
        if (!args.named.empty())
            fail(args.named[0]->column,
                 std::string(label) + " has no fields; it takes " + "a value or a <byte string>");
    }
    static void atMostOnePositional(const SplitArguments &args, std::string_view label) {
        if (args.positional.size() > 1)
            fail(args.positional[1]->column, "too many values for " + std::string(label));
    }

    ByteImage structPayload(const StructLayout &layout, const SplitArguments &args,
                            std::string_view label, bool fontEntryLength) {
        if (!args.positional.empty()) {
            const Argument *raw = args.positional[0];
            if (!isRaw(raw->value) || args.positional.size() > 1 || !args.named.empty())
                fail(raw->column, std::string(label) + " is written by field name (name=value), "
                                                       "or as one <byte string>");
            if (raw->value.bytes.size() > layout.size)
                fail(raw->column, std::string(label) + " is " + std::to_string(layout.size) +
                                      " bytes, not " + std::to_string(raw->value.bytes.size()));
            return bytesOf(raw->value.bytes);
        }
        StructBuilder builder(layout);
        bool lengthGiven = false;
        for (const Argument *argument : args.named) {
            check(builder.set(*argument->name, *argument));
            lengthGiven |= *argument->name == "entryLength";
        }
        ByteImage image = builder.finish();
        if (fontEntryLength && !lengthGiven) {
            // The length word means 13 + the name's length; a reader fills
            // it in, so the script does too unless told otherwise.
            const size_t nameAt = layout.size - 256;
            const size_t length = strnlen(reinterpret_cast<const char *>(&image[nameAt]), 256);
            writeLE(&image[nameAt - 12], 13 + length, 2);
        }
        return image;
    }

    // Fills step.payload (and extra) for a record of the given type from
    // the arguments after the type.  Text is the caller's: a string makes
    // one put per byte.
    void buildPayload(PutStep &step, const SplitArguments &args, const std::string &label,
                      bool forQuery, int anchor) {
        const PayloadKind kind = payloadKindOf(step.type);
        if (forQuery && (kind == PayloadKind::Text || kind == PayloadKind::Data601 ||
                         kind == PayloadKind::Object || kind == PayloadKind::FontFill ||
                         kind == PayloadKind::FontRecord || kind == PayloadKind::FontId ||
                         kind == PayloadKind::Raw || kind == PayloadKind::StyleDefinition))
            fail(anchor, "InterpretRecord takes a formatting record, not " + label);
        switch (kind) {
        case PayloadKind::None:
            noNamed(args, label);
            atMostOnePositional(args, label);
            if (!args.positional.empty()) {
                if (!isRaw(args.positional[0]->value))
                    fail(args.positional[0]->column, label + " takes no value");
                step.payload = bytesOf(args.positional[0]->value.bytes);
            }
            return;
        case PayloadKind::Value:
        case PayloadKind::Unknown: {
            noNamed(args, label);
            atMostOnePositional(args, label);
            if (args.positional.empty()) {
                if (kind == PayloadKind::Unknown) return;
                fail(anchor, label + " needs a value");
            }
            const Value &value = args.positional[0]->value;
            if (isRaw(value)) {
                step.payload = bytesOf(value.bytes);
                return;
            }
            step.payload = littleEndian(numberOf(value, 32, "the value of " + label), 4);
            return;
        }
        case PayloadKind::FontId: {
            noNamed(args, label);
            atMostOnePositional(args, label);
            if (args.positional.empty()) fail(anchor, label + " needs a font id");
            const Value &value = args.positional[0]->value;
            if (isRaw(value)) {
                step.payload = bytesOf(value.bytes);
                return;
            }
            step.payload = littleEndian(numberOf(value, 16, "a font id"), 2);
            return;
        }
        case PayloadKind::TabStop:
            step.payload = structPayload(tabStopLayout(), args, label, false);
            return;
        case PayloadKind::Bytes218:
            step.payload = structPayload(paraBytes218Layout(), args, label, false);
            return;
        case PayloadKind::StyleDefinition:
            step.payload = structPayload(styleDefinitionLayout(), args, label, false);
            return;
        case PayloadKind::FontRecord:
            step.payload = structPayload(fontRecordLayout(), args, label, true);
            return;
        case PayloadKind::FontFill: {
            if (!args.positional.empty())
                fail(args.positional[0]->column, label + " takes target= and kind=");
            int64_t target = 0, fillKind = 0;
            std::set<std::string> seen;
            for (const Argument *argument : args.named) {
                if (!seen.insert(*argument->name).second)
                    fail(argument->column, "field " + *argument->name + " is set twice");
                if (*argument->name == "target")
                    target = numberOf(argument->value, 16, "target");
                else if (*argument->name == "kind")
                    fillKind = numberOf(argument->value, 16, "kind");
                else
                    fail(argument->column,
                         label + " has the fields target and kind, not '" + *argument->name + "'");
            }
            step.payload = littleEndian(target, 2);
            step.extra = littleEndian(fillKind, 2);
            return;
        }
        case PayloadKind::Raw: {
            noNamed(args, label);
            atMostOnePositional(args, label);
            if (args.positional.empty()) return; // all zero
            const Value &value = args.positional[0]->value;
            if (!isRaw(value))
                fail(value.column, label + " takes its payload as a <byte string> or a string");
            const size_t limit =
                step.type == sdInPass400 ? kLargestPayload : rawPayloadSize(step.type);
            if (value.bytes.size() > limit)
                fail(value.column, label + " is " + std::to_string(limit) + " bytes, not " +
                                       std::to_string(value.bytes.size()));
            step.payload = bytesOf(value.bytes);
            return;
        }
        case PayloadKind::Data601: {
            atMostOnePositional(args, label);
            if (!args.positional.empty()) {
                const Value &value = args.positional[0]->value;
                if (!isRaw(value))
                    fail(value.column, label + " takes its data as a string or a <byte string>");
                if (value.bytes.size() > kLargestPayload)
                    fail(value.column, "the data of " + label + " is at most 32767 bytes");
                step.payload = bytesOf(value.bytes);
            }
            step.dataLength = static_cast<int32_t>(step.payload.size());
            for (const Argument *argument : args.named) {
                if (*argument->name != "length")
                    fail(argument->column,
                         label + " has one field, length, not '" + *argument->name + "'");
                step.dataLength = static_cast<int16_t>(numberOf(argument->value, 16, "length"));
            }
            return;
        }
        case PayloadKind::Object: {
            if (!args.positional.empty())
                fail(args.positional[0]->column,
                     label + " is written by field name: value=, dataLength=, data=");
            SplitArguments header;
            ByteImage data;
            bool lengthGiven = false;
            for (const Argument *argument : args.named) {
                if (*argument->name == "data") {
                    if (!isRaw(argument->value))
                        fail(argument->value.column, "data takes a string or a <byte string>");
                    if (argument->value.bytes.size() > kLargestPayload)
                        fail(argument->value.column, "an object's data is at most 32767 bytes");
                    data = bytesOf(argument->value.bytes);
                } else {
                    lengthGiven |= *argument->name == "dataLength";
                    header.named.push_back(argument);
                }
            }
            step.payload = structPayload(objectHeaderLayout(), header, label, false);
            if (!lengthGiven)
                writeLE(&step.payload[offsetof(SdObjectHeader, dataLength)], data.size(), 2);
            step.extra = std::move(data);
            return;
        }
        case PayloadKind::Text:
            break;
        }
    }

    void parsePut(const ArgumentLine &line) {
        const Argument *typeArgument = line.arguments.empty() ? nullptr : &line.arguments[0];
        if (!typeArgument) fail(line.verbColumn, "put needs a record type, by name or number");
        const int16_t type = recordType(typeArgument, "put");
        const std::string label = inputRecordLabel(type);
        const SplitArguments args = split(line.arguments, 1);
        if (payloadKindOf(type) == PayloadKind::Text) {
            noNamed(args, label);
            atMostOnePositional(args, label);
            if (args.positional.empty()) fail(typeArgument->column, "Text needs a \"string\"");
            const Value &value = args.positional[0]->value;
            if (value.kind == Value::Kind::String) {
                if (value.bytes.empty()) fail(value.column, "the text is empty");
                for (size_t i = 0; i < value.bytes.size(); ++i) {
                    Step &step = newStep(Step::Kind::Put);
                    step.put.type = type;
                    step.put.payload = {static_cast<uint8_t>(value.bytes[i]), 0};
                    step.put.textByte = static_cast<int>(i);
                }
                return;
            }
            PutStep put;
            put.type = type;
            if (value.kind == Value::Kind::Bytes)
                put.payload = bytesOf(value.bytes);
            else
                put.payload = {static_cast<uint8_t>(numberOf(value, 8, "a text byte")), 0};
            newStep(Step::Kind::Put).put = std::move(put);
            return;
        }
        PutStep put;
        put.type = type;
        buildPayload(put, args, label, false, typeArgument->column);
        newStep(Step::Kind::Put).put = std::move(put);
    }

    // ------------------------------------------------------------ query
    int16_t queryCode(const Argument *argument) {
        if (!argument || argument->name)
            fail(argument ? argument->column : 1, "query needs a query name or code first");
        const Value &value = argument->value;
        if (value.kind == Value::Kind::Word) {
            if (auto code = queryByName(value.word)) return *code;
            fail(value.column, "unknown query '" + value.word + "'");
        }
        if (value.kind == Value::Kind::Number)
            return static_cast<int16_t>(numberOf(value, 16, "a query code"));
        fail(value.column, "a query is a name or a number, not " + describeValueKind(value.kind));
    }

    static int16_t singleId(const SplitArguments &args, const std::string &label,
                            std::string_view what, int anchor) {
        noNamedExcept(args, {}, label);
        if (args.positional.empty()) fail(anchor, label + " needs " + std::string(what));
        atMostOnePositional(args, label);
        return static_cast<int16_t>(numberOf(args.positional[0]->value, 16, what));
    }

    static void noNamedExcept(const SplitArguments &args,
                              std::initializer_list<std::string_view> prefixes,
                              const std::string &label) {
        for (const Argument *argument : args.named) {
            bool allowed = false;
            for (std::string_view prefix : prefixes)
                allowed |= argument->name->starts_with(prefix);
            if (!allowed) fail(argument->column, label + " has no field '" + *argument->name + "'");
        }
    }

    // Applies the prefixed fields (para.X, char.X, a.X, b.X) of a query to
    // the format they name.
    static ByteImage prefixedFormat(const SplitArguments &args, std::string_view prefix,
                                    const StructLayout &layout) {
        StructBuilder builder(layout);
        for (const Argument *argument : args.named)
            if (argument->name->starts_with(prefix))
                check(builder.set(std::string_view(*argument->name).substr(prefix.size()),
                                  *argument));
        return builder.finish();
    }

    void parseQuery(const ArgumentLine &line) {
        const Argument *codeArgument = line.arguments.empty() ? nullptr : &line.arguments[0];
        if (!codeArgument) fail(line.verbColumn, "query needs a query name or code");
        const int16_t code = queryCode(codeArgument);
        const std::string label =
            queryName(code) ? std::string(*queryName(code)) : "query " + std::to_string(code);
        const SplitArguments args = split(line.arguments, 1);
        QueryStep query;
        query.code = code;
        switch (code) {
        case sdQueryDiffCharFormat:
        case sdQueryDiffParaFormat: {
            const StructLayout &layout =
                code == sdQueryDiffCharFormat ? charFormatLayout() : paraFormatLayout();
            if (!args.positional.empty())
                fail(args.positional[0]->column, label + " takes the fields of its two formats "
                                                         "as a.name=value and b.name=value");
            noNamedExcept(args, {"a.", "b."}, label);
            query.shape = QueryShape::TwoFormats;
            query.first = prefixedFormat(args, "a.", layout);
            query.second = prefixedFormat(args, "b.", layout);
            query.third = ByteImage(layout.size, 0);
            break;
        }
        case sdQueryColourIndex: {
            query.shape = QueryShape::Colour;
            if (args.positional.size() != 1)
                fail(codeArgument->column, label + " needs one colour");
            query.first = littleEndian(numberOf(args.positional[0]->value, 32, "a colour"), 4);
            for (const Argument *argument : args.named) {
                if (*argument->name != "palette")
                    fail(argument->column,
                         label + " has one field, palette, not '" + *argument->name + "'");
                std::vector<int64_t> colours;
                if (argument->value.kind == Value::Kind::Number) {
                    colours.push_back(argument->value.number);
                } else if (argument->value.kind == Value::Kind::List) {
                    for (const auto &item : argument->value.items) {
                        if (item.size() != 1)
                            fail(argument->value.column, "a palette is a list of colours");
                        colours.push_back(item[0]);
                    }
                } else {
                    fail(argument->value.column, "a palette is a list of colours, as 0x10,0x30");
                }
                for (int64_t colour : colours) {
                    Value one;
                    one.column = argument->value.column;
                    one.number = colour;
                    const ByteImage bytes = littleEndian(numberOf(one, 32, "a colour"), 4);
                    query.second.insert(query.second.end(), bytes.begin(), bytes.end());
                }
                const ByteImage end = littleEndian(SD_PALETTE_END, 4);
                query.second.insert(query.second.end(), end.begin(), end.end());
                query.hasPalette = true;
            }
            break;
        }
        case sdQueryStyleParaFormat:
        case sdQueryStyleCharFormat:
        case sdQueryStyleRecords:
        case sdQueryStyleHasPara:
        case sdQueryStyleHasChar: {
            query.shape = QueryShape::StyleId;
            query.first =
                littleEndian(singleId(args, label, "a style id", codeArgument->column), 2);
            const size_t buffer = code == sdQueryStyleParaFormat   ? sizeof(SdParaFormat)
                                  : code == sdQueryStyleCharFormat ? sizeof(SdCharFormat)
                                  : code == sdQueryStyleRecords    ? kLargestPayload + 1
                                                                   : 0;
            query.second = ByteImage(buffer, 0);
            break;
        }
        case sdQueryInterpretRecord: {
            query.shape = QueryShape::Record;
            if (args.positional.empty())
                fail(codeArgument->column, label + " needs a record type and its payload");
            PutStep record;
            record.type = recordType(args.positional[0], label);
            SplitArguments recordArgs;
            recordArgs.positional.assign(args.positional.begin() + 1, args.positional.end());
            for (const Argument *argument : args.named)
                if (!argument->name->starts_with("para.") && !argument->name->starts_with("char."))
                    recordArgs.named.push_back(argument);
            buildPayload(record, recordArgs, inputRecordLabel(record.type), true,
                         args.positional[0]->column);
            query.first = littleEndian(record.type, 2);
            query.first.insert(query.first.end(), record.payload.begin(), record.payload.end());
            query.second = prefixedFormat(args, "para.", paraFormatLayout());
            query.third = prefixedFormat(args, "char.", charFormatLayout());
            break;
        }
        case sdQueryApplyStyle: {
            query.shape = QueryShape::StyleOnFormats;
            noNamedExcept(args, {"para.", "char."}, label);
            if (args.positional.size() != 1)
                fail(codeArgument->column, label + " needs a style id");
            query.first = littleEndian(numberOf(args.positional[0]->value, 16, "a style id"), 2);
            query.second = prefixedFormat(args, "para.", paraFormatLayout());
            query.third = prefixedFormat(args, "char.", charFormatLayout());
            break;
        }
        case sdQueryDeclaredFont:
        case sdQueryUsedFont:
            query.shape = QueryShape::FontId;
            query.first = ByteImage(sizeof(SdFontBody), 0);
            query.second =
                littleEndian(singleId(args, label, "a font id", codeArgument->column), 2);
            break;
        case sdQueryNormaliseFont:
            query.shape = QueryShape::FontBody;
            query.first = structPayload(fontBodyLayout(), args, label, true);
            query.first.resize(sizeof(SdFontBody), 0);
            break;
        default:
            query.shape = QueryShape::None;
            if (line.arguments.size() > 1)
                fail(line.arguments[1].column, label + " takes no arguments");
            break;
        }
        newStep(Step::Kind::Query).query = std::move(query);
    }

    ScriptParse result_;
    std::vector<Step> current_;
    int lineNumber_ = 0;
    bool sawStep_ = false;
};

} // namespace

ScriptParse parseScript(std::string_view text) { return ScriptParser().run(text); }

std::string sourceOf(const Script &script, int line) {
    if (line < 1 || static_cast<size_t>(line) > script.lines.size()) return {};
    const std::string &text = script.lines[static_cast<size_t>(line) - 1];
    // Cut the comment: the first '#' outside a string.
    bool inString = false;
    size_t end = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        if (inString) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                inString = false;
        } else if (text[i] == '"') {
            inString = true;
        } else if (text[i] == '#') {
            end = i;
            break;
        }
    }
    return trimmed(std::string_view(text).substr(0, end));
}

bool valueShownInHex(int16_t type) {
    return type == sdInCharSetBits || type == sdInCharClearBits || type == sdInCharColour107 ||
           type == sdInCharColour113;
}

PayloadKind payloadKindOf(int16_t type) {
    switch (type) {
    case sdInParaBegin:
    case sdInParaEnd:
    case sdInMarker108:
    case sdInMarker109:
    case sdInTabsClear:
    case sdInSetFlag0:
    case sdInSetFlag1:
    case sdInClearFlag1:
    case sdInMarker1201:
    case sdInMarker1202:
        return PayloadKind::None;
    case sdInGroupBegin:
    case sdInGroupEnd:
    case sdInCharWord102:
    case sdInCharWord103:
    case sdInCharSetBits:
    case sdInCharClearBits:
    case sdInCharWord106:
    case sdInCharColour107:
    case sdInCharStyleRef:
    case sdInCharStyleEnd:
    case sdInCharColour113:
    case sdInCharByte114:
    case sdInCharByte115:
    case sdInParaWord201:
    case sdInParaWord202:
    case sdInParaWord203:
    case sdInParaWord204:
    case sdInParaWord205:
    case sdInParaWord206:
    case sdInTabRemove:
    case sdInParaWord210:
    case sdInParaWord211:
    case sdInParaAdd203:
    case sdInParaAdd202:
    case sdInParaAdd204:
    case sdInParaStyleRef:
    case sdInSetWord301:
    case sdInSetWord302:
    case sdInSetWord303:
    case sdInSetWord304:
    case sdInSetWord305:
    case sdInSetWord306:
    case sdInSetWord307:
        return PayloadKind::Value;
    case sdInText:
        return PayloadKind::Text;
    case sdInTabSet:
        return PayloadKind::TabStop;
    case sdInParaBytes218:
        return PayloadKind::Bytes218;
    case sdInPass400:
    case sdInPass401:
    case sdInPass500:
    case sdInPass600:
    case sdInPass1200:
    case sdInPass1300:
    case sdInPass1301:
    case sdInPass1302:
        return PayloadKind::Raw;
    case sdInData601:
        return PayloadKind::Data601;
    case sdInFontDeclare:
    case sdInFontUse:
        return PayloadKind::FontRecord;
    case sdInFontResolve:
        return PayloadKind::FontId;
    case sdInFontFill:
        return PayloadKind::FontFill;
    case sdInStyleDefine:
        return PayloadKind::StyleDefinition;
    case sdInObject:
        return PayloadKind::Object;
    default:
        return PayloadKind::Unknown;
    }
}

size_t rawPayloadSize(int16_t type) {
    switch (type) {
    case sdInPass400:
        return 16;
    case sdInPass401:
        return 10;
    case sdInPass500:
        return 4;
    case sdInPass600:
        return 26;
    case sdInPass1200:
        return 450;
    case sdInPass1300:
        return 544;
    case sdInPass1301:
        return 34;
    case sdInPass1302:
        return 258;
    default:
        return 0;
    }
}

const StructLayout &paraBytes218Layout() {
    static const StructLayout layout{"record ParaBytes218", 8, kBytes218Fields, nullptr};
    return layout;
}

} // namespace qvsdm::tools
