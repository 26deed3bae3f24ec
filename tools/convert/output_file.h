// An output file that appears under its name only when complete: written
// to a temporary file beside it and renamed into place on commit, so a
// failed conversion never leaves a partial file that looks finished.
#pragma once

#include <cstdio>
#include <string>

namespace qvsdm::convert {

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file being written
// before the process ends as the signal would end it.
void removeTemporaryOutputOnSignals();

// Removes what a process that died writing path left: the temporary files
// named after it.
void removeTemporaryFilesOf(const std::string &path);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // an uncommitted temporary file is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" writes to standard output directly.  False with error() set when
    // the temporary file cannot be created.
    bool open(const std::string &path);
    std::FILE *stream() const { return stream_; }
    // Flushes, closes and renames into place.  False with error() set.
    bool commit();
    // Removes the temporary file; standard output is only flushed.
    void discard();
    const std::string &error() const { return error_; }

private:
    std::string path_;
    std::string temporaryPath_;
    std::FILE *stream_ = nullptr;
    bool standardOutput_ = false;
    std::string error_;
};

} // namespace qvsdm::convert
