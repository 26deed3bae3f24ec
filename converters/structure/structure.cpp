/*
 * Turns a stream of typed records into Handler calls. StructureReader::consume picks the decoder
 * for each record, and StructureReader::State keeps what must last between records: the open
 * groups, the text run being gathered, the open tables and the stack of places. Many calls wait
 * until enough is known: a paragraph is announced at its first content or at its end, a run goes
 * out when its format changes or something interrupts it, and a row goes out at the record after
 * it. beginDocument freezes the header's style list and sends documentBegin once, ahead of the
 * first paragraph or table. finish closes what is still open, innermost first, and sends
 * documentEnd; records after that are ignored.
 */
#include "structure/structure.h"

#include "structure/list_numbering.h"

#include "common/event_text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace qvsdm::structure {
namespace {

// The size must match exactly; otherwise out keeps its old value, so callers can return without
// undoing anything. The memcpy also copes with a payload that is not aligned for T.
template <typename T> bool readStruct(std::span<const uint8_t> payload, T &out) {
    if (payload.size() != sizeof(T)) return false;
    std::memcpy(&out, payload.data(), sizeof(T));
    return true;
}

// In force until the first character format record outside a style definition; groups begun before
// that save and restore it like any other format.
SdCharFormat defaultCharFormat() {
    SdCharFormat format{};
    format.word103 = 240;
    format.colour113 = cv::kNoBackground;
    return format;
}

// Bytes at the end of text that start a UTF-8 sequence not yet complete.
size_t incompleteTail(std::string_view text) {
    const size_t n = text.size();
    // Three bytes back are enough: a UTF-8 character has at most four, so a lead byte four back
    // already has all its bytes.
    for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
        const auto byte = static_cast<uint8_t>(text[n - back]);
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte: look further back
        // The length the lead byte promises. For text ending in E2 82, back 1 is a continuation
        // byte and back 2 finds E2, which needs 3; 3 > 2, so 2 bytes are held back. With E2 82 AC
        // the lead byte is found at back 3 and the result is 0.
        const size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    // Reached for empty text, or when only continuation bytes were found; nothing is held back
    // then.
    return 0;
}

// Nesting deeper than this is not kept apart (the engine stops at twelve).
constexpr size_t kMaxFrames = 64;
// A run is handed on once it is this long, at a character boundary.
constexpr size_t kMaxRun = 64 * 1024;

// One open group. character is the format in force when the group began, which groupEnd puts back;
// the fields below it matter for paragraph groups only.
struct Frame {
    int16_t kind = 0;
    SdCharFormat character{};
    // Paragraph groups: what the writer was told, so their ends match.
    bool paragraphAnnounced = false;
    // Set when the paragraph is announced and names a list, cleared when content() sends the
    // listItem. listWrote says that the document gave the number text itself, and makes any
    // further list text be ignored.
    bool listPending = false;
    bool listWrote = false;
    // ParagraphContinues came: the next paragraph goes on with this one.
    bool continues = false;
    std::string listText;
    Paragraph paragraph;
};

// The full-size values a row's definition holds, before any WideRow.
void fullRowValues(Row &row) {
    const cv::RowDefinition &d = row.definition;
    row.left = d.left;
    row.gap = d.gap;
    row.height = d.height;
    for (int i = 0; i < cv::kMaxRowCells; ++i) row.rightBoundaries[i] = d.cells[i].rightBoundary;
}

// Replaces the values fullRowValues set, so it has to run after it; row.definition keeps its own
// 16-bit fields.
void wideRowValues(Row &row, const cv::WideRow &wide) {
    row.left = wide.left;
    row.gap = wide.gap;
    row.height = wide.height;
    std::copy(std::begin(wide.rightBoundaries), std::end(wide.rightBoundaries), row.rightBoundaries);
}

// An open table. rowOpen and cellOpen record what the handler was told, so each begin gets its
// end. place tells a table of the body from one inside a note: a paragraph opens cells in, or
// ends, only tables of its own place.
struct Table {
    int depth = 1;
    Place place = Place::Body;
    bool rowOpen = false;
    bool cellOpen = false;
    int cellIndex = 0;
    Row row;
};

} // namespace

// The first style with this id, or nullptr. The pointer leads into styles and holds only while
// that vector is not changed.
const Style *DocumentHeader::style(int id) const {
    for (const Style &s : styles)
        if (s.id == id) return &s;
    return nullptr;
}

const Font *DocumentHeader::font(int id) const {
    for (const Font &f : fonts)
        if (f.id == id) return &f;
    return nullptr;
}

// What lives from one record to the next. Code that interrupts the text calls settleCarried, then
// flushRun, and only then the handler; in another order text would land after the event that
// followed it, or in the wrong paragraph.
struct StructureReader::State {
    State(Handler &h, const StructureOptions &options)
        : handler(h), queryEngine(options.queryEngine), engine(options.engine) {
        run.reserve(1024);
        frames.reserve(16);
    }

    // Held by reference, so the handler must stay alive for as long as records are consumed and
    // until finish returns.
    Handler &handler;
    bool queryEngine;
    engine::EngineHandle engine;
    cv::EventTextJoiner joiner;
    // Once set, a document settings record no longer overwrites header.page, so the two may come
    // in either order.
    bool pageSetupSeen = false;
    // A paragraph that ended with ParagraphContinues, until the next begins.
    std::optional<Frame> continued;
    // A row begin or end handed on once it is known whether WideRow follows.
    struct PendingRow {
        int16_t kind = 0;
        int depth = 1;
    };
    // Kind and depth are enough here, because rowEvent has already put the row's values into the
    // table itself.
    std::optional<PendingRow> pendingRow;

    DocumentHeader header;
    // The pointers lead into header.styles. They stay valid because storeStyle adds nothing once
    // begun is set.
    std::unordered_map<int, const Style *> styleIndex; // filled at the document's begin
    bool begun = false;
    bool ended = false;

    // Style definition being read (inside group kind 10).
    int styleDepth = 0;
    Style pendingStyle;
    // False while a style group has brought no readable definition; its formats are then dropped
    // and storeStyle keeps nothing.
    bool havePendingStyle = false;

    std::vector<Frame> frames;
    // Groups begun beyond kMaxFrames are only counted, so that their ends are matched with them
    // and not with the frames below.
    size_t overflowDepth = 0;
    SdCharFormat character = defaultCharFormat();
    // Never empty: the ends of notes and headers pop only while more than one entry is left, and
    // place() relies on that.
    std::vector<Place> places{Place::Body};

    // Text not yet handed on, in the format runFormat. It may end in the middle of a character
    // when a record was cut there.
    std::string run;
    SdCharFormat runFormat = defaultCharFormat();

    std::vector<Table> tables;
    ListNumbering numbering;
    int noteCount = 0;
    bool inPicture = false;

    Place place() const { return places.back(); }

    // Only the innermost group counts: the result is null when that group is of another kind or
    // lies beyond the kept depth.
    Frame *paragraphFrame() {
        if (overflowDepth || frames.empty() || frames.back().kind != sdGroupParagraph) return nullptr;
        return &frames.back();
    }

    // ------------------------------------------------------------ header
    void beginDocument() {
        if (begun) return;
        // From here on, new styles are not stored and document info goes straight to the handler
        // instead of into the header.
        begun = true;
        for (Style &style : header.styles) {
            style.chain.clear();
            int id = style.id;
            // Starts at the style itself and climbs by basedOn. A negative id, an unknown style,
            // an id already in the chain or 64 steps end the climb, so style 3 based on 5 and 5
            // based on 3 gives the chain 3, 5 and no endless loop.
            for (int guard = 0; guard < 64 && id >= 0; ++guard) {
                const Style *found = header.style(id);
                if (!found) break;
                if (std::find(style.chain.begin(), style.chain.end(), id) != style.chain.end()) break;
                style.chain.push_back(id);
                // The nearest level wins: a style without one, whose base has none but whose
                // base's base has 2, gets 2.
                if (style.outlineLevel < 0 && found->outlineLevel >= 0)
                    style.outlineLevel = found->outlineLevel;
                id = found->basedOn;
            }
        }
        // The pointers are taken last, when the vector no longer changes. emplace keeps the first
        // of two styles with one id, as DocumentHeader::style does.
        for (const Style &style : header.styles)
            styleIndex.emplace(style.id, &style);
        handler.documentBegin(header);
    }

    void styleDefinition(std::span<const uint8_t> payload) {
        SdStyleDefinition definition;
        if (!readStruct(payload, definition)) return;
        // A second definition in the same group starts afresh and drops the formats gathered for
        // the first.
        pendingStyle = Style{};
        havePendingStyle = true;
        pendingStyle.id = definition.styleId;
        pendingStyle.type = definition.styleType;
        // Without the flag basedOn stays -1, which ends the chain in beginDocument.
        if (definition.styleFlags & SD_STYLE_FLAG_BASED_ON) pendingStyle.basedOn = definition.basedOn;
        cv::StyleCarried styleCarried;
        std::memcpy(&styleCarried, definition.carried, sizeof styleCarried);
        // strnlen, because a name that fills its field has no zero byte at its end.
        pendingStyle.name.assign(styleCarried.name, strnlen(styleCarried.name, sizeof styleCarried.name));
        pendingStyle.nextStyle = styleCarried.nextStyleId;
        pendingStyle.outlineLevel = cv::styleOutlineLevel(styleCarried);
    }

    void storeStyle() {
        if (!havePendingStyle) return;
        havePendingStyle = false;
        Style &style = pendingStyle;
        // An answer from the engine replaces the format the style group carried. When the query
        // does not return the size of the format, the carried one stays.
        if (queryEngine) {
            // The engine resolves listed and based-on styles along their chain.
            int16_t id = static_cast<int16_t>(style.id);
            SdParaFormat paragraph{};
            if (engine.query(sdQueryStyleParaFormat, &id, &paragraph, nullptr) ==
                static_cast<int16_t>(sizeof paragraph)) {
                style.paragraph = paragraph;
                style.hasParagraph = true;
            }
            SdCharFormat styleCharacter{};
            if (engine.query(sdQueryStyleCharFormat, &id, &styleCharacter, nullptr) ==
                static_cast<int16_t>(sizeof styleCharacter)) {
                style.character = styleCharacter;
                style.hasCharacter = true;
            }
        }
        // Styles come in the document's header; one defined after the body
        // began would move the styles paragraphs point at.
        if (!begun && header.styles.size() < 32768) header.styles.push_back(std::move(style));
    }

    // ------------------------------------------------------------ content
    // Everything a writer sees inside the body goes through here first.
    void content() {
        // The order is fixed: documentBegin, paragraphBegin, then listItem, and only then the
        // content the caller is about to send.
        beginDocument();
        Frame *para = paragraphFrame();
        if (!para) return;
        announceParagraph(*para);
        // Kept back from the announcement until now so that a list text event in between can still
        // supply the number.
        if (para->listPending) {
            para->listPending = false;
            const SdParaFormat &f = para->paragraph.format;
            // The cast to unsigned keeps a level byte of 128 or more from becoming a negative
            // level.
            handler.listItem(numbering.item(f.word218b, static_cast<uint8_t>(f.bytes218[3]),
                                            para->listText, para->listWrote));
        }
    }

    // Runs once per paragraph, and a continued part inherits the flag from the part before. After
    // it, format, decoration and outline level records for this paragraph are ignored, since the
    // writer already has its values.
    void announceParagraph(Frame &para) {
        if (para.paragraphAnnounced) return;
        para.paragraphAnnounced = true;
        beginDocument();
        Paragraph &p = para.paragraph;
        const bool inTable = (static_cast<uint8_t>(p.format.bytes218[0]) & cv::kInTable) != 0;
        // A paragraph outside any cell ends tables whose end never came.
        if (!inTable)
            while (!tables.empty() && tables.back().place == place())
                endTable(tables.back().depth);
        // Content in a table has to lie in a cell, even when no row or cell was begun for it. The
        // test on place keeps a paragraph of a note from opening a cell in the body's table.
        if (inTable && !tables.empty() && tables.back().place == place()) openCell();
        p.tableDepth = inTable ? static_cast<int>(tables.size()) : 0;
        p.place = place();
        // An applied style the header does not hold leaves styleId set and style null.
        if (p.format.styleApplied) {
            p.styleId = p.format.styleId;
            const auto found = styleIndex.find(p.styleId);
            p.style = found == styleIndex.end() ? nullptr : found->second;
        }
        // The paragraph's own outline level, already stored as 1 to 9, goes before the style's.
        // The style's counts from 0, so 0 becomes heading level 1.
        if (p.headingLevel == 0 && p.style && p.style->outlineLevel >= 0)
            p.headingLevel = p.style->outlineLevel + 1;
        para.listPending = p.format.word218b != 0;
        handler.paragraphBegin(p);
    }

    void flushRun(bool all) {
        // With all false, bytes of an unfinished character stay in run and wait for the next text
        // record; with all true nothing stays. The handler gets no empty run either way.
        if (run.empty()) return;
        const size_t keep = all ? 0 : incompleteTail(run);
        const size_t length = run.size() - keep;
        if (length > 0) {
            handler.text(std::string_view(run).substr(0, length), runFormat);
            run.erase(0, length);
        }
        if (all) run.clear(); // a character cut off for good is dropped
    }

    void text(std::span<const uint8_t> bytes) {
        // Text outside a paragraph group cannot belong to the continued paragraph, so that one
        // ends first.
        if (!paragraphFrame()) settleCarried();
        content();
        // The old text goes out under its old format before runFormat changes. An unfinished
        // character stays behind and goes out with the new format.
        if (!run.empty() && std::memcmp(&runFormat, &character, sizeof character) != 0) flushRun(false);
        runFormat = character;
        // A tab or line break cuts the run so that the calls keep the order of the text. Other
        // bytes below 0x20 are dropped, while bytes from 0x80 up pass as parts of UTF-8
        // characters.
        for (const uint8_t byte : bytes) {
            if (byte == cv::kTextTab) {
                flushRun(false);
                handler.tab(character);
            } else if (byte == cv::kTextLineBreak) {
                flushRun(false);
                handler.lineBreak();
            } else if (byte >= 0x20) {
                run.push_back(static_cast<char>(byte));
            }
        }
        // Checked once per record, so a run can exceed kMaxRun by the length of a record.
        if (run.size() >= kMaxRun) flushRun(false);
    }

    // ------------------------------------------------------------ groups
    void groupBegin(int16_t kind) {
        // Only a paragraph group that will get a frame of its own can go on with the continued
        // paragraph; any other group ends it.
        if (kind != sdGroupParagraph || styleDepth || overflowDepth || frames.size() >= kMaxFrames)
            settleCarried();
        // Between two parts of one paragraph the run is kept, so that a character cut at the seam
        // is joined again and text in the same format stays one run.
        if (!continued) flushRun(false);
        if (kind == sdGroupStyleDefinition) {
            ++styleDepth;
            return;
        }
        if (styleDepth) return;
        if (frames.size() >= kMaxFrames) {
            ++overflowDepth;
            return;
        }
        Frame frame;
        frame.kind = kind;
        // Saved for groupEnd, so that format changes inside the group do not reach past it.
        frame.character = character;
        if (continued) {
            // The continued paragraph: the writer was told of it already.
            frame.paragraph = continued->paragraph;
            frame.paragraphAnnounced = continued->paragraphAnnounced;
            // listPending stays false, so no second listItem goes out, and this makes a repeated
            // list text be ignored.
            frame.listWrote = true;
            continued.reset();
        }
        frames.push_back(std::move(frame));
        // A paragraph group leaves this to its announcement, so records that come before its first
        // content can still reach the header.
        if (kind != sdGroupParagraph) beginDocument();
    }

    void groupEnd() {
        if (styleDepth) {
            if (--styleDepth == 0) storeStyle();
            return;
        }
        // continued is set here only if no next part came; its paragraphEnd must go out before the
        // group around it closes.
        settleCarried();
        const bool continues = !overflowDepth && !frames.empty() &&
                               frames.back().kind == sdGroupParagraph && frames.back().continues;
        // A continued paragraph's run goes on in the next part.
        if (!continues) flushRun(true);
        if (overflowDepth) {
            --overflowDepth;
            return;
        }
        if (frames.empty()) return;
        Frame &frame = frames.back();
        if (frame.kind == sdGroupParagraph) {
            // An empty paragraph is still a paragraph.
            content();
            if (frame.continues) {
                character = frame.character;
                // Moved out before pop_back destroys the frame the reference names. paragraphEnd
                // is not sent yet: the end of the last part or settleCarried sends it.
                continued = std::move(frame);
                frames.pop_back();
                return;
            }
            handler.paragraphEnd();
        }
        character = frame.character;
        frames.pop_back();
    }

    // A continued paragraph whose next part never came ends here.
    void settleCarried() {
        if (!continued) return;
        continued.reset();
        // The kept run still belongs to this paragraph and must go out before paragraphEnd.
        flushRun(true);
        handler.paragraphEnd();
    }

    void settleRow() {
        if (!pendingRow) return;
        const PendingRow pending = *pendingRow;
        // Cleared before the row is handed on, so that it goes out once.
        pendingRow.reset();
        Table *table = tableAt(pending.depth);
        if (!table) return;
        if (pending.kind == cv::kEventRowBegin) openRow(*table);
        else closeRow(*table);
    }

    void paragraphFormat(int16_t type, std::span<const uint8_t> payload) {
        SdParaFormat format;
        if (!readStruct(payload, format)) return;
        if (styleDepth) {
            // Inside a style group the first resolved format counts; later ones and the format
            // before the style are ignored.
            if (havePendingStyle && type == sdOutParaFormat && !pendingStyle.hasParagraph) {
                pendingStyle.paragraph = format;
                pendingStyle.hasParagraph = true;
            }
            return;
        }
        Frame *para = paragraphFrame();
        if (!para || para->paragraphAnnounced) return;
        if (type == sdOutParaFormat) para->paragraph.format = format;
        else para->paragraph.direct = format;
    }

    void charFormat(std::span<const uint8_t> payload) {
        SdCharFormat format;
        if (!readStruct(payload, format)) return;
        if (styleDepth) {
            if (havePendingStyle && !pendingStyle.hasCharacter) {
                pendingStyle.character = format;
                pendingStyle.hasCharacter = true;
            }
            return;
        }
        // Nothing is flushed here: text() compares with runFormat when text comes, so a record
        // that repeats the format does not split the run.
        character = format;
    }

    // ------------------------------------------------------------ tables
    Table *tableAt(int depth) {
        // Looks for the innermost table of this depth and falls back to the innermost one of all.
        // With depths 1 and 2 open, an event with depth 0 reaches table 2; null means that no
        // table is open.
        if (tables.empty()) return nullptr;
        for (auto it = tables.rbegin(); it != tables.rend(); ++it)
            if (it->depth == depth) return &*it;
        return &tables.back();
    }

    void openRow(Table &table) {
        // openCell calls this too, so that a cell without a row begin still lies in a row; for an
        // open row it does nothing.
        if (table.rowOpen) return;
        table.rowOpen = true;
        table.cellIndex = 0;
        handler.rowBegin(table.row);
    }

    void openCell() {
        // Callers make sure that tables is not empty.
        Table &table = tables.back();
        openRow(table);
        if (table.cellOpen) return;
        table.cellOpen = true;
        Cell cell;
        cell.index = table.cellIndex;
        const cv::RowDefinition &row = table.row.definition;
        const int32_t *bounds = table.row.rightBoundaries;
        const int count = std::clamp<int>(row.cellCount, 0, cv::kMaxRowCells);
        // A cell past the definition's count is still announced, with width 0 and a span of 1.
        if (cell.index < count) {
            const cv::CellDefinition &def = row.cells[cell.index];
            const int64_t left = cell.index == 0 ? table.row.left : bounds[cell.index - 1];
            cell.flags = def.flags;
            cell.shading = def.shading;
            int64_t right = bounds[cell.index];
            // Takes in the merged cells that follow. With right boundaries 1000, 2500 and 4000 and
            // cell 2 merged, cell 1 gets a span of 2 and a width of 4000 - 1000 = 3000.
            for (int next = cell.index + 1;
                 next < count && (row.cells[next].flags & cv::kCellMerged); ++next) {
                ++cell.columnSpan;
                right = bounds[next];
            }
            // Calculated in 64 bits because the difference of two 32-bit values can overflow;
            // boundaries that run backwards give 0.
            cell.widthTwips = static_cast<int>(std::clamp<int64_t>(right - left, 0, INT32_MAX));
        }
        handler.cellBegin(cell);
    }

    void closeCell(Table &table) {
        if (!table.cellOpen) return;
        table.cellOpen = false;
        handler.cellEnd();
        // A cell merged into the one before it still ends as a cell of its own.
        ++table.cellIndex;
    }

    void closeRow(Table &table) {
        closeCell(table);
        if (!table.rowOpen) return;
        table.rowOpen = false;
        handler.rowEnd(table.row);
    }

    void endTable(int depth) {
        // Inner tables whose end never came close first.
        while (!tables.empty() && tables.back().depth >= depth) {
            Table &table = tables.back();
            closeRow(table);
            // Copied because pop_back destroys the table that the reference names.
            const int d = table.depth;
            tables.pop_back();
            handler.tableEnd(d);
            // Stops at the first table of this depth. A table in a note may have the same depth as
            // the body table around the note, and that outer one must stay open.
            if (d == depth) break;
        }
    }

    void rowEvent(const cv::RowEvent &event) {
        if (styleDepth) return;
        settleCarried();
        flushRun(false);
        Table *table = tableAt(event.depth);
        if (!table) return;
        // Handed on at the next record, with a WideRow's values if one comes.
        if (event.kind == cv::kEventRowBegin) {
            // The old row must end before its definition is overwritten, or rowEnd would report
            // the new row's values.
            closeRow(*table);
            table->row.depth = table->depth;
            table->row.definition = event.row;
            fullRowValues(table->row);
            pendingRow = PendingRow{cv::kEventRowBegin, table->depth};
        } else if (event.kind == cv::kEventRowEnd) {
            table->row.definition = event.row;
            fullRowValues(table->row);
            pendingRow = PendingRow{cv::kEventRowEnd, table->depth};
        }
    }

    // ------------------------------------------------------------ events
    // text: the event's text joined with its TextMore parts.
    void structureEvent(const cv::StructureEvent &event, std::string_view text) {
        if (styleDepth) return;
        // The events up to the page setup return early: they describe a row, a paragraph or the
        // page and do not interrupt the text, so the run and a continued paragraph stay as they
        // are.
        if (event.kind == cv::kEventWideRow) {
            if (pendingRow)
                if (Table *table = tableAt(pendingRow->depth))
                    wideRowValues(table->row, event.wideRow);
            settleRow();
            return;
        }
        if (event.kind == cv::kEventParagraphContinues) {
            if (Frame *para = paragraphFrame()) para->continues = true;
            return;
        }
        if (event.kind == cv::kEventParagraphDecoration) {
            // The same bytes seen through another layout, which must be no larger than
            // StructureEvent for this copy to stay within the event.
            cv::ParagraphDecorationEvent decoration;
            std::memcpy(&decoration, &event, sizeof decoration);
            if (Frame *para = paragraphFrame(); para && !para->paragraphAnnounced) {
                Paragraph &p = para->paragraph;
                p.decorated = true;
                p.background = static_cast<uint32_t>(decoration.background);
                p.borderColour = static_cast<uint32_t>(decoration.borderColour);
                std::copy(std::begin(decoration.borderSpace), std::end(decoration.borderSpace),
                          p.borderSpace);
            }
            return;
        }
        if (event.kind == cv::kEventPageSetup) {
            header.page = event.pageSetup;
            pageSetupSeen = true;
            return;
        }
        // Events from here on interrupt the text, so what came before them goes out first.
        settleCarried();
        flushRun(false);
        switch (event.kind) {
        case cv::kEventDocumentInfo: {
            // The text is a key, a zero byte and a value; what follows a second zero byte is cut
            // off. Without the first zero byte the event is dropped.
            const size_t keyEnd = text.find('\0');
            if (keyEnd == std::string_view::npos) break;
            const std::string_view key = text.substr(0, keyEnd);
            std::string_view value = text.substr(keyEnd + 1);
            value = value.substr(0, value.find('\0'));
            if (begun) handler.documentInfo(key, value);
            else header.info.emplace_back(key, value);
            break;
        }
        case cv::kEventListLevel:
            numbering.define(event.a, event.b, event.listLevel.format,
                             cv::listStartAt(event.listLevel));
            break;
        case cv::kEventTextBoxBegin:
        case cv::kEventTextBoxEnd: {
            cv::TextBoxEvent box;
            std::memcpy(&box, &event, sizeof box);
            beginDocument();
            // The anchor paragraph must have begun, but announceParagraph, unlike content(),
            // leaves the list item pending, so its number text may still come.
            if (Frame *para = paragraphFrame()) announceParagraph(*para);
            TextBox out;
            out.source = box.a;
            out.left = box.left;
            out.top = box.top;
            out.width = box.width;
            out.height = box.height;
            if (event.kind == cv::kEventTextBoxBegin) handler.textBoxBegin(out);
            else handler.textBoxEnd(out);
            break;
        }
        case cv::kEventListText:
            if (Frame *para = paragraphFrame(); para && !para->listWrote) {
                // Announcing first sets listPending from the format. Text for a paragraph without
                // a list, or one whose listItem has already gone out, is therefore ignored.
                announceParagraph(*para);
                if (para->listPending) {
                    para->listWrote = true;
                    para->listText.assign(text);
                }
            }
            break;
        case cv::kEventOutlineLevel:
            if (Frame *para = paragraphFrame(); para && !para->paragraphAnnounced)
                para->paragraph.headingLevel = std::clamp(event.a, 0, 8) + 1;
            break;
        case cv::kEventPageBreak:
            content();
            handler.pageBreak();
            break;
        case cv::kEventColumnBreak:
            content();
            handler.columnBreak();
            break;
        case cv::kEventSectionBreak:
            beginDocument();
            handler.sectionBegin(Section{event.a, event.b});
            break;
        case cv::kEventTableBegin: {
            beginDocument();
            // A nested table lies in a cell of the table around it.
            if (!tables.empty() && tables.back().place == place()) openCell();
            Table table;
            // Without a depth in the event the table counts as one deeper than those open: with
            // two open it gets 3.
            table.depth = event.depth > 0 ? event.depth : static_cast<int>(tables.size()) + 1;
            table.place = place();
            table.row.depth = table.depth;
            if (tables.size() < kMaxFrames) {
                tables.push_back(table);
                handler.tableBegin(table.depth);
            }
            break;
        }
        case cv::kEventCellEnd:
            if (Table *table = tableAt(event.depth)) {
                // A cell without content was not opened by any paragraph. It is opened here so
                // that the writer sees it and the cells after it keep their index. openCell works
                // on the innermost table, hence the second test.
                if (!table->cellOpen && table == &tables.back()) openCell();
                closeCell(*table);
            }
            break;
        case cv::kEventTableEnd:
            if (!tables.empty()) endTable(event.depth > 0 ? event.depth : tables.back().depth);
            break;
        case cv::kEventLinkBegin:
            content();
            handler.linkBegin(text);
            break;
        case cv::kEventLinkEnd:
            handler.linkEnd();
            break;
        case cv::kEventBookmark:
            beginDocument();
            if (Frame *para = paragraphFrame()) announceParagraph(*para);
            handler.bookmark(text);
            break;
        case cv::kEventNoteBegin: {
            content();
            Note note;
            note.kind = event.a == 2 ? 2 : 1;
            // Footnotes and endnotes share this one count.
            note.number = ++noteCount;
            note.mark.assign(eventText(event));
            handler.noteBegin(note);
            // Until the note ends, its paragraphs carry this place and leave the tables around the
            // note alone.
            places.push_back(Place::Note);
            break;
        }
        case cv::kEventNoteEnd:
            if (places.size() > 1) places.pop_back();
            handler.noteEnd();
            break;
        case cv::kEventHeaderFooterBegin:
            beginDocument();
            handler.headerFooterBegin(event.a, event.b != 0);
            places.push_back(Place::HeaderFooter);
            break;
        case cv::kEventHeaderFooterEnd:
            if (places.size() > 1) places.pop_back();
            handler.headerFooterEnd();
            break;
        case cv::kEventPictureBegin:
            content();
            inPicture = true;
            handler.pictureBegin(event.picture);
            break;
        case cv::kEventPictureEnd:
            if (inPicture) handler.pictureEnd();
            inPicture = false;
            break;
        default:
            break;
        }
    }

    void flushText() {
        joiner.flush([this](const cv::StructureEvent &e, std::string_view t) { structureEvent(e, t); });
    }

    void finish() {
        if (ended) return;
        // A held event comes first, as it may still open or change something. Groups close before
        // tables, because the end of a paragraph can still open a cell.
        flushText();
        settleRow();
        while (styleDepth)
            groupEnd();
        // Each call lowers overflowDepth or pops a frame, so the loop ends.
        while (!frames.empty() || overflowDepth)
            groupEnd();
        // The last paragraph may have been marked as continued, and groupEnd then left its end
        // open.
        settleCarried();
        flushRun(true);
        if (inPicture) handler.pictureEnd();
        inPicture = false;
        while (!tables.empty())
            endTable(tables.back().depth);
        // A document without any content still gets its documentBegin before documentEnd.
        beginDocument();
        ended = true;
        handler.documentEnd();
    }
};

StructureReader::StructureReader(Handler &handler, StructureOptions options)
    : state_(std::make_unique<State>(handler, options)) {}
StructureReader::StructureReader(Handler &handler, bool queryEngine)
    : StructureReader(handler, StructureOptions{queryEngine, {}}) {}
// Defined here because the unique_ptr needs the complete State to destroy it.
StructureReader::~StructureReader() = default;

void StructureReader::consume(int16_t type, std::span<const uint8_t> payload) {
    State &s = *state_;
    if (s.ended) return;
    const bool isEvent = type == sdOutPass1200 && payload.size() == sizeof(cv::StructureEvent);
    int16_t eventKind = 0;
    if (isEvent) std::memcpy(&eventKind, payload.data(), sizeof eventKind);
    // A text event's parts end at any other record; a row waits for its WideRow.
    if (!isEvent) s.flushText();
    // The waiting row goes out before this record takes effect, so that rowBegin comes ahead of
    // the row's cells.
    if (s.pendingRow && eventKind != cv::kEventWideRow) s.settleRow();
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
        if (s.styleDepth == 0) s.text(payload);
        break;
    case sdOutCharFormat:
        s.charFormat(payload);
        break;
    case sdOutParaFormat:
    case sdOutPreStyleParaFormat:
        s.paragraphFormat(type, payload);
        break;
    case sdOutDocSettings:
        if (readStruct(payload, s.header.settings)) {
            s.header.hasSettings = true;
            if (!s.pageSetupSeen) {
                const SdDocSettings &d = s.header.settings;
                s.header.page = cv::PageSetup{d.word301, d.word302, d.word303, d.word304,
                                              d.word305, d.word306, d.word307};
            }
        }
        break;
    case sdOutFont: {
        SdFontRecord record;
        if (!readStruct(payload, record) || s.header.fonts.size() >= 32768) break;
        Font font;
        font.id = record.fontId;
        font.name.assign(record.body.name, strnlen(record.body.name, sizeof record.body.name));
        font.family = record.body.mapTable;
        font.fixedPitch = record.body.fontClass == 0;
        // A font id defined again replaces the earlier entry where it stands, so ids stay unique
        // in the list.
        for (Font &known : s.header.fonts)
            if (known.id == font.id) {
                known = font;
                return;
            }
        s.header.fonts.push_back(std::move(font));
        break;
    }
    case sdOutStyleDefinition:
        if (s.styleDepth) s.styleDefinition(payload);
        break;
    case sdOutPass1200: {
        cv::StructureEvent event;
        if (readStruct(payload, event))
            s.joiner.take(event, [&s](const cv::StructureEvent &e, std::string_view t) {
                s.structureEvent(e, t);
            });
        break;
    }
    case sdOutPass1300: {
        cv::RowEvent event;
        if (readStruct(payload, event)) s.rowEvent(event);
        break;
    }
    case sdOutObject:
        // The picture's bytes follow an SdObjectHeader, which is skipped. Objects outside a
        // picture or shorter than that header are ignored.
        if (s.inPicture && s.styleDepth == 0 && payload.size() >= sizeof(SdObjectHeader))
            s.handler.pictureData(payload.subspan(sizeof(SdObjectHeader)));
        break;
    default:
        break;
    }
}

void StructureReader::finish() { state_->finish(); }

} // namespace qvsdm::structure
