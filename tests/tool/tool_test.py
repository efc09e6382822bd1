#!/usr/bin/env python3
"""Runs the kvr tool's info, convert and play commands and checks their output and exit codes,
against sox, soxi and ffmpeg where they give the same figure.

usage: tool_test.py CASE KVR SAMPLE [SOX [FFMPEG]]"""
import array
import errno
import json
import math
import os
import pathlib
import pty
import re
import resource
import shlex
import struct
import subprocess
import sys
import tempfile
import wave

CASE, KVR, SAMPLE = sys.argv[1], sys.argv[2], sys.argv[3]
# A cross build's tool runs under its emulator (qemu-user): shell words that prefix every start.
EMULATOR = shlex.split(os.environ.get("KVR_EMULATOR", ""))
TOOL = [*EMULATOR, KVR]


def found(index):
    """A program's path as CMake passed it; "" when it was not found (CMake's NAME-NOTFOUND)."""
    value = sys.argv[index] if len(sys.argv) > index else ""
    return "" if value.endswith("-NOTFOUND") else value


SOX, FFMPEG = found(4), found(5)
# The tool says on its --version whether it reads other audio files through libsndfile (the
# Windows and 32-bit builds do not).
SNDFILE = "through libsndfile" in subprocess.run([*TOOL, "--version"], capture_output=True,
                                                 text=True).stdout
VERSION = r"^kvr \(KavroCommon40\) \d+\.\d+\.\d+\n" + (
    r"other audio files are read through libsndfile-[0-9.]+\n$" if SNDFILE else
    r"built without libsndfile: only the library's own forms are read\n$")
SAMPLE_RATE, SAMPLE_COUNT = 11025, 52725  # examples/hello.wav
COMMANDS = ("info", "convert", "play", "embed")
failures = []


def kvr(*args, stdin=None):
    r = subprocess.run([*TOOL, *map(str, args)], capture_output=True, input=stdin, timeout=60)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def expect(args, code, out=None, err=None, stdin=None):
    """Runs kvr with args; checks the exit code and that out/err match the given patterns."""
    rc, stdout, stderr = kvr(*args, stdin=stdin)
    text = stdout.decode(errors="replace")
    shown = f"kvr {' '.join(map(str, args))}"
    if code is not None:
        check(rc == code, f"{shown}: exit {rc}, expected {code}; stderr: {stderr.strip()}")
    if out is not None:
        check(re.search(out, text) is not None, f"{shown}: stdout {text!r} lacks {out!r}")
    if err is not None:
        check(re.search(err, stderr) is not None, f"{shown}: stderr {stderr!r} lacks {err!r}")
    return text, stderr


def info_of(path, *options):
    """(rate, count) as kvr info reports them."""
    stdout, _ = expect(["info", *options, path], 0)
    m = re.search(r"(\d+) Hz, (\d+) samples", stdout)
    check(m is not None, f"kvr info {path}: no rate and count in {stdout!r}")
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def soxi(flag, path):
    r = subprocess.run([SOX, "--i", flag, str(path)], capture_output=True, text=True)
    check(r.returncode == 0, f"soxi {flag} {path}: {r.stderr.strip()}")
    return r.stdout.strip()


def riff(fmt_tag, channels, rate, bits, data, fmt_size=16, data_size=None, before_fmt=b""):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    fmt += bytes(fmt_size - 16)
    size = len(data) if data_size is None else data_size
    body = (b"WAVE" + before_fmt + b"fmt " + struct.pack("<I", fmt_size) + fmt + b"data" +
            struct.pack("<I", size) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def chunk(name, body, pad=True):
    return name + struct.pack("<I", len(body)) + body + (b"\0" if pad and len(body) % 2 else b"")


def write_wav(path, rate, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(array.array("h", samples).tobytes())


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        frames = w.readframes(w.getnframes())
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), array.array("h", frames)


def pcm(path):
    return array.array("h", pathlib.Path(path).read_bytes())


def ulaw_to_linear(code):
    code = ~code & 0xFF
    t = ((code & 0x0F) << 3) + 0x84
    t <<= (code & 0x70) >> 4
    return (0x84 - t) if code & 0x80 else (t - 0x84)


def case_help(tmp):
    expect(["--help"], 0, out=r"info.*\n(.|\n)*convert|convert(.|\n)*info")
    expect(["--help"], 0, out=r"exit status: 0")
    expect(["info", "--help"], 0, out=r"usage: kvr info")
    expect(["convert", "--help"], 0, out=r"usage: kvr convert(.|\n)*--mulaw")
    # Every command's help ends with its exit statuses; every command knows --version.
    for command in COMMANDS:
        stdout, _ = expect([command, "--help"], 0, out=r"exit status: 0 ")
        check(stdout.rstrip().split("\n\n")[-1].startswith("exit status: 0 "),
              f"kvr {command} --help: the exit statuses end the text")
        expect([command, "-h"], 0, out=r"usage: kvr " + command)
        expect([command, "--version"], 0, out=VERSION)
    expect(["--version"], 0, out=VERSION)
    # The help says how resampling goes down in rate.
    expect(["convert", "--help"], 0, out=r"linear interpolation(.|\n)*aliasing")


def case_usage(tmp):
    expect(["info"], 2, err=r"no file")
    expect(["convert"], 2, err=r"input and an output")
    expect(["convert", SAMPLE], 2, err=r"input and an output")
    expect(["convert", SAMPLE, tmp / "a.wav", tmp / "b.wav"], 2, err=r"extra argument")
    for opt, value in [("--rate", "abc"), ("--rate", "0"), ("--rate", "-8000"), ("--gain", "101"),
                       ("--gain", "-1"), ("--start", "-5"), ("--end", "1e3"), ("--rate", ""),
                       ("--raw-rate", "0"), ("--type", "mp3")]:
        expect(["convert", SAMPLE, tmp / "o.wav", opt, value], 2, err=re.escape(opt[1:3]))
    expect(["convert", SAMPLE, tmp / "o.wav", "--rate"], 2, err=r"'--rate' needs a value")
    expect(["convert", SAMPLE, tmp / "o.wav", "-r"], 2, err=r"'-r' needs a value")
    expect(["convert", SAMPLE, tmp / "o.wav", "--start", "2000", "--end", "1000"], 2, err=r"before")
    expect(["convert", "--mulaw", "-t", "raw", SAMPLE, tmp / "o.raw"], 2, err=r"different forms")
    expect(["info", "--json", "-r", SAMPLE], 2, err=r"--json")
    expect(["info", "--json=yes", SAMPLE], 2, err=r"'--json' takes no value")
    expect(["convert", SAMPLE, tmp / "o.wav", "--ra", "8000"], 2, err=r"ambiguous option '--ra'")
    # One wording for an unknown option in every command: "kvr CMD: ... (see kvr CMD --help)".
    for command in COMMANDS:
        for bad in ("--bogus", "--bogus=1", "-Z"):
            name = bad.split("=")[0]
            expect([command, bad, SAMPLE], 2,
                   err=rf"^kvr {command}: unknown option '{re.escape(name)}' "
                       rf"\(see kvr {command} --help\)\n$")
    check(not (tmp / "o.wav").exists(), "a usage error writes no output")


def case_getopt(tmp):
    """--rate=8000, --rate 8000 and -r 8000 (and -r8000) mean the same; options may follow files."""
    outs = []
    for i, args in enumerate([["--rate=8000", "--gain=60"], ["--rate", "8000", "--gain", "60"],
                              ["-r", "8000", "-g", "60"], ["-r8000", "-g60"]]):
        out = tmp / f"o{i}.wav"
        expect(["convert", "-q", *args, SAMPLE, out], 0)
        outs.append(out.read_bytes())
    last = tmp / "last.wav"
    expect(["convert", SAMPLE, last, "-q", "-r", "8000", "-g", "60"], 0)
    outs.append(last.read_bytes())
    check(len(set(outs)) == 1, "every spelling of the options gives the same file")
    # -o names the output; -- ends the options, so a file may begin with '-'.
    expect(["convert", "-o", tmp / "named.wav", SAMPLE], 0)
    check(read_wav(tmp / "named.wav")[3] == read_wav(SAMPLE)[3], "-o OUT writes OUT")
    dash = tmp / "-dash.wav"
    dash.write_bytes(pathlib.Path(SAMPLE).read_bytes())
    os.chdir(tmp)
    expect(["info", "--", "-dash.wav"], 0, out=r"-dash\.wav: RIFF WAVE")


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
    check(re.search(r"speech\.RAW: raw 16-bit PCM, 11025 Hz, 1001 samples", stdout),
          f"raw line in {stdout!r}")


def case_probe(tmp):
    """info walks chunks as the reader does: pad bytes after odd chunks, the form's bound."""
    samples = bytes(range(200))
    # A valid mono file whose odd LIST chunk before fmt is padded: shown with its encoding.
    padded = tmp / "padded.wav"
    padded.write_bytes(riff(1, 1, 8000, 16, samples, before_fmt=chunk(b"LIST", b"INFOabc")))
    expect(["info", padded], 0, out=r"padded\.wav: RIFF WAVE 16-bit PCM, 8000 Hz, 100 samples")
    # The same in stereo is refused for its channels, not for a missing fmt chunk, or read
    # through libsndfile.
    stereo = tmp / "stereo.wav"
    stereo.write_bytes(riff(1, 2, 8000, 16, samples, before_fmt=chunk(b"LIST", b"INFOabc")))
    if SNDFILE:
        expect(["info", stereo], 0, out=r"stereo\.wav: WAV 16-bit Signed Integer PCM, 2 channels, "
                                        r"8000 Hz, 50 samples")
    else:
        expect(["info", stereo], 1, err=r"stereo\.wav: 2 channels")
    # Only headers are read: a 400 MB file (sparse) is shown without reading its data.
    big = tmp / "big.wav"
    data_size = 400 << 20
    with open(big, "wb") as f:
        f.write(riff(1, 1, 44100, 16, b"", data_size=data_size))
        f.truncate(44 + data_size)
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    expect(["info", big], 0, out=rf"44100 Hz, {data_size // 2} samples")
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    check(after < 64 * 1024, f"kvr info of a 400 MB file peaked at {after} KB (before {before})")
    if SOX:
        for path in (padded, big, SAMPLE):
            check(soxi("-s", path) == str(info_of(path)[1]), f"soxi -s agrees on {path}")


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
    cases = [(text, r"unknown file type"), (cut, r"truncated"),
             (tiny, r"truncated"), (sphere, r"SPHERE"), (tmp / "missing.wav", r"cannot open"),
             (tmp, r"folder")]
    # Refused for their form by the library's reader: read through libsndfile where the tool
    # has it.
    by_form = [(stereo, r"2 channels", r"WAV 16-bit Signed Integer PCM, 2 channels"),
               (alaw, r"format tag 6 \(A-law\)", r"WAV 8-bit A-law, 8000 Hz, 100 samples"),
               (floats, r"format tag 3", r"WAV 32-bit Floating Point PCM, 8000 Hz, 100 samples"),
               (wide, r"24 bits", r"WAV 24-bit Signed Integer PCM, 8000 Hz, 100 samples")]
    for path, reason, shown in by_form:
        if SNDFILE:
            expect(["info", path], 0, out=re.escape(f"{path}: ") + shown)
        else:
            cases.append((path, reason))
    for path, reason in cases:
        expect(["info", path], 1, err=re.escape(f"kvr info: {path}: ") + ".*" + reason)
    # One refused file among good ones: the good ones are still shown, and the exit is 1.
    stdout, stderr = expect(["info", SAMPLE, text, SAMPLE], 1, err=r"unknown file type")
    check(stdout.count("hello.wav: RIFF WAVE") == 2, f"good files still shown: {stdout!r}")
    check("SpeechRead" not in stderr, f"the tool gives its own reasons: {stderr!r}")


def case_fields(tmp):
    """-r, -s, -D, -e one at a time as soxi gives them, and --json."""
    eight = tmp / "eight.wav"
    write_wav(eight, 8000, [i % 100 for i in range(12345)])
    for path in (SAMPLE, eight):
        for flag, long_flag in (("-r", "--rate"), ("-s", "--samples"), ("-D", "--duration"),
                                ("-c", "--channels"), ("-b", "--bits")):
            stdout, _ = expect(["info", flag, path], 0)
            again, _ = expect(["info", long_flag, path], 0)
            check(stdout == again, f"{flag} and {long_flag} agree")
            if SOX:
                check(stdout.strip() == soxi(flag, path), f"kvr info {flag} {path}: {stdout!r}, "
                                                            f"soxi {soxi(flag, path)!r}")
    expect(["info", "-r", SAMPLE, eight], 0, out=r"^11025\n8000\n$")
    # Several fields: each asked one on its own line, in the order given, file after file.
    expect(["info", "-s", "-r", SAMPLE], 0, out=r"^52725\n11025\n$")
    expect(["info", "-e", "-D", "-s", SAMPLE, eight], 0,
           out=r"^Signed Integer PCM\n4\.782313\n52725\nSigned Integer PCM\n1\.543125\n12345\n$")
    # -e in soxi's words; the info line keeps the library's.
    u8, mu = tmp / "u8.wav", tmp / "mu.wav"
    u8.write_bytes(riff(1, 1, 8000, 8, bytes(range(100))))
    mu.write_bytes(riff(7, 1, 8000, 8, bytes(100), fmt_size=18))
    ul = tmp / "mu.ul"
    ul.write_bytes(bytes(100))
    for path, words in ((SAMPLE, "Signed Integer PCM"), (u8, "Unsigned Integer PCM"),
                        (mu, "u-law"), (ul, "u-law")):
        expect(["info", "-e", path], 0, out=rf"^{words}\n$")
        if SOX and path != ul:
            check(soxi("-e", path) == words, f"soxi -e {path}: {soxi('-e', path)!r}")
    expect(["info", u8], 0, out=r"RIFF WAVE 8-bit PCM")
    text = tmp / "notes.txt"
    text.write_text("not speech")
    stdout, _ = expect(["info", "--json", SAMPLE, text, eight], 1, err=r"notes\.txt: unknown")
    objects = [json.loads(line) for line in stdout.splitlines()]
    check(len(objects) == 3, f"one JSON object per file and line: {stdout!r}")
    if len(objects) == 3:
        check(objects[0] == {"file": SAMPLE, "type": "RIFF WAVE", "encoding": "16-bit PCM",
                             "channels": 1, "bits": 16, "rate": SAMPLE_RATE,
                             "samples": SAMPLE_COUNT,
                             "duration": round(SAMPLE_COUNT / SAMPLE_RATE, 6), "streamed": False,
                             "conversion": ""},
              f"JSON of the sample: {objects[0]}")
        check(objects[1]["file"] == str(text) and "unknown file type" in objects[1]["error"],
              f"JSON of a refused file: {objects[1]}")
        check(objects[2]["rate"] == 8000 and objects[2]["samples"] == 12345, "JSON of 8000 Hz")
    # Names that are not text stay valid JSON.
    odd = pathlib.Path(os.fsdecode(bytes(tmp) + b'/q"uo\\te\x01\xff\xc3\xa9\xed\xa0\x80.wav'))
    odd.write_bytes(pathlib.Path(SAMPLE).read_bytes())
    stdout, _ = expect(["info", "--json", odd], 0)
    name = json.loads(stdout)["file"]
    check(name.endswith('/q"uo\\te\x01\ufffd\u00e9\ufffd\ufffd\ufffd.wav'),  # a surrogate
          f"JSON file name {name!r}")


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

    # Converting a file onto itself works: the output is written beside it and renamed over.
    inplace = tmp / "inplace.wav"
    inplace.write_bytes(pathlib.Path(SAMPLE).read_bytes())
    expect(["convert", "-q", inplace, inplace, "-r", "8000"], 0)
    check(info_of(inplace) == (8000, expected), "converted in place")
    check(sorted(p.name for p in tmp.iterdir() if "partial" in p.name) == [], "no partial file left")


def case_forms(tmp):
    """The output's name chooses its form; combinations the library cannot write are refused."""
    src = read_wav(SAMPLE)[3]
    for name in ("out.raw", "OUT.PCM"):
        out = tmp / name
        expect(["convert", SAMPLE, out], 0)
        data = out.read_bytes()
        check(data[:4] != b"RIFF" and len(data) == 2 * SAMPLE_COUNT, f"{name} is headerless")
        check(pcm(out) == src, f"{name} holds the samples")
        check(info_of(out) == (SAMPLE_RATE, SAMPLE_COUNT), f"kvr info reads {name} back")
    for name in ("out.ul", "out.mulaw", "out.MU"):
        out = tmp / name
        expect(["convert", SAMPLE, out], 0)
        check(len(out.read_bytes()) == SAMPLE_COUNT, f"{name}: one mu-law byte per sample")
    check((tmp / "out.ul").read_bytes() == (tmp / "out.mulaw").read_bytes(), "one mu-law form")
    expect(["convert", "--mulaw", SAMPLE, tmp / "confirmed.ul"], 0)
    check((tmp / "confirmed.ul").read_bytes() == (tmp / "out.ul").read_bytes(),
          "--mulaw only confirms a .ul name")
    # 8000 Hz written raw: the rate is not kept, so the tool says how to read it back.
    raw8 = tmp / "r8000.raw"
    expect(["convert", "-r", "8000", SAMPLE, raw8], 0, err=r"--raw-rate 8000")
    expected = (8000 * 1000 // SAMPLE_RATE) * SAMPLE_COUNT // 1000
    check(info_of(raw8, "--raw-rate", "8000") == (8000, expected), "--raw-rate reads it at 8000")
    for out, args, reason in [("x.raw", ["--mulaw"], r"headerless 16-bit PCM, not as headerless mu-law"),
                              ("x.ul", ["--alaw"], r"headerless mu-law, not as headerless A-law"),
                              ("x.al", ["-e", "u-law"], r"x\.al: a \.al file is written as "
                                                        r"headerless A-law"),
                              ("x.ul", ["-e", "signed-integer"], r"not as headerless 16-bit PCM"),
                              ("x.xyz", [], r"unknown suffix '\.xyz'"),
                              ("noext", [], r"no suffix"),
                              ("x.ul", ["-t", "wav"], r"x\.ul: a \.ul file")]:
        expect(["convert", *args, SAMPLE, tmp / out], 2, err=reason)
        check(not (tmp / out).exists(), f"a refused {out} is not written")
    # -t chooses the form whatever an unknown suffix says.
    expect(["convert", "-t", "raw", SAMPLE, tmp / "x.dat"], 0)
    check(pcm(tmp / "x.dat") == src, "-t raw writes headerless PCM")
    if SOX:
        back = tmp / "back.wav"
        r = subprocess.run([SOX, "-t", "raw", "-r", "11025", "-e", "signed", "-b", "16", "-c", "1",
                            tmp / "out.raw", back], capture_output=True)
        check(r.returncode == 0 and read_wav(back)[3] == src, "sox reads the .raw as the samples")
        r = subprocess.run([SOX, "-t", "ul", "-r", "11025", "-c", "1", tmp / "out.MU", back],
                           capture_output=True)
        check(r.returncode == 0 and soxi("-s", back) == str(SAMPLE_COUNT), "sox reads the .mu")


def case_window(tmp):
    out = tmp / "cut.wav"
    expect(["convert", SAMPLE, out, "--start", "1000", "--end", "2000"], 0)
    src = read_wav(SAMPLE)[3]
    s, e = SAMPLE_RATE * 1000 // 1000, (SAMPLE_RATE * 2000 + 500) // 1000
    check(read_wav(out)[3] == src[s:e], "--start 1000 --end 2000 keeps samples 11025..22050")
    tail = tmp / "tail.wav"
    expect(["convert", SAMPLE, tail, "--start", "4000"], 0)
    check(read_wav(tail)[3] == src[SAMPLE_RATE * 4:], "--start alone keeps the rest")
    # Headerless input is cut by the same rule, at its --raw-rate.
    raw = tmp / "x.pcm"
    raw.write_bytes(array.array("h", range(1000)).tobytes())
    expect(["convert", "--raw-rate", "8000", raw, tmp / "r.wav", "--start", "10", "--end", "50"], 0)
    check(read_wav(tmp / "r.wav")[3] == array.array("h", range(80, 400)), "raw input is cut too")
    far = tmp / "far.wav"
    expect(["convert", SAMPLE, far, "--end", "2000000000"], 0)
    check(read_wav(far)[3] == src, "an end far beyond the file keeps everything")


def case_past_end(tmp):
    """--start past the end writes an empty file, says so on stderr and exits 0."""
    late = tmp / "late.wav"
    _, stderr = expect(["convert", SAMPLE, late, "--start", "9000"], 0,
                       err=r"warning: .*hello\.wav: --start 9000 ms lies past the end "
                           r"\(4\.782 s\)")
    check(len(late.read_bytes()) == 48 and read_wav(late)[3] == array.array("h"),
          "the output holds the header alone")
    expect(["convert", SAMPLE, tmp / "on.wav", "--start", "3000", "--end", "3000"], 0,
           err=r"holds no samples")
    _, stderr = expect(["convert", "-q", SAMPLE, tmp / "q.wav", "--start", "9000"], 0)
    check(stderr == "", f"-q keeps it quiet: {stderr!r}")
    _, stderr = expect(["convert", SAMPLE, tmp / "in.wav", "--start", "4000"], 0)
    check(stderr == "", f"a start inside the file warns of nothing: {stderr!r}")


def case_long(tmp):
    """60 s at 44.1 kHz: resampled and cut, with no 32-bit limit of the tool in the way."""
    n = 60 * 44100
    source = tmp / "long.wav"
    write_wav(source, 44100, [int(8000 * math.sin(i * 0.0627)) for i in range(n)])
    out = tmp / "l16.wav"
    expect(["convert", "-q", source, out, "--rate", "16000"], 0)
    expected = (16000 * 1000 // 44100) * n // 1000
    check(info_of(out) == (16000, expected), "60 s resampled to 16 kHz")
    cut = tmp / "cut.wav"
    expect(["convert", source, cut, "--start", "50000", "--end", "55000"], 0)
    got = read_wav(cut)[3]
    check(len(got) == 5 * 44100 and got == read_wav(source)[3][50 * 44100:55 * 44100],
          "--start 50000 --end 55000 keeps 50..55 s")
    if SOX:
        ref = tmp / "ref.wav"
        subprocess.run([SOX, source, ref, "trim", "50", "5"], check=True)
        check(read_wav(ref)[3] == got, "sox trim 50 5 keeps the same samples")
        check(soxi("-r", out) == "16000" and soxi("-s", out) == str(expected), "soxi reads l16")


def case_streamed(tmp):
    """A WAV written to a pipe (no sizes in its header) reads, and info says so."""
    # Made here: RIFF and data sizes 0xFFFFFFFF, as a writer that cannot seek back leaves them.
    hand = tmp / "hand.wav"
    hand.write_bytes(riff(1, 1, 8000, 16, bytes(range(250)) * 4, data_size=0xFFFFFFFF)[:4] +
                     struct.pack("<I", 0xFFFFFFFF) +
                     riff(1, 1, 8000, 16, bytes(range(250)) * 4, data_size=0xFFFFFFFF)[8:])
    expect(["info", hand], 0, out=r"8000 Hz, 500 samples, 0\.062 s \(streamed")
    back = tmp / "hand_back.wav"
    expect(["convert", hand, back], 0)
    check(read_wav(back)[3].tobytes() == bytes(range(250)) * 4, "a streamed file converts")
    if not FFMPEG:
        print("ffmpeg not found: its streamed output is not tried")
        return
    made = tmp / "streamed.wav"
    r = subprocess.run([FFMPEG, "-loglevel", "error", "-i", SAMPLE, "-f", "wav", "-"],
                       capture_output=True, check=True)
    made.write_bytes(r.stdout)
    check(struct.unpack("<I", r.stdout[4:8])[0] == 0xFFFFFFFF, "ffmpeg wrote a streamed header")
    expect(["info", made], 0, out=rf"{SAMPLE_RATE} Hz, {SAMPLE_COUNT} samples, 4\.782 s "
                                  r"\(streamed: no size in the header")
    stdout, _ = expect(["info", "--json", made], 0)
    check(json.loads(stdout)["streamed"] is True, "JSON says streamed")
    expect(["info", "-"], 0, out=rf"^-: RIFF WAVE 16-bit PCM, {SAMPLE_RATE} Hz, {SAMPLE_COUNT} "
                                 r"samples.*streamed", stdin=r.stdout)
    back = tmp / "back.wav"
    expect(["convert", "-", back], 0, stdin=r.stdout)
    check(read_wav(back)[3] == read_wav(SAMPLE)[3], "the streamed file converts sample for sample")
    expect(["info", SAMPLE], 0, out=r"4\.782 s\n$")  # a sized file says nothing of it


def case_stdio(tmp):
    """'-' is standard input for info, convert and play, and standard output for convert."""
    data = pathlib.Path(SAMPLE).read_bytes()
    expect(["info", "-"], 0, out=rf"^-: RIFF WAVE 16-bit PCM, {SAMPLE_RATE} Hz", stdin=data)
    file_out = tmp / "file.wav"
    expect(["convert", "-r", "8000", "-q", SAMPLE, file_out], 0)
    rc, piped, _ = kvr("convert", "-r", "8000", "-q", "-", "-", stdin=data)
    check(rc == 0 and piped == file_out.read_bytes(), "a pipe through '-' gives the file's bytes")
    rc, mu, _ = kvr("convert", "--mulaw", SAMPLE, "-")
    check(rc == 0 and len(mu) == SAMPLE_COUNT, "--mulaw to standard output")
    rc, raw, _ = kvr("convert", "-t", "raw", SAMPLE, "-")
    check(rc == 0 and array.array("h", raw) == read_wav(SAMPLE)[3], "-t raw to standard output")
    # Headerless standard input needs --raw-rate; the reason says so.
    expect(["info", "-"], 1, err=r"^kvr info: -: unknown file type.*--raw-rate", stdin=raw)
    expect(["info", "--raw-rate", "22050", "-"], 0, out=rf"^-: raw 16-bit PCM, 22050 Hz, "
                                                       rf"{SAMPLE_COUNT} samples", stdin=raw)
    out = tmp / "from_raw.wav"
    expect(["convert", "--raw-rate", "22050", "-", out], 0, stdin=raw)
    check(read_wav(out)[0] == 22050 and read_wav(out)[3] == read_wav(SAMPLE)[3], "raw stdin")
    _, stderr = expect(["play", "-"], 1, stdin=b"not a speech file")
    check(stderr.startswith("kvr play: -: unknown file type"), f"play's reason: {stderr!r}")
    expect(["info", "-", "-"], 2, err=r"only once")
    # A pipe named on the command line is read once, like standard input.
    fifo = tmp / "pipe.wav"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", f"cat '{SAMPLE}' > '{fifo}'"])
    expect(["info", fifo], 0, out=rf"{SAMPLE_RATE} Hz, {SAMPLE_COUNT} samples")
    writer.wait(timeout=30)
    # --raw-rate for a headerless file named .raw: shown and converted at that rate.
    raw_file = tmp / "at22050.raw"
    raw_file.write_bytes(raw)
    check(info_of(raw_file) == (11025, SAMPLE_COUNT), "a raw file is 11025 Hz by default")
    check(info_of(raw_file, "--raw-rate", "22050") == (22050, SAMPLE_COUNT), "--raw-rate 22050")
    expect(["convert", "--raw-rate", "22050", raw_file, tmp / "at22050.wav"], 0)
    if SOX:
        check(soxi("-r", tmp / "at22050.wav") == "22050", "soxi reads 22050 Hz")


def on_terminal(*args):
    """Runs kvr with standard output on a terminal: (exit code, what the terminal got)."""
    master, slave = pty.openpty()
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen([*TOOL, *map(str, args)], stdout=slave, stderr=err)
        os.close(slave)
        shown = b""
        try:  # read while it writes: a full terminal would stop it
            while True:
                got = os.read(master, 4096)
                if not got:
                    break
                shown += got
        except OSError:  # the child closed the terminal
            pass
        os.close(master)
        rc = child.wait(timeout=60)
        err.seek(0)
        return rc, shown, err.read().decode(errors="replace")


def case_terminal(tmp):
    """convert refuses to write samples to a terminal, as gzip does, unless -f."""
    rc, shown, err = on_terminal("convert", SAMPLE, "-")
    check(rc == 1 and shown == b"" and "standard output is a terminal" in err and "-f" in err,
          f"refused on a terminal: {rc} {shown[:40]!r} {err!r}")
    rc, shown, err = on_terminal("convert", "-f", "--end", "10", SAMPLE, "-")
    check(rc == 0 and b"RIFF" in shown, f"-f writes to the terminal: {rc} {err!r}")
    rc, shown, err = on_terminal("info", SAMPLE)
    check(rc == 0 and b"52725 samples" in shown, "info still prints to a terminal")


def case_batch(tmp):
    """Several inputs into a folder: -o DIR."""
    folder = tmp / "out"
    folder.mkdir()
    a, b, c = tmp / "a.wav", tmp / "b.WAV", tmp / "c.raw"
    write_wav(a, 8000, range(0, 8000, 2))
    write_wav(b, 22050, [(i * 7) % 3000 for i in range(22050)])
    c.write_bytes(array.array("h", range(500)).tobytes())
    _, stderr = expect(["convert", "-q", "-o", folder, "--rate", "16000", a, b, c], 0)
    check(stderr == "", f"no progress line when stderr is no terminal: {stderr!r}")
    check(sorted(p.name for p in folder.iterdir()) == ["a.wav", "b.WAV", "c.raw"], "names kept")
    for name, count in (("a.wav", 8000), ("b.WAV", 16000)):
        check(info_of(folder / name)[0] == 16000, f"{name} at 16000 Hz")
        if SOX:
            check(soxi("-r", folder / name) == "16000", f"soxi: {name} at 16000 Hz")
    check(len(pcm(folder / "c.raw")) == (16000 * 1000 // 11025) * 500 // 1000, "c.raw resampled")
    # --mulaw (or -t) gives every output that form's suffix.
    mu = tmp / "mu"
    mu.mkdir()
    expect(["convert", "--mulaw", "-o", f"{mu}/", a, c], 0)
    check(sorted(p.name for p in mu.iterdir()) == ["a.ul", "c.ul"], "mu-law names")
    # One unreadable input: the others are still written, the exit is 1.
    text = tmp / "notes.wav"
    text.write_text("not speech")
    again = tmp / "again"
    again.mkdir()
    expect(["convert", "-o", again, a, text, b], 1, err=r"notes\.wav: unknown file type")
    check(sorted(p.name for p in again.iterdir()) == ["a.wav", "b.WAV"], "the readable ones")
    # Two inputs of one name, a missing folder, standard input, several inputs and no folder.
    (tmp / "sub").mkdir()
    write_wav(tmp / "sub" / "a.wav", 8000, range(10))
    expect(["convert", "-o", folder, a, tmp / "sub" / "a.wav"], 2, err=r"both be written")
    expect(["convert", "-o", f"{tmp}/nowhere/", a], 1, err=r"nowhere/: no such folder")
    expect(["convert", "-o", folder, a, "-"], 2, err=r"standard input")
    (tmp / "x.wav").write_bytes(b"")
    expect(["convert", "-o", tmp / "x.wav", a, b], 2, err=r"x\.wav is not a folder")
    expect(["convert", "-o", tmp / "missing", a, b], 1, err=r"missing: no such folder")
    expect(["convert", a, folder], 2, err=r"is a folder: give it with -o")
    # On a terminal, a progress line: "[2/3] name".
    master, slave = pty.openpty()
    r = subprocess.run([*TOOL, "convert", "-o", folder, a, b, c], stderr=slave,
                       capture_output=False, stdout=subprocess.DEVNULL, timeout=60)
    os.close(slave)
    shown = b""
    try:
        while True:
            got = os.read(master, 4096)
            if not got:
                break
            shown += got
    except OSError:
        pass
    os.close(master)
    check(r.returncode == 0 and b"[3/3]" in shown and b"c.raw" in shown,
          f"progress line on a terminal: {shown!r}")


def case_downsample(tmp):
    """Going down in rate warns once; the aliasing it warns of is real (5 kHz -> 3 kHz)."""
    tone = tmp / "tone.wav"
    write_wav(tone, 22050, [int(10000 * math.sin(2 * math.pi * 5000 * i / 22050))
                            for i in range(22050)])
    out = tmp / "tone8k.wav"
    _, stderr = expect(["convert", tone, out, "--rate", "8000"], 0,
                       err=r"^kvr convert: warning: --rate 8000 lowers the rate by linear "
                           r"interpolation.*4000 Hz.*aliasing")
    check(stderr.count("\n") == 1, f"a one-line warning: {stderr!r}")
    y = read_wav(out)[3]
    crossings = sum(1 for p, q in zip(y, y[1:]) if (p < 0) != (q < 0))
    frequency = crossings / 2 / (len(y) / 8000)
    rms = math.sqrt(sum(v * v for v in y) / len(y)) / (10000 / math.sqrt(2))
    check(abs(frequency - 3000) < 60, f"the 5 kHz tone folds to {frequency:.0f} Hz")
    check(-3 < 20 * math.log10(rms) < 0.5, f"and keeps its level: {20 * math.log10(rms):.1f} dB")
    _, stderr = expect(["convert", tone, tmp / "up.wav", "--rate", "44100"], 0)
    check(stderr == "", f"no warning going up: {stderr!r}")
    _, stderr = expect(["convert", "-q", tone, tmp / "q.wav", "--rate", "8000"], 0)
    check(stderr == "", f"-q: {stderr!r}")
    folder = tmp / "f"
    folder.mkdir()
    write_wav(tmp / "t2.wav", 22050, range(100))
    _, stderr = expect(["convert", "-o", folder, "-r", "8000", tone, tmp / "t2.wav"], 0)
    check(stderr.count("warning") == 1, f"once per run: {stderr!r}")


def case_play(tmp):
    """play gives info's reason for a file it cannot read, and the library's message never."""
    text = tmp / "notes.txt"
    text.write_text("not speech")
    # A stereo file whose data chunk claims more than it holds: damaged, whoever reads it.
    stereo = tmp / "stereo.wav"
    stereo.write_bytes(riff(1, 2, 8000, 16, bytes(400), data_size=800))
    for path in (text, stereo, tmp / "missing.wav", tmp):
        _, info_err = expect(["info", path], 1)
        _, play_err = expect(["play", path], 1)
        check(play_err.replace("kvr play:", "kvr info:", 1) == info_err,
              f"play and info give one reason: {play_err!r} / {info_err!r}")
        check("SpeechRead" not in play_err, f"no message of the library: {play_err!r}")
    expect(["play", "--gain", "loud", SAMPLE], 2, err=r"--gain takes a whole number")
    expect(["play"], 2, err=r"no file given")


def case_past_count(tmp):
    """Past 2147483647 samples the probe says what the reader does: refuses, with the reason."""
    def sparse(path, bits, data_size):
        with open(path, "wb") as f:
            f.write(riff(1, 1, 8000, bits, b"", data_size=data_size))
            f.truncate(44 + data_size)
    eight, sixteen = tmp / "eight.wav", tmp / "sixteen.wav"
    sparse(eight, 8, 3_000_000_000)
    sparse(sixteen, 16, 3_000_000_000)  # 1.5e9 samples: still within a count
    reason = r"3000000000 samples: more than 2147483647 samples"
    _, _, err = kvr("info", eight)
    if os.strerror(errno.EOVERFLOW) in err:
        print("past_count: skipped, this build opens no file past 2 GB (32-bit file offsets)")
        sys.exit(77)
    expect(["info", eight], 1, err=rf"eight\.wav: {reason}")
    stdout, _ = expect(["info", "--json", eight], 1)
    check("more than 2147483647 samples" in json.loads(stdout).get("error", ""), f"JSON: {stdout}")
    expect(["convert", eight, tmp / "o.wav"], 1, err=rf"eight\.wav: {reason}")
    check(not (tmp / "o.wav").exists(), "nothing is written for a refused input")
    expect(["info", "-s", sixteen], 0, out=r"^1500000000\n$")
    # Streamed (no size in the header): the data runs to the end of the file, whose size tells.
    streamed_eight, streamed_sixteen = tmp / "streamed_eight.wav", tmp / "streamed_sixteen.wav"
    for path, bits in ((streamed_eight, 8), (streamed_sixteen, 16)):
        with open(path, "wb") as f:
            f.write(riff(1, 1, 8000, bits, b"", data_size=0xFFFFFFFF))
            f.truncate(44 + 3_000_000_000)
    expect(["info", streamed_eight], 1, err=rf"streamed_eight\.wav: {reason}")
    expect(["info", "-s", streamed_sixteen], 0, out=r"^1500000000\n$")
    # Headerless mu-law holds one sample a byte: past 2147483647 bytes, the same refusal.
    ul = tmp / "big.ul"
    with open(ul, "wb") as f:
        f.truncate(3_000_000_000)
    expect(["info", ul], 1, err=r"big\.ul: more than 2147483647 samples")


def case_headerless(tmp):
    """Every headerless form convert writes reads back by its suffix, at --raw-rate."""
    src = read_wav(SAMPLE)[3]
    for name in ("out.ul", "out.MULAW", "out.mu", "out.raw", "out.pcm"):
        out = tmp / name
        expect(["convert", "-q", "-r", "8000", SAMPLE, out], 0)
        data = out.read_bytes()
        mulaw = not name.endswith(("raw", "pcm"))
        count = len(data) if mulaw else len(data) // 2
        words = "8-bit mu-law" if mulaw else "16-bit PCM"
        expect(["info", "--raw-rate", "8000", out], 0,
               out=rf"^{re.escape(str(out))}: raw {words}, 8000 Hz, {count} samples, ")
        expect(["info", "-r", out], 0, out=r"^11025\n$")  # the default rate of headerless input
        back = tmp / (name + ".wav")
        expect(["convert", "--raw-rate", "8000", out, back], 0)
        rate, _, _, samples = read_wav(back)
        want = array.array("h", (ulaw_to_linear(c) for c in data)) if mulaw else pcm(out)
        check(rate == 8000 and samples == want, f"{name} converts back to the samples it holds")
    # play reads them too (a tenth of a second each, should a sound device answer).
    for name in ("short.ul", "short.pcm"):
        expect(["convert", "-q", "--end", "100", SAMPLE, tmp / name], 0)
        rc, _, stderr = kvr("play", "--raw-rate", "11025", tmp / name)
        check(rc == 0 or (rc == 1 and "no audio device could be opened" in stderr),
              f"play reads {name}: exit {rc}, {stderr!r}")
    # The mu-law form keeps the samples within its step, as the writer's codes say.
    back = read_wav(tmp / "out.ul.wav")[3]
    check(len(back) == len((tmp / "out.ul").read_bytes()), "one sample per mu-law byte")
    # Written at another rate than 11025, a mu-law output says how to read it back.
    expect(["convert", "-r", "8000", SAMPLE, tmp / "warned.ul"], 0, err=r"--raw-rate 8000")
    expect(["info", "--raw-rate", "8000", tmp / "missing.ul"], 1, err=r"missing\.ul: cannot open")
    (tmp / "empty.mu").write_bytes(b"")
    expect(["info", "--raw-rate", "8000", tmp / "empty.mu"], 0, out=r"8000 Hz, 0 samples")
    (tmp / "folder.ul").mkdir()
    expect(["info", tmp / "folder.ul"], 1, err=r"folder")
    if SOX:
        r = subprocess.run([SOX, "-t", "ul", "-r", "8000", "-c", "1", tmp / "out.ul",
                            "-t", "raw", "-e", "signed", "-b", "16", "-"], capture_output=True)
        check(r.returncode == 0 and array.array("h", r.stdout) == read_wav(tmp / "out.ul.wav")[3],
              "sox decodes the .ul to the same samples")


NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def case_permissions(tmp):
    """convert and embed as an unprivileged user: an output the user may not write is refused, a
    replaced one keeps its mode (and owner), one of several hard links is written in place."""
    if os.geteuid() == 0:
        # Root passes every permission test: the tool runs as nobody, in a folder nobody owns,
        # from a copy of its own there (the build folder may be closed to others).
        home = tmp / "nobody"
        home.mkdir()
        tmp.chmod(0o755)
        probe = subprocess.run(["id", "-u"], preexec_fn=as_nobody, capture_output=True)
        if probe.returncode != 0:
            print(f"permissions: skipped, cannot run as uid {NOBODY} here: {probe.stderr!r}")
            sys.exit(77)
        run_as = as_nobody
    else:
        home, run_as = tmp, None  # already unprivileged
    tool = home / "kvr"
    tool.write_bytes(pathlib.Path(KVR).read_bytes())
    tool.chmod(0o755)
    sample = home / "in.wav"
    sample.write_bytes(pathlib.Path(SAMPLE).read_bytes())
    if run_as:
        os.chown(home, NOBODY, NOBODY)
        os.chown(sample, NOBODY, NOBODY)

    def tool_run(*args):
        r = subprocess.run([*EMULATOR, str(tool), *map(str, args)], capture_output=True, cwd=home,
                           preexec_fn=run_as, timeout=60)
        return r.returncode, r.stderr.decode(errors="replace")

    def made(name, mode, data=b"old bytes"):
        path = home / name
        path.write_bytes(data)
        if run_as:
            os.chown(path, NOBODY, NOBODY)
        path.chmod(mode)
        return path

    for command, suffix in ((["convert", "in.wav"], "wav"), (["embed", "in.wav", "-o"], "c")):
        what = f"{command[0]}.{suffix}"
        # Read-only: refused as cp refuses it, the old file untouched (the same inode).
        locked = made(f"locked.{what}", 0o444)
        inode = locked.stat().st_ino
        rc, err = tool_run(*command, locked.name)
        check(rc == 1 and "Permission denied" in err, f"{what} to a 0444 file: {rc} {err!r}")
        check(locked.read_bytes() == b"old bytes" and locked.stat().st_ino == inode and
              stat_mode(locked) == 0o444, f"{what}: the 0444 file is kept as it was")
        cp = subprocess.run(["cp", str(sample), str(locked)], capture_output=True, preexec_fn=run_as)
        check(cp.returncode != 0, "cp refuses the same file (the test runs unprivileged)")
        # A private output stays private when it is replaced.
        private = made(f"private.{what}", 0o600)
        rc, err = tool_run(*command, private.name)
        check(rc == 0 and private.read_bytes() != b"old bytes", f"{what} replaces 0600: {err!r}")
        check(stat_mode(private) == 0o600, f"{what}: the replaced output keeps mode 0600, "
                                           f"not {stat_mode(private):o}")
        # Two hard links: written in place, so both names see the new bytes.
        linked = made(f"linked.{what}", 0o644)
        other = home / f"other.{what}"
        os.link(linked, other)
        rc, err = tool_run(*command, linked.name)
        check(rc == 0 and other.read_bytes() == linked.read_bytes() != b"old bytes" and
              linked.stat().st_nlink == 2, f"{what} writes a file of two links in place: {err!r}")
        check(sorted(p.name for p in home.iterdir() if p.name.startswith(".")) == [],
              f"{what} leaves no temporary file")
        # A folder the user may not write, holding an output the user may: written in place, as
        # cp writes it (the folder is root's when the tool runs as nobody).
        closed = home / f"closed-{what}"
        closed.mkdir()
        inside = made(f"closed-{what}/out.{suffix}", 0o644)
        if not run_as:
            closed.chmod(0o555)
        rc, err = tool_run(*command, inside.relative_to(home))
        check(rc == 0 and inside.read_bytes() != b"old bytes",
              f"{what} into a folder that takes no new file: {rc} {err!r}")
        if not run_as:
            closed.chmod(0o755)
    if run_as:
        # Root replacing a file of nobody's keeps its owner and group.
        owned = made("owned.wav", 0o640)
        r = subprocess.run([*TOOL, "convert", SAMPLE, owned], capture_output=True)
        st = owned.stat()
        check(r.returncode == 0 and (st.st_uid, st.st_gid, stat_mode(owned)) ==
              (NOBODY, NOBODY, 0o640), f"the owner and mode are kept: {st.st_uid} {st.st_gid} "
                                       f"{stat_mode(owned):o}")


def stat_mode(path):
    return path.stat().st_mode & 0o7777


def case_long_names(tmp):
    """Output names up to the longest a folder takes (255 bytes) are written."""
    for length in (241, 250, 255):
        name = "x" * (length - 4) + ".wav"
        expect(["convert", SAMPLE, tmp / name], 0)
        check(read_wav(tmp / name)[3] == read_wav(SAMPLE)[3], f"a {length}-byte name is written")
        expect(["convert", SAMPLE, tmp / name, "-r", "8000", "-q"], 0)  # and replaced
        check(info_of(tmp / name)[0] == 8000, f"a {length}-byte name is replaced")
        out = tmp / ("y" * (length - 2) + ".c")
        expect(["embed", "-o", out, "-C", pathlib.Path(SAMPLE).parent, "hello.wav"], 0)
    check(sorted(p.name for p in tmp.iterdir() if p.name.startswith(".")) == [],
          "no temporary file left")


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
    expect(["convert", SAMPLE, nowhere.with_suffix(".ul"), "--mulaw"], 1, err=r"cannot write")
    # A full disk: the failure is reported, nothing half-written is left as the output.
    for form in ("wav", "raw", "ul"):
        expect(["convert", "-t", form, SAMPLE, "/dev/full"], 1,
               err=r"/dev/full: cannot write: No space left")
    # A full standard output: one message for one failure.
    r = subprocess.run(f"{shlex.join(TOOL)} convert '{SAMPLE}' - > /dev/full", shell=True,
                       capture_output=True, text=True)
    check(r.returncode == 1 and r.stderr == "kvr convert: -: cannot write: No space left on "
                                             "device\n", f"convert into a full disk: {r.stderr!r}")
    r = subprocess.run(f"{shlex.join(TOOL)} info '{SAMPLE}' > /dev/full", shell=True,
                       capture_output=True, text=True)
    check(r.returncode == 1 and "cannot write standard output" in r.stderr,
          f"info into a full disk: {r.returncode} {r.stderr!r}")
    # An existing output survives a failed conversion of the same name.
    keep = tmp / "keep.wav"
    keep.write_bytes(b"precious")
    expect(["convert", text, keep], 1)
    check(keep.read_bytes() == b"precious", "a failed read leaves the old output alone")


def case_sox(tmp):
    for rate in (8000, 16000, 22050):
        out = tmp / f"at{rate}.wav"
        expect(["convert", "-q", SAMPLE, out, "--rate", rate], 0)
        _, count = info_of(out)
        check(soxi("-r", out) == str(rate), f"sox reads rate {rate}")
        check(soxi("-s", out) == str(count), f"sox reads count {count}")
    # sox decodes the headerless mu-law output to the same number of samples.
    ul = tmp / "speech.ul"
    expect(["convert", "-q", SAMPLE, ul, "--mulaw", "--rate", "8000"], 0)
    back = tmp / "back.wav"
    r = subprocess.run([SOX, "-t", "ul", "-r", "8000", "-c", "1", ul, back], capture_output=True)
    check(r.returncode == 0, f"sox reads mu-law: {r.stderr!r}")
    if r.returncode == 0:
        check(info_of(back)[1] == len(ul.read_bytes()), "sox's decode has one sample per byte")


def samples_of(path):
    """The 16-bit mono samples of a WAV file that Python's wave module reads."""
    rate, channels, width, samples = read_wav(path)
    check(channels == 1 and width == 2, f"{path}: 16-bit mono")
    return rate, samples


def sox_made(tmp, name, *args, source=None):
    """A file made by sox from a mix of noise and tones (every bit used), or None when sox cannot
    make that form here."""
    out = tmp / name
    if source is None:
        cmd = [SOX, "-D", "-n", "-r", "16000", "-c", "2", "-b", "24", *args, out, "synth", "0.25",
               "whitenoise", "sine", "440", "gain", "-2"]
    else:
        cmd = [SOX, "-D", source, *args, out]
    r = subprocess.run(cmd, capture_output=True)
    return out if r.returncode == 0 and out.exists() else None


def ffmpeg_made(tmp, name, source, *args):
    out = tmp / name
    r = subprocess.run([FFMPEG, "-loglevel", "error", "-y", "-i", source, *args, out],
                       capture_output=True)
    return out if r.returncode == 0 and out.exists() else None


def sndfile_inputs(tmp):
    """(name, path, mismatches allowed) for every form of the table that the tools make here."""
    six = sox_made(tmp, "six.wav", "-c", "6", "-b", "16")  # EXTENSIBLE: more than 2 channels
    master = sox_made(tmp, "master.wav", "-e", "floating-point", "-b", "64")
    rows = [("8-bit PCM stereo", sox_made(tmp, "u8.wav", "-b", "8", source=master), 0),
            ("16-bit PCM stereo", sox_made(tmp, "s16.wav", "-b", "16", source=master), 0),
            ("24-bit PCM stereo", sox_made(tmp, "s24.wav", "-b", "24", source=master), 0),
            ("32-bit PCM stereo", sox_made(tmp, "s32.wav", "-b", "32", source=master), 0),
            ("24-bit PCM mono", sox_made(tmp, "m24.wav", "-b", "24", "-c", "1",
                                         source=master), 0),
            ("32-bit PCM mono", sox_made(tmp, "m32.wav", "-b", "32", "-c", "1",
                                         source=master), 0),
            ("32-bit float", sox_made(tmp, "f32.wav", "-e", "floating-point", "-b", "32",
                                      source=master), 0),
            ("64-bit float", master, 0),
            ("6 channels EXTENSIBLE", six, 0),
            ("A-law WAV stereo", sox_made(tmp, "alaw.wav", "-e", "a-law", source=master), 0),
            ("mu-law WAV stereo", sox_made(tmp, "ulaw.wav", "-e", "u-law", source=master), 0),
            ("FLAC 16-bit", sox_made(tmp, "s16.flac", "-b", "16", source=master), 0),
            ("FLAC 24-bit", sox_made(tmp, "s24.flac", "-b", "24", source=master), 0),
            ("AIFF", sox_made(tmp, "s16.aiff", "-b", "16", source=master), 0),
            ("AU", sox_made(tmp, "s24.au", "-b", "24", source=master), 0),
            ("W64", sox_made(tmp, "s24.w64", "-b", "24", source=master), 0),
            ("NIST SPHERE", sox_made(tmp, "s16.sph", "-b", "16", source=master), 0),
            # Mono: sox rounds each channel of its Vorbis decoding to 16 bits before it mixes,
            # kvr once after; ties may still round apart, by one.
            ("Ogg Vorbis", sox_made(tmp, "v.ogg", "-c", "1", source=master), 40)]
    if FFMPEG:
        rows.append(("RF64", ffmpeg_made(tmp, "rf64.wav", master, "-c:a", "pcm_s24le", "-rf64",
                                         "always"), 0))
        rows.append(("CAF", ffmpeg_made(tmp, "s16.caf", master, "-c:a", "pcm_s16le"), 0))
    return [(name, path, allowed) for name, path, allowed in rows if path is not None]


def case_sndfile(tmp):
    """Every common form the library refuses converts to the samples sox -D gives: the mean of
    the channels, rounded once to 16 bits; --channel N keeps one channel."""
    if not SNDFILE:
        print("sndfile: skipped, this kvr was built without libsndfile")
        sys.exit(77)
    for name, path, allowed in sndfile_inputs(tmp):
        out, ref = tmp / f"{path.name}.kvr.wav", tmp / f"{path.name}.sox.wav"
        expect(["convert", path, out], 0)
        subprocess.run([SOX, "-D", path, "-c", "1", "-b", "16", "-e", "signed-integer", ref],
                       check=True)
        (rate, got), (ref_rate, want) = samples_of(out), samples_of(ref)
        differ = [(a, b) for a, b in zip(got, want) if a != b]
        check(rate == ref_rate and len(got) == len(want) and len(differ) <= allowed and
              all(abs(a - b) == 1 for a, b in differ),
              f"{name}: {len(got)} samples at {rate} Hz against sox's {len(want)} at {ref_rate}; "
              f"{len(differ)} differ (allowed {allowed}): {differ[:4]}")
        # What info says of it agrees with soxi.
        for flag in ("-r", "-c", "-s", "-D", "-e", "-b"):
            stdout, _ = expect(["info", flag, path], 0)
            if name != "Ogg Vorbis" or flag not in ("-b",):
                check(stdout.strip() == soxi(flag, path), f"{name}: kvr info {flag} {stdout!r}, "
                                                          f"soxi {soxi(flag, path)!r}")
    stereo = tmp / "s24.wav"
    expect(["info", stereo], 0, out=r"WAV 24-bit Signed Integer PCM, 2 channels, 16000 Hz, 4000 "
                                    r"samples, 0\.250 s \(2 channels: mixed to mono on convert; "
                                    r"24 bits: rounded to 16 on convert\)")
    stdout, _ = expect(["info", "--json", stereo], 0)
    facts = json.loads(stdout)
    check((facts["type"], facts["channels"], facts["bits"], facts["samples"]) ==
          ("WAV", 2, 24, 4000) and "mixed to mono" in facts["conversion"], f"JSON: {facts}")
    # --channel N keeps channel N, as sox's remix N does; info takes no such option.
    for channel in (1, 2):
        out, ref = tmp / f"c{channel}.wav", tmp / f"c{channel}.sox.wav"
        expect(["convert", "--channel", str(channel), stereo, out], 0)
        subprocess.run([SOX, "-D", stereo, "-b", "16", ref, "remix", str(channel)], check=True)
        check(samples_of(out) == samples_of(ref), f"--channel {channel} keeps that channel")
    expect(["convert", "--channel", "3", stereo, tmp / "c3.wav"], 1,
           err=r"s24\.wav: --channel 3: the file has 2 channels")
    expect(["convert", "--channel", "2", SAMPLE, tmp / "c2.wav"], 1,
           err=r"--channel 2: the file has 1 channel$")
    expect(["convert", "--channel", "0", SAMPLE, tmp / "c0.wav"], 2, err=r"--channel takes")
    plain, _ = expect(["info", stereo], 0)
    expect(["info", "--channel", "1", stereo], 0, out=re.escape(plain))  # info ignores it
    rc, _, stderr = kvr("play", "--channel", "3", stereo)
    check(rc == 1 and "--channel 3: the file has 2 channels" in stderr, f"play: {stderr!r}")
    # play reads it as convert does (and plays it, should a sound device answer).
    rc, _, stderr = kvr("play", stereo)
    check(rc == 0 or (rc == 1 and "no audio device could be opened" in stderr),
          f"play reads a 24-bit stereo WAV: exit {rc}, {stderr!r}")
    # Standard input in another form reads too (through memory).
    data = (tmp / "s16.flac").read_bytes()
    expect(["info", "-"], 0, out=r"^-: FLAC 16-bit FLAC, 2 channels, 16000 Hz, 4000 samples",
           stdin=data)
    expect(["convert", "-", tmp / "stdin.wav"], 0, stdin=data)
    check(samples_of(tmp / "stdin.wav") == samples_of(tmp / "s16.flac.kvr.wav"),
          "FLAC from standard input converts as from its file")
    # A stereo WAV that ffmpeg wrote to a pipe (no sizes, an odd placeholder data size) reads
    # from standard input as from a file.
    if FFMPEG:
        r = subprocess.run([FFMPEG, "-loglevel", "error", "-i", tmp / "s16.wav", "-f", "wav", "-"],
                           capture_output=True, check=True)
        expect(["info", "-"], 0, out=r"^-: WAV 16-bit Signed Integer PCM, 2 channels, 16000 Hz, "
                                     r"4000 samples", stdin=r.stdout)
        expect(["convert", "-", tmp / "piped.wav"], 0, stdin=r.stdout)
        check(samples_of(tmp / "piped.wav") == samples_of(tmp / "s16.wav.kvr.wav"),
              "a streamed stereo WAV from a pipe converts as its file")
    # The library's own forms stay with the library's reader.
    expect(["info", SAMPLE], 0, out=r"RIFF WAVE 16-bit PCM, 11025 Hz")


SOUNDFILE_SCRIPT = """
import json, sys
import soundfile
frames, rate = soundfile.read(sys.argv[1], dtype=sys.argv[2], always_2d=True)
info = soundfile.info(sys.argv[1])
print(json.dumps({"rate": rate, "subtype": info.subtype, "subtype_info": info.subtype_info,
                  "frames": frames.tolist()}))
"""


def soundfile_read(path, dtype="float64"):
    """What python3's soundfile (libsndfile) reads of a file: rate, subtype, subtype_info and the
    frames; None when no python3 here has soundfile (Debian's /usr/bin/python3 is tried too)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if not os.path.exists(python):
            continue
        r = subprocess.run([python, "-c", SOUNDFILE_SCRIPT, str(path), dtype],
                           capture_output=True, text=True)
        if r.returncode == 0:
            return json.loads(r.stdout)
        if "No module named" not in r.stderr:
            check(False, f"soundfile cannot read {path}: {r.stderr.strip()[-200:]}")
            return None
    return None


def case_opus(tmp):
    """Opus, which sox does not read, against python3's soundfile on the same file."""
    if not SNDFILE or not FFMPEG:
        print("opus: skipped, needs libsndfile in kvr and ffmpeg")
        sys.exit(77)
    source = tmp / "source.wav"
    write_wav(source, 16000, [int(9000 * math.sin(i * 0.05) + 3000 * math.sin(i * 0.31))
                              for i in range(8000)])
    opus = ffmpeg_made(tmp, "s.opus", source, "-ac", "2", "-c:a", "libopus")
    read = soundfile_read(opus) if opus is not None else None
    if read is None or "Opus" not in read["subtype_info"]:
        print("opus: skipped, no Opus encoder here, or no python3 with soundfile")
        sys.exit(77)
    expect(["info", "-e", opus], 0, out=r"^Opus\n$")
    out = tmp / "opus.wav"
    expect(["convert", opus, out], 0)
    frames, rate = read["frames"], read["rate"]
    want = [max(-32768, min(32767, math.floor(sum(f) / len(f) * 32768 + 0.5))) for f in frames]
    got_rate, got = samples_of(out)
    check(got_rate == rate and list(got) == want, f"Opus: {len(got)} samples against "
                                                  f"soundfile's {len(want)}")


def case_rounding(tmp):
    """Wide and float samples become 16-bit once: to nearest, ties toward +infinity, clipped."""
    if not SNDFILE:
        print("rounding: skipped, this kvr was built without libsndfile")
        sys.exit(77)
    tie = 0.5 / 32768
    floats = [1.0, -1.0, 2.0, -2.0, tie, -tie, 3 * tie, -3 * tie, float("nan"), 0.25]
    want = [32767, -32768, 32767, -32768, 1, 0, 2, -1, 0, 8192]
    cases = [("f32", riff(3, 1, 8000, 32, struct.pack(f"<{len(floats)}f", *floats), fmt_size=18),
              want),
             ("f64", riff(3, 1, 8000, 64, struct.pack(f"<{len(floats)}d", *floats), fmt_size=18),
              want)]
    # 24-bit: 128 is half a 16-bit step (up), -128 half a step (up, to 0), the extremes clip.
    s24 = [0x000080, 0xFFFF80, 0x7FFFFF, 0x800000, 0x000180, 0xFFFE80, 0x00007F]
    cases.append(("s24", riff(1, 1, 8000, 24, b"".join(v.to_bytes(3, "little") for v in s24)),
                  [1, 0, 32767, -32768, 2, -1, 0]))
    # Stereo 16-bit: the mean of (1, 2) is 1.5, up to 2; of (-1, -2) -1.5, up to -1.
    pairs = [(1, 2), (-1, -2), (32767, 32767), (-32768, -32768), (32767, -32768), (5, -6)]
    cases.append(("stereo", riff(1, 2, 8000, 16, struct.pack(f"<{2 * len(pairs)}h",
                                                             *sum(pairs, ()))),
                  [2, -1, 32767, -32768, 0, 0]))
    for name, data, expected in cases:
        path = tmp / f"{name}.wav"
        path.write_bytes(data)
        out = tmp / f"{name}.out.wav"
        expect(["convert", path, out], 0)
        check(list(samples_of(out)[1]) == expected, f"{name}: {list(samples_of(out)[1])}, "
                                                    f"wanted {expected}")


def truncated_inputs(tmp):
    """(name, path, reason) for a cut or lying file in each container."""
    rows = []
    for name, path, _ in sndfile_inputs(tmp):
        data = path.read_bytes()
        cut = tmp / f"cut-{path.name}"
        cut.write_bytes(data[:len(data) * 2 // 3])
        rows.append((f"{name} cut at 2/3", cut, r"truncated|malformed|damaged"))
    # Headers that lie: a count of channels or frames far beyond what the file holds.
    many = tmp / "channels.wav"
    fmt = struct.pack("<HHIIHH", 1, 65535, 8000, 8000 * 2 * 65535 & 0xFFFFFFFF, 0xFFFE, 16)
    body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 64) + bytes(64)
    many.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    rows.append(("65535 channels", many, r"65535 channels.*libsndfile: Too many channels"))
    aiff = tmp / "frames.aiff"
    comm = struct.pack(">hIh", 2, 0xFFFFFFFF, 16) + bytes.fromhex("400CFA00000000000000")
    ssnd = struct.pack(">II", 0, 0) + bytes(40)
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + \
        struct.pack(">I", 0x7FFFFFF0) + ssnd
    aiff.write_bytes(b"FORM" + struct.pack(">I", len(body)) + body)
    rows.append(("AIFF claiming 2^32 frames", aiff, r"truncated"))
    # A data chunk that claims ten times what it holds, behind 300 small chunks (libsndfile's
    # log of them fills before it tells of the short data).
    behind = tmp / "behind-chunks.wav"
    behind.write_bytes(riff(1, 2, 8000, 16, bytes(400), data_size=4000,
                            before_fmt=chunk(b"junk", b"xy") * 300))
    rows.append(("a short data chunk behind 300 chunks", behind,
                 r"truncated: the data chunk claims 4000 bytes, 400 are present"))
    comm = struct.pack(">hIh", 2, 100, 16) + bytes.fromhex("400BFA00000000000000")
    body = b"AIFF" + (b"junk" + struct.pack(">I", 2) + b"xy") * 300 + b"COMM" + \
        struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">III", 408, 0, 0) + bytes(100)
    behind_aiff = tmp / "behind-chunks.aiff"
    behind_aiff.write_bytes(b"FORM" + struct.pack(">I", len(body)) + body)
    rows.append(("a short SSND chunk behind 300 chunks", behind_aiff,
                 r"truncated: the SSND chunk claims 408 bytes, 108 are present"))
    au = tmp / "huge.au"
    au.write_bytes(b".snd" + struct.pack(">IIIII", 24, 0x7FFFFFF0, 3, 8000, 2) + bytes(40))
    rows.append(("AU claiming 2 GB of data", au, r"truncated"))
    return rows


def case_sndfile_damaged(tmp):
    """A truncated or hostile file in each container is refused whole, with a clear reason, and
    nothing is written (under ASan: nothing read past the end, nothing allocated by a claim)."""
    if not SNDFILE:
        print("sndfile_damaged: skipped, this kvr was built without libsndfile")
        sys.exit(77)
    for i, (name, path, reason) in enumerate(truncated_inputs(tmp)):
        out = tmp / f"out{i}.wav"
        _, stderr = expect(["convert", path, out], 1, err=re.escape(f"{path}: ") + f".*({reason})")
        check(not out.exists(), f"{name}: nothing written")
        rc, stdout, info_err = kvr("info", path)
        check(rc in (0, 1) and "Sanitizer" not in info_err, f"{name}: info {rc} {info_err!r}")
    # A WAV whose data chunk claims more than it holds keeps the reader's words, whoever reads it.
    stereo = tmp / "stereo.wav"
    stereo.write_bytes(riff(1, 2, 8000, 16, bytes(400), data_size=4000))
    mono = tmp / "mono.wav"
    mono.write_bytes(riff(1, 1, 8000, 16, bytes(400), data_size=4000))
    for path in (stereo, mono):
        expect(["info", path], 1, err=r"truncated: the data chunk claims 4000 bytes, 400 are "
                                      r"present")


def case_codes_out(tmp):
    """--mulaw and --alaw (-e u-law, -e a-law) into a WAV: tag 7 or 6, 8 bits, a fact chunk; into
    headerless files by the suffix; the library's own codes either way."""
    src = read_wav(SAMPLE)[3]
    for n, name in ((SAMPLE_COUNT, "odd"), (SAMPLE_COUNT - 1, "even")):
        for encoding, tag, args in (("mu", 7, ["--mulaw"]), ("a", 6, ["--alaw"]),
                                    ("mu", 7, ["-e", "u-law"]), ("a", 6, ["--encoding=a-law"])):
            out = tmp / f"{encoding}-{name}.wav"
            window = [] if n == SAMPLE_COUNT else ["--end", str(1000 * (n) // SAMPLE_RATE)]
            expect(["convert", *args, *window, SAMPLE, out], 0)
            data = out.read_bytes()
            count = struct.unpack("<I", data[54:58])[0]
            pad = count % 2
            check(data[:4] == b"RIFF" and struct.unpack("<I", data[4:8])[0] == 50 + count + pad and
                  data[8:16] == b"WAVEfmt " and
                  struct.unpack("<IHHIIHHH", data[16:38]) == (18, tag, 1, SAMPLE_RATE,
                                                              SAMPLE_RATE, 1, 8, 0) and
                  data[38:46] == b"fact" + struct.pack("<I", 4) and
                  struct.unpack("<I", data[46:50])[0] == count and data[50:54] == b"data" and
                  len(data) == 58 + count + pad and (pad == 0 or data[-1] == 0),
                  f"{out.name} ({args}): the layout of a {encoding}-law WAV, {count} codes")
    # The codes are the library's: the same bytes as the headerless forms it writes.
    expect(["convert", SAMPLE, tmp / "h.ul"], 0)
    expect(["convert", SAMPLE, tmp / "h.al"], 0)
    expect(["convert", "--alaw", SAMPLE, tmp / "h2.alaw"], 0)
    check((tmp / "mu-odd.wav").read_bytes()[58:-1] == (tmp / "h.ul").read_bytes(), "mu-law codes")
    check((tmp / "a-odd.wav").read_bytes()[58:-1] == (tmp / "h.al").read_bytes() ==
          (tmp / "h2.alaw").read_bytes(), "A-law codes")
    # The library reads the mu-law WAV back to its codes' values.
    codes = (tmp / "h.ul").read_bytes()
    expect(["info", tmp / "mu-odd.wav"], 0, out=rf"RIFF WAVE 8-bit mu-law, {SAMPLE_RATE} Hz, "
                                                rf"{SAMPLE_COUNT} samples")
    expect(["convert", tmp / "mu-odd.wav", tmp / "mu-back.wav"], 0)
    check(read_wav(tmp / "mu-back.wav")[3] == array.array("h", map(ulaw_to_linear, codes)),
          "the mu-law WAV reads back to its codes' values")
    # Headerless A-law reads back by its suffix, to the same samples as the A-law WAV.
    expect(["info", "-e", tmp / "h.al"], 0, out=r"^A-law\n$")
    expect(["convert", tmp / "h.al", tmp / "al-back.wav"], 0)
    if SNDFILE:
        expect(["convert", tmp / "a-odd.wav", tmp / "aw-back.wav"], 0)
        check(read_wav(tmp / "al-back.wav")[3] == read_wav(tmp / "aw-back.wav")[3],
              "headerless A-law and the A-law WAV decode alike")
    back = read_wav(tmp / "al-back.wav")[3]
    # The library's A-law encoder gives samples -7..-1 the code of -248, and takes 8 off other
    # negative samples before it quantises them (its own rule).
    worst = max(abs(a - x) / (abs(x) + 64) for a, x in zip(back, src) if not -8 < x < 0)
    check(len(back) == SAMPLE_COUNT and worst < 0.2, f"A-law decodes near the samples ({worst})")
    # Standard output: headerless unless -t wav.
    rc, mu, _ = kvr("convert", "--mulaw", SAMPLE, "-")
    check(rc == 0 and mu == codes, "--mulaw to standard output is headerless")
    rc, al, _ = kvr("convert", "-e", "a-law", SAMPLE, "-")
    check(rc == 0 and al == (tmp / "h.al").read_bytes(), "-e a-law to standard output")
    rc, wav, _ = kvr("convert", "--mulaw", "-t", "wav", SAMPLE, "-")
    check(rc == 0 and wav == (tmp / "mu-odd.wav").read_bytes(), "-t wav --mulaw to stdout")
    # signed-integer (or sox's short "signed") is the 16-bit PCM WAV.
    expect(["convert", "-e", "signed", SAMPLE, tmp / "pcm.wav"], 0)
    check(read_wav(tmp / "pcm.wav")[3] == src, "-e signed writes 16-bit PCM")
    expect(["convert", "--mulaw", "--alaw", SAMPLE, tmp / "x.wav"], 2,
           err=r"--mulaw and --alaw ask for different encodings")
    expect(["convert", "-e", "gsm", SAMPLE, tmp / "x.wav"], 2, err=r"-e takes u-law")
    expect(["convert", "--alaw", "-t", "ul", SAMPLE, tmp / "x.ul"], 2, err=r"different forms")
    # Into a folder, a headerless input keeps its form, unless 16-bit PCM is asked.
    keep, pcm_folder = tmp / "keep", tmp / "pcm"
    keep.mkdir()
    pcm_folder.mkdir()
    expect(["convert", "-o", keep, tmp / "h.ul", tmp / "h.al"], 0)
    check(sorted(p.name for p in keep.iterdir()) == ["h.al", "h.ul"] and
          len((keep / "h.ul").read_bytes()) == len((keep / "h.al").read_bytes()) == SAMPLE_COUNT,
          "-o DIR keeps .ul and .al")
    expect(["convert", "-e", "signed-integer", "-o", pcm_folder, tmp / "h.ul"], 0)
    check(sorted(p.name for p in pcm_folder.iterdir()) == ["h.wav"], "-e signed-integer: h.wav")
    # Into a folder, -t wav with --mulaw keeps the WAV names.
    folder = tmp / "f"
    folder.mkdir()
    expect(["convert", "--mulaw", "-t", "wav", "-o", folder, SAMPLE], 0)
    check((folder / "hello.wav").read_bytes() == (tmp / "mu-odd.wav").read_bytes(),
          "-t wav --mulaw -o DIR writes mu-law WAVs")
    if SOX:
        for path, words in ((tmp / "mu-odd.wav", "u-law"), (tmp / "a-odd.wav", "A-law")):
            check(soxi("-e", path) == words and soxi("-s", path) == str(SAMPLE_COUNT) and
                  soxi("-r", path) == str(SAMPLE_RATE), f"soxi reads {path.name}")
    decoded = {}
    for path, subtype in ((tmp / "mu-odd.wav", "ULAW"), (tmp / "a-odd.wav", "ALAW")):
        read = soundfile_read(path, "int16")
        if read is None:
            print("codes_out: no python3 with soundfile: libsndfile's reading is not tried")
            return
        check(read["subtype"] == subtype and read["rate"] == SAMPLE_RATE and
              len(read["frames"]) == SAMPLE_COUNT, f"libsndfile reads {path.name}")
        decoded[subtype] = [f[0] for f in read["frames"]]
    check(decoded["ULAW"] == list(map(ulaw_to_linear, codes)), "libsndfile decodes mu-law alike")
    check(decoded["ALAW"] == list(read_wav(tmp / "al-back.wav")[3]),
          "libsndfile decodes the A-law codes as the library does")


NEEDS = {"sox": "SOX", "sndfile": "SOX", "sndfile_damaged": "SOX"}


def main():
    cases = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
    if CASE not in cases:
        print(f"unknown case {CASE}; cases: {', '.join(sorted(cases))}")
        return 2
    if CASE in NEEDS and not globals()[NEEDS[CASE]]:
        print(f"{CASE}: skipped, {NEEDS[CASE].lower()} not found")
        return 77
    with tempfile.TemporaryDirectory(prefix="kvr-tool-") as d:
        cases[CASE](pathlib.Path(d))
    print(f"{CASE}: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
