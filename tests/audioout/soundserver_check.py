#!/usr/bin/env python3
"""Plays through a real sound server: a private PulseAudio whose only sink is a pipe sink at the
stream's own format and rate, reached through ALSA's pulse plugin as the "default" device of a
private home. What the FIFO gives, less the silence before and after, must equal the samples
played, exactly. Then the server is killed during a playback, and `kvr play` must say that the
device was lost, exit 1, and return soon after.

usage: soundserver_check.py KVR PLAYER WORKDIR   (exit 77: skipped, with the reason)
PLAYER is soundserver_player, which plays raw sample files through the library on one object."""
import array
import glob
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import wave

SKIP = 77


def ramp16(n, step=523, start=0):
    """16-bit samples with no zero at either end (the silence that is cut off is 0)."""
    s = array.array("h", [((i * step + start) % 40000) - 20000 for i in range(n)])
    s[0] = s[0] or 1
    s[-1] = s[-1] or 1
    return s


def ramp8(n, step=37, start=3):
    """Unsigned 8-bit samples with no 128 (silence) at either end."""
    s = bytearray((i * step + start) % 256 for i in range(n))
    for i in (0, -1):
        if s[i] == 128:
            s[i] = 129
    return bytes(s)


# ---- the cases -----------------------------------------------------------------------------

def clipped_double(samples):
    return array.array("h", [max(-32768, min(32767, 2 * s)) for s in samples])


FILE16 = ramp16(12000)
FILE8 = ramp8(6000)
CASES = {
    # kvr play of a 16-bit file: the tool streams it in blocks of a tenth of a second.
    "file_16_bit": {"format": "s16le", "rate": 16000, "file": ("16.wav", 2, FILE16),
                    "expect": [FILE16.tobytes()]},
    # An 8-bit file is read as 16-bit samples, (u - 128) * 256.
    "file_8_bit": {"format": "s16le", "rate": 8000, "file": ("8.wav", 1, FILE8),
                   "expect": [array.array("h", [(u - 128) * 256 for u in FILE8]).tobytes()]},
    # Gain 100 doubles, clipping at the 16-bit limits.
    "gain_100": {"format": "s16le", "rate": 16000, "file": ("16.wav", 2, FILE16),
                 "args": ["--gain", "100"], "expect": [clipped_double(FILE16).tobytes()]},
    # The library streaming 8-bit and 16-bit samples in small blocks, at the device's own widths
    # ("plays": width, block (0: one raw-data call), the playbacks in a row on one object).
    "stream_8_bit_small_blocks": {"format": "u8", "rate": 8000,
                                  "plays": (1, 50, [ramp8(8000, 11)])},
    "stream_16_bit_small_blocks": {"format": "s16le", "rate": 22050,
                                   "plays": (2, 100, [ramp16(22050, 311)])},
    # Fewer samples than the pre-buffer holds: all of them are written at the close.
    "pre_buffer_only": {"format": "s16le", "rate": 11025, "plays": (2, 0, [ramp16(4000, 97)])},
    # Two playbacks in a row on one object; silence may come between them.
    "two_in_a_row": {"format": "s16le", "rate": 8000,
                     "plays": (2, 0, [ramp16(6000, 523), ramp16(5000, 211, 7)])},
}
for c in CASES.values():
    if "plays" in c:
        c["expect"] = [bytes(d) for d in c["plays"][2]]


# ---- the server ----------------------------------------------------------------------------

class Server:
    """A private PulseAudio with one pipe sink, its FIFO read into memory while it runs."""

    def __init__(self, root, sample_format, rate):
        self.root = root
        if root.exists():
            shutil.rmtree(root)
        home, run, config = root / "home", root / "run", root / "config"
        for d in (home, run, config / "pulse"):
            d.mkdir(parents=True)
        run.chmod(0o700)
        (home / ".asoundrc").write_text("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        # A client never starts a server of its own (with the desktop's configuration) when this
        # one is gone.
        (config / "pulse" / "client.conf").write_text("autospawn = no\n")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ALSA_", "PULSE_")) and k != "DISPLAY"}
        self.env.update(HOME=str(home), XDG_RUNTIME_DIR=str(run), XDG_CONFIG_HOME=str(config))
        self.pid_file = run / "pulse" / "pid"
        self.fifo = root / "sink.fifo"
        self.format, self.rate = sample_format, rate
        self.pid = None
        self.captured = bytearray()
        self.reading = threading.Event()
        self.reader = None

    def start(self):
        sink = (f"module-pipe-sink sink_name=pipe file={self.fifo} format={self.format} "
                f"rate={self.rate} channels=1 use_system_clock_for_timing=yes")
        subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                        "--load=module-native-protocol-unix", f"--load={sink}"],
                       env=self.env, capture_output=True, timeout=60, check=True)
        self.pid = int(self.pid_file.read_text().split()[0])
        for _ in range(200):  # up to 20 s on a loaded machine
            info = subprocess.run(["pactl", "list", "sinks", "short"], env=self.env,
                                  capture_output=True, text=True, timeout=30)
            if info.returncode == 0 and "pipe" in info.stdout:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the sound server did not answer")
        # Stream and sink at 100%: the server's volume scale is cubic, anything else changes
        # the samples.
        subprocess.run(["pactl", "set-sink-volume", "pipe", "100%"], env=self.env, timeout=30,
                       check=True)
        fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.reading.set()
        self.reader = threading.Thread(target=self._read, args=(fd,))
        self.reader.start()

    def _read(self, fd):
        try:
            while self.reading.is_set():
                ready, _, _ = select.select([fd], [], [], 0.05)
                if ready:
                    try:
                        data = os.read(fd, 65536)
                    except BlockingIOError:
                        continue
                    if not data:
                        break  # the server closed its end
                    self.captured += data
        finally:
            os.close(fd)

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"  # a zombie has gone
        except FileNotFoundError:
            return False

    def kill(self, sig):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self):
        """Stops the server by its pid and waits until it is gone; returns the capture."""
        if self.pid is not None:
            for sig, wait_s in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
                self.kill(sig)
                deadline = time.monotonic() + wait_s
                while self.alive() and time.monotonic() < deadline:
                    time.sleep(0.02)
                if not self.alive():
                    break
            if self.pid_file.exists():
                self.pid_file.unlink()
        if self.reader is not None:
            time.sleep(0.2)
            self.reading.clear()
            self.reader.join()
        return bytes(self.captured)


def trim(data, width, silence):
    """The capture without the silence before the first and after the last sample played."""
    frames = [data[i:i + width] for i in range(0, len(data) - len(data) % width, width)]
    quiet = silence * width
    first = next((i for i, f in enumerate(frames) if f != quiet), None)
    if first is None:
        return b""
    last = max(i for i, f in enumerate(frames) if f != quiet)
    return b"".join(frames[first:last + 1])


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def write_wave(path, width, rate, data):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(data) if width == 1 else data.tobytes())


def run_case(name, case, kvr, player_program, work):
    server = Server(work / name, case["format"], case["rate"])
    try:
        server.start()
        if "file" in case:
            file_name, width, data = case["file"]
            path = server.root / file_name
            write_wave(path, width, case["rate"], data)
            player = subprocess.run([kvr, "play", *case.get("args", []), str(path)],
                                    env=server.env, capture_output=True, text=True, timeout=120)
        else:
            width, block, plays = case["plays"]
            names = []
            for i, data in enumerate(plays):
                names.append(str(server.root / f"play{i}.raw"))
                pathlib.Path(names[-1]).write_bytes(bytes(data))
            player = subprocess.run([player_program, str(case["rate"]), str(width), str(block),
                                     *names], env=server.env, capture_output=True, text=True,
                                    timeout=120)
        time.sleep(0.3)  # the sink's last period reaches the FIFO
    finally:
        captured = server.stop()
    if player.returncode != 0 or player.stderr:
        return f"player: exit {player.returncode}, stderr {player.stderr!r}"
    width, silence = (1, b"\x80") if case["format"] == "u8" else (2, b"\0")
    got = trim(captured, width, silence)
    parts = case["expect"]
    if len(parts) == 1:
        if got != parts[0]:
            return (f"captured {len(got)} bytes, played {len(parts[0])}, first difference at byte "
                    f"{first_difference(got, parts[0])} (of {len(captured)} read)")
        return None
    first, second = parts
    middle = got[len(first):len(got) - len(second)]
    if (len(got) < len(first) + len(second) or not got.startswith(first)
            or not got.endswith(second) or middle.strip(silence)):
        return (f"captured {len(got)} bytes, not the {len(first)} and {len(second)} played "
                f"with silence between")
    return None


def run_lost(kvr, work):
    """The server killed 2 s into a 4.8 s file."""
    server = Server(work / "lost_device", "s16le", 8000)
    path = server.root / "long.wav"
    write_wave(path, 2, 8000, ramp16(38400))
    try:
        server.start()
        started = time.monotonic()
        player = subprocess.Popen([kvr, "play", str(path)], env=server.env,
                                  stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        time.sleep(2.0)
        server.kill(signal.SIGKILL)
        killed = time.monotonic()
        try:
            _, stderr = player.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            player.kill()
            player.communicate()
            return "kvr play did not return within 30 s of the server's end"
        returned = time.monotonic()
    finally:
        server.stop()
    failures = []
    pattern = re.escape(f"kvr play: {path}: the audio device was lost after ") + r"(\d+\.\d) s\n"
    match = re.fullmatch(pattern, stderr)
    if player.returncode != 1 or match is None:
        failures.append(f"exit {player.returncode}, stderr {stderr!r}")
    elif not 1.5 <= float(match.group(1)) <= killed - started + 10:
        failures.append(f"lost after {match.group(1)} s, killed after {killed - started:.1f} s")
    if returned - killed > 10:
        failures.append(f"returned {returned - killed:.1f} s after the server's end")
    return "; ".join(failures) or None


def main():
    kvr, player_program, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    if shutil.which("pulseaudio") is None or shutil.which("pactl") is None:
        print("pulseaudio (with pactl, from pulseaudio-utils) is not installed: "
              "playback through a sound server not tested")
        return SKIP
    # The pulse plugin of the tool's own word size (a 32-bit build needs the :i386 one).
    with open(kvr, "rb") as f:
        word_size = "i386" if f.read(5)[4:] == b"\x01" else "x86_64"
    if not glob.glob(f"/usr/lib/{word_size}-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so"):
        print(f"ALSA's pulse plugin for {word_size} (libasound2-plugins) is not installed: "
              "playback through a sound server not tested")
        return SKIP
    work.mkdir(parents=True, exist_ok=True)
    failures = []
    only = os.environ.get("KVR_SOUNDSERVER_CASE")
    for name, case in CASES.items():
        if only and name != only:
            continue
        problem = run_case(name, case, kvr, player_program, work)
        print(f"{name}: {problem or 'ok'}")
        if problem:
            failures.append(name)
    if not only or only == "lost_device":
        problem = run_lost(kvr, work)
        print(f"lost_device: {problem or 'ok'}")
        if problem:
            failures.append("lost_device")
    if failures:
        print("FAIL:", ", ".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
