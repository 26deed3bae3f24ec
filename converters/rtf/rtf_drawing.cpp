// Old-style drawing objects (\do: lines, rectangles, text boxes, groups of
// them) and the text boxes of shapes.  Of a drawing only a text box's text
// is content: it is put where the object is anchored, as paragraphs of its
// own, in document order (which is the order word processors give them when
// they show a page as one flow).
#include "rtf/rtf_reader_state.h"

namespace qvsdm::rtf {
using K = Keyword;

bool RtfReader::State::drawingWord(Keyword keyword) {
    switch (keyword) {
    case K::kDo:
        // A drawing in a destination that is no text (a shape's
        // instructions, a style) is no content.
        if (cur().destination != Destination::Body && cur().destination != Destination::Drawing) {
            skipGroup();
            return true;
        }
        beginDestination(Destination::Drawing);
        return true;
    case K::kDptxbxtext:
        if (cur().destination != Destination::Drawing || textBoxDepth != 0) {
            skipGroup();
            return true;
        }
        beginTextBox();
        textBoxDepth = depth;
        beginDestination(Destination::Body);
        return true;
    case K::kCell:
    case K::kNestcell:
    case K::kRow:
    case K::kNestrow:
        // In a box anchored in a cell, the box's own cells end paragraphs
        // and its rows nothing: they must not end the anchor's cell or row.
        if (textBoxTableDepth <= 0 || cur().destination != Destination::Body) return false;
        if (keyword == K::kCell || keyword == K::kNestcell) paragraphMark();
        return true;
    case K::kTrowd:
    case K::kCellx:
        // Nor may its row definitions change the anchor's row.
        return textBoxTableDepth > 0;
    default: return false;
    }
}

void RtfReader::State::beginTextBox() {
    // The anchor paragraph ends before the box; its table cell holds the box.
    const int anchorDepth = ctx().open ? ctx().depth : cur().para.tableDepth;
    endParagraph();
    textBoxTableDepth = anchorDepth;
    // A box is a text of its own: it starts from the defaults, not from the
    // anchor paragraph's properties.
    GroupState &state = mut();
    state.para = ParaProps{};
    state.paraStyle = 0;
    state.chars = CharProps{};
    state.charStyle = -1;
    state.scriptFonts = ScriptFonts{};
}

void RtfReader::State::endTextBox() {
    // The box's last paragraph ends with the box, in its own format.
    endParagraph();
    textBoxTableDepth = -1;
    afterTextBox = true;
}

} // namespace qvsdm::rtf
