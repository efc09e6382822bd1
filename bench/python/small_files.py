"""Many small files from Python, side by side in one run: 2,000 one-second 16 kHz mono 16-bit WAV
files read with kavro.read and with soundfile.read (as int16, the samples kavro gives, and as its
default float64), and the parts of kavro.read's time measured alone: the system calls that read
a file whole, the library's reader on those bytes in memory, and the array over its buffer.

Usage:
  KAVRO_LIBRARY=build/libKavroCommon40.so.4 PYTHONPATH=build/python \\
    /usr/bin/python3 bench/python/small_files.py

Each figure is the median of 15 rounds over all files, the readers taking turns round by round so
that both see the same machine state; times are per file. Goal: kavro.read at most 0.35x
soundfile.read.
"""

import ctypes
import gc
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import kavro
from kavro import _library

FILES = 2000
RATE = 16000
ROUNDS = 15


def round_time(function, items):
    gc.collect()
    start = time.perf_counter()
    for item in items:
        function(item)
    return (time.perf_counter() - start) / len(items)


def parts(names):
    """The pieces of one read, each timed alone over every file."""
    lib = kavro._lib
    flags = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0)
    buffer = bytearray(256 * 1024)

    def system_calls(name):
        fd = os.open(name, flags)
        try:
            os.fstat(fd)
            return os.readv(fd, (buffer,))
        finally:
            os.close(fd)

    contents = [open(name, "rb").read() for name in names]
    table = (_library.MemFileMapping * 2)()
    table[0].flags, table[0].name = 1, b"m.wav"

    def reader_in_memory(data):
        table[0].size = len(data)
        table[0].data = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        stream = lib.MemFileOpenPrivate(table, b"m.wav", b"rb")
        samples, rate = ctypes.c_void_p(), ctypes.c_int32()
        lib.SpeechReadFP(stream, 0, -1, ctypes.byref(samples), ctypes.byref(rate), None)
        lib.Deallocate(samples.value)

    def library_disk_path(name):
        samples, rate = _library.c_int16_p(), ctypes.c_int32()
        lib.SpeechRead(name, 0, -1, ctypes.byref(samples), ctypes.byref(rate), None)
        lib.Deallocate(ctypes.cast(samples, ctypes.c_void_p).value)

    raws = [os.fsencode(name) for name in names]
    figures = {}
    for label, function, items in [
            ("open, fstat, read, close from Python", system_calls, raws),
            ("the library's reader on the bytes in memory", reader_in_memory, contents),
            ("SpeechRead by path from ctypes (its own disk reading)", library_disk_path, raws)]:
        figures[label] = statistics.median(round_time(function, items) for _ in range(ROUNDS))
    return figures


def main():
    import soundfile  # python3-soundfile

    with tempfile.TemporaryDirectory() as folder:
        names = [os.path.join(folder, f"f{index:04d}.wav") for index in range(FILES)]
        ramp = np.arange(RATE)
        for index, name in enumerate(names):
            kavro.write(name, (ramp * (index + 1) % 2000 - 1000).astype(np.int16), RATE)
        for name in names:  # the page cache holds them all, as it would for a corpus in use
            kavro.read(name)
            soundfile.read(name, dtype="int16")
        readers = {
            "kavro.read": kavro.read,
            "soundfile.read(dtype='int16')": lambda name: soundfile.read(name, dtype="int16"),
            "soundfile.read() (float64)": soundfile.read,
        }
        times = {label: [] for label in readers}
        for _ in range(ROUNDS):
            for label, function in readers.items():
                times[label].append(round_time(function, names))
        medians = {label: statistics.median(values) for label, values in times.items()}
        pieces = parts(names)
    print(f"{FILES} one-second {RATE} Hz 16-bit mono WAV files, median of {ROUNDS} rounds, "
          "per file:")
    for label, value in medians.items():
        print(f"  {label:34s} {value * 1e6:7.2f} us")
    ours = medians["kavro.read"]
    for label in list(readers)[1:]:
        print(f"  kavro.read / {label} = {ours / medians[label]:.2f}  (goal: at most 0.35)")
    print("kavro.read's parts, each alone:")
    for label, value in pieces.items():
        print(f"  {label:54s} {value * 1e6:7.2f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
