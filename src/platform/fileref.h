// Portable file records: the engine reaches files only through these.
//
// A FileRef is a MemBlock holding one file's name, its open handle and the
// outcome of the last operation on it.  Every operation locks the record for
// its own length, stores its outcome as the last error and returns it.
#pragma once

#include <cstdint>

#include "platform/memblock.h"

using FileRef = MemBlock;

#pragma pack(push, 1)
struct SdFileRecord {
    int32_t fileHandle;  // -1 when no file is open
    int16_t lastError;   // 0 or one of the platform codes
    int16_t location1;   // stored from the maker's arguments, never read
    int32_t location2;
    int16_t location3;
    int32_t location4;
    uint32_t fileType;   // 'TEXT' read as a big-endian number
    uint32_t creator;    // 'MDOS' read the same way
    char path[256];
};
#pragma pack(pop)

constexpr uint32_t kSdFileTypeText = 0x54455854u;
constexpr uint32_t kSdFileCreatorMdos = 0x4D444F53u;

// Open modes of sdFileOpen.
enum : int16_t { sdFileModeRead = 1, sdFileModeWrite = 2, sdFileModeReadWrite = 3 };

FileRef sdFileMake(const char *path, int16_t location1, int32_t location2,
                   int32_t location4, int16_t location3);
// A record naming a new, unique, empty file "$QV" + 4 hex digits + ".TMP" in
// the temporary directory, created exclusively.  With openReadWrite the file
// stays open read-write from its creation (no window in which the path could
// be replaced); otherwise its handle is -1.
FileRef sdFileMakeTemp(bool openReadWrite = false);
int16_t sdFileOpen(FileRef file, int16_t mode);
// As sdFileOpen with mode 1, but sharing the file with other readers: it
// denies others only write access, so any number of readers may hold the
// file at once; an exclusive holder still makes it fail.  0 or
// sdErrFileNotFound.
int16_t sdFileOpenShared(FileRef file);
int16_t sdFileCreate(FileRef file, uint32_t fileType, uint32_t creator);
int16_t sdFileRead(FileRef file, void *destination, uint16_t count);
int16_t sdFileWrite(FileRef file, const void *source, uint16_t count);
// As sdFileWrite for counts of up to 0x7FFFFFFF bytes: 0 when all were
// written, else the status sdFileWrite would give; moved tells how many bytes
// reached the file (0 when the write was refused), so a caller writing many
// records at once can tell which one was cut short.
int16_t sdFileWriteCounted(FileRef file, const void *source, int32_t count, int32_t &moved);
// As sdFileRead for counts of up to 0x7FFFFFFF bytes: the bytes read, or
// the status (negative) sdFileRead would give.
int32_t sdFileReadWide(FileRef file, void *destination, int32_t count);
int16_t sdFileSeek(FileRef file, int32_t offset, int16_t origin);
int16_t sdFileClose(FileRef file);
int16_t sdFileDelete(FileRef file);

// Reads of the record's fields, for callers and tests.
int32_t sdFileHandle(FileRef file);
int16_t sdFileLastError(FileRef file);
// Copies the path (NUL-terminated, at most 255 characters) into out.
void sdFilePath(FileRef file, char (&out)[256]);
