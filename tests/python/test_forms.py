"""The forms read() takes (headerless PCM and mu-law, files in memory), its windows in
milliseconds and in samples, its dtypes, info(), write()'s encodings, and the failures a file
that cannot be read gives: checked against soundfile, wave and the library's own WAV reader."""

import errno
import io
import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np
import pytest

import kavro
from conftest import SAMPLE

RAMP = (np.arange(3000) * 37 % 20000 - 10000).astype(np.int16)


def wav_of(tmp_path, samples, rate, name="w.wav"):
    path = tmp_path / name
    kavro.write(path, samples, rate)
    return path


# ---- headerless files: the same millisecond rule as WAV


WINDOWS = [(0, -1), (500, 1500), (333, 667), (-5, 10), (1999, -1), (2999, 3000), (3000, -1),
           (10, 5), (0, 0), (1, 2)]


@pytest.mark.parametrize("start_ms, end_ms", WINDOWS)
@pytest.mark.parametrize("suffix", [".raw", ".PCM", ".ul", ".mulaw", ".Mu"])
def test_headerless_windows_cut_as_wav_windows_do(tmp_path, suffix, start_ms, end_ms):
    mulaw = suffix.lower() in (".ul", ".mulaw", ".mu")
    codes = kavro.ulaw_encode(RAMP)
    samples = kavro.ulaw_decode(codes) if mulaw else RAMP
    path = tmp_path / f"h{suffix}"
    path.write_bytes(codes.tobytes() if mulaw else RAMP.astype("<i2").tobytes())
    expected, _ = kavro.read(wav_of(tmp_path, samples, 1000), start_ms, end_ms)
    got, rate = kavro.read(path, start_ms, end_ms, rate=1000)
    assert rate == 1000
    np.testing.assert_array_equal(got, expected)


def test_headerless_rate_defaults_to_the_librarys(tmp_path):
    (tmp_path / "a.raw").write_bytes(RAMP.tobytes())
    (tmp_path / "a.ul").write_bytes(bytes(range(256)))
    assert kavro.read(tmp_path / "a.raw")[1] == 11025
    decoded, rate = kavro.read(tmp_path / "a.ul")
    assert rate == 11025
    np.testing.assert_array_equal(decoded, kavro.ulaw_decode(np.arange(256, dtype=np.uint8)))
    with pytest.raises(ValueError):
        kavro.read(SAMPLE, rate=8000)  # a file with a header keeps its own rate


# ---- "to the end" at every rate


@pytest.mark.parametrize("rate, start_ms", [(1499, 1000), (1, 2000), (500, 1), (1500, 1000),
                                            (16000, 50)])
def test_end_minus_one_is_the_end_at_every_rate(tmp_path, rate, start_ms):
    first = rate * start_ms // 1000
    path = wav_of(tmp_path, RAMP, rate)
    np.testing.assert_array_equal(kavro.read(path, start_ms)[0], RAMP[first:])
    np.testing.assert_array_equal(kavro.read(path, start_ms, -7)[0], RAMP[first:])
    raw = tmp_path / "r.raw"
    raw.write_bytes(RAMP.tobytes())
    np.testing.assert_array_equal(kavro.read(raw, start_ms, rate=rate)[0], RAMP[first:])


# ---- files that exist but cannot be read


UNPRIVILEGED_READ = """
import errno, sys
import kavro
try:
    kavro.read(sys.argv[1])
    print("read")
except kavro.KavroError as error:
    print(errno.errorcode.get(error.errno, error.errno))
"""


def read_error_name(path):
    """The errno name read(path) fails with, as a user that is not root (root reads a file of
    mode 0): in this process, or in a child run as nobody."""
    if os.geteuid() != 0:
        try:
            kavro.read(path)
            return "read"
        except kavro.KavroError as error:
            return errno.errorcode.get(error.errno, error.errno)
    result = subprocess.run([sys.executable, "-c", UNPRIVILEGED_READ, str(path)],
                            capture_output=True, text=True, timeout=120, user=65534, group=65534,
                            extra_groups=[])
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.mark.parametrize("name", ["locked.wav", "locked.raw", "locked.pcm", "locked.ul"])
def test_a_file_without_read_permission_is_eacces(name):
    with tempfile.TemporaryDirectory() as folder:  # one that another user may enter
        os.chmod(folder, 0o755)
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(SAMPLE.read_bytes())
        os.chmod(path, 0)
        assert read_error_name(path) == "EACCES"


@pytest.mark.parametrize("name", ["folder.wav", "folder.pcm", "folder.RAW", "folder.mulaw"])
def test_a_folder_is_eisdir(tmp_path, name):
    (tmp_path / name).mkdir()
    with pytest.raises(kavro.KavroError) as failure:
        kavro.read(tmp_path / name)
    assert failure.value.errno == errno.EISDIR and name in str(failure.value)


# ---- windows in samples, dtypes


@pytest.mark.parametrize("start, stop", [(None, None), (100, 200), (None, 10), (52000, None),
                                         (-100, None), (10, -10), (60000, None), (5, 2)])
def test_sample_windows_count_as_soundfile_counts_frames(start, stop):
    soundfile = pytest.importorskip("soundfile")
    expected, _ = soundfile.read(str(SAMPLE), dtype="int16", start=start or 0, stop=stop)
    got, rate = kavro.read(SAMPLE, start=start, stop=stop)
    assert rate == 11025
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("args, kwargs", [((100,), {"start": 1}), ((0, 500), {"stop": 9}),
                                          ((), {"start": 1.5}), ((), {"dtype": "int8"}),
                                          ((), {"start": True})])
def test_bad_windows_and_dtypes_are_refused(args, kwargs):
    with pytest.raises((ValueError, TypeError)):
        kavro.read(SAMPLE, *args, **kwargs)


@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_float_samples_are_soundfiles(dtype):
    soundfile = pytest.importorskip("soundfile")
    expected, _ = soundfile.read(str(SAMPLE), dtype=dtype)
    got, _ = kavro.read(SAMPLE, dtype=dtype)
    assert got.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(got, expected)


# ---- files in memory


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, lambda b: memoryview(b)[::1],
                                  io.BytesIO, lambda b: np.frombuffer(b, np.uint8).data])
def test_contents_read_from_memory(sample_bytes, wrap):
    whole, rate = kavro.read(SAMPLE)
    got, got_rate = kavro.read(wrap(sample_bytes))
    assert got_rate == rate
    np.testing.assert_array_equal(got, whole)
    part, _ = kavro.read(wrap(sample_bytes), 1000, 2000)
    np.testing.assert_array_equal(part, kavro.read(SAMPLE, 1000, 2000)[0])


def test_memory_reads_leave_the_registration_as_it_was(sample_bytes, tmp_path):
    with kavro.register_files({"m.wav": sample_bytes}):
        kavro.read(bytearray(sample_bytes))
        assert len(kavro.read("m.wav")[0]) == 52725
    assert not (tmp_path / "m.wav").exists()
    with pytest.raises(kavro.KavroError):
        kavro.read("m.wav")


@pytest.mark.parametrize("contents, error", [
    (b"RIFF\x10\x00\x00\x00WAVEjunk", kavro.KavroError),  # a cut header
    (bytearray(b"not a wav"), kavro.KavroError),
    (bytearray(), kavro.KavroError),
    (io.StringIO("RIFF"), TypeError),  # text mode
])
def test_bad_contents_in_memory_are_refused(contents, error):
    with pytest.raises(error):
        kavro.read(contents)


def test_a_headerless_file_object_keeps_its_form(tmp_path):
    path = tmp_path / "f.ul"
    path.write_bytes(bytes(range(256)))
    with open(path, "rb") as stream:
        decoded, rate = kavro.read(stream, rate=8000)
    assert rate == 8000
    np.testing.assert_array_equal(decoded, kavro.ulaw_decode(np.arange(256, dtype=np.uint8)))


# ---- write's encodings, info


def wave_chunks(data):
    """The RIFF size and [(chunk id, size, body)] of a WAV file's bytes."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    chunks, at = [], 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunks.append((kind, size, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    assert at == len(data)
    return struct.unpack("<I", data[4:8])[0], chunks


@pytest.mark.parametrize("encoding, tag", [("ulaw", 7), ("alaw", 6)])
@pytest.mark.parametrize("count", [0, 1, 6, 7])
def test_g711_wav_layout(tmp_path, encoding, tag, count):
    samples = RAMP[:count]
    path = tmp_path / "g.wav"
    kavro.write(path, samples, 8000, encoding=encoding)
    data = path.read_bytes()
    riff_size, chunks = wave_chunks(data)
    assert riff_size == len(data) - 8 and len(data) % 2 == 0
    codes = (kavro.ulaw_encode if encoding == "ulaw" else kavro.alaw_encode)(samples)
    assert chunks == [(b"fmt ", 18, struct.pack("<HHIIHHH", tag, 1, 8000, 8000, 1, 8, 0)),
                      (b"fact", 4, struct.pack("<I", count)),
                      (b"data", count, codes.tobytes())]


@pytest.mark.parametrize("encoding, subtype, decode", [
    ("ulaw", "ULAW", kavro.ulaw_decode), ("alaw", "ALAW", kavro.alaw_decode)])
def test_g711_wavs_are_what_soundfile_reads(tmp_path, encoding, subtype, decode):
    soundfile = pytest.importorskip("soundfile")
    path = tmp_path / "g.wav"
    kavro.write(path, RAMP, 16000, encoding=encoding)
    found = soundfile.info(str(path))
    assert (found.samplerate, found.frames, found.channels, found.subtype) == (
        16000, len(RAMP), 1, subtype)
    expected = decode((kavro.ulaw_encode if encoding == "ulaw" else kavro.alaw_encode)(RAMP))
    np.testing.assert_array_equal(soundfile.read(str(path), dtype="int16")[0], expected)
    if encoding == "ulaw":  # the library reads mu-law WAV files, not A-law ones
        np.testing.assert_array_equal(kavro.read(path)[0], expected)


def test_floats_written_are_scaled_back_and_clipped(tmp_path):
    path = tmp_path / "f.wav"
    kavro.write(path, np.array([0.0, 0.5, -0.5, 1.0, -1.0, 2.0, -3.0, 1 / 32768]), 8000)
    np.testing.assert_array_equal(kavro.read(path)[0],
                                  [0, 16384, -16384, 32767, -32768, 32767, -32768, 1])
    floats, _ = kavro.read(SAMPLE, dtype="float32")
    kavro.write(path, floats, 11025)
    np.testing.assert_array_equal(kavro.read(path)[0], kavro.read(SAMPLE)[0])


def test_write_window_with_g711(tmp_path):
    path = tmp_path / "w.wav"
    kavro.write(path, RAMP, 1000, 100, 200, encoding="ulaw")
    np.testing.assert_array_equal(kavro.read(path)[0],
                                  kavro.ulaw_decode(kavro.ulaw_encode(RAMP[100:200])))


@pytest.mark.parametrize("encoding", ["pcm16", "ulaw", "alaw"])
def test_write_refuses_and_writes_nothing(tmp_path, sample_bytes, encoding):
    with pytest.raises(ValueError):
        kavro.write(tmp_path / "x.wav", RAMP, 8000, encoding="gsm")
    assert not (tmp_path / "x.wav").exists()
    with pytest.raises(kavro.KavroError) as failure:
        kavro.write(tmp_path / "no" / "x.wav", RAMP, 8000, encoding=encoding)
    assert failure.value.errno == errno.ENOENT
    with kavro.register_files({"reg.wav": sample_bytes}):
        with pytest.raises(kavro.KavroError) as failure:
            kavro.write("REG.wav", RAMP, 8000, encoding=encoding)
        assert failure.value.errno == errno.EROFS
        assert len(kavro.read("reg.wav")[0]) == 52725
    assert not os.path.exists("reg.wav") and not os.path.exists("REG.wav")


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full on this system")
@pytest.mark.parametrize("encoding", ["pcm16", "ulaw", "alaw"])
def test_a_full_disk_is_enospc_for_every_encoding(encoding):
    with pytest.raises(kavro.KavroError) as failure:
        kavro.write("/dev/full", RAMP, 8000, encoding=encoding)
    assert failure.value.errno == errno.ENOSPC


def test_info_agrees_with_wave_and_soundfile(tmp_path):
    soundfile = pytest.importorskip("soundfile")
    files = {"pcm16": wav_of(tmp_path, RAMP, 22050)}
    for encoding in ("ulaw", "alaw"):
        files[encoding] = tmp_path / f"{encoding}.wav"
        kavro.write(files[encoding], RAMP, 8000, encoding=encoding)
    files["stereo"] = tmp_path / "stereo.wav"
    with wave.open(str(files["stereo"]), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(np.zeros(200, np.int16).tobytes())
    files["flac"] = tmp_path / "x.flac"
    soundfile.write(str(files["flac"]), RAMP, 48000, subtype="PCM_16")
    expected = {"pcm16": ("Signed Integer PCM", 16, True), "ulaw": ("u-law", 8, True),
                "alaw": ("A-law", 8, False), "stereo": ("Signed Integer PCM", 16, False),
                "flac": ("FLAC", 16, False)}  # soxi's words for a FLAC file
    for key, path in files.items():
        found, theirs = kavro.info(path), soundfile.info(str(path))
        assert (found.rate, found.frames, found.channels) == (
            theirs.samplerate, theirs.frames, theirs.channels), key
        assert (found.encoding, found.bits, found.readable) == expected[key], key
        assert found.duration == pytest.approx(theirs.duration)
    with pytest.raises(AttributeError):
        kavro.info(SAMPLE).rate = 1  # frozen


@pytest.mark.parametrize("subtype, channels", [("IMA_ADPCM", 1), ("IMA_ADPCM", 2),
                                               ("MS_ADPCM", 1), ("MS_ADPCM", 2), ("GSM610", 1)])
def test_info_counts_the_frames_of_block_codings_as_soundfile_does(subtype, channels):
    soundfile = pytest.importorskip("soundfile")
    stream = io.BytesIO()
    soundfile.write(stream, np.tile(RAMP[:, None], channels), 8000, subtype=subtype, format="WAV")
    found, theirs = kavro.info(stream.getvalue()), soundfile.info(io.BytesIO(stream.getvalue()))
    assert (found.frames, found.channels, found.rate) == (theirs.frames, channels, 8000)
    assert found.frames >= len(RAMP) and found.duration == pytest.approx(theirs.duration)


def test_info_counts_blocks_present_not_claimed():
    # IMA ADPCM, 256-byte blocks of 505 frames; the data chunk claims 100 blocks and holds 2.5.
    fmt = struct.pack("<HHIIHHHH", 0x11, 1, 8000, 4055, 256, 4, 2, 505)
    body = (b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
            struct.pack("<I", 25600) + bytes(640))
    found = kavro.info(b"RIFF" + struct.pack("<I", len(body)) + body)
    assert (found.encoding, found.bits, found.frames) == ("IMA ADPCM", 4, 3 * 505)


def test_info_of_other_files_in_memory_is_soundfiles(tmp_path):
    soundfile = pytest.importorskip("soundfile")
    path = tmp_path / "x.flac"
    soundfile.write(str(path), RAMP, 48000, subtype="PCM_24")
    on_disk = kavro.info(path)
    assert (on_disk.encoding, on_disk.bits, on_disk.frames) == ("FLAC", 24, len(RAMP))
    data = path.read_bytes()
    with open(path, "rb") as stream:
        assert kavro.info(stream) == on_disk
    assert kavro.info(bytearray(data)) == kavro.info(memoryview(data)) == on_disk
    with kavro.register_files({"m.flac": data}):
        assert kavro.info("m.flac") == on_disk
    with pytest.raises(kavro.KavroError) as failure:
        kavro.info(bytearray(b"neither a WAV file nor another"))
    assert failure.value.errno == errno.EINVAL


def test_info_of_headerless_memory_and_bad_files(tmp_path, sample_bytes):
    (tmp_path / "h.pcm").write_bytes(bytes(1000))
    (tmp_path / "h.ul").write_bytes(bytes(1000))
    assert kavro.info(tmp_path / "h.pcm") == kavro.Info(11025, 500, 500 / 11025,
                                                        "Signed Integer PCM", 16, 1, True)
    assert kavro.info(tmp_path / "h.ul", rate=8000) == kavro.Info(8000, 1000, 0.125, "u-law", 8,
                                                                  1, True)
    assert kavro.info(bytearray(sample_bytes)) == kavro.info(SAMPLE)
    with kavro.register_files({"m.wav": sample_bytes}):
        assert kavro.info("m.wav") == kavro.info(SAMPLE)
    for name, contents, code in [("none.wav", None, errno.ENOENT),
                                 ("cut.wav", sample_bytes[:30], errno.EINVAL),
                                 ("text.txt", b"hello", errno.EINVAL)]:
        if contents is not None:
            (tmp_path / name).write_bytes(contents)
        with pytest.raises(kavro.KavroError) as failure:
            kavro.info(tmp_path / name)
        assert failure.value.errno == code, name


# ---- small files read whole by the package, parsed by the library from memory


def library_read_by_path(path, start_ms=0, end_ms=-1):
    """SpeechRead's own result for a disk path: (samples, rate) or None when refused."""
    import ctypes

    from kavro import _library
    samples, rate = _library.c_int16_p(), ctypes.c_int32()
    count = kavro._lib.SpeechRead(os.fsencode(path), start_ms, end_ms, ctypes.byref(samples),
                                  ctypes.byref(rate), None)
    address = ctypes.cast(samples, ctypes.c_void_p).value
    try:
        if count < 0:
            return None
        return np.ctypeslib.as_array(samples, (count,)).copy() if count else np.empty(0), rate.value
    finally:
        kavro._lib.Deallocate(address)


def crafted_wavs(sample_bytes):
    head, data = sample_bytes[:44], sample_bytes[44:44 + 4000]
    streamed = bytearray(head + data)
    streamed[40:44] = b"\xff\xff\xff\xff"  # a data size that is no count
    odd = bytearray(head + data + b"\x01")
    odd[40:44] = struct.pack("<I", len(data) + 1)
    return {"cut.wav": head + data[:999], "streamed.wav": bytes(streamed), "odd.wav": bytes(odd),
            "header_only.wav": head, "seven.wav": head[:7], "empty.wav": b""}


@pytest.mark.parametrize("package_reads_whole", [True, False])
@pytest.mark.parametrize("window", [(0, -1), (10, 200), (100, -1)])
def test_small_files_read_as_the_library_reads_them_by_path(tmp_path, sample_bytes, window,
                                                            package_reads_whole, monkeypatch):
    if not package_reads_whole:  # as on a system without readv: the library reads the disk
        monkeypatch.setattr(kavro, "_READV", None)
    corpus = sorted((SAMPLE.parents[1] / "fuzz" / "corpus" / "riff_read").glob("*.wav"))
    paths = list(corpus)
    for name, contents in crafted_wavs(sample_bytes).items():
        (tmp_path / name).write_bytes(contents)
        paths.append(tmp_path / name)
    big = tmp_path / "big.wav"  # more than the package reads whole itself
    kavro.write(big, np.arange(200_000) % 3000 - 1500, 8000)
    paths += [big, SAMPLE]
    for path in paths:
        expected = library_read_by_path(path, *window)
        if expected is None:
            with pytest.raises(kavro.KavroError) as failure:
                kavro.read(path, *window)
            assert failure.value.errno == errno.EINVAL, path
            continue
        got, rate = kavro.read(str(path), *window)
        assert rate == expected[1], path
        np.testing.assert_array_equal(got, expected[0], err_msg=str(path))


def test_a_map_registered_from_c_comes_before_the_disk(tmp_path, sample_bytes, monkeypatch):
    import ctypes

    from kavro import _library
    monkeypatch.chdir(tmp_path)
    kavro.write("both.wav", [1, 2, 3], 8000)  # on disk too, but the map's file is read
    table = (_library.MemFileMapping * 2)()
    table[0].flags, table[0].size, table[0].name = 1, len(sample_bytes), b"both.wav"
    table[0].data = ctypes.cast(ctypes.c_char_p(sample_bytes), ctypes.c_void_p).value
    kavro._lib.KvrMemFileRegister(table)
    try:
        assert len(kavro.read("both.wav")[0]) == 52725
    finally:
        kavro._lib.KvrMemFileRegister(None)
    assert len(kavro.read("both.wav")[0]) == 3
