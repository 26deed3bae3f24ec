#include "run/record_printer.h"

#include "common/text_escape.h"
#include "qvsdm.h"
#include "run/record_names.h"
#include "run/script.h"
#include "run/struct_fields.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qvsdm::tools {
namespace {

std::string_view asChars(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Raw payloads leave out their trailing zero bytes; length gives the size.
DecodedRecord raw(std::span<const uint8_t> payload) {
    size_t used = payload.size();
    while (used > 0 && payload[used - 1] == 0)
        --used;
    return {"length=" + std::to_string(payload.size()) +
                " data=" + hexBytes(asChars(payload.subspan(0, used))),
            "{\"length\":" + std::to_string(payload.size()) + "}"};
}

DecodedRecord unexpected(std::span<const uint8_t> payload) {
    DecodedRecord out = raw(payload);
    out.text += " (unexpected length)";
    return out;
}

DecodedRecord changedOnly(const StructLayout &layout, const uint8_t *data, const char *whenNone) {
    const auto fields = decodeStruct(layout, data);
    std::string text = changedFieldsText(fields);
    return {text.empty() ? whenNone : text, fieldsJson(fields)};
}

DecodedRecord allFields(const StructLayout &layout, const uint8_t *data, bool hideZeroBytes) {
    auto fields = decodeStruct(layout, data);
    std::string text;
    for (const DecodedField &field : fields) {
        if (hideZeroBytes && field.atDefault && field.text == "<>") continue; // all zero
        if (!text.empty()) text += ' ';
        text += field.name + "=" + field.text;
    }
    return {text, fieldsJson(fields)};
}

DecodedRecord idField(const char *name, std::span<const uint8_t> payload) {
    const std::string value = std::to_string(readI16(payload.data()));
    return {std::string(name) + "=" + value, "{\"" + std::string(name) + "\":" + value + "}"};
}

} // namespace

DecodedRecord decodeCharFormat(const uint8_t *format) {
    return changedOnly(charFormatLayout(), format, "(default)");
}
// Tab slots beyond tabCount are left over from earlier stops and mean
// nothing: the text shows the stops in effect as tabs= and any leftovers
// apart, so "tabCount=1 tabs=A,B" no longer reads as two stops.  The JSON
// form keeps every field as decoded.
DecodedRecord decodeParaFormat(const uint8_t *format) {
    auto fields = decodeStruct(paraFormatLayout(), format);
    const std::string json = fieldsJson(fields);
    auto named = [&](std::string_view name) {
        return std::find_if(fields.begin(), fields.end(),
                            [&](const DecodedField &field) { return field.name == name; });
    };
    const auto count = named("tabCount");
    const auto tabs = named("tabs");
    std::string stale;
    if (count != fields.end() && tabs != fields.end()) {
        const int16_t tabCount = readI16(format + offsetof(SdParaFormat, tabCount));
        const bool inRange = tabCount >= 0 && tabCount <= SD_MAX_TAB_STOPS;
        const size_t inEffect = inRange ? static_cast<size_t>(tabCount) : 0;
        std::vector<std::string> slots;
        for (size_t start = 0; !tabs->text.empty();) {
            const size_t comma = tabs->text.find(',', start);
            slots.push_back(tabs->text.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        std::string effective;
        for (size_t slot = 0; slot < slots.size(); ++slot) {
            std::string &target = slot < inEffect ? effective : stale;
            target += (target.empty() ? "" : ",") + slots[slot];
        }
        tabs->text = effective;
        tabs->atDefault = effective.empty();
        // The list of stops in effect gives the count, unless it is out of range.
        count->atDefault = inRange;
    }
    std::string text = changedFieldsText(fields);
    if (!stale.empty()) text += (text.empty() ? "" : " ") + std::string("stale=[") + stale + "]";
    return {text.empty() ? "(default)" : text, json};
}
DecodedRecord decodeFontBody(const uint8_t *body) {
    return allFields(fontBodyLayout(), body, false);
}

DecodedRecord decodeCharDifference(const uint8_t *difference) {
    // A difference has no defaults: every field not zero is shown.
    StructLayout zero = charFormatLayout();
    zero.defaults = nullptr;
    return changedOnly(zero, difference, "(none)");
}
DecodedRecord decodeParaDifference(const uint8_t *difference) {
    StructLayout zero = paraFormatLayout();
    zero.defaults = nullptr;
    return changedOnly(zero, difference, "(none)");
}

DecodedRecord decodeOutputRecord(int16_t type, std::span<const uint8_t> payload) {
    const size_t length = payload.size();
    switch (type) {
    case sdOutGroupBegin:
    case sdOutGroupEnd:
        if (length != 2) return unexpected(payload);
        return idField("kind", payload);
    case sdOutCharStyleBegin:
    case sdOutCharStyleEnd:
        if (length != 2) return unexpected(payload);
        return idField("id", payload);
    case sdOutText:
        return {quoteBytes(asChars(payload)), "{\"text\":" + jsonString(asChars(payload)) + "}"};
    case sdOutCharFormat:
    case sdOutBaseCharFormat:
        if (length != sizeof(SdCharFormat)) return unexpected(payload);
        return decodeCharFormat(payload.data());
    case sdOutParaFormat:
    case sdOutPreStyleParaFormat:
        if (length != sizeof(SdParaFormat)) return unexpected(payload);
        return decodeParaFormat(payload.data());
    case sdOutDocSettings:
        if (length != sizeof(SdDocSettings)) return unexpected(payload);
        return changedOnly(docSettingsLayout(), payload.data(), "(zero)");
    case sdOutMarker108:
    case sdOutMarker109:
    case sdOutMarker1201:
    case sdOutMarker1202:
        if (length != 0) return unexpected(payload);
        return {"", "{}"};
    case sdOutFont:
        if (length != sizeof(SdFontRecord)) return unexpected(payload);
        return allFields(fontRecordLayout(), payload.data(), false);
    case sdOutStyleDefinition:
        if (length != sizeof(SdStyleDefinition)) return unexpected(payload);
        return allFields(styleDefinitionLayout(), payload.data(), true);
    case sdOutStyleRecord: {
        if (length < 2) return unexpected(payload);
        const int16_t inner = readI16(payload.data());
        return decodeInputRecord(inner, payload.subspan(2));
    }
    case sdOutObject: {
        if (length < sizeof(SdObjectHeader)) return unexpected(payload);
        const auto header = decodeStruct(objectHeaderLayout(), payload.data());
        const auto data = payload.subspan(sizeof(SdObjectHeader));
        std::string text;
        for (const DecodedField &field : header)
            text += field.name + "=" + field.text + " ";
        std::string json = fieldsJson(header);
        json.pop_back();
        json += ",\"data\":" + jsonString(hexPairs(asChars(data))) + "}";
        return {text + "data=" + hexBytes(asChars(data)), json};
    }
    default:
        return raw(payload);
    }
}

DecodedRecord decodeInputRecord(int16_t type, std::span<const uint8_t> payload) {
    const std::string name = inputRecordLabel(type);
    DecodedRecord out;
    const std::string typeJson =
        "{\"type\":" + std::to_string(type) + ",\"name\":" + jsonString(name);
    auto rawForm = [&]() {
        out.text = name + (payload.empty() ? "" : " " + hexBytes(asChars(payload)));
        out.json = typeJson + ",\"hex\":" + jsonString(hexPairs(asChars(payload))) + "}";
        return out;
    };
    switch (payloadKindOf(type)) {
    case PayloadKind::None:
        if (!payload.empty()) return rawForm();
        out.text = name;
        out.json = typeJson + "}";
        return out;
    case PayloadKind::Value: {
        if (payload.size() != 4) return rawForm();
        const int32_t value = readI32(payload.data());
        const std::string shown =
            valueShownInHex(type) ? hex32(static_cast<uint32_t>(value)) : std::to_string(value);
        out.text = name + " " + shown;
        out.json = typeJson + ",\"value\":" + std::to_string(value) + "}";
        return out;
    }
    case PayloadKind::TabStop: {
        if (payload.size() != sizeof(SdTabStop)) return rawForm();
        const auto fields = decodeStruct(tabStopLayout(), payload.data());
        std::string text = "position=" + fields[0].text;
        for (size_t i = 1; i < fields.size(); ++i)
            if (!fields[i].atDefault) text += " " + fields[i].name + "=" + fields[i].text;
        out.text = name + " " + text;
        out.json = typeJson + ",\"fields\":" + fieldsJson(fields) + "}";
        return out;
    }
    case PayloadKind::Bytes218: {
        if (payload.size() != 8) return rawForm();
        const auto fields = decodeStruct(paraBytes218Layout(), payload.data());
        const std::string text = changedFieldsText(fields);
        out.text = name + (text.empty() ? "" : " " + text);
        out.json = typeJson + ",\"fields\":" + fieldsJson(fields) + "}";
        return out;
    }
    default:
        return rawForm();
    }
}

DecodedRecord decodeRecordList(std::span<const uint8_t> list) {
    DecodedRecord out;
    std::string items;
    size_t at = 0;
    while (at < list.size()) {
        if (list.size() - at < 4) {
            out.text += (out.text.empty() ? "" : " | ") + std::string("(cut short)");
            break;
        }
        const int16_t type = readI16(&list[at]);
        const int16_t length = readI16(&list[at + 2]);
        if (length < 0 || static_cast<size_t>(length) > list.size() - at - 4) {
            out.text += (out.text.empty() ? "" : " | ") + std::string("(cut short)");
            break;
        }
        const DecodedRecord one =
            decodeInputRecord(type, list.subspan(at + 4, static_cast<size_t>(length)));
        out.text += (out.text.empty() ? "" : " | ") + one.text;
        items += (items.empty() ? "" : ",") + one.json;
        at += 4 + static_cast<size_t>(length);
    }
    out.json = "[" + items + "]";
    return out;
}

} // namespace qvsdm::tools
