#include "run/event_printer.h"

#include "common/text_escape.h"
#include "qvsdm.h"
#include "run/record_names.h"
#include "run/record_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvsdm::tools {
namespace {

// Echoed script lines are cut so a long text line cannot flood the output.
constexpr size_t kEchoLimit = 96;

std::string statusJson(int16_t status) {
    std::string out = "\"status\":" + std::to_string(status);
    if (auto name = statusName(status)) out += ",\"statusName\":" + jsonString(*name);
    return out;
}

std::string spacedHex(std::span<const uint8_t> bytes) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i) out += ' ';
        out += pair;
    }
    return out;
}

bool allZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

} // namespace

std::string EventPrinter::lineLabel(const Script &script, const Step &step) const {
    std::string source = sourceOf(script, step.line);
    if (source.size() > kEchoLimit) source = source.substr(0, kEchoLimit - 3) + "...";
    std::string label = "line " + std::to_string(step.line);
    if (step.kind == Step::Kind::Put && step.put.textByte >= 0)
        label += ", byte " + std::to_string(step.put.textByte + 1);
    return label + ": " + source;
}

void EventPrinter::open(int16_t status) {
    if (options_.json) {
        out_ << "{\"event\":\"open\"," << statusJson(status) << "}\n";
    } else if (status != 0) {
        out_ << "open -> " << statusLabel(status) << "\n";
    }
}

void EventPrinter::cycle(int number) {
    cycle_ = number;
    if (options_.json)
        out_ << "{\"event\":\"cycle\",\"cycle\":" << number << "}\n";
    else
        out_ << "cycle " << number << "\n";
}

void EventPrinter::record(int16_t type, std::span<const uint8_t> payload) {
    const DecodedRecord decoded = decodeOutputRecord(type, payload);
    const std::string name = outputRecordLabel(type);
    ++recordIndex_;
    if (options_.json) {
        out_ << "{\"event\":\"record\",\"cycle\":" << cycle_ << ",\"index\":" << recordIndex_
             << ",\"type\":" << type << ",\"name\":" << jsonString(name)
             << ",\"length\":" << payload.size() << ",\"fields\":" << decoded.json << ",\"hex\":"
             << jsonString(
                    hexPairs({reinterpret_cast<const char *>(payload.data()), payload.size()}))
             << "}\n";
        return;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%5d", type);
    out_ << number << ' ' << name;
    if (!decoded.text.empty()) out_ << ' ' << decoded.text;
    out_ << "\n";
    if (options_.hex) out_ << "        hex: " << spacedHex(payload) << "\n";
}

void EventPrinter::put(const Script &script, const Step &step, int16_t status) {
    if (options_.json) {
        out_ << "{\"event\":\"put\",\"line\":" << step.line;
        if (step.put.textByte >= 0) out_ << ",\"byte\":" << step.put.textByte + 1;
        out_ << ",\"type\":" << step.put.type
             << ",\"name\":" << jsonString(inputRecordLabel(step.put.type)) << ","
             << statusJson(status) << "}\n";
        return;
    }
    out_ << lineLabel(script, step) << " -> " << statusLabel(status) << "\n";
}

void EventPrinter::query(const Script &script, const Step &step, const QueryAnswer &answer) {
    const QueryStep &query = step.query;
    struct Part {
        const char *name;
        DecodedRecord decoded;
    };
    std::vector<Part> parts;
    switch (query.shape) {
    case QueryShape::TwoFormats: {
        const bool isChar = query.code == sdQueryDiffCharFormat;
        const size_t size = isChar ? sizeof(SdCharFormat) : sizeof(SdParaFormat);
        if (answer.third.size() >= size)
            parts.push_back({"diff", isChar ? decodeCharDifference(answer.third.data())
                                            : decodeParaDifference(answer.third.data())});
        // The paragraph difference may clear tab-stop slots of A and B.
        if (!isChar && answer.first.size() >= size && query.first.size() >= size &&
            std::memcmp(answer.first.data(), query.first.data(), size) != 0)
            parts.push_back({"a", decodeParaFormat(answer.first.data())});
        if (!isChar && answer.second.size() >= size && query.second.size() >= size &&
            std::memcmp(answer.second.data(), query.second.data(), size) != 0)
            parts.push_back({"b", decodeParaFormat(answer.second.data())});
        break;
    }
    case QueryShape::StyleId:
        if (answer.result < 0) break;
        if (query.code == sdQueryStyleParaFormat && answer.second.size() >= sizeof(SdParaFormat))
            parts.push_back({"format", decodeParaFormat(answer.second.data())});
        if (query.code == sdQueryStyleCharFormat && answer.second.size() >= sizeof(SdCharFormat))
            parts.push_back({"format", decodeCharFormat(answer.second.data())});
        if (query.code == sdQueryStyleRecords && answer.result > 0) {
            const size_t length =
                std::min(static_cast<size_t>(answer.result), answer.second.size());
            parts.push_back({"records", decodeRecordList(answer.second.subspan(0, length))});
        }
        break;
    case QueryShape::Record:
    case QueryShape::StyleOnFormats:
        if (answer.second.size() >= sizeof(SdParaFormat))
            parts.push_back({"para", decodeParaFormat(answer.second.data())});
        if (answer.third.size() >= sizeof(SdCharFormat))
            parts.push_back({"char", decodeCharFormat(answer.third.data())});
        break;
    case QueryShape::FontId:
        if (answer.first.size() >= sizeof(SdFontBody) &&
            !allZero(answer.first.subspan(0, sizeof(SdFontBody))))
            parts.push_back({"font", decodeFontBody(answer.first.data())});
        break;
    case QueryShape::FontBody:
        if (answer.first.size() >= sizeof(SdFontBody))
            parts.push_back({"font", decodeFontBody(answer.first.data())});
        break;
    case QueryShape::None:
    case QueryShape::Colour:
        break;
    }

    if (options_.json) {
        const std::string name = queryName(query.code) ? std::string(*queryName(query.code))
                                                       : std::to_string(query.code);
        out_ << "{\"event\":\"query\",\"line\":" << step.line << ",\"code\":" << query.code
             << ",\"name\":" << jsonString(name) << ",\"result\":" << answer.result;
        // -1 is a comparison's answer or a missing tab stop, not a status.
        if (auto status = statusName(answer.result); status && answer.result < -1)
            out_ << ",\"statusName\":" << jsonString(*status);
        for (const Part &part : parts)
            out_ << ",\"" << part.name << "\":" << part.decoded.json;
        out_ << "}\n";
        return;
    }
    out_ << lineLabel(script, step) << " -> "
         << (answer.result < -1 ? statusLabel(answer.result) : std::to_string(answer.result));
    for (const Part &part : parts)
        out_ << "  " << part.name << ": " << part.decoded.text;
    out_ << "\n";
}

void EventPrinter::get(int16_t status, const char *note) {
    if (options_.json) {
        out_ << "{\"event\":\"get\"," << statusJson(status);
        if (note) out_ << ",\"note\":" << jsonString(note);
        out_ << "}\n";
        return;
    }
    out_ << "get -> " << statusLabel(status);
    if (note) out_ << " (" << note << ")";
    out_ << "\n";
}

void EventPrinter::refillArguments(int a, int b, int c) {
    if (options_.json)
        out_ << "{\"event\":\"refill\",\"arguments\":[" << a << "," << b << "," << c << "]}\n";
    else
        out_ << "refill called with (" << a << ", " << b << ", " << c << "), not (6, 0, 0)\n";
}

void EventPrinter::notRun(size_t lines) {
    if (options_.json)
        out_ << "{\"event\":\"stopped\",\"linesNotRun\":" << lines << "}\n";
    else
        out_ << "stopped: " << lines << " script line" << (lines == 1 ? " was" : "s were")
             << " not run\n";
}

void EventPrinter::end(int cycles, long records, int exitCode) {
    if (options_.json)
        out_ << "{\"event\":\"end\",\"cycles\":" << cycles << ",\"records\":" << records
             << ",\"exit\":" << exitCode << "}\n";
    else
        out_ << "end: " << cycles << " cycle" << (cycles == 1 ? "" : "s") << ", " << records
             << " record" << (records == 1 ? "" : "s") << ", exit " << exitCode << "\n";
}

} // namespace qvsdm::tools
