#!/usr/bin/env python3
"""The kvr tool's outputs under stress: signals that end it while it writes, in-place outputs on a
full disk (small tmpfs mounts in a private mount namespace), the sync before the rename, names that
hold control characters in its messages, and --start without --end at every rate.

usage: output_test.py CASE KVR SAMPLE [SOX [FFMPEG]]"""
import array
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import tool_test as t
from tool_test import check, expect, read_wav, write_wav

KVR, SAMPLE = t.KVR, t.SAMPLE
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE)
NOBODY = t.NOBODY


def temps(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.startswith(".kvr-"))


def with_dispositions(ignored=()):
    """For preexec_fn: every signal of SIGNALS at its default, those in ignored ignored, none
    blocked, whatever the test runner left them at."""
    def apply():
        for s in SIGNALS:
            signal.signal(s, signal.SIG_IGN if s in ignored else signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
    return apply


def signal_mid_write(args, folder, sig, ignored=()):
    """Starts kvr, sends sig once its temporary file is in folder; (exit status, True when the
    signal was sent while the file was there)."""
    p = subprocess.Popen([KVR, *map(str, args)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, preexec_fn=with_dispositions(ignored))
    sent = False
    deadline = time.monotonic() + 60
    while p.poll() is None and time.monotonic() < deadline:
        if temps(folder):
            p.send_signal(sig)
            sent = True
            break
    try:
        return p.wait(timeout=60), sent
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait(), False


def big_inputs(tmp, scale):
    """A WAV file for convert and a file for embed, each long enough at scale 1 that writing their
    output takes a good part of a second here."""
    wav = tmp / f"big{scale}.wav"
    write_wav(wav, 8000, [0])
    samples = 4_000_000 * scale
    with open(wav, "r+b") as f:  # a header of the right sizes over zero samples, made quickly
        header = bytearray(f.read(44))
        header[4:8] = (36 + 2 * samples).to_bytes(4, "little")
        header[40:44] = (2 * samples).to_bytes(4, "little")
        f.seek(0)
        f.write(header)
        f.truncate(44 + 2 * samples)
    blob = tmp / f"blob{scale}.bin"
    blob.write_bytes(bytes(range(256)) * (8192 * scale))
    return wav, blob


def case_signals(tmp):
    """SIGINT, SIGTERM, SIGHUP and SIGPIPE that end convert or embed mid-write leave no temporary
    file, the old output as it was, and the signal as the exit status; an ignored one stays
    ignored."""
    out_dir = tmp / "out"
    out_dir.mkdir()
    for command in ("convert", "embed"):
        out = out_dir / ("out.wav" if command == "convert" else "out.c")
        for sig in SIGNALS:
            name = f"kvr {command}, {signal.Signals(sig).name}"
            landed = False
            for scale in (1, 2, 4, 8):  # a bigger output when the run ended before the signal
                wav, blob = big_inputs(tmp, scale)
                args = (["convert", wav, out] if command == "convert" else
                        ["embed", "-o", out, "-C", tmp, blob.name])
                out.write_bytes(b"old output")
                rc, sent = signal_mid_write(args, out_dir, sig)
                check(temps(out_dir) == [], f"{name}: no temporary file left: {temps(out_dir)}")
                for leftover in temps(out_dir):
                    (out_dir / leftover).unlink()
                if rc == 0:
                    continue
                check(rc == -sig, f"{name}: the exit status names the signal: {rc}")
                if sent and out.read_bytes() == b"old output":
                    landed = True
                    break
            check(landed, f"{name}: the signal never came while the output was being written")
    # An output written in place (one of two hard links) keeps its old contents under both names.
    for command in ("convert", "embed"):
        out = out_dir / ("linked.wav" if command == "convert" else "linked.c")
        other = out_dir / "other"
        landed = False
        for scale in (1, 2, 4, 8):
            wav, blob = big_inputs(tmp, scale)
            args = (["convert", wav, out] if command == "convert" else
                    ["embed", "-o", out, "-C", tmp, blob.name])
            out.write_bytes(b"old output")
            other.unlink(missing_ok=True)
            os.link(out, other)
            rc, sent = signal_mid_write(args, out_dir, signal.SIGTERM)
            check(temps(out_dir) == [], f"kvr {command} in place: no temporary file left")
            for leftover in temps(out_dir):
                (out_dir / leftover).unlink()
            if rc == -signal.SIGTERM and sent and other.read_bytes() == b"old output":
                landed = out.read_bytes() == b"old output"
                break
        check(landed, f"kvr {command} in place: SIGTERM mid-write leaves the old contents")
    # A signal ignored when the tool starts (as a background job of a script inherits SIGINT) is
    # not caught: the output is written whole.
    for command in ("convert", "embed"):
        wav, blob = big_inputs(tmp, 1)
        out = out_dir / ("kept.wav" if command == "convert" else "kept.c")
        args = (["convert", wav, out] if command == "convert" else
                        ["embed", "-o", out, "-C", tmp, blob.name])
        rc, sent = signal_mid_write(args, out_dir, signal.SIGINT, ignored=(signal.SIGINT,))
        check(rc == 0 and temps(out_dir) == [] and out.stat().st_size > 1_000_000,
              f"kvr {command} with SIGINT ignored goes on and writes its output: {rc} {sent}")


def case_synced(tmp):
    """The temporary file is on the disk before it is renamed over the output, so a crash after
    the rename never leaves an empty output; an in-place output is synced once copied."""
    strace = shutil.which("strace")
    if not strace:
        print("synced: skipped, strace not found")
        sys.exit(77)
    # LeakSanitizer cannot run under ptrace.
    untraced_leaks = {**os.environ,
                      "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    for what, prepare in (("renamed", lambda p: None),
                          ("in place", lambda p: os.link(p, p.with_suffix(".2")))):
        out = tmp / f"{what.replace(' ', '_')}.wav"
        out.write_bytes(b"old")
        prepare(out)
        log = tmp / "trace"
        r = subprocess.run([strace, "-f", "-y", "-o", log, "-e",
                            "trace=fsync,fdatasync,rename,renameat,renameat2", KVR, "convert",
                            SAMPLE, out], capture_output=True, timeout=60, env=untraced_leaks)
        check(r.returncode == 0, f"{what}: strace kvr convert: {r.stderr!r}")
        calls = log.read_text().splitlines()
        if what == "renamed":
            synced = [i for i, c in enumerate(calls)
                      if re.search(r"f(data)?sync\(\d+<[^>]*/\.kvr-", c)]
            renamed = [i for i, c in enumerate(calls) if "rename" in c and ".kvr-" in c]
            check(synced and renamed and synced[0] < renamed[0],
                  f"{what}: the temporary file is synced before its rename: {calls}")
        else:
            synced = [c for c in calls
                      if re.search(rf"f(data)?sync\(\d+<{re.escape(str(out))}>", c)]
            check(synced != [], f"{what}: the output is synced after the copy: {calls}")
        check(read_wav(out)[3] == read_wav(SAMPLE)[3], f"{what}: the output is written")


def in_private_mounts(case):
    """Runs the case again in a private mount namespace, where it may mount small tmpfs file
    systems; exits with that run's status. Returns when already inside one."""
    if os.environ.get("KVR_TEST_PRIVATE_MOUNTS") == "1":
        return
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare or "unshare", "-m", "--propagation", "private", "mount", "-t",
                            "tmpfs", "-o", "size=64k", "tmpfs", "/mnt"],
                           capture_output=True, text=True) if unshare else None
    if probe is None or probe.returncode != 0:
        why = "unshare not found" if probe is None else probe.stderr.strip()
        print(f"{case}: skipped, no private mount namespace with a tmpfs here ({why}; it needs "
              "root or CAP_SYS_ADMIN)")
        sys.exit(77)
    r = subprocess.run([unshare, "-m", "--propagation", "private", sys.executable,
                        os.path.abspath(__file__), *sys.argv[1:]],
                       env={**os.environ, "KVR_TEST_PRIVATE_MOUNTS": "1"})
    sys.exit(r.returncode)


MOUNTED = []


def mount_tmpfs(folder, size, mode="0755"):
    folder.mkdir(exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode={mode}", "tmpfs", folder],
                   check=True)
    MOUNTED.append(folder)
    return folder


def free_blocks(folder):
    return os.statvfs(folder).f_bfree


def source_of(tmp, command, size):
    """An input whose output (convert: WAV; embed: C source) takes about size bytes, and that
    output as the tool writes it to a roomy disk."""
    if command == "convert":
        src = tmp / f"in{size}.wav"
        write_wav(src, 8000, [(i * 37) % 2000 - 1000 for i in range(size // 2)])
        args = ["convert", src]
    else:
        src = tmp / f"in{size}.bin"
        src.write_bytes(bytes((i * 7) & 0xFF for i in range(size * 3 // 11)))  # 3.67 to 1
        args = ["embed", "-C", tmp, src.name, "-o"]
    reference = tmp / f"reference{size}.{'wav' if command == 'convert' else 'c'}"
    rc, _, err = t.kvr(*args, reference)
    check(rc == 0, f"the reference output is written: {err}")
    return args, reference.read_bytes()


def case_in_place_full(tmp):
    """An output written in place (one of two hard links, a symbolic link's target) on a 1 MiB
    tmpfs: a result that does not fit, beside it or in the target, fails and leaves the old
    contents and no temporary file; one that fits is written into the same file."""
    in_private_mounts("in_place_full")
    disk = mount_tmpfs(tmp / "small", "1m")
    K = 1024
    # (command, how the output is reached, old size, new size, whether it fits)
    cases = [
        ("convert", "hard link", 600 * K, 700 * K, False),  # no room to stage the result
        ("convert", "hard link", 200 * K, 700 * K, False),  # staged, but the target cannot grow
        ("convert", "symlink", 200 * K, 700 * K, False),
        ("convert", "symlink", 600 * K, 700 * K, False),
        ("convert", "hard link", 100 * K, 300 * K, True),
        ("convert", "symlink", 100 * K, 300 * K, True),
        ("convert", "hard link", 600 * K, 300 * K, True),  # shrinks
        ("embed", "hard link", 200 * K, 700 * K, False),
        ("embed", "symlink", 100 * K, 300 * K, True),
    ]
    for command, how, old_size, new_size, fits in cases:
        what = f"{command} {how} {old_size // K} KiB -> {new_size // K} KiB"
        for p in disk.iterdir():
            p.unlink()
        args, new = source_of(tmp, command, new_size)
        old = bytes((i * 13) & 0xFF for i in range(old_size))
        suffix = ".wav" if command == "convert" else ".c"
        target = disk / f"target{suffix}"
        target.write_bytes(old)
        if how == "hard link":
            out = disk / f"out{suffix}"
            os.link(target, out)
        else:
            out = disk / f"link{suffix}"
            out.symlink_to(target)
        inode, free = target.stat().st_ino, free_blocks(disk)
        rc, _, err = t.kvr(*args, out)
        check(temps(disk) == [], f"{what}: no temporary file left: {temps(disk)}")
        check(target.stat().st_ino == inode, f"{what}: the same file")
        if fits:
            check(rc == 0 and target.read_bytes() == new, f"{what}: written in place: {rc} {err!r}")
        else:
            check(rc == 1 and "No space left on device" in err, f"{what}: fails: {rc} {err!r}")
            check(target.read_bytes() == old, f"{what}: the old contents stay")
            check(free_blocks(disk) == free, f"{what}: no space kept: {free_blocks(disk)} {free}")
        check(out.is_symlink() == (how == "symlink") and out.read_bytes() == target.read_bytes(),
              f"{what}: the output is reached as before")


def case_in_place_closed_folder(tmp):
    """An output in a folder that takes no new file is built in $TMPDIR first: too little room
    there, or in the output's own file system, fails with the old contents kept."""
    in_private_mounts("in_place_closed_folder")
    probe = subprocess.run(["id", "-u"], preexec_fn=t.as_nobody, capture_output=True)
    if os.geteuid() != 0 or probe.returncode != 0:
        print(f"in_place_closed_folder: skipped, cannot run as uid {NOBODY} here")
        sys.exit(77)
    tmp.chmod(0o755)
    tool = tmp / "kvr"
    shutil.copy(KVR, tool)
    tool.chmod(0o755)
    disk = mount_tmpfs(tmp / "small", "1m")  # root's folder: nobody may make no file in it
    small_tmp = mount_tmpfs(tmp / "smalltmp", "256k", "1777")
    roomy_tmp = tmp / "roomytmp"
    roomy_tmp.mkdir(mode=0o1777)
    roomy_tmp.chmod(0o1777)
    K = 1024
    # (command, TMPDIR, old size, size of a file of root's beside it, new size, fits, message)
    cases = [
        ("convert", small_tmp, 100 * K, 0, 400 * K, False, r"No space left on device \(in the "
                                                           r"temporary folder .*smalltmp\)"),
        ("convert", roomy_tmp, 200 * K, 700 * K, 400 * K, False, r"No space left on device$"),
        ("convert", roomy_tmp, 200 * K, 0, 700 * K, True, None),
        ("embed", small_tmp, 100 * K, 0, 400 * K, False, r"No space left on device"),
        ("embed", roomy_tmp, 100 * K, 0, 300 * K, True, None),
    ]
    for command, temp_dir, old_size, filler, new_size, fits, message in cases:
        what = f"{command} via {temp_dir.name} {old_size // K} KiB -> {new_size // K} KiB"
        for p in disk.iterdir():
            p.unlink()
        args, new = source_of(tmp, command, new_size)
        if filler:
            (disk / "filler").write_bytes(bytes(filler))
        old = bytes((i * 13) & 0xFF for i in range(old_size))
        out = disk / ("out.wav" if command == "convert" else "out.c")
        out.write_bytes(old)
        os.chown(out, NOBODY, NOBODY)
        inode = out.stat().st_ino
        r = subprocess.run([str(tool), *map(str, args), out], capture_output=True,
                           preexec_fn=t.as_nobody, env={**os.environ, "TMPDIR": str(temp_dir)},
                           timeout=60)
        err = r.stderr.decode(errors="replace").strip()
        check(temps(disk) == [] and temps(temp_dir) == [], f"{what}: no temporary file left")
        check(out.stat().st_ino == inode, f"{what}: the same file")
        if fits:
            check(r.returncode == 0 and out.read_bytes() == new, f"{what}: written: {err!r}")
        else:
            check(r.returncode == 1 and re.search(message, err), f"{what}: fails: {err!r}")
            check(out.read_bytes() == old, f"{what}: the old contents stay")


# Names with what splits a message or drives a terminal, and how the messages show them: as the
# shell reads them back. Names with nothing of the kind are shown as they are.
QUOTED_NAMES = [
    (b"a\nb.wav", "'{d}/a'$'\\n''b.wav'"),
    (b"tab\there.wav", "'{d}/tab'$'\\t''here.wav'"),
    (b"\x1b[31mred.wav", "'{d}/'$'\\033''[31mred.wav'"),
    (b"it's\r.wav", "'{d}/it'\\''s'$'\\r''.wav'"),
    (b"bad\xff.wav", "'{d}/bad'$'\\377''.wav'"),
    (b"c1\xc2\x9b2J.wav", "'{d}/c1'$'\\302\\233''2J.wav'"),
    (b"del\x7f\x01.wav", "'{d}/del'$'\\177\\001''.wav'"),
    (b"l" * 200 + b"\n.wav", "'{d}/" + "l" * 200 + "'$'\\n''.wav'"),  # whole, however long
    (b"caf\xc3\xa9 ok.wav", "{d}/caf\u00e9 ok.wav"),
    (b"it's.wav", "{d}/it's.wav"),
]


def case_quoted_names(tmp):
    """Text messages and info lines show a name with a newline or another control character
    quoted, on one line, in a form the shell reads back as the name; --json escapes it."""
    d = str(tmp)
    for raw, shown in QUOTED_NAMES:
        shown = shown.format(d=d)
        path = os.fsencode(tmp) + b"/" + raw
        if shown[0] in "'$":
            back = subprocess.run(["bash", "-c", "printf %s " + shown], capture_output=True).stdout
            check(back == path, f"bash reads {shown!r} back as {path!r}, not {back!r}")
        missing = os.fsdecode(path)

        def one_line(args, text, code, expected=shown):
            r = subprocess.run([KVR, *args], capture_output=True, timeout=60)
            got = r.stderr.decode(errors="surrogateescape") + r.stdout.decode(
                errors="surrogateescape")
            check(r.returncode == code and got.count("\n") == 1 and expected in got and
                  re.search(text, got), f"kvr {args[0]} {raw!r}: {r.returncode} {got!r}")

        one_line(["info", missing], r"cannot open", 1)
        one_line(["play", missing], r"cannot open", 1)
        one_line(["convert", missing, str(tmp / "o.wav")], r"cannot open", 1)
        one_line(["embed", "-o", str(tmp / "o.c"), "-n", "x=" + missing], r"cannot read", 1)
        inside = shown[:-1] + "/o.wav'" if shown.endswith("'") else shown + "/o.wav"
        one_line(["convert", SAMPLE, os.fsdecode(path + b"/o.wav")], r"cannot write", 1, inside)
        with open(path, "wb") as f:
            f.write(pathlib.Path(SAMPLE).read_bytes())
        one_line(["info", missing], r"RIFF WAVE", 0)
        one_line(["convert", missing, str(tmp / "o.wav"), "--start", "9000"], r"past the end", 0)
        one_line(["convert", SAMPLE, missing, "--start", "9000"], r"holds no samples", 0)
        r = subprocess.run([KVR, "info", "--json", missing], capture_output=True)
        check(b"\n" not in r.stdout.rstrip(b"\n") and r.returncode == 0,
              f"--json keeps {raw!r} on its line: {r.stdout!r}")
        os.unlink(path)


def case_window_to_end(tmp):
    """--start without --end keeps every sample from the start on, at every rate (headerless
    input at --raw-rate, and WAV files): below 1500 Hz it once kept none."""
    samples = array.array("h", range(3000))
    raw = tmp / "ramp.pcm"
    raw.write_bytes(samples.tobytes())
    for rate in (1, 2, 999, 1000, 1499, 1500, 8000):
        for start_ms in (0, 1, 1000, 1999, 2000):
            first = rate * start_ms // 1000
            out = tmp / f"r{rate}_{start_ms}.wav"
            expect(["convert", "-q", "--raw-rate", rate, raw, out, "--start", start_ms], 0)
            check(read_wav(out)[3] == samples[first:],
                  f"--raw-rate {rate} --start {start_ms} keeps samples {first}.. of 3000, "
                  f"not {len(read_wav(out)[3])}")
        wav = tmp / f"w{rate}.wav"
        write_wav(wav, rate, samples)
        out = tmp / f"w{rate}_out.wav"
        expect(["convert", "-q", wav, out, "--start", "1000"], 0)
        check(read_wav(out)[3] == samples[rate:],
              f"a {rate} Hz WAV file --start 1000 keeps samples {rate}..")
    # An --end given is cut by the reader's rule, as before.
    out = tmp / "ended.wav"
    expect(["convert", "-q", "--raw-rate", "1499", raw, out, "--start", "1000", "--end", "1500"],
           0)
    check(read_wav(out)[3] == samples[1499:2249], "--start 1000 --end 1500 at 1499 Hz")


def windows_case_ctrl_c(tmp):
    """kvr.exe under Wine, which turns SIGINT into Ctrl-C for a console program: its console
    control handler removes the temporary file, and the old output stays."""
    emulator = t.EMULATOR
    for command in ("convert", "embed"):
        landed = False
        for scale in (2, 4, 8):
            wav, blob = big_inputs(tmp, scale)
            out = tmp / ("out.wav" if command == "convert" else "out.c")
            out.write_bytes(b"old output")
            args = ([wav.name, out.name] if command == "convert" else
                    ["-o", out.name, blob.name])
            p = subprocess.Popen([*emulator, KVR, command, *args], cwd=tmp,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sent = False
            while p.poll() is None:
                if temps(tmp):
                    p.send_signal(signal.SIGINT)
                    sent = True
                    break
            p.wait(timeout=60)
            check(temps(tmp) == [], f"kvr.exe {command}: no temporary file left: {temps(tmp)}")
            for leftover in temps(tmp):
                (tmp / leftover).unlink()
            if sent and out.read_bytes() == b"old output":
                landed = True
                break
        check(landed, f"kvr.exe {command}: Ctrl-C never came while the output was being written")


def main():
    cases = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
    windows = {name[13:]: f for name, f in globals().items() if name.startswith("windows_case_")}
    cases.update(windows)
    if t.CASE not in cases:
        print(f"unknown case {t.CASE}; cases: {', '.join(sorted(cases))}")
        return 2
    if t.EMULATOR and t.CASE not in windows:
        # These cases signal, trace and mount around the tool's own process.
        print(f"{t.CASE}: skipped, the tool runs under an emulator here")
        return 77
    with tempfile.TemporaryDirectory(prefix="kvr-output-") as d:
        try:
            cases[t.CASE](pathlib.Path(d))
        finally:
            for folder in reversed(MOUNTED):  # the folder is removed after them
                subprocess.run(["umount", folder])
    print(f"{t.CASE}: {len(t.failures)} failure(s)")
    return 1 if t.failures else 0


if __name__ == "__main__":
    sys.exit(main())
