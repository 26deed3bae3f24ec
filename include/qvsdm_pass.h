/*
 * qvsdm_pass.h -- passes as objects: any number of them in one process.
 *
 * The four entry points of qvsdm.h work on the library's one pass.  This
 * interface gives the same engine as pass objects the host creates and
 * destroys: each SdmPass holds everything one pass holds (its record stream
 * and overflow spool, level state, style table, font lists and font map),
 * and no two passes share anything that changes.  A host may therefore run
 * as many passes at once as it likes, in one thread or in many.
 *
 * The calls mirror the four entry points and answer the same statuses
 * (qvsdm.h: sdErr codes, records, queries and payloads are the same):
 *
 *   SdmPass *pass = sdmPassCreate();            NULL when memory is short
 *   sdmPassOpen(pass, &openRecord)              as SDMMAIN(sdCmdOpen, ...)
 *   sdmPassGet(pass, buffer, &length, &type, refill, userData)
 *                                               as SDMGET, refill gets userData
 *   sdmPassPut(pass, type, payload, extra)      as SDMPUT
 *   sdmPassQuery(pass, code, arg1, arg2, arg3)  as SDMQUERY
 *   sdmPassClose(pass)                          as SDMMAIN(sdCmdClose, ...)
 *   sdmPassDestroy(pass);                       closes an open pass first
 *
 * Rules of use:
 *
 *   - A pass is used by one thread at a time: calls on the same pass must
 *     not overlap, except that the refill callback (called from inside
 *     sdmPassGet, on its thread) may call sdmPassPut and sdmPassQuery on the
 *     pass being read.  Calls on different passes may run at the same time
 *     on different threads.
 *   - Each pass opens one document at a time.  Always close after an open,
 *     whatever it returned (see qvsdm.h): most refused opens leave the pass
 *     open, and until it is closed every open answers sdErrAlreadyOpen.  A
 *     closed pass can be opened again.
 *   - sdmPassDestroy ends the pass's life: it closes the pass if it is open
 *     (releasing its memory and deleting its spool file) and frees the
 *     object.  The pointer must not be used afterwards, and a pass must not
 *     be destroyed from inside its own refill callback.
 *   - A NULL pass is refused by every call with sdErrParam (-50);
 *     sdmPassDestroy(NULL) does nothing.
 *   - The passes and the library's one pass (qvsdm.h) are independent of
 *     each other.  On Linux the pass interface is its own shared library,
 *     libqvsdm_pass.so (link with -lqvsdm_pass, or the CMake target
 *     qvsdm::qvsdm_pass), which exports exactly these seven functions and
 *     holds no pass of its own.
 *
 * Several passes loading the same font-map file at once is fine: the map
 * is opened read-only, shared with other readers.
 */
#ifndef QVSDM_PASS_H
#define QVSDM_PASS_H

#include "qvsdm.h"

#if defined(_WIN32)
#  if defined(QVSDM_BUILDING_PASS_LIBRARY)
#    define QVSDM_PASS_API __declspec(dllexport)
#  elif defined(QVSDM_STATIC) || defined(QVSDM_PASS_STATIC)
#    define QVSDM_PASS_API
#  else
#    define QVSDM_PASS_API __declspec(dllimport)
#  endif
#else
#  if defined(QVSDM_BUILDING_PASS_LIBRARY)
#    define QVSDM_PASS_API __attribute__((visibility("default")))
#  else
#    define QVSDM_PASS_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One pass; its contents are the engine's own. */
typedef struct SdmPass SdmPass;

/* The refill callback of sdmPassGet: called with the userData given to
 * sdmPassGet and (6, 0, 0) when the pass's stream is drained.  As for
 * SdRefillProc, the low 16 bits of the result are a signed status: 0 means
 * "records were put, go on"; anything else is handed back by sdmPassGet. */
typedef int (QVSDM_CALL *SdmPassRefillProc)(void *userData, int a, int b, int c);

/* A new pass, not open.  NULL when memory is short. */
QVSDM_PASS_API SdmPass *QVSDM_CALL sdmPassCreate(void);

/* Closes the pass if it is open and frees it.  NULL: nothing. */
QVSDM_PASS_API void QVSDM_CALL sdmPassDestroy(SdmPass *pass);

/* Opens the pass with the open record (qvsdm.h, SdOpenRecord): 0, or the
 * statuses of SDMMAIN(sdCmdOpen, ...), among them sdErrAlreadyOpen while the
 * pass is open. */
QVSDM_PASS_API int16_t QVSDM_CALL sdmPassOpen(SdmPass *pass, const SdOpenRecord *openRecord);

/* Closes the pass and releases everything it held, including its spool
 * file; 0 (also when it was not open). */
QVSDM_PASS_API int16_t QVSDM_CALL sdmPassClose(SdmPass *pass);

/* Puts one input record into the pass; as SDMPUT.  A negative status
 * becomes the pass's sticky error. */
QVSDM_PASS_API int16_t QVSDM_CALL sdmPassPut(SdmPass *pass, int32_t type, void *payload,
                                             void *extra);

/* Gets the pass's next output record; as SDMGET, with refill (which may be
 * NULL) called as refill(userData, 6, 0, 0). */
QVSDM_PASS_API int16_t QVSDM_CALL sdmPassGet(SdmPass *pass, void *buffer, int16_t *length,
                                             int16_t *type, SdmPassRefillProc refill,
                                             void *userData);

/* Answers one query about the pass; as SDMQUERY. */
QVSDM_PASS_API int16_t QVSDM_CALL sdmPassQuery(SdmPass *pass, int32_t code, void *arg1,
                                               void *arg2, void *arg3);

#ifdef __cplusplus
}
#endif

#endif /* QVSDM_PASS_H */
