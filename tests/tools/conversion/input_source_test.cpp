// gzip input expanded as it is read: members end to end, damaged and cut
// data, the expansion limit, reads of any size; an input classified and
// replayed, and the reader its kind goes to.
#include "convert/input_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

namespace qvsdm::convert {
namespace {

std::vector<uint8_t> gzipOf(const std::string &text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, text.size()) + 64);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Expanded {
    std::string text;
    bool failed = false;
    std::string error;
};

Expanded expand(const std::vector<uint8_t> &compressed, size_t chunk,
                uint64_t limit = GzipSource::kDefaultLimit) {
    io::MemorySource source(compressed);
    GzipSource gzip(source, limit);
    Expanded result;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        const std::ptrdiff_t got = gzip.read(buffer);
        if (got < 0) {
            result.failed = true;
            result.error = gzip.error();
            break;
        }
        if (got == 0) break;
        result.text.append(buffer.begin(), buffer.begin() + got);
    }
    return result;
}

TEST(GzipSource, ExpandsMembersEndToEndInReadsOfAnySize) {
    std::string first = "{\\rtf1 ";
    for (int i = 0; i < 5000; ++i) first += "paragraph " + std::to_string(i) + "\\par ";
    const std::string second = "and a second member}";
    std::vector<uint8_t> both = gzipOf(first);
    const std::vector<uint8_t> more = gzipOf(second);
    both.insert(both.end(), more.begin(), more.end());
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
        const Expanded result = expand(both, chunk);
        EXPECT_FALSE(result.failed) << chunk << ": " << result.error;
        EXPECT_EQ(result.text, first + second) << chunk;
    }
}

TEST(GzipSource, DamagedCutAndOversizedData) {
    const std::string text(100000, 'a');
    const std::vector<uint8_t> whole = gzipOf(text);

    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const Expanded cutShort = expand(cut, 4096);
    EXPECT_TRUE(cutShort.failed);
    EXPECT_EQ(cutShort.error, "the gzip data is cut off");

    std::vector<uint8_t> damaged = whole;
    damaged[damaged.size() - 5] ^= 0xFF; // the length in the trailer
    const Expanded bad = expand(damaged, 4096);
    EXPECT_TRUE(bad.failed);
    EXPECT_TRUE(bad.error.starts_with("the gzip data is damaged")) << bad.error;

    // A small file that expands without end stops at the limit.
    const std::vector<uint8_t> bomb = gzipOf(std::string(3u << 20, '\0'));
    const Expanded limited = expand(bomb, 4096, uint64_t{1} << 20);
    EXPECT_TRUE(limited.failed);
    EXPECT_EQ(limited.error, "the gzip data expands to more than 1 MiB");
    EXPECT_LE(limited.text.size(), (1u << 20) + 4096u) << "it stops at the limit";
}

TEST(PrefixedSource, ReplaysTheHeadThenReadsOn) {
    const std::string text = "0123456789abcdef";
    io::MemorySource source(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()),
                                                     text.size()));
    auto head = readHead(source, 5);
    ASSERT_TRUE(head);
    EXPECT_EQ(std::string(head->begin(), head->end()), "01234");
    PrefixedSource whole(std::move(*head), source);
    std::string read;
    uint8_t buffer[3];
    for (std::ptrdiff_t got; (got = whole.read(buffer)) > 0;) read.append(buffer, buffer + got);
    EXPECT_EQ(read, text);
}

std::string readAll(io::ByteSource &source) {
    std::string read;
    uint8_t buffer[1000];
    for (std::ptrdiff_t got; (got = source.read(buffer)) > 0;) read.append(buffer, buffer + got);
    return read;
}

// A source whose every read fails.
class FailingSource final : public io::ByteSource {
public:
    std::ptrdiff_t read(std::span<uint8_t>) override { return -1; }
};

TEST(ClassifiedInput, ClassifiesPlainAndCompressedInputAndReplaysAllOfIt) {
    // Longer than the classified head, so the replay joins head and rest.
    std::string rtf = "{\\rtf1 ";
    for (int i = 0; i < 3000; ++i) rtf += "word " + std::to_string(i) + " ";
    rtf += "}";

    io::MemorySource plainBytes(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t *>(rtf.data()), rtf.size()));
    ClassifiedInput plain;
    ASSERT_EQ(plain.open(plainBytes, nullptr), ClassifiedInput::Opened::Ok);
    EXPECT_EQ(plain.kind(), InputKind::Rtf);
    EXPECT_FALSE(plain.compressed());
    EXPECT_EQ(plain.gzip(), nullptr);
    EXPECT_EQ(readAll(plain.source()), rtf);

    const std::vector<uint8_t> packed = gzipOf(rtf);
    io::MemorySource packedBytes(packed);
    ClassifiedInput compressed;
    ASSERT_EQ(compressed.open(packedBytes, nullptr), ClassifiedInput::Opened::Ok);
    EXPECT_EQ(compressed.kind(), InputKind::Rtf) << "classified by what it expands to";
    EXPECT_TRUE(compressed.compressed());
    ASSERT_NE(compressed.gzip(), nullptr);
    EXPECT_EQ(readAll(compressed.source()), rtf);

    const std::string words = "just some words\n";
    const std::vector<uint8_t> packedText = gzipOf(words);
    io::MemorySource packedTextBytes(packedText);
    ClassifiedInput text;
    ASSERT_EQ(text.open(packedTextBytes, nullptr), ClassifiedInput::Opened::Ok);
    EXPECT_EQ(text.kind(), InputKind::PlainText);
    EXPECT_TRUE(text.compressed());
}

TEST(ClassifiedInput, TellsWhichReadFailed) {
    FailingSource failing;
    ClassifiedInput unread;
    EXPECT_EQ(unread.open(failing, nullptr), ClassifiedInput::Opened::ReadFailed);

    // gzip data cut off before its first expanded bytes end.
    const std::vector<uint8_t> whole = gzipOf(std::string(100000, 'a'));
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 20);
    io::MemorySource cutBytes(cut);
    ClassifiedInput cutShort;
    EXPECT_EQ(cutShort.open(cutBytes, nullptr), ClassifiedInput::Opened::ExpandedReadFailed);
    ASSERT_NE(cutShort.gzip(), nullptr);
    EXPECT_EQ(cutShort.gzip()->error(), "the gzip data is cut off");
}

TEST(ChooseReader, ByKindOrAsForced) {
    EXPECT_FALSE(chooseReader(InputKind::Rtf, std::nullopt).docx);
    EXPECT_TRUE(chooseReader(InputKind::Rtf, std::nullopt).readable);
    EXPECT_TRUE(chooseReader(InputKind::Docx, std::nullopt).docx);
    EXPECT_TRUE(chooseReader(InputKind::Docx, std::nullopt).readable);
    // An encrypted package may be a DOCX: the DOCX reader tells.
    EXPECT_TRUE(chooseReader(InputKind::EncryptedPackage, std::nullopt).docx);
    EXPECT_TRUE(chooseReader(InputKind::EncryptedPackage, std::nullopt).readable);
    for (InputKind other : {InputKind::Empty, InputKind::Zip, InputKind::WordBinary, InputKind::Pdf,
                            InputKind::PlainText, InputKind::Binary, InputKind::Gzip})
        EXPECT_FALSE(chooseReader(other, std::nullopt).readable) << describeInputKind(other);
    // Forced, any kind goes to the reader named.
    EXPECT_TRUE(chooseReader(InputKind::PlainText, true).docx);
    EXPECT_TRUE(chooseReader(InputKind::PlainText, true).readable);
    EXPECT_FALSE(chooseReader(InputKind::Docx, false).docx);
    EXPECT_TRUE(chooseReader(InputKind::Binary, false).readable);
}

} // namespace
} // namespace qvsdm::convert
