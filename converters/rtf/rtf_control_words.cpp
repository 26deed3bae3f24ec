// What each control word and control symbol does: destinations, character
// and paragraph properties, special characters, document settings.
#include "rtf/rtf_reader_state.h"

#include <algorithm>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;
using K = Keyword;

namespace {
int32_t parameterOr(bool hasParameter, int32_t parameter, int32_t fallback) {
    return hasParameter ? parameter : fallback;
}
// A toggle: \b on, \b0 off.
bool toggle(bool hasParameter, int32_t parameter) { return !hasParameter || parameter != 0; }
} // namespace

void RtfReader::State::controlWord(const Token &token) {
    const Keyword keyword = lookUpKeyword(token.name);
    const bool ignorable = ignorableNext;
    ignorableNext = false;
    const bool has = token.hasParameter;
    const int32_t value = token.parameter;

    if (keyword == K::kBin) {
        const uint64_t count = has && value > 0 ? static_cast<uint64_t>(value) : 0;
        if (cur().destination == Destination::Picture) {
            pictureBinary(count);
        } else if (input->skipRaw(count) < count) {
            warn(token.offset, false, "\\bin runs past the end of the input");
        }
        return;
    }
    const Destination destination = cur().destination;
    if (destination == Destination::UprChild) {
        if (keyword == K::kUd && ignorable) {
            beginDestination(cur().outsideUpr);
        } else {
            skipGroup();
        }
        return;
    }
    if (destinationWord(keyword, token, ignorable)) return;
    if (drawingWord(keyword, value)) return;
    if (ignorable && keyword != K::kCs && keyword != K::kTs) {
        // An ignorable destination we do not know, or know to hold no text.
        skipGroup();
        return;
    }
    switch (destination) {
    case Destination::ColourTable:
        if (keyword == K::kRed) red = std::clamp(value, 0, 255);
        if (keyword == K::kGreen) green = std::clamp(value, 0, 255);
        if (keyword == K::kBlue) blue = std::clamp(value, 0, 255);
        return;
    case Destination::Picture:
        pictureWord(keyword, has, value);
        return;
    case Destination::InfoDate:
        switch (keyword) {
        case K::kYr: dateParts[0] = std::clamp(value, 0, 9999); break;
        case K::kMo: dateParts[1] = std::clamp(value, 0, 99); break;
        case K::kDy: dateParts[2] = std::clamp(value, 0, 99); break;
        case K::kHr: dateParts[3] = std::clamp(value, 0, 99); break;
        case K::kMin: dateParts[4] = std::clamp(value, 0, 99); break;
        default: break;
        }
        return;
    default: break;
    }
    // The commonest word in text that is not ASCII: before the tables' words.
    if (keyword == K::kU) {
        unicodeChar(value);
        return;
    }
    if (listWord(keyword, has, value)) return;
    if (scriptFontWord(keyword, value)) return;
    if (decorationWord(keyword, value)) return;
    if (characterWord(keyword, has, value)) return;
    if (paragraphWord(keyword, has, value)) return;
    if (tableWord(keyword, has, value)) return;
    if (documentWord(keyword, has, value)) return;

    switch (keyword) {
    case K::kUc: mut().unicodeSkip = static_cast<uint32_t>(std::max(value, 0)); return;
    case K::kPar:
        if (destination == Destination::Body) paragraphMark();
        return;
    case K::kSect:
        if (destination != Destination::Body) return;
        endParagraph();
        // The new section's properties follow the \sect: the event waits
        // for them.
        sectionBreakPending = true;
        return;
    case K::kSectd:
        sectionColumns = 1;
        sectionTitlePage = false;
        sectionStart = cv::kSectionNewPage;
        return;
    case K::kSbkpage: sectionStart = cv::kSectionNewPage; return;
    case K::kSbknone: sectionStart = cv::kSectionContinuous; return;
    case K::kSbkcol: sectionStart = cv::kSectionNewColumn; return;
    case K::kSbkeven: sectionStart = cv::kSectionEvenPage; return;
    case K::kSbkodd: sectionStart = cv::kSectionOddPage; return;
    case K::kTitlepg: sectionTitlePage = !has || value != 0; return;
    case K::kCols: sectionColumns = std::clamp(value, 1, 99); return;
    case K::kPage:
        if (destination == Destination::Body) putEvent(cv::kEventPageBreak);
        return;
    case K::kColumn:
        if (destination == Destination::Body) putEvent(cv::kEventColumnBreak);
        return;
    case K::kLine: emitUtf8("\x0B"); return;
    case K::kTab: emitUtf8("\t"); return;
    case K::kEmdash: emitCodePoint(0x2014); return;
    case K::kEndash: emitCodePoint(0x2013); return;
    case K::kEmspace: emitCodePoint(0x2003); return;
    case K::kEnspace: emitCodePoint(0x2002); return;
    case K::kQmspace: emitCodePoint(0x2005); return;
    case K::kLquote: emitCodePoint(0x2018); return;
    case K::kRquote: emitCodePoint(0x2019); return;
    case K::kLdblquote: emitCodePoint(0x201C); return;
    case K::kRdblquote: emitCodePoint(0x201D); return;
    case K::kBullet: emitCodePoint(0x2022); return;
    case K::kZwj: emitCodePoint(0x200D); return;
    case K::kZwnj: emitCodePoint(0x200C); return;
    case K::kLtrmark: emitCodePoint(0x200E); return;
    case K::kRtlmark: emitCodePoint(0x200F); return;
    case K::kCell:
    case K::kNestcell:
        if (destination == Destination::Body) cellEnd(keyword == K::kNestcell);
        return;
    case K::kRow:
    case K::kNestrow:
        if (destination == Destination::Body || destination == Destination::NestTableProps)
            rowEnd(keyword == K::kNestrow);
        return;
    case K::kChftn: return; // the automatic note mark: the writer numbers notes
    case K::kChpgn: // the page number, date and time of a header or footer
        if (destination == Destination::Body) bodyText("1");
        return;
    case K::kChdate:
        if (destination == Destination::Body) bodyText(formatFieldDate(currentDate(), "M/d/yyyy"));
        return;
    case K::kChtime:
        if (destination == Destination::Body) bodyText(formatFieldDate(currentDate(), "h:mm AM/PM"));
        return;
    case K::kFldlock:
        if (!fields.empty() && fields.back().groupDepth == depth) fields.back().locked = true;
        return;
    case K::kNofpages: facts.pages = std::max(value, 0); return;
    case K::kNofwords: facts.words = std::max(value, 0); return;
    case K::kNofchars: facts.characters = std::max(value, 0); return;
    default: return;
    }
}

void RtfReader::State::controlSymbol(char symbol) {
    switch (symbol) {
    case '\\':
    case '{':
    case '}': {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        const char c = symbol;
        if (cur().destination == Destination::FontTable) {
            fontTableText(std::string_view(&c, 1));
        } else {
            emitUtf8(std::string_view(&c, 1));
        }
        return;
    }
    case '~': emitCodePoint(0x00A0); return;
    case '-': emitCodePoint(0x00AD); return;
    case '_': emitCodePoint(0x2011); return;
    case ':': return; // a sub-entry of an index entry
    case '|': return;
    case '\t': emitUtf8("\t"); return;
    default: return;
    }
}

bool RtfReader::State::destinationWord(Keyword keyword, const Token &token, bool ignorable) {
    const Destination destination = cur().destination;
    switch (keyword) {
    case K::kRtf: return true;
    case K::kFonttbl: beginDestination(Destination::FontTable); return true;
    case K::kFalt:
        if (destination == Destination::FontTable) {
            collected.clear();
            beginDestination(Destination::FontAltName);
        } else {
            skipGroup();
        }
        return true;
    case K::kColortbl:
        colours.clear();
        red = green = blue = -1;
        beginDestination(Destination::ColourTable);
        return true;
    case K::kStylesheet:
        beginDestination(Destination::StyleSheet);
        return true;
    case K::kInfo: beginDestination(Destination::Info); return true;
    case K::kTitle: case K::kSubject: case K::kAuthor: case K::kManager: case K::kCompany:
    case K::kOperator: case K::kCategory: case K::kKeywords: case K::kComment:
    case K::kDoccomm: case K::kHlinkbase:
        if (destination != Destination::Info) {
            skipGroup();
            return true;
        }
        collected.clear();
        beginDestination(Destination::InfoText);
        mut().infoKey = static_cast<int16_t>(keyword);
        return true;
    case K::kCreatim: case K::kRevtim: case K::kPrintim: case K::kBuptim:
        if (destination != Destination::Info || keyword == K::kBuptim) {
            skipGroup();
            return true;
        }
        dateParts = {};
        beginDestination(Destination::InfoDate);
        mut().infoKey = static_cast<int16_t>(keyword);
        return true;
    case K::kPict:
        if (destination != Destination::Body && destination != Destination::ShapeInstruction) {
            skipGroup();
            return true;
        }
        if (shapeResultDepth != 0 && shapePictureSeen) {
            skipGroup(); // the shape's picture came from its instructions already
            return true;
        }
        if (picture.active) {
            warnOnce(warnedPictureDepth, token.offset, true, "a picture inside a picture dropped");
            skipGroup();
            return true;
        }
        beginDestination(Destination::Picture);
        beginPicture();
        return true;
    case K::kShppict:
        shppictDepth = depth; // its \pict is the one to use
        return true;
    case K::kNonshppict:
        if (shppictSeen) {
            shppictSeen = false;
            skipGroup();
            return true;
        }
        return true;
    case K::kShp:
    case K::kShpgrp:
        if (shapeDepth != 0) return true; // a shape in a group of shapes: the outer one counts
        shapeDepth = depth;
        shapePictureSeen = false;
        shapeHadResult = false;
        shapeText.clear();
        return true;
    case K::kShpinst:
        beginDestination(Destination::ShapeInstruction);
        return true;
    case K::kShprslt:
        if (!shapeText.empty()) {
            // The text box's own text is put at the shape's end; the result
            // only repeats it (as a drawing object or a picture of it).
            skipGroup();
            return true;
        }
        shapeResultDepth = depth;
        shapeHadResult = true;
        beginDestination(Destination::Body);
        return true;
    case K::kShptxt:
        // A text box: kept aside and put at the shape's end (each box of a
        // group of shapes in its own group), in place of the shape's result.
        if (shapeDepth != 0 && !replayingShapeText) {
            if (shapeText.empty()) shapeTextOffset = token.offset;
            else shapeText.push_back('{');
            input->startCapture(shapeText, kMaxShapeText);
            skipGroup();
            if (!input->stopCapture()) {
                warn(token.offset, true, "a text box of more than 16 MiB dropped");
                shapeText.clear();
            }
        } else {
            skipGroup();
        }
        return true;
    case K::kField: {
        if (destination != Destination::Body) return true;
        if (fields.size() >= kMaxFieldFrames) {
            // Too deep: the outer fields keep their instructions.
            ++droppedFields;
            if (droppedFieldDepth == 0) droppedFieldDepth = depth;
            return true;
        }
        FieldFrame field;
        field.groupDepth = depth;
        field.subDocument = subDocuments.size();
        fields.push_back(std::move(field));
        return true;
    }
    case K::kFldinst:
        // A field inside an instruction adds its words to the outer one's.
        if (destination == Destination::FieldInstruction) return true;
        if (droppedFieldDepth != 0) { // the instruction of a field nested too deep
            skipGroup();
            return true;
        }
        collected.clear();
        beginDestination(Destination::FieldInstruction);
        return true;
    case K::kFldrslt:
        if (destination != Destination::Body) beginDestination(Destination::Body);
        return true;
    case K::kFootnote:
        if (destination != Destination::Body) {
            skipGroup();
            return true;
        }
        beginSubDocument(true, 0);
        return true;
    case K::kHeader: case K::kHeaderl: case K::kHeaderr: case K::kHeaderf:
    case K::kFooter: case K::kFooterl: case K::kFooterr: case K::kFooterf: {
        if (destination != Destination::Body) {
            skipGroup();
            return true;
        }
        int32_t kind = cv::kHeaderAll;
        switch (keyword) {
        case K::kHeaderl: kind = cv::kHeaderLeft; break;
        case K::kHeaderr: kind = cv::kHeaderRight; break;
        case K::kHeaderf: kind = cv::kHeaderFirst; break;
        case K::kFooter: kind = cv::kFooterAll; break;
        case K::kFooterl: kind = cv::kFooterLeft; break;
        case K::kFooterr: kind = cv::kFooterRight; break;
        case K::kFooterf: kind = cv::kFooterFirst; break;
        default: break;
        }
        beginSubDocument(false, kind);
        return true;
    }
    case K::kListtable: beginDestination(Destination::ListTable); return true;
    case K::kList:
        if (destination != Destination::ListTable) {
            skipGroup();
            return true;
        }
        listBeingRead = ListDefinition{};
        beginDestination(Destination::List);
        return true;
    case K::kListlevel:
        if (destination != Destination::List) {
            skipGroup();
            return true;
        }
        levelBeingRead = ListLevelDefinition{};
        beginDestination(Destination::ListLevel);
        mut().para = ParaProps{};
        return true;
    case K::kListoverridetable:
        beginDestination(Destination::ListOverrideTable);
        return true;
    case K::kListoverride:
        if (destination != Destination::ListOverrideTable) {
            skipGroup();
            return true;
        }
        overrideListId = 0;
        overrideNumber = 0;
        beginDestination(Destination::ListOverride);
        return true;
    case K::kListtext:
    case K::kPntext:
        if (destination != Destination::Body) {
            skipGroup();
            return true;
        }
        collected.clear();
        beginDestination(Destination::ListText);
        return true;
    case K::kPn:
        if (destination != Destination::Body) {
            skipGroup();
            return true;
        }
        numbering = Numbering{};
        beginDestination(Destination::NumberingProps);
        return true;
    case K::kUpr:
        mut().outsideUpr = destination;
        beginDestination(Destination::Upr);
        return true;
    case K::kUd:
        if (ignorable) {
            // The Unicode part goes where \upr's group would have: the body,
            // the font table, a style entry.
            if (destination == Destination::Upr || destination == Destination::UprChild)
                beginDestination(cur().outsideUpr);
            return true;
        }
        return false;
    case K::kBkmkstart:
        if (destination != Destination::Body) {
            skipGroup();
            return true;
        }
        collected.clear();
        beginDestination(Destination::Bookmark);
        return true;
    case K::kNesttableprops:
        beginDestination(Destination::NestTableProps);
        return true;
    case K::kObject: return true;
    case K::kResult:
        beginDestination(Destination::Body);
        return true;
    // Destinations that hold no text of the document.
    case K::kGenerator: case K::kXmlnstbl: case K::kRsidtbl: case K::kLatentstyles:
    case K::kThemedata: case K::kColorschememapping: case K::kDatastore: case K::kPgdsctbl:
    case K::kListpicture: case K::kRevtbl: case K::kFldtype: case K::kPanose: case K::kFname:
    case K::kLeveltext: case K::kLevelnumbers: case K::kListname: case K::kObjdata:
    case K::kBlipuid: case K::kPicprop: case K::kFtnsep: case K::kFtnsepc: case K::kAftnsep:
    case K::kAftnsepc: case K::kFtncn: case K::kAftncn: case K::kXe: case K::kTc: case K::kTxe:
    case K::kAtnid: case K::kAtnauthor: case K::kAnnotation: case K::kAtndate: case K::kAtnref:
    case K::kAtrfstart: case K::kAtrfend: case K::kPassword: case K::kPasswordhash:
    case K::kTemplate: case K::kDocvar: case K::kUserprops: case K::kFiletbl: case K::kFchars:
    case K::kLchars: case K::kProtusertbl: case K::kBackground: case K::kWgrffmtfilter:
    case K::kFormfield: case K::kMmathPr: case K::kExpandedcolortbl: case K::kBkmkend:
    case K::kPntxta: case K::kPntxtb: case K::kNonesttables:
        skipGroup();
        return true;
    default: return false;
    }
}

bool RtfReader::State::characterWord(Keyword keyword, bool has, int32_t value) {
    switch (keyword) {
    case K::kPlain: {
        GroupState &state = mut();
        state.chars = CharProps{};
        state.charStyle = -1;
        return true;
    }
    case K::kF: {
        if (cur().destination == Destination::FontTable) {
            declarePendingFont();
            fontPending = true;
            fontEntryDepth = depth;
            fontRecord = SdFontRecord{};
            fontNumber = value; // its engine id comes when it is declared
            fontRecord.body.fontClass = 1;
            fontCharset = 0;
            fontCodePage = 0;
            fontName.clear();
            fontAltName.clear();
            return true;
        }
        GroupState &state = mut();
        state.chars.font = fontEngineId(value);
        state.chars.set |= kCharFont;
        return true;
    }
    case K::kFs: {
        if (has && value > 3276)
            warnOnce(warnedCutLength, tokenOffset, true, "a font size beyond 1638 pt is cut to it");
        GroupState &state = mut();
        state.chars.size = clampToWord(std::clamp(parameterOr(has, value, 24), 1, 3276) * 10);
        state.chars.set |= kCharSize;
        return true;
    }
    case K::kB: mut().chars.setAttribute(cv::kBold, toggle(has, value)); return true;
    case K::kI: mut().chars.setAttribute(cv::kItalic, toggle(has, value)); return true;
    case K::kUl:
        mut().chars.setUnderline(toggle(has, value) ? uint32_t{cv::kUnderlineSingle} : 0u);
        return true;
    case K::kUlnone: mut().chars.setUnderline(0); return true;
    case K::kUld: mut().chars.setUnderline(cv::kUnderlineDotted); return true;
    case K::kUldb: mut().chars.setUnderline(cv::kUnderlineDouble); return true;
    case K::kUldash: case K::kUldashd: case K::kUldashdd: case K::kUlldash:
        mut().chars.setUnderline(cv::kUnderlineDashed);
        return true;
    case K::kUlw: mut().chars.setUnderline(cv::kUnderlineWords); return true;
    case K::kUlwave: case K::kUlhwave: case K::kUluldbwave: case K::kUldbwave:
        mut().chars.setUnderline(cv::kUnderlineWave);
        return true;
    case K::kUlth: case K::kUlthd: case K::kUlthdash: case K::kUlthdashd: case K::kUlthdashdd:
    case K::kUlthldash:
        mut().chars.setUnderline(cv::kUnderlineThick);
        return true;
    case K::kStrike: mut().chars.setAttribute(cv::kStrike, toggle(has, value)); return true;
    case K::kStriked: mut().chars.setAttribute(cv::kStrikeDouble, toggle(has, value)); return true;
    case K::kScaps: mut().chars.setAttribute(cv::kSmallCaps, toggle(has, value)); return true;
    case K::kCaps: mut().chars.setAttribute(cv::kAllCaps, toggle(has, value)); return true;
    case K::kV: mut().chars.setAttribute(cv::kHidden, toggle(has, value)); return true;
    case K::kOutl: mut().chars.setAttribute(cv::kOutline, toggle(has, value)); return true;
    case K::kShad: mut().chars.setAttribute(cv::kShadow, toggle(has, value)); return true;
    case K::kEmbo: mut().chars.setAttribute(cv::kEmboss, toggle(has, value)); return true;
    case K::kImpr: mut().chars.setAttribute(cv::kEngrave, toggle(has, value)); return true;
    case K::kSuper: {
        GroupState &state = mut();
        state.chars.setAttribute(cv::kSubscript, false);
        state.chars.setAttribute(cv::kSuperscript, toggle(has, value));
        return true;
    }
    case K::kSub: {
        GroupState &state = mut();
        state.chars.setAttribute(cv::kSuperscript, false);
        state.chars.setAttribute(cv::kSubscript, toggle(has, value));
        return true;
    }
    case K::kNosupersub: {
        GroupState &state = mut();
        state.chars.setAttribute(cv::kSuperscript | cv::kSubscript, false);
        return true;
    }
    case K::kUp:
    case K::kDn: {
        const int32_t amount = parameterOr(has, value, 6);
        GroupState &state = mut();
        state.chars.shift = clampToWord(keyword == K::kUp ? amount : -static_cast<int64_t>(amount));
        state.chars.set |= kCharShift;
        return true;
    }
    case K::kCf: {
        GroupState &state = mut();
        state.chars.colour = colourAt(value, cv::kAutoColour);
        state.chars.set |= kCharColour;
        return true;
    }
    case K::kCb: case K::kHighlight: case K::kChcbpat: {
        GroupState &state = mut();
        state.chars.background = colourAt(value, cv::kNoBackground);
        state.chars.set |= kCharBackground;
        return true;
    }
    case K::kCs: {
        if (cur().destination == Destination::StyleEntry) {
            styleBeingRead.type = cv::kCharacterStyle;
            styleBeingRead.number = value;
            return true;
        }
        auto found = charStyleIds.find(value);
        mut().charStyle = found == charStyleIds.end() ? -1 : found->second;
        return true;
    }
    default: return false;
    }
}

bool RtfReader::State::paragraphWord(Keyword keyword, bool has, int32_t value) {
    auto word = [&](int16_t ParaProps::*field, uint16_t bit) {
        warnIfCut(value);
        GroupState &state = mut();
        state.para.*field = clampToWord(value);
        state.para.set |= bit;
        return true;
    };
    auto align = [&](int16_t alignment) {
        GroupState &state = mut();
        state.para.alignment = alignment;
        state.para.set |= kParaAlignment;
        return true;
    };
    auto border = [&](uint8_t side) {
        GroupState &state = mut();
        state.para.borderSides |= side;
        state.para.set |= kParaBorderSides;
        return true;
    };
    auto borderStyle = [&](uint8_t style) {
        GroupState &state = mut();
        state.para.borderStyle = style;
        state.para.set |= kParaBorderStyle;
        return true;
    };
    auto leader = [&](int8_t kind) {
        mut().para.pendingLeader = kind;
        return true;
    };
    auto tabKind = [&](int16_t kind) {
        mut().para.pendingTabKind = kind;
        return true;
    };
    switch (keyword) {
    case K::kPard: {
        rowDefinedWithoutParagraph = false;
        GroupState &state = mut();
        state.para = ParaProps{};
        // A paragraph without \s has the Normal style, number 0.
        state.paraStyle = styleSheetDone ? paraStyleEngineId(0) : 0;
        return true;
    }
    case K::kS:
        if (cur().destination == Destination::StyleEntry) {
            styleBeingRead.type = cv::kParagraphStyle;
            styleBeingRead.number = value;
            return true;
        }
        mut().paraStyle = paraStyleEngineId(value);
        return true;
    case K::kLi: case K::kLin: return word(&ParaProps::left, kParaLeft);
    case K::kRi: case K::kRin: return word(&ParaProps::right, kParaRight);
    case K::kFi: return word(&ParaProps::first, kParaFirst);
    case K::kSb: return word(&ParaProps::before, kParaBefore);
    case K::kSa: return word(&ParaProps::after, kParaAfter);
    case K::kSl: return word(&ParaProps::lineSpacing, kParaLineSpacing);
    case K::kSlmult: {
        GroupState &state = mut();
        state.para.lineMultiple = toggle(has, value);
        state.para.set |= kParaLineSpacing;
        return true;
    }
    case K::kQl: return align(cv::kAlignLeft);
    case K::kQc: return align(cv::kAlignCentre);
    case K::kQr: return align(cv::kAlignRight);
    case K::kQj: case K::kQd: return align(cv::kAlignJustify);
    case K::kKeep: mut().para.setFlag(cv::kKeepTogether, toggle(has, value)); return true;
    case K::kKeepn: mut().para.setFlag(cv::kKeepWithNext, toggle(has, value)); return true;
    case K::kOutlinelevel:
        mut().para.outlineLevel =
            has && value >= 0 && value <= cv::kMaxOutlineLevel ? static_cast<int8_t>(value) : -1;
        return true;
    case K::kPagebb: mut().para.setFlag(cv::kPageBreakBefore, toggle(has, value)); return true;
    case K::kRtlpar: mut().para.setFlag(cv::kRightToLeft, true); return true;
    case K::kLtrpar: mut().para.setFlag(cv::kRightToLeft, false); return true;
    case K::kTx:
        warnIfCut(value);
        mut().para.addTab(value, cur().para.pendingTabKind);
        return true;
    case K::kTb:
        warnIfCut(value);
        mut().para.addTab(value, cv::kTabBar);
        return true;
    case K::kTqr: return tabKind(cv::kTabRight);
    case K::kTqc: return tabKind(cv::kTabCentre);
    case K::kTqdec: return tabKind(cv::kTabDecimal);
    case K::kTldot: return leader(cv::kLeaderDots);
    case K::kTlmdot: return leader(cv::kLeaderMiddleDots);
    case K::kTlhyph: return leader(cv::kLeaderHyphens);
    case K::kTlul: return leader(cv::kLeaderUnderline);
    case K::kTlth: return leader(cv::kLeaderThick);
    case K::kTleq: return leader(cv::kLeaderEquals);
    case K::kBrdrt: return border(cv::kBorderTop);
    case K::kBrdrb: return border(cv::kBorderBottom);
    case K::kBrdrl: return border(cv::kBorderLeft);
    case K::kBrdrr: return border(cv::kBorderRight);
    case K::kBox:
        return border(cv::kBorderTop | cv::kBorderBottom | cv::kBorderLeft | cv::kBorderRight);
    case K::kBrdrs: case K::kBrdrhair: return borderStyle(cv::kBorderSolid);
    case K::kBrdrdb: case K::kBrdrtriple: return borderStyle(cv::kBorderDouble);
    case K::kBrdrdot: return borderStyle(cv::kBorderDotted);
    case K::kBrdrdash: case K::kBrdrdashsm: return borderStyle(cv::kBorderDashed);
    case K::kBrdrth: return borderStyle(cv::kBorderThick);
    case K::kBrdrnone: return true;
    case K::kBrdrw: {
        GroupState &state = mut();
        state.para.borderWidth = static_cast<uint16_t>(std::clamp(value, 0, 32767));
        state.para.set |= kParaBorderWidth;
        return true;
    }
    case K::kLs: {
        if (cur().destination == Destination::ListOverride) {
            overrideNumber = value;
            return true;
        }
        // The paragraph format holds 16 bits: a larger \ls names 32767, as
        // the override table numbers its lists.
        const int16_t listId = clampToWord(value);
        // An \ls that no override defines, beside an old-style \pn of the
        // same paragraph, names that \pn's numbering: keep its list.
        const GroupState &now = cur();
        if ((now.para.set & kParaListId) && now.para.listId >= kFirstNumberingId &&
            !definedOverrides.contains(listId))
            return true;
        if (listId != value)
            warnOnce(warnedListNumber, tokenOffset, true,
                     "a list number beyond 32767: its paragraphs may lose their numbering");
        GroupState &state = mut();
        state.para.listId = listId;
        state.para.set |= kParaListId | kParaListLevel;
        return true;
    }
    case K::kIlvl: {
        GroupState &state = mut();
        state.para.listLevel = static_cast<uint8_t>(std::clamp(value, 0, 8));
        state.para.set |= kParaListLevel;
        return true;
    }
    case K::kIntbl: {
        GroupState &state = mut();
        if (toggle(has, value)) {
            if (state.para.tableDepth == 0) state.para.tableDepth = 1;
        } else {
            state.para.tableDepth = 0;
        }
        return true;
    }
    case K::kItap:
        mut().para.tableDepth = static_cast<uint8_t>(std::clamp(value, 0, 255));
        return true;
    default: return false;
    }
}

bool RtfReader::State::documentWord(Keyword keyword, bool has, int32_t value) {
    auto setting = [&](int32_t type) {
        // Record 300 holds 16 bits; a PageSetup event carries them whole.
        fullSettings[static_cast<size_t>(type - sdInSetWord301)] = value;
        if (clampToWord(value) != value) pageSetupPending = true;
        out.putValue(type, clampToWord(value));
        return true;
    };
    switch (keyword) {
    case K::kAnsi: case K::kMac: case K::kPc: case K::kPca:
        charsetKeyword = keyword == K::kAnsi ? "ansi"
                         : keyword == K::kMac ? "mac"
                         : keyword == K::kPc  ? "pc"
                                              : "pca";
        documentCodePage = codePageForDocument(charsetKeyword, ansiCodePage);
        fontOfDecoder = -2;
        return true;
    case K::kAnsicpg:
        ansiCodePage = std::max(0, value);
        documentCodePage = codePageForDocument(charsetKeyword, ansiCodePage);
        fontOfDecoder = -2;
        return true;
    case K::kDeff:
        defaultFontNumber = value;
        defaultFont = fontEngineId(value);
        fontOfDecoder = -2;
        formatChanged();
        return true;
    case K::kDeflang: return true;
    case K::kFroman: case K::kFswiss: case K::kFmodern: case K::kFscript: case K::kFdecor:
    case K::kFtech: case K::kFbidi: case K::kFnil: {
        if (cur().destination != Destination::FontTable) return true;
        static constexpr struct {
            Keyword keyword;
            int16_t table, family;
        } kFamilies[] = {
            {K::kFroman, cv::kFontTableSerif, cv::kFamilyRoman},
            {K::kFswiss, cv::kFontTableSans, cv::kFamilySwiss},
            {K::kFmodern, cv::kFontTableMono, cv::kFamilyModern},
            {K::kFscript, cv::kFontTableScript, cv::kFamilyScript},
            {K::kFdecor, cv::kFontTableDecorative, cv::kFamilyDecor},
            {K::kFtech, cv::kFontTableSymbol, cv::kFamilyTech},
            {K::kFbidi, cv::kFontTableUnknown, cv::kFamilyBidi},
            {K::kFnil, cv::kFontTableUnknown, cv::kFamilyNil},
        };
        for (const auto &family : kFamilies) {
            if (family.keyword == keyword) {
                fontRecord.body.mapTable = family.table;
                fontRecord.body.fontGroup = family.family;
            }
        }
        return true;
    }
    case K::kFcharset:
        if (cur().destination == Destination::FontTable) {
            fontCharset = std::clamp(value, 0, 255);
            fontRecord.body.fontNumber = static_cast<int16_t>(fontCharset);
            if (fontCodePage == 0) fontCodePage = codePageForCharset(fontCharset);
        }
        return true;
    case K::kCpg:
        if (cur().destination == Destination::FontTable && value > 0) fontCodePage = value;
        return true;
    case K::kFprq:
        if (cur().destination == Destination::FontTable)
            fontRecord.body.fontClass = value == 1 ? 0 : 1;
        return true;
    case K::kSbasedon:
        if (cur().destination == Destination::StyleEntry) styleBeingRead.basedOn = value;
        return true;
    case K::kSnext:
        if (cur().destination == Destination::StyleEntry) styleBeingRead.next = value;
        return true;
    case K::kAdditive:
        if (cur().destination == Destination::StyleEntry) styleBeingRead.flags |= cv::kStyleAdditive;
        return true;
    case K::kShidden:
        if (cur().destination == Destination::StyleEntry) styleBeingRead.flags |= cv::kStyleHidden;
        return true;
    case K::kTs:
        if (cur().destination == Destination::StyleEntry) {
            styleBeingRead.type = cv::kTableStyle;
            styleBeingRead.number = value;
        }
        return true;
    case K::kPaperw: return setting(sdInSetWord301);
    case K::kPaperh: return setting(sdInSetWord302);
    case K::kMargl: return setting(sdInSetWord303);
    case K::kMargr: return setting(sdInSetWord304);
    case K::kMargt: return setting(sdInSetWord305);
    case K::kMargb: return setting(sdInSetWord306);
    case K::kDeftab: return setting(sdInSetWord307);
    case K::kLandscape: out.putEmpty(sdInSetFlag0); return true;
    case K::kFacingp:
        out.putEmpty(toggle(has, value) ? sdInSetFlag1 : sdInClearFlag1);
        return true;
    case K::kFtnalt: return true; // seen where a note begins (step)
    default: return false;
    }
}

bool RtfReader::State::listWord(Keyword keyword, bool has, int32_t value) {
    const Destination destination = cur().destination;
    switch (destination) {
    case Destination::List:
        if (keyword == K::kListid) {
            listBeingRead.id = value;
            return true;
        }
        return keyword == K::kListtemplateid;
    case Destination::ListLevel:
        switch (keyword) {
        case K::kLevelnfc: case K::kLevelnfcn:
            levelBeingRead.format = static_cast<int16_t>(std::clamp(value, 0, 255));
            return true;
        case K::kLevelstartat:
            levelBeingRead.startAt = value;
            return true;
        case K::kLi: case K::kLin:
            levelBeingRead.indent = value; // whole; the group's properties take it too
            return false;
        default: return false; // \li and the like go to the group's properties
        }
    case Destination::ListOverride:
        if (keyword == K::kListid) {
            overrideListId = value;
            return true;
        }
        return false;
    case Destination::NumberingProps:
        switch (keyword) {
        case K::kPnlvl: numbering.level = std::clamp(parameterOr(has, value, 1), 1, 9); return true;
        case K::kPnlvlblt:
            numbering.level = 11;
            numbering.format = cv::kListBullet;
            return true;
        case K::kPnlvlbody: numbering.level = 10; return true;
        case K::kPnlvlcont: numbering.level = 0; return true;
        case K::kPndec: numbering.format = cv::kListDecimal; return true;
        case K::kPnucrm: numbering.format = cv::kListUpperRoman; return true;
        case K::kPnlcrm: numbering.format = cv::kListLowerRoman; return true;
        case K::kPnucltr: numbering.format = cv::kListUpperLetter; return true;
        case K::kPnlcltr: numbering.format = cv::kListLowerLetter; return true;
        case K::kPnord: case K::kPncard: numbering.format = cv::kListOrdinal; return true;
        case K::kPnstart: numbering.startAt = value; return true;
        case K::kPnindent: numbering.indent = value; return true;
        default: return true; // the rest (\pnf, \pnfs, ...) shape the number only
        }
    default: return false;
    }
}

} // namespace qvsdm::rtf
