/*
 * Builds the chain of sources a document is read through: the head is read and classified, put
 * back in front of the rest, and for gzip input the same is done once more on the expanded stream.
 * Each source keeps a reference to the one below it, which must outlive it. A read returns the
 * bytes it placed, 0 at the end of the input or a negative value on failure, and may return fewer
 * bytes than asked for.
 */
#include "convert/input_source.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <sys/types.h>
#include <zlib.h>

namespace qvsdm::convert {

std::ptrdiff_t PrefixedSource::read(std::span<uint8_t> buffer) {
    if (position_ < prefix_.size()) {
        const size_t count = std::min(buffer.size(), prefix_.size() - position_);
        std::memcpy(buffer.data(), prefix_.data() + position_, count);
        position_ += count;
        // Swapping with an empty vector gives the used prefix's memory back, which clear() would
        // keep; later reads all go to rest_.
        if (position_ == prefix_.size()) std::vector<uint8_t>().swap(prefix_), position_ = 0;
        return static_cast<std::ptrdiff_t>(count);
    }
    return rest_.read(buffer);
}

std::optional<std::vector<uint8_t>> readHead(io::ByteSource &source, size_t count) {
    std::vector<uint8_t> head(count);
    size_t filled = 0;
    while (filled < count) {
        const std::ptrdiff_t got = source.read(std::span<uint8_t>(head).subspan(filled));
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    head.resize(filled);
    return head;
}

struct GzipSource::Stream {
    // zlib's state points back at its z_stream, so the struct must not move once initialised and
    // lives on the heap. The zeroed fields select zlib's default allocator.
    z_stream z{};
    bool initialised = false;
    std::array<uint8_t, 64 * 1024> input{};
};

GzipSource::GzipSource(io::ByteSource &compressed, uint64_t limit)
    : stream_(std::make_unique<Stream>()), compressed_(compressed), limit_(limit) {
    // 16 + the window bits: the gzip wrapper, checked against its CRC.
    if (inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK)
        stream_->initialised = true;
    else
        error_ = "the decompressor could not start";
}

GzipSource::~GzipSource() {
    if (stream_->initialised) inflateEnd(&stream_->z);
}

std::ptrdiff_t GzipSource::read(std::span<uint8_t> buffer) {
    if (!stream_->initialised) return -1;
    if (ended_ || buffer.empty()) return 0;
    z_stream &z = stream_->z;
    z.next_out = buffer.data();
    // avail_out is narrower than size_t, so a huge buffer is filled by at most 1 GiB a call.
    z.avail_out = static_cast<uInt>(std::min<size_t>(buffer.size(), 1u << 30));
    size_t produced = 0;
    // A gzip header or a short piece of input can be consumed without giving a byte. Returning 0
    // would mean the end, so the loop goes on until there is output, the end or an error.
    while (produced == 0) {
        if (z.avail_in == 0) {
            const std::ptrdiff_t got = compressed_.read(stream_->input);
            if (got < 0) {
                error_.clear();
                return -1;
            }
            if (got == 0) {
                if (memberOpen_) {
                    error_ = "the gzip data is cut off";
                    return -1;
                }
                ended_ = true; // the input ends after a whole member
                return 0;
            }
            z.next_in = stream_->input.data();
            z.avail_in = static_cast<uInt>(got);
        }
        memberOpen_ = true;
        const int status = inflate(&z, Z_NO_FLUSH);
        produced = static_cast<size_t>(z.next_out - buffer.data());
        if (status == Z_STREAM_END) {
            // Another member may follow, as in gzip files put end to end.
            memberOpen_ = false;
            // The reset leaves next_in and avail_in alone, so a member starting in the same input
            // block is read on from there.
            inflateReset(&z);
        } else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0)) {
            error_ = std::string("the gzip data is damaged") +
                     (z.msg ? std::string(": ") + z.msg : std::string());
            return -1;
        }
    }
    // The total runs over all members; exactly limit_ bytes pass, one more fails.
    produced_ += produced;
    if (produced_ > limit_) {
        error_ = "the gzip data expands to more than " +
                 (limit_ % (uint64_t{1} << 30) == 0 ? std::to_string(limit_ >> 30) + " GiB"
                                                    : std::to_string(limit_ >> 20) + " MiB");
        return -1;
    }
    return static_cast<std::ptrdiff_t>(produced);
}

bool FileRandomAccess::readAt(uint64_t offset, std::span<uint8_t> buffer) {
    const off_t position = ftello(file_);
    if (position < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
    const bool whole = got == buffer.size();
    std::clearerr(file_);
    // The seek back is evaluated before whole, so a short read restores the position too.
    return fseeko(file_, position, SEEK_SET) == 0 && whole;
}

ClassifiedInput::Opened ClassifiedInput::open(io::ByteSource &raw, RandomAccess *randomAccess,
                                              uint64_t gzipLimit) {
    auto head = readHead(raw, kClassifiedHeadBytes);
    if (!head) return Opened::ReadFailed;
    kind_ = classifyInput(*head, randomAccess);
    prefixed_ = std::make_unique<PrefixedSource>(std::move(*head), raw);
    source_ = prefixed_.get();
    if (kind_ != InputKind::Gzip) return Opened::Ok;
    // Reads from prefixed_, not raw, whose first bytes, the gzip header among them, are already
    // taken.
    gzip_ = std::make_unique<GzipSource>(*prefixed_, gzipLimit);
    auto expandedHead = readHead(*gzip_, kClassifiedHeadBytes);
    if (!expandedHead) return Opened::ExpandedReadFailed;
    // What it expands to is read as a stream: no random access.
    kind_ = classifyInput(*expandedHead, nullptr);
    expanded_ = std::make_unique<PrefixedSource>(std::move(*expandedHead), *gzip_);
    // Gzip inside gzip is not expanded again: kind_ is then Gzip, which chooseReader calls
    // unreadable unless a reader is forced.
    source_ = expanded_.get();
    return Opened::Ok;
}

ReaderChoice chooseReader(InputKind kind, std::optional<bool> forcedDocx) {
    if (forcedDocx) return {*forcedDocx, true};
    const bool docx = kind == InputKind::Docx || kind == InputKind::EncryptedPackage;
    return {docx, docx || kind == InputKind::Rtf};
}

} // namespace qvsdm::convert
