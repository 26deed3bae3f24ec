/*
 * Holds appended bytes in memory up to a limit, moves them to a temporary file beyond it, and
 * gives them back in order. append() fills the store, rewind() switches it to reading, and
 * readSome(), readExact() and copyTo() advance one shared read position; clear() makes it ready
 * for appending again. Once a file is open, memory_ is only the write buffer and readBuffer_ holds
 * the last piece read. The first failure stays in error_, even through clear().
 */
#include "common/spill_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace qvsdm::io {
namespace {

// Owns the descriptor. The file's name is already unlinked when this is made, so closing the
// descriptor also gives the disk space back.
class TemporaryFile final : public SpillFile {
public:
    explicit TemporaryFile(int fd) : fd_(fd) {}
    ~TemporaryFile() override { ::close(fd_); }

    bool write(std::string_view bytes) override {
        // write() may take only part of the bytes, so the loop drops what was taken and goes on
        // with the rest.
        while (!bytes.empty()) {
            ssize_t done = ::write(fd_, bytes.data(), bytes.size());
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(done));
        }
        return true;
    }
    bool rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }
    // Returns 0 at the end of the file and -1 on an error; a read may be shorter than the buffer.
    std::ptrdiff_t read(std::span<char> buffer) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
        }
    }
    // ftruncate leaves the file offset where it was; without the rewind the next write would leave
    // a gap of zeros before it.
    bool truncate() override { return ::ftruncate(fd_, 0) == 0 && rewind(); }

private:
    int fd_;
};

} // namespace

std::unique_ptr<SpillFile> openTemporarySpillFile() {
    const char *folder = std::getenv("TMPDIR");
    std::string pattern = folder && *folder ? folder : "/tmp";
    pattern += "/qvsdm-spill-XXXXXX";
    // mkstemp creates the file with mode 0600 and O_EXCL: nobody else can
    // have made or opened it first.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
    return std::make_unique<TemporaryFile>(fd);
}

SpillStore::SpillStore(size_t memoryLimit, FileFactory openFile)
    : memoryLimit_(memoryLimit), openFile_(std::move(openFile)) {}

SpillStore::~SpillStore() = default;

// Keeps the first message, since later ones tend to be consequences, and returns false so that
// callers can return the call itself.
bool SpillStore::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    memory_.clear();
    memory_.shrink_to_fit();
    readBuffer_.clear();
    readOffset_ = 0;
    return false;
}

bool SpillStore::flushWriteBuffer() {
    if (memory_.empty()) return true;
    if (!file_->write(memory_)) return fail("cannot write the temporary file (disk full?)");
    fileBytes_ += memory_.size();
    memory_.clear();
    return true;
}

bool SpillStore::append(std::string_view bytes) {
    if (failed()) return false;
    if (reading_) return fail("append while reading back");
    if (bytes.empty()) return true;
    size_ += bytes.size();
    if (!file_) {
        // The limit is inclusive: with a limit of 100 and 60 bytes held, 40 more stay in memory
        // and 41 open the file.
        if (memory_.size() + bytes.size() <= memoryLimit_) {
            memory_.append(bytes);
            return true;
        }
        file_ = openFile_ ? openFile_() : nullptr;
        if (!file_) return fail("cannot make a temporary file");
        if (!flushWriteBuffer()) return false;
        memory_ = std::string(); // from now on only the write buffer
        memory_.reserve(kBufferSize);
    }
    // Strictly less, so the buffer is flushed before it would fill up.
    if (memory_.size() + bytes.size() < kBufferSize) {
        memory_.append(bytes);
        return true;
    }
    if (!flushWriteBuffer()) return false;
    // The buffer is empty by now, so a large piece can go straight to the file without overtaking
    // earlier bytes.
    if (bytes.size() >= kBufferSize) {
        if (!file_->write(bytes)) return fail("cannot write the temporary file (disk full?)");
        fileBytes_ += bytes.size();
        return true;
    }
    memory_.append(bytes);
    return true;
}

bool SpillStore::rewind() {
    if (failed()) return false;
    reading_ = true;
    readPosition_ = 0;
    readOffset_ = 0;
    readBuffer_.clear();
    if (file_) {
        // Must come before the file's rewind, or the pending bytes would overwrite the start of
        // the file.
        if (!flushWriteBuffer()) return false;
        if (!file_->rewind()) return fail("cannot rewind the temporary file");
    }
    return true;
}

std::string_view SpillStore::readSome() {
    if (failed() || !reading_) return {};
    if (!file_) {
        // The whole rest goes out as one view into memory_, so the next call returns empty, which
        // means the end.
        std::string_view rest = std::string_view(memory_).substr(readOffset_);
        readOffset_ = memory_.size();
        return rest;
    }
    // readExact() can leave part of a buffer unused; that part goes out before more is read.
    if (readOffset_ < readBuffer_.size()) {
        std::string_view rest = std::string_view(readBuffer_).substr(readOffset_);
        readOffset_ = readBuffer_.size();
        return rest;
    }
    if (readPosition_ >= fileBytes_) return {};
    readBuffer_.resize(kBufferSize);
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferSize, fileBytes_ - readPosition_));
    std::ptrdiff_t got = file_->read(std::span<char>(readBuffer_.data(), want));
    if (got < 0) {
        fail("cannot read the temporary file");
        return {};
    }
    // fileBytes_ says more was written, so a zero read is an error here and not the normal end.
    if (got == 0) {
        fail("the temporary file ended early");
        return {};
    }
    readBuffer_.resize(static_cast<size_t>(got));
    readPosition_ += static_cast<uint64_t>(got);
    readOffset_ = readBuffer_.size();
    return readBuffer_;
}

bool SpillStore::readExact(std::span<char> into) {
    size_t done = 0;
    while (done < into.size()) {
        if (failed() || !reading_) return false;
        // For 10 bytes with 4 left in the buffer, this copies 4, refills, then copies 6.
        const std::string &source = file_ ? readBuffer_ : memory_;
        if (readOffset_ < source.size()) {
            size_t take = std::min(into.size() - done, source.size() - readOffset_);
            std::memcpy(into.data() + done, source.data() + readOffset_, take);
            readOffset_ += take;
            done += take;
            continue;
        }
        // Refill: readSome hands back the whole new buffer; take it back.
        std::string_view piece = readSome();
        // Running out here marks the store as failed, unlike readSome(), where an empty view is a
        // normal end.
        if (piece.empty()) return failed() ? false : fail("read past the end of the store");
        readOffset_ = 0;
    }
    return true;
}

bool SpillStore::copyTo(const std::function<bool(std::string_view)> &consumer) {
    for (;;) {
        std::string_view piece = readSome();
        // An empty piece means either the end or a failure, and failed() tells them apart. A
        // consumer that returns false stops the copy without marking the store as failed.
        if (piece.empty()) return !failed();
        if (!consumer(piece)) return false;
    }
}

void SpillStore::clear() {
    reading_ = false;
    size_ = 0;
    fileBytes_ = 0;
    readPosition_ = 0;
    readOffset_ = 0;
    memory_.clear();
    readBuffer_.clear();
    // The emptied file stays open for reuse, so later appends go through the write buffer even
    // when they would fit the memory limit.
    if (file_ && !failed() && !file_->truncate()) fail("cannot empty the temporary file");
}

} // namespace qvsdm::io
