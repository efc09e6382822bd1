"""Speed of the kavro package beside the C calls it wraps, in one run:

  kavro.ulaw_decode of 10^7 codes   vs  ulawTolinearbuf from C, and audioop.ulaw2lin
  kavro.read of a 100 MB WAV file   vs  SpeechRead from C

Usage (from a build with the benchmarks):
  KAVRO_LIBRARY=build/libKavroCommon40.so.4 PYTHONPATH=build/python \\
    /usr/bin/python3 bench/python/kavro_speed.py build/bench/python/python_peer_bench

Each figure is the best of several rounds; the C benchmark runs between the Python rounds so
that both see the same machine state. Ratios are Python time / C time.
"""

import gc
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

import kavro

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop

COUNT = 10_000_000
WAV_SAMPLES = 50_000_000  # 100 MB of 16-bit samples
ROUNDS = 7


def best(function, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        gc.collect()
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def c_figures(bench, wav):
    env = dict(os.environ, KVR_BENCH_WAV=wav)
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_min_time=0.5"], env=env, check=True, capture_output=True,
                         text=True).stdout
    figures = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") == "iteration":
            name = entry["name"].split("/")[0]
            scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[entry["time_unit"]]
            seconds = entry["real_time"] * scale
            figures[name] = min(figures.get(name, seconds), seconds)
    return figures


def main():
    bench = sys.argv[1]
    codes = (np.arange(COUNT, dtype=np.int64) * 7 + 3).astype(np.uint8)  # as the C side
    code_bytes = codes.tobytes()
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "big.wav")
        kavro.write(wav, (np.arange(WAV_SAMPLES) % 2000 - 1000).astype(np.int16), 16000)
        kavro.read(wav)  # into the page cache
        c_first = c_figures(bench, wav)
        py_decode = best(lambda: kavro.ulaw_decode(codes))
        py_audioop = best(lambda: audioop.ulaw2lin(code_bytes, 2))
        py_read = best(lambda: kavro.read(wav), rounds=5)
        c_second = c_figures(bench, wav)
    c = {name: min(c_first[name], c_second[name]) for name in c_first}
    print(f"ulaw_decode of 10^7 codes: kavro {py_decode * 1e3:.2f} ms, C ulawTolinearbuf "
          f"{c['BM_UlawToLinearBuf'] * 1e3:.2f} ms, audioop.ulaw2lin {py_audioop * 1e3:.2f} ms")
    print(f"  kavro / C = {py_decode / c['BM_UlawToLinearBuf']:.2f}  (goal: at most 2)")
    print(f"  kavro / audioop = {py_decode / py_audioop:.2f}  (goal: below 1)")
    print(f"read of a 100 MB WAV: kavro {py_read * 1e3:.1f} ms, C SpeechRead "
          f"{c['BM_SpeechRead'] * 1e3:.1f} ms")
    print(f"  kavro / C = {py_read / c['BM_SpeechRead']:.2f}  (goal: at most 1.2)")


if __name__ == "__main__":
    main()
