/* bench/audio/call_floor.c: an identity function in a shared library of its own, the floor under
 * any per-sample call made through a shared library's interface. */
int kvr_bench_identity(int x) {
  return x;
}
