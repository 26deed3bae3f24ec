/*
 * qvsdm.h -- the public interface of the qvsdm document engine.
 *
 * qvsdm sits between the two halves of a document converter.  The reader
 * half describes a document as a stream of typed input records and puts them
 * one at a time with SDMPUT; the engine keeps the formatting state of up to
 * twelve nested groups, builds the style table, normalises fonts against a
 * font map, writes formatting only when it changed and gives every paragraph
 * its final format at its start.  The writer half takes the normalised output
 * records back one at a time with SDMGET.
 *
 * How a host drives a pass:
 *
 *   1. SDMMAIN(sdCmdOpen, &openRecord, NULL, NULL, NULL) opens the one pass.
 *      The open record names the font-map file and carries the option flags
 *      (bit 0 must be set) and the font-resolver value.
 *      ALWAYS CLOSE AFTER AN OPEN, WHATEVER IT RETURNED: most refused opens
 *      leave the pass open, and until it is closed every open answers
 *      sdErrAlreadyOpen (-1001).  A font map that is missing, held
 *      exclusively elsewhere, unreadable or malformed (sdErrFileNotFound,
 *      sdErrParam, sdErrNoMemory, sdErrFontMapRead, sdErrFontMapFormat)
 *      leaves the pass open and usable, with the tables read before the
 *      failure.  sdErrBadOpen (-1014, option bit 0 clear) leaves it open with
 *      no font map and the kept option flag and font-resolver value of the
 *      pass before.  sdErrNoMemory after the window was made leaves it open
 *      but not to be relied on.  Only an open that made nothing (sdErrParam
 *      for a NULL open record, sdErrNoMemory when the window cannot be made
 *      or pinned) leaves no pass, and the close then does nothing.  After
 *      sdErrAlreadyOpen the close ends the pass that was already open.
 *   2. The writer loops on SDMGET(buffer, &length, &type, refill).  When the
 *      stream is drained, SDMGET calls refill(6, 0, 0); inside it the host
 *      makes the reader put the next records with SDMPUT (and may query with
 *      SDMQUERY), then returns 0.  A non-zero refill result ends the loop: it
 *      is returned by SDMGET unchanged.  Keep each paragraph's begin and end
 *      within one refill, so the writer reads its final formats.
 *   3. SDMQUERY answers questions besides the stream (format differences,
 *      palette indices, style contents, font lookups).
 *   4. SDMMAIN(sdCmdClose, NULL, NULL, NULL, NULL) ends the pass and releases
 *      everything it held, including the overflow spool file.  It always
 *      returns 0; with no pass open it does nothing.
 *
 * Every entry point returns a signed 16-bit status: 0 for success, a negative
 * sdErr code on failure, or a positive value where the call says so.  A
 * negative put status becomes the pass's sticky error: from then on SDMGET
 * returns it instead of records until the pass is closed.  No entry point
 * throws, allocates on the caller's behalf or keeps a pointer given to it.
 *
 * All structures below are little-endian and laid out byte for byte (packed);
 * they are the payloads of records and travel unchanged.  The engine runs on
 * little-endian hosts only.  One pass at a time; call the entry points from
 * one thread at a time (the refill callback is the only re-entry).  For any
 * number of passes at once, on one thread or many, see qvsdm_pass.h.
 */
#ifndef QVSDM_H
#define QVSDM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(QVSDM_BUILDING_DLL)
#    define QVSDM_API __declspec(dllexport)
#  elif defined(QVSDM_STATIC)
#    define QVSDM_API
#  else
#    define QVSDM_API __declspec(dllimport)
#  endif
#  define QVSDM_CALL __cdecl
#else
#  if defined(QVSDM_BUILDING_DLL)
#    define QVSDM_API __attribute__((visibility("default")))
#  else
#    define QVSDM_API
#  endif
#  define QVSDM_CALL
#endif

#ifdef __cplusplus
#  define QVSDM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define QVSDM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------ */

/* The refill callback SDMGET calls, with (6, 0, 0), when the stream is
 * drained.  The low 16 bits of its result are taken as a signed status:
 * 0 means "records were put, go on"; anything else is handed back to the
 * caller of SDMGET.  If it returns 0 without putting anything, SDMGET
 * returns -1 as when there is no callback. */
typedef int (QVSDM_CALL *SdRefillProc)(int a, int b, int c);

/* Control entry.  command (low 16 bits): sdCmdOpen (arg2: SdOpenRecord*),
 * sdCmdClose, sdCmdGet (arg2..arg5: the four SDMGET arguments), sdCmdPut
 * (arg2: int16_t* type, arg3/arg4: payload and extra), sdCmdTypeMask
 * (always 0), sdCmdQuery (arg2: int16_t* code, arg3..arg5: the three query
 * arguments).  Any other command returns 0 and does nothing. */
QVSDM_API int16_t QVSDM_CALL SDMMAIN(int32_t command, void *arg2, void *arg3,
                                     void *arg4, void *arg5);

/* Puts one input record (sdIn* type, low 16 bits).  payload points at the
 * record's payload as the table of input records gives it; extra is used by
 * sdInFontFill (int16_t* kind) and sdInObject (the object's data bytes). */
QVSDM_API int16_t QVSDM_CALL SDMPUT(int32_t type, void *payload, void *extra);

/* Gets the next output record.  *length is in: the buffer's capacity in
 * bytes; out: the record's payload length.  *type receives the sdOut* type.
 * Returns 0 when a record was delivered; sdErrBufferTooSmall (-1004) when
 * the payload does not fit (for a record held in memory *type and *length
 * then tell what is needed; call again with a larger buffer); -1 when the
 * stream is drained and refill is NULL (or put nothing); the refill's own
 * non-zero result; or the sticky error. */
QVSDM_API int16_t QVSDM_CALL SDMGET(void *buffer, int16_t *length,
                                    int16_t *type, SdRefillProc refill);

/* Answers one query (sdQuery* code, low 16 bits).  The meaning of arg1..arg3
 * depends on the code; where an argument is a style or font id it points at
 * an int16_t.  Unknown codes answer 0.  Query results never become the
 * sticky error. */
QVSDM_API int16_t QVSDM_CALL SDMQUERY(int32_t code, void *arg1, void *arg2,
                                      void *arg3);

/* ------------------------------------------------------------------------
 * SDMMAIN commands
 * ------------------------------------------------------------------------ */
enum {
    sdCmdOpen = 1,
    sdCmdClose = 2,
    sdCmdGet = 3,
    sdCmdPut = 4,
    sdCmdTypeMask = 5,
    sdCmdQuery = 6
};

/* ------------------------------------------------------------------------
 * Status codes (all negative)
 * ------------------------------------------------------------------------ */
enum {
    sdOk = 0,
    sdErrDrained = -1,            /* SDMGET: drained and no refill; tab-stop removal found none */
    sdErrDiskFull = -34,          /* a write wrote fewer bytes than asked */
    sdErrEof = -39,               /* a read of at least one byte got none */
    sdErrFileNotFound = -43,      /* a file cannot be opened or created, or does not exist */
    sdErrParam = -50,             /* the system refused a read, seek or close; a record out of its limits */
    sdErrPermission = -54,        /* the system refused a write, or a delete for lack of access */
    sdErrNoMemory = -108,         /* a block cannot be allocated or grown */
    sdErrTooDeep = -1000,         /* a group begun beyond level 11 */
    sdErrAlreadyOpen = -1001,     /* open while a pass is open */
    sdErrBufferTooSmall = -1004,  /* the caller's buffer is smaller than the next record's payload */
    sdErrUnknownRecord = -1005,   /* a put of a type the engine does not accept */
    sdErrUnbalanced = -1006,      /* a group end below level 0 */
    sdErrNoSuchStyle = -1007,     /* a style query for an id that no complete style carries */
    sdErrSpoolRead = -1008,       /* a spilled record cannot be read back */
    sdErrBadFontId = -1009,       /* a negative font id in sdInFontResolve or a font query */
    sdErrFontMapRead = -1011,     /* the font-map file cannot be read */
    sdErrFontMapFormat = -1012,   /* the font-map file is malformed */
    sdErrBadListKind = -1013,     /* sdInFontFill with a target other than 1 or 2 */
    sdErrBadOpen = -1014,         /* the open record lacks option flag bit 0 */
    sdErrNotOpen = -1015,         /* put, get or query while no pass is open */
    sdErrNestedStyle = -1016,     /* a style definition group begun inside another */
    sdErrSpoolCreate = -2001,     /* the spool's file record cannot be allocated */
    sdErrSpoolSeek = -2003,       /* the seek before a spilled write failed (or the spool never opened) */
    sdErrSpoolWriteHeader = -2004,/* a spilled record's header was not written whole */
    sdErrSpoolWriteData = -2005   /* a spilled record's payload was not written whole */
};

/* ------------------------------------------------------------------------
 * Input record types (SDMPUT).  "value" is a 4-byte little-endian value of
 * which a 16-bit field takes the low 16 bits and an 8-bit field the low 8.
 * ------------------------------------------------------------------------ */
enum {
    sdInGroupBegin = 1,        /* value: group kind; 10 opens a style definition group */
    sdInGroupEnd = 2,          /* value: group kind; 10 closes a style definition group */
    sdInParaBegin = 3,         /* no payload */
    sdInParaEnd = 4,           /* no payload */
    sdInText = 100,            /* 2 bytes; the first is one text byte */
    sdInCharWord102 = 102,     /* value -> word102 */
    sdInCharWord103 = 103,     /* value -> word103 */
    sdInCharSetBits = 104,     /* value ORed into attributeBits */
    sdInCharClearBits = 105,   /* value cleared from attributeBits */
    sdInCharWord106 = 106,     /* value -> word106 */
    sdInCharColour107 = 107,   /* value -> colour107 */
    sdInMarker108 = 108,       /* no payload; comes out as an empty sdOutMarker108 (102) */
    sdInMarker109 = 109,       /* no payload; comes out as an empty sdOutMarker109 (103) */
    sdInCharStyleRef = 110,    /* value: character style id */
    sdInCharStyleEnd = 111,    /* value: character style id */
    sdInCharColour113 = 113,   /* value -> colour113 */
    sdInCharByte114 = 114,     /* value -> byte114 */
    sdInCharByte115 = 115,     /* value -> byte115 */
    sdInParaWord201 = 201,     /* value -> word201 */
    sdInParaWord202 = 202,     /* value -> word202 */
    sdInParaWord203 = 203,     /* value -> word203 */
    sdInParaWord204 = 204,     /* value -> word204 */
    sdInParaWord205 = 205,     /* value -> word205 */
    sdInParaWord206 = 206,     /* value -> word206 */
    sdInTabsClear = 207,       /* no payload; tabCount = 0 */
    sdInTabSet = 208,          /* SdTabStop: inserts or replaces the stop at its position */
    sdInTabRemove = 209,       /* 4-byte signed position: removes that stop */
    sdInParaWord210 = 210,     /* value -> word210 */
    sdInParaWord211 = 211,     /* value -> word211 */
    sdInParaAdd203 = 213,      /* value added to word203 */
    sdInParaAdd202 = 214,      /* value added to word202 */
    sdInParaAdd204 = 215,      /* value added to word204 */
    sdInParaStyleRef = 216,    /* value: paragraph style id */
    sdInParaBytes218 = 218,    /* 8 bytes over bytes 20..27 of the paragraph format */
    sdInSetWord301 = 301,      /* value -> word301 of the document settings */
    sdInSetWord302 = 302,
    sdInSetWord303 = 303,
    sdInSetWord304 = 304,
    sdInSetWord305 = 305,
    sdInSetWord306 = 306,
    sdInSetWord307 = 307,
    sdInSetFlag0 = 308,        /* no payload; sets settingFlags bit 0 */
    sdInSetFlag1 = 309,        /* no payload; sets settingFlags bit 1 */
    sdInClearFlag1 = 310,      /* no payload; clears settingFlags bit 1 */
    sdInPass400 = 400,         /* 16 + 2n bytes, n the int16 count at its start (0..16375) */
    sdInPass401 = 401,         /* 10 bytes */
    sdInPass500 = 500,         /* 4 bytes */
    sdInPass600 = 600,         /* 26 bytes; comes out as sdOutPass600 (601) */
    sdInData601 = 601,         /* SdDataDescriptor; its data comes out as sdOutData601 (600) */
    sdInFontDeclare = 1001,    /* SdFontRecord, normalised in place; comes out as sdOutFont */
    sdInFontUse = 1002,        /* SdFontRecord: adds a used font */
    sdInFontResolve = 1003,    /* int16 declared font id; status: the used font's id */
    sdInFontFill = 1005,       /* int16 target (1 declared, 2 used); extra: int16 kind */
    sdInStyleDefine = 1100,    /* SdStyleDefinition, inside a style definition group */
    sdInPass1200 = 1200,       /* 450 bytes */
    sdInMarker1201 = 1201,     /* no payload */
    sdInMarker1202 = 1202,     /* no payload */
    sdInPass1300 = 1300,       /* 544 bytes */
    sdInPass1301 = 1301,       /* 34 bytes */
    sdInPass1302 = 1302,       /* 258 bytes */
    sdInObject = 1600          /* SdObjectHeader; extra: the header's dataLength bytes (0..32761) */
};

/* ------------------------------------------------------------------------
 * Output record types (SDMGET)
 * ------------------------------------------------------------------------ */
enum {
    sdOutGroupBegin = 1,           /* int16 kind: 1 paragraph, 10 style definition, else the reader's */
    sdOutGroupEnd = 2,             /* int16 kind */
    sdOutText = 100,               /* 1..256 text bytes */
    sdOutCharFormat = 101,         /* SdCharFormat: the current (effective) character format */
    sdOutMarker108 = 102,          /* empty: the marker put as sdInMarker108 */
    sdOutMarker109 = 103,          /* empty: the marker put as sdInMarker109 */
    sdOutBaseCharFormat = 104,     /* SdCharFormat: the base (direct-only) character format */
    sdOutParaFormat = 200,         /* SdParaFormat: the current paragraph format */
    sdOutCharStyleBegin = 201,     /* int16 style id: a character style begins */
    sdOutCharStyleEnd = 202,       /* int16 style id: a character style ends */
    sdOutPreStyleParaFormat = 203, /* SdParaFormat: the paragraph format without its style */
    sdOutDocSettings = 300,        /* SdDocSettings */
    sdOutPass400 = 400,
    sdOutPass401 = 401,
    sdOutPass500 = 500,
    sdOutData601 = 600,            /* the data named by an sdInData601 descriptor */
    sdOutPass600 = 601,            /* the 26 bytes of an sdInPass600 */
    sdOutFont = 1000,              /* SdFontRecord: a declared font, normalised */
    sdOutStyleDefinition = 1100,   /* SdStyleDefinition */
    sdOutStyleRecord = 1101,       /* int16 input type, then that record's payload */
    sdOutPass1200 = 1200,
    sdOutMarker1201 = 1201,
    sdOutMarker1202 = 1202,
    sdOutPass1300 = 1300,
    sdOutPass1301 = 1301,
    sdOutPass1302 = 1302,
    sdOutObject = 1600             /* SdObjectHeader, then its data bytes */
};

/* Group kinds the engine gives meaning to. */
enum {
    sdGroupParagraph = 1,
    sdGroupStyleDefinition = 10
};

/* ------------------------------------------------------------------------
 * Query codes (SDMQUERY)
 * ------------------------------------------------------------------------ */
enum {
    sdQueryDiffCharFormat = 101,    /* SdCharFormat* A, B, 22-byte diff: -1, 0 or 1 */
    sdQueryDiffParaFormat = 102,    /* SdParaFormat* A, B, 174-byte diff: -1, 0 or 1 */
    sdQueryColourIndex = 103,       /* uint32_t* colour, palette or NULL: index */
    sdQueryStyleParaFormat = 1101,  /* int16_t* id, 174-byte buffer: 174 or 0; -1007 */
    sdQueryStyleCharFormat = 1102,  /* int16_t* id, 22-byte buffer: 22 or 0; -1007 */
    sdQueryStyleRecords = 1103,     /* int16_t* id, buffer for the list: its length; -1007 */
    sdQueryInterpretRecord = 1104,  /* int16 type + payload, SdParaFormat*, SdCharFormat* */
    sdQueryApplyStyle = 1105,       /* int16_t* id, SdParaFormat*, SdCharFormat*: 0 */
    sdQueryStyleHasPara = 1106,     /* int16_t* id: 1 or 0 */
    sdQueryStyleHasChar = 1107,     /* int16_t* id: 1 or 0 */
    sdQueryDeclaredFont = 1108,     /* 268-byte SdFontBody buffer, int16_t* id: name length */
    sdQueryUsedFont = 1109,         /* as sdQueryDeclaredFont, on the used list */
    sdQueryNormaliseFont = 1110,    /* SdFontBody* in/out: 1, 2 or 0 */
    sdQueryOptionFlag = 1111        /* the kept option flag: 0 or 2 */
};

/* The value that ends a caller's palette for sdQueryColourIndex. */
#define SD_PALETTE_END 0xFF000000u

/* ------------------------------------------------------------------------
 * Wire structures (little-endian, packed)
 * ------------------------------------------------------------------------ */
#pragma pack(push, 1)

/* Header of a record in the output stream. */
typedef struct SdRecordHeader {
    int16_t type;
    int16_t length; /* unpadded payload length, 0..32767 */
} SdRecordHeader;

/* Character format: payload of sdOutCharFormat and sdOutBaseCharFormat. */
typedef struct SdCharFormat {
    int16_t word102;        /* default 0 */
    int16_t word103;        /* default 240 */
    uint32_t attributeBits; /* default 0 */
    int16_t reserved;       /* always 0 */
    int16_t word106;        /* default 0 */
    uint32_t colour107;     /* default 0 */
    uint32_t colour113;     /* default 0xFFFFFF */
    int8_t byte114;         /* default 0 */
    int8_t byte115;         /* default 0 */
} SdCharFormat;

/* One tab stop; payload of sdInTabSet. */
typedef struct SdTabStop {
    int16_t position; /* the key: stops are kept in ascending order */
    int16_t tabWord;
    int8_t tabByteA;
    int8_t tabByteB;
} SdTabStop;

#define SD_MAX_TAB_STOPS 24

/* Paragraph format: payload of sdOutParaFormat and sdOutPreStyleParaFormat. */
typedef struct SdParaFormat {
    int16_t styleApplied; /* 1 when a paragraph style was applied */
    int16_t styleId;      /* that style's id */
    int16_t word201;
    int16_t word202;
    int16_t word203;
    int16_t word204;
    int16_t word205;
    int16_t word210;
    int16_t word211;
    int16_t word206; /* default 1000 */
    int8_t bytes218[4];
    uint16_t word218a;
    int16_t word218b;
    int16_t tabCount; /* 0..24 */
    SdTabStop tabs[SD_MAX_TAB_STOPS];
} SdParaFormat;

/* Document settings: payload of sdOutDocSettings. */
typedef struct SdDocSettings {
    int16_t word302;
    int16_t word301;
    int16_t word303;
    int16_t word305;
    int16_t word304;
    int16_t word306;
    int16_t word307;
    uint16_t settingFlags; /* bit 0: 308; bit 1: 309/310; bit 15: pending */
} SdDocSettings;

/* Style definition: payload of sdInStyleDefine and sdOutStyleDefinition. */
typedef struct SdStyleDefinition {
    int16_t styleId;
    int16_t styleType;   /* 1 character style, 2 paragraph style */
    int16_t basedOn;     /* meaningful with styleFlags bit 14 */
    uint16_t styleFlags; /* bit 15: held as records; bit 14: based on basedOn */
    uint8_t carried[64]; /* not read by the engine; passed through */
} SdStyleDefinition;

#define SD_STYLE_FLAG_LISTED 0x8000u
#define SD_STYLE_FLAG_BASED_ON 0x4000u

/* Body of a font entry (font map, font lists, font records). */
typedef struct SdFontBody {
    int16_t entryLength; /* 13 + strlen(name) */
    int16_t mapTable;    /* 1..6: the font-map table the name belongs to */
    int16_t fontClass;   /* in a map entry, 2 stands for every class */
    int16_t fontGroup;   /* in a map entry, 4 stands for every group */
    int16_t fontNumber;
    int16_t alternates;  /* non-zero: name is a backslash-separated list */
    char name[256];      /* NUL-terminated, at most 255 characters */
} SdFontBody;

/* Font record: payload of sdInFontDeclare, sdInFontUse and sdOutFont. */
typedef struct SdFontRecord {
    int16_t fontId;
    SdFontBody body;
} SdFontRecord;

/* Object header: payload of sdInObject; starts sdOutObject. */
typedef struct SdObjectHeader {
    uint32_t value;
    int16_t dataLength; /* 0..32761 data bytes, passed as SDMPUT's extra */
} SdObjectHeader;

/* Descriptor of sdInData601: the data length, then the data's address in
 * the platform's pointer width (6 bytes on 32-bit builds, 10 on 64-bit). */
typedef struct SdDataDescriptor {
    int16_t length; /* 0..32767 */
    const void *data;
} SdDataDescriptor;

/* The open record handed to SDMMAIN(sdCmdOpen, ...). */
typedef struct SdOpenRecord {
    uint8_t unused[4];
    int16_t optionFlags;       /* bit 0 required; bit 1 kept (query 1111) */
    char fontMapPath[128];     /* NUL-terminated, at most 127 characters */
    int16_t fontResolverValue; /* non-zero turns off class search and fall-back */
} SdOpenRecord;

#pragma pack(pop)

QVSDM_STATIC_ASSERT(sizeof(SdRecordHeader) == 4, "SdRecordHeader is 4 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdCharFormat) == 22, "SdCharFormat is 22 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdTabStop) == 6, "SdTabStop is 6 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdParaFormat) == 174, "SdParaFormat is 174 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdDocSettings) == 16, "SdDocSettings is 16 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdStyleDefinition) == 72, "SdStyleDefinition is 72 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdFontBody) == 268, "SdFontBody is 268 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdFontRecord) == 270, "SdFontRecord is 270 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdObjectHeader) == 6, "SdObjectHeader is 6 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdOpenRecord) == 136, "SdOpenRecord is 136 bytes");
QVSDM_STATIC_ASSERT(sizeof(SdDataDescriptor) == 2 + sizeof(void *),
                    "SdDataDescriptor is the length and a pointer, packed");

#ifdef __cplusplus
}
#endif

#endif /* QVSDM_H */
