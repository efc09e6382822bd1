/* tests/generator/roundtrip.c: the files compiled in by kavro_embed_files read back through
 * MemFileOpen from the registered map, byte for byte equal to the files on the disk. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KavroCommon.h"
#include "kvr_roundtrip_map.h"

/* Compares each listed file on the disk with its entry in the registered map, then with what
   MemFileOpen and MemFileRead return for the same name. main registers the map before the first
   check and lends both buffers to each call, so a check overwrites the previous file's bytes.
   Names pair with map entries by index, so this list must keep the map's order. */
static const char* const kNames[] = {"empty.bin", "one.bin", "b32.bin",
                                     "b33.bin",   "big.bin", "talk\\b.raw"};
enum { kCount = sizeof kNames / sizeof kNames[0], kMaxSize = 200000 };

/* Returns the bytes read, 0 for an empty file, or -1 if it cannot be opened. Reading stops at
   kMaxSize, the size of the caller's buffer. */
static long read_disk(const char* folder, const char* name, unsigned char* bytes) {
  char path[1024];
  FILE* f;
  long n;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  f = fopen(path, "rb");
  if (f == NULL) return -1;
  n = (long)fread(bytes, 1, kMaxSize, f);
  fclose(f);
  return n;
}

static int check(const char* folder, int i, unsigned char* disk, unsigned char* memory) {
  const KvrMemFileMapping* entry = &kvr_roundtrip_map[i];
  long size = read_disk(folder, kNames[i], disk);
  MemFile* f;
  long got;
  if (size < 0) return printf("%s: not on the disk\n", kNames[i]), 1;
  if (entry->name == NULL || strcmp(entry->name, kNames[i]) != 0)
    return printf("entry %d: name %s, not %s\n", i, entry->name ? entry->name : "(null)",
                  kNames[i]),
           1;
  if (entry->flags != KVR_MF_STATIC || entry->size != size)
    return printf("%s: flags %u size %d, disk size %ld\n", kNames[i], (unsigned)entry->flags,
                  (int)entry->size, size),
           1;
  f = MemFileOpen(kNames[i], "rb");
  if (f == NULL) return printf("%s: MemFileOpen failed\n", kNames[i]), 1;
  /* Contents alone could not show this, since a copy opened from the disk would hold the same
     bytes. */
  if ((f->mode & MF_MODE_MEMORY) != MF_MODE_MEMORY)
    return printf("%s: opened from the disk, not from the map\n", kNames[i]), MemFileClose(f), 1;
  if (MemFileGetFileLength(f) != size)
    return printf("%s: length %d\n", kNames[i], (int)MemFileGetFileLength(f)), MemFileClose(f), 1;
  /* Asks for kMaxSize rather than size, so that reading past the file's end would show in the
     count. */
  got = (long)MemFileRead(memory, 1, kMaxSize, f);
  MemFileClose(f);
  /* The count is tested first, so memcmp sees only bytes that both reads filled. */
  if (got != size || memcmp(disk, memory, (size_t)size) != 0)
    return printf("%s: %ld bytes read, contents %s\n", kNames[i], got,
                  got == size ? "differ" : "short"),
           1;
  return 0;
}

int main(int argc, char** argv) {
  unsigned char* disk = malloc(kMaxSize);
  unsigned char* memory = malloc(kMaxSize);
  int failed = 0, i;
  if (argc != 2 || disk == NULL || memory == NULL) return 2;
  KvrMemFileRegister(kvr_roundtrip_map);
  /* The |= keeps going after a failure, so one run reports each file that fails. */
  for (i = 0; i < kCount; ++i) failed |= check(argv[1], i, disk, memory);
  if (kvr_roundtrip_map[kCount].name != NULL) printf("no terminator after the files\n"), failed = 1;
  KvrMemFileRegister(NULL);
  free(disk);
  free(memory);
  if (!failed) printf("%d files read back from the map\n", kCount);
  return failed;
}
