// SdContext: the one record that holds an open pass.  Every internal
// operation takes it explicitly; the four exports use the library's single
// instance (sdLibraryContext).
#pragma once

#include <array>
#include <cstdint>

#include "fonts/font_types.h"
#include "platform/fileref.h"
#include "platform/memblock.h"
#include "qvsdm.h"

constexpr int kLevelCount = 12;           // nesting levels 0..11
constexpr int kTextBufferSize = 256;      // bytes per text record at most
constexpr uint16_t kWindowSize = 65530;   // payload of the stream window
constexpr int32_t kMaxListBytes = 32767;  // a record list never grows beyond this
constexpr int kMaxNestedApplications = 4096; // per top-level style application

constexpr int16_t kPassOpenBit = 1;
constexpr int16_t kLocalStyleEndPending = static_cast<int16_t>(0x8000);  // record 202 to write
constexpr int16_t kLocalStyleBeginPending = 0x4000;                      // record 201 to write
constexpr uint16_t kSettingsPending = 0x8000;

struct SdContext {
    // --- the pass record, fields in their specified order ---
    int16_t passFlags = 0;              // bit 0: a pass is open
    MemBlock windowBlock = nullptr;     // the record stream's memory window
    int32_t readOffset = 0;             // stream offset of the next record to hand out
    int32_t writeOffset = 0;            // stream offset of the next append
    int16_t currentLevel = 0;           // 0..11; 12 after too deep, -1 after unbalanced
    int16_t stickyError = 0;            // latest negative put status
    SdDocSettings docSettings{};
    std::array<int16_t, kLevelCount> forcedFormat{};
    std::array<int16_t, kLevelCount> localStyleFlags{};
    std::array<int16_t, kLevelCount> localStyleId{};
    std::array<int16_t, kLevelCount> groupKind{};
    std::array<int32_t, kLevelCount> placeholderOffset{};
    std::array<MemBlock, kLevelCount> levelList{};   // SdRecordList handles
    std::array<SdCharFormat, kLevelCount> paraStartCharFormat{};
    std::array<SdCharFormat, kLevelCount> lastWrittenCharFormat{};
    std::array<SdCharFormat, kLevelCount> currentCharFormat{};
    std::array<SdCharFormat, kLevelCount> baseCharFormat{};
    std::array<SdParaFormat, kLevelCount> currentParaFormat{};
    std::array<SdParaFormat, kLevelCount> preStyleParaFormat{};
    std::array<SdParaFormat, kLevelCount> baseParaFormat{};
    int16_t textCount = 0;
    std::array<uint8_t, kTextBufferSize> textBuffer{};
    MemBlock styleTable = nullptr;      // array of SdStyleEntry
    int16_t styleCount = 0;             // complete entries
    int16_t fontResolverValue = 0;
    int16_t keptOptionFlag = 0;         // 0 or 2

    // --- companions of the pass record ---
    // Record stream window bookkeeping.
    uint8_t *sdBufPtr = nullptr;        // the locked window's payload
    uint16_t windowLimit = kWindowSize; // 65530, or the fill at the cycle's first spill
    uint16_t windowFill = 0;
    int32_t streamCycle = 0;            // advanced each time SDMGET empties the stream
    FileRef spool = nullptr;            // none until the first spill

    // The spool's write-behind and read-ahead buffers, made and locked with
    // the spool and kept until close; without them (no memory) every
    // spilled record goes to and from the file on its own.  Each buffer
    // holds the spool bytes from its start: the write buffer those not yet
    // in the file, the read buffer a copy of bytes that are.
    MemBlock spoolWriteBlock = nullptr;
    uint8_t *spoolWriteBuffer = nullptr;
    int32_t spoolWriteStart = 0;
    int32_t spoolWriteLength = 0;
    MemBlock spoolReadBlock = nullptr;
    uint8_t *spoolReadBuffer = nullptr;
    int32_t spoolReadStart = 0;
    int32_t spoolReadLength = 0;

    // Put path bookkeeping.  Nonzero once a text put has found the current
    // level's character format written (or written it) and the settings
    // written; every put that is not text, and close, clear it, since only
    // those change the formats, the settings or the level.
    uint8_t charFormatSettled = 0;
    // The text count below which a text byte goes straight into the text
    // buffer: kTextBufferSize - 1 while the formats are settled and no
    // style end is pending at the level, else 0.  One comparison then
    // answers every condition of the quick text put.
    int16_t quickTextLimit = 0;

    // The block of a level record list whose paragraph ended, emptied by
    // the next paragraph begin instead of a new one made; released at close.
    MemBlock keptRecordList = nullptr;

    // Paragraph bookkeeping, so an end rewrites only its own placeholders.
    std::array<int16_t, kLevelCount> paragraphOpen{};
    std::array<int32_t, kLevelCount> paragraphCycle{};

    // Style definition group bookkeeping.
    int16_t styleGroupOpen = 0;         // nonzero while an entry is being defined
    int16_t styleGroupLevel = 0;        // the level the open style definition group entered

    // Index of the style table by style id: for each id, the first complete
    // entry that carries it (-1: none), covering entries 0 to
    // styleIndexCount - 1.  Made and locked with the first complete entry,
    // kept until close; without it (no memory) lookups scan the table.
    MemBlock styleIndexBlock = nullptr;
    int16_t *styleIndex = nullptr;
    int16_t styleIndexCount = 0;
    int16_t styleIndexUnavailable = 0;

    // Style application bookkeeping: the chain of styles being applied, so
    // cycles end, and the nested applications of the current top-level one.
    std::array<int16_t, kMaxNestedApplications + 1> applyChain{};
    int16_t applyDepth = 0;
    int32_t applyCount = 0;

    // --- Style application effects (styles/style_effect_cache.h) ---
    // The effects of top-level style applications, one slot per style entry
    // (by index, modulo the slot count), so an application made again
    // replays its effect instead of walking the table.  Made and locked at
    // the first application, kept until close; without it (no memory)
    // every application walks.  The generation advances with every style
    // completed, so an effect that found some id missing is checked again.
    MemBlock styleEffectBlock = nullptr;
    uint8_t *styleEffectSlots = nullptr;
    int32_t styleEffectSlotCount = 0;
    int32_t styleEffectGeneration = 0;
    uint8_t styleEffectsOff = 0; // nonzero: every application walks (a hook for tests)
    // Scratch for the frames of a walk deeper than the ones it keeps on the
    // stack, made with the slots for as many frames as the table has
    // styles (no chain is longer); without it such frames keep no effect.
    MemBlock styleWalkBlock = nullptr;
    uint8_t *styleWalkFrames = nullptr;
    int32_t styleWalkFrameCount = 0;
    // The entries on the chain of the application under way, one bit per
    // entry index, so the cycle test costs the same at any depth.
    std::array<uint64_t, 512> styleOnChain{};
    // --- end of style application effects ---

    // Fonts.
    SdFontList declaredFonts;
    SdFontList usedFonts;
    SdFontMap fontMap;
};

// The library-wide instance behind the four exports.
extern SdContext sdLibraryContext;

// True when the current level is the one a still-open style definition
// group entered (an ordinary group whose kind happens to be 10 is not).
inline bool sdAtStyleDefinitionLevel(const SdContext &ctx) {
    return ctx.styleGroupOpen != 0 && ctx.currentLevel == ctx.styleGroupLevel &&
           ctx.currentLevel >= 0 && ctx.currentLevel < kLevelCount &&
           ctx.groupKind[static_cast<size_t>(ctx.currentLevel)] == sdGroupStyleDefinition;
}

inline bool sdPassIsOpen(const SdContext &ctx) { return (ctx.passFlags & kPassOpenBit) != 0; }
