// The operating-system layer: the only place the engine meets the system.
//
// Each backend (posix/, win32/) implements exactly these calls; nothing else
// in the engine knows which one it runs on.  Every call consults the test
// fault injector first, so each failure path can be reached in a test.
#pragma once

#include <cstdint>

#include "platform/memblock.h"

// Memory: raw movable blocks of the given total size (prefix included).
MemBlock sdOsMemAlloc(uint32_t bytes);              // nullptr on failure
void *sdOsMemLock(MemBlock block);                  // block start, or nullptr
void sdOsMemUnlock(MemBlock block);                 // one pin fewer; none left: no effect
MemBlock sdOsMemResize(MemBlock block, uint32_t bytes); // nullptr: block untouched
uint32_t sdOsMemSize(MemBlock block);               // bytes it holds (at least those asked); 0 for none
void sdOsMemFree(MemBlock block);

// Files.  Handles are the system's, -1 for none.  Counts are at most
// 0x7FFFFFFF; the portable layer's own calls pass 16-bit ones.
// mode 1 read-only, 2 write-only, anything else read-write; every open is
// exclusive against other openers.
int32_t sdOsFileOpen(const char *path, int16_t mode);
// Read-only, denying others only write access: any number of such openers
// may hold the file at once, and one that holds it exclusively (or, on
// Windows, for writing) makes this open fail.  Handle or -1.
int32_t sdOsFileOpenShared(const char *path);
int32_t sdOsFileCreate(const char *path);           // makes or empties; handle or -1
// Reads until count bytes are in, the end of the file comes or the system
// fails: fewer than count only at the end of the file, 0 there, -1 on failure.
int32_t sdOsFileRead(int32_t handle, void *buffer, uint32_t count);
int32_t sdOsFileWrite(int32_t handle, const void *buffer, uint32_t count);  // bytes or -1
int32_t sdOsFileSeek(int32_t handle, int32_t offset, int16_t origin);     // position or -1
int32_t sdOsFileClose(int32_t handle);              // 0 or -1
// 0, sdErrPermission (refused for access), sdErrFileNotFound, or another
// negative code for any other failure.
int16_t sdOsFileDelete(const char *path);

// The directory for temporary files, with its trailing separator, into a
// 128-byte buffer; left empty when the system cannot deliver it in 128 bytes.
void sdOsTempDirectory(char (&directory)[128]);
// Creates a new, unique, empty file named directory + prefix + 4 upper-case
// hex digits + ".TMP", exclusively and not through a link, and stores its
// name.  Returns the open read-write handle when keepOpen is set, else 0
// after closing it; -1 when no file could be made (name then left empty).
int32_t sdOsMakeTempFile(const char *directory, const char *prefix,
                         char (&name)[256], bool keepOpen);
