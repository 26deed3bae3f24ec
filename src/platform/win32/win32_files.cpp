// Files on Windows: the kernel's portable file calls (_lopen and its
// family), opens in exclusive share mode or, for readers that deny others
// only writing, OF_SHARE_DENY_WRITE, and the kernel's temporary file name
// service.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "qvsdm.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/win32/temp_names.h"

namespace {

constexpr DWORD kTempDirectoryBytes = 128;
// Four digits and ".TMP" end every temporary file name.
constexpr size_t kTempTailLength = 4 + sizeof ".TMP" - 1;
static_assert(kSdTempNameBytes == MAX_PATH, "the name service fills MAX_PATH characters");

// How often a name the kernel made may be passed over before giving up.
constexpr int kTempAttempts = 16;

// A seek by 0 from the current position moves nothing and fails only on a
// handle that is not an open file.
bool handleIsUsable(int32_t handle) { return _llseek(handle, 0, FILE_CURRENT) != HFILE_ERROR; }

} // namespace

int32_t sdOsFileOpen(const char *path, int16_t mode) {
    if (sdFaultHit(sdFaultOpen) || path == nullptr)
        return -1;
    int access = OF_READWRITE;
    if (mode == 1)
        access = OF_READ;
    else if (mode == 2)
        access = OF_WRITE;
    return _lopen(path, access | OF_SHARE_EXCLUSIVE);
}

int32_t sdOsFileOpenShared(const char *path) {
    if (sdFaultHit(sdFaultOpen) || path == nullptr)
        return -1;
    return _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
}

int32_t sdOsFileCreate(const char *path) {
    if (sdFaultHit(sdFaultCreate) || path == nullptr)
        return -1;
    return _lcreat(path, 0);
}

int32_t sdOsFileRead(int32_t handle, void *buffer, uint32_t count) {
    if (sdFaultHit(sdFaultRead))
        return -1;
    // A read of nothing needs no buffer, which the kernel may refuse to
    // take as null; only whether the handle is usable is asked.
    if (count == 0)
        return handleIsUsable(handle) ? 0 : -1;
    // The kernel may hand back fewer bytes than asked before the end of the
    // file (a pipe, a network share): the read goes on until it has them
    // all, meets the end of the file or fails.  An injected short transfer
    // cuts the first kernel call the same way.
    auto *bytes = static_cast<char *>(buffer);
    const uint32_t firstCall = sdFaultLimitWide(sdFaultRead, count);
    uint32_t total = 0;
    bool first = true;
    while (total < count) {
        const uint32_t ask = first ? firstCall : count - total;
        first = false;
        if (ask == 0)
            continue;
        const UINT moved = _lread(handle, bytes + total, ask);
        if (moved == static_cast<UINT>(HFILE_ERROR))
            return -1; // what was read so far is not the file's
        if (moved == 0)
            break;     // the end of the file
        total += moved;
    }
    return static_cast<int32_t>(total);
}

int32_t sdOsFileWrite(int32_t handle, const void *buffer, uint32_t count) {
    if (sdFaultHit(sdFaultWrite))
        return -1;
    const uint32_t allowed = sdFaultLimitWide(sdFaultWrite, count);
    // _lwrite of no bytes cuts the file off at the current position; a
    // write of nothing must leave the file as it is.
    if (allowed == 0)
        return handleIsUsable(handle) ? 0 : -1;
    const UINT moved = _lwrite(handle, static_cast<LPCCH>(buffer), allowed);
    return moved == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(moved);
}

int32_t sdOsFileSeek(int32_t handle, int32_t offset, int16_t origin) {
    if (sdFaultHit(sdFaultSeek))
        return -1;
    if (origin < 0 || origin > 2)
        return -1;
    return _llseek(handle, offset, origin);
}

int32_t sdOsFileClose(int32_t handle) {
    if (sdFaultHit(sdFaultClose))
        return -1;
    return _lclose(handle) == HFILE_ERROR ? -1 : 0;
}

int16_t sdOsFileDelete(const char *path) {
    if (sdFaultHit(sdFaultDelete))
        return sdErrPermission;
    if (path == nullptr)
        return sdErrParam;
    if (DeleteFileA(path))
        return 0;
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return sdErrPermission;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return sdErrFileNotFound;
    default:
        return sdErrParam;
    }
}

void sdOsTempDirectory(char (&directory)[128]) {
    std::memset(directory, 0, sizeof directory);
    const DWORD length = GetTempPathA(kTempDirectoryBytes, directory);
    // 0 is a failure; a result of the buffer's size or more is the size the
    // path would need, and the buffer then holds nothing usable.
    if (length == 0 || length >= kTempDirectoryBytes)
        std::memset(directory, 0, sizeof directory);
}

namespace {

// Gives a temporary file its upper-case, four-digit name.  Renames never
// replace an existing file.  A case-blind system keeps a file's spelling when
// it is renamed to the same name in other case, so such a rename goes through
// a name of its own.
bool respellTempFile(const char *made, const char *spelled) {
    if (std::strlen(spelled) != std::strlen(made)) return MoveFileA(made, spelled) != 0;
    char step[MAX_PATH + 2];
    const int stepLength = std::snprintf(step, sizeof step, "%s~", made);
    if (stepLength < 0 || static_cast<size_t>(stepLength) >= sizeof step) return false;
    if (!MoveFileA(made, step)) return false;
    if (MoveFileA(step, spelled)) return true;
    if (!MoveFileA(step, made)) DeleteFileA(step);
    return false;
}

} // namespace

int32_t sdOsMakeTempFile(const char *directory, const char *prefix, char (&name)[256],
                         bool keepOpen) {
    name[0] = '\0';
    if (sdFaultHit(sdFaultCreate) || directory == nullptr || prefix == nullptr)
        return -1;
    if (std::strlen(directory) + std::strlen(prefix) + kTempTailLength + 1 > sizeof name)
        return -1;

    // Names the kernel made that were not kept; they stay until the end so
    // that its next try takes the next number.
    char passedOver[kTempAttempts][MAX_PATH] = {};
    int passedOverCount = 0;
    char made[MAX_PATH] = {};
    bool haveName = false;
    for (int attempt = 0; attempt < kTempAttempts && !haveName; ++attempt) {
        // With unique number 0 the kernel picks the number and creates the
        // file new and exclusive, so nothing else can already sit there.
        if (GetTempFileNameA(directory, prefix, 0, made) == 0)
            break;
        made[MAX_PATH - 1] = '\0';
        char spelled[kSdTempNameBytes] = {};
        if (!sdTempNameSpelling(made, std::strlen(prefix), spelled) ||
            std::strlen(spelled) >= sizeof name) {
            DeleteFileA(made);
            break;
        }
        if (std::strcmp(spelled, made) == 0 || respellTempFile(made, spelled)) {
            haveName = true;
        } else {
            std::memcpy(passedOver[passedOverCount++], made, sizeof made);
            continue;
        }
        std::memcpy(made, spelled, sizeof made);
    }
    for (int i = 0; i < passedOverCount; ++i)
        DeleteFileA(passedOver[i]);
    if (!haveName)
        return -1;

    const size_t length = std::strlen(made);
    if (!keepOpen) {
        std::memcpy(name, made, length + 1);
        return 0;
    }
    const HFILE handle = _lopen(made, OF_READWRITE | OF_SHARE_EXCLUSIVE);
    if (handle == HFILE_ERROR) {
        DeleteFileA(made);
        return -1;
    }
    std::memcpy(name, made, length + 1);
    return handle;
}
