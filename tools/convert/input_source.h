// The byte sources the tool reads a document through: the bytes already
// looked at to classify the input, then the rest; and gzip-compressed input
// expanded as it is read, in fixed buffers.
#pragma once

#include "common/byte_io.h"
#include "convert/input_kind.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvsdm::convert {

// The first bytes of a source (read to classify it), then the rest of it.
class PrefixedSource final : public io::ByteSource {
public:
    PrefixedSource(std::vector<uint8_t> prefix, io::ByteSource &rest)
        : prefix_(std::move(prefix)), rest_(rest) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override;

private:
    std::vector<uint8_t> prefix_;
    size_t position_ = 0;
    io::ByteSource &rest_;
};

// Reads up to count bytes, as many reads as it takes: fewer only at the end
// of the input.  Nothing when the source failed.
std::optional<std::vector<uint8_t>> readHead(io::ByteSource &source, size_t count);

// gzip data (one member or several end to end) expanded as it is read.
// Refuses to expand beyond limit bytes, so a small file cannot make the
// converter read without end.
class GzipSource final : public io::ByteSource {
public:
    static constexpr uint64_t kDefaultLimit = uint64_t{4} << 30; // 4 GiB
    explicit GzipSource(io::ByteSource &compressed, uint64_t limit = kDefaultLimit);
    ~GzipSource() override;
    GzipSource(const GzipSource &) = delete;
    GzipSource &operator=(const GzipSource &) = delete;
    std::ptrdiff_t read(std::span<uint8_t> buffer) override;
    // Why the last read failed ("" when it was the compressed source's own
    // read error).
    const std::string &error() const { return error_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    io::ByteSource &compressed_;
    uint64_t limit_;
    uint64_t produced_ = 0;
    bool ended_ = false;
    bool memberOpen_ = false; // inside a member: the input may not end here
    std::string error_;
};

// A regular file read at any offset, for the classification of zips and
// compound files.  The stream's position is restored after each read.
class FileRandomAccess final : public RandomAccess {
public:
    explicit FileRandomAccess(std::FILE *file, uint64_t size) : file_(file), size_(size) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, std::span<uint8_t> buffer) override;

private:
    std::FILE *file_;
    uint64_t size_;
};

// Counts the bytes a reader takes from a source (the input bytes the
// statistics report).
class CountingSource final : public io::ByteSource {
public:
    explicit CountingSource(io::ByteSource &inner) : inner_(inner) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        const std::ptrdiff_t got = inner_.read(buffer);
        if (got > 0) count_ += static_cast<uint64_t>(got);
        return got;
    }
    uint64_t count() const { return count_; }

private:
    io::ByteSource &inner_;
    uint64_t count_ = 0;
};

// An input classified from its first bytes, and the source a reader reads
// it from (those bytes again, then the rest; a gzip-compressed input
// expanded and classified again).  The tool and the conversion library
// both open their inputs through it, so they tell documents apart alike.
class ClassifiedInput {
public:
    enum class Opened {
        Ok,
        ReadFailed,         // the first bytes could not be read
        ExpandedReadFailed, // the first expanded bytes could not be read (see gzip())
    };
    ClassifiedInput() = default;
    ClassifiedInput(const ClassifiedInput &) = delete;
    ClassifiedInput &operator=(const ClassifiedInput &) = delete;

    // raw must outlive this.  randomAccess: raw read anywhere, or null.
    Opened open(io::ByteSource &raw, RandomAccess *randomAccess,
                uint64_t gzipLimit = GzipSource::kDefaultLimit);
    InputKind kind() const { return kind_; }
    bool compressed() const { return gzip_ != nullptr; }
    // The gzip expansion, or null when the input is not compressed.
    const GzipSource *gzip() const { return gzip_.get(); }
    io::ByteSource &source() { return *source_; }

private:
    std::unique_ptr<PrefixedSource> prefixed_;
    std::unique_ptr<GzipSource> gzip_;
    std::unique_ptr<PrefixedSource> expanded_;
    io::ByteSource *source_ = nullptr;
    InputKind kind_ = InputKind::Binary;
};

// Which reader takes an input of this kind: the DOCX reader for a package
// (an encrypted package may be a DOCX, which the DOCX reader tells), the
// RTF reader otherwise; forced names the reader outright (true: DOCX).
// readable is false when neither takes it.
struct ReaderChoice {
    bool docx = false;
    bool readable = false;
};
ReaderChoice chooseReader(InputKind kind, std::optional<bool> forcedDocx);

} // namespace qvsdm::convert
