#include "common/file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qvsdm::tools {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) {
    return error != 0 ? std::strerror(error) : "an input/output error";
}

// The system's reason for the last failure of a stdio call.
std::string lastReason() { return reason(errno); }

std::string displayName(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

bool syncToDisk(std::FILE *file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// The temporary file being written, removed if the program is stopped by
// a signal meanwhile: the target is untouched then, and nothing is left
// beside it.
char pendingTemporary[4096];

#ifndef _WIN32
void removePendingAndStop(int number) {
    if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
    std::signal(number, SIG_DFL);
    std::raise(number);
}
#endif

void notePending(const std::string &path) {
    if (path.size() >= sizeof pendingTemporary) {
        pendingTemporary[0] = '\0';
        return;
    }
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
#ifndef _WIN32
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(number, &removePendingAndStop);
#endif
}

void clearPending() {
    pendingTemporary[0] = '\0';
}

} // namespace

std::string sizeText(size_t bytes) {
    constexpr size_t kMiB = size_t{1} << 20;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

InputFile readInputFile(const std::string &path, size_t limit) {
    InputFile input;
    const std::string name = displayName(path);
    std::FILE *file = stdin;
    if (path != "-") {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            input.error = name + ": is a folder, not a file";
            return input;
        }
        errno = 0;
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            input.error = name + ": cannot be opened: " + lastReason();
            return input;
        }
    }
    char buffer[1 << 16];
    for (;;) {
        errno = 0;
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        if (got > 0) {
            if (input.text.size() + got > limit) {
                input.error = name + ": larger than " + sizeText(limit) +
                              ", more than any input this tool takes";
                input.text.clear();
                break;
            }
            input.text.append(buffer, got);
        }
        if (got < sizeof buffer) {
            if (std::ferror(file)) {
                input.error = name + ": cannot be read: " + lastReason();
                input.text.clear();
            }
            break;
        }
    }
    if (file != stdin) std::fclose(file);
    return input;
}

int firstLineLongerThan(const std::string &text, size_t limit) {
    int line = 1;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start > limit) return line;
        if (end == text.size()) break;
        start = end + 1;
        ++line;
    }
    return 0;
}

namespace {

// Writes, flushes, syncs and closes; empty, or the system's reason.
std::string writeWhole(std::FILE *file, std::span<const uint8_t> bytes, bool sync) {
    std::string failure;
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        failure = lastReason();
    errno = 0;
    if (failure.empty() && std::fflush(file) != 0) failure = lastReason();
    errno = 0;
    if (failure.empty() && sync && !syncToDisk(file)) failure = lastReason();
    errno = 0;
    if (std::fclose(file) != 0 && failure.empty()) failure = lastReason();
    return failure;
}

} // namespace

std::string writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) return path + ": is a folder, not a file";

    // A device or a pipe is written as it is: there is nothing to rename
    // over, and renaming onto it would replace the device itself.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        errno = 0;
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return path + ": cannot be written: " + lastReason();
        const std::string failure = writeWhole(file, bytes, false);
        return failure.empty() ? std::string() : path + ": cannot be written: " + failure;
    }

    // A link is followed, so the file it names is replaced, not the link.
    fs::path target(path);
    if (fs::exists(status)) {
        const fs::path real = fs::canonical(target, error);
        if (!error) target = real;
    }
    // Beside the target, so the rename stays within one file system.
    std::string temporary;
    std::FILE *file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temporary = target.string() + ".partial-" + std::to_string(processId()) + "-" +
                    std::to_string(attempt);
        if (fs::exists(temporary, error)) continue;
        errno = 0;
        notePending(temporary);
        file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) {
            clearPending();
            return path + ": cannot be written: " + lastReason();
        }
    }
    if (file == nullptr) return path + ": cannot be written: no temporary name is free beside it";

    std::string failure = writeWhole(file, bytes, true);
    if (failure.empty()) {
        fs::rename(temporary, target, error);
        if (error) failure = error.message();
    }
    if (!failure.empty()) fs::remove(temporary, error);
    clearPending();
    if (!failure.empty()) return path + ": cannot be written: " + failure;
    return {};
}

std::string flushStandardOutput() {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!std::cout || !flushed || std::ferror(stdout))
        return "standard output: cannot be written: " + lastReason();
    return {};
}

} // namespace qvsdm::tools
