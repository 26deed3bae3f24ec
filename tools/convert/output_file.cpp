#include "convert/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvsdm::convert {
namespace {

std::string systemError() { return std::strerror(errno); }

// "folder/.name.XXXXXX": a dot name keeps the temporary file out of the way
// of globs; mkstemp fills in the six letters.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";
std::filesystem::path folderOf(const std::filesystem::path &target) {
    return target.has_parent_path() ? target.parent_path() : ".";
}
std::string temporaryPrefix(const std::filesystem::path &target) {
    return "." + target.filename().string() + ".";
}

// The temporary file in progress, for the signal handler: a fixed buffer,
// since a handler may not allocate.  One output at a time per process.
constexpr size_t kPendingPathBytes = 4096;
char pendingPath[kPendingPathBytes];
volatile std::sig_atomic_t pendingSet = 0;

void setPending(const std::string &path) {
    pendingSet = 0;
    if (path.size() >= kPendingPathBytes) return; // too long to clean up after a signal
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pendingSet = 1;
}

extern "C" void removePendingAndDie(int signal) {
    if (pendingSet) unlink(pendingPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// mkstemp makes the file readable by its owner only; an output file gets
// the usual permissions, as the umask allows.
void usualPermissions(int fd) {
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
}

} // namespace

void removeTemporaryOutputOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, removePendingAndDie);
}

void removeTemporaryFilesOf(const std::string &path) {
    if (path == "-") return;
    const std::filesystem::path target(path);
    const std::string prefix = temporaryPrefix(target);
    const size_t length = prefix.size() + kTemporarySuffix.size() - 1;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folderOf(target), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == length && name.starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string &path) {
    path_ = path;
    if (path == "-") {
        standardOutput_ = true;
        stream_ = stdout;
        return true;
    }
    const std::filesystem::path target(path);
    const std::filesystem::path folder = folderOf(target);
    std::string pattern =
        (folder / (temporaryPrefix(target) + std::string(kTemporarySuffix.substr(1)))).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error_ = "cannot create a file in " + folder.string() + ": " + systemError();
        return false;
    }
    usualPermissions(fd);
    temporaryPath_ = name.data();
    setPending(temporaryPath_);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        error_ = "cannot write " + temporaryPath_ + ": " + systemError();
        close(fd);
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!stream_) return false;
    if (standardOutput_) {
        stream_ = nullptr;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error_ = "cannot write standard output: " + systemError();
            return false;
        }
        return true;
    }
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int savedErrno = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        errno = written ? errno : savedErrno;
        error_ = "cannot write " + path_ + ": " + systemError();
        discard();
        return false;
    }
    pendingSet = 0;
    if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        error_ = "cannot rename the finished output to " + path_ + ": " + systemError();
        discard();
        return false;
    }
    temporaryPath_.clear();
    return true;
}

void OutputFile::discard() {
    if (standardOutput_) {
        if (stream_) std::fflush(stdout);
        stream_ = nullptr;
        return;
    }
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporaryPath_.empty()) {
        pendingSet = 0;
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

} // namespace qvsdm::convert
