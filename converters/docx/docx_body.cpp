#include "docx/docx_body.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/record_convention_docx.h"
#include "docx/docx_altchunk.h"
#include "rtf/charset.h"

namespace qvsdm::docx {
namespace cv = qvsdm::convention;
namespace {

constexpr int kMaxTableDepth = 8;
constexpr int kMaxStories = 6;
constexpr size_t kMaxFieldDepth = 32;
constexpr size_t kMaxInstructionBytes = 4096;
constexpr int16_t kDefaultCellGap = 108;
// EMU (English metric units) per twip.
constexpr int64_t kEmuPerTwip = 635;

enum class Tag : uint8_t {
    Other, P, PPr, PPrGroup, R, RPr, T, InstrText, Tbl, TblPr, TblBorders, TblGrid, Tr, TrPr, Tc,
    TcPr, TcBorders, TblCellMar, Hyperlink, Drawing, Pict, PicPic, TxbxContent, MathT, MathD, MathNary, FldSimple,
};

bool unsafeTarget(std::string_view target) {
    std::string scheme;
    for (char c : target) {
        if (c == ':') break;
        if (static_cast<unsigned char>(c) <= 0x20) continue;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (scheme.size() > 16) return false;
    }
    return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

// Words of a field instruction: quoted arguments keep their spaces.
std::vector<std::string> instructionWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size() && words.size() < 64) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string word;
        if (text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') word += text[i++];
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') word += text[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int16_t clampWord(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32767, 32767));
}

int16_t pictureKindOf(std::span<const uint8_t> head) {
    auto starts = [&](std::initializer_list<uint8_t> bytes) {
        if (head.size() < bytes.size()) return false;
        size_t i = 0;
        for (uint8_t b : bytes)
            if (head[i++] != b) return false;
        return true;
    };
    if (starts({0x89, 'P', 'N', 'G'})) return cv::kPicturePng;
    if (starts({0xFF, 0xD8})) return cv::kPictureJpeg;
    if (starts({'G', 'I', 'F', '8'})) return cv::kPictureGif;
    if (starts({'B', 'M'})) return cv::kPictureBmp;
    if (starts({0xD7, 0xCD, 0xC6, 0x9A}) || starts({0x01, 0x00, 0x09, 0x00}) ||
        starts({0x02, 0x00, 0x09, 0x00}))
        return cv::kPictureWmf;
    if (head.size() >= 44 && starts({0x01, 0x00, 0x00, 0x00}) && head[40] == ' ' && head[41] == 'E' &&
        head[42] == 'M' && head[43] == 'F')
        return cv::kPictureEmf;
    const std::string_view text(reinterpret_cast<const char *>(head.data()), std::min<size_t>(head.size(), 512));
    if (text.find("<svg") != std::string_view::npos) return cv::kPictureSvg;
    return cv::kPictureUnknown;
}

} // namespace

// ---------------------------------------------------------------- sections

void SectionScanner::startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) {
    if (skip_ > 0) {
        ++skip_;
        return;
    }
    if (ns != Ns::W) return;
    if (local == "sectPr") {
        ++inSection_;
        if (inSection_ == 1 && sections.size() < 20000) sections.emplace_back();
        return;
    }
    if (inSection_ == 0 || sections.empty()) return;
    if (local == "sectPrChange") {
        skip_ = 1;
        return;
    }
    SectionInfo &s = sections.back();
    if (local == "type") {
        // The w:type of a section says how that section starts.
        const std::string_view value = attrValue(attrs, "val");
        if (value == "continuous") s.start = cv::kSectionContinuous;
        else if (value == "nextColumn") s.start = cv::kSectionNewColumn;
        else if (value == "evenPage") s.start = cv::kSectionEvenPage;
        else if (value == "oddPage") s.start = cv::kSectionOddPage;
        else s.start = cv::kSectionNewPage;
    } else if (local == "cols") {
        s.columns = static_cast<int>(std::clamp<int64_t>(parseInt(attrValue(attrs, "num"), 1), 1, 64));
    } else if (local == "titlePg") {
        s.titlePage = onOff(attrs);
    } else if (local == "pgSz") {
        s.pageWidth = static_cast<int32_t>(parseTwips(attrValue(attrs, "w"), 0));
        s.pageHeight = static_cast<int32_t>(parseTwips(attrValue(attrs, "h"), 0));
        s.landscape = attrValue(attrs, "orient") == "landscape";
    } else if (local == "pgMar") {
        s.marginLeft = static_cast<int32_t>(parseTwips(attrValue(attrs, "left"), 0));
        if (s.marginLeft == 0) s.marginLeft = static_cast<int32_t>(parseTwips(attrValue(attrs, "start"), 0));
        s.marginRight = static_cast<int32_t>(parseTwips(attrValue(attrs, "right"), 0));
        if (s.marginRight == 0) s.marginRight = static_cast<int32_t>(parseTwips(attrValue(attrs, "end"), 0));
        s.marginTop = static_cast<int32_t>(parseTwips(attrValue(attrs, "top"), 0));
        s.marginBottom = static_cast<int32_t>(parseTwips(attrValue(attrs, "bottom"), 0));
    } else if ((local == "headerReference" || local == "footerReference") && s.headers.size() < 16) {
        HeaderReference h;
        h.type = attrValue(attrs, "type");
        if (h.type.empty()) h.type = "default";
        h.relId = attrValue(attrs, Ns::R, "id");
        h.footer = local == "footerReference";
        s.headers.push_back(std::move(h));
    }
}

void SectionScanner::endElement(Ns ns, std::string_view local) {
    if (skip_ > 0) {
        --skip_;
        return;
    }
    if (ns == Ns::W && local == "sectPr" && inSection_ > 0) --inSection_;
}

// ---------------------------------------------------------------- stories

struct Field {
    bool inResult = false;
    std::string instruction;
    std::string target; // a link's, once the instruction is known
    bool linkOpen = false;
    bool simple = false;
};

struct CellState {
    int span = 1;
    uint8_t flags = 0;
    uint32_t shading = cv::kNoBackground;
    int32_t width = 0;
    bool shadingSet = false;
};

struct TableState {
    std::vector<int32_t> grid;
    const StyleEntry *style = nullptr;
    uint32_t look = 0x0020 | 0x0080; // first row and first column, Word's default
    int16_t indent = 0;
    int16_t gap = kDefaultCellGap;
    uint8_t rowFlags = 0; // alignment bits for every row
    bool borders = false;
    uint32_t shading = cv::kNoBackground;
    // The row in progress.
    bool rowBegun = false;
    int rowIndex = 0;
    cv::RowDefinition row{};
    uint8_t thisRowFlags = 0;
    int16_t height = 0;
    int gridPos = 0;
    int32_t beforeWidth = 0; // w:wBefore, for skipped columns the grid does not give
    int16_t rowLeft = 0;     // where the row's first cell starts
    int32_t position = 0; // the right edge of the last cell
    int cellIndex = 0;
    CellState cell;
    bool headerRows = true;
};

struct BodyReader::Story {
    std::string part;
    const Relationships *rels = nullptr;
    bool main = false;
    std::vector<Tag> tags;
    int skip = 0;
    // The paragraph.
    bool inParagraph = false;
    bool begun = false;
    ParaProps direct;
    const StyleEntry *paraStyle = nullptr;
    std::string pprGroup;
    bool sectionEnds = false;
    bool dropCap = false;      // this paragraph is a drop cap's frame
    bool carryOpen = false;    // ... whose text begins the next paragraph
    int16_t styleAtBegin = -1;
    SdParaFormat format{};
    bool sawContent = false;
    // The run.
    RunProps run;
    const StyleEntry *runStyle = nullptr;
    bool runResolved = false;
    RunProps runEffective;
    bool charKnown = false;
    SdCharFormat lastChar{};
    int16_t engineCharStyle = -1;
    bool preserveSpace = false;
    // w:t without xml:space="preserve": its white space at either end is
    // dropped, so its text waits here until the element ends.
    std::string pendingText;
    bool pendingLeading = true;
    // Structure.
    std::vector<TableState> tables;
    std::vector<Field> fields;
    std::vector<std::string> links; // hyperlink elements: their targets ("" none)
    bool linkOpen = false;
    std::vector<std::string> pendingBookmarks;
    int8_t pendingOutline = 9;
    uint32_t paraShading = cv::kNoBackground;
    // Pictures.
    int64_t extentX = 0, extentY = 0;
    std::string blipId;
    bool drawingHasChart = false;
    // Text boxes: the outer paragraph's state while the box's paragraphs are read.
    struct Saved {
        ParaProps direct;
        const StyleEntry *paraStyle;
        RunProps run;
        const StyleEntry *runStyle;
        bool wasBegun;
    };
    std::vector<Saved> savedParagraphs;
    // Math: delimiters waiting for their first argument.
    struct MathFrame {
        std::string open, close, sep;
        bool opened = false;
        int args = 0;
    };
    std::vector<MathFrame> math;

    bool inside(Tag t) const { return std::find(tags.begin(), tags.end(), t) != tags.end(); }
    Tag parent() const { return tags.empty() ? Tag::Other : tags.back(); }
    bool fieldInstruction() const {
        for (const Field &f : fields)
            if (!f.inResult) return true;
        return false;
    }
};

struct BodyReader::Impl {
    BodyReader *owner;
    BodyEnvironment env;
    EngineOutput &out;
    std::vector<std::unique_ptr<Story>> stories;
    size_t sectionIndex = 0;
    bool sectionBreakPending = false;
    bool warnedTableDepth = false, warnedAltChunk = false, warnedGroups = false;
    std::string scratch;

    Impl(BodyReader *o, BodyEnvironment e) : owner(o), env(std::move(e)), out(*env.out) {}

    Story &story() { return *stories.back(); }

    void warn(bool lost, std::string message) {
        if (!env.warn) return;
        uint64_t line = 0, column = 0;
        if (story().main && env.position) std::tie(line, column) = env.position();
        env.warn(story().part, line, column, lost, std::move(message));
    }

    int tableDepth() { return static_cast<int>(story().tables.size()); }

    // ------------------------------------------------------------ paragraphs

    int effectiveNumId(const Story &s, int &ilvl) const {
        ParaProps chain;
        if (s.paraStyle != nullptr) chain = s.paraStyle->chainPara;
        int numId = chain.numId;
        ilvl = chain.ilvlSet ? chain.ilvl : 0;
        if (s.direct.set & kParaNumbering) {
            if (s.direct.numId != 0) numId = s.direct.numId;
            if (s.direct.ilvlSet) ilvl = s.direct.ilvl;
        }
        return numId;
    }

    void beginParagraph() {
        Story &s = story();
        if (s.begun || out.failed()) return;
        if (sectionBreakPending && s.main && s.tables.empty()) {
            sectionBreakPending = false;
            int columns = 1;
            int32_t start = cv::kSectionNewPage;
            if (env.sections != nullptr && sectionIndex < env.sections->size()) {
                columns = (*env.sections)[sectionIndex].columns;
                start = (*env.sections)[sectionIndex].start;
            }
            out.putEvent(cv::kEventSectionBreak, 0, columns, start);
            if (env.sectionStarts) env.sectionStarts(sectionIndex);
        }
        if (!out.putEmpty(sdInParaBegin)) return;
        out.countOutput(2 * (4 + sizeof(SdParaFormat)) + 12);
        s.begun = true;
        s.charKnown = false;
        s.engineCharStyle = -1;
        s.styleAtBegin = s.paraStyle != nullptr ? s.paraStyle->engineId : -1;
        if (s.paraStyle != nullptr) out.putValue(sdInParaStyleRef, s.paraStyle->engineId);
        int ilvl = 0, numId = 0;
        const ListLevelDef *level = computeFormat(ilvl, numId);
        if (s.pendingOutline < 9) out.putEvent(static_cast<cv::EventKind>(cv::kEventOutlineLevel), 0, s.pendingOutline);
        if (level != nullptr && s.savedParagraphs.size() < 1000) {
            const std::string text = env.numbering->nextItem(numId, ilvl, *env.fonts);
            if (!text.empty()) out.putEvent(cv::kEventListText, 0, 0, 0, text);
        }
        for (const std::string &name : s.pendingBookmarks) out.putEvent(cv::kEventBookmark, 0, 0, 0, name);
        s.pendingBookmarks.clear();
    }

    // The paragraph's whole format: defaults, table style, style chain, list
    // level, direct formatting.
    const ListLevelDef *computeFormat(int &ilvl, int &numId) {
        Story &s = story();
        ParaProps p = env.styles->documentPara();
        if (!s.tables.empty() && s.tables.back().style != nullptr) p.apply(s.tables.back().style->chainPara);
        if (s.paraStyle != nullptr) p.apply(s.paraStyle->chainPara);
        numId = effectiveNumId(s, ilvl);
        const ListLevelDef *level = numId > 0 ? env.numbering->level(numId, ilvl) : nullptr;
        if (level != nullptr) p.apply(level->para);
        p.apply(s.direct);
        p.numId = level != nullptr ? numId : 0;
        p.ilvl = static_cast<int8_t>(ilvl);
        s.format = toParaFormat(p);
        uint8_t flags = static_cast<uint8_t>(s.format.bytes218[0]);
        flags = static_cast<uint8_t>(s.tables.empty() ? (flags & ~cv::kInTable) : (flags | cv::kInTable));
        s.format.bytes218[0] = static_cast<int8_t>(flags);
        s.pendingOutline = p.outline;
        s.paraShading = p.shading;
        s.runResolved = false;
        return level;
    }

    void endParagraph() {
        Story &s = story();
        if (!s.begun) beginParagraph();
        if (!s.begun || out.failed()) return;
        closeLink();
        for (Field &f : s.fields)
            if (f.linkOpen) {
                out.putEvent(cv::kEventLinkEnd);
                f.linkOpen = false;
            }
        if (s.engineCharStyle >= 0) {
            out.putValue(sdInCharStyleEnd, s.engineCharStyle);
            s.engineCharStyle = -1;
        }
        const int16_t style = s.paraStyle != nullptr ? s.paraStyle->engineId : -1;
        if (style >= 0 && style != s.styleAtBegin) out.putValue(sdInParaStyleRef, style);
        putParaFormat(out, s.format);
        out.putEmpty(sdInParaEnd);
        s.begun = false;
        s.charKnown = false;
        if (s.main && stories.size() == 1 && out.outputPut() && out.bytesPut() >= env.refillBudget &&
            s.savedParagraphs.empty()) {
            owner->budgetReached_ = true;
            if (owner->suspend_) owner->suspend_();
        }
    }

    // ------------------------------------------------------------ runs

    void resolveRun() {
        Story &s = story();
        if (s.runResolved) return;
        RunProps r = env.styles->documentRun();
        if (!s.tables.empty()) {
            const TableState &t = s.tables.back();
            if (t.style != nullptr) {
                r.applyStyle(t.style->chainRun);
                for (const TableConditional &c : t.style->conditionals) {
                    if (conditionApplies(t, c.type)) r.applyStyle(c.run);
                }
            }
        }
        if (s.paraStyle != nullptr) r.applyStyle(s.paraStyle->chainRun);
        if (s.runStyle != nullptr) r.applyStyle(s.runStyle->chainRun);
        r.applyDirect(s.run);
        // The paragraph's shading shows behind text that has none of its own.
        if (s.paraShading != cv::kNoBackground && r.shading == cv::kNoBackground &&
            (!(r.set & kRunHighlight) || r.highlight == cv::kNoBackground)) {
            r.shading = s.paraShading;
            r.set |= kRunShading;
        }
        s.runEffective = r;
        s.runResolved = true;
    }

    bool conditionApplies(const TableState &t, std::string_view type) const {
        const bool firstRow = (t.look & 0x0020) != 0 && t.rowIndex == 0;
        const bool firstCol = (t.look & 0x0080) != 0 && t.cellIndex == 0;
        const int bandRow = t.rowIndex - ((t.look & 0x0020) != 0 ? 1 : 0);
        const int bandCol = t.cellIndex - ((t.look & 0x0080) != 0 ? 1 : 0);
        if (type == "wholeTable") return true;
        if (type == "firstRow") return firstRow;
        if (type == "firstCol") return firstCol && !firstRow;
        if (type == "band1Horz") return !(t.look & 0x0200) && !firstRow && bandRow >= 0 && bandRow % 2 == 0;
        if (type == "band2Horz") return !(t.look & 0x0200) && !firstRow && bandRow >= 0 && bandRow % 2 == 1;
        if (type == "band1Vert") return !(t.look & 0x0400) && !firstCol && bandCol >= 0 && bandCol % 2 == 0;
        if (type == "band2Vert") return !(t.look & 0x0400) && !firstCol && bandCol >= 0 && bandCol % 2 == 1;
        return false;
    }

    void prepareContent() {
        Story &s = story();
        if (out.failed()) return;
        if (!s.begun) beginParagraph();
        if (!s.pendingBookmarks.empty()) {
            for (const std::string &name : s.pendingBookmarks) out.putEvent(cv::kEventBookmark, 0, 0, 0, name);
            s.pendingBookmarks.clear();
        }
        openLinks();
        const int16_t charStyle = s.runStyle != nullptr ? s.runStyle->engineId : -1;
        if (charStyle != s.engineCharStyle) {
            if (s.engineCharStyle >= 0) out.putValue(sdInCharStyleEnd, s.engineCharStyle);
            if (charStyle >= 0) out.putValue(sdInCharStyleRef, charStyle);
            s.engineCharStyle = charStyle;
            s.charKnown = false;
        }
        resolveRun();
        env.fonts->declarePending(out);
        const SdCharFormat want = toCharFormat(s.runEffective, env.styles->defaultFont());
        if (!s.charKnown || std::memcmp(&want, &s.lastChar, sizeof want) != 0) {
            putCharFormat(out, want);
            out.countOutput(2 * (4 + sizeof(SdCharFormat)));
            s.lastChar = want;
            s.charKnown = true;
        }
    }

    void openLinks() {
        Story &s = story();
        if (s.linkOpen) return;
        for (Field &f : s.fields)
            if (f.linkOpen) return;
        for (Field &f : s.fields) {
            if (f.inResult && !f.target.empty()) {
                out.putEvent(cv::kEventLinkBegin, 0, 0, 0, f.target);
                f.linkOpen = true;
                return;
            }
        }
        for (auto it = s.links.rbegin(); it != s.links.rend(); ++it)
            if (!it->empty()) {
                out.putEvent(cv::kEventLinkBegin, 0, 0, 0, *it);
                s.linkOpen = true;
                return;
            }
    }

    void closeLink() {
        Story &s = story();
        if (s.linkOpen) {
            out.putEvent(cv::kEventLinkEnd);
            s.linkOpen = false;
        }
    }

    void text(std::string_view utf8) {
        Story &s = story();
        if (s.fieldInstruction() || utf8.empty()) return;
        prepareContent();
        if (s.runEffective.symbolFont) {
            // Private-use glyph numbers of a symbol font: their characters.
            scratch.clear();
            const rtf::SymbolFont font = rtf::symbolFontForName(env.fonts->nameOf(s.runEffective.font));
            size_t i = 0;
            bool changed = false;
            while (i < utf8.size()) {
                const auto c0 = static_cast<uint8_t>(utf8[i]);
                if (c0 == 0xEF && i + 2 < utf8.size()) {
                    const char32_t cp = ((c0 & 0x0Fu) << 12) | ((static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu) << 6) |
                                        (static_cast<uint8_t>(utf8[i + 2]) & 0x3Fu);
                    if (cp >= 0xF020 && cp <= 0xF0FF) {
                        const char32_t u = rtf::symbolToUnicode(font, static_cast<uint8_t>(cp & 0xFF));
                        if (u != 0) {
                            appendUtf8(u, scratch);
                            i += 3;
                            changed = true;
                            continue;
                        }
                    }
                }
                scratch += utf8[i++];
            }
            if (changed) {
                const std::string copy = scratch;
                out.putText(copy);
                return;
            }
        }
        out.putText(utf8);
    }

    void symbolCharacter(std::string_view fontName, uint32_t code) {
        std::string utf8;
        const rtf::SymbolFont font = rtf::symbolFontForName(fontName);
        char32_t cp = code;
        if (font != rtf::SymbolFont::None && ((code >= 0xF000 && code <= 0xF0FF) || code < 0x100)) {
            const char32_t u = rtf::symbolToUnicode(font, static_cast<uint8_t>(code & 0xFF));
            if (u != 0) cp = u;
        }
        if (cp < 0x20) return;
        appendUtf8(cp, utf8);
        text(utf8);
    }

    // ------------------------------------------------------------ fields

    void fieldInstructionDone(Field &f) {
        const std::vector<std::string> words = instructionWords(f.instruction);
        if (words.empty()) return;
        const std::string name = upper(words[0]);
        if (name == "HYPERLINK") {
            std::string url, anchor;
            for (size_t i = 1; i < words.size(); ++i) {
                if (words[i] == "\\l" && i + 1 < words.size()) anchor = words[++i];
                else if ((words[i] == "\\o" || words[i] == "\\t") && i + 1 < words.size()) ++i;
                else if (!words[i].empty() && words[i][0] == '\\') continue;
                else if (url.empty()) url = words[i];
            }
            std::string target = url;
            if (!anchor.empty()) target += "#" + anchor;
            if (!target.empty() && !unsafeTarget(target)) f.target = target;
        }
    }

    void fieldEnd() {
        Story &s = story();
        if (s.fields.empty()) return;
        Field f = std::move(s.fields.back());
        s.fields.pop_back();
        if (!f.inResult) {
            // A field without a result: SYMBOL shows its character.
            const std::vector<std::string> words = instructionWords(f.instruction);
            if (!words.empty() && upper(words[0]) == "SYMBOL" && words.size() > 1) {
                std::string font;
                for (size_t i = 2; i + 1 < words.size(); ++i)
                    if (words[i] == "\\f") font = words[i + 1];
                const int64_t code = words[1].starts_with("0x") || words[1].starts_with("0X")
                                         ? static_cast<int64_t>(std::strtoll(words[1].c_str() + 2, nullptr, 16))
                                         : parseInt(words[1], 0);
                if (code > 0 && code < 0x110000) symbolCharacter(font, static_cast<uint32_t>(code));
            }
        }
        if (f.linkOpen) out.putEvent(cv::kEventLinkEnd);
    }

    // ------------------------------------------------------------ tables

    void tableBegin() {
        Story &s = story();
        if (!s.inParagraph && s.begun) endParagraph();
        if (static_cast<int>(s.tables.size()) >= kMaxTableDepth) {
            if (!warnedTableDepth) warn(false, "tables nest deeper than 8: deeper ones are put as the deepest");
            warnedTableDepth = true;
        }
        TableState t;
        t.style = env.styles->defaultTable();
        if (t.style != nullptr && t.style->cellGap >= 0) t.gap = t.style->cellGap;
        if (t.style != nullptr && t.style->hasBorders) t.borders = true;
        s.tables.push_back(std::move(t));
        out.putEvent(cv::kEventTableBegin, std::min(tableDepth(), kMaxTableDepth));
    }

    void tableEnd() {
        Story &s = story();
        if (s.tables.empty()) return;
        TableState &t = s.tables.back();
        if (t.rowBegun) rowEnd();
        out.putEvent(cv::kEventTableEnd, std::min(tableDepth(), kMaxTableDepth));
        s.tables.pop_back();
    }

    void rowStart() {
        TableState &t = story().tables.back();
        t.row = cv::RowDefinition{};
        t.thisRowFlags = 0;
        t.height = 0;
        t.gridPos = 0;
        t.beforeWidth = 0;
        t.cellIndex = 0;
        t.position = 0;
        t.rowBegun = false;
    }

    void ensureRowBegun() {
        TableState &t = story().tables.back();
        if (t.rowBegun) return;
        t.rowBegun = true;
        // Where the first cell starts: after the grid columns skipped.  The
        // row's left edge moves there, as RTF's \trleft does, so a writer
        // puts an empty cell over the skipped columns.
        int32_t start = 0;
        for (int i = 0; i < t.gridPos && i < static_cast<int>(t.grid.size()); ++i) start += t.grid[static_cast<size_t>(i)];
        if (start == 0 && t.gridPos > 0) start = t.beforeWidth;
        t.position = start;
        t.rowLeft = clampWord(int64_t{t.indent} + start);
        cv::RowDefinition begin{};
        begin.left = t.rowLeft;
        begin.gap = t.gap;
        begin.height = t.height;
        begin.flags = static_cast<uint8_t>(t.rowFlags | t.thisRowFlags);
        out.putRow(cv::kEventRowBegin, std::min(tableDepth(), kMaxTableDepth), begin);
    }

    void rowEnd() {
        TableState &t = story().tables.back();
        if (!t.rowBegun) ensureRowBegun();
        t.row.left = t.rowLeft;
        t.row.gap = t.gap;
        t.row.height = t.height;
        t.row.flags = static_cast<uint8_t>(t.rowFlags | t.thisRowFlags);
        if (!(t.thisRowFlags & cv::kRowHeader)) t.headerRows = false;
        out.putRow(cv::kEventRowEnd, std::min(tableDepth(), kMaxTableDepth), t.row);
        t.rowBegun = false;
        ++t.rowIndex;
    }

    void cellStart() {
        TableState &t = story().tables.back();
        ensureRowBegun();
        t.cell = CellState{};
        if (t.borders) t.cell.flags |= cv::kCellHasBorders;
    }

    void cellContentStart() {
        // Called when the cell's properties are known (its first content).
        TableState &t = story().tables.back();
        if (!t.cell.shadingSet) {
            uint32_t shading = t.shading;
            if (t.style != nullptr) {
                if (t.style->cellShading != cv::kNoBackground) shading = t.style->cellShading;
                for (const TableConditional &c : t.style->conditionals)
                    if (c.shading != cv::kNoBackground && conditionApplies(t, c.type)) shading = c.shading;
            }
            t.cell.shading = shading;
            t.cell.shadingSet = true;
        }
    }

    void cellEnd() {
        Story &s = story();
        TableState &t = s.tables.back();
        if (s.begun) endParagraph();
        cellContentStart();
        int32_t width = 0;
        for (int i = 0; i < t.cell.span; ++i) {
            const size_t col = static_cast<size_t>(t.gridPos + i);
            width += col < t.grid.size() ? t.grid[col] : 0;
        }
        if (width == 0) width = t.cell.width > 0 ? t.cell.width : 1440;
        t.gridPos += t.cell.span;
        t.position += width;
        const int16_t boundary = clampWord(int64_t{t.indent} + t.position);
        if (t.row.cellCount < cv::kMaxRowCells) {
            cv::CellDefinition &cell = t.row.cells[t.row.cellCount++];
            cell.rightBoundary = boundary;
            cell.flags = t.cell.flags;
            cell.shading = t.cell.shading;
        } else {
            // Cells beyond the limit widen the last one.
            t.row.cells[cv::kMaxRowCells - 1].rightBoundary = boundary;
            warn(false, "a table row has more than 66 cells: the rest are merged into the last");
        }
        out.putEvent(cv::kEventCellEnd, std::min(tableDepth(), kMaxTableDepth));
        ++t.cellIndex;
    }

    // ------------------------------------------------------------ notes

    void note(bool endnote, std::string_view id) {
        const NoteSet *set = endnote ? env.endnotes : env.footnotes;
        if (set == nullptr) return;
        auto it = set->byId.find(std::string(id));
        if (it == set->byId.end()) {
            warn(true, std::string(endnote ? "an endnote" : "a footnote") + " the text refers to (" +
                           std::string(id) + ") is not in its part");
            return;
        }
        if (static_cast<int>(stories.size()) >= kMaxStories) return;
        prepareContent();
        out.putEvent(cv::kEventNoteBegin, 0, endnote ? 2 : 1);
        const bool grouped = out.beginGroup(cv::kGroupNote);
        if (!grouped && !warnedGroups) {
            warn(false, "notes and headers nest too deep for the engine: put inline");
            warnedGroups = true;
        }
        putStory(*it->second, set->rels, set->part);
        if (grouped) out.endGroup(cv::kGroupNote);
        out.putEvent(cv::kEventNoteEnd);
        story().charKnown = false;
    }

    void putStory(const XmlNode &node, const Relationships &rels, std::string_view part) {
        auto s = std::make_unique<Story>();
        s->part = part;
        s->rels = &rels;
        stories.push_back(std::move(s));
        replay(node, *owner);
        finishStory();
        stories.pop_back();
    }

    void finishStory() {
        Story &s = story();
        while (!s.fields.empty()) fieldEnd();
        if (s.begun) endParagraph();
        while (!s.tables.empty()) {
            TableState &t = s.tables.back();
            if (t.rowBegun) rowEnd();
            tableEnd();
        }
    }

    // ------------------------------------------------------------ embedded documents

    void altChunk(std::string_view id) {
        Story &s = story();
        const Relationship *rel = s.rels != nullptr ? s.rels->byId(id) : nullptr;
        if (rel == nullptr || rel->external) {
            warn(true, "an embedded document refers to a part that is not there");
            return;
        }
        std::string bytes, why;
        if (!env.package->read(rel->target, 16u << 20, bytes, why)) {
            warn(true, "embedded document " + rel->target + ": " + why);
            return;
        }
        const ChunkKind kind = chunkKindOf(env.package->contentType(rel->target), bytes);
        if (kind == ChunkKind::Unknown) {
            if (!warnedAltChunk) warn(true, "an embedded document of an unknown kind is left out");
            warnedAltChunk = true;
            return;
        }
        if (s.begun) endParagraph();
        for (const std::string &paragraph : chunkParagraphs(bytes, kind)) {
            s.direct = ParaProps{};
            s.paraStyle = env.styles->defaultParagraph();
            s.run = RunProps{};
            s.runStyle = nullptr;
            s.runResolved = false;
            beginParagraph();
            text(paragraph);
            endParagraph();
        }
        s.runResolved = false;
    }

    // ------------------------------------------------------------ pictures

    void picture() {
        Story &s = story();
        if (s.blipId.empty() || s.rels == nullptr) return;
        const Relationship *rel = s.rels->byId(s.blipId);
        s.blipId.clear();
        if (rel == nullptr || rel->external) {
            // A picture outside the package is never fetched.
            warn(true, rel == nullptr ? "a picture refers to a relationship that is not there"
                                      : "a picture linked from outside the package is left out");
            return;
        }
        std::string why;
        auto stream = env.package->stream(rel->target, env.maxPictureBytes, why);
        if (!stream) {
            warn(true, "picture " + rel->target + ": " + why);
            return;
        }
        static thread_local std::vector<uint8_t> chunk(cv::kPictureChunk);
        std::ptrdiff_t got = stream->read(chunk);
        if (got < 0) {
            warn(true, "picture " + rel->target + ": " + stream->error());
            return;
        }
        if (got == 0) return;
        const int16_t kind = pictureKindOf(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(got)));
        size_t skip = 0;
        if (kind == cv::kPictureBmp && got > 14) skip = 14; // the file header before the bitmap
        prepareContent();
        cv::StructureEvent begin{};
        begin.kind = cv::kEventPictureBegin;
        begin.picture.kind = kind;
        begin.picture.widthTwips = static_cast<int32_t>(std::clamp<int64_t>(s.extentX / kEmuPerTwip, 0, 1 << 24));
        begin.picture.heightTwips = static_cast<int32_t>(std::clamp<int64_t>(s.extentY / kEmuPerTwip, 0, 1 << 24));
        const uint64_t size = stream->size();
        begin.picture.dataLength = static_cast<uint32_t>(size > skip ? size - skip : 0);
        out.putStructure(begin);
        uint32_t index = 0;
        uint64_t total = 0;
        bool incomplete = false;
        while (got > 0 && !out.failed()) {
            const size_t n = static_cast<size_t>(got) - skip;
            if (n > 0) {
                SdObjectHeader header{index++, static_cast<int16_t>(n)};
                out.put(sdInObject, &header, sizeof header, chunk.data() + skip);
                out.countOutput(n);
                total += n;
            }
            skip = 0;
            got = stream->read(chunk);
        }
        if (got < 0) {
            incomplete = true;
            warn(true, "picture " + rel->target + ": " + stream->error());
        }
        out.putEvent(cv::kEventPictureEnd, 0, static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX)),
                     incomplete ? 1 : 0);
    }

    // ------------------------------------------------------------ elements

    void skipSubtree() { story().skip = 1; }

    void start(Ns ns, std::string_view local, std::span<const Attr> attrs) {
        Story &s = story();
        if (s.skip > 0) {
            ++s.skip;
            return;
        }
        Tag tag = Tag::Other;
        const Tag parent = s.parent();
        if (ns == Ns::W) {
            if (parent == Tag::RPr) {
                if (local == "rPrChange") return skipSubtree();
                if (local == "rStyle") {
                    s.runStyle = env.styles->find(attrValue(attrs, "val"));
                    if (s.runStyle != nullptr && s.runStyle->type != cv::kCharacterStyle) s.runStyle = nullptr;
                } else {
                    ReadContext context{env.theme, env.fonts};
                    readRunProperty(context, ns, local, attrs, s.run);
                }
                s.runResolved = false;
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::PPr) {
                if (local == "pPrChange" || local == "rPr") return skipSubtree();
                if (local == "sectPr") {
                    s.sectionEnds = s.main;
                    return skipSubtree();
                }
                if (local == "pStyle") {
                    const StyleEntry *style = env.styles->find(attrValue(attrs, "val"));
                    if (style != nullptr && style->type == cv::kParagraphStyle) s.paraStyle = style;
                } else if (local == "framePr") {
                    const std::string_view cap = attrValue(attrs, "dropCap");
                    s.dropCap = cap == "drop" || cap == "margin";
                } else if (local == "numPr" || local == "pBdr" || local == "tabs") {
                    s.pprGroup = local;
                    s.tags.push_back(Tag::PPrGroup);
                    return;
                } else {
                    readParaProperty("pPr", ns, local, attrs, s.direct);
                }
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::PPrGroup) {
                readParaProperty(s.pprGroup, ns, local, attrs, s.direct);
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::TblPr) {
                TableState &t = s.tables.back();
                if (local == "tblPrChange") return skipSubtree();
                if (local == "tblStyle") {
                    const StyleEntry *style = env.styles->find(attrValue(attrs, "val"));
                    if (style != nullptr && style->type == cv::kTableStyle) t.style = style;
                    if (t.style != nullptr && t.style->hasBorders) t.borders = true;
                    if (t.style != nullptr && t.style->cellGap >= 0) t.gap = t.style->cellGap;
                } else if (local == "tblInd") {
                    if (attrValue(attrs, "type") != "pct")
                        t.indent = clampWord(parseTwips(attrValue(attrs, "w"), 0));
                } else if (local == "jc") {
                    const std::string_view v = attrValue(attrs, "val");
                    if (v == "center") t.rowFlags |= cv::kRowCentred;
                    else if (v == "right" || v == "end") t.rowFlags |= cv::kRowRight;
                } else if (local == "shd") {
                    t.shading = shadingColour(attrs, env.theme);
                } else if (local == "tblLook") {
                    const std::string_view v = attrValue(attrs, "val");
                    uint32_t look = v.empty() ? 0 : hexColour(v.size() == 4 ? std::string("00") + std::string(v) : std::string(v), 0);
                    if (v.empty()) {
                        if (attrValue(attrs, "firstRow") == "1") look |= 0x0020;
                        if (attrValue(attrs, "lastRow") == "1") look |= 0x0040;
                        if (attrValue(attrs, "firstColumn") == "1") look |= 0x0080;
                        if (attrValue(attrs, "lastColumn") == "1") look |= 0x0100;
                        if (attrValue(attrs, "noHBand") == "1") look |= 0x0200;
                        if (attrValue(attrs, "noVBand") == "1") look |= 0x0400;
                    }
                    t.look = look;
                } else if (local == "tblBorders") {
                    s.tags.push_back(Tag::TblBorders);
                    return;
                } else if (local == "tblCellMar") {
                    s.tags.push_back(Tag::TblCellMar);
                    return;
                }
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::TblCellMar) {
                // The cells' left margin is what the convention calls the gap.
                if ((local == "left" || local == "start") && attrValue(attrs, "type") != "pct")
                    s.tables.back().gap = clampWord(parseTwips(attrValue(attrs, "w"), kDefaultCellGap));
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::TblBorders || parent == Tag::TcBorders) {
                const std::string_view v = attrValue(attrs, "val");
                const bool visible = !v.empty() && v != "none" && v != "nil";
                if (parent == Tag::TblBorders) {
                    if (visible) s.tables.back().borders = true;
                } else if (visible) {
                    s.tables.back().cell.flags |= cv::kCellHasBorders;
                }
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::TblGrid) {
                if (local == "gridCol" && s.tables.back().grid.size() < 256)
                    s.tables.back().grid.push_back(static_cast<int32_t>(
                        std::clamp<int64_t>(parseTwips(attrValue(attrs, "w"), 0), 0, 31680)));
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::TrPr) {
                TableState &t = s.tables.back();
                if (local == "trPrChange") return skipSubtree();
                if (local == "tblHeader" && onOff(attrs)) t.thisRowFlags |= cv::kRowHeader;
                else if (local == "cantSplit" && onOff(attrs)) t.thisRowFlags |= cv::kRowKeep;
                else if (local == "trHeight") {
                    const int16_t h = clampWord(parseTwips(attrValue(attrs, "val"), 0));
                    t.height = attrValue(attrs, "hRule") == "exact" ? static_cast<int16_t>(-h) : h;
                } else if (local == "gridBefore") {
                    t.gridPos = static_cast<int>(std::clamp<int64_t>(parseInt(attrValue(attrs, "val"), 0), 0, 255));
                } else if (local == "wBefore") {
                    const std::string_view type = attrValue(attrs, "type");
                    if (type.empty() || type == "dxa")
                        t.beforeWidth = static_cast<int32_t>(
                            std::clamp<int64_t>(parseTwips(attrValue(attrs, "w"), 0), 0, 31680));
                } else if (local == "jc") {
                    const std::string_view v = attrValue(attrs, "val");
                    if (v == "center") t.thisRowFlags |= cv::kRowCentred;
                    else if (v == "right" || v == "end") t.thisRowFlags |= cv::kRowRight;
                }
                s.tags.push_back(Tag::Other);
                return;
            }
            if (parent == Tag::TcPr) {
                TableState &t = s.tables.back();
                if (local == "tcPrChange") return skipSubtree();
                if (local == "gridSpan") {
                    t.cell.span = static_cast<int>(std::clamp<int64_t>(parseInt(attrValue(attrs, "val"), 1), 1, 64));
                } else if (local == "hMerge") {
                    t.cell.flags |= attrValue(attrs, "val") == "restart" ? cv::kCellMergeFirst : cv::kCellMerged;
                } else if (local == "vMerge") {
                    t.cell.flags |= attrValue(attrs, "val") == "restart" ? cv::kCellVMergeFirst : cv::kCellVMerged;
                } else if (local == "vAlign") {
                    const std::string_view v = attrValue(attrs, "val");
                    if (v == "center") t.cell.flags |= cv::kCellVAlignCentre;
                    else if (v == "bottom") t.cell.flags |= cv::kCellVAlignBottom;
                } else if (local == "shd") {
                    t.cell.shading = shadingColour(attrs, env.theme);
                    t.cell.shadingSet = true;
                } else if (local == "tcW") {
                    if (attrValue(attrs, "type") != "pct")
                        t.cell.width = static_cast<int32_t>(std::clamp<int64_t>(parseTwips(attrValue(attrs, "w"), 0), 0, 31680));
                } else if (local == "tcBorders") {
                    s.tags.push_back(Tag::TcBorders);
                    return;
                }
                s.tags.push_back(Tag::Other);
                return;
            }

            // Content and structure.
            if (local == "p") {
                const bool carry = s.carryOpen && s.begun;
                s.carryOpen = false;
                if (s.begun && !carry) endParagraph(); // a paragraph inside a paragraph (a text box)
                s.inParagraph = true;
                s.begun = carry;
                s.dropCap = false;
                s.direct = ParaProps{};
                s.paraStyle = env.styles->defaultParagraph();
                s.sectionEnds = false;
                s.run = RunProps{};
                s.runStyle = nullptr;
                s.runResolved = false;
                tag = Tag::P;
            } else if (local == "pPr" && parent == Tag::P) {
                tag = Tag::PPr;
            } else if (local == "r") {
                s.run = RunProps{};
                s.runStyle = nullptr;
                s.runResolved = false;
                tag = Tag::R;
            } else if (local == "rPr" && parent == Tag::R) {
                tag = Tag::RPr;
            } else if (local == "t" && parent == Tag::R) {
                s.preserveSpace = attrValue(attrs, Ns::Xml, "space") == "preserve";
                s.pendingText.clear();
                s.pendingLeading = true;
                tag = Tag::T;
            } else if (local == "instrText") {
                tag = Tag::InstrText;
            } else if (local == "delText" || local == "delInstrText" || local == "del" ||
                       local == "moveFrom" || local == "sdtPr" || local == "sdtEndPr" ||
                       local == "smartTagPr" || local == "customXmlPr" || local == "commentReference" ||
                       local == "annotationRef" || local == "footnotePr" || local == "endnotePr" ||
                       local == "sectPr" || local == "fldData" || local == "ffData" || local == "sectPrChange") {
                return skipSubtree();
            } else if (local == "tab" && parent == Tag::R) {
                text("\t");
            } else if (local == "ptab") {
                text("\t");
            } else if (local == "br") {
                const std::string_view type = attrValue(attrs, "type");
                if (type == "page" || type == "column") {
                    if (!s.fieldInstruction()) {
                        if (!s.begun) beginParagraph();
                        out.putEvent(type == "page" ? cv::kEventPageBreak : cv::kEventColumnBreak);
                    }
                } else {
                    text("\x0B");
                }
            } else if (local == "cr") {
                text("\x0B");
            } else if (local == "noBreakHyphen") {
                text("\xE2\x80\x91");
            } else if (local == "softHyphen") {
                text("\xC2\xAD");
            } else if (local == "sym") {
                const std::string_view code = attrValue(attrs, "char");
                const uint32_t value = hexColour(code.size() == 4 ? std::string("00") + std::string(code) : std::string(code), 0);
                if (value != 0) symbolCharacter(attrValue(attrs, "font"), value);
            } else if (local == "fldChar") {
                const std::string_view type = attrValue(attrs, "fldCharType");
                if (type == "begin") {
                    if (s.fields.size() < kMaxFieldDepth) s.fields.emplace_back();
                } else if (type == "separate") {
                    if (!s.fields.empty() && !s.fields.back().inResult) {
                        s.fields.back().inResult = true;
                        fieldInstructionDone(s.fields.back());
                    }
                } else if (type == "end") {
                    fieldEnd();
                }
            } else if (local == "fldSimple") {
                if (s.fields.size() < kMaxFieldDepth) {
                    Field f;
                    f.simple = true;
                    f.instruction = std::string(attrValue(attrs, "instr")).substr(0, kMaxInstructionBytes);
                    f.inResult = true;
                    fieldInstructionDone(f);
                    s.fields.push_back(std::move(f));
                    tag = Tag::FldSimple;
                }
            } else if (local == "hyperlink") {
                std::string target;
                const std::string_view id = attrValue(attrs, Ns::R, "id");
                const std::string_view anchor = attrValue(attrs, "anchor");
                if (!id.empty() && s.rels != nullptr) {
                    const Relationship *rel = s.rels->byId(id);
                    if (rel != nullptr) target = rel->target;
                    else warn(false, "a hyperlink refers to a relationship that is not there");
                }
                if (!anchor.empty()) target += "#" + std::string(anchor);
                if (unsafeTarget(target)) target.clear();
                closeLink();
                s.links.push_back(target);
                tag = Tag::Hyperlink;
            } else if (local == "bookmarkStart") {
                const std::string_view name = attrValue(attrs, "name");
                if (!name.empty() && name != "_GoBack") {
                    if (s.begun) out.putEvent(cv::kEventBookmark, 0, 0, 0, name);
                    else if (s.pendingBookmarks.size() < 64) s.pendingBookmarks.emplace_back(name);
                }
            } else if (local == "footnoteReference" || local == "endnoteReference") {
                if (!s.fieldInstruction()) note(local == "endnoteReference", attrValue(attrs, "id"));
            } else if (local == "tbl") {
                tableBegin();
                tag = Tag::Tbl;
            } else if (local == "tblPr" && parent == Tag::Tbl) {
                tag = Tag::TblPr;
            } else if (local == "tblGrid" && parent == Tag::Tbl) {
                tag = Tag::TblGrid;
            } else if (local == "tr" && !s.tables.empty()) {
                rowStart();
                tag = Tag::Tr;
            } else if (local == "trPr" && parent == Tag::Tr) {
                tag = Tag::TrPr;
            } else if (local == "tblPrEx") {
                return skipSubtree();
            } else if (local == "tc" && !s.tables.empty()) {
                cellStart();
                tag = Tag::Tc;
            } else if (local == "tcPr" && parent == Tag::Tc) {
                tag = Tag::TcPr;
            } else if (local == "drawing") {
                s.extentX = s.extentY = 0;
                s.blipId.clear();
                s.drawingHasChart = false;
                tag = Tag::Drawing;
            } else if (local == "pict" || local == "object") {
                s.extentX = s.extentY = 0;
                s.blipId.clear();
                tag = Tag::Pict;
            } else if (local == "txbxContent") {
                Story::Saved saved{s.direct, s.paraStyle, s.run, s.runStyle, s.begun};
                if (s.begun) endParagraph();
                s.savedParagraphs.push_back(std::move(saved));
                tag = Tag::TxbxContent;
            } else if (local == "altChunk") {
                altChunk(attrValue(attrs, Ns::R, "id"));
                return skipSubtree();
            }
        } else if (ns == Ns::WP) {
            if (local == "extent") {
                s.extentX = parseInt(attrValue(attrs, Ns::None, "cx"), 0);
                s.extentY = parseInt(attrValue(attrs, Ns::None, "cy"), 0);
            }
        } else if (ns == Ns::A) {
            if (local == "blip") {
                const std::string_view id = attrValue(attrs, Ns::R, "embed");
                if (!id.empty() && s.blipId.empty()) s.blipId = id;
            } else if (local == "graphicData") {
                const std::string_view uri = attrValue(attrs, Ns::None, "uri");
                if (uri.find("chart") != std::string_view::npos || uri.find("diagram") != std::string_view::npos)
                    s.drawingHasChart = true;
            }
        } else if (ns == Ns::Pic && local == "pic") {
            tag = Tag::PicPic; // a group may hold several pictures
        } else if (ns == Ns::V) {
            if (local == "textpath") {
                // WordArt: its text.
                const std::string_view words = attrValue(attrs, Ns::None, "string");
                if (!words.empty()) text(words);
            } else if (local == "imagedata") {
                std::string_view id = attrValue(attrs, Ns::R, "id");
                if (id.empty()) id = attrValue(attrs, Ns::O, "relid");
                if (!id.empty() && s.blipId.empty()) s.blipId = id;
            } else if (local == "shape" || local == "rect" || local == "roundrect") {
                // style="width:100pt;height:50pt"
                const std::string_view style = attrValue(attrs, Ns::None, "style");
                auto measure = [&](std::string_view key) -> int64_t {
                    size_t at = 0;
                    while ((at = style.find(key, at)) != std::string_view::npos) {
                        if (at == 0 || style[at - 1] == ';' || style[at - 1] == ' ') {
                            const size_t colon = at + key.size();
                            if (colon < style.size() && style[colon] == ':') {
                                size_t end = style.find(';', colon);
                                if (end == std::string_view::npos) end = style.size();
                                return parseTwips(style.substr(colon + 1, end - colon - 1), 0);
                            }
                        }
                        at += key.size();
                    }
                    return 0;
                };
                const int64_t w = measure("width"), h = measure("height");
                if (w > 0 && h > 0) {
                    s.extentX = w * kEmuPerTwip;
                    s.extentY = h * kEmuPerTwip;
                }
            }
        } else if (ns == Ns::M) {
            if (local == "t") {
                tag = Tag::MathT;
            } else if (local == "d") {
                s.math.push_back({"(", ")", "|"});
                tag = Tag::MathD;
            } else if (local == "nary") {
                s.math.push_back({"\xE2\x88\xAB", "", ""});
                tag = Tag::MathNary;
            } else if (local == "begChr" && !s.math.empty()) {
                s.math.back().open = attrValue(attrs, Ns::M, "val");
            } else if (local == "endChr" && !s.math.empty()) {
                s.math.back().close = attrValue(attrs, Ns::M, "val");
            } else if (local == "sepChr" && !s.math.empty()) {
                s.math.back().sep = attrValue(attrs, Ns::M, "val");
            } else if (local == "chr" && !s.math.empty()) {
                s.math.back().open = attrValue(attrs, Ns::M, "val");
            } else if (local == "den") {
                text("/");
            } else if (local == "sup" || local == "sub") {
                // An n-ary operator comes before its limits.
                if (s.parent() == Tag::MathNary && !s.math.empty() && !s.math.back().opened) {
                    if (!s.math.back().open.empty()) text(s.math.back().open);
                    s.math.back().opened = true;
                }
                text(local == "sup" ? "^" : "_");
            } else if (local == "rad") {
                text("\xE2\x88\x9A");
            } else if (local == "e" && !s.math.empty() && s.parent() != Tag::Other) {
                Story::MathFrame &m = s.math.back();
                if (!m.opened) {
                    if (!m.open.empty()) text(m.open);
                    m.opened = true;
                } else if (s.parent() == Tag::MathD && !m.sep.empty()) {
                    text(m.sep);
                }
            } else if (local == "ctrlPr" || local == "fPr" || local == "radPr" || local == "sSupPr" ||
                       local == "sSubPr" || local == "deg") {
                if (local == "deg") return skipSubtree();
            }
        }
        s.tags.push_back(tag);
    }

    void end(Ns ns, std::string_view local) {
        Story &s = story();
        if (s.skip > 0) {
            --s.skip;
            return;
        }
        if (s.tags.empty()) return;
        const Tag tag = s.tags.back();
        s.tags.pop_back();
        switch (tag) {
        case Tag::T:
            if (!s.preserveSpace) flushPendingText(true);
            break;
        case Tag::PPr:
            if (s.begun) {
                // The paragraph a drop cap began: its own format now.
                int ilvl = 0, numId = 0;
                computeFormat(ilvl, numId);
            }
            beginParagraph();
            break;
        case Tag::P:
            s.inParagraph = false;
            if (s.dropCap && s.begun && !s.sectionEnds) {
                s.carryOpen = true;
                break;
            }
            endParagraph();
            if (s.sectionEnds) {
                s.sectionEnds = false;
                ++sectionIndex;
                sectionBreakPending = true;
            }
            break;
        case Tag::R:
            s.run = RunProps{};
            s.runStyle = nullptr;
            s.runResolved = false;
            break;
        case Tag::Tbl:
            if (s.begun) endParagraph();
            tableEnd();
            break;
        case Tag::Tr:
            if (!s.tables.empty()) rowEnd();
            break;
        case Tag::TcPr:
            if (!s.tables.empty()) cellContentStart();
            break;
        case Tag::Tc:
            if (!s.tables.empty()) cellEnd();
            break;
        case Tag::Hyperlink:
            closeLink();
            if (!s.links.empty()) s.links.pop_back();
            break;
        case Tag::FldSimple:
            fieldEnd();
            break;
        case Tag::PicPic:
            if (!s.blipId.empty()) picture();
            break;
        case Tag::Drawing:
        case Tag::Pict:
            if (!s.blipId.empty()) picture();
            else if (s.drawingHasChart && tag == Tag::Drawing) text("[chart]");
            break;
        case Tag::TxbxContent:
            if (s.begun) endParagraph();
            if (!s.savedParagraphs.empty()) {
                Story::Saved saved = std::move(s.savedParagraphs.back());
                s.savedParagraphs.pop_back();
                s.direct = saved.direct;
                s.paraStyle = saved.paraStyle;
                s.run = saved.run;
                s.runStyle = saved.runStyle;
                s.runResolved = false;
                s.begun = false;
                s.inParagraph = true;
                // The outer paragraph goes on as a paragraph of its own.
                s.direct.numId = s.direct.numId > 0 ? -1 : s.direct.numId;
            }
            break;
        case Tag::MathD:
        case Tag::MathNary:
            if (!s.math.empty()) {
                if (tag == Tag::MathD && !s.math.back().close.empty()) text(s.math.back().close);
                s.math.pop_back();
            }
            break;
        default:
            break;
        }
        (void)ns;
        (void)local;
    }

    void chars(std::string_view data) {
        Story &s = story();
        if (s.skip > 0 || s.tags.empty()) return;
        const Tag tag = s.tags.back();
        if (tag == Tag::InstrText) {
            for (Field &f : s.fields)
                if (!f.inResult) {
                    // The innermost field still reading its instruction.
                }
            for (auto it = s.fields.rbegin(); it != s.fields.rend(); ++it)
                if (!it->inResult) {
                    if (it->instruction.size() + data.size() <= kMaxInstructionBytes) it->instruction.append(data);
                    break;
                }
            return;
        }
        if (tag != Tag::T && tag != Tag::MathT) return;
        // Line ends and other control characters in text are spaces.
        scratch.clear();
        bool changed = false;
        for (char c : data) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 && u != 0x09) {
                scratch += ' ';
                changed = true;
            } else {
                scratch += c;
            }
        }
        const std::string_view clean = changed ? std::string_view(scratch) : data;
        if (tag == Tag::T && !s.preserveSpace) {
            s.pendingText.append(clean);
            if (s.pendingText.size() > 64 * 1024) flushPendingText(false);
            return;
        }
        if (changed) {
            const std::string copy = scratch;
            text(copy);
        } else {
            text(data);
        }
    }

    static bool xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Puts the waiting text of a w:t: leading white space dropped at its
    // start, trailing white space at its end (kept back until then).
    void flushPendingText(bool atEnd) {
        Story &s = story();
        std::string &t = s.pendingText;
        size_t from = 0;
        if (s.pendingLeading) {
            while (from < t.size() && xmlSpace(t[from])) ++from;
            if (from < t.size()) s.pendingLeading = false;
        }
        size_t to = t.size();
        while (to > from && xmlSpace(t[to - 1])) --to;
        // White space kept back for the end stays bounded: beyond 4 KiB it
        // goes out as if text followed.
        constexpr size_t kKeptBack = 4096;
        if (!atEnd && t.size() - to > kKeptBack && !s.pendingLeading) to = t.size() - kKeptBack;
        const std::string piece = t.substr(from, to - from);
        std::string rest = atEnd ? std::string() : t.substr(to);
        t = std::move(rest);
        if (!piece.empty()) text(piece);
    }
};

BodyReader::BodyReader(BodyEnvironment env, std::string mainPart, const Relationships *mainRels)
    : impl_(std::make_unique<Impl>(this, std::move(env))) {
    auto s = std::make_unique<Story>();
    s->part = std::move(mainPart);
    s->rels = mainRels;
    s->main = true;
    impl_->stories.push_back(std::move(s));
}

BodyReader::~BodyReader() = default;

void BodyReader::startElement(Ns ns, std::string_view local, std::span<const Attr> attrs) {
    impl_->start(ns, local, attrs);
}
void BodyReader::endElement(Ns ns, std::string_view local) { impl_->end(ns, local); }
void BodyReader::characters(std::string_view text) { impl_->chars(text); }

void BodyReader::putHeaderFooter(const XmlNode &tree, const Relationships &rels, std::string_view part,
                                 int kind, bool titlePage) {
    EngineOutput &out = impl_->out;
    out.putEvent(cv::kEventHeaderFooterBegin, 0, kind, titlePage ? 1 : 0);
    const bool grouped = out.beginGroup(cv::kGroupHeaderFooter);
    impl_->putStory(tree, rels, part);
    if (grouped) out.endGroup(cv::kGroupHeaderFooter);
    out.putEvent(cv::kEventHeaderFooterEnd, 0, kind);
}

void BodyReader::putEmptyHeaderFooter(int kind) {
    EngineOutput &out = impl_->out;
    out.putEvent(cv::kEventHeaderFooterBegin, 0, kind, 1);
    out.putEvent(cv::kEventHeaderFooterEnd, 0, kind);
}

void BodyReader::finish() {
    while (impl_->stories.size() > 1) impl_->stories.pop_back();
    Story &s = impl_->story();
    // Text of a w:t the part broke off in: what was read is kept.
    if (!s.pendingText.empty()) impl_->flushPendingText(true);
    s.skip = 0;
    s.savedParagraphs.clear();
    impl_->finishStory();
}

} // namespace qvsdm::docx
