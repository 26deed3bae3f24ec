// Tables: rows are defined by \trowd ... \cellx and filled by paragraphs with
// \intbl (\itapN when nested); the reader puts table begin, row begin, cell
// end, row end and table end around those paragraphs, by depth.
#include "rtf/rtf_reader_state.h"

#include <algorithm>

namespace qvsdm::rtf {
namespace cv = qvsdm::convention;
using K = Keyword;

namespace {
uint32_t shadingColour(int32_t shading) {
    // A grey as dark as the shading's percentage.
    const int32_t level = 255 - std::clamp(shading, 0, 10000) * 255 / 10000;
    const auto grey = static_cast<uint32_t>(level);
    return (grey << 16) | (grey << 8) | grey;
}
} // namespace

int RtfReader::State::rowDefinitionDepth() const {
    if (cur().destination == Destination::NestTableProps)
        return std::clamp<int>(cur().para.tableDepth, 2, kMaxTableDepth);
    return 1;
}

TableLevel &RtfReader::State::tableBeingDefined() {
    return ctx().tables.levels[static_cast<size_t>(rowDefinitionDepth())];
}

cv::RowDefinition &RtfReader::State::rowBeingDefined() { return tableBeingDefined().row; }

void RtfReader::State::putRowEvent(cv::EventKind kind, int level, const TableLevel &table) {
    out.putRow(kind, level, table.row);
    if (!table.wideNeeded) return;
    cv::StructureEvent event{};
    event.kind = cv::kEventWideRow;
    event.depth = static_cast<int16_t>(level);
    event.a = kind;
    event.wideRow = table.wide;
    out.putStructure(event);
}

namespace {
// A row value as the 16-bit definition holds it (the caller keeps it whole
// beside: the packed fields take no reference).
int16_t rowValue(int32_t value, bool &wideNeeded) {
    const int16_t cut = clampToWord(value);
    if (cut != value) wideNeeded = true;
    return cut;
}
} // namespace

bool RtfReader::State::tableWord(Keyword keyword, bool, int32_t value) {
    switch (keyword) {
    case K::kTrowd: {
        TableLevel &table = tableBeingDefined();
        table.row = cv::RowDefinition{};
        table.wide = cv::WideRow{};
        table.wideNeeded = false;
        pendingCell = PendingCell{};
        if (rowDefinitionDepth() == 1 && !ctx().open) rowDefinedWithoutParagraph = true;
        return true;
    }
    case K::kTrleft: {
        TableLevel &table = tableBeingDefined();
        table.row.left = rowValue(value, table.wideNeeded);
        table.wide.left = value;
        return true;
    }
    case K::kTrgaph: {
        TableLevel &table = tableBeingDefined();
        table.row.gap = rowValue(value, table.wideNeeded);
        table.wide.gap = value;
        return true;
    }
    case K::kTrrh: {
        TableLevel &table = tableBeingDefined();
        table.row.height = rowValue(value, table.wideNeeded);
        table.wide.height = value;
        return true;
    }
    case K::kTrhdr: rowBeingDefined().flags |= cv::kRowHeader; return true;
    case K::kTrkeep: rowBeingDefined().flags |= cv::kRowKeep; return true;
    case K::kTrqc:
        rowBeingDefined().flags = static_cast<uint8_t>((rowBeingDefined().flags & ~cv::kRowRight) | cv::kRowCentred);
        return true;
    case K::kTrqr:
        rowBeingDefined().flags = static_cast<uint8_t>((rowBeingDefined().flags & ~cv::kRowCentred) | cv::kRowRight);
        return true;
    case K::kTrql:
        rowBeingDefined().flags = static_cast<uint8_t>(rowBeingDefined().flags & ~(cv::kRowCentred | cv::kRowRight));
        return true;
    case K::kClmgf: pendingCell.flags |= cv::kCellMergeFirst; return true;
    case K::kClmrg: pendingCell.flags |= cv::kCellMerged; return true;
    case K::kClvmgf: pendingCell.flags |= cv::kCellVMergeFirst; return true;
    case K::kClvmrg: pendingCell.flags |= cv::kCellVMerged; return true;
    case K::kClvertalc:
        pendingCell.flags = static_cast<uint8_t>((pendingCell.flags & ~cv::kCellVAlignBottom) | cv::kCellVAlignCentre);
        return true;
    case K::kClvertalb:
        pendingCell.flags = static_cast<uint8_t>((pendingCell.flags & ~cv::kCellVAlignCentre) | cv::kCellVAlignBottom);
        return true;
    case K::kClvertalt:
        pendingCell.flags = static_cast<uint8_t>(pendingCell.flags & ~(cv::kCellVAlignCentre | cv::kCellVAlignBottom));
        return true;
    case K::kClbrdrt: case K::kClbrdrb: case K::kClbrdrl: case K::kClbrdrr:
        pendingCell.flags |= cv::kCellHasBorders;
        return true;
    case K::kClcbpat: pendingCell.patternColour = value; return true;
    case K::kClshdng: pendingCell.shading = value; return true;
    case K::kCellx: {
        TableLevel &table = tableBeingDefined();
        cv::RowDefinition &row = table.row;
        if (row.cellCount >= cv::kMaxRowCells) {
            // The row's cells all come out, each with its text; a cell past
            // the definition has no width, and no look of its own: only
            // when it had one is anything lost.
            const bool hadLook = pendingCell.flags != 0 || pendingCell.patternColour > 0 ||
                                 pendingCell.shading > 0;
            if (hadLook)
                warnOnce(warnedCellLook, tokenOffset, true,
                         "a row of more than 66 cells: the borders, shading, merges and vertical "
                         "alignment of the cells beyond are dropped (their text is kept)");
            else
                warnOnce(warnedCells, tokenOffset, false,
                         "a row of more than 66 cells: the cells beyond keep their text but not their widths");
            pendingCell = PendingCell{};
            return true;
        }
        const auto index = static_cast<size_t>(row.cellCount);
        cv::CellDefinition &cell = row.cells[row.cellCount++];
        cell.rightBoundary = rowValue(value, table.wideNeeded);
        table.wide.rightBoundaries[index] = value;
        cell.flags = pendingCell.flags;
        cell.shading = cv::kNoBackground;
        if (pendingCell.patternColour > 0)
            cell.shading = colourAt(pendingCell.patternColour, cv::kNoBackground);
        else if (pendingCell.shading > 0)
            cell.shading = shadingColour(pendingCell.shading);
        pendingCell = PendingCell{};
        return true;
    }
    default: return false;
    }
}

void RtfReader::State::openTablesFor(int tableDepth) {
    TableStack &tables = ctx().tables;
    for (int level = 1; level <= tableDepth; ++level) {
        TableLevel &table = tables.levels[static_cast<size_t>(level)];
        if (!table.tableOpen) {
            out.putEvent(cv::kEventTableBegin, level);
            table.tableOpen = true;
            table.rowOpen = false;
        }
        if (!table.rowOpen) {
            putRowEvent(cv::kEventRowBegin, level, table);
            table.rowOpen = true;
        }
    }
    tables.openDepth = std::max(tables.openDepth, tableDepth);
}

void RtfReader::State::closeTablesAbove(int tableDepth) {
    TableStack &tables = ctx().tables;
    for (int level = tables.openDepth; level > tableDepth; --level) {
        TableLevel &table = tables.levels[static_cast<size_t>(level)];
        if (table.rowOpen) {
            // A row left without its end: end it as it was defined.
            putRowEvent(cv::kEventRowEnd, level, table);
            table.rowOpen = false;
        }
        if (table.tableOpen) {
            out.putEvent(cv::kEventTableEnd, level);
            table.tableOpen = false;
        }
    }
    tables.openDepth = std::min(tables.openDepth, tableDepth);
}

void RtfReader::State::cellEnd(bool nested) {
    const int tableDepth =
        nested ? std::clamp<int>(cur().para.tableDepth, 2, kMaxTableDepth) : 1;
    ParagraphContext &c = ctx();
    if (c.open && c.depth != tableDepth) {
        // The paragraph was put at another depth: it ends as it is.
        endParagraph();
    }
    if (!c.open) beginParagraph(tableDepth);
    // The cell's paragraph is at the cell's depth, whatever \itap said.
    c.depth = tableDepth;
    endParagraph();
    out.putEvent(cv::kEventCellEnd, tableDepth);
}

void RtfReader::State::rowEnd(bool nested) {
    const int tableDepth =
        nested ? std::clamp<int>(cur().para.tableDepth, 2, kMaxTableDepth) : 1;
    endParagraph(); // text after the last \cell
    closeTablesAbove(tableDepth);
    TableStack &tables = ctx().tables;
    TableLevel &table = tables.levels[static_cast<size_t>(tableDepth)];
    if (tableDepth == 1) rowDefinedWithoutParagraph = false;
    if (!table.rowOpen) return; // a \row with no cell
    putRowEvent(cv::kEventRowEnd, tableDepth, table);
    table.rowOpen = false;
}

} // namespace qvsdm::rtf
