// Old-style drawing objects (\do: lines, rectangles, text boxes, groups of
// them) and the text boxes of shapes.  Of a drawing only a text box's text
// is content: it is put where the object is anchored, as paragraphs of its
// own, in document order (which is the order word processors give them when
// they show a page as one flow).
#include "rtf/rtf_reader_state.h"

#include <algorithm>

namespace qvsdm::rtf {
using K = Keyword;

bool RtfReader::State::drawingWord(Keyword keyword, int32_t value) {
    switch (keyword) {
    // The frame: a shape's own (not those of the shapes in a group), a
    // drawing object's.
    case K::kShpleft: case K::kShptop: case K::kShpright: case K::kShpbottom:
        if (shapeDepth == 0 || depth != shapeDepth + 1) return true;
        (keyword == K::kShpleft  ? shapeFrame.left
         : keyword == K::kShptop ? shapeFrame.top
         : keyword == K::kShpright ? shapeFrame.right
                                   : shapeFrame.bottom) = value;
        return true;
    case K::kDpx: case K::kDpy: case K::kDpxsize: case K::kDpysize:
        if (cur().destination != Destination::Drawing) return true;
        (keyword == K::kDpx   ? drawingFrame.left
         : keyword == K::kDpy ? drawingFrame.top
         : keyword == K::kDpxsize ? drawingFrame.right
                                  : drawingFrame.bottom) = value;
        drawingFrame.sized = true;
        return true;
    case K::kDo:
        // A drawing in a destination that is no text (a shape's
        // instructions, a style) is no content.
        if (cur().destination != Destination::Body && cur().destination != Destination::Drawing) {
            skipGroup();
            return true;
        }
        drawingFrame = TextBoxFrame{}; // each object of a group has its own
        beginDestination(Destination::Drawing);
        return true;
    case K::kDptxbxtext:
        if (cur().destination != Destination::Drawing || textBoxDepth != 0) {
            skipGroup();
            return true;
        }
        beginTextBox(convention::kTextBoxDrawingObject);
        textBoxEndDepth = cur().destinationDepth; // its position follows its text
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

void RtfReader::State::beginTextBox(int32_t source) {
    // The anchor paragraph ends before the box; its table cell holds the box.
    const int anchorDepth = ctx().open ? ctx().depth : cur().para.tableDepth;
    endParagraph();
    if (textBoxSource != 0) putTextBoxEnd(); // another box of the same drawing
    textBoxTableDepth = anchorDepth;
    textBoxSource = source;
    convention::TextBoxEvent event{};
    event.kind = convention::kEventTextBoxBegin;
    event.a = source;
    out.put(convention::kStructureRecord, &event, sizeof event);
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
    if (textBoxEndDepth == 0) putTextBoxEnd(); // a drawing object's waits for its position
}

void RtfReader::State::putTextBoxEnd() {
    if (textBoxSource == 0) return;
    const TextBoxFrame &frame =
        textBoxSource == convention::kTextBoxShape ? shapeFrame : drawingFrame;
    convention::TextBoxEvent event{};
    event.kind = convention::kEventTextBoxEnd;
    event.a = textBoxSource;
    event.left = frame.left;
    event.top = frame.top;
    event.width = frame.sized ? frame.right : std::max(frame.right - frame.left, 0);
    event.height = frame.sized ? frame.bottom : std::max(frame.bottom - frame.top, 0);
    out.put(convention::kStructureRecord, &event, sizeof event);
    textBoxSource = 0;
    textBoxEndDepth = 0;
}

} // namespace qvsdm::rtf
