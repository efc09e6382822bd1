/* KavroCommon.h: the public interface of KavroCommon40, the common runtime library of the Kavro
 * speech family (memory, per-thread state, memory files, audio samples, speech files, playback).
 * Valid C99 and C++. Everything a function hands out comes from the library's memory manager and
 * goes back through Deallocate or the family's own release function, never through free(). */
#ifndef KAVRO_COMMON_H
#define KAVRO_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#if defined(KVR_BUILDING_LIBRARY)
#define KVR_API __attribute__((visibility("default")))
#else
#define KVR_API
#endif

/* C++ callers see the functions as noexcept: nothing is thrown across this interface. */
#ifdef __cplusplus
#define KVR_NOEXCEPT noexcept
#else
#define KVR_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== memory: allocation, statistics, row-indexed arrays ==== */
/* Every block the library hands out comes from these functions and goes back through Deallocate,
 * FreeAndClear or Reallocate to 0, never through free(); a block is released and resized only in
 * the mode (pooled or pass-through) in which it was made. By default blocks are carved out of
 * 100000-byte chunks under a lock of the process's own (a build with KVR_SHARED_POOL_LOCK=ON
 * shares one lock among all processes of the same user instead); after
 * KvrMemSetBlockSize(0) they come straight from the runtime heap. Null means memory is
 * exhausted, or a size that rounding up or count x size would carry past 32 bits. */
/* At least size bytes, not cleared; the block may hold more. */
KVR_API void* Allocate(uint32_t size) KVR_NOEXCEPT;
/* A null block does nothing. */
KVR_API void Deallocate(void* block) KVR_NOEXCEPT;
/* Null when resized to 0 (the block is released) and on failure (the old block stays valid). */
KVR_API void* Reallocate(void* block, uint32_t size) KVR_NOEXCEPT;
/* count x size bytes, all zero. */
KVR_API void* AllocateBlks(uint32_t count, uint32_t size) KVR_NOEXCEPT;
/* Releases the block that *variable points to and sets *variable to null; a null address or a
 * variable holding null does nothing. The argument is the address of any pointer variable. */
KVR_API void FreeAndClear(void* variable) KVR_NOEXCEPT;
/* Refused (the current size returned) while any accounted byte is live. 0 selects pass-through
 * mode; anything else is held between 32768 and 524288. Returns the block size in force. */
KVR_API int32_t KvrMemSetBlockSize(int32_t blockSize) KVR_NOEXCEPT;
KVR_API int32_t KvrMemGetBlockSize(void) KVR_NOEXCEPT;
/* Byte counts of live blocks: highest since start, highest since the last local reset, now.
 * Each address may be null. Always 0. */
KVR_API int32_t KvrMemGetActualBytes(uint32_t* peak, uint32_t* localPeak,
                                     uint32_t* current) KVR_NOEXCEPT;
/* The same for the bytes the pool holds in chunks; in pass-through mode the actual figures. */
KVR_API int32_t KvrMemGetSystemBytes(uint32_t* peak, uint32_t* localPeak,
                                     uint32_t* current) KVR_NOEXCEPT;
/* The local peaks restart from the current figures. */
KVR_API void KvrMemResetLocalBytes(void) KVR_NOEXCEPT;

/* Two-dimensional arrays in one block: a table of rows row pointers, then rows x cols elements,
 * zero-filled, row after row. Null for rows or cols below 1, on exhausted memory, or when the
 * block size would pass 32 bits. Release with VecFree (or Deallocate). */
KVR_API void** NVecAlloc(int32_t rows, int32_t cols, uint32_t elementSize) KVR_NOEXCEPT;
KVR_API int16_t** CoreVecAlloc(int32_t rows, int32_t cols) KVR_NOEXCEPT; /* 2-byte elements */
KVR_API int32_t** VecAlloc(int32_t rows, int32_t cols) KVR_NOEXCEPT;     /* 4-byte elements */
/* A new 4-byte array with the first rows x cols elements of source (contiguous from its row 0);
 * null, with nothing copied, for a null source or when the new array cannot be made. */
KVR_API int32_t** VecCopy(int32_t** source, int32_t rows, int32_t cols) KVR_NOEXCEPT;
/* Releases any block from Allocate; null does nothing. */
KVR_API void VecFree(void* block) KVR_NOEXCEPT;
/* ==== end memory ==== */

/* ==== context: thread slots, common record, error list, text helpers ==== */
struct KvrMemFileMapping;
struct KvrAudioOut;

/* Thread slots: one pointer-sized value per thread under a small integer key (the library uses
 * key 3 for the thread's GlobalCommon). Slot numbers are opaque; 0xFFFFFFFF means none. Each
 * KvrTlsSetValue takes a fresh slot, also when the thread already holds the key: reads return the
 * oldest value, KvrTlsFree drops the oldest registration. Registrations of a thread that ends go
 * with it and the slots KvrTlsSetValue took for them are given back once no registration holds
 * them (a slot brought to KvrAddTlsIndex stays the caller's). A thread never sees a registration
 * of another thread, also not one that an ended thread with the same id left. In a forked child
 * the forking thread keeps its registrations; the other threads' go. Non-zero is success, 0
 * failure. */
KVR_API void KvrInitTlsCriticalSection(void) KVR_NOEXCEPT;
KVR_API void InitTlsCriticalSection(void) KVR_NOEXCEPT;
KVR_API int32_t KvrTlsSetValue(int32_t key, void* value) KVR_NOEXCEPT;
KVR_API void* KvrTlsGetValue(int32_t key) KVR_NOEXCEPT;
KVR_API int32_t KvrTlsFree(int32_t key) KVR_NOEXCEPT;
/* The list operations beneath them. KvrRemoveTlsIndex drops the registration that holds the
 * slot, whichever thread made it; it does not give the slot back. */
KVR_API void KvrAddTlsIndex(uint32_t slot, int32_t key) KVR_NOEXCEPT;
KVR_API uint32_t KvrGetTlsIndex(int32_t key) KVR_NOEXCEPT;
KVR_API void KvrRemoveTlsIndex(uint32_t slot) KVR_NOEXCEPT;

/* One error report of a thread. Entries stay valid until ErrorClearAll on the same thread;
 * callers read them and never release them. */
typedef struct ErrorEntry {
  struct ErrorEntry* next; /* the next older report, or null */
  struct ErrorEntry* prev; /* the next newer report, or null */
  char* text;              /* the entry's own copy of the text, or null */
  int32_t code;
} ErrorEntry;

/* The per-thread common record, read and written directly by its thread. */
typedef struct GlobalCommon {
  int32_t memFileCount;                 /* entries of the registered map before its terminator */
  struct KvrMemFileMapping* memFileMap; /* the registered map (the caller's), or null */
  ErrorEntry* errorList;                /* newest report, or null */
  struct KvrAudioOut* audioOut;         /* the thread's audio-out object, or null */
  int32_t unused[5];                    /* not used by the library, not cleared */
  int32_t reserved;                     /* not used by the library, 0 */
  int32_t useCount;                     /* users that hold the record */
} GlobalCommon;

/* The calling thread's record, made on the first call; null only when it cannot be made or
 * stored (memory or thread slots exhausted). When the thread ends, the record and its error list
 * are released unless its useCount is not 0 or an audio-out object still hangs from it. */
KVR_API GlobalCommon* GetGlobalCommonPtr(void) KVR_NOEXCEPT;
/* Raises useCount of the thread's record and returns it; null (and nothing made) without one. */
KVR_API GlobalCommon* IncrementCommonTlsCount(void) KVR_NOEXCEPT;
/* 0 without a record; else lowers useCount and returns it when not 0; at 0 releases the record
 * (not what its fields point to) and returns KvrTlsFree(3). */
KVR_API int32_t DeleteCommonTlsValue(void) KVR_NOEXCEPT;

/* The thread's error list, newest first. ErrorSet copies text (may be null) and returns the entry
 * that was newest before, or null; when no entry can be made it adds nothing and returns null.
 * Message formats as printf does (any length) and records *code when that is negative, else -1. */
KVR_API ErrorEntry* ErrorSet(int32_t code, const char* text) KVR_NOEXCEPT;
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
KVR_API ErrorEntry*
Message(const int32_t* code, const char* format, ...) KVR_NOEXCEPT;
KVR_API ErrorEntry* ErrorGet(void) KVR_NOEXCEPT;
KVR_API void ErrorClearAll(void) KVR_NOEXCEPT;

/* Text helpers with the library's own case table (ASCII and the Latin-1 letters; only the low 8
 * bits of ch count). Comparisons give exactly -1, 0 or 1; kvraStrnicmp compares at most n
 * characters. kvraStrdup: a copy from Allocate (release with Deallocate), null for null or when
 * memory is exhausted. KVR_STRNCPY_NULL: strncpy, then dst[len] = 0 (dst holds len + 1 bytes). */
KVR_API int32_t kvraTolower(int32_t ch) KVR_NOEXCEPT;
KVR_API int32_t kvraToupper(int32_t ch) KVR_NOEXCEPT;
KVR_API int32_t kvraStricmp(const char* a, const char* b) KVR_NOEXCEPT;
KVR_API int32_t kvraStrnicmp(const char* a, const char* b, uint32_t n) KVR_NOEXCEPT;
KVR_API char* kvraStrdup(const char* s) KVR_NOEXCEPT;
KVR_API char* KVR_STRNCPY_NULL(char* dst, const char* src, int32_t len) KVR_NOEXCEPT;
/* t1 - t2 (wrapping in 32 bits) times the double 1/86400, rounded once to the nearest double on
 * every platform: the fraction of a day kept. */
KVR_API double kvraDiffTimeDays(int32_t t1, int32_t t2) KVR_NOEXCEPT;
/* Suspends the calling thread for ms milliseconds. */
KVR_API void delay(uint32_t ms) KVR_NOEXCEPT;
/* Writes "<base><version / 10>.dll" into name (strlen(base) + 8 bytes; version -1 gives "40",
 * the version text is at most three characters) and, when alias is not null, "Kvr" followed by
 * base less its first five characters into alias (strlen(base) - 1 bytes, at least 4). Returns
 * name. */
KVR_API char* DynMakeLibraryName(const char* base, int32_t version, char* name,
                                 char* alias) KVR_NOEXCEPT;
/* ==== end context ==== */

/* ==== memfile: file maps, streams, file search ==== */
/* Entry flags of a file map (other bits are preserved and mean nothing to the library). */
#define MF_READONLY 1 /* only plain reading ("r" without '+') is admitted */
#define MF_WRITING 2  /* a writer is open on the entry: every open is refused; library-owned */
/* Flags of every generated entry: read-only, since generated arrays are const. */
#define KVR_MF_STATIC 1

/* Mode bits decoded from a stdio-style mode string (first character and a '+' anywhere). */
#define MF_MODE_READ 0x001    /* "r" without '+' */
#define MF_MODE_WRITE 0x002   /* "w" without '+' */
#define MF_MODE_UPDATE 0x080  /* "r" or "w" with '+' */
#define MF_MODE_APPEND 0x200  /* "a", with or without '+': appends, cannot read */
#define MF_MODE_EOF 0x010     /* end-of-file mark of a memory stream */
#define MF_MODE_MEMORY 0xF000 /* all four bits set: a memory stream */

/* One entry of a file map; a map ends with an entry whose name is null. Generated source text
 * initialises entries positionally as {flags, size, name, data}. The map, names and data stay the
 * caller's and must outlive registration and every stream opened on them. An entry that may be
 * opened for writing lies in writable memory and its data is null (size 0) or a block from
 * Allocate: closing a writer stores the stream's length into size and its buffer (possibly a new
 * block, which the caller finally releases with Deallocate) into data. An entry with a negative
 * size, or a positive size and null data, refuses every open. */
typedef struct KvrMemFileMapping {
  uint32_t flags;
  int32_t size;     /* bytes in the file */
  const char* name; /* compared without regard to letter case */
  char* data;       /* the file's bytes */
} KvrMemFileMapping;

/* Stream handle: a memory stream over a map entry (mode holds MF_MODE_MEMORY) or a disk stream
 * over a standard I/O stream (mode 0). Callers treat it as opaque except for reading its fields. */
typedef struct MemFile {
  uint32_t tag;             /* live-handle tag, 0 once closed */
  char* cur;                /* memory: base + pos */
  int32_t pos;              /* memory: current position */
  char* base;               /* memory: start of the buffer */
  uint32_t mode;            /* memory: mode bits, MF_MODE_MEMORY and MF_MODE_EOF; disk: 0 */
  int32_t index;            /* memory: entry's position in the opening thread's registered map */
  int32_t length;           /* memory: valid bytes, the end of the file */
  int32_t capacity;         /* memory: bytes the buffer holds */
  FILE* stream;             /* disk: the standard I/O stream */
  KvrMemFileMapping* entry; /* memory stream from MemFileOpenPrivate: its entry */
} MemFile;

/* Search record of MemFileFindFirst/Next/Close, supplied by the caller. */
typedef struct MemFileFindData {
  uint32_t tag;           /* memory-search tag while a memory search is active, else 0 */
  KvrMemFileMapping* map; /* memory search: the map being searched */
  uint32_t kind;          /* 0xF000 for a memory search, 0 for a disk search */
  uint32_t attrib;        /* disk results: 0x01 read-only, 0x02 hidden, 0x10 folder, 0x20 file */
  intptr_t handle;        /* memory: next entry index; disk: the platform's handle; -1 idle */
  char name[260];         /* last result, terminated; longer names are never returned */
  char pattern[260];      /* memory search: the pattern; longer patterns are refused */
} MemFileFindData;

/* Registers map (null unregisters) for the calling thread only; the library keeps its address. */
KVR_API void KvrMemFileRegister(KvrMemFileMapping* map) KVR_NOEXCEPT;
/* Copies the entries of count maps, in order, into out (room for all plus a terminator) and
 * returns the terminator written after them. */
KVR_API KvrMemFileMapping* KvrCombineMemFileMaps(KvrMemFileMapping* const* maps, int32_t count,
                                                 KvrMemFileMapping* out) KVR_NOEXCEPT;

/* Opens path from the calling thread's registered map (case-insensitive, whole name) or else
 * from the disk with fopen(path, mode). A registered entry that refuses the mode gives null
 * without trying the disk. Close with MemFileClose. */
KVR_API MemFile* MemFileOpen(const char* path, const char* mode) KVR_NOEXCEPT;
/* Opens name from map (its first 64 entries; the map need not be registered); never the disk.
 * For both opens: while a writer is open on an entry every open of it is refused, and a writer is
 * refused while a stream without write bits is open on an entry that lacks MF_READONLY. */
KVR_API MemFile* MemFileOpenPrivate(KvrMemFileMapping* map, const char* name,
                                    const char* mode) KVR_NOEXCEPT;
/* Closes and releases the stream (a writer hands its bytes back to its entry): 0, or -1 when the
 * standard I/O close of a disk stream fails (its last bytes may be lost; released all the same). */
KVR_API int32_t MemFileClose(MemFile* stream) KVR_NOEXCEPT;
/* Items moved, as fread/fwrite. A memory buffer grows to the write's end rounded up to a multiple
 * of 512 while that is at most 16 KiB, and beyond by at least doubling (still a multiple of 512).
 * A memory write whose end would round up past 2^31 - 1, or whose buffer cannot grow, moves
 * nothing and returns 0. The data may lie in the stream's own buffer; bytes skipped by a seek past
 * the end before a write read as zeros. */
KVR_API uint32_t MemFileRead(void* buffer, uint32_t size, uint32_t count,
                             MemFile* stream) KVR_NOEXCEPT;
KVR_API uint32_t MemFileWrite(const void* data, uint32_t size, uint32_t count,
                              MemFile* stream) KVR_NOEXCEPT;
/* origin 0 start, 1 current position, 2 end; 0, or -1 (nothing changed) for a target that is
 * negative or past the 32-bit range. */
KVR_API int32_t MemFileSeek(MemFile* stream, int32_t offset, int32_t origin) KVR_NOEXCEPT;
KVR_API int32_t MemFileTell(MemFile* stream) KVR_NOEXCEPT;
KVR_API void MemFileRewind(MemFile* stream) KVR_NOEXCEPT;
/* Byte 0..255, or -1 at the end (a memory stream then sets its end-of-file mark). */
KVR_API int32_t MemFileGetc(MemFile* stream) KVR_NOEXCEPT;
/* Memory: steps back one byte and returns c, storing c into the buffer whatever the mode; over an
 * entry marked MF_READONLY, or past the buffer's end, it only steps back over a byte that already
 * equals c. -1 (nothing changed) when it cannot and for c = -1 (EOF); -1 with the end-of-file
 * mark set at position 0. */
KVR_API int32_t MemFileUngetc(int32_t c, MemFile* stream) KVR_NOEXCEPT;
KVR_API char* MemFileGets(char* buffer, int32_t size, MemFile* stream) KVR_NOEXCEPT;
KVR_API int32_t MemFileEof(MemFile* stream) KVR_NOEXCEPT;
KVR_API int32_t MemFileError(MemFile* stream) KVR_NOEXCEPT;
KVR_API void MemFileClearerr(MemFile* stream) KVR_NOEXCEPT; /* no effect on a memory stream */
KVR_API int32_t MemFileFlush(MemFile* stream) KVR_NOEXCEPT;
/* On a memory stream that may write these go through MemFileWrite (append and growth rules
 * hold): MemFilePutc gives c as unsigned char, MemFilePuts 0, MemFilePrintf the bytes written;
 * -1 when nothing could be written (also on a memory stream without write bits). */
KVR_API int32_t MemFilePutc(int32_t c, MemFile* stream) KVR_NOEXCEPT;
KVR_API int32_t MemFilePuts(const char* text, MemFile* stream) KVR_NOEXCEPT;
KVR_API int32_t MemFilePrintf(MemFile* stream, const char* format, ...) KVR_NOEXCEPT;
/* Memory streams: 0, no effect. */
KVR_API int32_t MemFileSetpos(MemFile* stream, const fpos_t* position) KVR_NOEXCEPT;
/* Disk streams: the format is cut into pieces that each start at a '%'; a piece holding "%d",
 * "%ld" or "%s" is scanned with the next pointer, any other piece is skipped. Returns the result
 * of the last scan (0 when no piece was scanned). Memory streams: 0, no effect. */
KVR_API int32_t MemFileScanf(MemFile* stream, const char* format, ...) KVR_NOEXCEPT;
/* -1 when unknown (not an ordinary file) or past 2^31 - 1. */
KVR_API int32_t MemFileGetFileLength(MemFile* stream) KVR_NOEXCEPT;
/* A registered name is never removed or renamed and gives 0; other names go to remove/rename. */
KVR_API int32_t MemFileRemove(const char* path) KVR_NOEXCEPT;
KVR_API int32_t MemFileRename(const char* oldPath, const char* newPath) KVR_NOEXCEPT;
/* Wraps an open standard I/O stream in a disk-stream record (null for a null stream).
 * MemFileClose closes the stream too; MemStreamDestroy releases only the record. */
KVR_API MemFile* MemStreamCreate(FILE* stream) KVR_NOEXCEPT;
KVR_API void MemStreamDestroy(MemFile* record) KVR_NOEXCEPT;

/* File search: the registered map first (names beginning with pattern, or matching
 * prefix*suffix at the first '*', case-insensitive), the disk only when no registered name
 * matches (a shell pattern on the last path component). Results are read from record->name and
 * record->attrib. The search handle is the record's address, -1 on failure; a pattern of 260
 * bytes or more is refused. */
KVR_API intptr_t MemFileFindFirst(const char* pattern, MemFileFindData* record) KVR_NOEXCEPT;
/* Enumerates every entry of map. */
KVR_API intptr_t MemFileFindFirstPrivate(KvrMemFileMapping* map,
                                         MemFileFindData* record) KVR_NOEXCEPT;
/* 0 with the next result in record, -1 at the end. */
KVR_API int32_t MemFileFindNext(intptr_t handle, MemFileFindData* record) KVR_NOEXCEPT;
/* 0, or -1 when there is no search to close. */
KVR_API int32_t MemFileFindClose(MemFileFindData* record) KVR_NOEXCEPT;
/* ==== end memfile ==== */

/* ==== records: network-byte-order record I/O ==== */
/* Records on any stream with integers most significant byte first: 16- and 32-bit values, blocks
 * of them (count not stored), texts (16-bit length, then the bytes, no terminator) and lists of
 * texts (32-bit count, then the texts). Stream routines return 0, or -1 when fewer items moved. */
KVR_API int32_t LittleEndian(void) KVR_NOEXCEPT; /* 1: every routine here swaps */
KVR_API int16_t ByteSwap16(int32_t value) KVR_NOEXCEPT;
KVR_API int32_t ByteSwap32(int32_t value) KVR_NOEXCEPT;
KVR_API void BlockByteSwap16(int16_t* values, uint32_t count) KVR_NOEXCEPT;
KVR_API void BlockByteSwap32(int32_t* values, uint32_t count) KVR_NOEXCEPT;
KVR_API int32_t WriteInt16NBO(MemFile* stream, int32_t value) KVR_NOEXCEPT; /* its low 16 bits */
KVR_API int32_t WriteInt32NBO(MemFile* stream, int32_t value) KVR_NOEXCEPT;
KVR_API int32_t WriteCalcTypeNBO(MemFile* stream, int32_t value) KVR_NOEXCEPT; /* = WriteInt32NBO */
/* On failure *value holds whatever bytes arrived, unconverted. */
KVR_API int32_t ReadInt16NBO(MemFile* stream, int16_t* value) KVR_NOEXCEPT;
KVR_API int32_t ReadInt32NBO(MemFile* stream, int32_t* value) KVR_NOEXCEPT;
KVR_API int32_t ReadCalcTypeNBO(MemFile* stream, int32_t* value) KVR_NOEXCEPT; /* = ReadInt32NBO */
/* Block writes swap the caller's array in place for the time of the call and back afterwards. */
KVR_API int32_t WriteInt16BlockNBO(MemFile* stream, int16_t* values, int32_t count) KVR_NOEXCEPT;
KVR_API int32_t WriteInt32BlockNBO(MemFile* stream, int32_t* values, int32_t count) KVR_NOEXCEPT;
KVR_API int32_t ReadInt16BlockNBO(MemFile* stream, int16_t* values, int32_t count) KVR_NOEXCEPT;
KVR_API int32_t ReadInt32BlockNBO(MemFile* stream, int32_t* values, int32_t count) KVR_NOEXCEPT;
/* A null text is written as an empty one; a text of 65536 bytes or more does not fit the length
 * field: it is stored cut to its length modulo 65536 (so later records stay in place), and -1. */
KVR_API int32_t WriteString(MemFile* stream, const char* text) KVR_NOEXCEPT;
/* *text receives a new terminated text from Allocate (release with Deallocate), also when its
 * bytes then fail to arrive (-1); untouched when the length cannot be read or the block cannot be
 * allocated (-1). */
KVR_API int32_t ReadString(MemFile* stream, char** text) KVR_NOEXCEPT;
/* Writes every text even after a failure; -1 if any failed. */
KVR_API int32_t WriteStringList(MemFile* stream, char** texts, int32_t count) KVR_NOEXCEPT;
/* *count receives the stored count N; *texts a new zero-filled array of N texts (release each
 * text and the array with Deallocate), also when a text fails (-1), with the texts read so far
 * and the rest null. A negative count, a count above 2^20 that the stream cannot still hold (two
 * bytes per text; on a stream of unknown length, any count above 2^20), and an array that cannot
 * be allocated give -1 before anything is allocated, *texts untouched. */
KVR_API int32_t ReadStringList(MemFile* stream, char*** texts, int32_t* count) KVR_NOEXCEPT;
/* ==== end records ==== */

/* ==== generator: file-map source generator ==== */
/* Places in a generated map: up to 256 files plus the terminator. */
#define KVR_MF_MAXFILES 257

/* Progress callback of the generator, called before each 8192-byte block of a file is read with
 * the caller's value and the identifier of the file's array; a nonzero answer cancels the run. */
typedef int32_t (*KvrMemFileCallback)(intptr_t callerValue, const char* identifier);

/* Writes C source (opened "wb" through MemFileOpen) declaring each of count files (at most 256)
 * as a const byte array and, after them, a map of KvrMemFileMapping entries named mapName (null:
 * KVR_MEMFILE_MAP) with the flags KVR_MF_STATIC; the text needs this header and <stddef.h>. File i
 * is directories[i] (array or element may be null), '/', names[i]; it is read through
 * MemFileOpen, so a name registered on the calling thread is read from memory. names[i] becomes
 * the map name and, with '.', ':', '^', ' ' and '\' turned into '_', the array's identifier;
 * after a successful run the caller's names hold those identifiers. Returns 0, or -1: before
 * anything is written for an identifier that is not a C identifier (or is a keyword, or repeats),
 * more than 256 files, two names equal but for letter case, an identifier the compiler or this
 * header reserves (starting with "__" or '_' and a capital, starting with KVR_, MF_ or Kvr, a name
 * this header, <stdio.h>, <stdint.h>, <stddef.h> or <wchar.h> declares, main, linux, unix), or a
 * path or quoted name of 256 characters or more; with the text written so far and no map for an
 * input that cannot be opened or read, a failed write, or a cancel. */
KVR_API int32_t WriteArbitraryMemFileEx(const char* outputPath, int32_t count, char** names,
                                        char** directories, KvrMemFileCallback callback,
                                        intptr_t callerValue, const char* mapName) KVR_NOEXCEPT;
KVR_API int32_t WriteArbitraryMemFile(const char* outputPath, int32_t count, char** names,
                                      char** directories, KvrMemFileCallback callback,
                                      intptr_t callerValue) KVR_NOEXCEPT;
/* Measures directory/name (opened with mode) into *byteCount and, when emit is nonzero, writes
 * its comment line and array to output. 0, or -1 (input not opened or not read whole, size past
 * 2^31 - 1, bad identifier, failed write, cancel). */
KVR_API int32_t OutputFile(MemFile* output, const char* directory, const char* name,
                           int32_t* byteCount, const char* mode, int32_t emit,
                           KvrMemFileCallback callback, intptr_t callerValue) KVR_NOEXCEPT;
/* Turns every '.', ':', '^', ' ' and '\' of text into '_', in place. */
KVR_API void ConvertName(char* text) KVR_NOEXCEPT;
/* ==== end generator ==== */

/* ==== audio: wave record, sample codecs, gain, sample-rate conversion ==== */
/* Optional record that client code hangs on a wave. The library never makes one; KVTWaveFree
 * releases it. With elementCount 1, element is the one element (released with VecFree); with
 * elementCount above 1, elementArray holds elementCount elements (each released with VecFree),
 * element an auxiliary block, and both blocks are released with Deallocate. */
typedef struct KvtWaveAttachment {
  int32_t user[2]; /* not interpreted by the library */
  int32_t elementCount;
  void* element;
  void** elementArray;
} KvtWaveAttachment;

/* Descriptor of one block of audio. Callers read and write the fields directly. The record owns
 * samples (released with Deallocate) and attachment; a caller that only lends its buffer sets
 * samples to null before KVTWaveFree. */
typedef struct KvtWave {
  int32_t flags; /* bit of value 2: KVTGain leaves the samples unchanged */
  int32_t sampleRate;
  int32_t sampleCount; /* samples that playback plays */
  void* samples;
  int32_t reserved1;
  int32_t length;         /* samples that KVTGain processes */
  int32_t bytesPerSample; /* 1 or 2 for linear samples */
  uint16_t formatTag;     /* 1 linear PCM, 6 A-law, 7 mu-law */
  int16_t channels;       /* stored, never read by the library */
  KvtWaveAttachment* attachment;
  int32_t reserved2[3];
} KvtWave;

/* Wave records. KVTWaveAlloc2 stores its arguments unchecked (count into sampleCount and length)
 * and takes ownership of samples; null when the record cannot be allocated (the caller then still
 * owns samples). KVTWaveAlloc: bytes per sample 2, format tag 1, channels 1. */
KVR_API KvtWave* KVTWaveAlloc2(void* samples, int32_t sampleCount, int32_t sampleRate,
                               int32_t bytesPerSample, uint16_t formatTag,
                               int16_t channels) KVR_NOEXCEPT;
KVR_API KvtWave* KVTWaveAlloc(void* samples, int32_t sampleCount, int32_t sampleRate) KVR_NOEXCEPT;
KVR_API void KVTWaveFree(KvtWave* wave) KVR_NOEXCEPT;

/* Sample codecs (G.711 A-law and mu-law, 8-bit linear with 128 as zero). A 16-bit argument is
 * the low 16 bits of its word, signed; a code or 8-bit argument the low 8 bits, unsigned. */
KVR_API uint8_t Lin16_to_Lin8(int32_t sample) KVR_NOEXCEPT;
KVR_API int16_t Lin8_to_Lin16(int32_t sample) KVR_NOEXCEPT;
KVR_API uint8_t Lin16_to_Alaw(int32_t sample) KVR_NOEXCEPT;
KVR_API int32_t Alaw_to_Lin16(int32_t code) KVR_NOEXCEPT;
KVR_API uint8_t Lin16_to_Ulaw(int32_t sample) KVR_NOEXCEPT;
KVR_API int32_t Ulaw_to_Lin16(int32_t code) KVR_NOEXCEPT;
KVR_API uint8_t Ulaw_to_Lin8(int32_t code) KVR_NOEXCEPT;
KVR_API uint8_t Lin8_to_Ulaw(int32_t sample) KVR_NOEXCEPT;
/* Same codes as Lin16_to_Ulaw except that 0x02 stands in for 0x00. */
KVR_API uint8_t linearToulaw(int32_t sample) KVR_NOEXCEPT;
KVR_API int32_t ulawTolinear(int32_t code) KVR_NOEXCEPT;
/* Decodes n mu-law codes into a new buffer of n 16-bit samples (release with Deallocate) and
 * stores its size in bytes, 2 * n, through outSize (when not null). Null, with *outSize
 * untouched, when the buffer cannot be allocated, n is negative or too large, or codes is null
 * while n is positive. */
KVR_API int16_t* ulawTolinearbuf(const uint8_t* codes, int32_t n, int32_t* outSize) KVR_NOEXCEPT;

/* Gain on a 0..100 scale: 50 leaves samples unchanged, 0 silences, 100 doubles (clipped).
 * KVTGain: 0, or -136 when the encoding is not supported (samples unchanged); a null wave, the
 * flags bit of value 2 or level 50 change nothing and give 0; null samples or a length of 0 or
 * below leave nothing to process.
 * LinearInPlaceChangeVolume: 0 done; -1 bytes per sample not 1 or 2; -2 null samples or count 0;
 * -3 level 50; -4 no memory for the temporary record (samples unchanged). */
KVR_API int32_t KVTGain(KvtWave* wave, int32_t level) KVR_NOEXCEPT;
KVR_API int32_t LinearInPlaceChangeVolume(void* samples, int32_t count, int32_t bytesPerSample,
                                          uint16_t formatTag, int32_t level) KVR_NOEXCEPT;
/* Maps percent 0..100 piecewise-linearly onto low..mid (0..50) and mid..high (50..100). */
KVR_API int32_t PercentLinearMapping(int32_t percent, int32_t low, int32_t mid,
                                     int32_t high) KVR_NOEXCEPT;

/* Linear-interpolation resampling of signed 8-bit or 16-bit samples into a new buffer (release
 * with Deallocate). 0 on success; -1 with *outBuffer null and *outCount 0 (for whichever is given)
 * on a null outBuffer or outCount, bytes per sample not 1 or 2, a rate of 0, rates of opposite
 * signs with samples to convert, a null source with a positive count, an output of more than
 * 2^31 - 1 samples, or no memory. */
KVR_API int32_t LinearConvertSampleRate(const void* source, uint32_t sourceCount, void** outBuffer,
                                        int32_t* outCount, int32_t sourceRate, int32_t targetRate,
                                        uint32_t bytesPerSample) KVR_NOEXCEPT;
/* ==== end audio ==== */

/* ==== speechfile: speech file reading and writing ==== */
struct MemFile; /* the stream record of the memfile section */

/* Readers. Each gives the number of 16-bit samples read, or -1. samplesOut is required and
 * receives a new buffer (release it with Deallocate); it is null after a failure, except when the
 * path could not be opened or the stream is null. rateOut and reserved may be null; reserved is
 * set to 0 and never holds anything else. startMs 0 with endMs -1 reads the whole file; otherwise
 * the samples from startMs (truncated) to endMs (rounded) are kept. Names ending in ".raw" or
 * ".pcm" (any case) are read by SpeechRead as headerless 16-bit PCM at 11025 samples per second,
 * without window (an unreadable one gives 0 and a null buffer). Paths go through MemFileOpen, so
 * a registered memory file of that name is read instead of the disk. A file of unknown type
 * prints "SpeechRead: unknown file type\n" on stderr. */
KVR_API int32_t SpeechRead(const char* path, int32_t startMs, int32_t endMs, int16_t** samplesOut,
                           int32_t* rateOut, int32_t* reserved) KVR_NOEXCEPT;
/* The path is a wide-character string naming a disk file (UTF-32 on Linux, opened as its UTF-8
 * form; UTF-16 on Windows, opened as it is); registered memory files are not looked up; -1 for a
 * path that holds no valid character sequence. No raw-PCM names: every file is checked for RIFF. */
KVR_API int32_t SpeechReadW(const wchar_t* path, int32_t startMs, int32_t endMs,
                            int16_t** samplesOut, int32_t* rateOut, int32_t* reserved) KVR_NOEXCEPT;
/* Reads from an open stream and closes it on every path once stream and samplesOut are given. */
KVR_API int32_t SpeechReadFP(struct MemFile* stream, int32_t startMs, int32_t endMs,
                             int16_t** samplesOut, int32_t* rateOut,
                             int32_t* reserved) KVR_NOEXCEPT;
/* The whole file followed by one byte 0, in a new buffer (release it with Deallocate); *sizeOut
 * (may be null) gets the file length + 1. Null and size 0 when the file cannot be read. */
KVR_API void* ReadRawFile(const char* path, uint32_t* sizeOut) KVR_NOEXCEPT;

/* Writers of 16-bit RIFF WAVE files with a 48-byte header. fileType must be 3; ignored is not
 * used; stereo non-zero marks the samples as interleaved pairs. The window takes samples from
 * startMs to endMs (both truncated; a negative time means the buffer's start or end). 0 or -1.
 * SpeechWriteFP writes at the stream's position and leaves it open. */
KVR_API int32_t SpeechWrite(const char* path, int32_t startMs, int32_t endMs,
                            const int16_t* samples, int32_t count, int32_t rate, int32_t fileType,
                            int32_t ignored, int32_t stereo) KVR_NOEXCEPT;
KVR_API int32_t SpeechWriteFP(struct MemFile* stream, int32_t startMs, int32_t endMs,
                              const int16_t* samples, int32_t count, int32_t rate, int32_t fileType,
                              int32_t ignored, int32_t stereo) KVR_NOEXCEPT;
/* Headerless mu-law: one code byte per sample. Write gives the number of samples written; Read
 * gives count, 0 when the stream was already at its end, or -1 when it ends or fails part way. */
KVR_API int32_t Write_MuLaw_Data(const int16_t* samples, int32_t count,
                                 struct MemFile* stream) KVR_NOEXCEPT;
KVR_API int32_t Read_MuLaw_Data(int16_t* samples, int32_t count,
                                struct MemFile* stream) KVR_NOEXCEPT;
/* ==== end speechfile ==== */

/* ==== audioout: wave-out player, audio-out object and drivers ==== */

/* Driver routines. Each receives the object's `context` (the object's own address) last and runs
 * on the thread that makes the call invoking it. `open` may store a status through its first
 * argument (which may be null); -1 there counts as nothing stored. `write` gets count samples of
 * the playback's bytes per sample (1 or 2). The result of `close` is handed back by the playback
 * calls; those of `open`, `write` and `detach` are not looked at. */
typedef int32_t (*KvrAudioAttachProc)(intptr_t context);
typedef int32_t (*KvrAudioOpenProc)(int32_t* status, int32_t sampleRate, int32_t openArg,
                                    int32_t bytesPerSample, int32_t formatTag, intptr_t context);
typedef int32_t (*KvrAudioWriteProc)(const void* samples, int32_t count, intptr_t context);
typedef int32_t (*KvrAudioCloseProc)(intptr_t context);
typedef int32_t (*KvrAudioDetachProc)(intptr_t context);

/* A driver table: five routine words, a null word meaning "no such routine". The library copies
 * a table when it is installed, so the caller's table need not outlive KvrAudioOutSetDrivers. */
typedef struct KvrAudioDrivers {
  KvrAudioAttachProc attach; /* once, right after the table is installed; result handed back */
  KvrAudioOpenProc open;     /* at the start of each playback */
  KvrAudioWriteProc write;   /* for each block */
  KvrAudioCloseProc close;   /* at the end of each playback */
  KvrAudioDetachProc detach; /* at the object's final release, if a table is installed then */
} KvrAudioDrivers;

/* The default routines' device state: the ring of 15 device buffers. Its layout is private. */
typedef struct WaveOutState WaveOutState;

/* The audio-out object: one per thread, kept in the thread's GlobalCommon `audioOut` word. */
typedef struct KvrAudioOut {
  KvrAudioDrivers* drivers; /* the library's own copy of the installed table, or null */
  int32_t refCount;         /* creates on the owning thread not yet matched by destroys */
  int32_t ownsDevice;       /* 1 until a driver table is first installed */
  int32_t sampleRate;       /* of the current playback */
  int32_t bytesPerSample;   /* 1 or 2; any other value makes PlayWaveOut ignore every block */
  int32_t formatTag;        /* wave format tag of the current playback (1 linear PCM) */
  int32_t flushed;          /* 0 while the pre-buffer gathers, 1 once it has been handed on */
  int32_t fill;             /* samples (not bytes) held in preBuffer */
  uint8_t preBuffer[10000]; /* room for 5000 16-bit samples; at most 4999 are gathered */
  WaveOutState* device;     /* the default routines' state while ownsDevice is 1, else null */
  intptr_t context;         /* the object's own address, handed to every driver routine */
} KvrAudioOut;

/* The wave-out player. `routines` may be null; a record with none of open, write and close set is
 * taken as null and the default device routines serve. InitWaveOut stores -1 in *status (when
 * given) before the open and 3000 after it if the open stored nothing. */
KVR_API void InitWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines, int32_t* status,
                         int32_t sampleRate, int32_t openArg, int32_t bytesPerSample,
                         int32_t formatTag) KVR_NOEXCEPT;
KVR_API void PlayWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines, const void* samples,
                         int32_t count) KVR_NOEXCEPT;
/* Hands on what is gathered and, with the default routines, returns after every block has been
 * played and the device is closed. Returns the close step's result. */
KVR_API int32_t QuitWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines) KVR_NOEXCEPT;

/* The calling thread's object, made on the first call; every call adds a reference. Null only
 * when memory is exhausted. Create and finally destroy an object on the same thread. */
KVR_API KvrAudioOut* KvrAudioOutCreate(void) KVR_NOEXCEPT;
/* 400. */
KVR_API int32_t KvrAudioOutGetApiVersion(void) KVR_NOEXCEPT;
/* Drops a reference: returns the count left, or at the final release the result of
 * DeleteCommonTlsValue (the object, its table copy and the thread's error list are released and
 * an installed table's detach is called). 0 for a null object or a count of 0. */
KVR_API int32_t KvrAudioOutDestroy(KvrAudioOut* object) KVR_NOEXCEPT;
/* Installs a copy of *drivers (null removes the table) and returns the new table's attach result,
 * or 0. The first installation releases the default device state for good. */
KVR_API int32_t KvrAudioOutSetDrivers(KvrAudioOut* object,
                                      const KvrAudioDrivers* drivers) KVR_NOEXCEPT;
/* *driversOut receives the installed copy (owned by the object; neither change nor release it),
 * or null. */
KVR_API void KvrAudioOutGetDrivers(KvrAudioOut* object, KvrAudioDrivers** driversOut) KVR_NOEXCEPT;
/* Plays a whole wave record (only read; it stays the caller's); returns the close step's result. */
KVR_API int32_t KvrAudioOutPlayWaveData(KvrAudioOut* object, const KvtWave* wave) KVR_NOEXCEPT;
/* Plays count 16-bit samples at the rate; the caller's buffer is neither changed nor released. */
KVR_API void KvrAudioOutPlayRawData(KvrAudioOut* object, const int16_t* samples, int32_t count,
                                    int32_t sampleRate) KVR_NOEXCEPT;
/* Reads a speech file (RIFF WAVE, or raw 16-bit PCM by its .raw/.pcm name) and plays it. */
KVR_API void KvrAudioOutPlayWave(KvrAudioOut* object, const char* path) KVR_NOEXCEPT;
/* Streaming playback: open, play any number of blocks (of the bytes per sample given at the
 * open), close; the close returns the close step's result. */
KVR_API void KvrAudioOutOpenStreaming(KvrAudioOut* object, int32_t* status, int32_t sampleRate,
                                      int32_t bytesPerSample, int32_t formatTag) KVR_NOEXCEPT;
KVR_API void KvrAudioOutPlayStreaming(KvrAudioOut* object, const void* samples,
                                      int32_t count) KVR_NOEXCEPT;
KVR_API int32_t KvrAudioOutCloseStreaming(KvrAudioOut* object) KVR_NOEXCEPT;

/* ==== end audioout ==== */

/* ==== playback outcome and devices: this library's own additions to the original interface ==== */
/* These calls go beyond the original interface: none of its calls or results change (a device
 * that does not open still makes a silent playback). They report what a playback did, choose the
 * device per audio-out object and list the output devices. Names, descriptions and reasons are
 * zero-terminated UTF-8 text. */

/** What the last playback of an object reached (KvrAudioOutcome::device). */
#define KVR_AUDIO_NOTHING_PLAYED 0    /**< no playback has been opened on the object yet */
#define KVR_AUDIO_DEVICE_OPENED 1     /**< the default routines opened a device */
#define KVR_AUDIO_DEVICE_NOT_OPENED 2 /**< they did not: the playback is silent; see reason */
#define KVR_AUDIO_CALLER_ROUTINES 3   /**< the playback went through caller-supplied routines */

/** Longest device name that KvrAudioOutSetDevice takes, in bytes without the terminating zero. */
#define KVR_AUDIO_DEVICE_NAME_MAX 255

/**
 * What the last playback of an audio-out object did, filled by KvrAudioOutGetOutcome. The layout
 * is fixed on every build (the 64-bit counts at offsets 8 and 16, 544 bytes in all). Counts are
 * of samples (mono frames) since the playback's open.
 */
typedef struct KvrAudioOutcome {
  int32_t device;          /**< one of the KVR_AUDIO_ values above */
  int32_t playing;         /**< 1 while a device opened by the default routines is open */
  int64_t samplesAccepted; /**< samples the device has accepted so far */
  int64_t samplesAtLoss;   /**< samplesAccepted when the device was lost; 0 while not lost */
  int32_t lost;            /**< 1 once the device was lost mid-stream (its server or card gone) */
  int32_t underruns;       /**< underruns recovered from; -1 where the system tells none */
  char deviceName[256];    /**< the name the open asked for; "" for the system's default device */
  char reason[256];        /**< why no device opened, or why the object plays nothing; else "" */
} KvrAudioOutcome;

/** One output device of the system, filled by KvrListAudioDevices (520 bytes). */
typedef struct KvrAudioDevice {
  char name[256];        /**< what KvrAudioOutSetDevice and KAVRO_AUDIO_DEVICE take */
  char description[256]; /**< the system's description, on one line; may be "" */
  int32_t isDefault;     /**< 1 for the device a playback without a chosen device reaches */
  int32_t reserved;      /**< 0 */
} KvrAudioDevice;

/**
 * Reports what the object's last playback did: the file, raw-data, wave-record and streaming
 * calls and InitWaveOut/PlayWaveOut/QuitWaveOut all count. May be called while a stream plays,
 * from the playing thread between blocks or from any other thread (so a player can stop at a
 * loss), and after the close, until the next playback opens.
 * @param object the audio-out object (not changed).
 * @param outcome receives the record; owned by the caller.
 * @return 0, or -1 when object or outcome is null (outcome is then not written).
 */
KVR_API int32_t KvrAudioOutGetOutcome(const KvrAudioOut* object,
                                      KvrAudioOutcome* outcome) KVR_NOEXCEPT;

/**
 * Chooses the output device for the object's later playbacks with the default routines: on Linux
 * an ALSA PCM name ("default", "pulse", "pipewire", "hw:1,0", a name from ~/.asoundrc), on Windows
 * a device number or the start of a device's name (letter case aside; where several match, the
 * lowest-numbered). A named device that does not open leaves the playback silent and is reported
 * by KvrAudioOutGetOutcome as not opened, with the reason: no other device is used in its place.
 * Without a choice, the environment variable KAVRO_AUDIO_DEVICE (read at each open) names the
 * device, else the system's default serves. The name is copied. Call it from the thread that
 * plays on the object, not during a playback; the choice takes effect at the next open.
 * @param object the audio-out object.
 * @param name the device's name, or null or "" to return to the default.
 * @return 0, or -1 when object is null, the name is longer than KVR_AUDIO_DEVICE_NAME_MAX bytes,
 *         or the object has given up its default routines (a driver table was installed).
 */
KVR_API int32_t KvrAudioOutSetDevice(KvrAudioOut* object, const char* name) KVR_NOEXCEPT;

/**
 * Lists the output devices the system offers (ALSA's PCM outputs on Linux, the wave-out devices
 * on Windows), in the system's order, marking the default. An empty list is an answer: no sound
 * system, or one that offers nothing. Safe from any thread.
 * @param devices receives up to capacity records (owned by the caller); may be null when
 *        capacity is 0, to ask for the count.
 * @param capacity the number of records devices has room for.
 * @return how many devices there are (0 or more; more than capacity when not all fitted), or -1
 *         when capacity is negative or devices is null with a capacity above 0.
 */
KVR_API int32_t KvrListAudioDevices(KvrAudioDevice* devices, int32_t capacity) KVR_NOEXCEPT;

/* ==== end playback outcome and devices ==== */

/* ==== entry: fixed entry points ==== */
/* A wave-out control interface that this library answers without doing anything: the arguments
 * are not used, nothing is played, paused or counted, and each call returns the value noted.
 * PlayWave here is unrelated to KvrAudioOutPlayWave. */
KVR_API int32_t PlayWave(intptr_t wave, intptr_t options) KVR_NOEXCEPT; /* 0 */
KVR_API int32_t PauseWaveOut(intptr_t handle) KVR_NOEXCEPT;             /* 0 */
KVR_API int32_t ResumeWaveOut(intptr_t handle) KVR_NOEXCEPT;            /* 0 */
KVR_API int32_t StopWaveOut(intptr_t handle) KVR_NOEXCEPT;              /* 0 */
KVR_API int32_t IsWaveOutPlaying(void) KVR_NOEXCEPT;                    /* 0 */
KVR_API int32_t IsWaveOutPaused(void) KVR_NOEXCEPT;                     /* 0 */
KVR_API int32_t SetSpeakerName(intptr_t name) KVR_NOEXCEPT;             /* 0 */
/* A constant empty text "": the caller neither changes nor releases it. */
KVR_API const char* GetSpeakerName(void) KVR_NOEXCEPT;
KVR_API int32_t SetSpeakerStatusListener(intptr_t listener) KVR_NOEXCEPT; /* 0 */
KVR_API int32_t GetWaveOutCounterPosition(void) KVR_NOEXCEPT;             /* 0 */
KVR_API void ResetWaveOutCounterPosition(void) KVR_NOEXCEPT;
/* ==== end entry ==== */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KAVRO_COMMON_H */
