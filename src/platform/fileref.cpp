// Portable file records: one file's name, open handle and last outcome, kept
// in a memory block and locked only for the length of each operation.
#include "platform/fileref.h"

#include <cstddef>
#include <cstring>

#include "qvsdm.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kNoHandle = -1;
constexpr size_t kPathBytes = sizeof(SdFileRecord::path);

// Holds the record locked for one operation.
class SdRecordLock {
public:
    explicit SdRecordLock(FileRef file)
        : file_(file), record_(static_cast<SdFileRecord *>(sdMemLock(file))) {}
    SdRecordLock(const SdRecordLock &) = delete;
    SdRecordLock &operator=(const SdRecordLock &) = delete;
    ~SdRecordLock() {
        if (record_ != nullptr)
            sdMemUnlock(file_);
    }
    SdFileRecord *get() const { return record_; }
private:
    FileRef file_;
    SdFileRecord *record_;
};

void copyPathIn(SdFileRecord *record, const char *path) {
    char local[kPathBytes] = {};
    if (path != nullptr) {
        size_t length = 0;
        while (length < kPathBytes - 1 && path[length] != '\0')
            ++length;
        std::memcpy(local, path, length);
    }
    std::memcpy(reinterpret_cast<unsigned char *>(record) + offsetof(SdFileRecord, path), local,
                kPathBytes);
}

// A NUL-terminated copy of the record's path, whatever the record holds.
void copyPathOut(const SdFileRecord *record, char (&out)[kPathBytes]) {
    std::memcpy(out, reinterpret_cast<const unsigned char *>(record) + offsetof(SdFileRecord, path),
                kPathBytes);
    out[kPathBytes - 1] = '\0';
}

FileRef makeRecord(const char *path, int16_t location1, int32_t location2, int16_t location3,
                   int32_t location4, int32_t handle) {
    FileRef file = sdMemAlloc(static_cast<int32_t>(sizeof(SdFileRecord)));
    if (file == nullptr)
        return nullptr;
    auto *record = static_cast<SdFileRecord *>(sdMemLock(file));
    if (record == nullptr) {
        sdMemFree(file);
        return nullptr;
    }
    record->fileHandle = handle;
    record->lastError = 0;
    record->location1 = location1;
    record->location2 = location2;
    record->location3 = location3;
    record->location4 = location4;
    record->fileType = kSdFileTypeText;
    record->creator = kSdFileCreatorMdos;
    copyPathIn(record, path);
    sdMemUnlock(file);
    return file;
}

} // namespace

FileRef sdFileMake(const char *path, int16_t location1, int32_t location2,
                   int32_t location4, int16_t location3) {
    return makeRecord(path, location1, location2, location3, location4, kNoHandle);
}

FileRef sdFileMakeTemp(bool openReadWrite) {
    // Allocated first: with no record there is nothing to name the file by,
    // so no file is made.
    FileRef file = makeRecord(nullptr, 0, 0, 0, 0, kNoHandle);
    if (file == nullptr)
        return nullptr;
    char directory[128] = {};
    sdOsTempDirectory(directory);
    directory[sizeof directory - 1] = '\0';
    char name[kPathBytes] = {};
    const int32_t handle = sdOsMakeTempFile(directory, "$QV", name, openReadWrite);
    name[kPathBytes - 1] = '\0';

    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr) {
        // The file exists but the record cannot be filled in: take it away
        // again rather than leave an unnamed file or an open descriptor behind.
        if (openReadWrite && handle >= 0)
            sdOsFileClose(handle);
        if (name[0] != '\0')
            sdOsFileDelete(name);
        sdMemFree(file);
        return nullptr;
    }
    copyPathIn(record, name);
    record->fileHandle = (openReadWrite && handle >= 0) ? handle : kNoHandle;
    return file;
}

namespace {

// The steps of every open: the last error 0, no handle until the system
// gives one.
template <typename OpenCall> int16_t openRecorded(FileRef file, OpenCall openCall) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrFileNotFound;
    char path[kPathBytes];
    copyPathOut(record, path);
    record->lastError = 0;
    record->fileHandle = kNoHandle;
    const int32_t handle = openCall(path);
    if (handle < 0)
        record->lastError = sdErrFileNotFound;
    else
        record->fileHandle = handle;
    return record->lastError;
}

} // namespace

int16_t sdFileOpen(FileRef file, int16_t mode) {
    return openRecorded(file, [mode](const char *path) { return sdOsFileOpen(path, mode); });
}

int16_t sdFileOpenShared(FileRef file) {
    return openRecorded(file, [](const char *path) { return sdOsFileOpenShared(path); });
}

int16_t sdFileCreate(FileRef file, uint32_t, uint32_t) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrFileNotFound;
    char path[kPathBytes];
    copyPathOut(record, path);
    record->lastError = 0;
    const int32_t handle = sdOsFileCreate(path);
    if (handle < 0)
        record->lastError = sdErrFileNotFound;
    else
        sdOsFileClose(handle);
    return record->lastError;
}

int16_t sdFileRead(FileRef file, void *destination, uint16_t count) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrParam;
    record->lastError = 0;
    const int32_t moved = sdOsFileRead(record->fileHandle, destination, count);
    if (moved < 0)
        record->lastError = sdErrParam;
    else if (moved == 0 && count != 0)
        record->lastError = sdErrEof;
    // Counts travel as 16 bits: more than 32767 bytes read look negative.
    return record->lastError != 0 ? record->lastError : static_cast<int16_t>(moved);
}

int16_t sdFileWrite(FileRef file, const void *source, uint16_t count) {
    int32_t moved = 0;
    const int16_t status = sdFileWriteCounted(file, source, count, moved);
    // Counts travel as 16 bits: more than 32767 bytes written look negative.
    return status != 0 ? status : static_cast<int16_t>(moved);
}

int16_t sdFileWriteCounted(FileRef file, const void *source, int32_t count, int32_t &moved) {
    moved = 0;
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrPermission;
    record->lastError = 0;
    const int32_t written =
        count < 0 ? -1 : sdOsFileWrite(record->fileHandle, source, static_cast<uint32_t>(count));
    if (written < 0)
        record->lastError = sdErrPermission;
    else if (written < count)
        record->lastError = sdErrDiskFull;
    moved = written > 0 ? written : 0;
    return record->lastError;
}

int32_t sdFileReadWide(FileRef file, void *destination, int32_t count) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrParam;
    record->lastError = 0;
    const int32_t moved =
        count < 0 ? -1 : sdOsFileRead(record->fileHandle, destination, static_cast<uint32_t>(count));
    if (moved < 0)
        record->lastError = sdErrParam;
    else if (moved == 0 && count != 0)
        record->lastError = sdErrEof;
    return record->lastError != 0 ? record->lastError : moved;
}

int16_t sdFileSeek(FileRef file, int32_t offset, int16_t origin) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrParam;
    record->lastError = 0;
    if (sdOsFileSeek(record->fileHandle, offset, origin) < 0)
        record->lastError = sdErrParam;
    return record->lastError;
}

int16_t sdFileClose(FileRef file) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrParam;
    record->lastError = 0;
    if (record->fileHandle != kNoHandle) {
        if (sdOsFileClose(record->fileHandle) != 0)
            record->lastError = sdErrParam;
        else
            record->fileHandle = kNoHandle;
    }
    return record->lastError;
}

int16_t sdFileDelete(FileRef file) {
    SdRecordLock lock(file);
    SdFileRecord *record = lock.get();
    if (record == nullptr)
        return sdErrParam;
    char path[kPathBytes];
    copyPathOut(record, path);
    record->lastError = sdOsFileDelete(path);
    return record->lastError;
}

int32_t sdFileHandle(FileRef file) {
    SdRecordLock lock(file);
    return lock.get() != nullptr ? lock.get()->fileHandle : kNoHandle;
}

int16_t sdFileLastError(FileRef file) {
    SdRecordLock lock(file);
    return lock.get() != nullptr ? lock.get()->lastError : int16_t{0};
}

void sdFilePath(FileRef file, char (&out)[256]) {
    SdRecordLock lock(file);
    if (lock.get() == nullptr) {
        out[0] = '\0';
        return;
    }
    copyPathOut(lock.get(), out);
}
