#include "text/text_writer.h"

#include "common/event_text.h"
#include "common/list_numbers.h"
#include "common/record_convention.h"
#include "common/spill_store.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::text {
namespace {

namespace cv = qvsdm::convention;

// Where visible text goes: the body, the notes collected for the end, or
// nowhere (headers, footers, style definitions).
enum class Channel { Body, Notes, Discard };

struct Line {
    std::string text;
    bool hasContent = false; // something stands on the current line
};

// What an engine group begin saved, so its end can put it back: the
// engine re-writes nothing at a group end.
struct Frame {
    int16_t kind = 0;
    bool hidden = false;
    Channel channel = Channel::Body;
    // Paragraph groups (kind 1) only.
    bool wroteContent = false; // visible text, a number or a note mark
    bool leftOut = false;      // something not shown: hidden text or a picture
    bool sawFormat = false;    // the paragraph's format arrived
    int listLevel = -1;        // -1: not a list paragraph
    int listId = 0;
    bool numbered = false;     // the document gave the item's number text
    bool continues = false;    // the next paragraph continues this one
};

// Nesting deeper than this is not kept apart (the engine stops at twelve
// levels anyway); deeper groups inherit the innermost kept state.
constexpr size_t kMaxFrames = 64;
// Body text is handed to the sink in pieces of about this size.
constexpr size_t kFlushThreshold = 16 * 1024;
// Notes are written after the body: whole lines of them beyond this go to a
// spilling store, so a document of notes is not held in memory.
constexpr size_t kNotesChunk = 64 * 1024;
constexpr size_t kNotesInMemory = 4u << 20;
// Link text remembered to decide whether the target adds anything.
constexpr size_t kMaxLinkText = 2048;

template <typename T> bool readStruct(std::span<const uint8_t> payload, T &out) {
    if (payload.size() != sizeof(T)) return false;
    std::memcpy(&out, payload.data(), sizeof(T));
    return true;
}

using numbering::ListNumbers;
using numbering::NoteNumbers;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Control characters would drive a terminal the text is printed to (ESC,
// BEL, DEL, the C1 range): each becomes U+FFFD, as the HTML writer does.
// Tab, line feed and form feed are the writer's own layout.
void appendPrintable(std::string &out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte == '\t' || byte == '\n' || byte == '\f') {
            out += text[i];
        } else if (byte < 0x20 || byte == 0x7F) {
            out += kReplacement;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
            out += kReplacement;
            ++i;
        } else {
            out += text[i];
        }
    }
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

} // namespace

struct TextWriter::State {
    explicit State(io::ByteSink &out) : sink(out) {}

    io::ByteSink &sink;
    bool failed = false;

    Line body;
    Line notes;
    io::SpillStore notesStored{kNotesInMemory}; // the notes' lines before notes.text

    std::vector<Frame> frames;
    // The channels note and header/footer events replaced, so a reader that
    // puts such content without its engine group still gets it routed.
    std::vector<Channel> eventChannels;
    size_t overflowDepth = 0; // groups begun beyond kMaxFrames
    bool joinNext = false;    // a paragraph ended that the next one continues
    bool hidden = false;
    Channel channel = Channel::Body;

    // A UTF-8 lead byte (0xC2) held back when a text record ended inside a
    // sequence the writer filters (the soft hyphen, C1 controls).
    bool heldLead = false;
    std::string scratch; // one text record's output, reused

    bool formFeedPending = false;
    bool bodyStarted = false;

    int tableDepth = 0;
    int pendingCellTabs = 0; // cell ends not yet written as tabs
    bool cellSpacePending = false;

    NoteNumbers noteNumbers;
    std::string notePrefix; // "[N] ", written before the note's first text
    bool notePrefixPending = false;
    // A note inside a note is written after the note that holds it, not in
    // the middle of its line: the outer notes' state while an inner one is
    // written, and each level's finished inner notes.
    struct OuterNote {
        Line line;
        std::string prefix;
        bool prefixPending = false;
        std::string innerNotes;
    };
    std::vector<OuterNote> outerNotes;
    std::string innerNotes; // finished notes inside the note being written

    ListNumbers listNumbers;
    cv::EventTextJoiner eventTexts; // a text event waiting for the rest of its text

    bool inLink = false;
    std::string linkTarget;
    std::string linkText;

    Line &line() { return channel == Channel::Notes ? notes : body; }

    Frame *paragraph() {
        // Only the innermost group: text in a group inside a paragraph is
        // not the paragraph's own, except in a run's group, which is part
        // of the paragraph around it.
        if (overflowDepth) return nullptr;
        auto frame = frames.rbegin();
        while (frame != frames.rend() && frame->kind == cv::kGroupRun) ++frame;
        if (frame == frames.rend() || frame->kind != sdGroupParagraph) return nullptr;
        return &*frame;
    }

    bool inBodyTable() const { return tableDepth > 0 && channel == Channel::Body; }

    // bytes are printable already (appendPrintable).
    void append(std::string_view bytes) {
        line().text.append(bytes);
        if (inLink && linkText.size() < kMaxLinkText) linkText.append(bytes);
    }

    // Everything written for a paragraph's content comes through here
    // first: the page break, the cell separator, the note's number and the
    // list indentation wait until something visible follows them.
    void beginContent() {
        Line &current = line();
        if (channel == Channel::Body && formFeedPending) {
            formFeedPending = false;
            // A break before the first line separates nothing.
            if (bodyStarted) {
                if (current.hasContent) current.text += '\n';
                current.text += '\f';
                current.hasContent = false;
            }
        }
        if (channel == Channel::Body) bodyStarted = true;
        if (inBodyTable()) {
            if (pendingCellTabs > 0) {
                current.text.append(static_cast<size_t>(pendingCellTabs), '\t');
                pendingCellTabs = 0;
                cellSpacePending = false;
            } else if (cellSpacePending) {
                current.text += ' ';
                cellSpacePending = false;
            }
        }
        if (channel == Channel::Notes && notePrefixPending) {
            notePrefixPending = false;
            if (current.hasContent) current.text += '\n';
            current.text += notePrefix;
        }
        Frame *para = paragraph();
        if (para && !para->wroteContent) {
            para->wroteContent = true;
            if (para->listLevel > 0 && !inBodyTable() && !current.hasContent)
                current.text.append(static_cast<size_t>(para->listLevel) * 2, ' ');
            // An item the document wrote no number for gets the one it shows.
            if (para->listLevel >= 0 && !para->numbered) {
                para->numbered = true;
                if (auto number = listNumbers.current(para->listId, para->listLevel)) {
                    current.text += *number;
                    current.text += ' ';
                }
            }
        }
        current.hasContent = true;
    }

    void writeText(std::span<const uint8_t> bytes) {
        if (channel == Channel::Discard) return;
        if (hidden) {
            if (Frame *para = paragraph()) para->leftOut = true;
            return;
        }
        std::string &out = scratch;
        out.clear();
        const bool cell = inBodyTable();
        size_t i = 0;
        // A lead byte held from the record before pairs with this one's first.
        if (heldLead) {
            heldLead = false;
            if (bytes.empty()) {
                heldLead = true;
                return;
            }
            appendAfterLead(out, bytes[0]);
            i = 1;
        }
        for (; i < bytes.size(); ++i) {
            const uint8_t byte = bytes[i];
            if (byte == 0xC2) {
                // A record may end inside a two-byte sequence; the rest comes next.
                if (i + 1 == bytes.size()) {
                    heldLead = true;
                    break;
                }
                appendAfterLead(out, bytes[++i]);
                continue;
            }
            if (byte == cv::kTextLineBreak || byte == '\n') {
                // A line break inside a cell would end the row's line.
                if (cell) out += ' ';
                else flushLineBreak(out);
                continue;
            }
            if (byte == cv::kTextTab) {
                out += cell ? ' ' : '\t';
                continue;
            }
            if (byte == '\f') {
                out += '\f';
                continue;
            }
            if (byte < 0x20 || byte == 0x7F) {
                out += kReplacement;
                continue;
            }
            out += static_cast<char>(byte);
        }
        writeGathered(out);
    }

    // The second byte of a sequence led by 0xC2: a soft hyphen shows only
    // where a line breaks; a C1 control is replaced.
    static void appendAfterLead(std::string &out, uint8_t second) {
        if (second == 0xAD) return;
        if (second >= 0x80 && second <= 0x9F) {
            out += kReplacement;
            return;
        }
        out += '\xC2';
        out += static_cast<char>(second);
    }

    void writeGathered(std::string &out) {
        // The note's own mark comes first in its text: "[N] " stands for it.
        if (channel == Channel::Notes && notePrefixPending) {
            const size_t start = out.find_first_not_of(' ');
            out.erase(0, start == std::string::npos ? out.size() : start);
        }
        if (!out.empty()) {
            beginContent();
            append(out);
        }
    }

    // Writes the text gathered so far and starts a new line within the
    // paragraph.
    void flushLineBreak(std::string &out) {
        if (!out.empty()) {
            beginContent();
            append(out);
            out.clear();
        } else {
            beginContent();
        }
        endLine(line());
    }

    void flushHeld() {
        if (!heldLead) return;
        heldLead = false;
        if (channel == Channel::Discard || hidden) return;
        beginContent();
        append("\xC2");
    }

    // Spaces at a line's end show nothing and only get in the way.
    void endLine(Line &which) {
        while (which.hasContent && !which.text.empty() && which.text.back() == ' ')
            which.text.pop_back();
        which.text += '\n';
        which.hasContent = false;
    }

    void groupBegin(int16_t kind) {
        flushHeld();
        if (frames.size() >= kMaxFrames) {
            ++overflowDepth;
            return;
        }
        Frame frame;
        frame.kind = kind;
        frame.hidden = hidden;
        frame.channel = channel;
        if (kind == sdGroupParagraph && joinNext) {
            // The rest of the paragraph before: no new line, number or indent.
            joinNext = false;
            frame.wroteContent = true;
            frame.sawFormat = true;
        }
        frames.push_back(frame);
        if (kind == sdGroupStyleDefinition || kind == cv::kGroupHeaderFooter)
            channel = Channel::Discard;
        else if (kind == cv::kGroupNote && channel != Channel::Discard)
            channel = Channel::Notes;
    }

    void groupEnd() {
        flushHeld();
        if (overflowDepth) {
            --overflowDepth;
            return;
        }
        if (frames.empty()) return;
        const Frame frame = frames.back();
        if (frame.kind == sdGroupParagraph) paragraphEnd(frame);
        frames.pop_back();
        hidden = frame.hidden;
        channel = frame.channel;
    }

    void paragraphEnd(const Frame &para) {
        if (para.continues) {
            joinNext = true;
            return;
        }
        if (channel == Channel::Discard) return;
        // A paragraph whose every character was hidden disappears; an empty
        // one stays as an empty line.
        if (!para.wroteContent && para.leftOut) return;
        if (inBodyTable()) {
            if (para.wroteContent) cellSpacePending = true;
            return;
        }
        if (channel == Channel::Notes && notePrefixPending) {
            writeNoteLabelAlone();
            return;
        }
        if (channel == Channel::Body && formFeedPending) beginContent();
        endLine(line());
    }

    void paragraphFormat(std::span<const uint8_t> payload) {
        SdParaFormat format;
        if (!readStruct(payload, format)) return;
        Frame *para = paragraph();
        if (!para || para->sawFormat) return;
        para->sawFormat = true;
        // A body paragraph outside any cell ends a table whose end event
        // never came, so the rest of the document does not run on in a row.
        if (inBodyTable() && !(static_cast<uint8_t>(format.bytes218[0]) & cv::kInTable)) {
            tableDepth = 0;
            pendingCellTabs = 0;
            cellSpacePending = false;
            if (body.hasContent) endLine(body);
        }
        if (format.word218b != 0) {
            para->listLevel = std::clamp<int>(format.bytes218[3], 0, ListNumbers::kLevels - 1);
            para->listId = format.word218b;
            // Every paragraph naming a list and level is an item of it.
            listNumbers.item(para->listId, para->listLevel);
        }
        if ((static_cast<uint8_t>(format.bytes218[0]) & cv::kPageBreakBefore) &&
            channel == Channel::Body)
            formFeedPending = true;
    }

    void takeEvent(const cv::StructureEvent &event) {
        eventTexts.take(event, [this](const cv::StructureEvent &whole, std::string_view text) {
            structureEvent(whole, text);
        });
    }

    // An event held for the rest of its text goes on before anything else.
    void flushEventText() {
        eventTexts.flush([this](const cv::StructureEvent &whole, std::string_view text) {
            structureEvent(whole, text);
        });
    }

    // text: the event's whole text (TextMore parts joined).
    void structureEvent(const cv::StructureEvent &event, std::string_view text) {
        flushHeld();
        switch (event.kind) {
        case cv::kEventPictureBegin:
            // Pictures are nothing in plain text: a paragraph that holds
            // only pictures leaves no empty line.
            if (Frame *para = paragraph()) para->leftOut = true;
            break;
        case cv::kEventPageBreak:
            if (channel == Channel::Body && !hidden) formFeedPending = true;
            break;
        case cv::kEventParagraphContinues:
            if (Frame *para = paragraph()) para->continues = true;
            break;
        case cv::kEventColumnBreak:
            // Text on either side of a column break must not run together.
            if (channel != Channel::Discard && !hidden && !inBodyTable() && line().hasContent)
                endLine(line());
            break;
        case cv::kEventTableBegin:
            tableDepth = std::max(tableDepth + 1, static_cast<int>(event.depth));
            if (tableDepth == 1) {
                if (channel == Channel::Body && body.hasContent) endLine(body);
                pendingCellTabs = 0;
                cellSpacePending = false;
            }
            break;
        case cv::kEventCellEnd:
            if (!inBodyTable()) break;
            if (event.depth <= 1) {
                ++pendingCellTabs;
                cellSpacePending = false;
            } else {
                cellSpacePending = true; // a nested table's cells run on in the outer cell
            }
            break;
        case cv::kEventTableEnd:
            if (tableDepth > 0) --tableDepth;
            if (tableDepth == 0) {
                if (channel == Channel::Body && body.hasContent) endLine(body);
                pendingCellTabs = 0;
                cellSpacePending = false;
            }
            break;
        case cv::kEventListLevel:
            listNumbers.define(event.a, event.b, event.listLevel.format, cv::listStartAt(event.listLevel));
            break;
        case cv::kEventListText:
            listText(text);
            break;
        case cv::kEventLinkBegin:
            inLink = true;
            linkTarget.clear();
            appendPrintable(linkTarget, text);
            linkText.clear();
            break;
        case cv::kEventLinkEnd:
            linkEnd();
            break;
        case cv::kEventNoteBegin:
            noteBegin(event.a, text);
            break;
        case cv::kEventNoteEnd:
            if (notePrefixPending) writeNoteLabelAlone();
            if (channel == Channel::Notes) noteEnd();
            popEventChannel();
            break;
        case cv::kEventHeaderFooterBegin:
            pushEventChannel(Channel::Discard);
            break;
        case cv::kEventHeaderFooterEnd:
            popEventChannel();
            break;
        default:
            break;
        }
    }

    // A note without text still gets its line.
    void writeNoteLabelAlone() {
        notePrefixPending = false;
        if (notes.hasContent) endLine(notes);
        notes.text.append(notePrefix, 0, notePrefix.size() - 1); // without the space
        endLine(notes);
    }

    void rowEvent(const cv::RowEvent &event) {
        if (event.kind != cv::kEventRowEnd || !inBodyTable()) return;
        if (event.depth > 1) {
            cellSpacePending = true;
            return;
        }
        // The last cell's end separates nothing; the ones before it keep
        // the columns of empty cells.
        if (pendingCellTabs > 1)
            body.text.append(static_cast<size_t>(pendingCellTabs - 1), '\t');
        pendingCellTabs = 0;
        cellSpacePending = false;
        endLine(body);
    }

    void listText(std::string_view number) {
        Frame *para = paragraph();
        // Even a hidden number is the document's: none is made up for it.
        if (para) para->numbered = true;
        if (channel == Channel::Discard || hidden) return;
        // The document's number text usually ends with a tab to the item's
        // indent: in plain text one space does that.
        while (!number.empty() && isSpaceOrTab(number.back()))
            number.remove_suffix(1);
        while (!number.empty() && isSpaceOrTab(number.front()))
            number.remove_prefix(1);
        if (number.empty()) return;
        // A bullet in the Symbol font's private-use position.
        if (number == "\xC2\xB7") number = "\xE2\x80\xA2";
        beginContent();
        appendPrintable(line().text, number);
        line().text += ' ';
    }

    void linkEnd() {
        if (!inLink) return;
        inLink = false;
        if (channel == Channel::Discard || hidden) return;
        const std::string_view target = linkTarget;
        if (target.empty() || target.front() == '#') return;
        // Show the target when the visible text does not already say it.
        std::string_view shown = linkText;
        while (!shown.empty() && shown.back() == ' ')
            shown.remove_suffix(1);
        if (shown == target || "mailto:" + std::string(shown) == target) return;
        if (linkText.empty()) {
            beginContent();
            append(linkTarget);
            return;
        }
        // Before the spaces the link's text ended with, so they still
        // separate what follows.
        std::string &current = line().text;
        size_t at = current.size();
        while (at > 0 && current[at - 1] == ' ')
            --at;
        current.insert(at, " <" + linkTarget + ">");
    }

    void pushEventChannel(Channel next) {
        if (eventChannels.size() >= kMaxFrames) return;
        eventChannels.push_back(channel);
        if (channel != Channel::Discard) channel = next;
    }
    void popEventChannel() {
        if (eventChannels.empty()) return;
        channel = eventChannels.back();
        eventChannels.pop_back();
    }

    void noteBegin(int kind, std::string_view mark) {
        // Footnotes 1, 2, 3 and endnotes i, ii, iii, as every writer numbers them.
        NoteNumbers::Mark automatic = noteNumbers.next(kind);
        std::string label;
        if (mark.empty()) label = std::move(automatic.text);
        else appendPrintable(label, mark);
        if (channel != Channel::Discard && !hidden) {
            beginContent();
            append("[" + label + "]");
        }
        if (channel == Channel::Notes && eventChannels.size() < kMaxFrames) {
            // A note inside a note: the outer one's line waits.
            outerNotes.push_back({std::move(notes), std::move(notePrefix), notePrefixPending,
                                  std::move(innerNotes)});
            notes = Line{};
            innerNotes.clear();
        }
        notePrefix = "[" + label + "] ";
        notePrefixPending = true;
        pushEventChannel(Channel::Notes);
    }

    // The note being written ends: an inner one joins the notes that follow
    // the note holding it; the outermost one is followed by them.
    void noteEnd() {
        if (notes.hasContent) endLine(notes);
        if (outerNotes.empty()) {
            notes.text += innerNotes;
            innerNotes.clear();
            return;
        }
        std::string finished = std::move(notes.text);
        finished += innerNotes;
        OuterNote outer = std::move(outerNotes.back());
        outerNotes.pop_back();
        notes = std::move(outer.line);
        notePrefix = std::move(outer.prefix);
        notePrefixPending = outer.prefixPending;
        innerNotes = std::move(outer.innerNotes);
        innerNotes += finished;
    }

    void flushBody(bool all) {
        if (failed || (!all && body.text.size() < kFlushThreshold)) return;
        if (!sink.write(body.text)) failed = true;
        body.text.clear();
    }

    // Only finished lines move: the open one may still lose its trailing
    // spaces or take a link's target.
    void storeNotes() {
        // Inside an inner note, notes.text is that note's, not the next lines.
        if (failed || !outerNotes.empty() || notes.text.size() < kNotesChunk) return;
        size_t lineEnd = notes.text.rfind('\n');
        if (lineEnd == std::string::npos) return;
        if (!notesStored.append(std::string_view(notes.text).substr(0, lineEnd + 1))) failed = true;
        notes.text.erase(0, lineEnd + 1);
    }

    void writeNotes() {
        if (notesStored.empty() && notes.text.empty()) return;
        body.text += '\n';
        flushBody(true);
        if (!notesStored.empty() && !failed) {
            bool copied = notesStored.rewind() &&
                          notesStored.copyTo([&](std::string_view piece) { return sink.write(piece); });
            if (!copied) failed = true;
        }
        body.text += notes.text;
        notes.text.clear();
    }
};

TextWriter::TextWriter(io::ByteSink &sink) : state_(std::make_unique<State>(sink)) {}
TextWriter::~TextWriter() = default;

bool TextWriter::consume(int16_t type, std::span<const uint8_t> payload) {
    State &s = *state_;
    if (s.failed) return false;
    if (type != sdOutPass1200) s.flushEventText();
    switch (type) {
    case sdOutGroupBegin:
    case sdOutGroupEnd: {
        if (payload.size() != 2) break;
        int16_t kind;
        std::memcpy(&kind, payload.data(), 2);
        if (type == sdOutGroupBegin) s.groupBegin(kind);
        else s.groupEnd();
        break;
    }
    case sdOutText:
        s.writeText(payload);
        break;
    case sdOutCharFormat: {
        SdCharFormat format;
        if (!readStruct(payload, format)) break;
        s.flushHeld();
        s.hidden = (format.attributeBits & cv::kHidden) != 0;
        break;
    }
    case sdOutParaFormat:
        s.paragraphFormat(payload);
        break;
    case sdOutPass1200: {
        cv::StructureEvent event;
        if (readStruct(payload, event)) s.takeEvent(event);
        else s.flushEventText();
        break;
    }
    case sdOutPass1300: {
        cv::RowEvent event;
        if (!readStruct(payload, event)) break;
        s.flushHeld();
        s.rowEvent(event);
        break;
    }
    default:
        break; // formats other than hidden, fonts, styles, pictures: nothing in plain text
    }
    s.flushBody(false);
    s.storeNotes();
    return !s.failed;
}

bool TextWriter::finish() {
    State &s = *state_;
    s.flushEventText();
    s.flushHeld();
    if (s.body.hasContent) s.endLine(s.body);
    // Notes a stream left open still come out, each after the one holding it.
    while (!s.outerNotes.empty()) s.noteEnd();
    s.noteEnd();
    s.writeNotes();
    s.flushBody(true);
    return !s.failed;
}

} // namespace qvsdm::text
