// Additions to the record convention that the DOCX reader half needs (see
// the "DOCX reader" section of docs/record-convention.md).  Writers that do
// not know these values ignore them.
#pragma once

#include "common/record_convention.h"

namespace qvsdm::convention {

// A paragraph's outline level is the convention's own kEventOutlineLevel
// (record_convention.h), which the DOCX reader puts from w:outlineLvl.

// Picture kinds beyond the ones RTF carries.
constexpr PictureKind kPictureGif = static_cast<PictureKind>(6);
constexpr PictureKind kPictureSvg = static_cast<PictureKind>(7);

} // namespace qvsdm::convention
