// Embedded documents (w:altChunk): an HTML, RTF or plain-text part that a
// word processor shows in place.  The reader puts their text, paragraph by
// paragraph, in the document's default paragraph style; formatting, tables
// and pictures of the embedded document are not carried.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvsdm::docx {

enum class ChunkKind { Html, Rtf, Text, Unknown };

// The kind from a part's content type, else from its first bytes.
ChunkKind chunkKindOf(std::string_view contentType, std::string_view bytes);
// The chunk's paragraphs as UTF-8 text (tabs as 0x09), at most maxParagraphs.
std::vector<std::string> chunkParagraphs(std::string_view bytes, ChunkKind kind,
                                         size_t maxParagraphs = 100000);

} // namespace qvsdm::docx
