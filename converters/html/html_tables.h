// The HTML writer's table rows and grid: a row's definition as the writer
// stores it (with a WideRow's whole values), the vertical merges followed
// through the rows, and how one row's cells are laid out on the table's
// column grid.  Internal to the writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/record_convention.h"

namespace qvsdm::html::tables {
namespace conv = qvsdm::convention;

// A row's definition as the writer keeps it: the RowDefinition of a row
// event, with the values a WideRow event gives whole (a table wider than
// 32767 twips).  Laid out without padding: it is stored as bytes.
struct TableCell {
    int32_t rightBoundary = 0;
    uint32_t shading = conv::kNoBackground;
    uint8_t flags = 0;
    uint8_t reserved[3] = {};
};
struct TableRow {
    int32_t left = 0;
    int32_t gap = 0;
    int32_t height = 0;
    int16_t cellCount = 0;
    uint8_t flags = 0;
    uint8_t reserved = 0;
    std::array<TableCell, conv::kMaxRowCells> cells{};
};
static_assert(sizeof(TableCell) == 12 && sizeof(TableRow) == 16 + 12 * conv::kMaxRowCells);

// The vertical merges a table has open: each one's boundary and the slot
// that counts its rows.
struct VerticalMerges {
    std::vector<std::pair<int32_t, size_t>> open;
    size_t nextSlot = 0;
};

// How one cell of a row is written.
enum class CellRole : uint8_t { Own, Joined, Covered };
struct RowLayout {
    std::array<CellRole, conv::kMaxRowCells> role{};
    std::array<bool, conv::kMaxRowCells> closes{}; // the last cell of its element
    std::array<std::string, conv::kMaxRowCells> startTag{};
    std::string filler; // an empty cell for the columns left of the row
};

TableRow tableRowOf(const conv::RowDefinition &def);
// The WideRow's whole values where they agree with the cut ones.
void widen(TableRow &row, const conv::WideRow &wide);

// Follows the vertical merges open at each boundary through one row.
// covered[c] says whether cell c lies under a merge begun above; with
// rowspans, each merge's first cell gets a slot there that counts its
// rows.  The same walk runs when the rows arrive (counting) and when
// they are written (reading the counts), so both agree on every cell.
void trackVerticalMerges(VerticalMerges &merges, const TableRow &def,
                         std::vector<uint32_t> *rowspans, std::span<bool> covered = {},
                         std::span<size_t> firstSlots = {});

// The columns that end at or before position (a column ends at the
// boundaries from its first one to the writer's kColumnSnap beyond).
int columnsUpTo(const std::vector<int32_t> &grid, int32_t position);

// Each cell's role and start tag in one row; scratch is working space.
void layOutRow(RowLayout &layout, const TableRow &def, const std::vector<int32_t> &grid,
               std::span<const bool> covered, std::span<const size_t> firstSlots,
               const std::vector<uint32_t> &rowspans, std::string &scratch);

} // namespace qvsdm::html::tables
