#include "html/html_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/event_text.h"
#include "common/list_numbers.h"
#include "common/record_convention.h"
#include "common/spill_store.h"
#include "common/utf8.h"
#include "html/html_css.h"
#include "html/html_picture.h"
#include "html/html_tables.h"
#include "html/html_text.h"
#include "qvsdm.h"

namespace qvsdm::html {
namespace conv = qvsdm::convention;

using namespace tables;

namespace {

constexpr size_t kSinkChunk = 256 * 1024;       // body bytes gathered before a write
constexpr size_t kNotesInMemory = 4u << 20;     // notes beyond this go to a temporary file
constexpr size_t kTableContentInMemory = 1u << 20;   // a held table's cells beyond this too
constexpr size_t kTableDefinitionsInMemory = 256u << 10;
constexpr size_t kDrainChunk = 64u << 10;       // a cell or note passes its output on in pieces this big
constexpr size_t kBoundaryValues = 1u << 16;    // every value a cell boundary can take
constexpr int32_t kColumnSnap = 30;             // twips: boundaries this close make one column edge
constexpr int32_t kEndnote = 2;                 // a note begin's a: 1 footnote, 2 endnote
constexpr int kListLevels = 9;                  // levels 0..8 of a list
constexpr int kMaxClassesPerElement = 32;
constexpr int kQueriedStyleDepth = 64;        // styles deeper are worked out from their parent's formats
constexpr size_t kMaxStyleList = 32767;       // a style's record list at most
constexpr size_t kMaxHeldLine = 4u << 20;       // a right-tab line longer than this is left as it is
constexpr std::string_view kTabSpan = "<span class=\"tab\">\t</span>";

SdCharFormat defaultCharFormat() {
    SdCharFormat format{};
    format.word103 = kDefaultFontSize;
    format.colour113 = 0xFFFFFF;
    return format;
}
SdParaFormat defaultParaFormat() {
    SdParaFormat format{};
    format.word206 = kSingleSpacing;
    return format;
}

// A payload too short for T is refused (all zero), as the text writer
// refuses it: a record is never read half.
template <typename T> T readPayload(std::span<const uint8_t> payload) {
    T value{};
    if (payload.size() >= sizeof(T)) std::memcpy(&value, payload.data(), sizeof(T));
    return value;
}


struct StyleInfo {
    int16_t id = 0;
    int16_t type = 0;
    int16_t basedOn = -1; // -1: none
    std::string name;
    bool usable = false;
    SdParaFormat para{};
    SdCharFormat chr{};
    int16_t parent = -1;        // the style it is based on, where that one is of its type
    int depth = 0;              // based-on links above it
    CharCss charCss;
    ParaCss paraCss;
    unsigned charSetMask = 0;   // character properties the chain's classes set
    std::string classes;        // "s1 s2" / "c3 c4"
    int outlineLevel = -1;      // its own, else its base's; -1 none
};

struct ListLevelInfo {
    int16_t format = conv::kListDecimal;
    int32_t startAt = 1;
};

struct ListFrame {
    int32_t id = 0;
    int level = 0;
    bool ordered = false;
    bool itemOpen = false;
    int32_t itemMargin = 0;  // the open item's left margin and first-line
    int32_t itemIndent = 0;  // indent (twips), which a nested list undoes
};

struct LinkFrame {
    bool anchor = false;
    std::string startTag; // written again after a tab that splits the line
};

struct ParaState {
    bool awaitingFormat = true;
    SdParaFormat format = defaultParaFormat();
    bool opened = false;
    bool everOpened = false;
    bool wroteContent = false;
    bool continued = false;   // split by a nested paragraph or a break
    bool joinNext = false;    // the next paragraph continues this one
    bool isItem = false;
    bool hiddenText = false;  // text arrived, all of it hidden
    CharCss givenChar;        // what the paragraph's classes give its text
    std::string listText;
    std::vector<LinkFrame> links;
    // A line whose last tab goes to a right-aligned stop (a table of
    // contents line): its content is held until the paragraph ends, then the
    // text after the last tab is set flush right behind a leader.
    bool rightTab = false;
    int8_t leader = 0;
    size_t contentStart = 0;
    size_t lastTab = std::string::npos;
    int tabsSeen = 0;
    int stopsAhead = 0;       // stops beyond the left indent, bar tabs left out
    // Shading and the borders' colour and spacing (a ParagraphDecoration event).
    uint32_t background = conv::kNoBackground;
    uint32_t borderColour = conv::kAutoColour;
    std::array<int16_t, 4> borderSpace{}; // top, left, bottom, right
    int outlineLevel = -1;    // the paragraph's own, from its outline-level event
    int heading = 0;          // 1..6: written as that heading element
};

struct RunKey {
    SdCharFormat format{};
    int16_t charStyle = -1;
    bool operator==(const RunKey &other) const {
        return charStyle == other.charStyle &&
               std::memcmp(&format, &other.format, sizeof format) == 0;
    }
};

enum class FlowKind { Body, Cell, Note, Header, Footer, Discard };

struct Flow {
    FlowKind kind = FlowKind::Body;
    std::string *out = nullptr;
    std::string own;          // cells and headers write here
    std::vector<ParaState> paras;
    std::vector<ListFrame> lists;
    bool runOpen = false;
    const char *runElement = nullptr; // null: the run has no element of its own
    RunKey runKey;
    bool pendingBreak = false;
    bool joinNext = false;    // the paragraph left open continues in the next
    std::string backLink;     // a note's link back, before its first text
};

struct TableState {
    int depth = 1;
    size_t flowBase = 0;      // flows_ index of the cell flow; the parent is below it
    bool rowOpen = false;
    bool haveBeginDef = false;
    TableRow beginDef{};
    int cellsInRow = 0;       // cells of the open row already stored
    // The row that ended last, kept until the next row or the table's end:
    // a WideRow event right after its end may still complete it.
    bool rowPending = false;
    TableRow pendingRow{};
    uint64_t rows = 0;        // rows whose definitions are stored
    TableRow firstRow{};
    int32_t leftmost = 0; // the smallest left edge of the rows: the table's own
    std::unique_ptr<io::SpillStore> content;
    std::unique_ptr<io::SpillStore> definitions;
    // Every right boundary any row has, by value: the columns of the grid;
    // those beyond 16 bits apart (only wide tables have them).
    // One bit a value, in 64-bit words: the grid is read a word at a time,
    // not value by value.
    std::vector<uint64_t> boundaries;
    std::set<int32_t> wideBoundaries;
    VerticalMerges merges;
    std::vector<uint32_t> rowspans; // each merge's rows, by slot
};

struct Snapshot {
    SdCharFormat effective;
    std::vector<int16_t> charStyles;
};

} // namespace

struct HtmlWriter::State {
    io::ByteSink &sink;
    HtmlOptions options;
    bool failed = false;
    bool finished = false;
    uint64_t warnings = 0;

    // ---- head
    bool bodyStarted = false;
    std::string title;
    SdDocSettings settings{};
    bool haveSettings = false;
    conv::PageSetup pageSetup{}; // the settings whole, when one did not fit 16 bits
    bool havePageSetup = false;
    FontFamilies fonts;
    std::unordered_map<int16_t, StyleInfo> styles;
    int styleGroupDepth = 0;    // inside a style definition group
    bool haveStyleDef = false;
    SdStyleDefinition pendingStyle{};

    // ---- formatting state
    SdCharFormat effective = defaultCharFormat();
    std::vector<int16_t> charStyles;
    std::vector<Snapshot> snapshots;
    CharCss defaultChar;
    ParaCss defaultPara;
    int32_t defaultTab = kDefaultTabTwips;
    std::string pendingUtf8;

    // ---- output
    std::string body;
    std::vector<std::unique_ptr<Flow>> flows;
    std::vector<TableState> tables;
    io::SpillStore notes{kNotesInMemory};
    io::SpillStore nestedNotes{kNotesInMemory}; // notes inside a note, written after it
    std::string footer;
    // The first page's header and footer: a first-page one, where the
    // first page has its own, takes the place of the usual one while no
    // paragraph of the text has come between them.
    int headerRank = 0;         // 0 none, 1 the usual one, 2 the first page's
    int footerRank = 0;
    uint64_t textParagraphs = 0; // paragraphs begun outside headers and footers
    bool laterSection = false;   // a section break came after text: its headers are not the first page's
    uint64_t headerParagraphMark = 0;
    uint64_t footerParagraphMark = 0;
    uint64_t bodyFlushes = 0;
    uint64_t headerFlushMark = 0;
    size_t headerAt = 0;        // where in body the placed header starts
    size_t headerEnd = 0;
    numbering::NoteNumbers noteNumbers;
    std::vector<size_t> noteFlows; // flows indices of open notes
    std::unordered_set<std::string> usedIds;
    std::unordered_map<int64_t, ListLevelInfo> listLevels; // by listKey
    std::unordered_set<int32_t> definedLists; // ids with a level defined
    numbering::ListNumbers listNumbers; // items counted as every writer counts them
    conv::EventTextJoiner eventTexts; // a text event waiting for the rest of its text
    std::string scratch;        // reused for attribute values
    std::vector<uint8_t> styleList; // a style's record list, while the styles are worked out
    int heldLines = 0;          // right-tab lines of the body held unflushed
    PictureWriter picture;

    State(io::ByteSink &s, HtmlOptions o)
        : sink(s), options(std::move(o)), picture(options, [this] { flushBody(false); }) {
        auto bodyFlow = std::make_unique<Flow>();
        bodyFlow->out = &body;
        flows.push_back(std::move(bodyFlow));
        body.reserve(kSinkChunk + 64 * 1024);
        defaultChar = charCssOf(defaultCharFormat());
    }

    Flow &flow() { return *flows.back(); }

    void flushBody(bool force) {
        if (failed || !bodyStarted) return;
        if (!force && body.size() < kSinkChunk) return;
        if (!force && heldLines > 0) {
            if (body.size() < kMaxHeldLine) return;
            // A line too long to hold: it keeps its tabs as they are.
            for (ParaState &para : flows.front()->paras) para.rightTab = false;
            heldLines = 0;
        }
        if (!body.empty() && !sink.write(body)) failed = true;
        body.clear();
        ++bodyFlushes;
    }

    // ------------------------------------------------------------ head
    // Each style's formats, then its class chain.  The classes on an
    // element are its style and the styles it is based on, root first, each
    // rule holding only what differs from the rule before; a chain deeper
    // than kMaxClassesPerElement starts again every so many levels with a
    // rule that holds everything its style differs in from the defaults, so
    // no element carries more classes than that and the sheet stays one
    // rule a style.  What the classes give is worked out from the same
    // rules, so an element's own style attribute makes up the rest, at any
    // depth.
    void computeStyles() {
        std::vector<int16_t> ids;
        ids.reserve(styles.size());
        for (auto &[id, style] : styles) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        // The chain: a based-on style of the same type that exists; a link
        // that would close a loop is cut where the walk finds it.
        for (int16_t id : ids) {
            StyleInfo &style = styles[id];
            style.parent = -1;
            if (style.basedOn < 0 || style.basedOn == id) continue;
            auto parent = styles.find(style.basedOn);
            if (parent != styles.end() && parent->second.type == style.type) style.parent = style.basedOn;
        }
        enum : uint8_t { kUnseen, kWalking, kDone };
        std::unordered_map<int16_t, uint8_t> state;
        std::vector<int16_t> walk;
        for (int16_t id : ids) {
            if (state[id] == kDone) continue;
            walk.clear();
            int16_t at = id;
            for (;;) {
                state[at] = kWalking;
                walk.push_back(at);
                int16_t parent = styles[at].parent;
                if (parent < 0) break;
                uint8_t seen = state[parent];
                if (seen == kDone) break;
                if (seen == kWalking) {
                    styles[at].parent = -1; // a loop: its last link goes
                    break;
                }
                at = parent;
            }
            for (auto member = walk.rbegin(); member != walk.rend(); ++member) {
                StyleInfo &style = styles[*member];
                style.depth = style.parent < 0 ? 0 : styles[style.parent].depth + 1;
                state[*member] = kDone;
            }
        }
        // Parents before children, so a deep style's formats can start
        // from its parent's.
        std::sort(ids.begin(), ids.end(), [&](int16_t a, int16_t b) {
            const StyleInfo &x = styles[a], &y = styles[b];
            return x.depth != y.depth ? x.depth < y.depth : a < b;
        });
        for (int16_t id : ids) {
            StyleInfo &style = styles[id];
            SdParaFormat para = defaultParaFormat();
            SdCharFormat chr = defaultCharFormat();
            int16_t queryId = id;
            if (style.depth < kQueriedStyleDepth) {
                style.usable = options.engine.query(sdQueryApplyStyle, &queryId, &para, &chr) == 0;
            } else {
                // The engine applies a chain from its root on every query,
                // which costs the square of the depth: deep down, the
                // style's own formatting goes over its parent's formats.
                const StyleInfo &parent = styles[style.parent];
                para = parent.para;
                chr = parent.chr;
                style.usable = parent.usable && applyOwnFormatting(id, para, chr);
            }
            style.para = para;
            style.chr = chr;
            style.charCss = charCssOf(chr);
            style.paraCss = paraCssOf(para, defaultTab);
        }
        for (int16_t id : ids) {
            StyleInfo &style = styles[id];
            const char *prefix = style.type == conv::kCharacterStyle ? "c" : "s";
            std::array<int16_t, kMaxClassesPerElement> members{};
            size_t count = 0;
            for (int16_t at = id;; at = styles[at].parent) {
                members[count++] = at;
                if (startsClassChain(styles[at])) break;
            }
            for (size_t i = count; i-- > 0;) {
                const StyleInfo &member = styles[members[i]];
                if (!member.usable) continue;
                const CharCss &before = startsClassChain(member) ? defaultChar : styles[member.parent].charCss;
                style.charSetMask |= charDifferences(member.charCss, before);
                if (!style.classes.empty()) style.classes += ' ';
                style.classes += prefix;
                appendInt(style.classes, member.id);
            }
        }
    }

    static bool startsClassChain(const StyleInfo &style) {
        return style.parent < 0 || style.depth % kMaxClassesPerElement == 0;
    }

    // A style's own formatting as the engine keeps it (the formats it
    // captured, then its record list) applied over the given formats by
    // the engine's own interpreter.  False when the engine does not know it.
    bool applyOwnFormatting(int16_t id, SdParaFormat &para, SdCharFormat &chr) {
        int16_t queryId = id;
        SdParaFormat capturedPara{};
        int16_t got = options.engine.query(sdQueryStyleParaFormat, &queryId, &capturedPara, nullptr);
        if (got < 0) return false;
        if (got == static_cast<int16_t>(sizeof capturedPara)) {
            para = capturedPara;
            para.styleApplied = 1;
            para.styleId = id;
        }
        SdCharFormat capturedChar{};
        if (options.engine.query(sdQueryStyleCharFormat, &queryId, &capturedChar, nullptr) ==
            static_cast<int16_t>(sizeof capturedChar))
            chr = capturedChar;
        styleList.resize(kMaxStyleList);
        int16_t length = options.engine.query(sdQueryStyleRecords, &queryId, styleList.data(), nullptr);
        if (length <= 0) return true;
        size_t end = std::min<size_t>(static_cast<size_t>(length), styleList.size());
        std::vector<uint8_t> record;
        for (size_t at = 0; at + 4 <= end;) {
            int16_t type, size;
            std::memcpy(&type, styleList.data() + at, 2);
            std::memcpy(&size, styleList.data() + at + 2, 2);
            if (size < 0 || at + 4 + static_cast<size_t>(size) > end) break;
            if (type != 0) { // 0: a record taken out of effect
                record.assign(styleList.begin() + static_cast<std::ptrdiff_t>(at),
                              styleList.begin() + static_cast<std::ptrdiff_t>(at + 2));
                record.insert(record.end(), styleList.begin() + static_cast<std::ptrdiff_t>(at + 4),
                              styleList.begin() + static_cast<std::ptrdiff_t>(at + 4 + static_cast<size_t>(size)));
                // The walk over a list stops at a record that fails.
                if (options.engine.query(sdQueryInterpretRecord, record.data(), &para, &chr) < 0) break;
            }
            at += 4 + static_cast<size_t>(size);
        }
        return true;
    }

    void appendStyleRules(std::string &out) {
        std::vector<const StyleInfo *> ordered;
        for (auto &[id, style] : styles)
            if (style.usable && (style.type == conv::kParagraphStyle ||
                                 style.type == conv::kCharacterStyle))
                ordered.push_back(&style);
        // Parents before children: the cascade takes the later rule.
        std::sort(ordered.begin(), ordered.end(), [](const StyleInfo *a, const StyleInfo *b) {
            if (a->depth != b->depth) return a->depth < b->depth;
            if (a->type != b->type) return a->type > b->type;
            return a->id < b->id;
        });
        for (const StyleInfo *style : ordered) {
            const StyleInfo *parent = startsClassChain(*style) ? nullptr : &styles[style->parent];
            CharCss parentChar = parent ? parent->charCss : defaultChar;
            ParaCss parentPara = parent ? parent->paraCss : defaultPara;
            bool isChar = style->type == conv::kCharacterStyle;
            out += isChar ? ".c" : ".s";
            appendInt(out, style->id);
            out += '{';
            appendCharCss(out, style->charCss, charDifferences(style->charCss, parentChar), fonts);
            if (!isChar)
                appendParaCss(out, style->paraCss, paraDifferences(style->paraCss, parentPara));
            out += '}';
            if (!style->name.empty()) {
                out += " /* ";
                appendCssCommentText(out, style->name);
                out += " */";
            }
            out += '\n';
        }
    }

    void startBody() {
        if (bodyStarted) return;
        bodyStarted = true;
        // The page as the document gave it: the event has the values the
        // settings record holds cut to 16 bits.
        conv::PageSetup page{settings.word301, settings.word302, settings.word303, settings.word304,
                             settings.word305, settings.word306, settings.word307};
        if (havePageSetup) page = pageSetup;
        const bool havePage = haveSettings || havePageSetup;
        if (havePage && page.defaultTab > 0) defaultTab = page.defaultTab;
        defaultPara = paraCssOf(defaultParaFormat(), defaultTab);
        computeStyles();
        std::string head;
        head.reserve(16 * 1024);
        head += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
        appendEscaped(head, title.empty() ? std::string_view(options.title) : title);
        head += "</title>\n<style>\n";
        if (havePage) {
            int32_t width = page.width, height = page.height;
            if ((settings.settingFlags & 1) && width < height) std::swap(width, height);
            head += "@page{";
            if (width > 0 && height > 0) {
                head += "size:";
                appendPoints(head, width);
                head += ' ';
                appendPoints(head, height);
                head += ';';
            }
            head += "margin:";
            appendPoints(head, page.marginTop);
            head += ' ';
            appendPoints(head, page.marginRight);
            head += ' ';
            appendPoints(head, page.marginBottom);
            head += ' ';
            appendPoints(head, page.marginLeft);
            head += "}\n";
        }
        head += "body{";
        appendCharCss(head, defaultChar, kCssFont | kCssSize, fonts);
        head += "tab-size:";
        appendPoints(head, defaultTab);
        head += "}\n"
                "p,li{margin:0}\n"
                // Headings look as their style classes say, like any paragraph.
                "h1,h2,h3,h4,h5,h6{margin:0;font-size:inherit;font-weight:inherit}\n"
                "ol,ul{margin:0;padding:0 0 0 40px}\n"
                "table{border-collapse:collapse}\n"
                "td{vertical-align:top}\n"
                // The reference rendering's link colours.
                "a:link{color:#000080}\n"
                "a:visited{color:#800000}\n"
                ".tab{white-space:pre}\n"
                ".tabline{display:block;text-align-last:justify}\n"
                ".tabseg{display:inline-block;text-indent:0;text-align-last:auto}\n"
                ".leader{text-decoration-line:none}\n"
                ".lead-dots{text-decoration-line:underline;text-decoration-style:dotted}\n"
                ".lead-hyphens{text-decoration-line:underline;text-decoration-style:dashed}\n"
                ".lead-line{text-decoration-line:underline}\n"
                ".lead-thick{text-decoration-line:underline;text-decoration-thickness:2px}\n"
                ".lead-equals{text-decoration-line:underline;text-decoration-style:double}\n";
        appendStyleRules(head);
        head += "</style>\n</head>\n<body>\n";
        body.insert(0, head);
    }

    // ------------------------------------------------------------ runs
    void closeRun(Flow &f) {
        if (f.runOpen && f.runElement) {
            *f.out += "</";
            *f.out += f.runElement;
            *f.out += '>';
        }
        f.runOpen = false;
        f.runElement = nullptr;
    }

    void openRun(Flow &f) {
        RunKey key;
        key.format = effective;
        key.charStyle = charStyles.empty() ? -1 : charStyles.back();
        if (f.runOpen && key == f.runKey) return;
        closeRun(f);
        f.runOpen = true;
        f.runKey = key;
        CharCss given = f.paras.empty() ? defaultChar : f.paras.back().givenChar;
        const StyleInfo *charStyle = nullptr;
        if (key.charStyle >= 0) {
            auto found = styles.find(key.charStyle);
            if (found != styles.end() && found->second.usable &&
                found->second.type == conv::kCharacterStyle)
                charStyle = &found->second;
        }
        if (charStyle) given = overlay(given, charStyle->charCss, charStyle->charSetMask);
        CharCss wanted = charCssOf(effective);
        unsigned mask = charDifferences(wanted, given);
        scratch.clear();
        bool raised = (effective.attributeBits & (conv::kSuperscript | conv::kSubscript)) != 0;
        appendCharCss(scratch, wanted, raised ? mask & ~kCssSize : mask, fonts);
        if (raised) {
            if (mask & kCssSize) {
                // The element's own "smaller" gives way to an explicit size:
                // make the size smaller the same way.
                scratch += "font-size:";
                appendPoints(scratch, wanted.size * kRaisedSizeNumerator / kRaisedSizeDenominator);
                scratch += ';';
            }
        }
        appendCharOwnCss(scratch, effective);
        const char *element = "span";
        if (effective.attributeBits & conv::kSuperscript) element = "sup";
        else if (effective.attributeBits & conv::kSubscript) element = "sub";
        bool plainSpan = !(effective.attributeBits & (conv::kSuperscript | conv::kSubscript));
        if (!charStyle && scratch.empty() && plainSpan) return; // plain text: no element
        f.runElement = element;
        std::string &out = *f.out;
        out += '<';
        out += element;
        if (charStyle) {
            out += " class=\"";
            out += charStyle->classes;
            out += '"';
        }
        if (!scratch.empty()) {
            scratch.pop_back(); // the last ';'
            out += " style=\"";
            out += scratch;
            out += '"';
        }
        out += '>';
    }

    // ------------------------------------------------------------ lists
    // Ids come from the document and may take any value: the key is wide
    // enough for every id and level.
    static int64_t listKey(int32_t id, int level) { return int64_t{id} * kListLevels + level; }

    void closeListItem(Flow &f) {
        if (!f.lists.empty() && f.lists.back().itemOpen) {
            *f.out += "</li>";
            f.lists.back().itemOpen = false;
        }
    }

    void closeTopList(Flow &f) {
        closeListItem(f);
        *f.out += f.lists.back().ordered ? "</ol>\n" : "</ul>\n";
        f.lists.pop_back();
    }

    void closeLists(Flow &f) {
        while (!f.lists.empty()) closeTopList(f);
    }

    // Opens lists and closes others so that an item of list id at level can
    // be written next.
    void arrangeLists(Flow &f, int32_t id, int level, const ParaState &para) {
        while (!f.lists.empty() && (f.lists.back().id != id || f.lists.back().level > level))
            closeTopList(f);
        if (!f.lists.empty() && f.lists.back().id != id) closeLists(f);
        while (f.lists.empty() || f.lists.back().level < level) {
            int newLevel = f.lists.empty() ? 0 : f.lists.back().level + 1;
            if (!f.lists.empty() && newLevel > level) break;
            if (f.lists.empty()) newLevel = level; // start at the item's own level
            ListFrame frame;
            frame.id = id;
            frame.level = newLevel;
            if (!f.lists.empty()) {
                ListFrame &outer = f.lists.back();
                if (!outer.itemOpen) {
                    // A level skipped: an item of its own holds the deeper list.
                    *f.out += "<li style=\"list-style-type:none\">";
                    outer.itemOpen = true;
                    outer.itemMargin = 0;
                    outer.itemIndent = 0;
                }
            }
            auto levelInfo = listLevels.find(listKey(id, newLevel));
            ListLevelInfo info;
            if (levelInfo != listLevels.end()) {
                info = levelInfo->second;
            } else {
                // No definition: the number text tells numbers from bullets.
                bool numbered = !para.listText.empty() &&
                                ((para.listText[0] >= '0' && para.listText[0] <= '9') ||
                                 (para.listText[0] >= 'A' && para.listText[0] <= 'Z') ||
                                 (para.listText[0] >= 'a' && para.listText[0] <= 'z'));
                info.format = numbered ? conv::kListDecimal : conv::kListBullet;
            }
            frame.ordered = info.format != conv::kListBullet && info.format != conv::kListNone;
            std::string &out = *f.out;
            // A list inside an item indented by its style starts from the
            // list's edge, not the item's, as in the reference rendering.
            std::string listStyle;
            if (!f.lists.empty()) {
                const ListFrame &outer = f.lists.back();
                if (outer.itemMargin != 0) {
                    listStyle += "margin-left:";
                    appendPoints(listStyle, -outer.itemMargin);
                    listStyle += ';';
                }
                if (outer.itemIndent != 0) listStyle += "text-indent:0;";
            }
            if (info.format == conv::kListNone) listStyle += "list-style-type:none;";
            if (!listStyle.empty()) listStyle.pop_back();
            if (frame.ordered) {
                out += "<ol";
                const char *type = nullptr;
                switch (info.format) {
                case conv::kListUpperRoman: type = "I"; break;
                case conv::kListLowerRoman: type = "i"; break;
                case conv::kListUpperLetter: type = "A"; break;
                case conv::kListLowerLetter: type = "a"; break;
                default: break;
                }
                if (type) {
                    out += " type=\"";
                    out += type;
                    out += '"';
                }
                int64_t start = listNumbers.next(id, newLevel);
                if (start != 1) {
                    out += " start=\"";
                    appendInt(out, start);
                    out += '"';
                }
            } else {
                out += "<ul";
            }
            if (!listStyle.empty()) {
                out += " style=\"";
                out += listStyle;
                out += '"';
            }
            out += '>';
            f.lists.push_back(frame);
        }
        closeListItem(f);
        ListFrame &frame = f.lists.back();
        listNumbers.item(id, level);
        frame.itemOpen = true;
    }

    // ------------------------------------------------------------ paragraphs
    void appendClassAndStyle(std::string &out, const ParaState &para, const ParaCss &wanted,
                             bool extraBreak) {
        const StyleInfo *style = nullptr;
        if (para.format.styleApplied) {
            int16_t styleId = para.format.styleId; // a copy: the field is packed
            auto found = styles.find(styleId);
            if (found != styles.end() && found->second.usable &&
                found->second.type == conv::kParagraphStyle)
                style = &found->second;
        }
        ParaCss givenPara = style ? style->paraCss : defaultPara;
        if (style) {
            out += " class=\"";
            out += style->classes;
            out += '"';
        }
        scratch.clear();
        appendParaCss(scratch, wanted, paraDifferences(wanted, givenPara));
        if (extraBreak && !wanted.breakBefore) scratch += "break-before:page;";
        if (para.background != conv::kNoBackground) {
            scratch += "background-color:";
            appendColour(scratch, para.background);
            scratch += ';';
        }
        if (wanted.borderSides != 0 && para.borderColour != conv::kAutoColour) {
            scratch += "border-color:";
            appendColour(scratch, para.borderColour);
            scratch += ';';
        }
        if (wanted.borderSides != 0) {
            // The space between the text and each border drawn.
            static constexpr std::array<const char *, 4> kSides = {"padding-top:", "padding-left:",
                                                                   "padding-bottom:", "padding-right:"};
            for (size_t side = 0; side < kSides.size(); ++side) {
                if ((wanted.borderSides & (1u << side)) == 0 || para.borderSpace[side] <= 0) continue;
                scratch += kSides[side];
                appendPoints(scratch, para.borderSpace[side]);
                scratch += ';';
            }
        }
        if (!scratch.empty()) {
            scratch.pop_back();
            out += " style=\"";
            out += scratch;
            out += '"';
        }
    }

    ParaCss paragraphGivenPara(const ParaState &para) {
        if (para.format.styleApplied) {
            int16_t styleId = para.format.styleId; // a copy: the field is packed
            auto found = styles.find(styleId);
            if (found != styles.end() && found->second.usable &&
                found->second.type == conv::kParagraphStyle)
                return found->second.paraCss;
        }
        return defaultPara;
    }

    CharCss paragraphGivenChar(const ParaState &para) {
        if (para.format.styleApplied) {
            int16_t styleId = para.format.styleId; // a copy: the field is packed
            auto found = styles.find(styleId);
            if (found != styles.end() && found->second.usable &&
                found->second.type == conv::kParagraphStyle)
                return found->second.charCss;
        }
        return defaultChar;
    }

    void ensureParagraph() {
        startBody();
        ensureCellFlow();
        Flow &f = flow();
        if (f.paras.empty()) {
            // Text outside any paragraph: a paragraph of its own.
            ParaState implicit;
            implicit.awaitingFormat = false;
            f.paras.push_back(implicit);
        }
        ParaState &para = f.paras.back();
        if (para.opened) return;
        para.opened = true;
        para.everOpened = true;
        if (f.kind != FlowKind::Header && f.kind != FlowKind::Footer &&
            f.kind != FlowKind::Discard)
            ++textParagraphs;
        para.givenChar = paragraphGivenChar(para);
        ParaCss wanted = paraCssOf(para.format, defaultTab);
        std::string &out = *f.out;
        // A paragraph naming a list the document never defines is no list
        // item: it keeps its own indents and shows no number.
        bool listItem = para.format.word218b != 0 && !para.continued &&
                        definedLists.contains(para.format.word218b);
        if (listItem) {
            int level = std::clamp<int>(static_cast<uint8_t>(para.format.bytes218[3]), 0, kListLevels - 1);
            arrangeLists(f, para.format.word218b, level, para);
            // Each level indents by the list's own padding, as in the
            // reference rendering; the item's own indents would add to it,
            // its style's still do.
            ParaCss styled = paragraphGivenPara(para);
            wanted.marginLeft = styled.marginLeft;
            wanted.textIndent = styled.textIndent;
            f.lists.back().itemMargin = wanted.marginLeft;
            f.lists.back().itemIndent = wanted.textIndent;
            out += "<li";
            para.isItem = true;
        } else {
            if (!para.continued || f.lists.empty() || !f.lists.back().itemOpen) closeLists(f);
            // A heading keeps its style's classes, so it looks the same.
            int level = para.outlineLevel;
            if (level < 0 && para.format.styleApplied) {
                int16_t styleId = para.format.styleId; // a copy: the field is packed
                auto found = styles.find(styleId);
                if (found != styles.end()) level = found->second.outlineLevel;
            }
            para.heading = level >= 0 ? std::min(level + 1, 6) : 0;
            if (para.heading > 0) {
                out += "<h";
                out += static_cast<char>('0' + para.heading);
            } else {
                out += "<p";
            }
            para.isItem = false;
        }
        appendClassAndStyle(out, para, wanted, f.pendingBreak);
        f.pendingBreak = false;
        out += '>';
        int stops = std::clamp<int>(para.format.tabCount, 0, SD_MAX_TAB_STOPS);
        if (stops > 0 && para.format.tabs[stops - 1].tabWord == conv::kTabRight &&
            para.format.tabs[stops - 1].position > para.format.word201) {
            para.rightTab = true;
            para.leader = para.format.tabs[stops - 1].tabByteA;
            para.contentStart = out.size();
            para.lastTab = std::string::npos;
            para.tabsSeen = 0;
            para.stopsAhead = 0;
            for (int i = 0; i < stops; ++i)
                if (para.format.tabs[i].position > para.format.word201 &&
                    para.format.tabs[i].tabWord != conv::kTabBar)
                    ++para.stopsAhead;
            if (&f == flows.front().get()) ++heldLines;
        }
        if (!f.backLink.empty()) {
            out += f.backLink;
            f.backLink.clear();
            para.wroteContent = true;
        }
    }

    void closeLinks(Flow &f, ParaState &para) {
        while (!para.links.empty()) {
            *f.out += para.links.back().anchor ? "</a>" : "</span>";
            para.links.pop_back();
        }
    }

    // Ends the open paragraph element (a list item stays open for a list
    // nested in it).
    void closeParagraphElement(Flow &f) {
        if (f.paras.empty()) return;
        ParaState &para = f.paras.back();
        if (!para.opened) return;
        closeRun(f);
        closeLinks(f, para);
        if (para.rightTab) {
            // With fewer tabs than stops the last tab most likely stops
            // short of the right-aligned one: the line stays as it is.
            if (para.lastTab != std::string::npos && para.tabsSeen >= para.stopsAhead)
                setRightTab(*f.out, para);
            if (&f == flows.front().get() && heldLines > 0) --heldLines;
            para.rightTab = false;
        }
        if (!para.wroteContent) *f.out += "<br>";
        if (!para.isItem && para.heading > 0) {
            *f.out += "</h";
            *f.out += static_cast<char>('0' + para.heading);
            *f.out += '>';
        } else if (!para.isItem) {
            *f.out += "</p>";
        }
        *f.out += '\n';
        para.opened = false;
        para.continued = true;
        para.wroteContent = false;
    }

    // The content before the last tab and the content after it become two
    // inline blocks on a justified line, so the second ends at the right
    // edge; the one space between them, justified, carries the leader as
    // its underline.
    void setRightTab(std::string &out, const ParaState &para) {
        const char *leader = "leader";
        switch (para.leader) {
        case conv::kLeaderDots: case conv::kLeaderMiddleDots: leader = "leader lead-dots"; break;
        case conv::kLeaderHyphens: leader = "leader lead-hyphens"; break;
        case conv::kLeaderUnderline: leader = "leader lead-line"; break;
        case conv::kLeaderThick: leader = "leader lead-thick"; break;
        case conv::kLeaderEquals: leader = "leader lead-equals"; break;
        default: break;
        }
        std::string middle = "</span><span class=\"";
        middle += leader;
        middle += "\"> </span><span class=\"tabseg\">";
        out.replace(para.lastTab, kTabSpan.size(), middle);
        out.insert(para.contentStart, "<span class=\"tabline\"><span class=\"tabseg\">");
        out += "</span></span>";
    }

    void paragraphBegin() {
        startBody();
        ensureCellFlow();
        Flow &f = flow();
        if (f.joinNext && !f.paras.empty()) {
            f.joinNext = false; // the paragraph goes on, its format as it began
            return;
        }
        if (!f.paras.empty()) closeParagraphElement(f);
        f.paras.emplace_back();
    }

    void paragraphEnd() {
        Flow &f = flow();
        if (f.paras.empty()) return;
        ParaState &para = f.paras.back();
        if (para.joinNext) {
            para.joinNext = false;
            f.joinNext = true;
            return;
        }
        // An empty paragraph still takes a line; one of hidden text only is
        // hidden as a whole.
        if (!para.everOpened && !para.hiddenText) ensureParagraph();
        closeParagraphElement(f);
        f.paras.pop_back();
    }

    // ------------------------------------------------------------ flows
    std::unique_ptr<Flow> newFlow(FlowKind kind, std::string *out) {
        auto f = std::make_unique<Flow>();
        f->kind = kind;
        f->out = out ? out : &f->own;
        return f;
    }

    void closeFlowContent(Flow &f) {
        while (!f.paras.empty()) {
            closeParagraphElement(f);
            f.paras.pop_back();
        }
        closeLists(f);
    }

    // Finishes the flow on top (not a cell: tables finish those).
    void finishTopFlow() {
        std::unique_ptr<Flow> f = std::move(flows.back());
        flows.pop_back();
        closeFlowContent(*f);
        switch (f->kind) {
        case FlowKind::Note:
            *f->out += "</div>\n";
            noteFlows.pop_back();
            // A note inside a note cannot stand inside it: it follows the
            // outermost one.
            if (noteFlows.empty()) {
                storeOk(notes, notes.append(f->own));
                if (!nestedNotes.empty()) {
                    storeOk(nestedNotes, nestedNotes.rewind() && nestedNotes.copyTo([&](std::string_view piece) {
                        return notes.append(piece);
                    }));
                    storeOk(notes, true);
                    nestedNotes.clear();
                }
            } else {
                storeOk(nestedNotes, nestedNotes.append(f->own));
            }
            break;
        case FlowKind::Header: {
            Flow &outer = flow();
            closeParagraphElement(outer);
            if (outer.out == &body) headerAt = body.size();
            *outer.out += "<div title=\"header\">\n";
            *outer.out += f->own;
            *outer.out += "</div>\n";
            if (outer.out == &body) {
                headerEnd = body.size();
                headerFlushMark = bodyFlushes;
            } else {
                headerEnd = 0; // not in body: it stays
            }
            headerParagraphMark = textParagraphs;
            break;
        }
        case FlowKind::Footer:
            footer = "<div title=\"footer\">\n" + f->own + "</div>\n";
            break;
        default:
            break;
        }
    }

    // Finishes whatever lies above flows index keep.
    void unwindTo(size_t keep) {
        while (flows.size() > keep + 1) {
            if (flow().kind == FlowKind::Cell && !tables.empty() &&
                tables.back().flowBase == flows.size() - 1)
                finishTable();
            else if (flow().kind == FlowKind::Cell)
                finishOrphanCell();
            else
                finishTopFlow();
        }
    }

    void finishOrphanCell() {
        std::unique_ptr<Flow> f = std::move(flows.back());
        flows.pop_back();
        closeFlowContent(*f);
        *flow().out += f->own;
    }

    // ------------------------------------------------------------ tables
    // A table is held until it ends, in two spilling stores, because its
    // column grid is the union of every row's cell boundaries and a cell's
    // rowspan is known only when the merge below it ends.  The content store
    // holds, in order, pieces of cell content ('C', a length, the bytes),
    // cell ends ('E') and row ends ('R'); the definition store holds each
    // row's definition, cut after its last cell.
    static constexpr char kEntryContent = 'C';
    static constexpr char kEntryCellEnd = 'E';
    static constexpr char kEntryRowEnd = 'R';
    static constexpr size_t kRowDefinitionHead = offsetof(TableRow, cells);

    bool storeOk(io::SpillStore &store, bool ok) {
        if (!ok || store.failed()) failed = true;
        return !failed;
    }

    void appendCellContent(TableState &table, std::string &content) {
        if (content.empty()) return;
        uint32_t length = static_cast<uint32_t>(content.size());
        char head[5] = {kEntryContent};
        std::memcpy(head + 1, &length, sizeof length);
        storeOk(*table.content, table.content->append(std::string_view(head, sizeof head)) &&
                                    table.content->append(content));
        content.clear();
    }

    // Content inside a table but outside any row opens a row of its own.
    void ensureCellFlow() {
        if (tables.empty()) return;
        TableState &table = tables.back();
        if (flows.size() == table.flowBase) {
            table.rowOpen = true;
            flows.push_back(newFlow(FlowKind::Cell, nullptr));
        }
    }

    void tableBegin(const conv::StructureEvent &event) {
        startBody();
        // A table nested in a cell starts that cell's content first.
        if (!tables.empty()) ensureCellFlow();
        Flow &f = flow();
        closeParagraphElement(f);
        if (!f.paras.empty()) f.paras.back().continued = true;
        closeLists(f);
        TableState table;
        table.depth = event.depth;
        table.flowBase = flows.size();
        table.content = std::make_unique<io::SpillStore>(kTableContentInMemory);
        table.definitions = std::make_unique<io::SpillStore>(kTableDefinitionsInMemory);
        table.boundaries.assign(kBoundaryValues / 64, 0);
        tables.push_back(std::move(table));
    }

    void finishCell() {
        TableState &table = tables.back();
        if (flows.size() != table.flowBase + 1) return;
        std::unique_ptr<Flow> f = std::move(flows.back());
        flows.pop_back();
        closeFlowContent(*f);
        appendCellContent(table, f->own);
        storeOk(*table.content, table.content->append(std::string_view(&kEntryCellEnd, 1)));
        ++table.cellsInRow;
    }

    void rowBegin(const conv::RowEvent &event) {
        if (tables.empty()) {
            conv::StructureEvent begin{};
            begin.kind = conv::kEventTableBegin;
            begin.depth = event.depth;
            tableBegin(begin);
        }
        TableState &table = tables.back();
        unwindTo(table.flowBase);
        if (table.rowOpen) rowEnd(nullptr);
        table.rowOpen = true;
        table.haveBeginDef = true;
        table.beginDef = tableRowOf(event.row);
        flows.push_back(newFlow(FlowKind::Cell, nullptr));
    }

    // The row event just before, at full size.
    void wideRow(const conv::StructureEvent &event) {
        if (tables.empty()) return;
        TableState &table = tables.back();
        if (event.depth != table.depth) return;
        if (event.a == conv::kEventRowEnd && table.rowPending) widen(table.pendingRow, event.wideRow);
        else if (event.a == conv::kEventRowBegin && table.haveBeginDef) widen(table.beginDef, event.wideRow);
    }

    void cellEnd() {
        if (tables.empty()) return;
        TableState &table = tables.back();
        unwindTo(table.flowBase);
        ensureCellFlow();
        finishCell();
        flows.push_back(newFlow(FlowKind::Cell, nullptr));
    }

    void rowEnd(const conv::RowEvent *event) {
        if (tables.empty()) return;
        TableState &table = tables.back();
        unwindTo(table.flowBase);
        if (flows.size() == table.flowBase + 1) {
            bool empty = flow().own.empty() && flow().paras.empty();
            if (empty) flows.pop_back();
            else finishCell();
        }
        if (!table.rowOpen && table.cellsInRow == 0) return;
        storePendingRow(table);
        TableRow def{};
        if (event) def = tableRowOf(event->row);
        else if (table.haveBeginDef) def = table.beginDef;
        table.rowOpen = false;
        table.haveBeginDef = false;
        table.cellsInRow = 0;
        storeOk(*table.content, table.content->append(std::string_view(&kEntryRowEnd, 1)));
        table.pendingRow = def;
        table.rowPending = true;
    }

    static constexpr size_t kMaxWideBoundaries = 1u << 16;

    void storePendingRow(TableState &table) {
        if (!table.rowPending) return;
        table.rowPending = false;
        const TableRow &def = table.pendingRow;
        if (table.rows == 0) table.firstRow = def;
        // A row that starts after skipped columns gets an empty cell there,
        // not a table moved right.
        table.leftmost = table.rows == 0 ? def.left : std::min(table.leftmost, def.left);
        ++table.rows;
        for (int i = 0; i < def.cellCount; ++i) {
            const int32_t boundary = def.cells[static_cast<size_t>(i)].rightBoundary;
            if (boundary >= INT16_MIN && boundary <= INT16_MAX) {
                const auto bit = static_cast<size_t>(boundary - INT16_MIN);
                table.boundaries[bit / 64] |= uint64_t{1} << (bit % 64);
            }
            else if (table.wideBoundaries.size() < kMaxWideBoundaries)
                table.wideBoundaries.insert(boundary); // past the bound a cell spans the nearest columns
        }
        trackVerticalMerges(table.merges, def, &table.rowspans);
        storeOk(*table.definitions,
                table.definitions->append(std::string_view(
                    reinterpret_cast<const char *>(&def),
                    kRowDefinitionHead + sizeof(TableCell) * static_cast<size_t>(def.cellCount))));
    }

    void writeTableTag(std::string &out, const TableState &table) {
        out += "<table";
        if (table.rows > 0) {
            const TableRow &first = table.firstRow;
            if (first.flags & conv::kRowCentred) {
                out += " style=\"margin-left:auto;margin-right:auto\"";
            } else if (first.flags & conv::kRowRight) {
                out += " style=\"margin-left:auto\"";
            } else if (table.leftmost != 0) {
                out += " style=\"margin-left:";
                appendPoints(out, table.leftmost);
                out += '"';
            }
        }
        out += ">\n";
    }

    // Writes the held table into its parent flow, row by row, letting the
    // parent pass its output on as it grows.
    void writeTable(TableState &table) {
        Flow &parent = *flows[table.flowBase - 1];
        writeTableTag(*parent.out, table);
        // The columns: boundaries closer than kColumnSnap to the first of a
        // run of them are one column edge, as the eye takes them (rows a
        // few twips apart come from rounding), so no sliver column pulls
        // the rows apart.  Each column is kept as its first boundary.
        std::vector<int32_t> grid;
        auto addEdge = [&grid](int32_t boundary) {
            if (grid.empty() || int64_t{boundary} - grid.back() > kColumnSnap) grid.push_back(boundary);
        };
        auto wide = table.wideBoundaries.begin();
        for (size_t w = 0; w < table.boundaries.size(); ++w) {
            for (uint64_t bits = table.boundaries[w]; bits != 0; bits &= bits - 1) {
                const size_t i = w * 64 + static_cast<size_t>(std::countr_zero(bits));
                const int32_t boundary = static_cast<int32_t>(i) + INT16_MIN;
                for (; wide != table.wideBoundaries.end() && *wide < boundary; ++wide) addEdge(*wide);
                addEdge(boundary);
            }
        }
        for (; wide != table.wideBoundaries.end(); ++wide) addEdge(*wide);
        io::SpillStore &content = *table.content;
        io::SpillStore &definitions = *table.definitions;
        if (!storeOk(content, content.rewind()) || !storeOk(definitions, definitions.rewind())) return;
        auto layout = std::make_unique<RowLayout>();
        VerticalMerges merges;
        std::array<bool, conv::kMaxRowCells> covered{};
        std::array<size_t, conv::kMaxRowCells> firstSlots{};
        std::string piece;
        for (uint64_t r = 0; r < table.rows && !failed; ++r) {
            TableRow def{};
            auto *raw = reinterpret_cast<char *>(&def);
            if (!storeOk(definitions, definitions.readExact(std::span<char>(raw, kRowDefinitionHead))))
                return;
            def.cellCount = std::clamp<int16_t>(def.cellCount, 0, conv::kMaxRowCells);
            if (!storeOk(definitions,
                         definitions.readExact(std::span<char>(
                             raw + kRowDefinitionHead,
                             sizeof(TableCell) * static_cast<size_t>(def.cellCount)))))
                return;
            covered.fill(false);
            trackVerticalMerges(merges, def, nullptr, covered, firstSlots);
            layOutRow(*layout, def, grid, covered, firstSlots, table.rowspans, scratch);
            std::string &out = *parent.out;
            out += "<tr";
            if (def.height != 0) {
                out += " style=\"height:";
                const int64_t height = def.height < 0 ? -int64_t{def.height} : def.height;
                appendPoints(out, static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)));
                out += '"';
            }
            out += '>';
            out += layout->filler;
            size_t cell = 0;
            bool started = false; // the current cell's start tag is written
            bool elementOpen = false;
            auto startCell = [&] {
                if (started) return;
                started = true;
                if (cell >= static_cast<size_t>(def.cellCount)) {
                    out += "<td>"; // a cell beyond the row's definition
                    elementOpen = true;
                } else if (layout->role[cell] == CellRole::Own) {
                    out += layout->startTag[cell];
                    elementOpen = true;
                }
            };
            auto endCell = [&] {
                startCell();
                bool closes = cell >= static_cast<size_t>(def.cellCount) || layout->closes[cell];
                if (elementOpen && closes) {
                    out += "</td>";
                    elementOpen = false;
                }
                ++cell;
                started = false;
            };
            for (;;) {
                char kind = 0;
                if (!storeOk(content, content.readExact(std::span<char>(&kind, 1)))) return;
                if (kind == kEntryRowEnd) break;
                if (kind == kEntryCellEnd) {
                    endCell();
                    continue;
                }
                uint32_t length = 0;
                if (kind != kEntryContent ||
                    !storeOk(content, content.readExact(std::span<char>(reinterpret_cast<char *>(&length),
                                                                        sizeof length)))) {
                    failed = true;
                    return;
                }
                startCell();
                bool shown = cell >= static_cast<size_t>(def.cellCount) || layout->role[cell] != CellRole::Covered;
                piece.resize(length);
                if (!storeOk(content, content.readExact(piece))) return;
                if (shown) out += piece;
                drainFlow(parent);
            }
            // Cells the definition has and the row did not fill.
            while (cell < static_cast<size_t>(def.cellCount)) endCell();
            if (elementOpen) out += "</td>";
            out += "</tr>\n";
            drainFlow(parent);
        }
    }

    void finishTable() {
        TableState &open = tables.back();
        unwindTo(open.flowBase);
        if (flows.size() == open.flowBase + 1 || open.rowOpen || open.cellsInRow > 0) rowEnd(nullptr);
        storePendingRow(open);
        // Off the stack first: the parent, a cell of an outer table, may
        // pass its content on to that table while this one is written.
        TableState table = std::move(tables.back());
        tables.pop_back();
        writeTable(table);
        *flows[table.flowBase - 1]->out += "</table>\n";
        drainFlow(*flows[table.flowBase - 1]);
    }

    // A flow whose output nothing will change any more passes it on: the
    // body to the sink, the top table's cell to its table's store, the
    // first note to the notes' store.  A paragraph holding its line for a
    // right tab keeps everything from moving, up to a limit.
    bool holdsLine(Flow &f) {
        bool holding = false;
        for (const ParaState &para : f.paras) holding |= para.rightTab;
        if (holding && f.out->size() >= kMaxHeldLine) {
            // A line too long to hold: it keeps its tabs as they are.
            for (ParaState &para : f.paras) para.rightTab = false;
            holding = false;
        }
        return holding;
    }

    void drainFlow(Flow &f) {
        if (f.out == &body) {
            flushBody(false);
            return;
        }
        if (f.out->size() < kDrainChunk || &f != &flow()) return;
        switch (f.kind) {
        case FlowKind::Cell:
            if (!tables.empty() && tables.back().flowBase == flows.size() - 1 && !holdsLine(f))
                appendCellContent(tables.back(), f.own);
            break;
        case FlowKind::Note:
            // Only a note that holds no other: a nested one is written out
            // after it, whole.
            if (noteFlows.size() == 1 && noteFlows.back() == flows.size() - 1 && !holdsLine(f)) {
                storeOk(notes, notes.append(f.own));
                f.own.clear();
            }
            break;
        case FlowKind::Discard:
            if (!holdsLine(f)) f.own.clear(); // nothing reads it
            break;
        default:
            break;
        }
    }

    // ------------------------------------------------------------ text
    void writeText(std::string_view text) {
        Flow &f = flow();
        std::string &out = *f.out;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c != conv::kTextTab && c != conv::kTextLineBreak) continue;
            appendEscaped(out, text.substr(start, i - start));
            start = i + 1;
            ParaState &para = f.paras.back();
            if (c == conv::kTextTab && para.rightTab) {
                // Each tab of such a line stands outside every inline
                // element, so the last one can become the split.
                closeRun(f);
                for (auto link = para.links.rbegin(); link != para.links.rend(); ++link)
                    out += link->anchor ? "</a>" : "</span>";
                para.lastTab = out.size();
                ++para.tabsSeen;
                out += kTabSpan;
                for (const LinkFrame &link : para.links) out += link.startTag;
                openRun(f);
                continue;
            }
            out += c == conv::kTextTab ? kTabSpan : std::string_view("<br>");
        }
        appendEscaped(out, text.substr(start));
        f.paras.back().wroteContent = true;
    }

    void text(std::string_view bytes) {
        if (styleGroupDepth > 0) return;
        if (effective.attributeBits & conv::kHidden) {
            pendingUtf8.clear();
            if (!flow().paras.empty()) flow().paras.back().hiddenText = true;
            return;
        }
        ensureParagraph();
        openRun(flow());
        if (!pendingUtf8.empty()) {
            // A character cut between two text records: join its pieces.
            size_t need = 4 - pendingUtf8.size();
            size_t take = std::min(need, bytes.size());
            size_t k = 0;
            while (k < take && utf8::isContinuation(static_cast<uint8_t>(bytes[k]))) ++k;
            pendingUtf8.append(bytes.substr(0, k));
            bytes.remove_prefix(k);
            size_t whole = completePrefixLength(pendingUtf8);
            if (whole == pendingUtf8.size() || !bytes.empty() || k < take) {
                writeText(pendingUtf8);
                pendingUtf8.clear();
            } else {
                return;
            }
        }
        size_t whole = completePrefixLength(bytes);
        writeText(bytes.substr(0, whole));
        pendingUtf8.assign(bytes.substr(whole));
    }

    void flushPendingUtf8() {
        if (pendingUtf8.empty()) return;
        if (!flow().paras.empty() && flow().paras.back().opened) writeText(pendingUtf8);
        pendingUtf8.clear();
    }

    // ------------------------------------------------------------ events
    void noteBegin(const conv::StructureEvent &event, std::string_view custom) {
        ensureParagraph();
        Flow &f = flow();
        // The reference takes the size and colour of the text around it.
        openRun(f);
        bool endnote = event.a == kEndnote;
        const numbering::NoteNumbers::Mark automatic = noteNumbers.next(event.a);
        const int number = automatic.number;
        std::string id = endnote ? "en" : "fn";
        appendInt(id, number);
        std::string refId = endnote ? "enref" : "fnref";
        appendInt(refId, number);
        std::string mark;
        if (!custom.empty()) appendEscaped(mark, custom);
        else mark = automatic.text;
        bool insideAnchor = false;
        for (const LinkFrame &link : f.paras.back().links) insideAnchor |= link.anchor;
        std::string &out = *f.out;
        // Text already raised is not raised twice.
        bool raised = (effective.attributeBits & conv::kSuperscript) != 0;
        if (!raised) out += "<sup>";
        if (insideAnchor)
            out += mark;
        else
            out += "<a class=\"noteref\" href=\"#" + id + "\" id=\"" + refId + "\">" + mark + "</a>";
        if (!raised) out += "</sup>";
        f.paras.back().wroteContent = true;
        auto note = newFlow(FlowKind::Note, nullptr);
        *note->out += "<div class=\"note\" id=\"" + id + "\">";
        note->backLink = "<a class=\"noteback\" href=\"#" + refId + "\">" + mark + "</a> ";
        flows.push_back(std::move(note));
        noteFlows.push_back(flows.size() - 1);
    }

    void noteEnd() {
        if (noteFlows.empty()) return;
        size_t index = noteFlows.back();
        if (index >= flows.size()) {
            noteFlows.pop_back();
            return;
        }
        unwindTo(index);
        if (!flow().backLink.empty()) {
            // A note without a paragraph still links back.
            *flow().out += flow().backLink;
            flow().backLink.clear();
        }
        finishTopFlow();
    }

    void headerFooterBegin(const conv::StructureEvent &event) {
        startBody();
        // Headers and footers begin a section, and no table goes on across
        // a section break: one open between its rows ends here, so that what
        // follows is not written inside it.
        while (!tables.empty() && flows.size() == tables.back().flowBase) finishTable();
        bool isHeader = event.a >= conv::kHeaderAll && event.a <= conv::kHeaderFirst;
        bool isFooter = event.a >= conv::kFooterAll && event.a <= conv::kFooterFirst;
        int rank = 0;
        if (laterSection) {
            // A later section's: not on the first page.
        } else if (event.a == conv::kHeaderAll || event.a == conv::kHeaderRight ||
                   event.a == conv::kFooterAll || event.a == conv::kFooterRight) {
            rank = event.b == 1 ? 0 : 1; // the first page has its own (b 1): not this one
        } else if ((event.a == conv::kHeaderFirst || event.a == conv::kFooterFirst) && event.b == 1) {
            rank = 2; // only where the first page has its own (b 1)
        }
        FlowKind kind = FlowKind::Discard;
        // One header and one footer, the first page's, as a browser shows
        // one page.
        if (isHeader && rank > headerRank) {
            bool placed = headerRank > 0;
            bool replaceable = placed && textParagraphs == headerParagraphMark &&
                               headerEnd != 0 && headerFlushMark == bodyFlushes &&
                               body.size() == headerEnd;
            if (!placed || replaceable) {
                if (replaceable) body.resize(headerAt);
                kind = FlowKind::Header;
                headerRank = rank;
            }
        } else if (isFooter && rank > footerRank) {
            if (footerRank == 0 || textParagraphs == footerParagraphMark) {
                kind = FlowKind::Footer;
                footerRank = rank;
                footerParagraphMark = textParagraphs;
            }
        }
        flows.push_back(newFlow(kind, nullptr));
    }

    void headerFooterEnd() {
        for (size_t i = flows.size(); i-- > 1;) {
            FlowKind kind = flows[i]->kind;
            if (kind == FlowKind::Header || kind == FlowKind::Footer || kind == FlowKind::Discard) {
                unwindTo(i);
                finishTopFlow();
                return;
            }
        }
    }

    void linkBegin(std::string_view target) {
        ensureParagraph();
        Flow &f = flow();
        closeRun(f);
        ParaState &para = f.paras.back();
        bool insideAnchor = false;
        for (const LinkFrame &link : para.links) insideAnchor |= link.anchor;
        std::string href = insideAnchor ? std::string() : safeHref(target);
        std::string &out = *f.out;
        if (href.empty()) {
            out += "<span class=\"link\">";
            para.links.push_back({false, "<span class=\"link\">"});
        } else {
            std::string tag = "<a href=\"";
            appendEscaped(tag, href);
            tag += "\">";
            out += tag;
            para.links.push_back({true, std::move(tag)});
        }
    }

    void linkEnd() {
        Flow &f = flow();
        if (f.paras.empty() || f.paras.back().links.empty()) return;
        closeRun(f);
        *f.out += f.paras.back().links.back().anchor ? "</a>" : "</span>";
        f.paras.back().links.pop_back();
    }

    void bookmark(std::string_view name) {
        std::string id = safeId(name);
        if (!usedIds.insert(id).second) return;
        ensureParagraph();
        Flow &f = flow();
        bool insideAnchor = false;
        for (const LinkFrame &link : f.paras.back().links) insideAnchor |= link.anchor;
        std::string &out = *f.out;
        out += insideAnchor ? "<span id=\"" : "<a id=\"";
        out += id; // safeId leaves nothing that needs escaping
        out += insideAnchor ? "\"></span>" : "\"></a>";
    }

    void pageBreak() {
        startBody();
        Flow &f = flow();
        if (!f.paras.empty() && f.paras.back().opened) closeParagraphElement(f);
        f.pendingBreak = true;
    }

    void structure(std::span<const uint8_t> payload) {
        auto event = readPayload<conv::StructureEvent>(payload);
        event.text[sizeof event.text - 1] = '\0';
        eventTexts.take(event, [this](const conv::StructureEvent &whole, std::string_view text) {
            structureEvent(whole, text);
        });
    }

    // An event held for the rest of its text goes on before anything else.
    void flushEventText() {
        eventTexts.flush([this](const conv::StructureEvent &whole, std::string_view text) {
            structureEvent(whole, text);
        });
    }

    // text: the event's whole text (TextMore parts joined).
    void structureEvent(const conv::StructureEvent &event, std::string_view text) {
        switch (event.kind) {
        case conv::kEventDocumentInfo: {
            const size_t keyEnd = text.find('\0');
            if (keyEnd != std::string_view::npos && text.substr(0, keyEnd) == "title" && !bodyStarted)
                title.assign(text.substr(keyEnd + 1));
            break;
        }
        case conv::kEventPageSetup:
            if (!bodyStarted) {
                pageSetup = event.pageSetup;
                havePageSetup = true;
            }
            break;
        case conv::kEventPageBreak:
            pageBreak();
            break;
        case conv::kEventParagraphContinues: {
            Flow &f = flow();
            if (!f.paras.empty()) f.paras.back().joinNext = true;
            break;
        }
        case conv::kEventSectionBreak:
            // A browser shows one long page: a section that starts a page
            // breaks there only in print, and continuous or column sections
            // not at all.  Headers and footers of later sections are not
            // the first page's.
            if (textParagraphs > 0) laterSection = true;
            if (event.b == conv::kSectionNewPage || event.b == conv::kSectionEvenPage ||
                event.b == conv::kSectionOddPage)
                pageBreak();
            break;
        case conv::kEventTableBegin: tableBegin(event); break;
        case conv::kEventWideRow: wideRow(event); break;
        case conv::kEventCellEnd: cellEnd(); break;
        case conv::kEventTableEnd:
            // Tables nested deeper than the one ending end with it; a table
            // already ended (by a header between its rows) is not ended twice.
            if (event.depth <= 0) {
                if (!tables.empty()) finishTable();
            } else {
                while (!tables.empty() && tables.back().depth >= event.depth) finishTable();
            }
            break;
        case conv::kEventListLevel: {
            ListLevelInfo info;
            info.format = event.listLevel.format;
            info.startAt = conv::listStartAt(event.listLevel);
            if (event.b >= 0 && event.b < kListLevels) {
                listLevels[listKey(event.a, event.b)] = info;
                definedLists.insert(event.a);
                listNumbers.define(event.a, event.b, info.format, info.startAt);
            }
            break;
        }
        case conv::kEventOutlineLevel: {
            Flow &f = flow();
            if (!f.paras.empty() && !f.paras.back().opened)
                f.paras.back().outlineLevel = std::clamp(event.a, 0, conv::kMaxOutlineLevel);
            break;
        }
        case conv::kEventListText: {
            Flow &f = flow();
            if (!f.paras.empty()) f.paras.back().listText = std::string(text);
            break;
        }
        case conv::kEventLinkBegin: linkBegin(text); break;
        case conv::kEventLinkEnd: linkEnd(); break;
        case conv::kEventBookmark: bookmark(text); break;
        case conv::kEventNoteBegin: noteBegin(event, text); break;
        case conv::kEventNoteEnd: noteEnd(); break;
        case conv::kEventHeaderFooterBegin: headerFooterBegin(event); break;
        case conv::kEventHeaderFooterEnd: headerFooterEnd(); break;
        case conv::kEventParagraphDecoration: {
            // For the paragraph just begun, before its element is written.
            // The same bytes as the structure event, read by their own layout.
            static_assert(sizeof(conv::ParagraphDecorationEvent) == sizeof(conv::StructureEvent));
            conv::ParagraphDecorationEvent decoration;
            std::memcpy(&decoration, &event, sizeof decoration);
            Flow &f = flow();
            if (f.paras.empty() || f.paras.back().opened) break;
            ParaState &para = f.paras.back();
            para.background = static_cast<uint32_t>(decoration.background) & 0x00FFFFFFu;
            para.borderColour = static_cast<uint32_t>(decoration.borderColour);
            if (para.borderColour != conv::kAutoColour) para.borderColour &= 0x00FFFFFFu;
            for (size_t side = 0; side < para.borderSpace.size(); ++side)
                para.borderSpace[side] = std::max<int16_t>(decoration.borderSpace[side], 0);
            break;
        }
        case conv::kEventPictureBegin:
            if (effective.attributeBits & conv::kHidden) {
                picture.skip();
                break;
            }
            ensureParagraph();
            picture.begin(event.picture, *flow().out);
            flow().paras.back().wroteContent = true;
            break;
        case conv::kEventPictureEnd:
            picture.end(event.b == 1); // b 1: the reader dropped the data
            break;
        default:
            break;
        }
    }

    // ------------------------------------------------------------ records
    void consume(int16_t type, std::span<const uint8_t> payload) {
        // A picture is its data and its end (format records may come
        // between): content or structure ends it first, while the element it
        // writes into is still there.
        if (picture.active()) {
            bool content = type == sdOutText || type == sdOutGroupBegin || type == sdOutGroupEnd ||
                           type == sdOutPass1300 ||
                           (type == sdOutPass1200 &&
                            readPayload<int16_t>(payload) != conv::kEventPictureEnd);
            if (content) picture.end();
        }
        if (type != sdOutText) flushPendingUtf8();
        if (type != sdOutPass1200 || styleGroupDepth != 0) flushEventText();
        switch (type) {
        case sdOutGroupBegin: {
            int16_t kind = readPayload<int16_t>(payload);
            snapshots.push_back({effective, charStyles});
            if (kind == sdGroupStyleDefinition) {
                ++styleGroupDepth;
                haveStyleDef = false;
            } else if (kind == sdGroupParagraph && styleGroupDepth == 0) {
                paragraphBegin();
            }
            break;
        }
        case sdOutGroupEnd: {
            int16_t kind = readPayload<int16_t>(payload);
            if (kind == sdGroupStyleDefinition && styleGroupDepth > 0) {
                --styleGroupDepth;
                if (haveStyleDef) storeStyle();
            } else if (kind == sdGroupParagraph && styleGroupDepth == 0) {
                paragraphEnd();
            }
            if (!snapshots.empty()) {
                effective = snapshots.back().effective;
                charStyles = std::move(snapshots.back().charStyles);
                snapshots.pop_back();
            }
            break;
        }
        case sdOutText:
            text(std::string_view(reinterpret_cast<const char *>(payload.data()), payload.size()));
            break;
        case sdOutCharFormat:
            if (styleGroupDepth == 0) effective = readPayload<SdCharFormat>(payload);
            break;
        case sdOutParaFormat:
            if (styleGroupDepth == 0) {
                Flow &f = flow();
                if (!f.paras.empty() && f.paras.back().awaitingFormat) {
                    f.paras.back().format = readPayload<SdParaFormat>(payload);
                    f.paras.back().awaitingFormat = false;
                }
            }
            break;
        case sdOutCharStyleBegin:
            if (styleGroupDepth == 0) charStyles.push_back(readPayload<int16_t>(payload));
            break;
        case sdOutCharStyleEnd:
            if (styleGroupDepth == 0 && !charStyles.empty()) {
                int16_t id = readPayload<int16_t>(payload);
                auto found = std::find(charStyles.rbegin(), charStyles.rend(), id);
                if (found != charStyles.rend()) charStyles.erase(std::next(found).base());
                else charStyles.pop_back();
            }
            break;
        case sdOutDocSettings:
            if (!bodyStarted) {
                settings = readPayload<SdDocSettings>(payload);
                haveSettings = true;
            }
            break;
        case sdOutFont: {
            auto font = readPayload<SdFontRecord>(payload);
            font.body.name[sizeof font.body.name - 1] = '\0';
            int16_t fontId = font.fontId;
            fonts[fontId] = fontFamilyValue(font);
            break;
        }
        case sdOutStyleDefinition:
            if (styleGroupDepth > 0) {
                pendingStyle = readPayload<SdStyleDefinition>(payload);
                haveStyleDef = true;
            }
            break;
        case sdOutPass1200:
            if (styleGroupDepth == 0) structure(payload);
            break;
        case sdOutPass1300:
            if (styleGroupDepth == 0) {
                auto event = readPayload<conv::RowEvent>(payload);
                startBody();
                if (event.kind == conv::kEventRowBegin) rowBegin(event);
                else if (event.kind == conv::kEventRowEnd) rowEnd(&event);
            }
            break;
        case sdOutObject:
            if (styleGroupDepth == 0 && picture.active() && payload.size() >= sizeof(SdObjectHeader))
                picture.chunk(payload.subspan(sizeof(SdObjectHeader)));
            break;
        default:
            break;
        }
        drainFlow(flow());
        flushBody(false);
    }

    void storeStyle() {
        StyleInfo style;
        style.id = pendingStyle.styleId;
        style.type = pendingStyle.styleType;
        if (pendingStyle.styleFlags & SD_STYLE_FLAG_BASED_ON) style.basedOn = pendingStyle.basedOn;
        conv::StyleCarried carried{};
        std::memcpy(&carried, pendingStyle.carried, sizeof carried);
        style.name.assign(carried.name, strnlen(carried.name, sizeof carried.name));
        style.outlineLevel = conv::styleOutlineLevel(carried);
        if (style.outlineLevel < 0 && style.basedOn >= 0) {
            // Bases come first: the base's level is already its chain's.
            auto base = styles.find(style.basedOn);
            if (base != styles.end()) style.outlineLevel = base->second.outlineLevel;
        }
        if (!bodyStarted) styles[style.id] = std::move(style);
    }

    bool finish() {
        if (finished) return !failed;
        finished = true;
        flushPendingUtf8();
        flushEventText();
        startBody();
        picture.end();
        unwindTo(0);
        while (!tables.empty()) finishTable();
        closeFlowContent(flow());
        // The notes, then the footer: the order the reference rendering has.
        if (!notes.empty()) {
            body += "<section class=\"notes\">\n";
            flushBody(true);
            if (!failed)
                storeOk(notes, notes.rewind() && notes.copyTo([&](std::string_view piece) {
                    return sink.write(piece);
                }));
            body += "</section>\n";
        }
        body += footer;
        body += "</body>\n</html>\n";
        flushBody(true);
        return !failed;
    }
};

HtmlWriter::HtmlWriter(io::ByteSink &sink, HtmlOptions options)
    : state_(std::make_unique<State>(sink, std::move(options))) {}
HtmlWriter::~HtmlWriter() = default;

bool HtmlWriter::consume(int16_t type, std::span<const uint8_t> payload) {
    if (state_->finished) return !state_->failed;
    state_->consume(type, payload);
    return !state_->failed;
}

bool HtmlWriter::finish() { return state_->finish(); }

uint64_t HtmlWriter::warningCount() const { return state_->warnings + state_->picture.warningsSoFar(); }

} // namespace qvsdm::html
