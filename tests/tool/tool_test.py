#!/usr/bin/env python3
"""Runs the kvr tool's info and convert commands and checks their output and exit codes.

usage: tool_test.py CASE KVR SAMPLE [SOX]"""
import array
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import wave

CASE, KVR, SAMPLE = sys.argv[1], sys.argv[2], sys.argv[3]
SOX = sys.argv[4] if len(sys.argv) > 4 else ""
SAMPLE_RATE, SAMPLE_COUNT = 11025, 52725  # examples/hello.wav
failures = []


def kvr(*args):
    r = subprocess.run([KVR, *map(str, args)], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout, r.stderr


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def expect(args, code, out=None, err=None):
    """Runs kvr with args; checks the exit code and that out/err match the given patterns."""
    rc, stdout, stderr = kvr(*args)
    shown = f"kvr {' '.join(map(str, args))}"
    check(rc == code, f"{shown}: exit {rc}, expected {code}; stderr: {stderr.strip()}")
    if out is not None:
        check(re.search(out, stdout) is not None, f"{shown}: stdout {stdout!r} lacks {out!r}")
    if err is not None:
        check(re.search(err, stderr) is not None, f"{shown}: stderr {stderr!r} lacks {err!r}")
    return stdout, stderr


def info_of(path):
    """(rate, count) as kvr info reports them."""
    stdout, _ = expect(["info", path], 0)
    m = re.search(r"(\d+) Hz, (\d+) samples", stdout)
    check(m is not None, f"kvr info {path}: no rate and count in {stdout!r}")
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def riff(fmt_tag, channels, rate, bits, data, fmt_size=16, data_size=None):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    fmt += bytes(fmt_size - 16)
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + struct.pack("<I", fmt_size) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        frames = w.readframes(w.getnframes())
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), array.array("h", frames)


def case_help(tmp):
    expect(["--help"], 0, out=r"info.*\n(.|\n)*convert|convert(.|\n)*info")
    expect(["info", "--help"], 0, out=r"usage: kvr info")
    expect(["convert", "--help"], 0, out=r"usage: kvr convert(.|\n)*--mulaw")


def case_usage(tmp):
    expect(["info"], 2, err=r"no file")
    expect(["info", "--bogus", SAMPLE], 2, err=r"--bogus")
    expect(["convert"], 2, err=r"input and an output")
    expect(["convert", SAMPLE], 2, err=r"input and an output")
    expect(["convert", SAMPLE, tmp / "a.wav", tmp / "b.wav"], 2, err=r"extra argument")
    for opt, value in [("--rate", "abc"), ("--rate", "0"), ("--rate", "-8000"), ("--gain", "101"),
                       ("--gain", "-1"), ("--start", "-5"), ("--end", "1e3"), ("--rate", "")]:
        expect(["convert", SAMPLE, tmp / "o.wav", opt, value], 2, err=re.escape(opt))
    expect(["convert", SAMPLE, tmp / "o.wav", "--rate"], 2, err=r"--rate")
    expect(["convert", SAMPLE, tmp / "o.wav", "--start", "2000", "--end", "1000"], 2, err=r"before")
    expect(["convert", SAMPLE, tmp / "o.wav", "--loud"], 2, err=r"--loud")
    check(not (tmp / "o.wav").exists(), "a usage error writes no output")


def case_info(tmp):
    seconds = SAMPLE_COUNT / SAMPLE_RATE
    expect(["info", SAMPLE], 0,
           out=rf"hello\.wav: RIFF WAVE 16-bit PCM, {SAMPLE_RATE} Hz, {SAMPLE_COUNT} samples, "
               rf"{seconds:.3f} s")
    pcm8 = tmp / "eight.wav"
    pcm8.write_bytes(riff(1, 1, 8000, 8, bytes(range(256)) * 4))
    mulaw = tmp / "mu.wav"
    mulaw.write_bytes(riff(7, 1, 8000, 8, bytes(800), fmt_size=18))
    raw = tmp / "speech.RAW"
    raw.write_bytes(bytes(2001))
    stdout, _ = expect(["info", pcm8, mulaw, raw], 0)
    check(re.search(r"eight\.wav: RIFF WAVE 8-bit PCM, 8000 Hz, 1024 samples, 0\.128 s", stdout),
          f"8-bit PCM line in {stdout!r}")
    check(re.search(r"mu\.wav: RIFF WAVE 8-bit mu-law, 8000 Hz, 800 samples, 0\.100 s", stdout),
          f"mu-law line in {stdout!r}")
    check(re.search(r"speech\.RAW: raw 16-bit PCM.*11025 Hz, 1001 samples", stdout),
          f"raw line in {stdout!r}")


def case_refused(tmp):
    text = tmp / "notes.txt"
    text.write_text("these are not samples\n")
    stereo = tmp / "stereo.wav"
    stereo.write_bytes(riff(1, 2, 8000, 16, bytes(400)))
    alaw = tmp / "alaw.wav"
    alaw.write_bytes(riff(6, 1, 8000, 8, bytes(100)))
    floats = tmp / "float.wav"
    floats.write_bytes(riff(3, 1, 8000, 32, bytes(400)))
    wide = tmp / "wide.wav"
    wide.write_bytes(riff(1, 1, 8000, 24, bytes(300)))
    cut = tmp / "cut.wav"
    cut.write_bytes(pathlib.Path(SAMPLE).read_bytes()[:5000])
    tiny = tmp / "tiny.wav"
    tiny.write_bytes(b"RIF")
    sphere = tmp / "talk.sph"
    sphere.write_bytes(b"NIST_1A\n   1024\n" + bytes(1100))
    cases = [(text, r"unknown file type"), (stereo, r"stereo"), (alaw, r"format tag 6 \(A-law\)"),
             (floats, r"format tag 3"), (wide, r"24 bits"), (cut, r"truncated"),
             (tiny, r"truncated"), (sphere, r"SPHERE"), (tmp / "missing.wav", r"cannot open"),
             (tmp, r"cannot read")]
    for path, reason in cases:
        expect(["info", path], 1, err=re.escape(f"kvr info: {path}: ") + ".*" + reason)
    # One refused file among good ones: the good ones are still shown, and the exit is 1.
    stdout, stderr = expect(["info", SAMPLE, stereo, SAMPLE], 1, err=r"stereo")
    check(stdout.count("hello.wav: RIFF WAVE") == 2, f"good files still shown: {stdout!r}")
    check("SpeechRead" not in stderr, f"the tool gives its own reasons: {stderr!r}")


def case_convert(tmp):
    out = tmp / "eight.wav"
    expect(["convert", SAMPLE, out, "--rate", "8000"], 0)
    rate, count = info_of(out)
    expected = (8000 * 1000 // SAMPLE_RATE) * SAMPLE_COUNT // 1000  # the resampler's length
    check(rate == 8000 and count == expected, f"converted: {rate} Hz {count}, wanted {expected}")
    r, channels, width, samples = read_wav(out)
    check((r, channels, width, len(samples)) == (8000, 1, 2, expected), "wave module reads it alike")

    same = tmp / "same.wav"
    expect(["convert", SAMPLE, same], 0)
    check(read_wav(same)[3] == read_wav(SAMPLE)[3], "a plain convert keeps every sample")

    louder, silent = tmp / "louder.wav", tmp / "silent.wav"
    expect(["convert", SAMPLE, louder, "--gain", "75"], 0)
    expect(["convert", SAMPLE, silent, "--gain", "0"], 0)
    src = read_wav(SAMPLE)[3]
    want = [max(-32768, min(32767, int(x * 75 / 50))) for x in src]
    check(list(read_wav(louder)[3]) == want, "gain 75 makes every sample 1.5 times as loud")
    check(not any(read_wav(silent)[3]), "gain 0 silences")


def case_window(tmp):
    out = tmp / "cut.wav"
    expect(["convert", SAMPLE, out, "--start", "1000", "--end", "2000"], 0)
    src = read_wav(SAMPLE)[3]
    s, e = SAMPLE_RATE * 1000 // 1000, (SAMPLE_RATE * 2000 + 500) // 1000
    check(read_wav(out)[3] == src[s:e], "--start 1000 --end 2000 keeps samples 11025..22049")
    tail = tmp / "tail.wav"
    expect(["convert", SAMPLE, tail, "--start", "4000"], 0)
    check(read_wav(tail)[3] == src[SAMPLE_RATE * 4:], "--start alone keeps the rest")
    raw = tmp / "x.pcm"
    raw.write_bytes(bytes(100))
    expect(["convert", raw, tmp / "r.wav", "--end", "5"], 2, err=r"RIFF WAVE files only")
    expect(["convert", SAMPLE, tmp / "far.wav", "--end", "2000000000"], 1, err=r"beyond")


def ulaw_to_linear(code):
    code = ~code & 0xFF
    t = ((code & 0x0F) << 3) + 0x84
    t <<= (code & 0x70) >> 4
    return (0x84 - t) if code & 0x80 else (t - 0x84)


def case_mulaw(tmp):
    out = tmp / "speech.ul"
    expect(["convert", SAMPLE, out, "--mulaw"], 0)
    codes = out.read_bytes()
    check(len(codes) == SAMPLE_COUNT, f"one mu-law byte per sample: {len(codes)}")
    src = read_wav(SAMPLE)[3]
    # Decoding gives each sample back within the mu-law step of its segment.
    worst = max(abs(ulaw_to_linear(c) - x) / (abs(x) + 64) for c, x in zip(codes, src))
    check(worst < 0.07, f"mu-law codes decode near the samples (worst relative error {worst:.3f})")


def case_failures(tmp):
    expect(["convert", tmp / "missing.wav", tmp / "o.wav"], 1, err=r"missing\.wav: cannot open")
    text = tmp / "notes.txt"
    text.write_text("not speech")
    expect(["convert", text, tmp / "o.wav"], 1, err=r"notes\.txt: unknown file type")
    nowhere = tmp / "no" / "such" / "dir" / "o.wav"
    expect(["convert", SAMPLE, nowhere], 1, err=re.escape(str(nowhere)) + r": cannot write")
    expect(["convert", SAMPLE, nowhere, "--mulaw"], 1, err=r"cannot write")


def case_sox(tmp):
    for rate in (8000, 16000, 22050):
        out = tmp / f"at{rate}.wav"
        expect(["convert", SAMPLE, out, "--rate", rate], 0)
        _, count = info_of(out)
        r = subprocess.run([SOX, "--i", "-r", out], capture_output=True, text=True)
        n = subprocess.run([SOX, "--i", "-s", out], capture_output=True, text=True)
        check(r.returncode == 0 and int(r.stdout) == rate, f"sox reads rate {r.stdout!r} for {rate}")
        check(n.returncode == 0 and int(n.stdout) == count, f"sox reads count {n.stdout!r}, kvr {count}")
    # sox decodes the headerless mu-law output to the same number of samples.
    ul = tmp / "speech.ul"
    expect(["convert", SAMPLE, ul, "--mulaw", "--rate", "8000"], 0)
    back = tmp / "back.wav"
    r = subprocess.run([SOX, "-t", "ul", "-r", "8000", "-c", "1", ul, back], capture_output=True)
    check(r.returncode == 0, f"sox reads mu-law: {r.stderr!r}")
    if r.returncode == 0:
        check(info_of(back)[1] == len(ul.read_bytes()), "sox's decode has one sample per byte")


def main():
    cases = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
    if CASE not in cases:
        print(f"unknown case {CASE}; cases: {', '.join(sorted(cases))}")
        return 2
    with tempfile.TemporaryDirectory(prefix="kvr-tool-") as d:
        cases[CASE](pathlib.Path(d))
    print(f"{CASE}: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
