// The reader's driving loop, its group stack and the text path: tokens in,
// paragraphs out, within the refill budget.
#include "rtf/rtf_reader_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;

RtfReader::State::State(io::ByteSource &source, ReaderOptions readerOptions)
    : lexer(source), options(std::move(readerOptions)) {
    contexts.emplace_back();
    defaultParaFormat = engineDefaultParaFormat();
    definedParaStyles.assign(32768, false);
    scratch.reserve(64);
}

// ---------------------------------------------------------------- diagnostics

void RtfReader::State::warn(uint64_t offset, bool lost, std::string message) {
    ++warnings;
    if (lost) ++lostWarnings;
    if (options.onWarning) {
        Diagnostic diagnostic;
        diagnostic.offset = offset;
        diagnostic.lostContent = lost;
        diagnostic.message = std::move(message);
        options.onWarning(diagnostic);
    }
}

void RtfReader::State::fail(int code, uint64_t offset, std::string message) {
    if (failure != 0) return;
    failure = code;
    error.offset = offset;
    error.lostContent = true;
    error.message = std::move(message);
}

// ---------------------------------------------------------------- driving

bool RtfReader::State::safePoint() const { return openParagraphs == 0 && !picture.active; }

int RtfReader::State::putNext() {
    if (failure != 0) return failure;
    if (out.failed()) return out.status();
    if (finished) return 1;
    out.resetBudget();
    out.resetPutCount();
    if (!started) {
        started = true;
        if (!lexer.checkSignature()) {
            if (lexer.readFailed())
                fail(RtfReader::kReadFailed, lexer.offset(), "the input could not be read");
            else
                fail(RtfReader::kNotRtf, lexer.offset(),
                     "the input is not RTF: it does not start with {\\rtf or a group's control word");
            return failure;
        }
    }
    while (!finished) {
        if (out.failed() || failure != 0) break;
        if (out.outputPut() && out.bytesPut() >= options.refillBudget && safePoint()) break;
        const Token token = lexer.next();
        step(token);
        if (rootClosed && !finished) finishAtRootEnd();
    }
    if (failure != 0) return failure;
    if (out.failed()) {
        fail(out.status(), tokenOffset,
             "the engine refused a record (status " + std::to_string(out.status()) + ")");
        return out.status();
    }
    // Records put without output (settings, formats at the very end) give
    // the writer nothing: the document is then done.
    if (out.outputPut()) return 0;
    return 1;
}

void RtfReader::State::step(const Token &token) {
    tokenOffset = token.offset;
    if (!subDocuments.empty() && !subDocuments.back().begun) {
        // A note's kind shows in the word right after \footnote.
        if (token.kind == TokenKind::ControlWord && token.name == "ftnalt") {
            subDocuments.back().endnote = true;
            return;
        }
        if (token.kind != TokenKind::GroupClose) startSubDocument();
    }
    switch (token.kind) {
    case TokenKind::GroupOpen:
        ignorableNext = false;
        openGroup();
        return;
    case TokenKind::GroupClose:
        ignorableNext = false;
        closeGroup(token.offset);
        return;
    case TokenKind::ControlWord:
        controlWord(token);
        ignorableNext = false;
        return;
    case TokenKind::ControlSymbol:
        if (token.symbol == '*') {
            ignorableNext = true;
            return;
        }
        ignorableNext = false;
        controlSymbol(token.symbol);
        return;
    case TokenKind::HexByte:
        ignorableNext = false;
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (cur().destination == Destination::Picture) return;
        textByte(token.byte);
        return;
    case TokenKind::Text:
        ignorableNext = false;
        textRun(token.text);
        return;
    case TokenKind::ReadError:
        fail(RtfReader::kReadFailed, token.offset, "reading the input failed");
        return;
    case TokenKind::End:
        if (input == &lexer) finishDocument(); // a replay's end is not the document's
        return;
    }
}

void RtfReader::State::finishAtRootEnd() {
    // Only white space and NUL padding may follow quietly.
    for (;;) {
        const Token token = lexer.next();
        if (token.kind == TokenKind::End) break;
        if (token.kind == TokenKind::ReadError) {
            fail(RtfReader::kReadFailed, token.offset, "reading the input failed");
            return;
        }
        if (token.kind == TokenKind::Text &&
            token.text.find_first_not_of(std::string_view(" \t\r\n\0", 5)) == std::string_view::npos)
            continue;
        warn(token.offset, false, "input after the document's closing brace is ignored");
        break;
    }
    finishDocument();
}

void RtfReader::State::finishDocument() {
    if (finished) return;
    if (lexer.badHexCount() > 0)
        warn(lexer.offset(), false,
             std::to_string(lexer.badHexCount()) + " \\' escapes without two hex digits ignored");
    if (depth > 0)
        warn(lexer.offset(), false,
             "the input ended inside " + std::to_string(depth) +
                 " unclosed group(s): closed at the end");
    while (depth > 0 && !out.failed()) closeGroup(lexer.offset());
    // Whatever the body still has open ends with it.
    while (contexts.size() > 1 && !out.failed()) endSubDocument();
    if (!out.failed()) endParagraph();
    if (!out.failed()) closeTablesAbove(0);
    if (!out.failed() && sectionBreakPending) out.putEvent(cv::kEventSectionBreak, 0, sectionColumns);
    sectionBreakPending = false;
    finished = true;
}

// ---------------------------------------------------------------- groups

GroupState &RtfReader::State::mut() {
    if (depth > 0 && (saved.empty() || saved.back().depth != depth)) {
        if (saved.size() < kMaxSavedGroups) {
            saved.push_back(SavedGroup{depth, current});
        } else {
            warnOnce(warnedSaved, tokenOffset, true,
                     "more than " + std::to_string(kMaxSavedGroups) +
                         " nested groups change formatting: later ones are not undone at "
                         "their end");
        }
    }
    return current;
}

void RtfReader::State::beginDestination(Destination destination) {
    GroupState &state = mut();
    state.destination = destination;
    state.destinationDepth = depth;
}

void RtfReader::State::openGroup() {
    pendingSkip = 0;
    if (depth == std::numeric_limits<uint64_t>::max()) return;
    ++depth;
    if (depth == 10'000)
        warnOnce(warnedDepth, tokenOffset, false, "groups nest more than 10000 deep");
    switch (cur().destination) {
    case Destination::StyleSheet:
        beginStyleEntry();
        break;
    case Destination::Upr:
        beginDestination(Destination::UprChild);
        break;
    default:
        break;
    }
}

void RtfReader::State::closeGroup(uint64_t offset) {
    pendingSkip = 0;
    if (depth == 0) {
        warnOnce(warnedExtraBrace, offset, false, "a '}' without its '{' ignored");
        return;
    }
    if (cur().destinationDepth == depth) {
        switch (cur().destination) {
        case Destination::Picture: endPicture(); break;
        case Destination::FontTable: declarePendingFont(); break;
        case Destination::FontAltName: fontAltName = collected; break;
        case Destination::StyleEntry: endStyleEntry(); break;
        case Destination::StyleSheet: finishStyleSheet(); break;
        case Destination::InfoText:
        case Destination::InfoDate: finishInfoItem(); break;
        case Destination::FieldInstruction: finishFieldInstruction(); break;
        case Destination::ListLevel: finishListLevel(); break;
        case Destination::List: finishList(); break;
        case Destination::ListOverride: finishListOverride(); break;
        case Destination::ListOverrideTable: finishListOverrideTable(); break;
        // The events are put once the group's own properties (a \pard
        // inside \listtext, say) are gone: the paragraph they begin is the
        // enclosing one.
        case Destination::ListText:
            if (!collected.empty()) {
                deferredEvent = cv::kEventListText;
                deferredText = collected;
            }
            break;
        case Destination::NumberingProps: finishNumberingProps(); break;
        case Destination::Bookmark:
            if (!collected.empty()) {
                deferredEvent = cv::kEventBookmark;
                deferredText = collected;
            }
            break;
        default: break;
        }
        collected.clear();
    } else if (cur().destination == Destination::FontTable && fontPending && fontEntryDepth == depth) {
        // A font entry in a group of its own ends with the group.
        declarePendingFont();
    }
    if (!fields.empty() && fields.back().groupDepth == depth) {
        FieldFrame &field = fields.back();
        if ((field.symbol != 0 || !field.symbolText.empty()) && !field.hadResult &&
            cur().destination == Destination::Body) {
            // A SYMBOL or MACROBUTTON field with no result shows its text.
            const char32_t symbol = field.symbol;
            const std::string symbolText = field.symbolText;
            field.symbol = 0;
            field.symbolText.clear();
            if (symbol != 0) {
                emitCodePoint(symbol);
            } else {
                instructionText = true;
                bodyText(symbolText);
                instructionText = false;
            }
        }
        if (field.linkOpen && ctx().open) putEvent(cv::kEventLinkEnd);
        fields.pop_back();
    }
    if (!subDocuments.empty() && subDocuments.back().groupDepth == depth) endSubDocument();
    if (shapeResultDepth == depth) shapeResultDepth = 0;
    if (shppictDepth == depth) {
        shppictDepth = 0;
        shppictSeen = true;
    }
    if (shapeDepth == depth) {
        shapeDepth = 0;
        shapePictureSeen = false;
        if (!shapeHadResult && !shapeText.empty()) replayShapeText();
        shapeText.clear();
        shapeHadResult = false;
    }
    if (!saved.empty() && saved.back().depth == depth) {
        current = saved.back().state;
        saved.pop_back();
    }
    --depth;
    {
        // The character style the closed group set ends with it, even when
        // no more text follows in the paragraph.
        ParagraphContext &c = ctx();
        if (c.open && c.engineCharStyle >= 0 && c.engineCharStyle != cur().charStyle) {
            out.putValue(sdInCharStyleEnd, c.engineCharStyle);
            c.engineCharStyle = -1;
            c.charKnown = false;
        }
    }
    if (deferredEvent != cv::kEventNone) {
        const cv::EventKind kind = deferredEvent;
        deferredEvent = cv::kEventNone;
        prepareContent();
        putEvent(kind, 0, deferredText);
        deferredText.clear();
    }
    if (numberingResult) {
        numberingResult = false;
        GroupState &state = mut();
        state.para.listId = numberingListId;
        state.para.listLevel = numberingLevel;
        state.para.set |= kParaListId | kParaListLevel;
    }
    // A document ends with its root group, as word processors read it:
    // what follows (another document pasted after it, mail trailers,
    // padding) is not its content.  A headerless fragment reads on through
    // its groups.
    if (depth == 0 && input == &lexer && !lexer.headerless()) rootClosed = true;
}

void RtfReader::State::skipGroup() {
    // Read and drop tokens to the end of the group we are in, raw bytes of
    // \bin included; the group's own end is then closed as usual.
    uint64_t open = 1;
    for (;;) {
        const Token token = input->next();
        switch (token.kind) {
        case TokenKind::GroupOpen: ++open; break;
        case TokenKind::GroupClose:
            if (--open == 0) {
                closeGroup(token.offset);
                return;
            }
            break;
        case TokenKind::ControlWord:
            if (token.name == "bin" && token.hasParameter && token.parameter > 0) {
                const uint64_t want = static_cast<uint64_t>(token.parameter);
                if (input->skipRaw(want) < want)
                    warn(token.offset, false, "\\bin runs past the end of the input");
            }
            break;
        case TokenKind::ReadError:
            fail(RtfReader::kReadFailed, token.offset, "reading the input failed");
            return;
        case TokenKind::End:
            if (input == &lexer) finishDocument();
            return;
        default: break;
        }
    }
}

void RtfReader::State::replayShapeText() {
    // The text box's group, read again from memory as the document's text.
    std::string text = "{";
    text += shapeText;
    shapeText.clear();
    io::MemorySource source(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t *>(text.data()), text.size()));
    auto replay = std::make_unique<Lexer>(source);
    Lexer *outer = input;
    input = replay.get();
    replayingShapeText = true;
    const uint64_t startDepth = depth;
    // The box's paragraphs stand apart from the one the shape is anchored in.
    endParagraph();
    bool opened = false;
    while (failure == 0 && !out.failed()) {
        Token token = input->next();
        if (token.kind == TokenKind::End || token.kind == TokenKind::ReadError) break;
        if (token.kind == TokenKind::GroupClose && depth == startDepth) continue;
        // The box's last paragraph ends with the box, in its own format.
        if (token.kind == TokenKind::GroupClose && depth == startDepth + 1) endParagraph();
        token.offset = shapeTextOffset;
        step(token);
        if (!opened) {
            opened = true;
            beginDestination(Destination::Body); // whatever encloses the shape
        }
    }
    while (depth > startDepth && !out.failed()) closeGroup(shapeTextOffset);
    input = outer;
    replayingShapeText = false;
}

// ---------------------------------------------------------------- text

CodePageDecoder &RtfReader::State::decoderFor(int codePage) {
    auto found = decoders.find(codePage);
    if (found != decoders.end()) return *found->second;
    auto made = std::make_unique<CodePageDecoder>(codePage);
    CodePageDecoder &decoderRef = *made;
    decoders.emplace(codePage, std::move(made));
    return decoderRef;
}

void RtfReader::State::refreshFont() {
    const int32_t font = (cur().chars.set & kCharFont) ? cur().chars.font : defaultFont;
    if (font == fontOfDecoder && decoder != nullptr) return;
    fontOfDecoder = font;
    auto found = fonts.find(font);
    fontInfo = found == fonts.end() ? nullptr : &found->second;
    const int codePage =
        fontInfo != nullptr && fontInfo->codePage != 0 ? fontInfo->codePage : documentCodePage;
    decoder = &decoderFor(codePage);
}

void RtfReader::State::textByte(uint8_t byte) {
    if (pendingHighSurrogate >= 0) {
        pendingHighSurrogate = -1;
        emitCodePoint(0xFFFD); // a high surrogate without its low half
    }
    const Destination destination = cur().destination;
    if (destination == Destination::FontTable) {
        // Font names are in the font's own code page.
        const int codePage = fontCodePage != 0 ? fontCodePage : documentCodePage;
        scratch.clear();
        decoderFor(codePage).feed(byte, scratch);
        fontTableText(scratch);
        return;
    }
    if (destination == Destination::ColourTable) {
        const char c = static_cast<char>(byte);
        colourTableText(std::string_view(&c, 1));
        return;
    }
    refreshFont();
    scratch.clear();
    if (byte < 0x20 && (fontInfo == nullptr || fontInfo->symbol == SymbolFont::None)) {
        // Control characters are no text (a tab is one as \'09 too).
        if (byte == '\t') emitUtf8("\t");
        return;
    }
    if (fontInfo != nullptr && fontInfo->symbol != SymbolFont::None) {
        const char32_t mapped = symbolToUnicode(fontInfo->symbol, byte);
        if (mapped != 0) {
            appendUtf8(mapped, scratch);
        } else {
            decoder->feed(byte, scratch);
        }
    } else {
        if (lastDecoder != nullptr && lastDecoder != decoder) lastDecoder->flush(scratch);
        lastDecoder = decoder;
        const size_t before = scratch.size();
        decoder->feed(byte, scratch);
        // Nothing came out: a lead byte waits for its trail, which may be a
        // plain ASCII byte.
        leadBytePending = scratch.size() == before;
    }
    if (!scratch.empty()) emitUtf8(scratch); // nothing on the way decodes into scratch
}

void RtfReader::State::textRun(std::string_view bytes) {
    const Destination destination = cur().destination;
    switch (destination) {
    case Destination::Picture:
        if (pendingSkip > 0) {
            const size_t n = std::min<size_t>(pendingSkip, bytes.size());
            pendingSkip -= static_cast<uint32_t>(n);
            bytes.remove_prefix(n);
        }
        pictureHex(bytes);
        return;
    case Destination::Body: break;
    case Destination::ShapeInstruction:
    case Destination::Upr:
    case Destination::StyleSheet:
    case Destination::ListTable:
    case Destination::List:
    case Destination::ListLevel:
    case Destination::ListOverrideTable:
    case Destination::ListOverride:
    case Destination::NumberingProps:
    case Destination::Info:
    case Destination::InfoDate:
    case Destination::NestTableProps:
        return; // no text here
    case Destination::UprChild:
        skipGroup(); // not the \*\ud part
        return;
    default:
        for (char c : bytes) {
            if (pendingSkip > 0) {
                --pendingSkip;
                continue;
            }
            textByte(static_cast<uint8_t>(c));
        }
        return;
    }

    // The body's text: the hot path.
    refreshFont();
    const bool plainAscii = fontInfo == nullptr || fontInfo->symbol == SymbolFont::None;
    bool prepared = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (pendingSkip > 0) {
            --pendingSkip;
            continue;
        }
        if (plainAscii && byte >= 0x20 && byte < 0x7F && !leadBytePending) {
            if (pendingHighSurrogate >= 0) {
                pendingHighSurrogate = -1;
                emitCodePoint(0xFFFD); // a high surrogate without its low half
                prepared = false;
            }
            if (!prepared) {
                if (lastDecoder != nullptr) {
                    scratch.clear();
                    lastDecoder->flush(scratch);
                    lastDecoder = nullptr;
                    if (!scratch.empty()) bodyText(std::string(scratch));
                }
                prepareContent();
                prepared = true;
            }
            if (out.failed()) return;
            ParagraphContext &c = ctx();
            out.putText(byte);
            if (++c.textBytes >= kLongParagraph && openParagraphs == 1 && !c.inlineContent) {
                warnOnce(warnedLongParagraph, tokenOffset, false,
                         "a paragraph of more than 1 MiB of text is put as several");
                endParagraph();
                prepared = false;
            }
            continue;
        }
        if (byte == '\t') {
            bodyText("\t");
            prepared = false;
            continue;
        }
        if (byte < 0x20) continue; // control bytes are no text
        textByte(byte);
        prepared = false;
    }
}

void RtfReader::State::emitUtf8(std::string_view utf8) {
    switch (cur().destination) {
    case Destination::Body: bodyText(utf8); return;
    case Destination::FontTable: fontTableText(utf8); return;
    case Destination::StyleEntry: {
        // The name ends at ';'.
        for (char c : utf8) {
            if (c == ';') continue;
            if (styleBeingRead.name.size() < 255) styleBeingRead.name.push_back(c);
        }
        return;
    }
    case Destination::FontAltName:
    case Destination::InfoText:
    case Destination::FieldInstruction:
    case Destination::ListText:
    case Destination::Bookmark:
        if (collected.size() + utf8.size() <= kMaxCollected) collected.append(utf8);
        return;
    default: return;
    }
}

void RtfReader::State::emitCodePoint(char32_t codePoint) {
    std::string utf8;
    appendUtf8(codePoint, utf8);
    if (cur().destination == Destination::FontTable) {
        fontTableText(utf8);
        return;
    }
    emitUtf8(utf8);
}

void RtfReader::State::unicodeChar(int32_t value) {
    pendingSkip = cur().unicodeSkip;
    if (value < 0) value += 65536;
    if (value < 0 || value > 0x10FFFF) value = 0xFFFD;
    if (value >= 0xD800 && value <= 0xDBFF) {
        if (pendingHighSurrogate >= 0) emitCodePoint(0xFFFD);
        pendingHighSurrogate = value;
        return;
    }
    if (value >= 0xDC00 && value <= 0xDFFF) {
        if (pendingHighSurrogate < 0) {
            emitCodePoint(0xFFFD);
            return;
        }
        const char32_t combined = 0x10000 + ((static_cast<char32_t>(pendingHighSurrogate) - 0xD800) << 10) +
                                  (static_cast<char32_t>(value) - 0xDC00);
        pendingHighSurrogate = -1;
        emitCodePoint(combined);
        return;
    }
    if (pendingHighSurrogate >= 0) {
        pendingHighSurrogate = -1;
        emitCodePoint(0xFFFD);
    }
    if (value < 0x20) { // control characters are no text
        if (value == '\t') emitUtf8("\t");
        return;
    }
    emitCodePoint(static_cast<char32_t>(value));
}

void RtfReader::State::bodyText(std::string_view utf8) {
    if (utf8.empty()) return;
    prepareContent();
    if (out.failed()) return;
    ParagraphContext &c = ctx();
    for (char ch : utf8) out.putText(static_cast<uint8_t>(ch));
    c.textBytes += utf8.size();
    if (c.textBytes >= kLongParagraph && openParagraphs == 1 && !c.inlineContent) {
        // Cut only between characters: the last byte was a character's end.
        warnOnce(warnedLongParagraph, tokenOffset, false,
                 "a paragraph of more than 1 MiB of text is put as several");
        endParagraph();
    }
}

// ---------------------------------------------------------------- paragraphs

bool RtfReader::State::paraStyleDefined(int32_t styleId) const {
    return styleId >= 0 && styleId < static_cast<int32_t>(definedParaStyles.size()) &&
           definedParaStyles[static_cast<size_t>(styleId)];
}

const SdParaFormat &RtfReader::State::styleParaFormat(int32_t styleId) {
    if (!paraStyleDefined(styleId)) return defaultParaFormat;
    auto found = paraStyleFormats.find(styleId);
    if (found != paraStyleFormats.end()) return found->second;
    SdParaFormat para = engineDefaultParaFormat();
    SdCharFormat chars = plainCharFormat(defaultFont);
    int16_t id = static_cast<int16_t>(styleId);
    if (SDMQUERY(sdQueryApplyStyle, &id, &para, &chars) < 0) para = engineDefaultParaFormat();
    return paraStyleFormats.emplace(styleId, para).first->second;
}

const SdCharFormat &RtfReader::State::styleCharFormat(int32_t paraStyle, int32_t charStyle) {
    const int64_t key = (static_cast<int64_t>(paraStyle) << 32) | static_cast<uint32_t>(charStyle);
    auto found = charFormatCache.find(key);
    if (found != charFormatCache.end()) return found->second;
    SdCharFormat chars = plainCharFormat(defaultFont);
    if (paraStyleDefined(paraStyle)) {
        SdParaFormat para = engineDefaultParaFormat();
        int16_t id = static_cast<int16_t>(paraStyle);
        if (SDMQUERY(sdQueryApplyStyle, &id, &para, &chars) < 0) chars = plainCharFormat(defaultFont);
    }
    if (charStyle >= 0) {
        SdParaFormat para = engineDefaultParaFormat();
        SdCharFormat before = chars;
        int16_t id = static_cast<int16_t>(charStyle);
        if (SDMQUERY(sdQueryApplyStyle, &id, &para, &chars) < 0) chars = before;
    }
    return charFormatCache.emplace(key, chars).first->second;
}

// A run's character format, as word processors read RTF: the paragraph
// style's format, except that the properties the style sets itself fall
// back to the defaults (12 pt, not bold, ...) and the font is always the
// document's default; then what the document set since \plain, in its
// groups.  Properties the style only inherits along its based-on chain stay.
// A character style lends the run nothing (the programs that write RTF
// repeat its properties at each run).  Text that comes from a field
// instruction (a MACROBUTTON's prompt) is no run of the document: it shows
// in the paragraph style's format entirely, with the field's own
// properties over it.
SdCharFormat RtfReader::State::desiredCharFormat() {
    const GroupState &state = cur();
    const int32_t paraStyle = paraStyleDefined(state.paraStyle) ? state.paraStyle : -1;
    if (instructionText)
        return effectiveCharFormat(styleCharFormat(paraStyle, state.charStyle), state.chars);
    SdCharFormat start = styleCharFormat(paraStyle, -1);
    const SdCharFormat plain = plainCharFormat(defaultFont);
    start.word102 = plain.word102;
    if (paraStyle >= 0) {
        auto own = paraStyleOwnChars.find(paraStyle);
        if (own != paraStyleOwnChars.end()) {
            const CharProps &props = own->second;
            if (props.set & kCharSize) start.word103 = plain.word103;
            if (props.set & kCharShift) start.word106 = plain.word106;
            if (props.set & kCharColour) start.colour107 = plain.colour107;
            if (props.set & kCharBackground) start.colour113 = plain.colour113;
            start.attributeBits = (start.attributeBits & ~props.attributesSet) |
                                  (plain.attributeBits & props.attributesSet);
        }
    }
    return effectiveCharFormat(start, state.chars);
}

void RtfReader::State::syncCharFormat() {
    ParagraphContext &c = ctx();
    const int32_t charStyle = cur().charStyle;
    if (charStyle != c.engineCharStyle) {
        if (c.engineCharStyle >= 0) out.putValue(sdInCharStyleEnd, c.engineCharStyle);
        if (charStyle >= 0) out.putValue(sdInCharStyleRef, charStyle);
        c.engineCharStyle = charStyle;
        c.charKnown = false;
    }
    const SdCharFormat want = desiredCharFormat();
    if (!c.charKnown || std::memcmp(&want, &c.lastChar, sizeof want) != 0) {
        putCharFormat(out, want);
        out.countOutput(2 * (4 + sizeof(SdCharFormat)));
        c.lastChar = want;
        c.charKnown = true;
    }
}

void RtfReader::State::prepareContent() {
    if (out.failed()) return;
    if (!ctx().open) beginParagraph();
    if (!fields.empty()) {
        for (FieldFrame &field : fields) field.hadResult = true;
        for (FieldFrame &field : fields) {
            if (!field.target.empty() && !field.linkOpen &&
                field.subDocument == subDocuments.size()) {
                putEvent(cv::kEventLinkBegin, 0, field.target);
                field.linkOpen = true;
                break; // links do not nest
            }
            if (field.linkOpen) break;
        }
    }
    syncCharFormat();
}

void RtfReader::State::putEvent(cv::EventKind kind, int32_t a, std::string_view text) {
    out.putEvent(kind, 0, a, 0, text);
}

void RtfReader::State::beginParagraph(int minimumDepth) {
    ParagraphContext &c = ctx();
    if (c.open || out.failed()) return;
    int tableDepth = std::max<int>(cur().para.tableDepth, minimumDepth);
    if (tableDepth == 0 && rowDefinedWithoutParagraph && contexts.size() == 1) tableDepth = 1;
    if (tableDepth > kMaxTableDepth) {
        warnOnce(warnedTableDepth, tokenOffset, false,
                 "tables nest deeper than " + std::to_string(kMaxTableDepth) +
                     ": deeper ones are put as the deepest");
        tableDepth = kMaxTableDepth;
    }
    closeTablesAbove(tableDepth);
    if (sectionBreakPending && contexts.size() == 1) {
        sectionBreakPending = false;
        out.putEvent(cv::kEventSectionBreak, 0, sectionColumns);
    }
    openTablesFor(tableDepth);
    if (!out.putEmpty(sdInParaBegin)) return;
    out.countOutput(2 * (4 + sizeof(SdParaFormat)) + 2 * (4 + 2));
    c.open = true;
    ++openParagraphs;
    c.depth = tableDepth;
    c.textBytes = 0;
    c.charKnown = false;
    c.engineCharStyle = -1;
    c.styleAtBegin = -1;
    const int32_t style = cur().paraStyle;
    if (paraStyleDefined(style)) {
        out.putValue(sdInParaStyleRef, style);
        c.styleAtBegin = style;
    }
    // The paragraph's own outline level, known from its properties before
    // its first text.
    if (cur().para.outlineLevel >= 0)
        out.putEvent(static_cast<cv::EventKind>(cv::kEventOutlineLevel), 0, cur().para.outlineLevel);
}

void RtfReader::State::endParagraph() {
    ParagraphContext &c = ctx();
    if (!c.open || out.failed()) return;
    for (FieldFrame &field : fields) {
        if (field.linkOpen && field.subDocument == subDocuments.size()) {
            putEvent(cv::kEventLinkEnd);
            field.linkOpen = false; // reopened by the next paragraph's content
        }
    }
    const int32_t style = paraStyleDefined(cur().paraStyle) ? cur().paraStyle : -1;
    if (style >= 0 && style != c.styleAtBegin) out.putValue(sdInParaStyleRef, style);
    SdParaFormat format = effectiveParaFormat(styleParaFormat(style), cur().para);
    uint8_t flags = static_cast<uint8_t>(format.bytes218[0]);
    flags = static_cast<uint8_t>(c.depth > 0 ? (flags | cv::kInTable) : (flags & ~cv::kInTable));
    format.bytes218[0] = static_cast<int8_t>(flags);
    putParaFormat(out, format);
    out.putEmpty(sdInParaEnd);
    c.open = false;
    --openParagraphs;
    c.charKnown = false;
    c.engineCharStyle = -1;
    shppictSeen = false;
}

void RtfReader::State::paragraphMark() {
    if (!subDocuments.empty() && !subDocuments.back().engineGroup && ctx().open) {
        bodyText("\x0B"); // a note put inline: its paragraphs become lines
        return;
    }
    if (!ctx().open) beginParagraph();
    endParagraph();
}

// ---------------------------------------------------------------- the interface

RtfReader::RtfReader(io::ByteSource &source, ReaderOptions options)
    : state_(std::make_unique<State>(source, std::move(options))) {}
RtfReader::~RtfReader() = default;
int RtfReader::putNext() { return state_->putNext(); }
const Diagnostic &RtfReader::error() const { return state_->error; }
uint64_t RtfReader::offset() const { return state_->lexer.offset(); }
uint64_t RtfReader::warningCount() const { return state_->warnings; }
uint64_t RtfReader::lostContentCount() const { return state_->lostWarnings; }

} // namespace qvsdm::rtf
