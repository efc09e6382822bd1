"""read, write, register_files and memory: against Python's wave module and soundfile, and the
failures a caller can provoke."""

import errno
import gc
import os
import pathlib
import subprocess
import sys
import threading
import wave

import numpy as np
import pytest

import kavro
from conftest import SAMPLE


def test_read_matches_soundfile():
    soundfile = pytest.importorskip("soundfile")
    samples, rate = kavro.read(SAMPLE)
    expected, expected_rate = soundfile.read(str(SAMPLE), dtype="int16")
    assert (rate, samples.dtype, samples.shape) == (expected_rate, np.int16, (52725,))
    np.testing.assert_array_equal(samples, expected)


@pytest.mark.parametrize("path", [str(SAMPLE), os.fsencode(SAMPLE), SAMPLE])
def test_read_takes_every_path_form(path):
    samples, rate = kavro.read(path)
    assert (len(samples), rate) == (52725, 11025)


def test_read_window_is_a_slice_of_the_whole():
    whole, rate = kavro.read(SAMPLE)
    part, _ = kavro.read(SAMPLE, 1000, 2000)
    assert abs(len(part) - rate) <= 1
    np.testing.assert_array_equal(part, whole[rate:rate + len(part)])
    assert len(kavro.read(SAMPLE, 2**31 - 1, -1)[0]) == 0  # past the end: nothing, no failure


@pytest.mark.parametrize("samples", [
    [0, 1, -1, 32767, -32768],
    np.array([5, -7, 300], dtype=np.int64),
    np.arange(-1000, 1000, 3, dtype=np.int16)[::2],  # not contiguous
    np.array([0, 255], dtype=np.uint8),
])
def test_write_is_what_wave_reads(tmp_path, samples):
    path = tmp_path / "out.wav"
    kavro.write(path, samples, 16000)
    with wave.open(str(path), "rb") as reader:
        params = reader.getparams()
        frames = np.frombuffer(reader.readframes(params.nframes), dtype="<i2")
    assert (params.nchannels, params.sampwidth, params.framerate) == (1, 2, 16000)
    np.testing.assert_array_equal(frames, np.asarray(samples))
    back, rate = kavro.read(path)
    np.testing.assert_array_equal(back, frames)


def test_write_window(tmp_path):
    path = tmp_path / "w.wav"
    kavro.write(path, np.arange(1000), 1000, 100, 200)
    np.testing.assert_array_equal(kavro.read(path)[0], np.arange(100, 200))


@pytest.mark.parametrize("samples, rate, error", [
    ([0, 32768], 8000, ValueError),
    ([-32769], 8000, ValueError),
    (np.array([np.nan]), 8000, ValueError),  # floats are taken (scaled), but only finite ones
    (np.array([0.5, np.inf]), 8000, ValueError),
    (np.array([1j]), 8000, TypeError),
    (np.zeros((2, 2), np.int16), 8000, ValueError),
    (7, 8000, ValueError),
    (["a"], 8000, TypeError),
    ([1, 2], 0, ValueError),
    ([1, 2], -8000, kavro.KavroError),
    ([1, 2], 2**40, ValueError),
    ([1, 2], 8000.0, TypeError),
])
def test_write_refuses_bad_arguments_and_writes_nothing(tmp_path, samples, rate, error):
    path = tmp_path / "bad.wav"
    with pytest.raises(error):
        kavro.write(path, samples, rate)
    assert not path.exists()


def test_failures_say_what_failed(tmp_path):
    with pytest.raises(kavro.KavroError) as missing:
        kavro.read(tmp_path / "none.wav")
    assert missing.value.errno == errno.ENOENT and "none.wav" in str(missing.value)
    assert isinstance(missing.value, OSError)
    for name in ("none.raw", "none.PCM"):  # headerless names too, not an empty result
        with pytest.raises(kavro.KavroError) as missing:
            kavro.read(tmp_path / name)
        assert missing.value.errno == errno.ENOENT
    (tmp_path / "empty.raw").write_bytes(b"")
    assert len(kavro.read(tmp_path / "empty.raw")[0]) == 0
    text = tmp_path / "notes.wav"
    text.write_bytes(b"RIFF\x10\x00\x00\x00WAVEjunk" + bytes(40))
    with pytest.raises(kavro.KavroError, match="refused"):
        kavro.read(text)
    with pytest.raises(kavro.KavroError):
        kavro.write(tmp_path / "no" / "such" / "dir.wav", [1], 8000)


@pytest.mark.parametrize("args, error", [
    ((b"a\0b",), ValueError),
    ((42,), TypeError),
    ((str(SAMPLE), 2**31), ValueError),
    ((str(SAMPLE), 0, 1.5), TypeError),
])
def test_read_refuses_bad_arguments(args, error):
    with pytest.raises(error):
        kavro.read(*args)


def test_arrays_are_the_library_buffers_and_go_back():
    gc.collect()
    before = kavro.memory_stats()["current"]
    samples, _ = kavro.read(SAMPLE)
    assert not samples.flags.owndata
    assert kavro.memory_stats()["current"] >= before + samples.nbytes
    view = samples[100:200]
    expected = samples[100:200].copy()
    del samples
    gc.collect()
    np.testing.assert_array_equal(view, expected)  # a view keeps the buffer
    assert kavro.memory_stats()["current"] > before
    del view
    gc.collect()
    assert kavro.memory_stats()["current"] == before
    stats = kavro.memory_stats()
    assert set(stats) == {"peak", "local_peak", "current"} and stats["peak"] >= stats["current"]


EXIT_CHECK = """
import atexit, sys
import numpy as np
import kavro

def check():
    same = [np.array_equal(array, copy) for array, copy in zip(arrays, copies)]
    print("same" if all(same) else f"changed {same}")

atexit.register(check)  # before the first array: it runs after anything the package registers
arrays = [kavro.read(sys.argv[1])[0], kavro.ulaw_decode(np.arange(256, dtype=np.uint8)),
          kavro.resample(np.arange(-500, 500, dtype=np.int16), 8000, 16000)]
copies = [array.copy() for array in arrays]
"""


def test_arrays_reachable_at_exit_keep_their_samples():
    result = subprocess.run([sys.executable, "-c", EXIT_CHECK, str(SAMPLE)], capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (0, "same\n", "")


def test_registered_files_are_read_from_memory(sample_bytes, tmp_path):
    with kavro.register_files({"Mem.WAV": sample_bytes, "two.wav": bytes(sample_bytes)}):
        samples, rate = kavro.read("mem.wav")  # names compare without regard to case
        assert (len(samples), rate) == (52725, 11025)
        assert not pathlib.Path("mem.wav").exists()
    with pytest.raises(kavro.KavroError):
        kavro.read("mem.wav")


def test_registration_nests_and_restores(sample_bytes):
    small = sample_bytes[:44 + 200]  # the 44-byte header claims more data than these 200 bytes
    with kavro.register_files({"outer.wav": sample_bytes}):
        with kavro.register_files({"inner.wav": sample_bytes}):
            kavro.read("inner.wav")
            with pytest.raises(kavro.KavroError):
                kavro.read("outer.wav")  # the inner map replaces the outer one
        assert len(kavro.read("outer.wav")[0]) == 52725
        with pytest.raises(kavro.KavroError):
            kavro.read("inner.wav")
        del small


def test_registered_bytes_stay_alive_and_unwritten(sample_bytes):
    with kavro.register_files({"only.wav": bytes(bytearray(sample_bytes))}):  # no other reference
        gc.collect()
        assert len(kavro.read("only.wav")[0]) == 52725
        with pytest.raises(kavro.KavroError):
            kavro.write("only.wav", [1, 2, 3], 8000)  # read-only: refused, nothing changed
    data = bytes(bytearray(sample_bytes))
    with kavro.register_files({"x.wav": data}):
        with pytest.raises(kavro.KavroError):
            kavro.write("X.wav", [9] * 100, 8000)
    assert data == sample_bytes


def test_registration_survives_playback(sample_bytes):
    # Playback makes and drops the thread's audio-out object, which releases the thread's
    # record when nothing else holds it: the registration must stay.
    with kavro.register_files({"m.wav": sample_bytes}):
        kavro.play_file("m.wav")
        kavro.play([1, 2, 3], 8000)
        assert len(kavro.read("m.wav")[0]) == 52725


def test_registration_is_the_calling_threads(sample_bytes):
    seen = []

    def other():
        try:
            kavro.read("t.wav")
            seen.append("read")
        except kavro.KavroError:
            seen.append("refused")

    with kavro.register_files({"t.wav": sample_bytes}):
        worker = threading.Thread(target=other)
        worker.start()
        worker.join()
    assert seen == ["refused"]


@pytest.mark.parametrize("mapping, error", [
    ({"a.wav": "text"}, TypeError),
    ({1: b"x"}, TypeError),
    ({"a\0.wav": b"x"}, ValueError),
    ([("a.wav", b"x")], TypeError),
])
def test_register_refuses_bad_maps(mapping, error):
    with pytest.raises(error):
        with kavro.register_files(mapping):
            pass


def test_play_is_silent_without_a_device(tmp_path):
    samples, rate = kavro.read(SAMPLE)
    kavro.play(samples[:2000], rate)
    kavro.play(np.empty(0, np.int16), rate)
    kavro.play_file(SAMPLE)
    with pytest.raises(kavro.KavroError):
        kavro.play_file(tmp_path / "none.wav")
    with pytest.raises(ValueError):
        kavro.play(samples, 0)


def test_a_registration_made_outside_survives_a_block(sample_bytes):
    # A map registered through the C interface directly, with no use counted on the record.
    from kavro import _library
    table = (_library.MemFileMapping * 2)()
    table[0].flags, table[0].size, table[0].name = 1, len(sample_bytes), b"c.wav"
    table[0].data = _library.ctypes.cast(_library.ctypes.c_char_p(sample_bytes),
                                         _library.ctypes.c_void_p).value
    kavro._lib.KvrMemFileRegister(table)
    try:
        with kavro.register_files({"py.wav": sample_bytes}):
            kavro.read("py.wav")
        assert len(kavro.read("c.wav")[0]) == 52725
    finally:
        kavro._lib.KvrMemFileRegister(None)
