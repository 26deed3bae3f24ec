/*
 * Turns a table's row definitions into start tags with colspan, rowspan and style. tableRowOf
 * copies a row, widen restores values its 16-bit record had to cut, and trackVerticalMerges counts
 * the rows each vertical merge covers. Those counts must be complete before layOutRow puts them
 * into tags, so the rows are walked once to count and again, from a fresh VerticalMerges, to be
 * written. Both walks need the same rows in the same order, since slot numbers and right
 * boundaries are all that links them.
 */
#include "html/html_tables.h"

#include <algorithm>

#include "html/html_text.h"

namespace qvsdm::html::tables {
namespace {

constexpr std::string_view kCellBorder = "border:1px solid #000000;"; // any border a cell has

// A whole value in place of the one the 16-bit record holds, where the cut
// one is what cutting the whole one gives (so a stray event changes nothing).
void takeWide(int32_t &value, int32_t whole) {
    // A cut value sits at an end of the 16-bit range: 32767 with a whole of 40000 becomes 40000,
    // while 1200 with 40000 stays 1200. At the lower end both -32767 and -32768 count as cut.
    const bool agrees = whole == value || (value == INT16_MAX && whole > value) ||
                        (value <= -INT16_MAX && whole < value);
    if (agrees) value = whole;
}

} // namespace

TableRow tableRowOf(const conv::RowDefinition &def) {
    TableRow row;
    row.left = def.left;
    row.gap = def.gap;
    row.height = def.height;
    // Clamped before it bounds the loop: a larger count would run past the cell array, and a
    // negative one becomes an empty row.
    row.cellCount = std::clamp<int16_t>(def.cellCount, 0, conv::kMaxRowCells);
    row.flags = def.flags;
    for (int i = 0; i < row.cellCount; ++i) {
        const conv::CellDefinition &cell = def.cells[i];
        row.cells[static_cast<size_t>(i)].rightBoundary = cell.rightBoundary;
        row.cells[static_cast<size_t>(i)].shading = cell.shading;
        row.cells[static_cast<size_t>(i)].flags = cell.flags;
    }
    return row;
}

void widen(TableRow &row, const conv::WideRow &wide) {
    takeWide(row.left, wide.left);
    takeWide(row.gap, wide.gap);
    takeWide(row.height, wide.height);
    for (int i = 0; i < row.cellCount; ++i)
        takeWide(row.cells[static_cast<size_t>(i)].rightBoundary, wide.rightBoundaries[i]);
}

// A merge stays open only while the next row has a continuing cell with exactly the same right
// boundary; one not carried into next is closed. rowspans must start empty together with merges,
// because a slot number is the index of the count pushed for it.
void trackVerticalMerges(VerticalMerges &merges, const TableRow &def,
                         std::vector<uint32_t> *rowspans, std::span<bool> covered,
                         std::span<size_t> firstSlots) {
    VerticalMerges next;
    for (int c = 0; c < def.cellCount; ++c) {
        const TableCell &cell = def.cells[static_cast<size_t>(c)];
        auto open = std::find_if(merges.open.begin(), merges.open.end(),
                                 [&](const auto &m) { return m.first == cell.rightBoundary; });
        if ((cell.flags & conv::kCellVMerged) && open != merges.open.end()) {
            if (rowspans) ++(*rowspans)[open->second];
            next.open.push_back(*open);
            if (!covered.empty()) covered[static_cast<size_t>(c)] = true;
            continue;
        }
        // A continuing cell that finds no open merge at its boundary gets here too and, unless it
        // begins a merge itself, is left as an ordinary cell.
        if (cell.flags & conv::kCellVMergeFirst) {
            size_t slot = merges.nextSlot++;
            if (rowspans) rowspans->push_back(1);
            if (!firstSlots.empty()) firstSlots[static_cast<size_t>(c)] = slot;
            next.open.emplace_back(cell.rightBoundary, slot);
        }
    }
    next.nextSlot = merges.nextSlot;
    merges = std::move(next);
}

// The grid must be sorted. A boundary equal to position counts: in {1000, 2500, 4000}, 2500 gives
// 2 and 2400 gives 1.
int columnsUpTo(const std::vector<int32_t> &grid, int32_t position) {
    return static_cast<int>(std::upper_bound(grid.begin(), grid.end(), position) - grid.begin());
}

void layOutRow(RowLayout &layout, const TableRow &def, const std::vector<int32_t> &grid,
               std::span<const bool> covered, std::span<const size_t> firstSlots,
               const std::vector<uint32_t> &rowspans, std::string &scratch) {
    layout.filler.clear();
    if (def.cellCount > 0) {
        int before = columnsUpTo(grid, def.left);
        if (before > 0) {
            layout.filler = "<td";
            if (before > 1) {
                layout.filler += " colspan=\"";
                appendInt(layout.filler, before);
                layout.filler += '"';
            }
            layout.filler += "></td>";
        }
    }
    int32_t left = def.left;
    const int count = def.cellCount;
    // The layout is reused from row to row, and only cells that end an element set this flag
    // below, so old ones must go first.
    layout.closes.fill(false);
    for (int c = 0; c < count; ++c) {
        const TableCell &cell = def.cells[static_cast<size_t>(c)];
        layout.startTag[static_cast<size_t>(c)].clear();
        if (covered[static_cast<size_t>(c)]) {
            layout.role[static_cast<size_t>(c)] = CellRole::Covered;
            left = cell.rightBoundary;
            continue;
        }
        // A cell merged into the one before joins its element; one with
        // nothing before it to join is a cell of its own.
        if ((cell.flags & conv::kCellMerged) && c > 0 &&
            layout.role[static_cast<size_t>(c - 1)] != CellRole::Own &&
            layout.role[static_cast<size_t>(c - 1)] != CellRole::Joined) {
            // The cell before lies under a merge from above and has no element in this row to
            // join. Moving left past this cell keeps the next one's colspan and width right.
            layout.role[static_cast<size_t>(c)] = CellRole::Covered;
            left = cell.rightBoundary;
            continue;
        }
        if ((cell.flags & conv::kCellMerged) && c > 0) {
            layout.role[static_cast<size_t>(c)] = CellRole::Joined;
            continue;
        }
        layout.role[static_cast<size_t>(c)] = CellRole::Own;
        int last = c;
        while (last + 1 < count && (def.cells[static_cast<size_t>(last + 1)].flags & conv::kCellMerged) &&
               !covered[static_cast<size_t>(last + 1)])
            ++last;
        int32_t right = def.cells[static_cast<size_t>(last)].rightBoundary;
        // Both edges can fall in the same grid column, which gives 0, so the span is held at 1.
        // With the grid above, a cell from 1000 to 4000 spans 3 - 1 = 2 columns.
        int colspan = std::max(columnsUpTo(grid, right) - columnsUpTo(grid, left), 1);
        uint32_t rowspan = (cell.flags & conv::kCellVMergeFirst)
                               ? rowspans[firstSlots[static_cast<size_t>(c)]]
                               : 1;
        std::string &tag = layout.startTag[static_cast<size_t>(c)];
        tag = "<td";
        if (colspan > 1) {
            tag += " colspan=\"";
            appendInt(tag, colspan);
            tag += '"';
        }
        if (rowspan > 1) {
            tag += " rowspan=\"";
            appendInt(tag, rowspan);
            tag += '"';
        }
        scratch.clear();
        // The cell's width holds its padding on both sides.
        const int64_t gap = def.gap > 0 ? def.gap : 0;
        // Worked in 64 bits because the edges may be far apart. From 0 to 2880 with a gap of 108
        // this leaves 2664 twips, written as 133.2pt; when the padding uses up the cell, no width
        // is written.
        const int64_t width = int64_t{right} - left - 2 * gap;
        if (width > 0) {
            scratch += "width:";
            appendPoints(scratch, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)));
            scratch += ';';
        }
        if (def.gap > 0) {
            scratch += "padding:0 ";
            appendPoints(scratch, def.gap);
            scratch += ';';
        }
        if (cell.flags & conv::kCellHasBorders) scratch += kCellBorder;
        if ((cell.shading & 0xFF000000u) == 0 && cell.shading != conv::kNoBackground) {
            scratch += "background-color:";
            appendColour(scratch, cell.shading);
            scratch += ';';
        }
        if (cell.flags & conv::kCellVAlignCentre) scratch += "vertical-align:middle;";
        else if (cell.flags & conv::kCellVAlignBottom) scratch += "vertical-align:bottom;";
        if (!scratch.empty()) {
            // Each declaration above ends in a semicolon, so this drops just the last separator.
            scratch.pop_back();
            tag += " style=\"";
            tag += scratch;
            tag += '"';
        }
        tag += '>';
        layout.closes[static_cast<size_t>(last)] = true;
        left = right;
    }
}

} // namespace qvsdm::html::tables
