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
    out.useEngine(options.engine);
    contexts.emplace_back();
    defaultParaFormat = engineDefaultParaFormat();
    definedParaStyles.assign(32768, false);
    fontIdTaken.assign(32768, false);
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

void RtfReader::State::warnDroppedTabs(const ParaProps &para) {
    if (para.droppedTabs == 0) return;
    warnOnce(warnedTabs, tokenOffset, true,
             "more than 24 tab stops: the highest and the 23 lowest are kept, " +
                 std::to_string(para.droppedTabs) + " dropped");
}

// ---------------------------------------------------------------- driving

bool RtfReader::State::safePoint() const { return openParagraphs == 0 && !picture.active; }

int RtfReader::State::putNext() {
    if (failure != 0) return failure;
    if (out.failed()) return out.status();
    if (finished) return 1;
    out.resetBudget();
    out.resetOutputPut();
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
        if (resumeSplit) {
            // The long paragraph's next part, before anything else.
            resumeSplit = false;
            if (contexts.size() == resumeContext) beginParagraph(resumeDepth);
        }
        if (!pendingText.empty()) {
            const std::string_view text = pendingText;
            pendingText = {};
            textRun(text);
            continue;
        }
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
        // A lead byte's trail comes right after it, never after a word.
        if (leadBytePending) flushPendingLead();
        if (pendingSkip > 0) {
            // A control word is one fallback character after \u; \bin
            // with its data is one too.
            --pendingSkip;
            ignorableNext = false;
            if (token.name == "bin" && token.hasParameter && token.parameter > 0) {
                const uint64_t want = static_cast<uint64_t>(token.parameter);
                if (input->skipRaw(want) < want)
                    warn(token.offset, false, "\\bin runs past the end of the input");
            }
            return;
        }
        controlWord(token);
        ignorableNext = false;
        return;
    case TokenKind::ControlSymbol:
        if (leadBytePending) {
            // \\, \{ and \} are bytes a lead may take as its trail.
            const char symbol = token.symbol;
            if (pendingSkip == 0 && (symbol == '\\' || symbol == '{' || symbol == '}')) {
                ignorableNext = false;
                textByte(static_cast<uint8_t>(symbol));
                return;
            }
            flushPendingLead();
        }
        if (pendingSkip > 0) { // a control symbol is one fallback character
            --pendingSkip;
            ignorableNext = false;
            return;
        }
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
    if (droppedFields > 0)
        warn(lexer.offset(), true,
             std::to_string(droppedFields) + " field(s) nested more than " +
                 std::to_string(kMaxFieldFrames) +
                 " deep: their instructions dropped, their results kept as text");
    if (depth > 0)
        warn(lexer.offset(), false,
             "the input ended inside " + std::to_string(depth) +
                 " unclosed group(s): closed at the end");
    while (depth > 0 && !out.failed()) closeGroup(lexer.offset());
    // Whatever the body still has open ends with it.
    while (contexts.size() > 1 && !out.failed()) endSubDocument();
    if (!out.failed()) endParagraph();
    if (!out.failed()) closeTablesAbove(0);
    if (!out.failed()) putPageSetupIfPending();
    if (!out.failed() && sectionBreakPending) out.putEvent(cv::kEventSectionBreak, 0, sectionColumns, sectionStart);
    sectionBreakPending = false;
    finished = true;
}

// ---------------------------------------------------------------- groups

GroupState &RtfReader::State::mut() {
    formatChanged();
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
    if (cur().scriptFonts.runKindSet) mut().scriptFonts.runKindSet = false; // not inherited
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
    flushPendingLead(); // into the destination of the group that ends
    if (cur().destinationDepth == depth) {
        switch (cur().destination) {
        case Destination::Picture: endPicture(); break;
        case Destination::FontTable: finishFontTable(); break;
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
                formatChanged();
                bodyText(symbolText);
                instructionText = false;
                formatChanged();
            }
        }
        if (!field.computed.empty() && !field.hadResult && !field.locked &&
            cur().destination == Destination::Body) {
            // No result: the value the reader worked out, in the field's format.
            const std::string computed = std::move(field.computed);
            field.computed.clear();
            bodyText(computed);
        }
        if (field.linkOpen && ctx().open) putEvent(cv::kEventLinkEnd);
        fields.pop_back();
    }
    if (droppedFieldDepth == depth) droppedFieldDepth = 0;
    if (!subDocuments.empty() && subDocuments.back().groupDepth == depth) endSubDocument();
    if (textBoxDepth == depth) {
        endTextBox();
        textBoxDepth = 0;
    }
    if (textBoxEndDepth == depth) putTextBoxEnd();
    if (shapeResultDepth == depth) shapeResultDepth = 0;
    if (shppictDepth == depth) {
        shppictDepth = 0;
        shppictSeen = true;
    }
    if (shapeDepth == depth) {
        shapeDepth = 0;
        shapePictureSeen = false;
        if (!shapeText.empty()) replayShapeText();
        shapeText.clear();
        shapeHadResult = false;
        shapeFrame = TextBoxFrame{};
    }
    if (!saved.empty() && saved.back().depth == depth) {
        current = saved.back().state;
        saved.pop_back();
        formatChanged();
    }
    --depth;
    {
        // The character style the closed group set ends with it, even when
        // no more text follows in the paragraph.  (A run group's style ends
        // with its group.)
        ParagraphContext &c = ctx();
        if (c.open && !c.runMode && c.engineCharStyle >= 0 && c.engineCharStyle != cur().charStyle) {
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
    beginTextBox(cv::kTextBoxShape);
    while (failure == 0 && !out.failed()) {
        Token token = input->next();
        if (token.kind == TokenKind::End || token.kind == TokenKind::ReadError) break;
        if (token.kind == TokenKind::GroupClose && depth == startDepth) continue;
        // The box's last paragraph ends with the box, in its own format.
        if (token.kind == TokenKind::GroupClose && depth == startDepth + 1) endParagraph();
        token.offset = shapeTextOffset;
        const bool boxOpens = token.kind == TokenKind::GroupOpen && depth == startDepth;
        step(token);
        if (boxOpens) beginDestination(Destination::Body); // whatever encloses the shape
    }
    while (depth > startDepth && !out.failed()) closeGroup(shapeTextOffset);
    endTextBox();
    input = outer;
    replayingShapeText = false;
}

// ---------------------------------------------------------------- text

void RtfReader::State::flushPendingLead() {
    if (lastDecoder == nullptr) return;
    scratch.clear();
    lastDecoder->flush(scratch);
    lastDecoder = nullptr;
    leadBytePending = false;
    if (!scratch.empty()) emitUtf8(scratch);
}

void RtfReader::State::warnIfUnknownCodePage(const CodePageDecoder &pageDecoder) {
    if (!pageDecoder.fellBack()) return;
    if (!warnedCodePages.insert(pageDecoder.requestedCodePage()).second) return;
    warn(tokenOffset, true,
         "code page " + std::to_string(pageDecoder.requestedCodePage()) +
             " is unknown: its characters above 0x7F are read as Windows-1252");
}

CodePageDecoder &RtfReader::State::decoderFor(int codePage) {
    auto found = decoders.find(codePage);
    if (found != decoders.end()) return *found->second;
    auto made = std::make_unique<CodePageDecoder>(codePage);
    CodePageDecoder &decoderRef = *made;
    decoders.emplace(codePage, std::move(made));
    return decoderRef;
}

void RtfReader::State::refreshFont() {
    const int32_t font = decodingFont();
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
        CodePageDecoder &pageDecoder = decoderFor(codePage);
        if (byte >= 0x80) warnIfUnknownCodePage(pageDecoder);
        scratch.clear();
        if (lastDecoder != nullptr && lastDecoder != &pageDecoder) lastDecoder->flush(scratch);
        lastDecoder = &pageDecoder;
        const size_t before = scratch.size();
        pageDecoder.feed(byte, scratch);
        leadBytePending = scratch.size() == before;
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
            if (byte >= 0x80) warnIfUnknownCodePage(*decoder);
            decoder->feed(byte, scratch);
        }
    } else {
        if (byte >= 0x80) warnIfUnknownCodePage(*decoder);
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
    case Destination::Drawing:
        return; // no text here
    case Destination::UprChild:
        skipGroup(); // not the \*\ud part
        return;
    case Destination::FontAltName:
    case Destination::InfoText:
    case Destination::FieldInstruction:
    case Destination::ListText:
    case Destination::Bookmark:
        // Field instructions and names are mostly plain ASCII: such a
        // stretch is appended at once, as byte by byte it would be.
        for (size_t i = 0; i < bytes.size();) {
            const size_t n = collectablePrefix(bytes.substr(i));
            if (n > 0) {
                const size_t room = kMaxCollected - std::min(collected.size(), kMaxCollected);
                collected.append(bytes.substr(i, std::min(n, room)));
                if (n > room)
                    warnOnce(warnedCollected, tokenOffset, true,
                             "a field instruction, document property or name of more than 1 MiB is cut");
                leadBytePending = false;
                i += n;
                continue;
            }
            if (pendingSkip > 0)
                --pendingSkip;
            else
                textByte(static_cast<uint8_t>(bytes[i]));
            ++i;
        }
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
                if (textKind != CharacterKind::Ascii) {
                    textKind = CharacterKind::Ascii;
                    formatChanged();
                }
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
            if (++c.textBytes >= kLongParagraph && splitLongParagraph(byte == ' ')) {
                prepared = false;
                if (resumeSplit) {
                    pendingText = bytes.substr(i + 1); // after the refill's end
                    return;
                }
            }
            continue;
        }
        if (byte == '\t') {
            bodyText("\t");
        } else if (byte >= 0x20) {
            textByte(byte);
        } else {
            continue; // control bytes are no text
        }
        prepared = false;
        if (resumeSplit) {
            pendingText = bytes.substr(i + 1);
            return;
        }
    }
}

size_t RtfReader::State::collectablePrefix(std::string_view bytes) {
    if (pendingSkip > 0 || pendingHighSurrogate >= 0) return 0;
    refreshFont();
    // What textByte would do differently: a symbol font's mapping, a
    // decoder to flush first, a character waiting for its trail byte.
    if (fontInfo != nullptr && fontInfo->symbol != SymbolFont::None) return 0;
    if (lastDecoder != decoder) return 0;
    size_t n = 0;
    while (n < bytes.size()) {
        const auto byte = static_cast<uint8_t>(bytes[n]);
        if (byte < 0x20 || byte >= 0x7F || !decoder->decodesAsItself(byte)) break;
        ++n;
    }
    return n;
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
        if (collected.size() + utf8.size() <= kMaxCollected)
            collected.append(utf8);
        else
            warnOnce(warnedCollected, tokenOffset, true,
                     "a field instruction, document property or name of more than 1 MiB is cut");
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
    if (value >= 0xF020 && value <= 0xF0FF && cur().destination != Destination::FontTable) {
        // A symbol font's glyph written as \u in the private use area: the
        // same character as the glyph's byte gives.
        refreshFont();
        if (fontInfo != nullptr && fontInfo->symbol != SymbolFont::None) {
            const char32_t mapped =
                symbolToUnicode(fontInfo->symbol, static_cast<uint8_t>(value - 0xF000));
            if (mapped != 0) value = static_cast<int32_t>(mapped);
        }
    }
    emitCodePoint(static_cast<char32_t>(value));
}

void RtfReader::State::bodyText(std::string_view utf8) {
    if (utf8.empty()) return;
    prepareContent();
    if (out.failed()) return;
    if (cur().scriptFonts.any())
        putScriptText(utf8);
    else
        for (char ch : utf8) out.putText(static_cast<uint8_t>(ch));
    if (out.failed()) return;
    ParagraphContext &c = ctx();
    c.textBytes += utf8.size();
    // Cut only between characters: the last byte was a character's end.
    if (c.textBytes >= kLongParagraph) splitLongParagraph(utf8.back() == ' ');
}

bool RtfReader::State::splitLongParagraph(bool atSpace) {
    ParagraphContext &c = ctx();
    // Only the innermost paragraph, and not a note put inline in one.
    if (openParagraphs != 1 || c.inlineContent || !c.open) return false;
    if (!atSpace && c.textBytes < kLongParagraph + kLongParagraphSlack) return false;
    const int tableDepth = c.depth;
    out.putEvent(cv::kEventParagraphContinues);
    endParagraph();
    if (canYieldAtSplit()) {
        resumeSplit = true;
        resumeDepth = tableDepth;
        resumeContext = contexts.size();
    } else {
        beginParagraph(tableDepth);
    }
    return true;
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
    if (options.engine.query(sdQueryApplyStyle, &id, &para, &chars) < 0) para = engineDefaultParaFormat();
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
        if (options.engine.query(sdQueryApplyStyle, &id, &para, &chars) < 0) chars = plainCharFormat(defaultFont);
    }
    if (charStyle >= 0) {
        SdParaFormat para = engineDefaultParaFormat();
        SdCharFormat before = chars;
        int16_t id = static_cast<int16_t>(charStyle);
        if (options.engine.query(sdQueryApplyStyle, &id, &para, &chars) < 0) chars = before;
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
    if (instructionText) {
        SdCharFormat format = effectiveCharFormat(styleCharFormat(paraStyle, state.charStyle), state.chars);
        format.word102 = fontForKind(textKind, format.word102);
        return format;
    }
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
    SdCharFormat format = effectiveCharFormat(start, state.chars);
    format.word102 = fontForKind(textKind, format.word102);
    return format;
}

void RtfReader::State::syncCharFormat() {
    ParagraphContext &c = ctx();
    // Nothing it depends on changed, and the engine still has it.
    if (c.charKnown && c.syncedGeneration == formatGeneration && (!c.runWanted || out.runActive()))
        return;
    const int32_t charStyle = cur().charStyle;
    const SdCharFormat want = desiredCharFormat();
    c.syncedGeneration = formatGeneration;
    if (c.runMode) {
        syncRun(c, want, charStyle);
        return;
    }
    FieldPuts puts;
    const bool styleChanges = charStyle != c.engineCharStyle;
    if (styleChanges) {
        // 111 is not listed; 110 is.
        if (c.engineCharStyle >= 0) puts.add(sdInCharStyleEnd, c.engineCharStyle);
        if (charStyle >= 0) puts.add(sdInCharStyleRef, charStyle);
    }
    // Applying or ending a style changes the engine's format: every field again.
    if (styleChanges || !c.charKnown)
        charFieldsAbsolute(want, puts);
    else
        charFieldsChanged(c.lastChar, want, puts);
    if (puts.count == 0) return;
    const uint32_t listed = 8u * (puts.count - ((styleChanges && c.engineCharStyle >= 0) ? 1u : 0u));
    if (c.listBytes + listed > kParagraphListBudget) {
        c.runMode = true;
        syncRun(c, want, charStyle);
        return;
    }
    out.putFields(puts);
    c.listBytes += listed;
    out.countOutput(2 * (4 + sizeof(SdCharFormat)));
    c.engineCharStyle = charStyle;
    c.lastChar = want;
    c.charKnown = true;
}

void RtfReader::State::syncRun(ParagraphContext &c, const SdCharFormat &want, int32_t charStyle) {
    if (out.runActive() && c.runWanted && c.runStyle == charStyle &&
        std::memcmp(&c.runChar, &want, sizeof want) == 0)
        return;
    out.endRun();
    c.runWanted = false;
    // The paragraph's own format needs no group.
    if (c.charKnown && charStyle == c.engineCharStyle &&
        std::memcmp(&c.lastChar, &want, sizeof want) == 0)
        return;
    FieldPuts puts;
    if (charStyle != c.engineCharStyle) {
        // The run's style: a reference of its own, or the paragraph's ended
        // (the engine sees no list at the group's level: nothing is listed).
        if (charStyle >= 0)
            puts.add(sdInCharStyleRef, charStyle);
        else
            puts.add(sdInCharStyleEnd, c.engineCharStyle);
        charFieldsAbsolute(want, puts);
    } else if (!c.charKnown) {
        charFieldsAbsolute(want, puts);
    } else {
        charFieldsChanged(c.lastChar, want, puts);
    }
    out.armRun(puts);
    c.runWanted = true;
    c.runChar = want;
    c.runStyle = charStyle;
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
    if (resumeSplit && contexts.size() == resumeContext) {
        // The split paragraph's next part begins here, where content came.
        resumeSplit = false;
        minimumDepth = std::max(minimumDepth, resumeDepth);
    }
    int tableDepth = std::max<int>(cur().para.tableDepth, minimumDepth);
    // A box anchored in a cell stays in that cell (a table in it is flattened
    // to its paragraphs); one outside tables may hold a table of its own.
    if (textBoxTableDepth > 0) tableDepth = textBoxTableDepth;
    if (tableDepth == 0 && rowDefinedWithoutParagraph && contexts.size() == 1) tableDepth = 1;
    if (tableDepth > kMaxTableDepth) {
        warnOnce(warnedTableDepth, tokenOffset, true,
                 "tables nest deeper than " + std::to_string(kMaxTableDepth) +
                     ": deeper ones are put as the deepest");
        tableDepth = kMaxTableDepth;
    }
    closeTablesAbove(tableDepth);
    if (sectionBreakPending && contexts.size() == 1) {
        sectionBreakPending = false;
        out.putEvent(cv::kEventSectionBreak, 0, sectionColumns, sectionStart);
    }
    if (contexts.size() == 1) putPageSetupIfPending();
    openTablesFor(tableDepth);
    afterTextBox = false;
    if (!out.putEmpty(sdInParaBegin)) return;
    out.countOutput(2 * (4 + sizeof(SdParaFormat)) + 2 * (4 + 2));
    c.open = true;
    ++openParagraphs;
    c.depth = tableDepth;
    c.textBytes = 0;
    c.charKnown = false;
    c.engineCharStyle = -1;
    c.styleAtBegin = -1;
    c.listBytes = 0;
    c.runMode = false;
    c.runWanted = false;
    const int32_t style = cur().paraStyle;
    if (paraStyleDefined(style)) {
        out.putValue(sdInParaStyleRef, style);
        c.listBytes += 8;
        c.styleAtBegin = style;
    }
    putParagraphDecoration();
    // The paragraph's own outline level, known from its properties before
    // its first text.
    if (cur().para.outlineLevel >= 0)
        out.putEvent(static_cast<cv::EventKind>(cv::kEventOutlineLevel), 0, cur().para.outlineLevel);
}

void RtfReader::State::endParagraph() {
    if (!ctx().open || out.failed()) return;
    flushPendingLead(); // a lone lead byte is no part of the next paragraph
    ParagraphContext &c = ctx();
    if (!c.open || out.failed()) return;
    for (FieldFrame &field : fields) {
        if (field.linkOpen && field.subDocument == subDocuments.size()) {
            putEvent(cv::kEventLinkEnd);
            field.linkOpen = false; // reopened by the next paragraph's content
        }
    }
    out.endRun();
    const int32_t style = paraStyleDefined(cur().paraStyle) ? cur().paraStyle : -1;
    if (style >= 0 && style != c.styleAtBegin) out.putValue(sdInParaStyleRef, style);
    warnDroppedTabs(cur().para);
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
    c.runMode = false;
    c.runWanted = false;
    shppictSeen = false;
}

void RtfReader::State::putPageSetupIfPending() {
    if (!pageSetupPending) return;
    pageSetupPending = false;
    cv::StructureEvent event{};
    event.kind = cv::kEventPageSetup;
    const auto &v = fullSettings; // in the order of records 301..307
    event.pageSetup = cv::PageSetup{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    out.putStructure(event);
}

void RtfReader::State::paragraphMark() {
    if (!subDocuments.empty() && !subDocuments.back().engineGroup && ctx().open) {
        bodyText("\x0B"); // a note put inline: its paragraphs become lines
        return;
    }
    if (!ctx().open && afterTextBox) {
        // The anchor paragraph ends right after its text box: it ended
        // already, before the box.
        afterTextBox = false;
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
