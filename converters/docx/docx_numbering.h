// Lists of a DOCX document (numbering.xml): abstract definitions, the
// numbering instances paragraphs name (w:num, with level and start
// overrides), and the counters that give every list item its number text,
// in the order the items come.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docx/docx_output.h"
#include "docx/docx_styles.h"
#include "docx/docx_xml.h"

namespace qvsdm::docx {

struct ListLevelDef {
    bool defined = false;
    std::string numFmt = "decimal";
    int start = 1;
    std::string lvlText;
    bool isLgl = false;
    int restart = -1;    // lvlRestart: restart after this level (1-based); 0 never; -1 any higher
    char suffix = '\t';  // '\t', ' ' or 0
    ParaProps para;      // the level's indents and tabs
    RunProps run;        // the number's own run properties
    bool hasRun = false;
};

class Numbering {
public:
    // Reads numbering.xml as it parses (the part can be large); false with
    // error set on bad XML, keeping what was read.
    bool load(std::string_view bytes, const ReadContext &context, XmlError &error);
    bool empty() const { return nums_.empty(); }
    // The level of a numbering instance, or nullptr.
    const ListLevelDef *level(int numId, int ilvl) const;
    // Advances the counters for an item and gives its number text (with
    // its suffix); empty for an unknown list or a level without a number.
    std::string nextItem(int numId, int ilvl, const FontRegistry &fonts);
    // ListLevel events for every instance's levels.
    bool putDefinitions(EngineOutput &out) const;

    struct Loader;

private:
    struct Abstract {
        std::array<ListLevelDef, 9> levels;
        std::array<int, 9> counters{};
        std::array<bool, 9> started{};
        int lastNum = 0;
    };
    struct Num {
        int abstractIndex = -1;
        std::array<int, 9> startOverride{};
        std::array<bool, 9> hasStartOverride{};
        std::array<bool, 9> overrideApplied{};
        std::array<ListLevelDef, 9> levelOverride;
    };
    const ListLevelDef *effectiveLevel(const Num &num, int ilvl) const;
    std::vector<Abstract> abstracts_;
    std::unordered_map<int, Num> nums_;
};

// A number in a numbering format ("decimal", "lowerRoman", ...).
std::string formatNumber(int value, std::string_view numFmt);

} // namespace qvsdm::docx
