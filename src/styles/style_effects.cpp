// Style application effects: building one record by record, replaying it.
//
// The values a record stores are computed by the interpreter itself, run
// over the effect's own formats, so an effect can never disagree with the
// interpreter about what a record sets; this file only keeps track of which
// fields a relative effect has set, and of what it adds, sets and clears
// relative to the formats it will be replayed on.
#include "styles/style_effects.h"

#include <cstddef>
#include <cstring>

#include "assembly/tab_stops.h"
#include "platform/memblock.h"
#include "styles/style_application.h"

namespace {

// The paragraph head fields a relative effect may set, by bit.
constexpr std::array<int16_t SdParaFormat::*, 8> kHeadWords = {
    &SdParaFormat::word201, &SdParaFormat::word202, &SdParaFormat::word203,
    &SdParaFormat::word204, &SdParaFormat::word205, &SdParaFormat::word206,
    &SdParaFormat::word210, &SdParaFormat::word211};
constexpr uint16_t kBytes218Bit = 1u << 8;
constexpr size_t kBytes218Offset = offsetof(SdParaFormat, bytes218);
constexpr size_t kBytes218Length = 8;

uint16_t headWordBit(int16_t type) {
    switch (type) {
    case sdInParaWord201: return 1u << 0;
    case sdInParaWord202: return 1u << 1;
    case sdInParaWord203: return 1u << 2;
    case sdInParaWord204: return 1u << 3;
    case sdInParaWord205: return 1u << 4;
    case sdInParaWord206: return 1u << 5;
    case sdInParaWord210: return 1u << 6;
    case sdInParaWord211: return 1u << 7;
    default: return 0;
    }
}

// The adding records: the word each adds to, as a head bit and as a slot
// of SdStyleEffect::added.
struct AddTarget {
    uint16_t bit;
    size_t slot;
};
bool addTarget(int16_t type, AddTarget &target) {
    switch (type) {
    case sdInParaAdd202: target = {1u << 1, 0}; return true;
    case sdInParaAdd203: target = {1u << 2, 1}; return true;
    case sdInParaAdd204: target = {1u << 3, 2}; return true;
    default: return false;
    }
}
constexpr std::array<int16_t SdParaFormat::*, 3> kAddedWords = {
    &SdParaFormat::word202, &SdParaFormat::word203, &SdParaFormat::word204};
// The head bit of the word that slot k of SdStyleEffect::added adds to.
constexpr uint16_t addedWordBit(size_t k) { return static_cast<uint16_t>(1u << (k + 1)); }

constexpr uint8_t kWord102Bit = 1u << 0;
constexpr uint8_t kWord103Bit = 1u << 1;
constexpr uint8_t kWord106Bit = 1u << 2;
constexpr uint8_t kColour107Bit = 1u << 3;
constexpr uint8_t kByte114Bit = 1u << 4;
constexpr uint8_t kByte115Bit = 1u << 5;

uint8_t charFieldBit(int16_t type) {
    switch (type) {
    case sdInCharWord102: return kWord102Bit;
    case sdInCharWord103: return kWord103Bit;
    case sdInCharWord106: return kWord106Bit;
    case sdInCharColour107: return kColour107Bit;
    case sdInCharByte114: return kByte114Bit;
    case sdInCharByte115: return kByte115Bit;
    default: return 0;
    }
}

int16_t addWrapped(int16_t field, int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(field) + static_cast<uint16_t>(value));
}

// A tab-stop record on a relative effect whose slots are rebuilt: the
// record runs over the effect's stops, and the same record over a copy
// whose slots carry their sources in tabWord, so every slot's source moves
// with it.  The stops in use are always the effect's own (a rebuild starts
// from a cleared or a taken list), so both runs take the same path.
int16_t rebuiltTabRecord(SdStyleEffect &effect, int16_t type, const void *payload) {
    SdParaFormat sources = effect.para;
    for (size_t i = 0; i < SD_MAX_TAB_STOPS; ++i) sources.tabs[i].tabWord = effect.tabSource[i];
    int16_t status = 0;
    if (type == sdInTabSet) {
        SdTabStop incoming;
        std::memcpy(&incoming, payload, sizeof incoming);
        sdInsertTabStop(&incoming, &effect.para);
        incoming.tabWord = kEffectTabStop;
        sdInsertTabStop(&incoming, &sources);
    } else {
        status = sdRemoveTabStop(payload, &effect.para) < 0 ? int16_t{sdErrDrained} : int16_t{0};
        sdRemoveTabStop(payload, &sources);
    }
    for (size_t i = 0; i < SD_MAX_TAB_STOPS; ++i) {
        effect.tabSource[i] = static_cast<int8_t>(sources.tabs[i].tabWord);
    }
    return status;
}

} // namespace

SdStyleEffect sdIdentityEffect() { return SdStyleEffect{}; }

void sdEffectCaptureParagraph(SdStyleEffect &effect, const SdParaFormat &captured,
                              int16_t styleId) {
    effect.para = captured;
    effect.para.styleApplied = 1;
    effect.para.styleId = styleId;
    effect.paraWhole = 1;
}

void sdEffectCaptureCharacter(SdStyleEffect &effect, const SdCharFormat &captured) {
    effect.chr = captured;
    effect.charWhole = 1;
}

void sdEffectTakeIncomingTabs(SdStyleEffect &effect, const SdParaFormat &incoming) {
    effect.para.tabCount = incoming.tabCount;
    std::memcpy(effect.para.tabs, incoming.tabs, sizeof incoming.tabs);
    effect.tabSource.fill(kEffectTabStop);
    effect.tabsRebuilt = 1;
    effect.readIncomingTabs = 1;
}

int16_t sdEffectInterpret(SdContext &ctx, SdStyleEffect &effect, int16_t type,
                          const void *payload, const SdParaFormat &incoming) {
    // The interpreter reads no payload it is not given; nor does this.
    if (payload == nullptr && type != sdInTabsClear) return 0;
    if (const uint8_t bit = charFieldBit(type); bit != 0) {
        sdInterpretRecord(ctx, type, payload, &effect.para, &effect.chr);
        if (effect.charWhole == 0) effect.charFieldsSet = static_cast<uint8_t>(effect.charFieldsSet | bit);
        return 0;
    }
    if (type == sdInCharSetBits || type == sdInCharClearBits) {
        if (effect.charWhole != 0) return sdInterpretRecord(ctx, type, payload, &effect.para, &effect.chr);
        const auto bits = static_cast<uint32_t>(sdGetI32(payload));
        if (type == sdInCharSetBits) {
            effect.attributesSet |= bits;
        } else {
            effect.attributesCleared |= bits;
            effect.attributesSet &= ~bits;
        }
        return 0;
    }
    if (const uint16_t bit = headWordBit(type); bit != 0) {
        sdInterpretRecord(ctx, type, payload, &effect.para, &effect.chr);
        if (effect.paraWhole == 0) {
            effect.paraFieldsSet = static_cast<uint16_t>(effect.paraFieldsSet | bit);
            // A value set replaces whatever was added before.
            for (size_t k = 0; k < kAddedWords.size(); ++k) {
                if (bit == addedWordBit(k)) effect.added[k] = 0;
            }
        }
        return 0;
    }
    if (AddTarget target{}; addTarget(type, target)) {
        if (effect.paraWhole != 0 || (effect.paraFieldsSet & target.bit) != 0) {
            return sdInterpretRecord(ctx, type, payload, &effect.para, &effect.chr);
        }
        effect.added[target.slot] = addWrapped(effect.added[target.slot], sdGetI32(payload));
        return 0;
    }
    switch (type) {
    case sdInParaBytes218:
        sdInterpretRecord(ctx, type, payload, &effect.para, &effect.chr);
        if (effect.paraWhole == 0) effect.paraFieldsSet = static_cast<uint16_t>(effect.paraFieldsSet | kBytes218Bit);
        return 0;
    case sdInTabsClear:
        if (effect.paraWhole == 0 && effect.tabsRebuilt == 0) {
            // The slots stay the incoming ones; only the count is known now.
            for (size_t i = 0; i < SD_MAX_TAB_STOPS; ++i) effect.tabSource[i] = static_cast<int8_t>(i);
            effect.tabsRebuilt = 1;
        }
        effect.para.tabCount = 0;
        return 0;
    case sdInTabSet:
    case sdInTabRemove:
        if (effect.paraWhole != 0) return sdInterpretRecord(ctx, type, payload, &effect.para, &effect.chr);
        // Where a stop goes, and whether a removal finds one, depends on
        // the stops in use: the incoming ones, unless the effect has made
        // its own.
        if (effect.tabsRebuilt == 0) sdEffectTakeIncomingTabs(effect, incoming);
        return rebuiltTabRecord(effect, type, payload);
    default:
        // Records without effect here (113 among them) and records of no
        // meaning to the interpreter.
        return 0;
    }
}

void sdApplyEffect(const SdStyleEffect &effect, SdParaFormat &para, SdCharFormat &chr) {
    if (effect.paraWhole != 0) {
        para = effect.para;
    } else {
        for (size_t k = 0; k < kHeadWords.size(); ++k) {
            if ((effect.paraFieldsSet & (1u << k)) != 0) para.*kHeadWords[k] = effect.para.*kHeadWords[k];
        }
        for (size_t k = 0; k < kAddedWords.size(); ++k) {
            if ((effect.paraFieldsSet & addedWordBit(k)) == 0 && effect.added[k] != 0)
                para.*kAddedWords[k] = addWrapped(para.*kAddedWords[k], effect.added[k]);
        }
        if ((effect.paraFieldsSet & kBytes218Bit) != 0) {
            std::memcpy(reinterpret_cast<uint8_t *>(&para) + kBytes218Offset,
                        reinterpret_cast<const uint8_t *>(&effect.para) + kBytes218Offset,
                        kBytes218Length);
        }
        if (effect.tabsRebuilt != 0) {
            std::array<SdTabStop, SD_MAX_TAB_STOPS> tabs{};
            for (size_t i = 0; i < SD_MAX_TAB_STOPS; ++i) {
                const int8_t source = effect.tabSource[i];
                tabs[i] = source == kEffectTabStop ? effect.para.tabs[i]
                                                   : para.tabs[static_cast<size_t>(source)];
            }
            std::memcpy(para.tabs, tabs.data(), sizeof para.tabs);
            para.tabCount = effect.para.tabCount;
        }
    }
    if (effect.charWhole != 0) {
        chr = effect.chr;
        return;
    }
    const uint8_t set = effect.charFieldsSet;
    if ((set & kWord102Bit) != 0) chr.word102 = effect.chr.word102;
    if ((set & kWord103Bit) != 0) chr.word103 = effect.chr.word103;
    if ((set & kWord106Bit) != 0) chr.word106 = effect.chr.word106;
    if ((set & kColour107Bit) != 0) chr.colour107 = effect.chr.colour107;
    if ((set & kByte114Bit) != 0) chr.byte114 = effect.chr.byte114;
    if ((set & kByte115Bit) != 0) chr.byte115 = effect.chr.byte115;
    chr.attributeBits = (chr.attributeBits & ~effect.attributesCleared) | effect.attributesSet;
}

void sdComposeEffect(SdStyleEffect &effect, const SdStyleEffect &then) {
    // The character format.
    if (then.charWhole != 0) {
        effect.chr = then.chr;
        effect.charWhole = 1;
    } else if (effect.charWhole != 0) {
        SdParaFormat unused{};
        SdStyleEffect charOnly = then;
        charOnly.paraWhole = 0;
        charOnly.paraFieldsSet = 0;
        charOnly.added = {};
        charOnly.tabsRebuilt = 0;
        sdApplyEffect(charOnly, unused, effect.chr);
    } else {
        SdCharFormat values = effect.chr;
        const uint8_t set = then.charFieldsSet;
        if ((set & kWord102Bit) != 0) values.word102 = then.chr.word102;
        if ((set & kWord103Bit) != 0) values.word103 = then.chr.word103;
        if ((set & kWord106Bit) != 0) values.word106 = then.chr.word106;
        if ((set & kColour107Bit) != 0) values.colour107 = then.chr.colour107;
        if ((set & kByte114Bit) != 0) values.byte114 = then.chr.byte114;
        if ((set & kByte115Bit) != 0) values.byte115 = then.chr.byte115;
        effect.chr = values;
        effect.charFieldsSet = static_cast<uint8_t>(effect.charFieldsSet | set);
        effect.attributesSet = (effect.attributesSet & ~then.attributesCleared) | then.attributesSet;
        effect.attributesCleared |= then.attributesCleared;
    }
    // The paragraph format.
    if (then.paraWhole != 0) {
        effect.para = then.para;
        effect.paraWhole = 1;
        return;
    }
    if (effect.paraWhole != 0) {
        SdCharFormat unused{};
        SdStyleEffect paraOnly = then;
        paraOnly.charWhole = 0;
        paraOnly.charFieldsSet = 0;
        paraOnly.attributesSet = 0;
        paraOnly.attributesCleared = 0;
        sdApplyEffect(paraOnly, effect.para, unused);
        return;
    }
    for (size_t k = 0; k < kHeadWords.size(); ++k) {
        if ((then.paraFieldsSet & (1u << k)) != 0) effect.para.*kHeadWords[k] = then.para.*kHeadWords[k];
    }
    for (size_t k = 0; k < kAddedWords.size(); ++k) {
        const uint16_t bit = addedWordBit(k);
        if ((then.paraFieldsSet & bit) != 0) {
            effect.added[k] = 0; // the value set replaces all that was added
        } else if (then.added[k] != 0) {
            if ((effect.paraFieldsSet & bit) != 0) {
                effect.para.*kAddedWords[k] = addWrapped(effect.para.*kAddedWords[k], then.added[k]);
            } else {
                effect.added[k] = addWrapped(effect.added[k], then.added[k]);
            }
        }
    }
    if ((then.paraFieldsSet & kBytes218Bit) != 0) {
        std::memcpy(reinterpret_cast<uint8_t *>(&effect.para) + kBytes218Offset,
                    reinterpret_cast<const uint8_t *>(&then.para) + kBytes218Offset, kBytes218Length);
    }
    effect.paraFieldsSet = static_cast<uint16_t>(effect.paraFieldsSet | then.paraFieldsSet);
    if (then.tabsRebuilt != 0) {
        std::array<SdTabStop, SD_MAX_TAB_STOPS> tabs{};
        std::array<int8_t, SD_MAX_TAB_STOPS> sources{};
        for (size_t i = 0; i < SD_MAX_TAB_STOPS; ++i) {
            const int8_t source = then.tabSource[i];
            if (source == kEffectTabStop) {
                tabs[i] = then.para.tabs[i];
                sources[i] = kEffectTabStop;
            } else if (effect.tabsRebuilt != 0) {
                tabs[i] = effect.para.tabs[static_cast<size_t>(source)];
                sources[i] = effect.tabSource[static_cast<size_t>(source)];
            } else {
                sources[i] = source;
            }
        }
        std::memcpy(effect.para.tabs, tabs.data(), sizeof effect.para.tabs);
        effect.tabSource = sources;
        effect.para.tabCount = then.para.tabCount;
        effect.tabsRebuilt = 1;
    }
}

bool sdSameTabs(const SdParaFormat &a, const SdParaFormat &b) {
    return a.tabCount == b.tabCount && std::memcmp(a.tabs, b.tabs, sizeof a.tabs) == 0;
}
