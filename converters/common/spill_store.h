// A byte store that keeps what a writer must hold back until later (notes
// written at the end, table rows waiting for their column grid) without
// holding it all in memory.  Bytes are appended in order and read back in
// the same order.  Up to a memory limit they stay in memory; beyond it they
// go, through a write buffer, into a temporary file that is created on the
// first need, already unlinked (so nothing is left behind whatever happens
// to the process) and closed with the store.
//
// Errors are sticky and never silent: once a write or a read has failed (a
// full disk, an I/O error, a short read) failed() is true, error() says
// what happened, and every later append and read returns false.  A store
// that has failed never hands out bytes it did not get back whole.
//
// Typical use:
//     SpillStore store;
//     store.append("...");          // as often as needed
//     store.rewind();               // then read everything back
//     while (std::string_view piece = store.readSome(); !piece.empty()) ...
//     if (store.failed()) ...       // the pieces are incomplete
//     store.clear();                // empty again, ready for appends
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qvsdm::io {

// Where a store's bytes go beyond its memory limit.  The default is a
// temporary file; tests pass their own to make writes and reads fail.
class SpillFile {
public:
    virtual ~SpillFile() = default;
    // Writes all of bytes at the end; false on any failure (a partial write
    // counts as a failure: the store does not retry).
    virtual bool write(std::string_view bytes) = 0;
    // Back to the start for reading.
    virtual bool rewind() = 0;
    // Reads up to buffer.size() bytes: the count, 0 at the end, -1 on error.
    virtual std::ptrdiff_t read(std::span<char> buffer) = 0;
    // Empties the file for new appends.
    virtual bool truncate() = 0;
};

// A temporary file made with mkstemp in $TMPDIR (else /tmp) and unlinked at
// once; null when none can be made.
std::unique_ptr<SpillFile> openTemporarySpillFile();

class SpillStore {
public:
    using FileFactory = std::function<std::unique_ptr<SpillFile>()>;

    static constexpr size_t kDefaultMemoryLimit = 4u << 20;
    static constexpr size_t kBufferSize = 64u << 10;

    explicit SpillStore(size_t memoryLimit = kDefaultMemoryLimit,
                        FileFactory openFile = openTemporarySpillFile);
    ~SpillStore();
    SpillStore(const SpillStore &) = delete;
    SpillStore &operator=(const SpillStore &) = delete;

    // Appends bytes after everything appended so far.  False when the store
    // has failed (now or before).  Appending while reading back is an error.
    bool append(std::string_view bytes);

    // Starts reading back from the first byte; appends are closed until
    // clear().  False when the store has failed.
    bool rewind();
    // The next bytes in order (valid until the next call), empty at the end
    // or on failure: check failed() after the last piece.
    std::string_view readSome();
    // Exactly into.size() bytes; false (and the store failed) when fewer
    // are left or reading failed.
    bool readExact(std::span<char> into);
    // Copies everything from the current read position into consumer, which
    // returns false to stop.  True when all was copied.
    bool copyTo(const std::function<bool(std::string_view)> &consumer);

    // Empty again, open for appends; the error, if any, stays.
    void clear();

    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool spilled() const { return file_ != nullptr; }
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }

private:
    bool fail(std::string message);
    bool flushWriteBuffer();

    size_t memoryLimit_;
    FileFactory openFile_;
    std::unique_ptr<SpillFile> file_;
    std::string memory_;      // everything, while nothing has spilled; else the write buffer
    uint64_t size_ = 0;
    uint64_t fileBytes_ = 0;  // bytes the file holds
    bool reading_ = false;
    uint64_t readPosition_ = 0;
    std::string readBuffer_;
    size_t readOffset_ = 0;   // consumed bytes of readBuffer_
    std::string error_;
};

} // namespace qvsdm::io
