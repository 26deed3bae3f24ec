#include "convert/input_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace qvsdm::convert {
namespace {

using Bytes = std::span<const uint8_t>;

uint32_t little(Bytes bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i)
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

bool startsWith(Bytes bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The bytes after a UTF-8 byte-order mark and leading white space.
Bytes afterSpace(Bytes bytes) {
    if (startsWith(bytes, "\xEF\xBB\xBF")) bytes = bytes.subspan(3);
    while (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' ||
                              bytes[0] == '\n' || bytes[0] == '\f'))
        bytes = bytes.subspan(1);
    return bytes;
}

// ------------------------------------------------------------------ zip

// A part name that only a word-processing package has: the main document,
// or the relationships of a part in word/ (the main document's among them,
// whatever it is called).
bool isWordPartName(std::string_view name) {
    if (name == "word/document.xml") return true;
    return name.starts_with("word/_rels/") && name.ends_with(".xml.rels");
}

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
// The central directory read to find the names: enough for tens of
// thousands of parts, and no more memory than that whatever the file says.
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;

// The names in the central directory; nothing when it cannot be found.
std::optional<bool> zipDirectoryHasWordPart(RandomAccess &file) {
    const uint64_t size = file.size();
    constexpr uint64_t kEndRecord = 22;
    if (size < kEndRecord) return std::nullopt;
    // The end record lies in the last 22 bytes plus a comment of up to 64 KiB.
    const uint64_t tail = std::min<uint64_t>(size, kEndRecord + 0xFFFF);
    std::vector<uint8_t> end(static_cast<size_t>(tail));
    if (!file.readAt(size - tail, end)) return std::nullopt;
    for (size_t at = end.size() - kEndRecord + 1; at-- > 0;) {
        if (little(end, at, 4) != kEndOfDirectory) continue;
        const uint32_t directorySize = little(end, at + 12, 4);
        const uint32_t directoryOffset = little(end, at + 16, 4);
        if (directorySize > kMaxDirectoryBytes ||
            static_cast<uint64_t>(directoryOffset) + directorySize > size)
            return std::nullopt; // a zip64 file, or a damaged one
        std::vector<uint8_t> directory(directorySize);
        if (!file.readAt(directoryOffset, directory)) return std::nullopt;
        const Bytes entries(directory);
        bool sawEntry = false;
        for (size_t entry = 0; entry + 46 <= entries.size();) {
            if (little(entries, entry, 4) != kCentralHeader) break;
            sawEntry = true;
            const size_t nameLength = little(entries, entry + 28, 2);
            const size_t skip = little(entries, entry + 30, 2) + little(entries, entry + 32, 2);
            if (entry + 46 + nameLength > entries.size()) break;
            const std::string_view name(reinterpret_cast<const char *>(entries.data() + entry + 46),
                                        nameLength);
            if (isWordPartName(name)) return true;
            entry += 46 + nameLength + skip;
        }
        if (sawEntry) return false;
        return std::nullopt;
    }
    return std::nullopt;
}

// Without the directory (a pipe): the names of the local headers that lie
// in the head.  Each signature found is tried, since a header whose sizes
// follow its data cannot be stepped over.
bool localHeadersHaveWordPart(Bytes head) {
    for (size_t at = 0; at + 30 <= head.size(); ++at) {
        if (little(head, at, 4) != kLocalHeader) continue;
        const size_t nameLength = little(head, at + 26, 2);
        if (at + 30 + nameLength > head.size()) break;
        const std::string_view name(reinterpret_cast<const char *>(head.data() + at + 30),
                                    nameLength);
        if (isWordPartName(name)) return true;
    }
    return false;
}

InputKind classifyZip(Bytes head, RandomAccess *file) {
    if (file) {
        if (const auto found = zipDirectoryHasWordPart(*file))
            return *found ? InputKind::Docx : InputKind::Zip;
    }
    return localHeadersHaveWordPart(head) ? InputKind::Docx : InputKind::Zip;
}

// ------------------------------------------------------------------ compound files

constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The first sector of the directory names the streams; a Word document's
// main stream is "WordDocument", among the first entries.
InputKind classifyCompound(Bytes head, RandomAccess *file) {
    const uint32_t shift = little(head, 0x1E, 2);
    if (shift != 9 && shift != 12) return InputKind::OleCompound;
    const uint64_t sectorSize = uint64_t{1} << shift;
    const uint64_t firstDirectorySector = little(head, 0x30, 4);
    if (firstDirectorySector >= 0xFFFFFFFA) return InputKind::OleCompound;
    const uint64_t offset = (firstDirectorySector + 1) * sectorSize;
    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    if (offset + sectorSize <= head.size()) {
        std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(offset), sectorSize, sector.begin());
    } else if (!file || offset + sectorSize > file->size() || !file->readAt(offset, sector)) {
        return InputKind::OleCompound;
    }
    constexpr std::u16string_view kWordStream = u"WordDocument";
    for (size_t entry = 0; entry + 128 <= sector.size(); entry += 128) {
        const size_t nameBytes = little(sector, entry + 0x40, 2);
        if (nameBytes != (kWordStream.size() + 1) * 2) continue;
        bool same = true;
        for (size_t i = 0; i < kWordStream.size() && same; ++i)
            same = little(sector, entry + 2 * i, 2) == kWordStream[i];
        if (same) return InputKind::WordBinary;
    }
    return InputKind::OleCompound;
}

// ------------------------------------------------------------------ text

bool looksLikeHtml(Bytes start) {
    std::string lower;
    for (size_t i = 0; i < start.size() && i < 1024; ++i)
        lower += static_cast<char>(std::tolower(start[i]));
    if (!lower.starts_with("<")) return false;
    return lower.starts_with("<!doctype html") || lower.find("<html") != std::string::npos ||
           lower.starts_with("<head") || lower.starts_with("<body");
}

// Well-formed UTF-8 (a sequence cut off by the head's end allowed) with no
// control characters but the usual white space.
bool looksLikeText(Bytes bytes, bool wholeInput) {
    if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) return true; // UTF-16
    for (size_t at = 0; at < bytes.size();) {
        const uint8_t lead = bytes[at];
        if (lead < 0x80) {
            if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r' && lead != '\f' &&
                lead != 0x1A) // a DOS end-of-file mark
                return false;
            if (lead == 0x7F) return false;
            ++at;
            continue;
        }
        const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                                                             : 0;
        if (length == 0) return false;
        if (at + length > bytes.size()) return !wholeInput;
        for (size_t i = 1; i < length; ++i)
            if ((bytes[at + i] & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// Text in a one-byte code page (Latin-1, Windows-1252): no NUL, and
// control characters other than white space at most one in a hundred.
bool looksLikeLegacyText(Bytes bytes) {
    size_t controls = 0;
    for (const uint8_t byte : bytes) {
        if (byte == 0) return false;
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') ||
            byte == 0x7F)
            ++controls;
    }
    return controls * 100 <= bytes.size();
}

} // namespace

InputKind classifyInput(std::span<const uint8_t> head, RandomAccess *file) {
    if (head.empty()) return InputKind::Empty;
    if (startsWith(head, "\x1F\x8B")) return InputKind::Gzip;
    if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06"))
        return classifyZip(head, file);
    if (startsWith(head, kCompoundSignature)) return classifyCompound(head, file);
    if (startsWith(head, "%PDF-")) return InputKind::Pdf;
    const Bytes start = afterSpace(head);
    if (!start.empty() && start[0] == '{') return InputKind::Rtf;
    if (looksLikeHtml(start)) return InputKind::Html;
    if (looksLikeText(head, head.size() < kClassifiedHeadBytes) || looksLikeLegacyText(head))
        return InputKind::PlainText;
    return InputKind::Binary;
}

std::string describeInputKind(InputKind kind) {
    switch (kind) {
    case InputKind::Empty: return "empty";
    case InputKind::Rtf: return "RTF";
    case InputKind::Gzip: return "gzip-compressed data";
    case InputKind::Docx: return "a DOCX document (a zip holding a Word main document)";
    case InputKind::Zip: return "a zip archive";
    case InputKind::WordBinary: return "a Word 97-2003 document (.doc)";
    case InputKind::OleCompound: return "an OLE compound file (not a Word document)";
    case InputKind::Pdf: return "a PDF document";
    case InputKind::Html: return "an HTML page";
    case InputKind::PlainText: return "plain text";
    case InputKind::Binary: return "binary data";
    }
    return "unknown";
}

} // namespace qvsdm::convert
