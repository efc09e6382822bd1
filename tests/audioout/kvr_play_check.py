#!/usr/bin/env python3
"""Runs `kvr play` through ALSA's file plugin over its null plugin and compares the captured
bytes with the samples of a WAVE file written by Python's wave module; then checks the clear
message and non-zero exit when the default output cannot be opened, the device chosen with -d or
KAVRO_AUDIO_DEVICE (a missing name reported, never replaced by the default), and `kvr devices`
in both of its forms.

usage: kvr_play_check.py KVR WORKDIR   (exit 77: skipped, libasound not usable here)"""
import array
import json
import os
import pathlib
import shlex
import subprocess
import sys
import wave

kvr, work = sys.argv[1], pathlib.Path(sys.argv[2])
# A cross build's tool runs under its emulator (qemu-user), given as shell words.
emulator = shlex.split(os.environ.get("KVR_EMULATOR", ""))
work.mkdir(parents=True, exist_ok=True)
capture = work / "kvr_play_capture.raw"
source = work / "kvr_play_source.wav"

samples = array.array("h", [((i * 523) % 40000) - 20000 for i in range(3000)])
with wave.open(str(source), "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(samples.tobytes())
# The device plays the tool's samples in its machine's byte order (the ELF header's data byte:
# 2 for big-endian), whatever this machine's.
with open(kvr, "rb") as f:
    tool_big = f.read(6)[5:] == b"\x02"


def as_played(values):
    played = array.array("h", values)
    if tool_big != (sys.byteorder == "big"):
        played.byteswap()
    return played.tobytes()



def run(config_text, *args, command="play", variable=None):
    config = work / "kvr_play_alsa.conf"
    config.write_text(config_text)
    env = {k: v for k, v in os.environ.items() if k != "KAVRO_AUDIO_DEVICE"}
    env["ALSA_CONFIG_PATH"] = str(config)
    if variable is not None:
        env["KAVRO_AUDIO_DEVICE"] = variable
    if capture.exists():
        capture.unlink()
    return subprocess.run([*emulator, kvr, command, *args], env=env, capture_output=True, text=True,
                          timeout=60)


file_config = ('pcm.!default {\n  type file\n  slave.pcm { type null }\n'
               f'  file "{capture}"\n  format "raw"\n}}\n')
failures = []

played = run(file_config, str(source))
if played.returncode != 0 and "no audio system" in played.stderr:
    print("libasound.so.2 is not usable here: kvr play through ALSA not tested")
    sys.exit(77)
if played.returncode != 0 or capture.read_bytes() != as_played(samples):
    failures.append(f"plain playback: exit {played.returncode}, stderr {played.stderr!r}")
if played.stderr:
    failures.append(f"progress line although stderr is no terminal: {played.stderr!r}")

louder = run(file_config, "--gain", "100", str(source))
doubled = array.array("h", [max(-32768, min(32767, 2 * s)) for s in samples])
if louder.returncode != 0 or capture.read_bytes() != as_played(doubled):
    failures.append(f"--gain 100: exit {louder.returncode}, stderr {louder.stderr!r}")

# Card 99 does not exist: the open fails like on a machine without sound.
missing = run("pcm.!default {\n  type hw\n  card 99\n}\n", str(source))
if missing.returncode == 0 or "no audio device could be opened" not in missing.stderr:
    failures.append(f"no device: exit {missing.returncode}, stderr {missing.stderr!r}")

# The capture as a named PCM, the default a device that never opens: -d and the variable reach
# the named one; a name that does not exist is reported with the reason, and nothing plays.
named_config = ('pcm.!default {\n  type hw\n  card 99\n}\n'
                'pcm.kvrnamed {\n  type file\n  slave.pcm { type null }\n'
                f'  file "{capture}"\n  format "raw"\n'
                '  hint { show on description "Named capture" }\n}\n')
for how, args, variable in (("-d", ["-d", "kvrnamed"], None),
                            ("--device", ["--device=kvrnamed"], None),
                            ("KAVRO_AUDIO_DEVICE", [], "kvrnamed"),
                            ("-d over KAVRO_AUDIO_DEVICE", ["-d", "kvrnamed"], "nosuch")):
    chosen = run(named_config, *args, str(source), variable=variable)
    if (chosen.returncode != 0 or not capture.exists()
            or capture.read_bytes() != as_played(samples)):
        failures.append(f"{how}: exit {chosen.returncode}, stderr {chosen.stderr!r}")
for how, args, variable in (("-d", ["-d", "nosuch"], None),
                            ("KAVRO_AUDIO_DEVICE", [], "nosuch")):
    absent = run(file_config, *args, str(source), variable=variable)
    want = "kvr play: no audio device could be opened (device 'nosuch' not found)\n"
    if absent.returncode != 1 or absent.stderr != want or capture.exists():
        failures.append(f"missing name by {how}: exit {absent.returncode}, "
                        f"stderr {absent.stderr!r}, captured {capture.exists()}")
for args in (["-d", ""], ["-d", "n" * 256]):
    usage = run(file_config, *args, str(source))
    if usage.returncode != 2:
        failures.append(f"-d {args[1][:8]!r}...: exit {usage.returncode}")

# kvr devices: the configuration's shown PCMs, the one a playback reaches marked.
listed = run(named_config, command="devices", variable="kvrnamed")
want_line = "* kvrnamed\tNamed capture\n"
if listed.returncode != 0 or listed.stdout != want_line:
    failures.append(f"kvr devices: exit {listed.returncode}, stdout {listed.stdout!r}")
as_json = run(named_config, "--json", command="devices")
try:
    parsed = json.loads(as_json.stdout)
except ValueError:
    parsed = None
if as_json.returncode != 0 or parsed != [{"name": "kvrnamed", "description": "Named capture",
                                          "default": False}]:
    failures.append(f"kvr devices --json: exit {as_json.returncode}, stdout {as_json.stdout!r}")
empty = run("pcm.!default { type null }\n", "--json", command="devices")
if empty.returncode != 0 or json.loads(empty.stdout or "null") != []:
    failures.append(f"kvr devices --json, no device: exit {empty.returncode}, "
                    f"stdout {empty.stdout!r}")
extra = run(file_config, "surplus", command="devices")
if extra.returncode != 2:
    failures.append(f"kvr devices surplus: exit {extra.returncode}")

bad = run(file_config, "--gain", "loud", str(source))
if bad.returncode != 2:
    failures.append(f"bad --gain: exit {bad.returncode}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
