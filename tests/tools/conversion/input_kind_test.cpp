// What an input is, from its first bytes and, for a zip or a compound file
// read anywhere, from its directory.
#include "convert/input_kind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qvsdm::convert {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

void put(Bytes &bytes, size_t at, uint32_t value, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

class MemoryFile final : public RandomAccess {
public:
    explicit MemoryFile(const Bytes &bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool readAt(uint64_t offset, std::span<uint8_t> buffer) override {
        if (offset + buffer.size() > bytes_.size()) return false;
        std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
        return true;
    }

private:
    const Bytes &bytes_;
};

// A stored zip: local headers, then the central directory and its end.
Bytes zipOf(const std::vector<std::pair<std::string, size_t>> &entries) {
    Bytes zip;
    std::vector<size_t> offsets;
    for (const auto &[name, size] : entries) {
        offsets.push_back(zip.size());
        const size_t at = zip.size();
        put(zip, at, 0x04034b50, 4);
        put(zip, at + 18, static_cast<uint32_t>(size), 4);
        put(zip, at + 22, static_cast<uint32_t>(size), 4);
        put(zip, at + 26, static_cast<uint32_t>(name.size()), 2);
        put(zip, at + 28, 0, 2); // no extra field: the header is 30 bytes
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), size, 'x');
    }
    const size_t directory = zip.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string &name = entries[i].first;
        const size_t at = zip.size();
        put(zip, at, 0x02014b50, 4);
        put(zip, at + 28, static_cast<uint32_t>(name.size()), 2);
        put(zip, at + 42, static_cast<uint32_t>(offsets[i]), 4); // the header is 46 bytes
        zip.insert(zip.end(), name.begin(), name.end());
    }
    const size_t end = zip.size();
    put(zip, end, 0x06054b50, 4);
    put(zip, end + 8, static_cast<uint32_t>(entries.size()), 2);
    put(zip, end + 10, static_cast<uint32_t>(entries.size()), 2);
    put(zip, end + 12, static_cast<uint32_t>(end - directory), 4);
    put(zip, end + 16, static_cast<uint32_t>(directory), 4);
    put(zip, end + 20, 0, 2);
    return zip;
}

InputKind classify(const Bytes &file, bool seekable) {
    const size_t headSize = std::min(file.size(), kClassifiedHeadBytes);
    const std::span<const uint8_t> head(file.data(), headSize);
    MemoryFile random(file);
    return classifyInput(head, seekable ? &random : nullptr);
}

TEST(InputKind, FirstBytes) {
    const struct {
        std::string bytes;
        InputKind kind;
    } cases[] = {
        {"", InputKind::Empty},
        {"{\\rtf1\\ansi Hello}", InputKind::Rtf},
        {"\xEF\xBB\xBF \r\n{\\pard fragment}", InputKind::Rtf},
        {"\x1F\x8B\x08\x00", InputKind::Gzip},
        {"%PDF-1.7\n", InputKind::Pdf},
        {"  <!DOCTYPE HTML>\n<html>", InputKind::Html},
        {"<p>no html element</p>", InputKind::PlainText},
        {"Hello, world.\n", InputKind::PlainText},
        {"Caf\xE9 au lait\r\n", InputKind::PlainText},
        {"\xFF\xFEH\0i\0", InputKind::PlainText},
        {std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), InputKind::Binary},
    };
    for (const auto &c : cases) EXPECT_EQ(classify(bytesOf(c.bytes), false), c.kind) << c.bytes;
}

TEST(InputKind, ZipsByTheirPartNames) {
    // The word part lies beyond the head: only the central directory tells.
    const Bytes docx = zipOf({{"[Content_Types].xml", 10}, {"docProps/app.xml", 20000},
                              {"word/document.xml", 100}});
    EXPECT_EQ(classify(docx, true), InputKind::Docx);
    EXPECT_EQ(classify(docx, false), InputKind::Zip) << "through a pipe the head cannot tell";
    // A main document under another name: its relationships part tells.
    const Bytes renamed = zipOf({{"[Content_Types].xml", 10}, {"word/document2.xml", 50},
                                 {"word/_rels/document2.xml.rels", 10}});
    EXPECT_EQ(classify(renamed, true), InputKind::Docx);
    EXPECT_EQ(classify(renamed, false), InputKind::Docx);
    const Bytes workbook = zipOf({{"[Content_Types].xml", 10}, {"xl/workbook.xml", 10}});
    EXPECT_EQ(classify(workbook, true), InputKind::Zip);
    // A directory the end record misplaces: the local headers still tell.
    Bytes damaged = renamed;
    put(damaged, damaged.size() - 6, 0x7FFFFFFF, 4);
    EXPECT_EQ(classify(damaged, true), InputKind::Docx);
}

// A compound file whose first directory sector lies at sector 'at' (of 512
// bytes) and names the streams given.
Bytes compoundOf(uint32_t at, const std::vector<std::u16string> &streams) {
    Bytes file(512 * (at + 2), 0);
    std::memcpy(file.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put(file, 0x1E, 9, 2);
    put(file, 0x30, at, 4);
    size_t entry = 512 * (at + 1);
    for (const std::u16string &name : streams) {
        for (size_t i = 0; i < name.size(); ++i) put(file, entry + 2 * i, name[i], 2);
        put(file, entry + 0x40, static_cast<uint32_t>((name.size() + 1) * 2), 2);
        entry += 128;
    }
    return file;
}

TEST(InputKind, CompoundFilesByTheirStreams) {
    EXPECT_EQ(classify(compoundOf(0, {u"Root Entry", u"WordDocument"}), false), InputKind::WordBinary);
    EXPECT_EQ(classify(compoundOf(0, {u"Root Entry", u"Workbook"}), false), InputKind::OleCompound);
    // A directory beyond the head is read where the file can be read anywhere.
    const Bytes far = compoundOf(40, {u"Root Entry", u"WordDocument"});
    EXPECT_EQ(classify(far, true), InputKind::WordBinary);
    EXPECT_EQ(classify(far, false), InputKind::OleCompound);
}

} // namespace
} // namespace qvsdm::convert
