// An output file that appears under its name only when complete: written
// to a temporary file beside it and renamed into place on commit, so a
// failed conversion never leaves a partial file that looks finished.
//
// Only a regular file (or a path that does not exist yet) is replaced that
// way.  A device or a FIFO is written directly (replacing /dev/null with a
// file, or a FIFO with a file nobody reads, would be wrong), a symbolic link
// is followed and the file it names is replaced, and a path that names an
// open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N) writes to it.
#pragma once

#include <cstdio>
#include <string>

namespace qvsdm::convert {

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file being written
// before the process ends as the signal would end it.
void removeTemporaryOutputOnSignals();

// Removes what a process that died writing path left: the temporary files
// named after it (beside the file a link at path names).
void removeTemporaryFilesOf(const std::string &path);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // an uncommitted temporary file is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" writes to standard output directly.  False with error() set when
    // the output cannot be opened or its temporary file created.
    bool open(const std::string &path);
    std::FILE *stream() const { return stream_; }
    // Flushes, closes and renames into place.  False with error() set.
    bool commit();
    // Removes the temporary file; a direct output is only flushed.
    void discard();
    const std::string &error() const { return error_; }

private:
    std::string path_;          // as the user named it, for messages
    std::string targetPath_;    // the file a rename replaces (links followed)
    std::string temporaryPath_;
    std::FILE *stream_ = nullptr;
    bool standardOutput_ = false;
    bool direct_ = false; // written in place: a device, a FIFO, a descriptor
    std::string error_;
};

} // namespace qvsdm::convert
