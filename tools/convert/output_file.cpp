#include "convert/output_file.h"

#include "convert/shown_name.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvsdm::convert {
namespace {

namespace fs = std::filesystem;

std::string systemError() { return std::strerror(errno); }

// "folder/.name.XXXXXX": a dot name keeps the temporary file out of the way
// of globs; mkstemp fills in the six letters.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";
fs::path folderOf(const fs::path &target) {
    return target.has_parent_path() ? target.parent_path() : ".";
}
std::string temporaryPrefix(const fs::path &target) {
    return "." + target.filename().string() + ".";
}

// What an output path names once its links are followed.
struct Resolved {
    enum class Kind { Missing, Regular, Folder, Special, Descriptor, Broken };
    Kind kind = Kind::Missing;
    fs::path target;     // the path a rename replaces (Missing, Regular)
    int descriptor = -1; // Descriptor: this process's own descriptor
    std::string error;   // Broken: why
};

// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N and /proc/PID/fd/N of
// this process name a descriptor of ours: the number, or nothing.
std::optional<int> ownDescriptor(const std::string &path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    std::string_view rest = path;
    const std::string ownProc = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                    std::string_view(ownProc)}) {
        if (!rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        int number = -1;
        const auto [end, problem] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        if (problem == std::errc() && end == rest.data() + rest.size() && number >= 0) return number;
        return std::nullopt;
    }
    return std::nullopt;
}

// Follows symbolic links one at a time, so a link to a file that does not
// exist yet still names where the file is to be made, and a link into
// /proc (a descriptor, whose "target" is no path) is recognised.
Resolved resolve(const std::string &path) {
    Resolved resolved;
    fs::path current(path);
    constexpr int kMaxLinks = 40; // as the kernel allows
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        if (const auto fd = ownDescriptor(current.string())) {
            resolved.kind = Resolved::Kind::Descriptor;
            resolved.descriptor = *fd;
            return resolved;
        }
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                resolved.kind = Resolved::Kind::Missing;
                resolved.target = current;
            } else {
                resolved.kind = Resolved::Kind::Broken;
                resolved.error = systemError();
            }
            return resolved;
        }
        if (S_ISLNK(info.st_mode)) {
            std::vector<char> text(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
            const ssize_t length = readlink(current.c_str(), text.data(), text.size());
            if (length < 0 || static_cast<size_t>(length) >= text.size()) {
                resolved.kind = Resolved::Kind::Broken;
                resolved.error = length < 0 ? systemError() : "the link changed while read";
                return resolved;
            }
            const fs::path next(std::string(text.data(), static_cast<size_t>(length)));
            current = next.is_absolute() ? next : folderOf(current) / next;
            if (current.string().starts_with("/proc/")) {
                // A descriptor of another process, or a magic link: opened
                // as it is, never replaced.
                resolved.kind = Resolved::Kind::Special;
                resolved.target = path;
                return resolved;
            }
            continue;
        }
        resolved.target = current;
        if (S_ISREG(info.st_mode))
            resolved.kind = Resolved::Kind::Regular;
        else if (S_ISDIR(info.st_mode))
            resolved.kind = Resolved::Kind::Folder;
        else
            resolved.kind = Resolved::Kind::Special;
        return resolved;
    }
    resolved.kind = Resolved::Kind::Broken;
    resolved.error = std::strerror(ELOOP);
    return resolved;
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
    const Resolved resolved = resolve(path);
    if (resolved.kind != Resolved::Kind::Missing && resolved.kind != Resolved::Kind::Regular)
        return;
    const fs::path &target = resolved.target;
    const std::string prefix = temporaryPrefix(target);
    const size_t length = prefix.size() + kTemporarySuffix.size() - 1;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folderOf(target), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == length && name.starts_with(prefix)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string &path) {
    path_ = path;
    if (path == "-") {
        standardOutput_ = direct_ = true;
        stream_ = stdout;
        return true;
    }
    const std::string shown = shownName(path);
    const Resolved resolved = resolve(path);
    switch (resolved.kind) {
    case Resolved::Kind::Broken:
        error_ = "cannot write " + shown + ": " + resolved.error;
        return false;
    case Resolved::Kind::Folder:
        error_ = "cannot write " + shown + ": it is a folder";
        return false;
    case Resolved::Kind::Descriptor: {
        if (resolved.descriptor == STDOUT_FILENO) {
            // The same stream as "-o -": nothing is interleaved or lost.
            standardOutput_ = direct_ = true;
            stream_ = stdout;
            return true;
        }
        const int fd = fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            error_ = "cannot write " + shown + ": " + systemError();
            return false;
        }
        direct_ = true;
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            error_ = "cannot write " + shown + ": " + systemError();
            ::close(fd);
            return false;
        }
        return true;
    }
    case Resolved::Kind::Special: {
        // A device or a FIFO (through its links): written where it is.  A
        // FIFO waits here for its reader, as any writer of one does.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error_ = "cannot write " + shown + ": " + systemError();
            return false;
        }
        direct_ = true;
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            error_ = "cannot write " + shown + ": " + systemError();
            ::close(fd);
            return false;
        }
        return true;
    }
    case Resolved::Kind::Missing:
    case Resolved::Kind::Regular:
        break;
    }
    targetPath_ = resolved.target.string();
    const fs::path target(targetPath_);
    const fs::path folder = folderOf(target);
    std::string pattern =
        (folder / (temporaryPrefix(target) + std::string(kTemporarySuffix.substr(1)))).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error_ = "cannot create a file in " + shownName(folder.string()) + ": " + systemError();
        return false;
    }
    usualPermissions(fd);
    temporaryPath_ = name.data();
    setPending(temporaryPath_);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        error_ = "cannot write " + shownName(temporaryPath_) + ": " + systemError();
        ::close(fd);
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!stream_) return false;
    const std::string shown = standardOutput_ ? "standard output" : shownName(path_);
    if (standardOutput_) {
        stream_ = nullptr;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error_ = "cannot write " + shown + ": " + systemError();
            return false;
        }
        return true;
    }
    errno = 0;
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int writeErrno = errno;
    const bool closed = std::fclose(stream_) == 0;
    const int closeErrno = errno;
    stream_ = nullptr;
    if (!written || !closed) {
        const int why = !written ? writeErrno : closeErrno;
        error_ = "cannot write " + shown + ": " + (why ? std::strerror(why) : "the write failed");
        discard();
        return false;
    }
    if (direct_) return true;
    pendingSet = 0;
    if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
        error_ = "cannot rename the finished output to " + shownName(targetPath_) + ": " +
                 systemError();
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
