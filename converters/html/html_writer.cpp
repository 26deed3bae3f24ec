#include "html/html_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/record_convention.h"
#include "html/html_css.h"
#include "html/html_picture.h"
#include "html/html_text.h"
#include "qvsdm.h"

namespace qvsdm::html {
namespace conv = qvsdm::convention;

namespace {

constexpr size_t kSinkChunk = 256 * 1024;       // body bytes gathered before a write
constexpr size_t kNotesInMemory = 4u << 20;     // notes beyond this go to a temporary file
constexpr size_t kHeldRowBytes = 8u << 20;      // rows held for vertical merges at most
constexpr int kMaxStyleChain = 32;
constexpr size_t kMaxHeldLine = 4u << 20;       // a right-tab line longer than this is left as it is
constexpr std::string_view kTabSpan = "<span class=\"tab\">\t</span>";

SdCharFormat defaultCharFormat() {
    SdCharFormat format{};
    format.word103 = 240;
    format.colour113 = 0xFFFFFF;
    return format;
}
SdParaFormat defaultParaFormat() {
    SdParaFormat format{};
    format.word206 = 1000;
    return format;
}

template <typename T> T readPayload(std::span<const uint8_t> payload) {
    T value{};
    std::memcpy(&value, payload.data(), std::min(sizeof(T), payload.size()));
    return value;
}

std::string_view eventText(const conv::StructureEvent &event) {
    return {event.text, strnlen(event.text, sizeof event.text)};
}

// Notes are written at the end: kept in memory up to a few megabytes, then
// in a temporary file.
class NotesStore {
public:
    ~NotesStore() {
        if (spill_) std::fclose(spill_);
    }
    std::string &buffer() { return memory_; }
    bool empty() const { return memory_.empty() && spilled_ == 0; }
    void maybeSpill() {
        if (memory_.size() < kNotesInMemory) return;
        if (!spill_) spill_ = std::tmpfile();
        if (!spill_) return; // keep it in memory: better than losing notes
        if (std::fwrite(memory_.data(), 1, memory_.size(), spill_) == memory_.size()) {
            spilled_ += memory_.size();
            memory_.clear();
        }
    }
    bool writeTo(io::ByteSink &sink) {
        if (spill_ && spilled_ > 0) {
            std::rewind(spill_);
            std::string chunk(64 * 1024, '\0');
            size_t got;
            while ((got = std::fread(chunk.data(), 1, chunk.size(), spill_)) > 0)
                if (!sink.write(std::string_view(chunk.data(), got))) return false;
        }
        return memory_.empty() || sink.write(memory_);
    }
private:
    std::string memory_;
    std::FILE *spill_ = nullptr;
    size_t spilled_ = 0;
};

struct StyleInfo {
    int16_t id = 0;
    int16_t type = 0;
    int16_t basedOn = -1; // -1: none
    std::string name;
    bool usable = false;
    SdParaFormat para{};
    SdCharFormat chr{};
    std::vector<int16_t> chain; // root first, ending in this style
    CharCss charCss;
    ParaCss paraCss;
    unsigned charSetMask = 0;   // character properties the chain's classes set
    std::string classes;        // "s1 s2" / "c3 c4"
    int outlineLevel = -1;      // its own, else its base's; -1 none
};

struct ListLevelInfo {
    int16_t format = conv::kListDecimal;
    int16_t startAt = 1;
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
    std::string backLink;     // a note's link back, before its first text
};

struct HeldRow {
    conv::RowDefinition def{};
    std::vector<std::string> cells;
};

struct TableState {
    int depth = 1;
    size_t flowBase = 0;      // flows_ index of the cell flow; the parent is below it
    bool rowOpen = false;
    bool haveBeginDef = false;
    conv::RowDefinition beginDef{};
    std::vector<std::string> cells;
    std::vector<HeldRow> held;
    size_t heldBytes = 0;
    bool tagWritten = false;  // <table> waits for the first row's alignment
    // The cell boundaries of the first row (and of any row reaching further
    // right): a cell spans the columns whose boundaries it covers, so rows
    // of fewer, wider cells line up with the others.
    std::vector<int16_t> grid;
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
    int32_t defaultTab = 720;
    std::string pendingUtf8;

    // ---- output
    std::string body;
    std::vector<std::unique_ptr<Flow>> flows;
    std::vector<TableState> tables;
    NotesStore notes;
    std::string footer;
    // The first page's header and footer: a first-page one, where the
    // first page has its own, takes the place of the usual one while no
    // paragraph of the text has come between them.
    int headerRank = 0;         // 0 none, 1 the usual one, 2 the first page's
    int footerRank = 0;
    uint64_t textParagraphs = 0; // paragraphs begun outside headers and footers
    uint64_t headerParagraphMark = 0;
    uint64_t footerParagraphMark = 0;
    uint64_t bodyFlushes = 0;
    uint64_t headerFlushMark = 0;
    size_t headerAt = 0;        // where in body the placed header starts
    size_t headerEnd = 0;
    int footnoteCount = 0;
    int endnoteCount = 0;
    std::vector<size_t> noteFlows; // flows indices of open notes
    std::unordered_set<std::string> usedIds;
    std::unordered_map<int32_t, ListLevelInfo> listLevels; // id * 16 + level
    std::unordered_set<int32_t> definedLists; // ids with a level defined
    std::unordered_map<int32_t, int32_t> itemCounts;
    std::string scratch;        // reused for attribute values
    int heldLines = 0;          // right-tab lines of the body held unflushed
    PictureWriter picture;

    State(io::ByteSink &s, HtmlOptions o)
        : sink(s), options(std::move(o)), picture(options) {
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
    void computeStyles() {
        for (auto &[id, style] : styles) {
            SdParaFormat para = defaultParaFormat();
            SdCharFormat chr = defaultCharFormat();
            int16_t queryId = id;
            style.usable = SDMQUERY(sdQueryApplyStyle, &queryId, &para, &chr) == 0;
            style.para = para;
            style.chr = chr;
            style.charCss = charCssOf(chr);
            style.paraCss = paraCssOf(para, defaultTab);
        }
        for (auto &[id, style] : styles) {
            std::vector<int16_t> chain{id};
            int16_t at = id;
            while (static_cast<int>(chain.size()) < kMaxStyleChain) {
                auto found = styles.find(at);
                if (found == styles.end() || found->second.basedOn < 0) break;
                int16_t parent = found->second.basedOn;
                auto parentStyle = styles.find(parent);
                if (parentStyle == styles.end() || !parentStyle->second.usable ||
                    parentStyle->second.type != style.type ||
                    std::find(chain.begin(), chain.end(), parent) != chain.end())
                    break;
                chain.push_back(parent);
                at = parent;
            }
            std::reverse(chain.begin(), chain.end());
            style.chain = std::move(chain);
        }
        for (auto &[id, style] : styles) {
            const char *prefix = style.type == conv::kCharacterStyle ? "c" : "s";
            CharCss parentChar = defaultChar;
            for (int16_t link : style.chain) {
                const StyleInfo &member = styles[link];
                if (!member.usable) continue;
                style.charSetMask |= charDifferences(member.charCss, parentChar);
                parentChar = member.charCss;
                if (!style.classes.empty()) style.classes += ' ';
                style.classes += prefix;
                appendInt(style.classes, link);
            }
        }
    }

    void appendStyleRules(std::string &out) {
        std::vector<const StyleInfo *> ordered;
        for (auto &[id, style] : styles)
            if (style.usable && (style.type == conv::kParagraphStyle ||
                                 style.type == conv::kCharacterStyle))
                ordered.push_back(&style);
        // Parents before children: the cascade takes the later rule.
        std::sort(ordered.begin(), ordered.end(), [](const StyleInfo *a, const StyleInfo *b) {
            if (a->chain.size() != b->chain.size()) return a->chain.size() < b->chain.size();
            if (a->type != b->type) return a->type > b->type;
            return a->id < b->id;
        });
        for (const StyleInfo *style : ordered) {
            const StyleInfo *parent = nullptr;
            if (style->chain.size() > 1) parent = &styles[style->chain[style->chain.size() - 2]];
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
        if (haveSettings && settings.word307 > 0) defaultTab = settings.word307;
        defaultPara = paraCssOf(defaultParaFormat(), defaultTab);
        computeStyles();
        std::string head;
        head.reserve(16 * 1024);
        head += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
        appendEscaped(head, title.empty() ? std::string_view(options.title) : title);
        head += "</title>\n<style>\n";
        if (haveSettings) {
            int32_t width = settings.word301, height = settings.word302;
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
            appendPoints(head, settings.word305);
            head += ' ';
            appendPoints(head, settings.word304);
            head += ' ';
            appendPoints(head, settings.word306);
            head += ' ';
            appendPoints(head, settings.word303);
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
                appendPoints(scratch, wanted.size * 2 / 3);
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
    int32_t listKey(int32_t id, int level) const { return id * 16 + level; }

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
                int64_t start = int64_t{info.startAt} + itemCounts[listKey(id, newLevel)];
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
        ++itemCounts[listKey(id, level)];
        for (int deeper = level + 1; deeper < 9; ++deeper) itemCounts.erase(listKey(id, deeper));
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
            int level = std::clamp<int>(static_cast<uint8_t>(para.format.bytes218[3]), 0, 8);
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
        if (!f.paras.empty()) closeParagraphElement(f);
        f.paras.emplace_back();
    }

    void paragraphEnd() {
        Flow &f = flow();
        if (f.paras.empty()) return;
        ParaState &para = f.paras.back();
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
            notes.maybeSpill();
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
        tables.push_back(std::move(table));
    }

    void finishCell() {
        TableState &table = tables.back();
        if (flows.size() != table.flowBase + 1) return;
        std::unique_ptr<Flow> f = std::move(flows.back());
        flows.pop_back();
        closeFlowContent(*f);
        table.heldBytes += f->own.size();
        table.cells.push_back(std::move(f->own));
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
        table.beginDef = event.row;
        flows.push_back(newFlow(FlowKind::Cell, nullptr));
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
        if (!table.rowOpen && table.cells.empty()) return;
        HeldRow row;
        if (event) row.def = event->row;
        else if (table.haveBeginDef) row.def = table.beginDef;
        int16_t cellCount = row.def.cellCount;
        row.def.cellCount = std::clamp<int16_t>(cellCount, 0, conv::kMaxRowCells);
        row.cells = std::move(table.cells);
        table.cells.clear();
        table.rowOpen = false;
        table.haveBeginDef = false;
        bool mergeOpen = false;
        for (int i = 0; i < row.def.cellCount; ++i)
            if (row.def.cells[i].flags & (conv::kCellVMergeFirst | conv::kCellVMerged))
                mergeOpen = true;
        if (!mergeOpen) {
            // The held rows' vertical merges end before this row.
            flushHeldRows(table);
            table.held.push_back(std::move(row));
            flushHeldRows(table);
        } else {
            table.held.push_back(std::move(row));
            if (table.heldBytes > kHeldRowBytes) flushHeldRows(table);
        }
    }

    void writeTableTag(TableState &table, const conv::RowDefinition *first) {
        if (table.tagWritten) return;
        table.tagWritten = true;
        std::string &out = *flows[table.flowBase - 1]->out;
        out += "<table";
        if (first) {
            if (first->flags & conv::kRowCentred) {
                out += " style=\"margin-left:auto;margin-right:auto\"";
            } else if (first->flags & conv::kRowRight) {
                out += " style=\"margin-left:auto\"";
            } else if (first->left != 0) {
                out += " style=\"margin-left:";
                appendPoints(out, first->left);
                out += '"';
            }
        }
        out += ">\n";
    }

    void flushHeldRows(TableState &table) {
        if (table.held.empty()) return;
        writeTableTag(table, &table.held.front().def);
        Flow &parent = *flows[table.flowBase - 1];
        std::string &out = *parent.out;
        size_t rowCount = table.held.size();
        for (size_t r = 0; r < rowCount; ++r) {
            HeldRow &row = table.held[r];
            const conv::RowDefinition &def = row.def;
            for (int i = 0; i < def.cellCount; ++i) {
                int16_t boundary = def.cells[i].rightBoundary;
                if (table.grid.empty() || boundary > table.grid.back()) table.grid.push_back(boundary);
            }
            out += "<tr";
            if (def.height != 0) {
                out += " style=\"height:";
                appendPoints(out, def.height < 0 ? -int32_t{def.height} : def.height);
                out += '"';
            }
            out += '>';
            size_t cellCount = std::max<size_t>(static_cast<size_t>(def.cellCount), row.cells.size());
            int32_t left = def.left;
            for (size_t c = 0; c < cellCount; ++c) {
                const conv::CellDefinition *cell =
                    c < static_cast<size_t>(def.cellCount) ? &def.cells[c] : nullptr;
                uint8_t flags = cell ? cell->flags : 0;
                if (flags & conv::kCellVMerged) {
                    if (cell) left = cell->rightBoundary;
                    continue; // covered by the cell above
                }
                if (flags & conv::kCellMerged) {
                    if (cell) left = cell->rightBoundary;
                    continue; // covered by the cell before
                }
                int merged = 1;
                int32_t right = cell ? cell->rightBoundary : left;
                while (cell && c + merged < static_cast<size_t>(def.cellCount) &&
                       (def.cells[c + merged].flags & conv::kCellMerged)) {
                    right = def.cells[c + merged].rightBoundary;
                    ++merged;
                }
                int colspan = merged;
                if (cell) {
                    int covered = 0;
                    for (int16_t boundary : table.grid)
                        if (boundary > left && boundary <= right) ++covered;
                    colspan = std::max(covered, 1);
                }
                int rowspan = 1;
                if (flags & conv::kCellVMergeFirst) {
                    for (size_t below = r + 1; below < rowCount; ++below) {
                        const conv::RowDefinition &next = table.held[below].def;
                        bool covered = false;
                        for (int k = 0; k < next.cellCount; ++k)
                            if (next.cells[k].rightBoundary == cell->rightBoundary &&
                                (next.cells[k].flags & conv::kCellVMerged))
                                covered = true;
                        if (!covered) break;
                        ++rowspan;
                    }
                }
                out += "<td";
                if (colspan > 1) {
                    out += " colspan=\"";
                    appendInt(out, colspan);
                    out += '"';
                }
                if (rowspan > 1) {
                    out += " rowspan=\"";
                    appendInt(out, rowspan);
                    out += '"';
                }
                scratch.clear();
                // The cell's width holds its padding on both sides.
                int32_t gap = def.gap > 0 ? def.gap : 0;
                if (cell && right - left > 2 * gap) {
                    scratch += "width:";
                    appendPoints(scratch, right - left - 2 * gap);
                    scratch += ';';
                }
                if (def.gap > 0) {
                    scratch += "padding:0 ";
                    appendPoints(scratch, def.gap);
                    scratch += ';';
                }
                if (flags & conv::kCellHasBorders) scratch += "border:1px solid #000000;";
                if (cell && (cell->shading & 0xFF000000u) == 0 &&
                    cell->shading != conv::kNoBackground) {
                    scratch += "background-color:";
                    appendColour(scratch, cell->shading);
                    scratch += ';';
                }
                if (flags & conv::kCellVAlignCentre) scratch += "vertical-align:middle;";
                else if (flags & conv::kCellVAlignBottom) scratch += "vertical-align:bottom;";
                if (!scratch.empty()) {
                    scratch.pop_back();
                    out += " style=\"";
                    out += scratch;
                    out += '"';
                }
                out += '>';
                if (c < row.cells.size()) out += row.cells[c];
                for (int k = 1; k < merged; ++k)
                    if (c + k < row.cells.size()) out += row.cells[c + k];
                out += "</td>";
                if (cell) left = right;
                c += static_cast<size_t>(merged - 1);
            }
            out += "</tr>\n";
        }
        table.held.clear();
        table.heldBytes = 0;
        flushBody(false);
    }

    void finishTable() {
        TableState &table = tables.back();
        unwindTo(table.flowBase);
        if (flows.size() == table.flowBase + 1 || table.rowOpen || !table.cells.empty())
            rowEnd(nullptr);
        flushHeldRows(tables.back());
        writeTableTag(tables.back(), nullptr);
        size_t base = tables.back().flowBase;
        tables.pop_back();
        *flows[base - 1]->out += "</table>\n";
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
            while (k < take && (static_cast<uint8_t>(bytes[k]) & 0xC0) == 0x80) ++k;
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
    void noteBegin(const conv::StructureEvent &event) {
        ensureParagraph();
        Flow &f = flow();
        // The reference takes the size and colour of the text around it.
        openRun(f);
        bool endnote = event.a == 2;
        int number = endnote ? ++endnoteCount : ++footnoteCount;
        std::string id = endnote ? "en" : "fn";
        appendInt(id, number);
        std::string refId = endnote ? "enref" : "fnref";
        appendInt(refId, number);
        std::string mark;
        std::string_view custom = eventText(event);
        if (!custom.empty()) appendEscaped(mark, custom);
        else if (endnote) mark = romanLower(number);
        else appendInt(mark, number);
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
        auto note = newFlow(FlowKind::Note, &notes.buffer());
        *note->out += "<div class=\"note\" id=\"" + id + "\">";
        note->backLink = "<a class=\"noteback\" href=\"#" + refId + "\">" + mark + "</a> ";
        flows.push_back(std::move(note));
        noteFlows.push_back(flows.size() - 1);
    }

    static std::string romanLower(int number) {
        static constexpr struct { int value; const char *digits; } kRoman[] = {
            {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
            {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}};
        std::string out;
        if (number <= 0 || number >= 4000) {
            appendInt(out, number);
            return out;
        }
        for (auto step : kRoman)
            while (number >= step.value) {
                out += step.digits;
                number -= step.value;
            }
        return out;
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
        bool isHeader = event.a >= conv::kHeaderAll && event.a <= conv::kHeaderFirst;
        bool isFooter = event.a >= conv::kFooterAll && event.a <= conv::kFooterFirst;
        int rank = 0;
        if (event.a == conv::kHeaderAll || event.a == conv::kHeaderRight ||
            event.a == conv::kFooterAll || event.a == conv::kFooterRight)
            rank = 1;
        else if ((event.a == conv::kHeaderFirst || event.a == conv::kFooterFirst) && event.b == 1)
            rank = 2; // only where the first page has its own (b 1)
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

    void linkBegin(const conv::StructureEvent &event) {
        ensureParagraph();
        Flow &f = flow();
        closeRun(f);
        ParaState &para = f.paras.back();
        bool insideAnchor = false;
        for (const LinkFrame &link : para.links) insideAnchor |= link.anchor;
        std::string href = insideAnchor ? std::string() : safeHref(eventText(event));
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

    void bookmark(const conv::StructureEvent &event) {
        std::string id = safeId(eventText(event));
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
        switch (event.kind) {
        case conv::kEventDocumentInfo: {
            std::string_view key(event.text, strnlen(event.text, sizeof event.text));
            if (key == "title" && !bodyStarted && key.size() + 1 < sizeof event.text) {
                const char *value = event.text + key.size() + 1;
                title.assign(value, strnlen(value, sizeof event.text - key.size() - 1));
            }
            break;
        }
        case conv::kEventPageBreak:
            pageBreak();
            break;
        case conv::kEventSectionBreak:
            // The event does not say whether the section starts a page;
            // continuous sections are common and a browser shows one long
            // page: no break.
            break;
        case conv::kEventTableBegin: tableBegin(event); break;
        case conv::kEventCellEnd: cellEnd(); break;
        case conv::kEventTableEnd:
            if (!tables.empty()) finishTable();
            break;
        case conv::kEventListLevel: {
            ListLevelInfo info;
            info.format = event.listLevel.format;
            info.startAt = event.listLevel.startAt;
            if (event.b >= 0 && event.b < 9) {
                listLevels[listKey(event.a, event.b)] = info;
                definedLists.insert(event.a);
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
            if (!f.paras.empty()) f.paras.back().listText = std::string(eventText(event));
            break;
        }
        case conv::kEventLinkBegin: linkBegin(event); break;
        case conv::kEventLinkEnd: linkEnd(); break;
        case conv::kEventBookmark: bookmark(event); break;
        case conv::kEventNoteBegin: noteBegin(event); break;
        case conv::kEventNoteEnd: noteEnd(); break;
        case conv::kEventHeaderFooterBegin: headerFooterBegin(event); break;
        case conv::kEventHeaderFooterEnd: headerFooterEnd(); break;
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
            picture.end();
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
        startBody();
        picture.end();
        unwindTo(0);
        while (!tables.empty()) finishTable();
        closeFlowContent(flow());
        // The notes, then the footer: the order the reference rendering has.
        if (!notes.empty()) {
            body += "<section class=\"notes\">\n";
            flushBody(true);
            if (!failed && !notes.writeTo(sink)) failed = true;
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
