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

} // namespace qvsdm::convert
