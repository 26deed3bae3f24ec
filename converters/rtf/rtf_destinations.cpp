// The document's tables and the structures around its text: fonts, colours,
// the style sheet, document information, lists, fields, notes and headers.
#include "rtf/rtf_reader_state.h"

#include <algorithm>
#include <cstring>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;

namespace {
// The bytes of a font name the font record holds, without its NUL.
constexpr size_t kMaxFontName = sizeof(SdFontRecord{}.body.name) - 1;
} // namespace

// ---------------------------------------------------------------- fonts

void RtfReader::State::fontTableText(std::string_view utf8) {
    if (!fontPending) return;
    for (char c : utf8) {
        if (c == ';') {
            declarePendingFont();
            return;
        }
        // Kept a little past the record's limit; cut on a character
        // boundary when declared.
        if (fontName.size() < kMaxFontName + 4) fontName.push_back(c);
    }
}

int16_t RtfReader::State::fontEngineId(int32_t number) const {
    auto found = fontIds.find(number);
    if (found != fontIds.end()) return found->second;
    // An undeclared font: its own number, unless that names another font.
    if (number < 0 || number > 32767 || fontIdTaken[static_cast<size_t>(number)]) return -1;
    return static_cast<int16_t>(number);
}

void RtfReader::State::finishFontTable() {
    declarePendingFont();
    defaultFont = fontEngineId(defaultFontNumber);
    fontOfDecoder = -2;
    formatChanged();
    if (droppedFonts > 0)
        warn(tokenOffset, true,
             std::to_string(droppedFonts) + " fonts beyond the " + std::to_string(kMaxFonts) +
                 " the engine can name are not declared: their text is in the default font");
    droppedFonts = 0;
}

void RtfReader::State::declarePendingFont() {
    if (!fontPending) return;
    fontPending = false;
    while (!fontName.empty() && fontName.back() == ' ') fontName.pop_back();
    while (!fontName.empty() && fontName.front() == ' ') fontName.erase(fontName.begin());
    fontName.resize(cutUtf8(fontName, kMaxFontName).size());
    // The font's engine id: a number declared again keeps the one it has.
    auto known = fontIds.find(fontNumber);
    if (known != fontIds.end()) {
        fontRecord.fontId = known->second;
    } else {
        int32_t id = fontNumber;
        if (id < 0 || id > 32767 || fontIdTaken[static_cast<size_t>(id)]) {
            while (nextFreeFontId >= 0 && fontIdTaken[static_cast<size_t>(nextFreeFontId)]) --nextFreeFontId;
            id = nextFreeFontId;
        }
        if (id < 0) {
            ++droppedFonts;
            return;
        }
        fontIdTaken[static_cast<size_t>(id)] = true;
        fontIds.emplace(fontNumber, static_cast<int16_t>(id));
        fontRecord.fontId = static_cast<int16_t>(id);
    }
    FontInfo info;
    info.codePage = fontCodePage;
    info.symbol = symbolFontForName(fontName);
    fonts[fontRecord.fontId] = info;
    fontOfDecoder = -2;

    std::string name = fontName;
    while (!fontAltName.empty() && fontAltName.back() == ';') fontAltName.pop_back();
    if (!fontAltName.empty()) {
        name += '\\';
        name += fontAltName;
        fontRecord.body.alternates = 1;
    }
    copyUtf8(name, fontRecord.body.name, sizeof fontRecord.body.name);
    fontRecord.body.entryLength =
        static_cast<int16_t>(13 + std::strlen(fontRecord.body.name));
    SdFontRecord record = fontRecord;
    out.put(sdInFontDeclare, &record, sizeof record);
    fontAltName.clear();
}

// ---------------------------------------------------------------- colours

void RtfReader::State::colourTableText(std::string_view bytes) {
    for (char c : bytes) {
        if (c != ';') continue;
        uint32_t colour = cv::kAutoColour;
        if (red >= 0 || green >= 0 || blue >= 0)
            colour = (static_cast<uint32_t>(std::max(red, 0)) << 16) |
                     (static_cast<uint32_t>(std::max(green, 0)) << 8) |
                     static_cast<uint32_t>(std::max(blue, 0));
        ++colourEntries;
        if (colours.size() < kMaxColours)
            colours.push_back(colour);
        else
            warnOnce(warnedColours, tokenOffset, false,
                     "more than " + std::to_string(kMaxColours) + " colours: the rest ignored");
        red = green = blue = -1;
    }
}

uint32_t RtfReader::State::colourAt(int32_t index, uint32_t none) {
    if (index >= 0 && static_cast<size_t>(index) >= colours.size() &&
        static_cast<size_t>(index) < colourEntries)
        warnOnce(warnedColourLost, tokenOffset, true,
                 "text uses a colour beyond the first " + std::to_string(kMaxColours) +
                     " of the colour table: it is shown in the automatic colour");
    if (index < 0 || static_cast<size_t>(index) >= colours.size()) return none;
    const uint32_t colour = colours[static_cast<size_t>(index)];
    return colour == cv::kAutoColour ? none : colour;
}

// ---------------------------------------------------------------- styles

void RtfReader::State::beginStyleEntry() {
    styleBeingRead = StyleEntry{};
    GroupState &state = mut();
    state.chars = CharProps{};
    state.para = ParaProps{};
    state.decoration = ParagraphDecoration{};
    state.destination = Destination::StyleEntry;
    state.destinationDepth = depth;
}

void RtfReader::State::endStyleEntry() {
    styleBeingRead.chars = cur().chars;
    styleBeingRead.para = cur().para;
    warnDroppedTabs(styleBeingRead.para);
    while (!styleBeingRead.name.empty() && styleBeingRead.name.back() == ' ')
        styleBeingRead.name.pop_back();
    if (styles.size() >= kMaxStyles) {
        ++droppedStyles;
        return;
    }
    if (styleBeingRead.type == cv::kParagraphStyle &&
        (cur().decoration.set != 0 || styleBeingRead.basedOn >= 0) &&
        !styleDecorations.contains(styleBeingRead.number))
        styleDecorations.emplace(styleBeingRead.number,
                                 std::pair(cur().decoration, styleBeingRead.basedOn));
    styles.push_back(std::move(styleBeingRead));
    styleBeingRead = StyleEntry{};
}

void RtfReader::State::finishStyleSheet() {
    if (styleSheetDone) return; // one style table per document
    styleSheetDone = true;
    if (droppedStyles > 0)
        warn(tokenOffset, true,
             std::to_string(droppedStyles) + " styles beyond the " + std::to_string(kMaxStyles) +
                 " the engine holds are dropped");
    // Ids: paragraph styles keep their number; character and table styles
    // whose number a paragraph style has take a free one.
    std::vector<bool> used(32768, false);
    std::unordered_map<int32_t, size_t> paraIndex, charIndex, tableIndex;
    auto inRange = [](int32_t number) { return number >= 0 && number <= 32767; };
    for (size_t i = 0; i < styles.size(); ++i) {
        StyleEntry &style = styles[i];
        if (style.type == cv::kParagraphStyle && inRange(style.number) &&
            !used[static_cast<size_t>(style.number)]) {
            used[static_cast<size_t>(style.number)] = true;
            style.engineId = static_cast<int16_t>(style.number);
            paraIndex[style.number] = i;
        } else {
            style.engineId = -1;
        }
    }
    int32_t nextFree = 32767;
    for (size_t i = 0; i < styles.size(); ++i) {
        StyleEntry &style = styles[i];
        if (style.engineId >= 0) continue;
        // A paragraph style here has a number out of the ids' range, or is
        // a duplicate of one kept.
        auto &index = style.type == cv::kParagraphStyle   ? paraIndex
                      : style.type == cv::kCharacterStyle ? charIndex
                                                          : tableIndex;
        if (index.count(style.number) != 0) continue; // a duplicate
        int32_t id = style.number;
        if (!inRange(id) || used[static_cast<size_t>(id)]) {
            while (nextFree >= 0 && used[static_cast<size_t>(nextFree)]) --nextFree;
            if (nextFree < 0) continue;
            id = nextFree;
        }
        used[static_cast<size_t>(id)] = true;
        style.engineId = static_cast<int16_t>(id);
        index[style.number] = i;
    }
    auto lookUp = [&](const StyleEntry &style, int32_t number) -> const StyleEntry * {
        auto &index = style.type == cv::kParagraphStyle ? paraIndex
                      : style.type == cv::kCharacterStyle ? charIndex
                                                          : tableIndex;
        auto found = index.find(number);
        return found == index.end() ? nullptr : &styles[found->second];
    };
    // A based-on chain that loops is cut where it comes back: at the first
    // of the loop's members in the sheet.  A style whose chain only leads
    // into a loop keeps its base.
    std::vector<const StyleEntry *> parent(styles.size(), nullptr);
    for (size_t i = 0; i < styles.size(); ++i) {
        if (styles[i].engineId < 0 || styles[i].basedOn < 0) continue;
        const StyleEntry *base = lookUp(styles[i], styles[i].basedOn);
        if (base == &styles[i]) base = nullptr;
        parent[i] = base;
    }
    for (size_t i = 0; i < styles.size(); ++i) {
        size_t steps = 0;
        for (const StyleEntry *p = parent[i]; p != nullptr && ++steps <= styles.size();
             p = parent[static_cast<size_t>(p - styles.data())]) {
            if (p == &styles[i]) {
                parent[i] = nullptr;
                break;
            }
        }
    }
    // Based-on styles after their bases.
    std::vector<uint8_t> done(styles.size(), 0);
    std::vector<size_t> order;
    order.reserve(styles.size());
    for (size_t i = 0; i < styles.size(); ++i) {
        std::vector<size_t> chain;
        for (size_t j = i; !done[j];) {
            chain.push_back(j);
            done[j] = 1;
            if (parent[j] == nullptr) break;
            j = static_cast<size_t>(parent[j] - styles.data());
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) order.push_back(*it);
    }
    if (out.groupDepth() >= EngineOutput::kMaxGroupDepth) return;
    for (size_t i : order) {
        const StyleEntry &style = styles[i];
        if (style.engineId < 0) continue;
        SdStyleDefinition definition{};
        definition.styleId = style.engineId;
        definition.styleType = style.type;
        const bool root = parent[i] == nullptr;
        if (!root) {
            definition.styleFlags = SD_STYLE_FLAG_BASED_ON;
            definition.basedOn = parent[i]->engineId;
        } else if (style.type != cv::kParagraphStyle) {
            // A character style adds to the text's format instead of
            // replacing it: its records are applied, not a captured format.
            definition.styleFlags = SD_STYLE_FLAG_LISTED;
        }
        cv::StyleCarried carried{};
        const StyleEntry *next = style.next >= 0 ? lookUp(style, style.next) : nullptr;
        carried.nextStyleId = next != nullptr ? next->engineId : -1;
        carried.flags = style.flags;
        // A heading style says so by its outline level; one that names none
        // but is a word processor's built-in heading (\s1..\s9 on Normal,
        // followed by Normal) is a heading of its number.
        int outlineLevel = style.para.outlineLevel;
        if (outlineLevel < 0 && style.type == cv::kParagraphStyle && style.number >= 1 &&
            style.number <= cv::kMaxOutlineLevel + 1 && style.basedOn == 0 && style.next == 0)
            outlineLevel = style.number - 1;
        cv::setStyleOutlineLevel(carried, outlineLevel);
        copyUtf8(style.name, carried.name, sizeof carried.name);
        std::memcpy(definition.carried, &carried, sizeof carried);
        if (!out.putValue(sdInGroupBegin, sdGroupStyleDefinition)) return;
        out.put(sdInStyleDefine, &definition, sizeof definition);
        // What a based-on style inherits, as the engine applies its base.
        SdParaFormat basePara = engineDefaultParaFormat();
        if (!root) {
            SdCharFormat baseChars = plainCharFormat(defaultFont);
            int16_t baseId = parent[i]->engineId;
            if (options.engine.query(sdQueryApplyStyle, &baseId, &basePara, &baseChars) < 0)
                basePara = engineDefaultParaFormat();
        }
        putStyleProperties(out, style.chars, style.para, root && style.type == cv::kParagraphStyle,
                           defaultFont, root ? nullptr : &basePara);
        out.putValue(sdInGroupEnd, sdGroupStyleDefinition);
        if (out.failed()) return;
        if (style.type == cv::kParagraphStyle) {
            definedParaStyles[static_cast<size_t>(style.engineId)] = true;
            paraStyleIds[style.number] = style.engineId;
            if (style.chars.set != 0 || style.chars.attributesSet != 0)
                paraStyleOwnChars[style.engineId] = style.chars;
        }
        else if (style.type == cv::kCharacterStyle)
            charStyleIds[style.number] = style.engineId;
    }
    paraStyleFormats.clear();
    charFormatCache.clear();
    formatChanged();
    styles.clear();
    styles.shrink_to_fit();
}

int32_t RtfReader::State::paraStyleEngineId(int32_t number) const {
    auto found = paraStyleIds.find(number);
    return found == paraStyleIds.end() ? -1 : found->second;
}

// ---------------------------------------------------------------- info

void RtfReader::State::finishInfoItem() {
    std::string key;
    switch (static_cast<Keyword>(cur().infoKey)) {
    case Keyword::kTitle: key = "title"; break;
    case Keyword::kSubject: key = "subject"; break;
    case Keyword::kAuthor: key = "author"; break;
    case Keyword::kManager: key = "manager"; break;
    case Keyword::kCompany: key = "company"; break;
    case Keyword::kOperator: key = "operator"; break;
    case Keyword::kCategory: key = "category"; break;
    case Keyword::kKeywords: key = "keywords"; break;
    case Keyword::kComment: key = "comment"; break;
    case Keyword::kDoccomm: key = "doccomm"; break;
    case Keyword::kHlinkbase: key = "hlinkbase"; break;
    case Keyword::kCreatim: key = "created"; break;
    case Keyword::kRevtim: key = "revised"; break;
    case Keyword::kPrintim: key = "printed"; break;
    default: return;
    }
    std::string value;
    if (cur().destination == Destination::InfoDate) {
        // A date without year, month and day (an empty {\creatim}) is none.
        if (dateParts[0] == 0 && dateParts[1] == 0 && dateParts[2] == 0) return;
        FieldDate &date = key == "created" ? facts.created : key == "revised" ? facts.revised : facts.printed;
        date = FieldDate{dateParts[0], dateParts[1], dateParts[2], dateParts[3], dateParts[4], 0};
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", dateParts[0], dateParts[1],
                      dateParts[2], dateParts[3], dateParts[4]);
        value = text;
    } else {
        value = collected;
    }
    if (value.empty()) return;
    std::string *fact = key == "title"      ? &facts.title
                        : key == "subject"  ? &facts.subject
                        : key == "author"   ? &facts.author
                        : key == "keywords" ? &facts.keywords
                        : key == "comment" || key == "doccomm" ? &facts.comment
                        : key == "operator" ? &facts.operatorName
                        : key == "company"  ? &facts.company
                        : key == "manager"  ? &facts.manager
                        : key == "category" ? &facts.category
                                            : nullptr;
    if (fact != nullptr && (fact->empty() || key != "doccomm")) *fact = value;
    std::string text = key;
    text.push_back('\0');
    text += value;
    out.putEvent(cv::kEventDocumentInfo, 0, 0, 0, text);
}

// ---------------------------------------------------------------- lists

void RtfReader::State::finishListLevel() {
    if (!(cur().para.set & kParaLeft)) levelBeingRead.indent = 0;
    if (listBeingRead.levels.size() < 9) listBeingRead.levels.push_back(levelBeingRead);
}

void RtfReader::State::finishList() {
    if (lists.size() >= kMaxLists) {
        warnOnce(warnedLists, tokenOffset, true,
                 "more than 20000 lists: the rest are not defined, their paragraphs are no list items");
        return;
    }
    lists.push_back(std::move(listBeingRead));
    listBeingRead = ListDefinition{};
}

void RtfReader::State::finishListOverride() {
    // The levels of the list as its \ls number names them, which is what
    // paragraphs carry; put override by override, so a refill can end
    // between them.
    // Numbered as paragraphs' \ls are: saturated to a 16-bit word.
    const int32_t number = clampToWord(overrideNumber);
    if (definedOverrides.size() < kMaxLists) definedOverrides.insert(number);
    for (const ListDefinition &list : lists) {
        if (list.id != overrideListId) continue;
        for (size_t level = 0; level < list.levels.size(); ++level) {
            cv::StructureEvent event{};
            event.kind = cv::kEventListLevel;
            event.a = number;
            event.b = static_cast<int32_t>(level);
            event.listLevel.format = list.levels[level].format;
            event.listLevel.startAt = clampToWord(list.levels[level].startAt);
            event.listLevel.indent = clampToWord(list.levels[level].indent);
            event.listLevel.startAtFull = list.levels[level].startAt;
            event.listLevel.indentFull = list.levels[level].indent;
            out.putStructure(event);
        }
        break;
    }
}

void RtfReader::State::finishListOverrideTable() {
    lists.clear();
    lists.shrink_to_fit();
}

void RtfReader::State::finishNumberingProps() {
    // Old-style lists get ids of their own, one per kind of numbering.
    const int64_t key = (static_cast<int64_t>(numbering.level) << 40) |
                        (static_cast<int64_t>(numbering.format & 0xFF) << 32) |
                        static_cast<uint32_t>(numbering.startAt);
    int16_t id = 0;
    auto found = numberingIds.find(key);
    if (found != numberingIds.end()) {
        id = found->second;
    } else if (numberingIds.size() >= kMaxLists) {
        warnOnce(warnedLists, tokenOffset, true,
                 "more than 20000 kinds of old-style numbering: the rest are no list items");
    } else {
        id = nextNumberingId++;
        numberingIds.emplace(key, id);
        cv::StructureEvent event{};
        event.kind = cv::kEventListLevel;
        event.a = id;
        event.b = numbering.level >= 1 && numbering.level <= 9 ? numbering.level - 1 : 0;
        event.listLevel.format = numbering.format;
        event.listLevel.startAt = clampToWord(numbering.startAt);
        event.listLevel.indent = clampToWord(numbering.indent);
        event.listLevel.startAtFull = numbering.startAt;
        event.listLevel.indentFull = numbering.indent;
        out.putStructure(event);
    }
    if (id == 0) return;
    numberingResult = true; // applied to the enclosing group once this one closes
    numberingListId = id;
    numberingLevel = static_cast<uint8_t>(
        numbering.level >= 1 && numbering.level <= 9 ? numbering.level - 1 : 0);
}

// ---------------------------------------------------------------- fields

namespace {
// The quoted or bare argument after position `at`.
std::string_view argumentAt(std::string_view text, size_t &at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) return {};
    if (text[at] == '"') {
        const size_t start = ++at;
        while (at < text.size() && text[at] != '"') ++at;
        const std::string_view value = text.substr(start, at - start);
        if (at < text.size()) ++at;
        return value;
    }
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return text.substr(start, at - start);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}
} // namespace

void RtfReader::State::finishFieldInstruction() {
    if (fields.empty() || droppedFieldDepth != 0) return;
    FieldFrame &field = fields.back();
    field.instruction = collected;
    std::string_view text = field.instruction;
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    text.remove_prefix(at);
    if (startsWithNoCase(text, "SYMBOL")) {
        // SYMBOL code [\\f "font"] [\\a | \\u ...]: the character in that font.
        at = 6;
        const std::string_view codeText = argumentAt(text, at);
        int32_t code = 0;
        for (char c : codeText) {
            if (c < '0' || c > '9' || code > 0x10FFFF) break;
            code = code * 10 + (c - '0');
        }
        std::string symbolFontName;
        bool unicode = false;
        while (at < text.size()) {
            const std::string_view argument = argumentAt(text, at);
            if (argument.empty()) break;
            if (argument == "\\f") symbolFontName = argumentAt(text, at);
            if (argument == "\\u") unicode = true;
        }
        const SymbolFont font = symbolFontForName(symbolFontName);
        char32_t mapped = 0;
        if (!unicode && font != SymbolFont::None && code < 256) {
            mapped = symbolToUnicode(font, static_cast<uint8_t>(code));
        } else if (font != SymbolFont::None && code >= 0xF020 && code <= 0xF0FF &&
                   symbolToUnicode(font, static_cast<uint8_t>(code - 0xF000)) != 0) {
            // The glyph's private-use code point, as \u gives it.
            mapped = symbolToUnicode(font, static_cast<uint8_t>(code - 0xF000));
        } else if (!unicode && code >= 128 && code < 256) {
            // A byte of the document's code page.
            std::string utf8;
            CodePageDecoder &pageDecoder = decoderFor(documentCodePage);
            warnIfUnknownCodePage(pageDecoder);
            pageDecoder.feed(static_cast<uint8_t>(code), utf8);
            pageDecoder.flush(utf8);
            if (!utf8.empty()) field.symbolText = utf8;
        } else if (code > 0 && code <= 0x10FFFF) {
            mapped = static_cast<char32_t>(code);
        }
        field.symbol = mapped;
        return;
    }
    if (startsWithNoCase(text, "MACROBUTTON")) {
        // MACROBUTTON macro display text: the text shows when there is no result.
        at = 11;
        argumentAt(text, at); // the macro's name
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::string_view display = text.substr(at);
        while (!display.empty() && (display.back() == ' ' || display.back() == '\t'))
            display.remove_suffix(1);
        field.symbolText = display;
        return;
    }
    if (!startsWithNoCase(text, "HYPERLINK")) {
        field.computed = computedFieldText(text, facts, currentDate());
        return;
    }
    at = 9;
    std::string target;
    while (at < text.size()) {
        const std::string_view argument = argumentAt(text, at);
        if (argument.empty()) break;
        if (argument == "\\l") {
            const std::string_view anchor = argumentAt(text, at);
            target += '#';
            target += anchor;
        } else if (argument.size() == 2 && argument[0] == '\\') {
            // \o "tip", \t "frame", \m, \n: switches with or without an argument
            if (argument[1] == 'o' || argument[1] == 't') argumentAt(text, at);
        } else if (target.empty()) {
            target = argument;
        }
    }
    // A script address is no link.
    std::string scheme;
    for (char c : target) {
        if (c == ' ' || c == '\t') continue;
        if (c == ':') break;
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        if (scheme.size() > 16) break;
    }
    if (scheme == "javascript" || scheme == "vbscript") target.clear();
    field.target = target;
}

const FieldDate &RtfReader::State::currentDate() {
    if (!fieldNowKnown) {
        fieldNow = currentFieldDate(options.fieldTime);
        fieldNowKnown = true;
    }
    return fieldNow;
}

// ---------------------------------------------------------------- notes, headers

void RtfReader::State::beginSubDocument(bool note, int32_t headerKind) {
    if (subDocuments.size() >= kMaxSubDocuments) {
        warnOnce(warnedSubDocuments, tokenOffset, true,
                 "notes and headers nested more than 1000 deep: the inner ones are dropped");
        skipGroup();
        return;
    }
    SubDocument sub;
    sub.groupDepth = depth;
    sub.note = note;
    sub.headerKind = headerKind;
    if (note) prepareContent(); // the note's mark is where it stands
    if (!note && sectionBreakPending && contexts.size() == 1) {
        // A header or footer belongs to the new section: the break comes first.
        sectionBreakPending = false;
        out.putEvent(cv::kEventSectionBreak, 0, sectionColumns, sectionStart);
    }
    if (out.failed()) return;
    subDocuments.push_back(sub);
    if (!note) startSubDocument();
}

void RtfReader::State::startSubDocument() {
    SubDocument &sub = subDocuments.back();
    sub.begun = true;
    if (!out.canOpenGroup()) {
        warnOnce(warnedEngineDepth, tokenOffset, false,
                 "notes and headers nest too deep: the inner ones are put inline");
        sub.engineGroup = false;
        return;
    }
    if (sub.note)
        out.putEvent(cv::kEventNoteBegin, 0, sub.endnote ? 2 : 1);
    else
        out.putEvent(cv::kEventHeaderFooterBegin, 0, sub.headerKind, sectionTitlePage ? 1 : 0);
    out.beginGroup(sub.note ? cv::kGroupNote : cv::kGroupHeaderFooter);
    sub.engineGroup = true;
    contexts.emplace_back();
    // A note in a table cell is no part of the table.
    mut().para.tableDepth = 0;
}

void RtfReader::State::endSubDocument() {
    if (subDocuments.empty()) return;
    if (!subDocuments.back().begun) startSubDocument();
    const SubDocument sub = subDocuments.back();
    if (!sub.engineGroup) {
        subDocuments.pop_back();
        return;
    }
    endParagraph();
    closeTablesAbove(0);
    subDocuments.pop_back();
    contexts.pop_back();
    out.endGroup(sub.note ? cv::kGroupNote : cv::kGroupHeaderFooter);
    // The level of the paragraph around the note has the formats it had:
    // the engine keeps them through the group.
    out.putEvent(sub.note ? cv::kEventNoteEnd : cv::kEventHeaderFooterEnd, 0,
                 sub.note ? 0 : sub.headerKind);
}

} // namespace qvsdm::rtf
