// Additions to the record convention that the DOCX reader half needs (see
// the "DOCX reader" section of docs/record-convention.md).  Writers that do
// not know these values ignore them.
#pragma once

#include "common/record_convention.h"

namespace qvsdm::convention {

// A paragraph's outline level (a heading's level), in record 1200 right
// after the paragraph's start and before its text: a is the level 0..8
// (0 the top heading).  Paragraphs of body text have none.
constexpr EventKind kEventOutlineLevel = static_cast<EventKind>(70);

// Picture kinds beyond the ones RTF carries.
constexpr PictureKind kPictureGif = static_cast<PictureKind>(6);
constexpr PictureKind kPictureSvg = static_cast<PictureKind>(7);

} // namespace qvsdm::convention
