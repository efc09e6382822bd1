/* examples/hello.c: plays a speech file that is compiled into the program.
 *
 * The build turns hello.wav into C source that declares its bytes and a file map named
 * hello_files (kavro_embed_files in CMakeLists.txt, or "kvr embed" in the Makefile). The program
 * registers that map on its thread, so the library reads "hello.wav" from memory instead of the
 * disk, and plays it through the default sound device: silently where there is none. */
#include <stdio.h>

#include <KavroCommon.h>

extern KvrMemFileMapping hello_files[]; /* the generated file map */

int main(void) {
  const char* name = "hello.wav";
  int16_t* samples = NULL;
  int32_t rate = 0;
  int32_t count;
  KvrAudioOut* out;

  KvrMemFileRegister(hello_files);
  count = SpeechRead(name, 0, -1, &samples, &rate, NULL);
  if (count < 0 || samples == NULL || rate <= 0) {
    fprintf(stderr, "hello: cannot read %s from the embedded files\n", name);
    return 1;
  }
  printf("hello: %s from memory: %d samples at %d Hz, %.2f s\n", name, (int)count, (int)rate,
         (double)count / rate);

  out = KvrAudioOutCreate();
  if (out == NULL) {
    fprintf(stderr, "hello: no memory for the audio output\n");
    Deallocate(samples);
    return 1;
  }
  printf("hello: playing on the default sound device (silent when there is none)\n");
  KvrAudioOutPlayRawData(out, samples, count, rate); /* returns once it has been played */
  KvrAudioOutDestroy(out);
  Deallocate(samples);
  KvrMemFileRegister(NULL);
  printf("hello: done\n");
  return 0;
}
