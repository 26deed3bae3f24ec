// Files on POSIX: plain descriptors, with an advisory flock standing for the
// share mode an open asks for (exclusive, or shared for readers that deny
// others only writing).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "qvsdm.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace {

constexpr size_t kTempDirectoryBytes = 128;
constexpr int kTempNumbers = 0x10000;

// Takes the lock (LOCK_EX or LOCK_SH) or gives the descriptor back; -1 when
// another opener holds a lock that excludes it.
int32_t lockOrClose(int fd, int kind) {
    if (fd < 0)
        return -1;
    int status;
    do {
        status = flock(fd, kind | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int32_t lockExclusive(int fd) { return lockOrClose(fd, LOCK_EX); }

int openRetrying(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isDirectory(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

int32_t sdOsFileOpen(const char *path, int16_t mode) {
    if (sdFaultHit(sdFaultOpen) || path == nullptr)
        return -1;
    int access = O_RDWR;
    if (mode == 1)
        access = O_RDONLY;
    else if (mode == 2)
        access = O_WRONLY;
    const int fd = openRetrying(path, access | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A directory is not a file that can be read or written.
    if (isDirectory(fd)) {
        close(fd);
        return -1;
    }
    return lockExclusive(fd);
}

int32_t sdOsFileOpenShared(const char *path) {
    if (sdFaultHit(sdFaultOpen) || path == nullptr)
        return -1;
    const int fd = openRetrying(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (isDirectory(fd)) {
        close(fd);
        return -1;
    }
    // A shared lock: other readers take theirs beside it, an exclusive
    // holder refuses it, and no exclusive opener gets in meanwhile.
    return lockOrClose(fd, LOCK_SH);
}

int32_t sdOsFileCreate(const char *path) {
    if (sdFaultHit(sdFaultCreate) || path == nullptr)
        return -1;
    // Emptied only once the lock is held, so a file another opener holds is
    // refused untouched.
    const int fd = lockExclusive(openRetrying(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (fd < 0)
        return -1;
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int32_t sdOsFileRead(int32_t handle, void *buffer, uint32_t count) {
    if (sdFaultHit(sdFaultRead))
        return -1;
    if (count == 0) {
        // Moves nothing; only whether the descriptor can be read is asked.
        ssize_t moved;
        do {
            moved = read(handle, buffer, 0);
        } while (moved < 0 && errno == EINTR);
        return moved < 0 ? -1 : 0;
    }
    // The system may hand back fewer bytes than asked before the end of the
    // file (a signal, a pipe, a slow device): the read goes on until it has
    // them all, meets the end of the file or fails.  An injected short
    // transfer cuts the first system call the same way.
    auto *bytes = static_cast<unsigned char *>(buffer);
    const uint32_t firstCall = sdFaultLimitWide(sdFaultRead, count);
    uint32_t total = 0;
    bool first = true;
    while (total < count) {
        const uint32_t ask = first ? firstCall : count - total;
        first = false;
        if (ask == 0)
            continue;
        ssize_t moved;
        do {
            moved = read(handle, bytes + total, ask);
        } while (moved < 0 && errno == EINTR);
        if (moved < 0)
            return -1; // what was read so far is not the file's
        if (moved == 0)
            break;     // the end of the file
        total += static_cast<uint32_t>(moved);
    }
    return static_cast<int32_t>(total);
}

int32_t sdOsFileWrite(int32_t handle, const void *buffer, uint32_t count) {
    if (sdFaultHit(sdFaultWrite))
        return -1;
    const uint32_t allowed = sdFaultLimitWide(sdFaultWrite, count);
    ssize_t moved;
    do {
        moved = write(handle, buffer, allowed);
    } while (moved < 0 && errno == EINTR);
    return moved < 0 ? -1 : static_cast<int32_t>(moved);
}

int32_t sdOsFileSeek(int32_t handle, int32_t offset, int16_t origin) {
    if (sdFaultHit(sdFaultSeek))
        return -1;
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
    }
    const off_t position = lseek(handle, offset, whence);
    if (position < 0)
        return -1;
    // A position beyond 31 bits cannot be told; it is still a success.
    return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

int32_t sdOsFileClose(int32_t handle) {
    if (sdFaultHit(sdFaultClose))
        return -1;
    return close(handle) == 0 ? 0 : -1;
}

int16_t sdOsFileDelete(const char *path) {
    if (sdFaultHit(sdFaultDelete))
        return sdErrPermission;
    if (path == nullptr)
        return sdErrParam;
    if (unlink(path) == 0)
        return 0;
    switch (errno) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
        return sdErrPermission;
    case ENOENT:
    case ENOTDIR:
        return sdErrFileNotFound;
    default:
        return sdErrParam;
    }
}

void sdOsTempDirectory(char (&directory)[128]) {
    std::memset(directory, 0, sizeof directory);
    const char *fromEnvironment = std::getenv("TMPDIR");
    const char *chosen = (fromEnvironment != nullptr && fromEnvironment[0] != '\0')
                             ? fromEnvironment
                             : "/tmp";
    const size_t length = std::strlen(chosen);
    const bool hasSeparator = chosen[length - 1] == '/';
    const size_t total = length + (hasSeparator ? 0 : 1);
    if (total > kTempDirectoryBytes - 1)
        return;
    std::memcpy(directory, chosen, length);
    if (!hasSeparator)
        directory[length] = '/';
}

int32_t sdOsMakeTempFile(const char *directory, const char *prefix, char (&name)[256],
                         bool keepOpen) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    static constexpr char kExtension[] = ".TMP";
    name[0] = '\0';
    if (sdFaultHit(sdFaultCreate) || directory == nullptr || prefix == nullptr)
        return -1;
    const size_t directoryLength = std::strlen(directory);
    const size_t prefixLength = std::strlen(prefix);
    if (directoryLength + prefixLength + 4 + sizeof kExtension > sizeof name)
        return -1;

    char candidate[256] = {};
    std::memcpy(candidate, directory, directoryLength);
    std::memcpy(candidate + directoryLength, prefix, prefixLength);
    char *digits = candidate + directoryLength + prefixLength;
    std::memcpy(digits + 4, kExtension, sizeof kExtension);

    // Start somewhere different per process and moment; uniqueness itself
    // comes from O_EXCL, so a guessable start does no harm.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto start = static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec) ^
                       (static_cast<uint32_t>(getpid()) << 4);
    for (int attempt = 0; attempt < kTempNumbers; ++attempt) {
        const uint32_t number = (start + static_cast<uint32_t>(attempt)) & 0xFFFFu;
        for (int place = 0; place < 4; ++place)
            digits[place] = kHexDigits[(number >> (12 - 4 * place)) & 0xFu];
        const int fd = openRetrying(
            candidate, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1; // the directory itself is unusable
        }
        if (lockExclusive(fd) < 0) {
            unlink(candidate);
            return -1;
        }
        std::memcpy(name, candidate, sizeof name);
        if (keepOpen)
            return fd;
        close(fd);
        return 0;
    }
    return -1;
}
