// What an input file is, from its first bytes (and, for a zip or a compound
// file that can be read anywhere, from its directory): the converter reads
// RTF, possibly gzip-compressed, and tells the user what anything else looks
// like.  Each kind a reader half may one day take (DOCX first) has its own
// value, so the tool can dispatch on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qvsdm::convert {

enum class InputKind {
    Empty,       // no bytes at all
    Rtf,         // "{" after a UTF-8 byte-order mark and white space: the RTF reader decides
    Gzip,        // gzip-compressed: classify what it expands to
    Docx,        // a zip holding word/document.xml or a main document's relationships
    Zip,         // any other zip (XLSX, OpenDocument, an archive)
    WordBinary,  // a Word 97-2003 document: a compound file with a WordDocument stream
    OleCompound, // any other compound file (old Excel or PowerPoint, an MSG mail)
    Pdf,
    Html,
    PlainText,   // UTF-8 or UTF-16 text
    Binary,      // none of the above
};

// How many bytes the classification looks at (fewer only when the input
// is shorter).
constexpr size_t kClassifiedHeadBytes = 8192;

// A file that can be read at any offset (a regular file): lets a zip's
// central directory or a compound file's directory be read wherever it lies.
class RandomAccess {
public:
    virtual ~RandomAccess() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly buffer.size() bytes at offset; false when it cannot.
    virtual bool readAt(uint64_t offset, std::span<uint8_t> buffer) = 0;
};

// head: the input's first bytes (kClassifiedHeadBytes, or the whole input
// when it is shorter).  file: the same input read anywhere, or null (a pipe).
InputKind classifyInput(std::span<const uint8_t> head, RandomAccess *file);

// "a DOCX document (a zip holding word/document.xml)", "plain text", ...
std::string describeInputKind(InputKind kind);

} // namespace qvsdm::convert
