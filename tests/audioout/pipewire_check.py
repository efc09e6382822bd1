#!/usr/bin/env python3
"""Plays through a private PipeWire server: its session manager (wireplumber) on a private D-Bus
session bus with no service folders, the graph's clock pinned to the stream's rate (or PipeWire
resamples), and a pipe-tunnel sink at the stream's format as the only sink. ALSA reaches it
through PipeWire's ALSA plugin, named only in the private home's ~/.asoundrc and taken from the
unpacked pipewire-alsa package (never installed: the package would make PipeWire every program's
default device). What the FIFO gives, less the silence around it, must equal the samples played.
Then `kvr play -d` picks the device, a missing name is reported, and the server is killed during
a playback: `kvr play` and the library's playback outcome (through soundserver_player) must say
that the device was lost.

usage: pipewire_check.py KVR PLAYER PLUGIN_ROOT WORKDIR   (exit 77: skipped, with the reason)
PLUGIN_ROOT is where pipewire-alsa was unpacked (dpkg-deb -x); .ci/run fetches it."""
import array
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from soundserver_check import SKIP, first_difference, ramp16, ramp8, trim, write_wave

FILE16 = ramp16(12000)
FILE8 = ramp8(6000)
AS16 = array.array("h", [(u - 128) * 256 for u in FILE8]).tobytes()  # 8-bit read as 16-bit


def cases():
    """(name, sink format, rate, how it plays, expected bytes)."""
    out = []
    for rate in (8000, 11025, 16000):
        out.append((f"file_16_bit_{rate}", "S16LE", rate, ("kvr", "16.wav", 2, FILE16, []),
                    FILE16.tobytes()))
        out.append((f"file_8_bit_{rate}", "S16LE", rate, ("kvr", "8.wav", 1, FILE8, []), AS16))
    # The library streaming 8-bit samples to an 8-bit sink, in small blocks.
    stream8 = ramp8(8000, 11)
    out.append(("stream_8_bit_11025", "U8", 11025, ("player", 1, 50, stream8), bytes(stream8)))
    # -d names PipeWire's PCM while the default PCM is ALSA's null: only the choice reaches it.
    out.append(("device_option", "S16LE", 8000,
                ("kvr", "16.wav", 2, FILE16, ["-d", "pipewire"], "null"), FILE16.tobytes()))
    return out


class Server:
    """dbus-daemon, pipewire and wireplumber of a private home, the FIFO read while they run."""

    def __init__(self, root, plugin_dir, sample_format, rate, default_pcm="pipewire"):
        self.root = root
        if root.exists():
            shutil.rmtree(root)
        home, run, config, state = (root / "home", root / "run", root / "config", root / "state")
        for d in (home, run, config / "pipewire" / "pipewire.conf.d", state):
            d.mkdir(parents=True)
        run.chmod(0o700)
        self.fifo = root / "sink.fifo"
        os.mkfifo(self.fifo)
        self.bus = run / "bus"
        (root / "bus.conf").write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f"<busconfig><type>session</type><listen>unix:path={self.bus}</listen>\n"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "</busconfig>\n")
        (config / "pipewire" / "pipewire.conf.d" / "kvr.conf").write_text(
            f"context.properties = {{ default.clock.rate = {rate} "
            f"default.clock.allowed-rates = [ {rate} ] }}\n"
            "context.modules = [\n"
            "  { name = libpipewire-module-pipe-tunnel\n"
            f"    args = {{ tunnel.mode = sink pipe.filename = \"{self.fifo}\"\n"
            f"             audio.format = {sample_format} audio.rate = {rate} "
            "audio.channels = 1 audio.position = [ MONO ]\n"
            "             stream.props = { node.name = kvr-pipe priority.session = 2000 "
            "priority.driver = 2000 } } }\n"
            "]\n")
        alsa = plugin_dir / "usr" / "share" / "alsa" / "alsa.conf.d" / "50-pipewire.conf"
        libs = plugin_dir / "usr" / "lib" / f"{word_size()}-linux-gnu" / "alsa-lib"
        (home / ".asoundrc").write_text(
            f'pcm_type.pipewire {{ lib "{libs}/libasound_module_pcm_pipewire.so" }}\n'
            f'ctl_type.pipewire {{ lib "{libs}/libasound_module_ctl_pipewire.so" }}\n'
            f"<{alsa}>\n"
            f"pcm.!default {{ type {default_pcm} }}\n")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ALSA_", "PULSE_", "PIPEWIRE_", "KAVRO_AUDIO"))
                    and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(HOME=str(home), XDG_RUNTIME_DIR=str(run), XDG_CONFIG_HOME=str(config),
                        XDG_STATE_HOME=str(state), DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.bus}")
        self.processes = {}
        self.captured = bytearray()
        self.reading = threading.Event()
        self.reader = None

    def _spawn(self, name, argv):
        log = open(self.root / f"{name}.log", "wb")
        self.processes[name] = subprocess.Popen(argv, env=self.env, stdout=log, stderr=log,
                                                stdin=subprocess.DEVNULL)
        log.close()

    def _wait(self, what, test, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if test():
                return
            time.sleep(0.1)
        raise RuntimeError(f"{what} did not come up within {seconds} s")

    def _ask(self, argv):
        try:
            return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                                  timeout=10).stdout
        except subprocess.TimeoutExpired:
            return ""

    def start(self):
        # The FIFO is opened first, so that the sink never finds it without a reader.
        fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.reading.set()
        self.reader = threading.Thread(target=self._read, args=(fd,))
        self.reader.start()
        self._spawn("dbus", ["dbus-daemon", f"--config-file={self.root / 'bus.conf'}",
                             "--nofork", "--nopidfile"])
        self._wait("the private D-Bus", self.bus.exists)
        self._spawn("pipewire", ["pipewire"])
        self._wait("the pipe sink", lambda: "kvr-pipe" in self._ask(["pw-cli", "ls", "Node"]))
        self._spawn("wireplumber", ["wireplumber"])
        # Ready once the session manager has made the pipe the default sink.
        self._wait("wireplumber's default sink",
                   lambda: "kvr-pipe" in self._ask(["pw-metadata", "-n", "default", "0"]))

    def _read(self, fd):
        import select
        try:
            while self.reading.is_set():
                ready, _, _ = select.select([fd], [], [], 0.05)
                if ready:
                    try:
                        data = os.read(fd, 65536)
                    except BlockingIOError:
                        continue
                    if data:
                        self.captured += data
                    else:
                        time.sleep(0.01)  # no writer (yet, or any more)
        finally:
            os.close(fd)

    def kill(self, name, sig=signal.SIGKILL):
        process = self.processes.get(name)
        if process is not None and process.poll() is None:
            process.send_signal(sig)

    def stop(self):
        """Stops the three by their pids, session manager first; returns the capture."""
        for name in ("wireplumber", "pipewire", "dbus"):
            process = self.processes.get(name)
            if process is None:
                continue
            for sig in (signal.SIGTERM, signal.SIGKILL):
                if process.poll() is None:
                    process.send_signal(sig)
                try:
                    process.wait(timeout=10)
                    break
                except subprocess.TimeoutExpired:
                    continue
        if self.reader is not None:
            time.sleep(0.2)
            self.reading.clear()
            self.reader.join()
        return bytes(self.captured)


def word_size():
    with open(KVR, "rb") as f:
        return "i386" if f.read(5)[4:] == b"\x01" else "x86_64"


def run_case(name, sink_format, rate, how, expect, plugin_dir, work):
    default_pcm = how[5] if how[0] == "kvr" and len(how) > 5 else "pipewire"
    server = Server(work / name, plugin_dir, sink_format, rate, default_pcm)
    try:
        server.start()
        if how[0] == "kvr":
            _, file_name, width, data, args = how[:5]
            path = server.root / file_name
            write_wave(path, width, rate, data)
            player = subprocess.run([KVR, "play", *args, str(path)], env=server.env,
                                    capture_output=True, text=True, timeout=120)
        else:
            _, width, block, data = how
            raw = server.root / "play.raw"
            raw.write_bytes(bytes(data))
            player = subprocess.run([PLAYER, str(rate), str(width), str(block), str(raw)],
                                    env=server.env, capture_output=True, text=True, timeout=120)
        time.sleep(0.5)  # the sink's last quantum reaches the FIFO
    finally:
        captured = server.stop()
    if player.returncode != 0 or player.stderr:
        return f"player: exit {player.returncode}, stderr {player.stderr!r}"
    width, silence = (1, b"\x80") if sink_format == "U8" else (2, b"\0")
    got = trim(captured, width, silence)
    if got != expect:
        return (f"captured {len(got)} bytes, played {len(expect)}, first difference at byte "
                f"{first_difference(got, expect)} (of {len(captured)} read)")
    return None


def run_missing_name(plugin_dir, work):
    server = Server(work / "missing_name", plugin_dir, "S16LE", 8000)
    path = server.root / "16.wav"
    write_wave(path, 2, 8000, FILE16)
    try:
        server.start()
        player = subprocess.run([KVR, "play", "-d", "nosuch", str(path)], env=server.env,
                                capture_output=True, text=True, timeout=60)
    finally:
        captured = server.stop()
    want = "kvr play: no audio device could be opened (device 'nosuch' not found)\n"
    if player.returncode != 1 or player.stderr != want:
        return f"exit {player.returncode}, stderr {player.stderr!r}"
    if trim(captured, 2, b"\0"):
        return "the default device played in the missing one's place"
    return None


def run_lost(plugin_dir, work, tool):
    """The server killed 2 s into a 4.8 s playback, by kvr play or by the library's player."""
    server = Server(work / f"lost_device_{tool}", plugin_dir, "S16LE", 8000)
    data = ramp16(38400)
    if tool == "kvr":
        path = server.root / "long.wav"
        write_wave(path, 2, 8000, data)
        argv = [KVR, "play", str(path)]
        pattern = re.escape(f"kvr play: {path}: the audio device was lost after ") + \
            r"(\d+\.\d) s\n"
        scale = 1.0
    else:
        path = server.root / "long.raw"
        path.write_bytes(data.tobytes())
        argv = [PLAYER, "8000", "2", "800", str(path)]
        pattern = re.escape(f"soundserver_player: {path}: lost after ") + r"(\d+) samples\n"
        scale = 1 / 8000
    try:
        server.start()
        started = time.monotonic()
        player = subprocess.Popen(argv, env=server.env, stderr=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, text=True)
        time.sleep(2.0)
        server.kill("pipewire")
        killed = time.monotonic()
        try:
            _, stderr = player.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            player.kill()
            player.communicate()
            return "the player did not return within 30 s of the server's end"
        returned = time.monotonic()
    finally:
        server.stop()
    match = re.fullmatch(pattern, stderr)
    want_exit = 1 if tool == "kvr" else 3
    if player.returncode != want_exit or match is None:
        return f"exit {player.returncode}, stderr {stderr!r}"
    at = float(match.group(1)) * scale
    if not 1.0 <= at <= killed - started + 1:
        return f"lost after {at:.1f} s of sound, killed after {killed - started:.1f} s"
    if returned - killed > 10:
        return f"returned {returned - killed:.1f} s after the server's end"
    return None


def main():
    global KVR, PLAYER
    KVR, PLAYER = sys.argv[1], sys.argv[2]
    plugin_dir, work = pathlib.Path(sys.argv[3]).resolve(), pathlib.Path(sys.argv[4]).resolve()
    missing = [p for p in ("pipewire", "wireplumber", "pw-cli", "pw-metadata", "dbus-daemon")
               if shutil.which(p) is None]
    if missing:
        print(f"{', '.join(missing)} not installed (pipewire, pipewire-bin, wireplumber, "
              "dbus-daemon): playback through PipeWire not tested")
        return SKIP
    plugin = (plugin_dir / "usr" / "lib" / f"{word_size()}-linux-gnu" / "alsa-lib" /
              "libasound_module_pcm_pipewire.so")
    if not plugin.exists():
        print(f"PipeWire's ALSA plugin for {word_size()} is not unpacked at {plugin} "
              "(.ci/run fetches pipewire-alsa): playback through PipeWire not tested")
        return SKIP
    work.mkdir(parents=True, exist_ok=True)
    only = os.environ.get("KVR_SOUNDSERVER_CASE")
    failures = []

    def report(name, problem):
        print(f"{name}: {problem or 'ok'}", flush=True)
        if problem:
            failures.append(name)

    for name, sink_format, rate, how, expect in cases():
        if not only or only == name:
            report(name, run_case(name, sink_format, rate, how, expect, plugin_dir, work))
    if not only or only == "missing_name":
        report("missing_name", run_missing_name(plugin_dir, work))
    for tool in ("kvr", "player"):
        if not only or only == f"lost_device_{tool}":
            report(f"lost_device_{tool}", run_lost(plugin_dir, work, tool))
    if failures:
        print("FAIL:", ", ".join(failures))
    return 1 if failures else 0


KVR = PLAYER = None

if __name__ == "__main__":
    sys.exit(main())
