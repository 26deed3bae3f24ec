#include "run/record_names.h"

#include "qvsdm.h"

#include <array>
#include <cctype>

namespace qvsdm::tools {
namespace {

struct CodeName {
    int16_t code;
    std::string_view name;
};

// The tables use the header's own constants, so a renumbered code cannot
// leave a stale name behind.
constexpr CodeName kInputNames[] = {
    {sdInGroupBegin, "GroupBegin"},
    {sdInGroupEnd, "GroupEnd"},
    {sdInParaBegin, "ParaBegin"},
    {sdInParaEnd, "ParaEnd"},
    {sdInText, "Text"},
    {sdInCharWord102, "CharWord102"},
    {sdInCharWord103, "CharWord103"},
    {sdInCharSetBits, "CharSetBits"},
    {sdInCharClearBits, "CharClearBits"},
    {sdInCharWord106, "CharWord106"},
    {sdInCharColour107, "CharColour107"},
    {sdInMarker108, "Marker108"},
    {sdInMarker109, "Marker109"},
    {sdInCharStyleRef, "CharStyleRef"},
    {sdInCharStyleEnd, "CharStyleEnd"},
    {sdInCharColour113, "CharColour113"},
    {sdInCharByte114, "CharByte114"},
    {sdInCharByte115, "CharByte115"},
    {sdInParaWord201, "ParaWord201"},
    {sdInParaWord202, "ParaWord202"},
    {sdInParaWord203, "ParaWord203"},
    {sdInParaWord204, "ParaWord204"},
    {sdInParaWord205, "ParaWord205"},
    {sdInParaWord206, "ParaWord206"},
    {sdInTabsClear, "TabsClear"},
    {sdInTabSet, "TabSet"},
    {sdInTabRemove, "TabRemove"},
    {sdInParaWord210, "ParaWord210"},
    {sdInParaWord211, "ParaWord211"},
    {sdInParaAdd203, "ParaAdd203"},
    {sdInParaAdd202, "ParaAdd202"},
    {sdInParaAdd204, "ParaAdd204"},
    {sdInParaStyleRef, "ParaStyleRef"},
    {sdInParaBytes218, "ParaBytes218"},
    {sdInSetWord301, "SetWord301"},
    {sdInSetWord302, "SetWord302"},
    {sdInSetWord303, "SetWord303"},
    {sdInSetWord304, "SetWord304"},
    {sdInSetWord305, "SetWord305"},
    {sdInSetWord306, "SetWord306"},
    {sdInSetWord307, "SetWord307"},
    {sdInSetFlag0, "SetFlag0"},
    {sdInSetFlag1, "SetFlag1"},
    {sdInClearFlag1, "ClearFlag1"},
    {sdInPass400, "Pass400"},
    {sdInPass401, "Pass401"},
    {sdInPass500, "Pass500"},
    {sdInPass600, "Pass600"},
    {sdInData601, "Data601"},
    {sdInFontDeclare, "FontDeclare"},
    {sdInFontUse, "FontUse"},
    {sdInFontResolve, "FontResolve"},
    {sdInFontFill, "FontFill"},
    {sdInStyleDefine, "StyleDefine"},
    {sdInPass1200, "Pass1200"},
    {sdInMarker1201, "Marker1201"},
    {sdInMarker1202, "Marker1202"},
    {sdInPass1300, "Pass1300"},
    {sdInPass1301, "Pass1301"},
    {sdInPass1302, "Pass1302"},
    {sdInObject, "Object"},
};

constexpr CodeName kOutputNames[] = {
    {sdOutGroupBegin, "GroupBegin"},
    {sdOutGroupEnd, "GroupEnd"},
    {sdOutText, "Text"},
    {sdOutCharFormat, "CharFormat"},
    {sdOutMarker108, "Marker108"},
    {sdOutMarker109, "Marker109"},
    {sdOutBaseCharFormat, "BaseCharFormat"},
    {sdOutParaFormat, "ParaFormat"},
    {sdOutCharStyleBegin, "CharStyleBegin"},
    {sdOutCharStyleEnd, "CharStyleEnd"},
    {sdOutPreStyleParaFormat, "PreStyleParaFormat"},
    {sdOutDocSettings, "DocSettings"},
    {sdOutPass400, "Pass400"},
    {sdOutPass401, "Pass401"},
    {sdOutPass500, "Pass500"},
    {sdOutData601, "Data601"},
    {sdOutPass600, "Pass600"},
    {sdOutFont, "Font"},
    {sdOutStyleDefinition, "StyleDefinition"},
    {sdOutStyleRecord, "StyleRecord"},
    {sdOutPass1200, "Pass1200"},
    {sdOutMarker1201, "Marker1201"},
    {sdOutMarker1202, "Marker1202"},
    {sdOutPass1300, "Pass1300"},
    {sdOutPass1301, "Pass1301"},
    {sdOutPass1302, "Pass1302"},
    {sdOutObject, "Object"},
};

constexpr CodeName kQueryNames[] = {
    {sdQueryDiffCharFormat, "DiffCharFormat"},   {sdQueryDiffParaFormat, "DiffParaFormat"},
    {sdQueryColourIndex, "ColourIndex"},         {sdQueryStyleParaFormat, "StyleParaFormat"},
    {sdQueryStyleCharFormat, "StyleCharFormat"}, {sdQueryStyleRecords, "StyleRecords"},
    {sdQueryInterpretRecord, "InterpretRecord"}, {sdQueryApplyStyle, "ApplyStyle"},
    {sdQueryStyleHasPara, "StyleHasPara"},       {sdQueryStyleHasChar, "StyleHasChar"},
    {sdQueryDeclaredFont, "DeclaredFont"},       {sdQueryUsedFont, "UsedFont"},
    {sdQueryNormaliseFont, "NormaliseFont"},     {sdQueryOptionFlag, "OptionFlag"},
};

constexpr CodeName kStatusNames[] = {
    {sdErrDrained, "sdErrDrained"},
    {sdErrDiskFull, "sdErrDiskFull"},
    {sdErrEof, "sdErrEof"},
    {sdErrFileNotFound, "sdErrFileNotFound"},
    {sdErrParam, "sdErrParam"},
    {sdErrPermission, "sdErrPermission"},
    {sdErrNoMemory, "sdErrNoMemory"},
    {sdErrTooDeep, "sdErrTooDeep"},
    {sdErrAlreadyOpen, "sdErrAlreadyOpen"},
    {sdErrBufferTooSmall, "sdErrBufferTooSmall"},
    {sdErrUnknownRecord, "sdErrUnknownRecord"},
    {sdErrUnbalanced, "sdErrUnbalanced"},
    {sdErrNoSuchStyle, "sdErrNoSuchStyle"},
    {sdErrSpoolRead, "sdErrSpoolRead"},
    {sdErrBadFontId, "sdErrBadFontId"},
    {sdErrFontMapRead, "sdErrFontMapRead"},
    {sdErrFontMapFormat, "sdErrFontMapFormat"},
    {sdErrBadListKind, "sdErrBadListKind"},
    {sdErrBadOpen, "sdErrBadOpen"},
    {sdErrNotOpen, "sdErrNotOpen"},
    {sdErrNestedStyle, "sdErrNestedStyle"},
    {sdErrSpoolCreate, "sdErrSpoolCreate"},
    {sdErrSpoolSeek, "sdErrSpoolSeek"},
    {sdErrSpoolWriteHeader, "sdErrSpoolWriteHeader"},
    {sdErrSpoolWriteData, "sdErrSpoolWriteData"},
};

template <size_t N>
std::optional<std::string_view> nameOf(const CodeName (&table)[N], int16_t code) {
    for (const CodeName &entry : table)
        if (entry.code == code) return entry.name;
    return std::nullopt;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <size_t N>
std::optional<int16_t> codeOf(const CodeName (&table)[N], std::string_view name) {
    for (const CodeName &entry : table)
        if (equalIgnoringCase(entry.name, name)) return entry.code;
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> inputRecordName(int16_t type) { return nameOf(kInputNames, type); }
std::optional<std::string_view> outputRecordName(int16_t type) {
    return nameOf(kOutputNames, type);
}
std::optional<std::string_view> queryName(int16_t code) { return nameOf(kQueryNames, code); }
std::optional<std::string_view> statusName(int16_t status) { return nameOf(kStatusNames, status); }
std::optional<int16_t> inputRecordByName(std::string_view name) {
    return codeOf(kInputNames, name);
}
std::optional<int16_t> queryByName(std::string_view name) { return codeOf(kQueryNames, name); }

std::string inputRecordLabel(int16_t type) {
    if (auto name = inputRecordName(type)) return std::string(*name);
    return std::to_string(type);
}
std::string outputRecordLabel(int16_t type) {
    if (auto name = outputRecordName(type)) return std::string(*name);
    return std::to_string(type);
}
std::string statusLabel(int16_t status) {
    std::string out = std::to_string(status);
    if (auto name = statusName(status)) {
        out += ' ';
        out += *name;
    }
    return out;
}

} // namespace qvsdm::tools
