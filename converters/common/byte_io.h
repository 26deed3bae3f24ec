// Where a converter half reads its input from and writes its output to.  The
// reader pulls bytes through a ByteSource whenever its fixed buffer runs dry;
// a writer pushes its output through a ByteSink as it goes, so neither holds a
// whole document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace qvsdm::io {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to buffer.size() bytes.  Returns the count (> 0), 0 at the
    // end of the input, or -1 on a read error.
    virtual std::ptrdiff_t read(std::span<uint8_t> buffer) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of bytes; false once the output has failed (and from then on).
    virtual bool write(std::string_view bytes) = 0;
};

// A C stream (a file, a pipe, standard input).  The caller owns the FILE.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE *file) : file_(file) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
        if (got == 0 && std::ferror(file_)) return -1;
        return static_cast<std::ptrdiff_t>(got);
    }
private:
    std::FILE *file_;
};

// Bytes in memory, which the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::ptrdiff_t read(std::span<uint8_t> buffer) override {
        size_t n = bytes_.size() - position_;
        if (n > buffer.size()) n = buffer.size();
        for (size_t i = 0; i < n; ++i) buffer[i] = bytes_[position_ + i];
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE *file) : file_(file) {}
    bool write(std::string_view bytes) override {
        if (failed_) return false;
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            failed_ = true;
        return !failed_;
    }
private:
    std::FILE *file_;
    bool failed_ = false;
};

// Appends everything written to a string the caller keeps alive (a page
// converted into memory).
class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string &text) : text_(text) {}
    bool write(std::string_view bytes) override {
        text_.append(bytes);
        return true;
    }
private:
    std::string &text_;
};

} // namespace qvsdm::io
