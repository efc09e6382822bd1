/** @file KavroCommon.h
 * @brief The public interface of KavroCommon40, the common runtime library of the Kavro speech
 * family: memory, per-thread state, memory files, audio samples, speech files, playback.
 *
 * Valid C99 and C++. Everything a function hands out comes from the library's memory manager and
 * goes back through Deallocate or the family's own release function, never through free().
 * Nothing is thrown across this interface; C++ callers see every function as noexcept. */
#ifndef KAVRO_COMMON_H
#define KAVRO_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

/** @defgroup build Declaration macros
 * @brief The two macros that every declaration of this header carries.
 * @{ */
#if defined(KVR_BUILDING_LIBRARY)
#define KVR_API __attribute__((visibility("default")))
#else
/** Marks an exported function: the library's own build gives it default visibility; for callers
 * it is empty. */
#define KVR_API
#endif

/* C++ callers see the functions as noexcept: nothing is thrown across this interface. */
#ifdef __cplusplus
#define KVR_NOEXCEPT noexcept
#else
/** noexcept for C++ callers (nothing is thrown across this interface), empty for C. */
#define KVR_NOEXCEPT
#endif
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/* ==== memory: allocation, statistics, row-indexed arrays ==== */
/** @defgroup memory Memory: allocation, statistics, row-indexed arrays
 * @brief The library's memory manager, which every block it hands out comes from.
 *
 * Every block the library hands out comes from these functions and goes back through Deallocate,
 * FreeAndClear or Reallocate to 0, never through free(); a block is released and resized only in
 * the mode (pooled or pass-through) in which it was made. By default blocks are carved out of
 * 100000-byte chunks under a lock of the process's own (a build with KVR_SHARED_POOL_LOCK=ON
 * shares one lock among all processes of the same user instead); after
 * KvrMemSetBlockSize(0) they come straight from the runtime heap. Null means memory is
 * exhausted, or a size that rounding up or count x size would carry past 32 bits.
 *
 * @par Thread safety
 * Every function of this group may be called from several threads at once; a block may be
 * released on another thread than the one that allocated it.
 * @{ */
/** Allocates a block of at least @p size bytes, not cleared; the block may hold more.
 * @param size the bytes wanted
 * @return the block (release it with Deallocate), or null when memory is exhausted or the size
 *         rounded up passes 32 bits */
KVR_API void* Allocate(uint32_t size) KVR_NOEXCEPT;
/** Releases a block from Allocate, AllocateBlks, Reallocate or any function of the library that
 * hands out a block.
 * @param block the block; null does nothing */
KVR_API void Deallocate(void* block) KVR_NOEXCEPT;
/** Resizes a block, keeping its first bytes.
 * @param block the block to resize; null allocates a new one
 * @param size the new size in bytes; 0 releases the block
 * @return the resized block (it may have moved); null when resized to 0 (the block is released)
 *         and on failure (the old block then stays valid and the caller's) */
KVR_API void* Reallocate(void* block, uint32_t size) KVR_NOEXCEPT;
/** Allocates @p count x @p size bytes, all zero.
 * @param count the number of elements
 * @param size the bytes of each element
 * @return the block (release it with Deallocate), or null when memory is exhausted or the product
 *         passes 32 bits */
KVR_API void* AllocateBlks(uint32_t count, uint32_t size) KVR_NOEXCEPT;
/** Releases the block that *variable points to and sets *variable to null.
 * @param variable the address of any pointer variable; a null address or a variable holding
 *        null does nothing */
KVR_API void FreeAndClear(void* variable) KVR_NOEXCEPT;
/** Chooses the chunk size of the pool, or pass-through mode.
 * @param blockSize 0 selects pass-through mode (blocks straight from the runtime heap); anything
 *        else is held between 32768 and 524288
 * @return the block size in force: the current one, unchanged, while any accounted byte is live */
KVR_API int32_t KvrMemSetBlockSize(int32_t blockSize) KVR_NOEXCEPT;
/** @return the pool's chunk size in bytes, or 0 in pass-through mode */
KVR_API int32_t KvrMemGetBlockSize(void) KVR_NOEXCEPT;
/** Byte counts of the live blocks.
 * @param peak receives the highest count since start; may be null
 * @param localPeak receives the highest count since the last KvrMemResetLocalBytes; may be null
 * @param current receives the count now; may be null
 * @return always 0 */
KVR_API int32_t KvrMemGetActualBytes(uint32_t* peak, uint32_t* localPeak,
                                     uint32_t* current) KVR_NOEXCEPT;
/** Byte counts of what the pool holds in chunks; in pass-through mode the actual figures.
 * @param peak receives the highest count since start; may be null
 * @param localPeak receives the highest count since the last KvrMemResetLocalBytes; may be null
 * @param current receives the count now; may be null
 * @return always 0 */
KVR_API int32_t KvrMemGetSystemBytes(uint32_t* peak, uint32_t* localPeak,
                                     uint32_t* current) KVR_NOEXCEPT;
/** Restarts the local peaks of both figures from the current counts. */
KVR_API void KvrMemResetLocalBytes(void) KVR_NOEXCEPT;

/** Allocates a two-dimensional array in one block: a table of @p rows row pointers, then
 * rows x cols elements, zero-filled, row after row.
 * @param rows the number of rows, at least 1
 * @param cols the elements of each row, at least 1
 * @param elementSize the bytes of each element
 * @return the row table (release it with VecFree or Deallocate); null for rows or cols below 1,
 *         on exhausted memory, or when the block's size would pass 32 bits */
KVR_API void** NVecAlloc(int32_t rows, int32_t cols, uint32_t elementSize) KVR_NOEXCEPT;
/** NVecAlloc of 2-byte elements.
 * @param rows the number of rows, at least 1
 * @param cols the elements of each row, at least 1
 * @return the row table (release it with VecFree), or null as NVecAlloc gives it */
KVR_API int16_t** CoreVecAlloc(int32_t rows, int32_t cols) KVR_NOEXCEPT;
/** NVecAlloc of 4-byte elements.
 * @param rows the number of rows, at least 1
 * @param cols the elements of each row, at least 1
 * @return the row table (release it with VecFree), or null as NVecAlloc gives it */
KVR_API int32_t** VecAlloc(int32_t rows, int32_t cols) KVR_NOEXCEPT;
/** Copies the first rows x cols elements of a 4-byte array (contiguous from its row 0) into a new
 * array.
 * @param source the array to copy, as VecAlloc makes it
 * @param rows the rows of the new array, at least 1
 * @param cols the elements of each row, at least 1
 * @return the new array (release it with VecFree); null, with nothing copied, for a null source
 *         or when the new array cannot be made */
KVR_API int32_t** VecCopy(int32_t** source, int32_t rows, int32_t cols) KVR_NOEXCEPT;
/** Releases any block from Allocate, and so every array of this group.
 * @param block the block; null does nothing */
KVR_API void VecFree(void* block) KVR_NOEXCEPT;
/** @} */
/* ==== end memory ==== */

/* ==== context: thread slots, common record, error list, text helpers ==== */
/** @defgroup context Context: thread slots, common record, error list, text helpers
 * @brief Per-thread state: slots under small integer keys, the thread's common record and its
 * error reports, and small text and time helpers.
 *
 * Thread slots hold one pointer-sized value per thread under a small integer key (the library
 * uses key 3 for the thread's GlobalCommon). Slot numbers are opaque; 0xFFFFFFFF means none. Each
 * KvrTlsSetValue takes a fresh slot, also when the thread already holds the key: reads return the
 * oldest value, KvrTlsFree drops the oldest registration. Registrations of a thread that ends go
 * with it and the slots KvrTlsSetValue took for them are given back once no registration holds
 * them (a slot brought to KvrAddTlsIndex stays the caller's). A thread never sees a registration
 * of another thread, also not one that an ended thread with the same id left. In a forked child
 * the forking thread keeps its registrations; the other threads' go.
 *
 * @par Thread safety
 * Every function may be called from several threads at once; each works on the calling thread's
 * own slots, record and error list (KvrRemoveTlsIndex alone reaches another thread's
 * registration). The text helpers use no state.
 * @{ */
struct KvrMemFileMapping;
struct KvrAudioOut;

/** Makes the lock of the slot list ready; the other calls make it themselves, so calling this is
 * never needed. */
KVR_API void KvrInitTlsCriticalSection(void) KVR_NOEXCEPT;
/** The same as KvrInitTlsCriticalSection, under its older name. */
KVR_API void InitTlsCriticalSection(void) KVR_NOEXCEPT;
/** Stores a value for the calling thread under a key, in a fresh slot.
 * @param key the key
 * @param value the value (the caller's; the library never releases it)
 * @return non-zero on success, 0 when no slot or no memory is left */
KVR_API int32_t KvrTlsSetValue(int32_t key, void* value) KVR_NOEXCEPT;
/** @param key the key
 * @return the calling thread's oldest value under the key, or null when it holds none */
KVR_API void* KvrTlsGetValue(int32_t key) KVR_NOEXCEPT;
/** Drops the calling thread's oldest registration under a key and gives its slot back.
 * @param key the key
 * @return non-zero on success, 0 when the thread holds no registration under the key */
KVR_API int32_t KvrTlsFree(int32_t key) KVR_NOEXCEPT;
/** Registers a slot of the caller's under a key for the calling thread (the list operation
 * beneath KvrTlsSetValue); the slot stays the caller's.
 * @param slot the slot number
 * @param key the key */
KVR_API void KvrAddTlsIndex(uint32_t slot, int32_t key) KVR_NOEXCEPT;
/** @param key the key
 * @return the slot of the calling thread's oldest registration under the key, or 0xFFFFFFFF */
KVR_API uint32_t KvrGetTlsIndex(int32_t key) KVR_NOEXCEPT;
/** Drops the registration that holds a slot, whichever thread made it; the slot is not given
 * back.
 * @param slot the slot number; one that no registration holds does nothing */
KVR_API void KvrRemoveTlsIndex(uint32_t slot) KVR_NOEXCEPT;

/** One error report of a thread. Entries stay valid until ErrorClearAll on the same thread;
 * callers read them and never release them. */
typedef struct ErrorEntry {
  struct ErrorEntry* next; /**< the next older report, or null */
  struct ErrorEntry* prev; /**< the next newer report, or null */
  char* text;              /**< the entry's own copy of the text, or null */
  int32_t code;            /**< the report's code */
} ErrorEntry;

/** The per-thread common record, read and written directly by its thread. */
typedef struct GlobalCommon {
  int32_t memFileCount;                 /**< entries of the registered map before its terminator */
  struct KvrMemFileMapping* memFileMap; /**< the registered map (the caller's), or null */
  ErrorEntry* errorList;                /**< newest report, or null */
  struct KvrAudioOut* audioOut;         /**< the thread's audio-out object, or null */
  int32_t unused[5];                    /**< not used by the library, not cleared */
  int32_t reserved;                     /**< not used by the library, 0 */
  int32_t useCount;                     /**< users that hold the record */
} GlobalCommon;

/** The calling thread's record, made on the first call. When the thread ends, the record and its
 * error list are released unless its useCount is not 0 or an audio-out object still hangs from
 * it.
 * @return the record (the library's; never release it), or null only when it cannot be made or
 *         stored (memory or thread slots exhausted) */
KVR_API GlobalCommon* GetGlobalCommonPtr(void) KVR_NOEXCEPT;
/** Raises useCount of the calling thread's record.
 * @return the record, or null (and nothing made) when the thread has none */
KVR_API GlobalCommon* IncrementCommonTlsCount(void) KVR_NOEXCEPT;
/** Lowers useCount of the calling thread's record; at 0 releases the record (not what its fields
 * point to) and its slot.
 * @return 0 without a record; the useCount left when it is not 0; at 0 the result of
 *         KvrTlsFree(3) */
KVR_API int32_t DeleteCommonTlsValue(void) KVR_NOEXCEPT;

/** Adds a report to the calling thread's error list, newest first.
 * @param code the report's code
 * @param text the text, copied (may be null)
 * @return the entry that was newest before, or null; when no entry can be made it adds nothing
 *         and returns null */
KVR_API ErrorEntry* ErrorSet(int32_t code, const char* text) KVR_NOEXCEPT;
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
/** Adds a report formatted as printf does (any length) to the calling thread's error list.
 * @param code the code: *code when it is negative, else (also for null) -1 is recorded
 * @param format the printf format
 * @param ... the values the format asks for
 * @return as ErrorSet */
KVR_API ErrorEntry*
Message(const int32_t* code, const char* format, ...) KVR_NOEXCEPT;
/** @return the calling thread's newest report (valid until ErrorClearAll), or null */
KVR_API ErrorEntry* ErrorGet(void) KVR_NOEXCEPT;
/** Releases every report of the calling thread. */
KVR_API void ErrorClearAll(void) KVR_NOEXCEPT;

/** Lower case with the library's own case table (ASCII and the Latin-1 letters).
 * @param ch the character; only its low 8 bits count
 * @return the lower-case character */
KVR_API int32_t kvraTolower(int32_t ch) KVR_NOEXCEPT;
/** Upper case with the library's own case table (ASCII and the Latin-1 letters).
 * @param ch the character; only its low 8 bits count
 * @return the upper-case character */
KVR_API int32_t kvraToupper(int32_t ch) KVR_NOEXCEPT;
/** Compares two texts without regard to letter case (the library's case table).
 * @param a the first text
 * @param b the second text
 * @return exactly -1, 0 or 1 */
KVR_API int32_t kvraStricmp(const char* a, const char* b) KVR_NOEXCEPT;
/** Compares at most @p n characters of two texts without regard to letter case.
 * @param a the first text
 * @param b the second text
 * @param n the most characters compared
 * @return exactly -1, 0 or 1 */
KVR_API int32_t kvraStrnicmp(const char* a, const char* b, uint32_t n) KVR_NOEXCEPT;
/** Copies a text.
 * @param s the text
 * @return a copy from Allocate (release it with Deallocate); null for null or when memory is
 *         exhausted */
KVR_API char* kvraStrdup(const char* s) KVR_NOEXCEPT;
/** strncpy, then dst[len] = 0.
 * @param dst the destination, of len + 1 bytes
 * @param src the text copied
 * @param len the most characters copied
 * @return dst */
KVR_API char* KVR_STRNCPY_NULL(char* dst, const char* src, int32_t len) KVR_NOEXCEPT;
/** The difference of two times in days: t1 - t2 (wrapping in 32 bits) times the double 1/86400,
 * rounded once to the nearest double on every platform.
 * @param t1 a time in seconds
 * @param t2 the time subtracted
 * @return the fraction of a day kept */
KVR_API double kvraDiffTimeDays(int32_t t1, int32_t t2) KVR_NOEXCEPT;
/** Suspends the calling thread.
 * @param ms the milliseconds */
KVR_API void delay(uint32_t ms) KVR_NOEXCEPT;
/** Makes the file name of a family library and its alias.
 * @param base the name's start
 * @param version the version; the name holds version / 10 (-1 gives "40"), at most three
 *        characters
 * @param name receives "<base><version / 10>.dll" (strlen(base) + 8 bytes)
 * @param alias when not null, receives "Kvr" followed by base less its first five characters
 *        (strlen(base) - 1 bytes, at least 4)
 * @return name */
KVR_API char* DynMakeLibraryName(const char* base, int32_t version, char* name,
                                 char* alias) KVR_NOEXCEPT;
/** @} */
/* ==== end context ==== */

/* ==== memfile: file maps, streams, file search ==== */
/** @defgroup memfile Memory files: file maps, streams, file search
 * @brief stdio-like streams over disk files and over files compiled into the program (a file
 * map), and a file search over both.
 *
 * A thread registers a file map with KvrMemFileRegister; MemFileOpen then serves the map's names
 * from memory and every other name from the disk.
 *
 * @par Thread safety
 * Registration is per thread. A stream is used by one thread at a time; different streams,
 * also over entries of the same map, may be used on several threads at once (opens of one entry
 * are checked against each other under the library's lock).
 * @{ */
/** Entry flag of a file map (other bits are preserved and mean nothing to the library): only
 * plain reading ("r" without '+') is admitted. */
#define MF_READONLY 1
/** Entry flag: a writer is open on the entry, and every open is refused; set by the library. */
#define MF_WRITING 2
/** Flags of every generated entry: read-only, since generated arrays are const. */
#define KVR_MF_STATIC 1

/** Mode bit decoded from a stdio-style mode string: "r" without '+'. */
#define MF_MODE_READ 0x001
/** Mode bit: "w" without '+'. */
#define MF_MODE_WRITE 0x002
/** Mode bit: "r" or "w" with '+'. */
#define MF_MODE_UPDATE 0x080
/** Mode bit: "a", with or without '+': appends, cannot read. */
#define MF_MODE_APPEND 0x200
/** Mode bit: the end-of-file mark of a memory stream. */
#define MF_MODE_EOF 0x010
/** Mode bits, all four set: a memory stream. */
#define MF_MODE_MEMORY 0xF000

/** One entry of a file map; a map ends with an entry whose name is null. Generated source text
 * initialises entries positionally as {flags, size, name, data}. The map, names and data stay the
 * caller's and must outlive registration and every stream opened on them. An entry that may be
 * opened for writing lies in writable memory and its data is null (size 0) or a block from
 * Allocate: closing a writer stores the stream's length into size and its buffer (possibly a new
 * block, which the caller finally releases with Deallocate) into data. An entry with a negative
 * size, or a positive size and null data, refuses every open. */
typedef struct KvrMemFileMapping {
  uint32_t flags;   /**< MF_READONLY, MF_WRITING and bits of the caller's */
  int32_t size;     /**< bytes in the file */
  const char* name; /**< compared without regard to letter case */
  char* data;       /**< the file's bytes */
} KvrMemFileMapping;

/** Stream handle: a memory stream over a map entry (mode holds MF_MODE_MEMORY) or a disk stream
 * over a standard I/O stream (mode 0). Callers treat it as opaque except for reading its fields. */
typedef struct MemFile {
  uint32_t tag;             /**< live-handle tag, 0 once closed */
  char* cur;                /**< memory: base + pos */
  int32_t pos;              /**< memory: current position */
  char* base;               /**< memory: start of the buffer */
  uint32_t mode;            /**< memory: mode bits, MF_MODE_MEMORY and MF_MODE_EOF; disk: 0 */
  int32_t index;            /**< memory: entry's position in the opening thread's registered map */
  int32_t length;           /**< memory: valid bytes, the end of the file */
  int32_t capacity;         /**< memory: bytes the buffer holds */
  FILE* stream;             /**< disk: the standard I/O stream */
  KvrMemFileMapping* entry; /**< memory stream from MemFileOpenPrivate: its entry */
} MemFile;

/** Search record of MemFileFindFirst, MemFileFindNext and MemFileFindClose, supplied by the
 * caller. */
typedef struct MemFileFindData {
  uint32_t tag;           /**< memory-search tag while a memory search is active, else 0 */
  KvrMemFileMapping* map; /**< memory search: the map being searched */
  uint32_t kind;          /**< 0xF000 for a memory search, 0 for a disk search */
  uint32_t attrib;        /**< disk results: 0x01 read-only, 0x02 hidden, 0x10 folder, 0x20 file */
  intptr_t handle;        /**< memory: next entry index; disk: the platform's handle; -1 idle */
  char name[260];         /**< last result, terminated; longer names are never returned */
  char pattern[260];      /**< memory search: the pattern; longer patterns are refused */
} MemFileFindData;

/** Registers a file map for the calling thread only; the library keeps its address.
 * @param map the map (the caller's, ended by an entry with a null name); null unregisters */
KVR_API void KvrMemFileRegister(KvrMemFileMapping* map) KVR_NOEXCEPT;
/** Copies the entries of several maps, in order, into one.
 * @param maps the maps
 * @param count the number of maps
 * @param out the combined map, with room for every entry plus a terminator
 * @return the terminator written after the entries */
KVR_API KvrMemFileMapping* KvrCombineMemFileMaps(KvrMemFileMapping* const* maps, int32_t count,
                                                 KvrMemFileMapping* out) KVR_NOEXCEPT;

/** Opens a file from the calling thread's registered map (case-insensitive, whole name) or else
 * from the disk with fopen(path, mode). While a writer is open on an entry every open of it is
 * refused, and a writer is refused while a stream without write bits is open on an entry that
 * lacks MF_READONLY.
 * @param path the name in the map, or the disk path
 * @param mode a stdio mode ("r", "wb", "a+", ...)
 * @return the stream (close it with MemFileClose), or null when it cannot be opened; a registered
 *         entry that refuses the mode gives null without trying the disk */
KVR_API MemFile* MemFileOpen(const char* path, const char* mode) KVR_NOEXCEPT;
/** Opens a name from a map (its first 64 entries; the map need not be registered); never the
 * disk. The rules of MemFileOpen for writers hold.
 * @param map the map
 * @param name the entry's name, compared without regard to letter case
 * @param mode a stdio mode
 * @return the stream (close it with MemFileClose), or null */
KVR_API MemFile* MemFileOpenPrivate(KvrMemFileMapping* map, const char* name,
                                    const char* mode) KVR_NOEXCEPT;
/** Closes and releases the stream; a writer hands its bytes back to its entry.
 * @param stream the stream
 * @return 0, or -1 when the standard I/O close of a disk stream fails (its last bytes may be
 *         lost; the stream is released all the same) */
KVR_API int32_t MemFileClose(MemFile* stream) KVR_NOEXCEPT;
/** Reads items, as fread does.
 * @param buffer receives the bytes
 * @param size the bytes of each item
 * @param count the items wanted
 * @param stream the stream
 * @return the items read whole */
KVR_API uint32_t MemFileRead(void* buffer, uint32_t size, uint32_t count,
                             MemFile* stream) KVR_NOEXCEPT;
/** Writes items, as fwrite does. A memory buffer grows to the write's end rounded up to a
 * multiple of 512 while that is at most 16 KiB, and beyond by at least doubling (still a multiple
 * of 512). The data may lie in the stream's own buffer; bytes skipped by a seek past the end
 * before a write read as zeros.
 * @param data the bytes
 * @param size the bytes of each item
 * @param count the items
 * @param stream the stream
 * @return the items written; 0, with nothing moved, for a memory write whose end would round up
 *         past 2^31 - 1 or whose buffer cannot grow */
KVR_API uint32_t MemFileWrite(const void* data, uint32_t size, uint32_t count,
                              MemFile* stream) KVR_NOEXCEPT;
/** Moves the position.
 * @param stream the stream
 * @param offset the bytes from the origin
 * @param origin 0 the start, 1 the current position, 2 the end
 * @return 0, or -1 (nothing changed) for a target that is negative or past the 32-bit range */
KVR_API int32_t MemFileSeek(MemFile* stream, int32_t offset, int32_t origin) KVR_NOEXCEPT;
/** @param stream the stream
 * @return the position, or -1 when a disk stream cannot tell it */
KVR_API int32_t MemFileTell(MemFile* stream) KVR_NOEXCEPT;
/** Moves to the start; a disk stream's end-of-file and error marks are cleared, as rewind does.
 * @param stream the stream */
KVR_API void MemFileRewind(MemFile* stream) KVR_NOEXCEPT;
/** Reads one byte.
 * @param stream the stream
 * @return the byte 0..255, or -1 at the end (a memory stream then sets its end-of-file mark) */
KVR_API int32_t MemFileGetc(MemFile* stream) KVR_NOEXCEPT;
/** Steps back one byte. A memory stream stores c into the buffer whatever the mode; over an
 * entry marked MF_READONLY, or past the buffer's end, it only steps back over a byte that already
 * equals c.
 * @param c the byte
 * @param stream the stream
 * @return c; -1 (nothing changed) when it cannot and for c = -1 (EOF); -1 with the end-of-file
 *         mark set at position 0 */
KVR_API int32_t MemFileUngetc(int32_t c, MemFile* stream) KVR_NOEXCEPT;
/** Reads a line, as fgets does.
 * @param buffer receives the line and a terminator
 * @param size the bytes of buffer
 * @param stream the stream
 * @return buffer, or null at the end with nothing read */
KVR_API char* MemFileGets(char* buffer, int32_t size, MemFile* stream) KVR_NOEXCEPT;
/** @param stream the stream
 * @return non-zero when the end-of-file mark is set */
KVR_API int32_t MemFileEof(MemFile* stream) KVR_NOEXCEPT;
/** @param stream the stream
 * @return non-zero when the stream's error mark is set (a memory stream: 0) */
KVR_API int32_t MemFileError(MemFile* stream) KVR_NOEXCEPT;
/** Clears the end-of-file and error marks of a disk stream; no effect on a memory stream.
 * @param stream the stream */
KVR_API void MemFileClearerr(MemFile* stream) KVR_NOEXCEPT;
/** Flushes a disk stream, as fflush does.
 * @param stream the stream
 * @return 0, or -1 on failure (a memory stream: 0) */
KVR_API int32_t MemFileFlush(MemFile* stream) KVR_NOEXCEPT;
/** Writes one byte; on a memory stream through MemFileWrite (its append and growth rules hold).
 * @param c the byte (its low 8 bits)
 * @param stream the stream
 * @return c as unsigned char, or -1 when nothing could be written (also on a memory stream
 *         without write bits) */
KVR_API int32_t MemFilePutc(int32_t c, MemFile* stream) KVR_NOEXCEPT;
/** Writes a text without its terminator, as MemFilePutc writes a byte.
 * @param text the text
 * @param stream the stream
 * @return 0, or -1 when nothing could be written */
KVR_API int32_t MemFilePuts(const char* text, MemFile* stream) KVR_NOEXCEPT;
/** Writes formatted text, as fprintf does; on a memory stream through MemFileWrite.
 * @param stream the stream
 * @param format the printf format
 * @param ... the values the format asks for
 * @return the bytes written, or -1 when nothing could be written */
KVR_API int32_t MemFilePrintf(MemFile* stream, const char* format, ...) KVR_NOEXCEPT;
/** Sets a disk stream's position, as fsetpos does; memory streams: no effect.
 * @param stream the stream
 * @param position a position from fgetpos
 * @return 0 (also for a memory stream), or non-zero on failure */
KVR_API int32_t MemFileSetpos(MemFile* stream, const fpos_t* position) KVR_NOEXCEPT;
/** Scans a disk stream: the format is cut into pieces that each start at a '%'; a piece holding
 * "%d", "%ld" or "%s" is scanned with the next pointer, any other piece is skipped. Memory
 * streams: no effect.
 * @param stream the stream
 * @param format the scanf format
 * @param ... a pointer for each scanned piece
 * @return the result of the last scan; 0 when no piece was scanned and for a memory stream */
KVR_API int32_t MemFileScanf(MemFile* stream, const char* format, ...) KVR_NOEXCEPT;
/** @param stream the stream
 * @return the file's length in bytes; -1 when unknown (not an ordinary file) or past 2^31 - 1 */
KVR_API int32_t MemFileGetFileLength(MemFile* stream) KVR_NOEXCEPT;
/** Removes a disk file with remove(); a registered name is never removed.
 * @param path the file
 * @return 0 (also for a registered name), or remove()'s failure result */
KVR_API int32_t MemFileRemove(const char* path) KVR_NOEXCEPT;
/** Renames a disk file with rename(); a registered name is never renamed.
 * @param oldPath the file
 * @param newPath its new name
 * @return 0 (also for a registered name), or rename()'s failure result */
KVR_API int32_t MemFileRename(const char* oldPath, const char* newPath) KVR_NOEXCEPT;
/** Wraps an open standard I/O stream in a disk-stream record.
 * @param stream the stream; MemFileClose closes it too
 * @return the record, or null for a null stream or when memory is exhausted */
KVR_API MemFile* MemStreamCreate(FILE* stream) KVR_NOEXCEPT;
/** Releases a record from MemStreamCreate without closing its stream.
 * @param record the record; null does nothing */
KVR_API void MemStreamDestroy(MemFile* record) KVR_NOEXCEPT;

/** Starts a file search: the registered map first (names beginning with pattern, or matching
 * prefix*suffix at the first '*', case-insensitive), the disk only when no registered name
 * matches (a shell pattern on the last path component). Results are read from record->name and
 * record->attrib.
 * @param pattern the pattern, below 260 bytes
 * @param record the caller's search record
 * @return the search handle (the record's address), or -1 when nothing matches or the pattern is
 *         260 bytes or more */
KVR_API intptr_t MemFileFindFirst(const char* pattern, MemFileFindData* record) KVR_NOEXCEPT;
/** Starts a search that enumerates every entry of a map.
 * @param map the map
 * @param record the caller's search record
 * @return the search handle, or -1 for an empty map */
KVR_API intptr_t MemFileFindFirstPrivate(KvrMemFileMapping* map,
                                         MemFileFindData* record) KVR_NOEXCEPT;
/** The next result of a search.
 * @param handle the handle from MemFileFindFirst or MemFileFindFirstPrivate
 * @param record the search record
 * @return 0 with the next result in record, -1 at the end */
KVR_API int32_t MemFileFindNext(intptr_t handle, MemFileFindData* record) KVR_NOEXCEPT;
/** Ends a search.
 * @param record the search record
 * @return 0, or -1 when there is no search to close */
KVR_API int32_t MemFileFindClose(MemFileFindData* record) KVR_NOEXCEPT;
/** @} */
/* ==== end memfile ==== */

/* ==== records: network-byte-order record I/O ==== */
/** @defgroup records Records: network-byte-order record I/O
 * @brief Records on any stream with integers most significant byte first.
 *
 * 16- and 32-bit values, blocks of them (count not stored), texts (16-bit length, then the bytes,
 * no terminator) and lists of texts (32-bit count, then the texts). Stream routines return 0, or
 * -1 when fewer items moved.
 *
 * @par Thread safety
 * Every function may run on several threads at once, each on its own stream and arrays.
 * @{ */
/** @return 1 on a little-endian machine, where every routine here swaps; else 0 */
KVR_API int32_t LittleEndian(void) KVR_NOEXCEPT;
/** @param value the value; its low 16 bits count
 * @return the two bytes swapped */
KVR_API int16_t ByteSwap16(int32_t value) KVR_NOEXCEPT;
/** @param value the value
 * @return the four bytes reversed */
KVR_API int32_t ByteSwap32(int32_t value) KVR_NOEXCEPT;
/** Swaps the bytes of each 16-bit value in place.
 * @param values the values
 * @param count how many */
KVR_API void BlockByteSwap16(int16_t* values, uint32_t count) KVR_NOEXCEPT;
/** Reverses the bytes of each 32-bit value in place.
 * @param values the values
 * @param count how many */
KVR_API void BlockByteSwap32(int32_t* values, uint32_t count) KVR_NOEXCEPT;
/** Writes the low 16 bits of a value, most significant byte first.
 * @param stream the stream
 * @param value the value
 * @return 0, or -1 */
KVR_API int32_t WriteInt16NBO(MemFile* stream, int32_t value) KVR_NOEXCEPT;
/** Writes a 32-bit value, most significant byte first.
 * @param stream the stream
 * @param value the value
 * @return 0, or -1 */
KVR_API int32_t WriteInt32NBO(MemFile* stream, int32_t value) KVR_NOEXCEPT;
/** The same as WriteInt32NBO.
 * @param stream the stream
 * @param value the value
 * @return 0, or -1 */
KVR_API int32_t WriteCalcTypeNBO(MemFile* stream, int32_t value) KVR_NOEXCEPT;
/** Reads a 16-bit value stored most significant byte first.
 * @param stream the stream
 * @param value receives the value; on failure whatever bytes arrived, unconverted
 * @return 0, or -1 */
KVR_API int32_t ReadInt16NBO(MemFile* stream, int16_t* value) KVR_NOEXCEPT;
/** Reads a 32-bit value stored most significant byte first.
 * @param stream the stream
 * @param value receives the value; on failure whatever bytes arrived, unconverted
 * @return 0, or -1 */
KVR_API int32_t ReadInt32NBO(MemFile* stream, int32_t* value) KVR_NOEXCEPT;
/** The same as ReadInt32NBO.
 * @param stream the stream
 * @param value receives the value
 * @return 0, or -1 */
KVR_API int32_t ReadCalcTypeNBO(MemFile* stream, int32_t* value) KVR_NOEXCEPT;
/** Writes a block of 16-bit values; the caller's array is swapped in place for the time of the
 * call and back afterwards (so it must be writable and not shared meanwhile).
 * @param stream the stream
 * @param values the values
 * @param count how many
 * @return 0, or -1 */
KVR_API int32_t WriteInt16BlockNBO(MemFile* stream, int16_t* values, int32_t count) KVR_NOEXCEPT;
/** Writes a block of 32-bit values, as WriteInt16BlockNBO does.
 * @param stream the stream
 * @param values the values
 * @param count how many
 * @return 0, or -1 */
KVR_API int32_t WriteInt32BlockNBO(MemFile* stream, int32_t* values, int32_t count) KVR_NOEXCEPT;
/** Reads a block of 16-bit values.
 * @param stream the stream
 * @param values receives the values
 * @param count how many
 * @return 0, or -1 */
KVR_API int32_t ReadInt16BlockNBO(MemFile* stream, int16_t* values, int32_t count) KVR_NOEXCEPT;
/** Reads a block of 32-bit values.
 * @param stream the stream
 * @param values receives the values
 * @param count how many
 * @return 0, or -1 */
KVR_API int32_t ReadInt32BlockNBO(MemFile* stream, int32_t* values, int32_t count) KVR_NOEXCEPT;
/** Writes a text: its 16-bit length, then its bytes.
 * @param stream the stream
 * @param text the text; null is written as an empty one
 * @return 0; -1 when a write fails, and for a text of 65536 bytes or more, which does not fit
 *         the length field: it is stored cut to its length modulo 65536, so later records stay
 *         in place */
KVR_API int32_t WriteString(MemFile* stream, const char* text) KVR_NOEXCEPT;
/** Reads a text written by WriteString.
 * @param stream the stream
 * @param text receives a new terminated text from Allocate (release it with Deallocate), also
 *        when its bytes then fail to arrive; untouched when the length cannot be read or the
 *        block cannot be allocated
 * @return 0, or -1 */
KVR_API int32_t ReadString(MemFile* stream, char** text) KVR_NOEXCEPT;
/** Writes a list of texts: the count, then each text; every text is written even after a
 * failure.
 * @param stream the stream
 * @param texts the texts
 * @param count how many
 * @return 0, or -1 if any write failed */
KVR_API int32_t WriteStringList(MemFile* stream, char** texts, int32_t count) KVR_NOEXCEPT;
/** Reads a list written by WriteStringList.
 * @param stream the stream
 * @param texts receives a new zero-filled array of the stored count of texts (release each text
 *        and the array with Deallocate), also when a text fails, with the texts read so far and
 *        the rest null
 * @param count receives the stored count
 * @return 0; -1 when a text fails; -1 before anything is allocated, *texts untouched, for a
 *         negative count, a count above 2^20 that the stream cannot still hold (two bytes per
 *         text; on a stream of unknown length, any count above 2^20), and an array that cannot
 *         be allocated */
KVR_API int32_t ReadStringList(MemFile* stream, char*** texts, int32_t* count) KVR_NOEXCEPT;
/** @} */
/* ==== end records ==== */

/* ==== generator: file-map source generator ==== */
/** @defgroup generator Generator: file-map source generator
 * @brief C source that compiles files into a program as a file map (what kvr embed writes).
 *
 * @par Thread safety
 * Runs may go on several threads at once, each with its own output; the inputs are read
 * through MemFileOpen, so the calling thread's registered map is seen.
 * @{ */
/** Places in a generated map: up to 256 files plus the terminator. */
#define KVR_MF_MAXFILES 257

/** Progress callback of the generator, called before each 8192-byte block of a file is read with
 * the caller's value and the identifier of the file's array; a nonzero answer cancels the run. */
typedef int32_t (*KvrMemFileCallback)(intptr_t callerValue, const char* identifier);

/** Writes C source (opened "wb" through MemFileOpen) declaring each of count files as a const
 * byte array and, after them, a map of KvrMemFileMapping entries with the flags KVR_MF_STATIC;
 * the text needs this header and <stddef.h>. Each file is read through MemFileOpen, so a
 * name registered on the calling thread is read from memory.
 * @param outputPath the source file to write
 * @param count the number of files, at most 256
 * @param names the files' names: each becomes the map name and, with '.', ':', '^', ' ' and '\'
 *        turned into '_', the array's identifier; after a successful run they hold those
 *        identifiers
 * @param directories file i is directories[i], '/', names[i]; the array or an element may be null
 * @param callback the progress callback, or null
 * @param callerValue handed to the callback
 * @param mapName the map's identifier; null gives KVR_MEMFILE_MAP
 * @return 0; -1 before anything is written for an identifier that is not a C identifier (or is a
 *         keyword, or repeats), more than 256 files, two names equal but for letter case, an
 *         identifier the compiler or this header reserves (starting with "__" or '_' and a
 *         capital, starting with KVR_, MF_ or Kvr, a name this header, <stdio.h>, <stdint.h>,
 *         <stddef.h> or <wchar.h> declares, main, linux, unix), or a path or quoted name of 256
 *         characters or more; -1 with the text written so far and no map for an input that
 *         cannot be opened or read, a failed write, or a cancel */
KVR_API int32_t WriteArbitraryMemFileEx(const char* outputPath, int32_t count, char** names,
                                        char** directories, KvrMemFileCallback callback,
                                        intptr_t callerValue, const char* mapName) KVR_NOEXCEPT;
/** WriteArbitraryMemFileEx with the map named KVR_MEMFILE_MAP.
 * @param outputPath the source file to write
 * @param count the number of files, at most 256
 * @param names the files' names (see WriteArbitraryMemFileEx)
 * @param directories the files' folders, or null
 * @param callback the progress callback, or null
 * @param callerValue handed to the callback
 * @return as WriteArbitraryMemFileEx */
KVR_API int32_t WriteArbitraryMemFile(const char* outputPath, int32_t count, char** names,
                                      char** directories, KvrMemFileCallback callback,
                                      intptr_t callerValue) KVR_NOEXCEPT;
/** Measures one file and, when asked, writes its comment line and array.
 * @param output the stream the source goes to
 * @param directory the file's folder, or null
 * @param name the file's name (directory/name is opened)
 * @param byteCount receives the file's size
 * @param mode the mode the file is opened with
 * @param emit nonzero to write the array, 0 to measure only
 * @param callback the progress callback, or null
 * @param callerValue handed to the callback
 * @return 0, or -1 (input not opened or not read whole, size past 2^31 - 1, bad identifier,
 *         failed write, cancel) */
KVR_API int32_t OutputFile(MemFile* output, const char* directory, const char* name,
                           int32_t* byteCount, const char* mode, int32_t emit,
                           KvrMemFileCallback callback, intptr_t callerValue) KVR_NOEXCEPT;
/** Turns every '.', ':', '^', ' ' and '\' of a text into '_', in place.
 * @param text the text */
KVR_API void ConvertName(char* text) KVR_NOEXCEPT;
/** @} */
/* ==== end generator ==== */

/* ==== audio: wave record, sample codecs, gain, sample-rate conversion ==== */
/** @defgroup audio Audio: wave record, sample codecs, gain, sample-rate conversion
 * @brief The wave record that describes a block of audio, G.711 and 8-bit codecs, gain and
 * linear-interpolation resampling.
 *
 * @par Thread safety
 * Every function may run on several threads at once; a wave record or sample buffer is used by
 * one thread at a time.
 * @{ */
/** Optional record that client code hangs on a wave. The library never makes one; KVTWaveFree
 * releases it. With elementCount 1, element is the one element (released with VecFree); with
 * elementCount above 1, elementArray holds elementCount elements (each released with VecFree),
 * element an auxiliary block, and both blocks are released with Deallocate. */
typedef struct KvtWaveAttachment {
  int32_t user[2];      /**< not interpreted by the library */
  int32_t elementCount; /**< the number of elements */
  void* element;        /**< the one element, or the auxiliary block */
  void** elementArray;  /**< the elements, when there are several */
} KvtWaveAttachment;

/** Descriptor of one block of audio. Callers read and write the fields directly. The record owns
 * samples (released with Deallocate) and attachment; a caller that only lends its buffer sets
 * samples to null before KVTWaveFree. */
typedef struct KvtWave {
  int32_t flags;                 /**< bit of value 2: KVTGain leaves the samples unchanged */
  int32_t sampleRate;            /**< samples per second */
  int32_t sampleCount;           /**< samples that playback plays */
  void* samples;                 /**< the samples (owned by the record) */
  int32_t reserved1;             /**< not used by the library */
  int32_t length;                /**< samples that KVTGain processes */
  int32_t bytesPerSample;        /**< 1 or 2 for linear samples */
  uint16_t formatTag;            /**< 1 linear PCM, 6 A-law, 7 mu-law */
  int16_t channels;              /**< stored, never read by the library */
  KvtWaveAttachment* attachment; /**< the client's record, or null */
  int32_t reserved2[3];          /**< not used by the library */
} KvtWave;

/** Makes a wave record, storing the arguments unchecked (count into sampleCount and length).
 * @param samples the samples; the record takes ownership
 * @param sampleCount the number of samples
 * @param sampleRate samples per second
 * @param bytesPerSample 1 or 2 for linear samples
 * @param formatTag 1 linear PCM, 6 A-law, 7 mu-law
 * @param channels stored only
 * @return the record (release it with KVTWaveFree), or null when it cannot be allocated (the
 *         caller then still owns samples) */
KVR_API KvtWave* KVTWaveAlloc2(void* samples, int32_t sampleCount, int32_t sampleRate,
                               int32_t bytesPerSample, uint16_t formatTag,
                               int16_t channels) KVR_NOEXCEPT;
/** KVTWaveAlloc2 of 16-bit linear mono samples (bytes per sample 2, format tag 1, channels 1).
 * @param samples the samples; the record takes ownership
 * @param sampleCount the number of samples
 * @param sampleRate samples per second
 * @return the record, or null (the caller then still owns samples) */
KVR_API KvtWave* KVTWaveAlloc(void* samples, int32_t sampleCount, int32_t sampleRate) KVR_NOEXCEPT;
/** Releases a wave record, its samples and its attachment.
 * @param wave the record; null does nothing */
KVR_API void KVTWaveFree(KvtWave* wave) KVR_NOEXCEPT;

/* Sample codecs (G.711 A-law and mu-law, 8-bit linear with 128 as zero). A 16-bit argument is
 * the low 16 bits of its word, signed; a code or 8-bit argument the low 8 bits, unsigned. */
/** 16-bit linear to 8-bit linear (128 as zero).
 * @param sample the low 16 bits count, signed
 * @return the 8-bit sample */
KVR_API uint8_t Lin16_to_Lin8(int32_t sample) KVR_NOEXCEPT;
/** 8-bit linear (128 as zero) to 16-bit linear.
 * @param sample the low 8 bits count, unsigned
 * @return the 16-bit sample */
KVR_API int16_t Lin8_to_Lin16(int32_t sample) KVR_NOEXCEPT;
/** 16-bit linear to G.711 A-law.
 * @param sample the low 16 bits count, signed
 * @return the code */
KVR_API uint8_t Lin16_to_Alaw(int32_t sample) KVR_NOEXCEPT;
/** G.711 A-law to 16-bit linear.
 * @param code the low 8 bits count
 * @return the sample */
KVR_API int32_t Alaw_to_Lin16(int32_t code) KVR_NOEXCEPT;
/** 16-bit linear to G.711 mu-law.
 * @param sample the low 16 bits count, signed
 * @return the code */
KVR_API uint8_t Lin16_to_Ulaw(int32_t sample) KVR_NOEXCEPT;
/** G.711 mu-law to 16-bit linear.
 * @param code the low 8 bits count
 * @return the sample */
KVR_API int32_t Ulaw_to_Lin16(int32_t code) KVR_NOEXCEPT;
/** G.711 mu-law to 8-bit linear (128 as zero).
 * @param code the low 8 bits count
 * @return the 8-bit sample */
KVR_API uint8_t Ulaw_to_Lin8(int32_t code) KVR_NOEXCEPT;
/** 8-bit linear (128 as zero) to G.711 mu-law.
 * @param sample the low 8 bits count, unsigned
 * @return the code */
KVR_API uint8_t Lin8_to_Ulaw(int32_t sample) KVR_NOEXCEPT;
/** 16-bit linear to mu-law: the codes of Lin16_to_Ulaw except that 0x02 stands in for 0x00.
 * @param sample the low 16 bits count, signed
 * @return the code */
KVR_API uint8_t linearToulaw(int32_t sample) KVR_NOEXCEPT;
/** G.711 mu-law to 16-bit linear, as Ulaw_to_Lin16.
 * @param code the low 8 bits count
 * @return the sample */
KVR_API int32_t ulawTolinear(int32_t code) KVR_NOEXCEPT;
/** Decodes mu-law codes into a new buffer of 16-bit samples.
 * @param codes the codes
 * @param n the number of codes
 * @param outSize receives the buffer's size in bytes, 2 * n (when not null)
 * @return the buffer (release it with Deallocate); null, with *outSize untouched, when the buffer
 *         cannot be allocated, n is negative or too large, or codes is null while n is positive */
KVR_API int16_t* ulawTolinearbuf(const uint8_t* codes, int32_t n, int32_t* outSize) KVR_NOEXCEPT;

/** Gain of a wave record on a 0..100 scale: 50 leaves samples unchanged, 0 silences, 100 doubles
 * (clipped).
 * @param wave the record; its first length samples are changed in place
 * @param level 0..100
 * @return 0, or -136 when the encoding is not supported (samples unchanged); a null wave, the
 *         flags bit of value 2 or level 50 change nothing and give 0; null samples or a length
 *         of 0 or below leave nothing to process */
KVR_API int32_t KVTGain(KvtWave* wave, int32_t level) KVR_NOEXCEPT;
/** Gain of a sample buffer in place, on the scale of KVTGain.
 * @param samples the samples
 * @param count the number of samples
 * @param bytesPerSample 1 or 2
 * @param formatTag the samples' format tag
 * @param level 0..100
 * @return 0 done; -1 bytes per sample not 1 or 2; -2 null samples or count 0; -3 level 50;
 *         -4 no memory for the temporary record (samples unchanged) */
KVR_API int32_t LinearInPlaceChangeVolume(void* samples, int32_t count, int32_t bytesPerSample,
                                          uint16_t formatTag, int32_t level) KVR_NOEXCEPT;
/** Maps a percentage piecewise-linearly onto low..mid (0..50) and mid..high (50..100).
 * @param percent 0..100
 * @param low the value at 0
 * @param mid the value at 50
 * @param high the value at 100
 * @return the mapped value */
KVR_API int32_t PercentLinearMapping(int32_t percent, int32_t low, int32_t mid,
                                     int32_t high) KVR_NOEXCEPT;

/** Resamples signed 8-bit or 16-bit samples by linear interpolation into a new buffer (no
 * low-pass filter: lowering the rate folds what lies above half the new rate into the band).
 * @param source the samples
 * @param sourceCount the number of samples
 * @param outBuffer receives the new buffer (release it with Deallocate)
 * @param outCount receives the number of samples in it
 * @param sourceRate the rate of the samples
 * @param targetRate the rate wanted
 * @param bytesPerSample 1 or 2
 * @return 0 on success; -1 with *outBuffer null and *outCount 0 (for whichever is given) on a
 *         null outBuffer or outCount, bytes per sample not 1 or 2, a rate of 0, rates of opposite
 *         signs with samples to convert, a null source with a positive count, an output of more
 *         than 2^31 - 1 samples, or no memory */
KVR_API int32_t LinearConvertSampleRate(const void* source, uint32_t sourceCount, void** outBuffer,
                                        int32_t* outCount, int32_t sourceRate, int32_t targetRate,
                                        uint32_t bytesPerSample) KVR_NOEXCEPT;
/** @} */
/* ==== end audio ==== */

/* ==== speechfile: speech file reading and writing ==== */
/** @defgroup speechfile Speech files: reading and writing
 * @brief Readers of RIFF WAVE (mono 8/16-bit PCM, 8-bit mu-law) and headerless 16-bit PCM, and
 * writers of 16-bit RIFF WAVE and headerless mu-law.
 *
 * Each reader gives the number of 16-bit samples read, or -1. samplesOut is required and
 * receives a new buffer (release it with Deallocate); it is null after a failure, except when the
 * path could not be opened or the stream is null. rateOut and reserved may be null; reserved is
 * set to 0 and never holds anything else. startMs 0 with endMs -1 reads the whole file; otherwise
 * the samples from startMs (truncated) to endMs (rounded) are kept.
 *
 * @par Thread safety
 * Every function may run on several threads at once, each on its own file or stream; paths go
 * through MemFileOpen and so see the calling thread's registered map.
 * @{ */
struct MemFile; /* the stream record of the memfile section */

/** Reads a speech file. Names ending in ".raw" or ".pcm" (any case) are read as headerless
 * 16-bit PCM at 11025 samples per second, without window (an unreadable one gives 0 and a null
 * buffer). Paths go through MemFileOpen, so a registered memory file of that name is read
 * instead of the disk. A file of unknown type prints "SpeechRead: unknown file type\n" on
 * stderr.
 * @param path the file
 * @param startMs the window's start in milliseconds
 * @param endMs the window's end in milliseconds, -1 for the end
 * @param samplesOut receives the new buffer of samples
 * @param rateOut receives the sample rate; may be null
 * @param reserved set to 0; may be null
 * @return the number of samples read, or -1 */
KVR_API int32_t SpeechRead(const char* path, int32_t startMs, int32_t endMs, int16_t** samplesOut,
                           int32_t* rateOut, int32_t* reserved) KVR_NOEXCEPT;
/** Reads a speech file named by a wide-character path naming a disk file (UTF-32 on Linux,
 * opened as its UTF-8 form; UTF-16 on Windows, opened as it is); registered memory files are not
 * looked up. No raw-PCM names: every file is checked for RIFF.
 * @param path the file
 * @param startMs the window's start in milliseconds
 * @param endMs the window's end in milliseconds, -1 for the end
 * @param samplesOut receives the new buffer of samples
 * @param rateOut receives the sample rate; may be null
 * @param reserved set to 0; may be null
 * @return the number of samples read, or -1 (also for a path that holds no valid character
 *         sequence) */
KVR_API int32_t SpeechReadW(const wchar_t* path, int32_t startMs, int32_t endMs,
                            int16_t** samplesOut, int32_t* rateOut, int32_t* reserved) KVR_NOEXCEPT;
/** Reads a speech file from an open stream and closes the stream on every path once stream and
 * samplesOut are given.
 * @param stream the stream
 * @param startMs the window's start in milliseconds
 * @param endMs the window's end in milliseconds, -1 for the end
 * @param samplesOut receives the new buffer of samples
 * @param rateOut receives the sample rate; may be null
 * @param reserved set to 0; may be null
 * @return the number of samples read, or -1 */
KVR_API int32_t SpeechReadFP(struct MemFile* stream, int32_t startMs, int32_t endMs,
                             int16_t** samplesOut, int32_t* rateOut,
                             int32_t* reserved) KVR_NOEXCEPT;
/** Reads a whole file followed by one byte 0 into a new buffer.
 * @param path the file (through MemFileOpen)
 * @param sizeOut receives the file length + 1; may be null
 * @return the buffer (release it with Deallocate); null and size 0 when the file cannot be read */
KVR_API void* ReadRawFile(const char* path, uint32_t* sizeOut) KVR_NOEXCEPT;

/** Writes a 16-bit RIFF WAVE file with a 48-byte header. The window takes samples from startMs
 * to endMs (both truncated; a negative time means the buffer's start or end).
 * @param path the file (through MemFileOpen)
 * @param startMs the window's start in milliseconds
 * @param endMs the window's end in milliseconds
 * @param samples the samples
 * @param count the number of samples
 * @param rate samples per second
 * @param fileType must be 3
 * @param ignored not used
 * @param stereo non-zero marks the samples as interleaved pairs
 * @return 0, or -1 */
KVR_API int32_t SpeechWrite(const char* path, int32_t startMs, int32_t endMs,
                            const int16_t* samples, int32_t count, int32_t rate, int32_t fileType,
                            int32_t ignored, int32_t stereo) KVR_NOEXCEPT;
/** SpeechWrite to an open stream, at its position; the stream stays open.
 * @param stream the stream
 * @param startMs the window's start in milliseconds
 * @param endMs the window's end in milliseconds
 * @param samples the samples
 * @param count the number of samples
 * @param rate samples per second
 * @param fileType must be 3
 * @param ignored not used
 * @param stereo non-zero marks the samples as interleaved pairs
 * @return 0, or -1 */
KVR_API int32_t SpeechWriteFP(struct MemFile* stream, int32_t startMs, int32_t endMs,
                              const int16_t* samples, int32_t count, int32_t rate, int32_t fileType,
                              int32_t ignored, int32_t stereo) KVR_NOEXCEPT;
/** Writes headerless mu-law: one code byte per sample.
 * @param samples the samples
 * @param count the number of samples
 * @param stream the stream
 * @return the number of samples written */
KVR_API int32_t Write_MuLaw_Data(const int16_t* samples, int32_t count,
                                 struct MemFile* stream) KVR_NOEXCEPT;
/** Reads headerless mu-law: one code byte per sample.
 * @param samples receives the samples
 * @param count the number of samples wanted
 * @param stream the stream
 * @return count; 0 when the stream was already at its end; -1 when it ends or fails part way */
KVR_API int32_t Read_MuLaw_Data(int16_t* samples, int32_t count,
                                struct MemFile* stream) KVR_NOEXCEPT;
/** @} */
/* ==== end speechfile ==== */

/* ==== audioout: wave-out player, audio-out object and drivers ==== */
/** @defgroup audioout Audio output: wave-out player, audio-out object and drivers
 * @brief Playback on the default sound device, or through a table of driver routines.
 *
 * Where no device answers (no sound card, no sound server, no libasound.so.2), the play calls
 * are silent and return as usual.
 *
 * @par Thread safety
 * Each thread has its own audio-out object, made by KvrAudioOutCreate; it is used, and finally
 * destroyed, on that thread only. Objects of different threads play at the same time.
 * @{ */

/** Driver routine: called once, right after a table is installed.
 * Each routine receives the object's `context` (the object's own address) last and runs on the
 * thread that makes the call invoking it. */
typedef int32_t (*KvrAudioAttachProc)(intptr_t context);
/** Driver routine: at the start of each playback. It may store a status through its first
 * argument (which may be null); -1 there counts as nothing stored. Its result is not looked at. */
typedef int32_t (*KvrAudioOpenProc)(int32_t* status, int32_t sampleRate, int32_t openArg,
                                    int32_t bytesPerSample, int32_t formatTag, intptr_t context);
/** Driver routine: gets count samples of the playback's bytes per sample (1 or 2); its result is
 * not looked at. */
typedef int32_t (*KvrAudioWriteProc)(const void* samples, int32_t count, intptr_t context);
/** Driver routine: at the end of each playback; its result is handed back by the playback
 * calls. */
typedef int32_t (*KvrAudioCloseProc)(intptr_t context);
/** Driver routine: at the object's final release; its result is not looked at. */
typedef int32_t (*KvrAudioDetachProc)(intptr_t context);

/** A driver table: five routine words, a null word meaning "no such routine". The library copies
 * a table when it is installed, so the caller's table need not outlive KvrAudioOutSetDrivers. */
typedef struct KvrAudioDrivers {
  KvrAudioAttachProc attach; /**< once, right after the table is installed; result handed back */
  KvrAudioOpenProc open;     /**< at the start of each playback */
  KvrAudioWriteProc write;   /**< for each block */
  KvrAudioCloseProc close;   /**< at the end of each playback */
  KvrAudioDetachProc detach; /**< at the object's final release, if a table is installed then */
} KvrAudioDrivers;

/** The default routines' device state: the ring of 15 device buffers. Its layout is private. */
typedef struct WaveOutState WaveOutState;

/** The audio-out object: one per thread, kept in the thread's GlobalCommon `audioOut` word. */
typedef struct KvrAudioOut {
  KvrAudioDrivers* drivers; /**< the library's own copy of the installed table, or null */
  int32_t refCount;         /**< creates on the owning thread not yet matched by destroys */
  int32_t ownsDevice;       /**< 1 until a driver table is first installed */
  int32_t sampleRate;       /**< of the current playback */
  int32_t bytesPerSample;   /**< 1 or 2; any other value makes PlayWaveOut ignore every block */
  int32_t formatTag;        /**< wave format tag of the current playback (1 linear PCM) */
  int32_t flushed;          /**< 0 while the pre-buffer gathers, 1 once it has been handed on */
  int32_t fill;             /**< samples (not bytes) held in preBuffer */
  uint8_t preBuffer[10000]; /**< room for 5000 16-bit samples; at most 4999 are gathered */
  WaveOutState* device;     /**< the default routines' state while ownsDevice is 1, else null */
  intptr_t context;         /**< the object's own address, handed to every driver routine */
} KvrAudioOut;

/** Starts a playback of the wave-out player.
 * @param object the audio-out object
 * @param routines the routines; null, or a record with none of open, write and close set, gives
 *        the default device routines
 * @param status when given, receives -1 before the open and 3000 after it if the open stored
 *        nothing
 * @param sampleRate samples per second
 * @param openArg handed to the open routine
 * @param bytesPerSample 1 or 2
 * @param formatTag the wave format tag (1 linear PCM) */
KVR_API void InitWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines, int32_t* status,
                         int32_t sampleRate, int32_t openArg, int32_t bytesPerSample,
                         int32_t formatTag) KVR_NOEXCEPT;
/** Plays a block of samples (gathered into the pre-buffer first).
 * @param object the audio-out object
 * @param routines as given to InitWaveOut
 * @param samples the samples (only read)
 * @param count the number of samples */
KVR_API void PlayWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines, const void* samples,
                         int32_t count) KVR_NOEXCEPT;
/** Hands on what is gathered and, with the default routines, returns after every block has been
 * played and the device is closed.
 * @param object the audio-out object
 * @param routines as given to InitWaveOut
 * @return the close step's result */
KVR_API int32_t QuitWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines) KVR_NOEXCEPT;

/** The calling thread's audio-out object, made on the first call; every call adds a reference.
 * Create and finally destroy an object on the same thread.
 * @return the object (release each reference with KvrAudioOutDestroy), or null only when memory
 *         is exhausted */
KVR_API KvrAudioOut* KvrAudioOutCreate(void) KVR_NOEXCEPT;
/** @return the version of this interface: 400 */
KVR_API int32_t KvrAudioOutGetApiVersion(void) KVR_NOEXCEPT;
/** Drops a reference. At the final release the object, its table copy and the thread's error
 * list are released and an installed table's detach is called.
 * @param object the object
 * @return the count left, or at the final release the result of DeleteCommonTlsValue; 0 for a
 *         null object or a count of 0 */
KVR_API int32_t KvrAudioOutDestroy(KvrAudioOut* object) KVR_NOEXCEPT;
/** Installs a copy of a driver table. The first installation releases the default device state
 * for good.
 * @param object the object
 * @param drivers the table, copied; null removes the table
 * @return the new table's attach result, or 0 */
KVR_API int32_t KvrAudioOutSetDrivers(KvrAudioOut* object,
                                      const KvrAudioDrivers* drivers) KVR_NOEXCEPT;
/** @param object the object
 * @param driversOut receives the installed copy (owned by the object; neither change nor
 *        release it), or null */
KVR_API void KvrAudioOutGetDrivers(KvrAudioOut* object, KvrAudioDrivers** driversOut) KVR_NOEXCEPT;
/** Plays a whole wave record.
 * @param object the object
 * @param wave the record (only read; it stays the caller's)
 * @return the close step's result */
KVR_API int32_t KvrAudioOutPlayWaveData(KvrAudioOut* object, const KvtWave* wave) KVR_NOEXCEPT;
/** Plays 16-bit samples.
 * @param object the object
 * @param samples the samples; the caller's buffer is neither changed nor released
 * @param count the number of samples
 * @param sampleRate samples per second */
KVR_API void KvrAudioOutPlayRawData(KvrAudioOut* object, const int16_t* samples, int32_t count,
                                    int32_t sampleRate) KVR_NOEXCEPT;
/** Reads a speech file (RIFF WAVE, or raw 16-bit PCM by its .raw/.pcm name) and plays it; a file
 * that cannot be read plays nothing.
 * @param object the object
 * @param path the file (through MemFileOpen) */
KVR_API void KvrAudioOutPlayWave(KvrAudioOut* object, const char* path) KVR_NOEXCEPT;
/** Opens a streaming playback: then play any number of blocks (of the bytes per sample given
 * here) with KvrAudioOutPlayStreaming, and close it with KvrAudioOutCloseStreaming.
 * @param object the object
 * @param status receives the open's status, as InitWaveOut stores it; may be null
 * @param sampleRate samples per second
 * @param bytesPerSample 1 or 2
 * @param formatTag the wave format tag (1 linear PCM) */
KVR_API void KvrAudioOutOpenStreaming(KvrAudioOut* object, int32_t* status, int32_t sampleRate,
                                      int32_t bytesPerSample, int32_t formatTag) KVR_NOEXCEPT;
/** Plays a block of a streaming playback.
 * @param object the object
 * @param samples the samples (only read)
 * @param count the number of samples */
KVR_API void KvrAudioOutPlayStreaming(KvrAudioOut* object, const void* samples,
                                      int32_t count) KVR_NOEXCEPT;
/** Closes a streaming playback once everything has been played.
 * @param object the object
 * @return the close step's result */
KVR_API int32_t KvrAudioOutCloseStreaming(KvrAudioOut* object) KVR_NOEXCEPT;

/** @} */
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
/** @defgroup entry Fixed entry points
 * @brief A wave-out control interface that this library answers without doing anything.
 *
 * The arguments are not used, nothing is played, paused or counted, and each call returns the
 * value noted. PlayWave here is unrelated to KvrAudioOutPlayWave.
 *
 * @par Thread safety
 * Every function may be called from several threads at once.
 * @{ */
/** @param wave not used
 * @param options not used
 * @return 0 */
KVR_API int32_t PlayWave(intptr_t wave, intptr_t options) KVR_NOEXCEPT;
/** @param handle not used
 * @return 0 */
KVR_API int32_t PauseWaveOut(intptr_t handle) KVR_NOEXCEPT;
/** @param handle not used
 * @return 0 */
KVR_API int32_t ResumeWaveOut(intptr_t handle) KVR_NOEXCEPT;
/** @param handle not used
 * @return 0 */
KVR_API int32_t StopWaveOut(intptr_t handle) KVR_NOEXCEPT;
/** @return 0 */
KVR_API int32_t IsWaveOutPlaying(void) KVR_NOEXCEPT;
/** @return 0 */
KVR_API int32_t IsWaveOutPaused(void) KVR_NOEXCEPT;
/** @param name not used
 * @return 0 */
KVR_API int32_t SetSpeakerName(intptr_t name) KVR_NOEXCEPT;
/** @return a constant empty text "": the caller neither changes nor releases it */
KVR_API const char* GetSpeakerName(void) KVR_NOEXCEPT;
/** @param listener not used
 * @return 0 */
KVR_API int32_t SetSpeakerStatusListener(intptr_t listener) KVR_NOEXCEPT;
/** @return 0 */
KVR_API int32_t GetWaveOutCounterPosition(void) KVR_NOEXCEPT;
/** Does nothing. */
KVR_API void ResetWaveOutCounterPosition(void) KVR_NOEXCEPT;
/** @} */
/* ==== end entry ==== */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KAVRO_COMMON_H */
