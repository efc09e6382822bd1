#!/usr/bin/env python3
"""Runs one of the examples with its playback going to the test device: ALSA's file plugin,
which records the samples played into a file instead of a sound card. The example must exit 0,
print what it is expected to print, and play exactly the samples it says it plays.

usage: run_example.py WORKDIR SAMPLES OUTPUT_REGEX -- COMMAND...
  SAMPLES: the count of 16-bit samples played: a number; "re" for group 1 of OUTPUT_REGEX; or
  "file:PATH" for the size of PATH in bytes (a mu-law file: one byte per sample)
Exit 77 (skipped) where libasound.so.2 cannot be loaded."""
import ctypes
import os
import pathlib
import re
import subprocess
import sys

work, samples_spec, pattern = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
assert sys.argv[4] == "--", sys.argv
command = sys.argv[5:]

try:
    ctypes.CDLL("libasound.so.2")
except OSError:
    print("skipped, libasound.so.2 cannot be loaded: the example plays nothing here")
    sys.exit(77)

work.mkdir(parents=True, exist_ok=True)
capture = work / "played.raw"
config = work / "asound.conf"
config.write_text('pcm.!default {\n  type file\n  slave.pcm { type null }\n'
                  f'  file "{capture}"\n  format "raw"\n}}\n')
capture.unlink(missing_ok=True)
result = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=120,
                        env=dict(os.environ, ALSA_CONFIG_PATH=str(config)))
print(result.stdout, end="")
print(result.stderr, end="", file=sys.stderr)
assert result.returncode == 0, f"exit status {result.returncode}"
match = re.search(pattern, result.stdout)
assert match, f"no line matching {pattern!r}"
if samples_spec == "re":
    samples = int(match.group(1))
elif samples_spec.startswith("file:"):
    samples = (work / samples_spec[5:]).stat().st_size
else:
    samples = int(samples_spec)
assert samples > 0, samples
played = capture.stat().st_size if capture.exists() else 0
assert played == 2 * samples, f"played {played} bytes, not the {2 * samples} of {samples} samples"
print(f"run_example: {samples} samples played to the test device")
