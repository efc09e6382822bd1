/* memfile.c: files compiled into the program beside files the program makes in memory.
 *
 * The build compiles hello.wav into the program as the file map sounds (kavro_embed_files in
 * CMakeLists.txt; "kvr embed -o sounds.c --map sounds hello.wav" by hand). The program adds an
 * empty writable entry of its own, combines both into the one map it registers, lists the map
 * with the library's file search, reads hello.wav from memory, writes its first second as a new
 * WAV file into the writable entry, reads that back and plays it (silently where there is no sound
 * device). Nothing is read from or written to the disk. */
#include <stdio.h>

#include <KavroCommon.h>

extern KvrMemFileMapping sounds[]; /* the generated file map */

/* The program's own map: one entry that may be written. Its data is null until a writer closes;
 * then it is a block of the library's, released with Deallocate. */
static KvrMemFileMapping scratch[] = {{0, 0, "first-second.wav", NULL}, {0, 0, NULL, NULL}};

int main(void) {
  KvrMemFileMapping* maps[2] = {sounds, scratch};
  KvrMemFileMapping all[KVR_MF_MAXFILES + 1];
  MemFileFindData found;
  int16_t* samples = NULL;
  int32_t rate = 0;
  int32_t count;
  KvrAudioOut* out;
  int status = 1;

  KvrCombineMemFileMaps(maps, 2, all);
  KvrMemFileRegister(all);
  /* The search covers the registered map first; "" lists every name. */
  if (MemFileFindFirst("", &found) != -1) {
    do {
      printf("memfile: in memory: %s\n", found.name);
    } while (MemFileFindNext((intptr_t)&found, &found) == 0);
    MemFileFindClose(&found);
  }

  count = SpeechRead("hello.wav", 0, -1, &samples, &rate, NULL);
  if (count <= 0 || rate <= 0) {
    fprintf(stderr, "memfile: cannot read hello.wav from memory\n");
    goto done;
  }
  /* A file name of the registered map is written into that entry, not to the disk. */
  if (SpeechWrite("first-second.wav", 0, 1000, samples, count, rate, 3, 0, 0) != 0) {
    fprintf(stderr, "memfile: cannot write first-second.wav into memory\n");
    goto done;
  }
  Deallocate(samples);
  samples = NULL;
  printf("memfile: wrote first-second.wav into memory: %d bytes\n", (int)all[1].size);

  count = SpeechRead("first-second.wav", 0, -1, &samples, &rate, NULL);
  if (count <= 0) {
    fprintf(stderr, "memfile: cannot read first-second.wav back\n");
    goto done;
  }
  printf("memfile: first-second.wav from memory: %d samples at %d Hz\n", (int)count, (int)rate);
  out = KvrAudioOutCreate();
  if (out == NULL) {
    fprintf(stderr, "memfile: no memory for the audio output\n");
    goto done;
  }
  KvrAudioOutPlayRawData(out, samples, count, rate); /* returns once it has been played */
  KvrAudioOutDestroy(out);
  status = 0;

done:
  Deallocate(samples);
  KvrMemFileRegister(NULL);
  Deallocate(all[1].data); /* the written file: the combined map's copy of the entry holds it */
  return status;
}
