// The reader's whole state, shared by the files that implement it: the
// lexer, the RTF group stack, the destination each group writes to, the
// document's tables (fonts, colours, styles, lists), the paragraph being put
// and the structures around it (tables, fields, notes, pictures).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/record_convention.h"
#include "rtf/charset.h"
#include "rtf/rtf_engine_output.h"
#include "rtf/rtf_fields.h"
#include "rtf/rtf_formatting.h"
#include "rtf/rtf_keywords.h"
#include "rtf/rtf_lexer.h"
#include "rtf/rtf_reader.h"

namespace qvsdm::rtf {

// Where the text of a group goes.
enum class Destination : uint8_t {
    Body,              // the document's text
    FontTable,         // font entries; their names
    FontAltName,       // \falt
    ColourTable,
    StyleSheet,        // between entries
    StyleEntry,        // one style: its properties and name
    Info,
    InfoText,          // \title, \author, ...: the value
    InfoDate,          // \creatim, ...: \yr \mo \dy \hr \min
    Picture,           // \pict: properties and data
    FieldInstruction,  // \fldinst
    ListTable,
    List,
    ListLevel,
    ListOverrideTable,
    ListOverride,
    ListText,          // \listtext, \pntext: the number text
    NumberingProps,    // \pn: an old-style list's properties
    Upr,               // \upr: only its \ud part counts
    UprChild,          // a group inside \upr, until it shows to be \*\ud
    ShapeInstruction,  // \*\shpinst: pictures only
    Bookmark,          // \*\bkmkstart: the name
    NestTableProps,    // \*\nesttableprops: a nested row's definition
    Drawing,           // \do: an old-style drawing object; only its text box's text counts
};

// The fonts of the other kinds of characters than ASCII (RTF's associated
// fonts): a run shows each character in the font of its kind.
enum class CharacterKind : uint8_t { Ascii, HighAnsi, DoubleByte, Complex };
struct ScriptFonts {
    int16_t doubleByte = -1; // \dbch \af or \dbch \f; -1: the ASCII font
    int16_t complex = -1;    // \af outside \loch, \hich, \dbch; \f after \rtlch
    CharacterKind runKind = CharacterKind::Ascii; // which \loch, \hich, \dbch came last
    bool runKindSet = false;
    bool rightToLeft = false; // \rtlch until \ltrch
    bool any() const { return doubleByte >= 0 || complex >= 0; }
};

// A paragraph's shading and border colour and spacing (RTF \cbpat,
// \cfpat, \shading, \brdrcf, \brsp), each with whether it was set.
struct ParagraphDecoration {
    enum : uint8_t { kBackground = 1, kPattern = 2, kShading = 4, kBorderColour = 8, kBorderSpace = 16 };
    uint8_t set = 0;
    uint32_t background = convention::kNoBackground;
    uint32_t pattern = convention::kAutoColour; // \cfpat: the shading's foreground
    int16_t shading = 0;                        // hundredths of a percent
    uint32_t borderColour = convention::kAutoColour;
    std::array<int16_t, 4> borderSpace{}; // top, left, bottom, right
    uint8_t spaceSidesSet = 0;            // which of them \brsp set (kBorder* bits)
    // This one's settings over another's.
    ParagraphDecoration over(const ParagraphDecoration &base) const;
};

struct GroupState {
    CharProps chars;
    ScriptFonts scriptFonts;
    ParagraphDecoration decoration;
    ParaProps para;
    int32_t paraStyle = 0;  // \s of the paragraph: style 0 (Normal) unless said
    int32_t charStyle = -1; // engine id of the \cs in effect, -1 none
    Destination destination = Destination::Body;
    uint32_t unicodeSkip = 1; // \uc: fallback characters after each \u
    uint64_t destinationDepth = 0; // the group depth that began the destination
    int16_t infoKey = 0;           // which \info item InfoText/InfoDate collect
    Destination outsideUpr = Destination::Body; // where \upr's \ud part writes
};

struct FontInfo {
    int codePage = 0; // 0: the document's
    SymbolFont symbol = SymbolFont::None;
};

struct StyleEntry {
    int16_t type = convention::kParagraphStyle;
    int32_t number = 0;      // \s, \cs or \ts as written
    int32_t basedOn = -1;    // \sbasedon as written
    int32_t next = -1;       // \snext as written
    uint8_t flags = 0;       // convention::StyleFlag
    int16_t engineId = 0;    // assigned when the sheet ends
    std::string name;
    CharProps chars;
    ParaProps para;
};

struct ListLevelDefinition {
    int16_t format = convention::kListDecimal;
    int32_t startAt = 1;
    int32_t indent = 0;
};
struct ListDefinition {
    int32_t id = 0;
    std::vector<ListLevelDefinition> levels;
};

// A table being put, per nesting depth.
constexpr int kMaxTableDepth = 16;
struct TableLevel {
    bool tableOpen = false;
    bool rowOpen = false;
    convention::RowDefinition row{};   // the definition in effect
    convention::WideRow wide{};        // its values whole
    bool wideNeeded = false;           // one of them does not fit 16 bits
};
struct TableStack {
    std::array<TableLevel, kMaxTableDepth + 1> levels{}; // [1..kMaxTableDepth]
    int openDepth = 0; // deepest level with a table open
};

// The paragraph being put at one engine level (the body, or inside a note
// or a header).
struct ParagraphContext {
    bool open = false;
    bool inlineContent = false; // a note put inline (no engine level left)
    int32_t styleAtBegin = -1;
    int depth = 0;               // table depth of the open paragraph
    uint64_t textBytes = 0;
    bool charKnown = false;      // lastChar is what the engine has at the paragraph's level
    SdCharFormat lastChar{};
    int32_t engineCharStyle = -1;
    // Bytes the engine keeps in the paragraph's record list: every
    // character field, style reference and paragraph style put at its level.
    uint32_t listBytes = 0;
    // The list would outgrow the engine's limit: each run that differs from
    // the paragraph's format goes in a run group (EngineOutput::armRun).
    bool runMode = false;
    bool runWanted = false;      // the last sync armed a run with runChar, runStyle
    SdCharFormat runChar{};
    int32_t runStyle = -1;
    uint64_t syncedGeneration = 0; // formatGeneration when the format was last brought up to date
    TableStack tables;
};

struct SubDocument {
    uint64_t groupDepth = 0;
    bool engineGroup = false;
    bool note = false;
    bool begun = false;   // a note's begin waits for a possible \ftnalt
    bool endnote = false;
    int32_t headerKind = 0;
};

struct FieldFrame {
    uint64_t groupDepth = 0;
    std::string instruction;
    std::string target; // a link's target; empty when the field is no link
    bool linkOpen = false;
    size_t subDocument = 0; // how many sub-documents enclosed the field
    bool hadResult = false; // content came from the result
    char32_t symbol = 0;    // a SYMBOL field's character, for an empty result
    std::string symbolText; // or that character as UTF-8, or a MACROBUTTON's text
    std::string computed;   // what the field shows when it has no result (rtf_fields.h)
    bool locked = false;    // \fldlock: the result stands as it is, even empty
};

struct PictureState {
    bool active = false;
    bool begun = false;
    bool cut = false;       // over the size limit: the rest was dropped
    int16_t kind = convention::kPictureUnknown;
    int32_t picw = 0, pich = 0, goalw = 0, goalh = 0;
    int32_t scalex = 100, scaley = 100;
    int highNibble = -1;
    uint64_t total = 0;     // data bytes taken
    uint32_t knownLength = 0;
    uint32_t chunkIndex = 0;
    std::vector<uint8_t> chunk; // at most kPictureChunk bytes
};

// The cell properties that come before their \cellx.
struct PendingCell {
    uint8_t flags = 0;
    int32_t patternColour = -1;
    int32_t shading = -1; // hundredths of a percent
};

struct SavedGroup {
    uint64_t depth = 0;
    GroupState state;
};

struct RtfReader::State {
    State(io::ByteSource &source, ReaderOptions readerOptions);

    // ------------------------------------------------------------ driving
    int putNext();
    void step(const Token &token);
    void finishDocument();
    void finishAtRootEnd(); // the root group closed: the rest of the input is no content
    bool safePoint() const;

    // ------------------------------------------------------------ groups
    const GroupState &cur() const { return current; }
    GroupState &mut(); // saves the state for the group before its first change
    void openGroup();
    void closeGroup(uint64_t offset);
    void skipGroup(); // the rest of the current group, ignored
    void replayShapeText();
    // fonts by kind of character (rtf_script_fonts.cpp)
    bool scriptFontWord(Keyword keyword, int32_t value);
    int16_t fontForKind(CharacterKind kind, int16_t asciiFont) const;
    int16_t decodingFont() const; // the font whose code page the run's bytes are in
    void putScriptText(std::string_view utf8);
    // paragraph shading and border colour and spacing (rtf_paragraph_decoration.cpp)
    bool decorationWord(Keyword keyword, int32_t value);
    void putParagraphDecoration();
    // drawing objects and text boxes (rtf_drawing.cpp)
    bool drawingWord(Keyword keyword, int32_t value);
    void beginTextBox(int32_t source);
    void endTextBox();
    void putTextBoxEnd();
    void beginDestination(Destination destination);

    // ------------------------------------------------------------ words
    void controlWord(const Token &token);
    bool destinationWord(Keyword keyword, const Token &token, bool ignorable);
    bool characterWord(Keyword keyword, bool hasParameter, int32_t parameter);
    bool paragraphWord(Keyword keyword, bool hasParameter, int32_t parameter);
    bool tableWord(Keyword keyword, bool hasParameter, int32_t parameter);
    bool documentWord(Keyword keyword, bool hasParameter, int32_t parameter);
    bool pictureWord(Keyword keyword, bool hasParameter, int32_t parameter);
    bool listWord(Keyword keyword, bool hasParameter, int32_t parameter);
    void controlSymbol(char symbol);

    // ------------------------------------------------------------ text
    void textRun(std::string_view bytes);
    // How many leading bytes a collecting destination takes as they are.
    size_t collectablePrefix(std::string_view bytes);
    void textByte(uint8_t byte);
    void unicodeChar(int32_t value);
    void emitUtf8(std::string_view utf8);   // to the current destination
    void emitCodePoint(char32_t codePoint);
    void bodyText(std::string_view utf8);   // into the engine
    CodePageDecoder &decoderFor(int codePage);
    void refreshFont();
    // A character left incomplete (a lone lead byte) ends as U+FFFD where it
    // stands: at a paragraph's or a group's end.
    void flushPendingLead();
    void warnIfUnknownCodePage(const CodePageDecoder &pageDecoder);

    // ------------------------------------------------------------ paragraphs
    ParagraphContext &ctx() { return contexts.back(); }
    void prepareContent();  // paragraph begun, char format and links up to date
    void beginParagraph(int minimumDepth = 0);
    void endParagraph();
    void paragraphMark();   // \par
    // A paragraph past kLongParagraph goes on in a new one after a space
    // (or, with no space for kLongParagraphSlack more bytes, after any
    // character): true when it was cut.  The new one begins at the start of
    // the next refill (resumeSplit), so a refill can end between the parts;
    // text of the token being read then waits in pendingText.
    bool splitLongParagraph(bool atSpace);
    bool resumeSplit = false;
    int resumeDepth = 0;
    size_t resumeContext = 0; // contexts.size() of the paragraph split
    std::string_view pendingText; // the rest of a text token, in the lexer's buffer
    bool canYieldAtSplit() const { return input == &lexer && !replayingShapeText; }
    void syncCharFormat();
    void syncRun(ParagraphContext &c, const SdCharFormat &want, int32_t charStyle);
    void formatChanged() { ++formatGeneration; }
    SdCharFormat desiredCharFormat();
    const SdParaFormat &styleParaFormat(int32_t styleId);
    const SdCharFormat &styleCharFormat(int32_t paraStyle, int32_t charStyle);
    bool paraStyleDefined(int32_t styleId) const;
    void putEvent(convention::EventKind kind, int32_t a = 0, std::string_view text = {});

    // ------------------------------------------------------------ structures
    void fontTableText(std::string_view utf8);
    void declarePendingFont();
    void colourTableText(std::string_view bytes);
    void beginStyleEntry();
    void endStyleEntry();
    void finishStyleSheet();
    void finishInfoItem();
    void finishListLevel();
    void finishList();
    void finishListOverride();
    void finishListOverrideTable();
    void finishNumberingProps();
    void finishFieldInstruction();
    void beginSubDocument(bool note, int32_t headerKind);
    void startSubDocument(); // its begin event and engine group
    void endSubDocument();
    uint32_t colourAt(int32_t index, uint32_t none);

    // tables (rtf_tables.cpp)
    void openTablesFor(int depth);
    void closeTablesAbove(int depth);
    void cellEnd(bool nested);
    void rowEnd(bool nested);
    convention::RowDefinition &rowBeingDefined();
    TableLevel &tableBeingDefined();
    void putRowEvent(convention::EventKind kind, int level, const TableLevel &table);
    void putPageSetupIfPending();
    int rowDefinitionDepth() const;

    // pictures (rtf_pictures.cpp)
    void beginPicture();
    void pictureData(const uint8_t *bytes, size_t count);
    void pictureHex(std::string_view text);
    void pictureBinary(uint64_t count);
    void endPicture();
    void flushPictureChunk();
    bool startPictureOutput();

    // ------------------------------------------------------------ diagnostics
    void warn(uint64_t offset, bool lost, std::string message);
    void warnOnce(bool &flag, uint64_t offset, bool lost, std::string message) {
        if (flag) return;
        flag = true;
        warn(offset, lost, std::move(message));
    }
    void fail(int code, uint64_t offset, std::string message);
    void warnDroppedTabs(const ParaProps &para);
    // A paragraph length or tab position the engine's 16 bits cannot hold.
    void warnIfCut(int32_t value) {
        if (clampToWord(value) != value)
            warnOnce(warnedCutLength, tokenOffset, true,
                     "a length beyond 32767 twips (22.7 inches) is cut to it");
    }

    // ------------------------------------------------------------ members
    Lexer lexer;
    Lexer *input = &lexer; // the lexer tokens come from: the document's, or a replay's
    ReaderOptions options;
    EngineOutput out;
    Diagnostic error;
    int failure = 0;
    bool started = false;
    bool finished = false;
    bool instructionText = false; // the text being put comes from a field instruction
    // Counts every change of what a run's character format depends on (the
    // group's properties, the styles, the default font), so text under an
    // unchanged format skips working it out again.
    uint64_t formatGeneration = 1;
    uint64_t warnings = 0;
    uint64_t lostWarnings = 0;
    uint64_t tokenOffset = 0;

    // groups
    GroupState current;
    std::vector<SavedGroup> saved;
    uint64_t depth = 0;
    bool ignorableNext = false;
    bool rootClosed = false;
    uint32_t pendingSkip = 0;      // fallback characters after \u still to drop
    int32_t pendingHighSurrogate = -1;

    // document
    int documentCodePage = 1252;
    std::string charsetKeyword = "ansi";
    int32_t ansiCodePage = 0;
    int16_t defaultFont = 0;
    int32_t sectionColumns = 1; // \cols of the section being read
    int32_t sectionStart = convention::kSectionNewPage; // \sbk... of the section being read
    bool sectionTitlePage = false; // \titlepg: the section's first page has its own header and footer
    bool sectionBreakPending = false; // put when the new section's first paragraph begins
    std::unordered_map<int32_t, FontInfo> fonts;
    std::unordered_map<int, std::unique_ptr<CodePageDecoder>> decoders;
    int32_t fontOfDecoder = -2;    // the font the cached decoding state is for
    const FontInfo *fontInfo = nullptr;
    CodePageDecoder *decoder = nullptr;
    CodePageDecoder *lastDecoder = nullptr;
    bool leadBytePending = false; // lastDecoder waits for a double-byte character's trail byte
    std::unordered_set<int> warnedCodePages; // unknown pages already reported
    std::string scratch;

    // fonts: RTF numbers to engine ids.  A number 0..32767 is its own id
    // while no font has it; any other (or a taken one) gets the highest id
    // still free.
    std::unordered_map<int32_t, int16_t> fontIds;
    std::vector<bool> fontIdTaken;    // by engine id
    int32_t nextFreeFontId = 32767;
    uint64_t droppedFonts = 0;        // with no id left
    int32_t defaultFontNumber = 0;    // \deff as written
    int16_t fontEngineId(int32_t number) const;
    void finishFontTable();

    // font table entry being read
    int32_t fontNumber = 0;           // \f of the entry
    bool fontPending = false;
    uint64_t fontEntryDepth = 0; // the group of the entry being read
    bool fontDeclaredThisEntry = false;
    SdFontRecord fontRecord{};
    int32_t fontCharset = 0;
    int32_t fontCodePage = 0;
    std::string fontName, fontAltName;

    // settings 301..307 as written; pending when one does not fit 16 bits
    std::array<int32_t, 7> fullSettings{};
    bool pageSetupPending = false;

    // colour table
    std::vector<uint32_t> colours; // kAutoColour for the automatic entry
    size_t colourEntries = 0;      // entries the table has, those past the limit too
    int32_t red = -1, green = -1, blue = -1;

    // style sheet
    std::vector<StyleEntry> styles;
    StyleEntry styleBeingRead;
    bool styleSheetDone = false;
    std::vector<bool> definedParaStyles;              // by id
    std::unordered_map<int32_t, int16_t> charStyleIds; // \cs number -> engine id
    std::unordered_map<int32_t, int16_t> paraStyleIds; // \s number -> engine id
    uint64_t droppedStyles = 0;
    int32_t paraStyleEngineId(int32_t number) const;
    std::unordered_map<int32_t, SdParaFormat> paraStyleFormats;
    std::unordered_map<int64_t, SdCharFormat> charFormatCache;
    // The character properties each paragraph style sets itself (not those
    // of its based-on chain), by engine id; styles that set none are absent.
    std::unordered_map<int32_t, CharProps> paraStyleOwnChars;
    SdParaFormat defaultParaFormat{};
    // The decorations paragraph styles set themselves, and their bases, by number.
    std::unordered_map<int32_t, std::pair<ParagraphDecoration, int32_t>> styleDecorations;
    // The paragraph border side whose \brdr words are being read (\brdrnone
    // clears it); 0 when the last words were about something else.
    uint8_t borderSideBeingRead = 0;

    // info
    std::string collected; // the text a collecting destination gathers
    convention::EventKind deferredEvent = convention::kEventNone; // put after the group's end
    std::string deferredText;
    std::array<int32_t, 5> dateParts{};
    DocumentFacts facts; // for fields without a result
    bool fieldNowKnown = false;
    FieldDate fieldNow;  // the moment DATE and TIME show, read once per document
    const FieldDate &currentDate();

    // lists
    std::vector<ListDefinition> lists;
    ListDefinition listBeingRead;
    ListLevelDefinition levelBeingRead;
    int32_t overrideListId = 0, overrideNumber = 0;
    // The \ls numbers the list override table defined.
    std::unordered_set<int32_t> definedOverrides;
    struct Numbering {
        int32_t level = 0; // 1..9, 10 body, 11 bullet, 0 continue
        int16_t format = convention::kListDecimal;
        int32_t startAt = 1;
        int32_t indent = 0;
    } numbering;
    std::unordered_map<int64_t, int16_t> numberingIds;
    static constexpr int16_t kFirstNumberingId = 30000;
    int16_t nextNumberingId = kFirstNumberingId;
    bool numberingResult = false;
    int16_t numberingListId = 0;
    uint8_t numberingLevel = 0;

    // paragraphs and what encloses them
    std::vector<ParagraphContext> contexts;
    std::vector<SubDocument> subDocuments;
    std::vector<FieldFrame> fields;
    // Fields nested deeper than kMaxFieldFrames: the outermost one's group
    // (0 none); their instructions are dropped, their results kept.
    uint64_t droppedFieldDepth = 0;
    uint64_t droppedFields = 0;
    int openParagraphs = 0;
    bool shppictSeen = false;   // a \shppict just came: skip its \nonshppict
    uint64_t shppictDepth = 0;
    uint64_t shapeDepth = 0;    // the \shp group, 0 none
    bool shapePictureSeen = false;
    uint64_t shapeResultDepth = 0;
    bool shapeHadResult = false;
    std::string shapeText;      // a text box's \shptxt, put if the shape has no \shprslt
    uint64_t shapeTextOffset = 0;
    bool replayingShapeText = false;
    // A text box's paragraphs stand apart from the one it is anchored in,
    // at that paragraph's table depth: -1 outside a text box.
    int textBoxTableDepth = -1;
    uint64_t textBoxDepth = 0; // the \dptxbxtext group, 0 none
    CharacterKind textKind = CharacterKind::Ascii; // the kind of the characters being put
    bool afterTextBox = false;
    struct TextBoxFrame {
        int32_t left = 0, top = 0, right = 0, bottom = 0; // \shp...; \dpx, \dpy and their sizes
        bool sized = false;                               // right and bottom are a width and height
    } shapeFrame, drawingFrame;
    int32_t textBoxSource = 0;        // of the box whose end is still to be put, 0 none
    uint64_t textBoxEndDepth = 0;     // a drawing object's group: its box ends with it // a box ended and its anchor paragraph has had nothing since
    PictureState picture;
    PendingCell pendingCell;
    // A row was defined and neither its \row nor a \pard came yet: text
    // without \intbl there still belongs in the row.
    bool rowDefinedWithoutParagraph = false;

    // warnings given once
    bool warnedDepth = false, warnedSaved = false, warnedAfterEnd = false;
    bool warnedExtraBrace = false, warnedEngineDepth = false;
    bool warnedFonts = false, warnedStyles = false, warnedCells = false, warnedCellLook = false, warnedTableDepth = false;
    bool warnedTabs = false, warnedCutLength = false, warnedListNumber = false, warnedColourLost = false, warnedCollected = false, warnedSubDocuments = false, warnedLists = false, warnedColours = false, warnedBadHex = false, warnedPictureDepth = false;
};

// Limits that keep memory bounded whatever the input.
constexpr size_t kMaxSavedGroups = 100'000;
// Every id the engine has (0..32767); its style table holds 32767 entries.
constexpr size_t kMaxFonts = 32768;
constexpr size_t kMaxStyles = 32767;
constexpr size_t kMaxColours = 1u << 20;
constexpr size_t kMaxLists = 20000;
// Text a destination collects: a link's target, a title, a bookmark's name.
constexpr size_t kMaxCollected = 1u << 20;
constexpr size_t kMaxFieldFrames = 64;
constexpr size_t kMaxSubDocuments = 1000;
constexpr uint64_t kLongParagraph = 1u << 20;
constexpr uint64_t kLongParagraphSlack = 64u << 10;
// The engine's record list holds 32767 bytes; the reader leaves room for
// the paragraph style and a full format it may still put.
constexpr uint32_t kParagraphListBudget = 32767 - 256;
constexpr size_t kMaxShapeText = 16u << 20; // pictures inside a text box come with it

} // namespace qvsdm::rtf
