/* tests/generator/make_inputs.c: writes the inputs of the generator's round trip into a folder:
 * an empty file, one byte, a full line, a line and one, many blocks, a name with a backslash. */
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <direct.h>
#endif

static int write_file(const char* folder, const char* name, const unsigned char* bytes, size_t n) {
  char path[1024];
  FILE* f;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  f = fopen(path, "wb");
  if (f == NULL || fwrite(bytes, 1, n, f) != n || fclose(f) != 0) {
    fprintf(stderr, "make_inputs: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  static unsigned char big[100000];
  unsigned char b32[32], b33[33], one[1] = {200};
  static const unsigned char talk[] = {0xFF, 0x00, 0x80, 0x7F, '"', '\\', '\n', 0x01, 0xFE};
  size_t i;
  int failed = 0;
  if (argc != 2) return 2;
  for (i = 0; i < sizeof big; ++i) big[i] = (unsigned char)((i * 131 + 7) & 0xFF);
  for (i = 0; i < sizeof b32; ++i) b32[i] = (unsigned char)(224 + i);
  for (i = 0; i < sizeof b33; ++i) b33[i] = (unsigned char)i;
  failed |= write_file(argv[1], "empty.bin", big, 0);
  failed |= write_file(argv[1], "one.bin", one, sizeof one);
  failed |= write_file(argv[1], "b32.bin", b32, sizeof b32);
  failed |= write_file(argv[1], "b33.bin", b33, sizeof b33);
  failed |= write_file(argv[1], "big.bin", big, sizeof big);
#ifdef _WIN32
  { /* A backslash separates folders on Windows: that name is b.raw in the folder talk. */
    char folder[1024];
    snprintf(folder, sizeof folder, "%s/talk", argv[1]);
    _mkdir(folder);
  }
#endif
  failed |= write_file(argv[1], "talk\\b.raw", talk, sizeof talk);
  return failed;
}
