"""kavro: KavroCommon40's speech-file reading and writing, G.711 codecs, gain, resampling,
playback and memory files on numpy arrays, through the shared library.

Samples are numpy int16 arrays (float32/float64 on request), G.711 codes uint8 arrays. Buffers
the library hands out (read, resample, ulaw_decode) become arrays without a copy and go back to
the library once no array reaches them (never earlier, interpreter exit included). Failures
raise KavroError, a subclass of OSError, with the system's errno where the system refused; bad
arguments ValueError/TypeError.
"""

from __future__ import annotations

import contextlib
import ctypes
import dataclasses
import errno
import io
import os
import stat
import threading
from typing import Dict, Iterator, Mapping, Optional, Tuple, Union

import numpy as np

from . import _files, _library, _wave

try:
    from ._version import __version__
except ImportError:  # used from the source tree, not built or installed
    __version__ = "0+unknown"

__all__ = [
    "KavroError", "Info", "info", "read", "write", "ulaw_decode", "ulaw_encode", "alaw_decode",
    "alaw_encode", "gain", "resample", "play", "play_file", "devices", "register_files",
    "memory_stats", "__version__",
]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_lib = _library.load()
_INT32_MAX = 2**31 - 1
_INT32_MIN = -(2**31)


class KavroError(OSError):
    """A call the library refused or could not complete (a missing or refused file, a bad rate,
    exhausted memory)."""


class _RateError(KavroError, ValueError):
    """A sample rate the library cannot use; also a ValueError, as numpy users expect."""


# ---- argument checks


def _path(path: PathArg) -> bytes:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path must be str, bytes or os.PathLike, not {type(path).__name__}")
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise ValueError("path holds a NUL character")
    return raw


def _int32(value: int, what: str) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    if not _INT32_MIN <= int(value) <= _INT32_MAX:
        raise ValueError(f"{what} {value} is outside the 32-bit range")
    return int(value)


def _rate(value: int, what: str) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    if not 0 < int(value) <= _INT32_MAX:
        raise _RateError(errno.EINVAL, f"bad {what} {value}: a rate is 1 to {_INT32_MAX} Hz")
    return int(value)


def _integers(values: object, dtype: type, what: str) -> np.ndarray:
    """values as a one-dimensional contiguous array of dtype, refusing values it cannot hold."""
    if isinstance(values, (bytes, bytearray, memoryview)) and dtype is np.uint8:
        array = np.frombuffer(values, dtype=np.uint8)
    else:
        array = np.asarray(values)
    if array.ndim != 1:
        if array.ndim == 0:
            raise ValueError(f"{what} must be a one-dimensional array, not a scalar")
        raise ValueError(f"{what} must be one-dimensional, not of shape {array.shape}")
    if array.size == 0:
        return np.empty(0, dtype=dtype)
    if array.dtype == dtype:
        return np.ascontiguousarray(array)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{what} must hold integers, not {array.dtype}")
    info = np.iinfo(dtype)
    low, high = array.min(), array.max()
    if low < info.min or high > info.max:
        bad = low if low < info.min else high
        raise ValueError(f"{what} holds {bad}, outside {info.min}..{info.max} of {np.dtype(dtype)}")
    if array.size > _INT32_MAX:
        raise ValueError(f"{what}: {array.size} values are more than the library takes")
    return array.astype(dtype)


def _count(array: np.ndarray, what: str) -> int:
    if array.size > _INT32_MAX:
        raise ValueError(f"{what}: {array.size} values are more than the library takes")
    return int(array.size)


# ---- buffers the library hands out


class _Buffer:
    """count int16 samples the library allocated, seen by numpy through the array interface.
    The arrays over it hold it; it goes back with Deallocate when the last of them goes, and
    never earlier: at interpreter exit one still reachable is left to the process."""

    __slots__ = ("__array_interface__", "_address")

    def __init__(self, address: int, count: int) -> None:
        self._address = address
        self.__array_interface__ = {"data": (address, False), "shape": (count,),
                                    "typestr": "<i2", "version": 3}

    def __del__(self, _free=_lib.Deallocate) -> None:  # bound now: module globals may be gone
        _free(getattr(self, "_address", None))


def _adopt(address: Optional[int], count: int) -> np.ndarray:
    """An int16 array over count samples the library allocated at address (which it takes)."""
    if not address:
        return np.empty(0, dtype=np.int16)
    if count <= 0:
        _lib.Deallocate(address)
        return np.empty(0, dtype=np.int16)
    return np.asarray(_Buffer(address, count))


def _int16_pointer(array: np.ndarray) -> "ctypes._Pointer[ctypes.c_int16]":
    return array.ctypes.data_as(_library.c_int16_p)


# ---- reading

_HEADERLESS_PCM = (b".raw", b".pcm")
_HEADERLESS_ULAW = (b".ul", b".mulaw", b".mu")
_RAW_RATE = 11025  # the rate the library gives headerless files
_MEMORY_NAME = b"\x7fkavro-memory"  # a private entry's name: no disk path or registration
_DTYPES = {"int16": np.int16, "float32": np.float32, "float64": np.float64}


def _form(raw: bytes) -> str:
    """"pcm" or "ulaw" for the headerless names the tool reads, else "file" (the library's
    reader decides)."""
    low = raw[-6:].lower()
    if low.endswith(_HEADERLESS_PCM):
        return "pcm"
    if low.endswith(_HEADERLESS_ULAW):
        return "ulaw"
    return "file"


def _is_wave_bytes(data: bytes) -> bool:
    return len(data) >= 12 and data[:4] == b"RIFF" and data[8:12] == b"WAVE"


def _source(source: object) -> Tuple[bytes, Optional[_files.Block], bool, str]:
    """(name to read, block to register for the call, whether a failure is the disk's to
    explain, name to show). A path reads through the innermost open register_files block;
    bytes holding a RIFF WAVE file, a bytearray, a memoryview or a binary file object are read
    from memory on their own (under a private name that keeps a headerless file object's
    form)."""
    data: object = None
    suffix = b".wav"
    if isinstance(source, bytes) and _is_wave_bytes(source):
        data = source
    elif isinstance(source, (bytearray, memoryview)):
        data = source
    elif not isinstance(source, (str, bytes, os.PathLike)) and hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("a file object to read must be opened in binary mode: its read() "
                            f"gave {type(data).__name__}")
        name = getattr(source, "name", None)
        form = _form(os.fsencode(name)) if isinstance(name, (str, bytes)) else "file"
        suffix = {"pcm": b".raw", "ulaw": b".ul"}.get(form, b".wav")
    if data is not None:
        raw = _MEMORY_NAME + suffix
        return raw, _files.memory_block(data, raw), False, "<memory>"
    raw = _path(source)  # type: ignore[arg-type]
    block = _files.innermost()
    return raw, block, block is None or raw.lower() not in block.names, os.fsdecode(raw)


def _read_error(raw: bytes, on_disk: bool, shown: str) -> KavroError:
    """The error for a file the library would not read: the system's own reason when the disk
    file cannot be opened or read (ENOENT, EACCES, EISDIR), else a refusal of its contents."""
    if on_disk:
        try:
            with open(raw, "rb") as probe:
                probe.read(1)
        except OSError as error:
            return KavroError(error.errno, error.strerror or "cannot read the file", shown)
    return KavroError(errno.EINVAL, "refused: not a readable speech file, or a bad window", shown)


def _window_end(start_ms: int, end_ms: int) -> int:
    """The end the library is given: a negative end means "to the end" at every rate (the
    reader rounds -1 ms to sample 0 below 1500 Hz, which would keep nothing)."""
    if end_ms >= 0 or start_ms == 0 and end_ms == -1:
        return end_ms
    return _INT32_MAX


def _cut_ms(samples: np.ndarray, rate: int, start_ms: int, end_ms: int) -> np.ndarray:
    """The reader's millisecond window on samples read whole: from start_ms (truncated) to
    end_ms (rounded), a negative end meaning the end."""
    if start_ms == 0 and end_ms < 0:
        return samples
    n = len(samples)
    first = max(0, rate * start_ms // 1000) if start_ms >= 0 else 0
    last = n if end_ms < 0 else min(n, (rate * end_ms + 500) // 1000)
    if first >= last:
        return samples[:0].copy()
    return samples[first:last].copy()


class _Scratch(threading.local):
    """A thread's buffer for small files read whole, and the one-entry table over it."""

    SIZE = 256 * 1024  # bigger files go through the library's own disk reading

    def __init__(self) -> None:
        self.buffer = bytearray(self.SIZE)
        holder = (ctypes.c_char * self.SIZE).from_buffer(self.buffer)
        self.table = (_library.MemFileMapping * 2)()
        self.entry = self.table[0]
        self.entry.flags = 1  # KVR_MF_STATIC
        self.entry.name = _MEMORY_NAME + b".wav"
        self.entry.data = ctypes.addressof(holder)
        self.holder = holder
        self.samples = ctypes.c_void_p()
        self.rate = ctypes.c_int32()
        self.busy = False


_scratch = _Scratch()
_COMMON_MAP = _library.GlobalCommon.memFileMap.offset
_READV = getattr(os, "readv", None)
_OPEN_FLAGS = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)


def _small_disk_file(raw: bytes, shown: str, start_ms: int,
                     end_ms: int) -> Optional[Tuple[np.ndarray, int]]:
    """A regular disk file of at most _Scratch.SIZE bytes read with one open, fstat, read and
    close, then parsed by the library's own reader from memory: its stdio path asks the system
    about a dozen more times a file, which dominates for many small files. None where the
    library is to read the file itself (a map registered from C on this thread, a big or
    special file, a buffer already in use on this thread)."""
    if _READV is None:  # Windows: the library reads the file
        return None
    common = _lib.GetGlobalCommonPtr()
    if not common or ctypes.c_void_p.from_address(common + _COMMON_MAP).value:
        return None
    scratch = _scratch
    if scratch.busy:
        return None
    try:
        fd = os.open(raw, _OPEN_FLAGS)
    except OSError as error:
        raise KavroError(error.errno, error.strerror or "cannot open the file", shown) from None
    scratch.busy = True
    try:
        try:
            status = os.fstat(fd)
            if not stat.S_ISREG(status.st_mode) or status.st_size > _Scratch.SIZE:
                return None
            got = _READV(fd, (scratch.buffer,))
        finally:
            os.close(fd)
        if got != status.st_size:  # changed while read: the library reads it as it is now
            return None
        scratch.entry.size = got
        stream = _lib.MemFileOpenPrivate(scratch.table, scratch.entry.name, b"rb")
        if not stream:
            raise KavroError(errno.ENOMEM, "no memory for a stream", shown)
        count = _lib.SpeechReadFP(stream, start_ms, end_ms, ctypes.byref(scratch.samples),
                                  ctypes.byref(scratch.rate), None)
        address, rate = scratch.samples.value, scratch.rate.value
    except OSError as error:
        if isinstance(error, KavroError):
            raise
        raise KavroError(error.errno, error.strerror or "cannot read the file", shown) from None
    finally:
        scratch.busy = False
    if count < 0:
        _lib.Deallocate(address)
        raise KavroError(errno.EINVAL, "refused: not a readable speech file, or a bad window",
                         shown)
    return _adopt(address, count), rate


def _read_samples(raw: bytes, block: Optional[_files.Block], on_disk: bool, shown: str,
                  start_ms: int, end_ms: int) -> Tuple[np.ndarray, int, bool]:
    """(samples, rate, headerless) as the library reads them."""
    form = _form(raw)
    if form == "ulaw":
        size = ctypes.c_uint32(0)
        buffer = _files.registered_call(block, _lib.ReadRawFile, raw, ctypes.byref(size))
        if not buffer:
            raise _read_error(raw, on_disk, shown)
        try:
            count = size.value - 1  # the library adds one byte 0 after the file
            decoded = _lib.ulawTolinearbuf(buffer, count, None) if count > 0 else None
            if count > 0 and not decoded:
                raise KavroError(errno.ENOMEM, f"no memory to decode {count} codes", shown)
        finally:
            _lib.Deallocate(buffer)
        address = ctypes.cast(decoded, ctypes.c_void_p).value if decoded else None
        return _adopt(address, count), _RAW_RATE, True
    end = _window_end(start_ms, end_ms)
    if block is None and form == "file":
        done = _small_disk_file(raw, shown, start_ms, end)
        if done is not None:
            return done[0], done[1], False
    samples = _library.c_int16_p()
    rate = ctypes.c_int32(0)
    count = _files.registered_call(block, _lib.SpeechRead, raw, start_ms, end,
                                   ctypes.byref(samples), ctypes.byref(rate), None)
    address = ctypes.cast(samples, ctypes.c_void_p).value
    if count < 0:
        _lib.Deallocate(address)
        raise _read_error(raw, on_disk, shown)
    if form == "pcm" and not address:
        # The library reads an unreadable headerless file as no samples; here it is a failure.
        raise _read_error(raw, on_disk, shown)
    return _adopt(address, count), int(rate.value), form == "pcm"


def read(path: PathArg, start_ms: int = 0, end_ms: int = -1, *, start: Optional[int] = None,
         stop: Optional[int] = None, dtype: str = "int16",
         rate: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """Reads a speech file.

    A RIFF WAVE file (mono 8- or 16-bit PCM, or 8-bit mu-law), headerless 16-bit PCM named
    ``.raw`` or ``.pcm``, or headerless mu-law named ``.ul``, ``.mulaw`` or ``.mu``; from disk,
    from the innermost open :func:`register_files` block of the caller's context, or from
    memory: bytes holding a RIFF WAVE file, a bytearray, a memoryview or a binary file object
    (other bytes are a path).

    Parameters
    ----------
    path : str, bytes, os.PathLike, bytearray, memoryview or binary file object
        The file, or its contents.
    start_ms, end_ms : int
        A window in milliseconds: the samples from start_ms (truncated) to end_ms (rounded).
        0 and -1 read the whole file; a negative end_ms means "to the end" at every rate.
    start, stop : int, optional
        A window in samples instead, as Python slices count (negative from the end).
    dtype : {"int16", "float32", "float64"}
        The samples' type; floats are scaled by 1/32768.
    rate : int, optional
        The rate of a headerless file (it keeps none); 11025 Hz when not given.

    Returns
    -------
    samples : numpy.ndarray
        One-dimensional, of dtype.
    rate : int
        Samples per second.

    Raises
    ------
    KavroError
        The file is missing or cannot be read (errno ENOENT, EACCES, EISDIR, ...), or its
        contents are refused (EINVAL).
    ValueError
        A bad window, both kinds of window at once, a rate given for a file with a header, an
        unknown dtype, or contents too large for a memory file.
    TypeError
        An argument of the wrong type.
    """
    if (type(path) is str and type(start_ms) is int and start_ms == 0 and end_ms == -1 and
            type(end_ms) is int and start is None and stop is None and rate is None and
            dtype == "int16" and _files.no_block()):
        # The common call, many times over a corpus: a whole disk file, as it is.
        raw = os.fsencode(path)
        if b"\0" not in raw and _form(raw) == "file":
            done = _small_disk_file(raw, path, 0, -1)
            if done is not None:
                return done
    start_ms, end_ms = _int32(start_ms, "start_ms"), _int32(end_ms, "end_ms")
    samples_window = start is not None or stop is not None
    if samples_window and (start_ms != 0 or end_ms != -1):
        raise ValueError("give a window in samples (start, stop) or in milliseconds "
                         "(start_ms, end_ms), not both")
    if dtype not in _DTYPES:
        raise ValueError(f"dtype must be one of {', '.join(_DTYPES)}, not {dtype!r}")
    for value, what in ((start, "start"), (stop, "stop")):
        if value is not None and (isinstance(value, (bool, np.bool_)) or
                                  not isinstance(value, (int, np.integer))):
            raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    headerless_rate = None if rate is None else _rate(rate, "rate")
    raw, block, on_disk, shown = _source(path)
    if _form(raw) == "file" and headerless_rate is not None:
        raise ValueError("rate= is for headerless files; this one keeps its own rate")
    samples, got_rate, headerless = _read_samples(raw, block, on_disk, shown, start_ms, end_ms)
    if headerless:
        got_rate = headerless_rate or got_rate
        samples = _cut_ms(samples, got_rate, start_ms, end_ms)
    if samples_window:
        samples = samples[start:stop]
    if dtype != "int16":
        samples = samples.astype(_DTYPES[dtype]) / _DTYPES[dtype](32768)
    return samples, got_rate


@dataclasses.dataclass(frozen=True)
class Info:
    """What :func:`info` found in a file's header."""

    rate: int  #: samples per second
    frames: int  #: samples of each channel
    duration: float  #: seconds
    encoding: str  #: soxi's word: "Signed Integer PCM", "u-law", "A-law", ...
    bits: int  #: bits per sample (0 where the encoding has no fixed width)
    channels: int
    readable: bool  #: whether read() takes the file as it is


# soundfile's subtypes in soxi's words, with their bits.
_SUBTYPES = {
    "PCM_S8": ("Signed Integer PCM", 8), "PCM_U8": ("Unsigned Integer PCM", 8),
    "PCM_16": ("Signed Integer PCM", 16), "PCM_24": ("Signed Integer PCM", 24),
    "PCM_32": ("Signed Integer PCM", 32), "FLOAT": ("Floating Point PCM", 32),
    "DOUBLE": ("Floating Point PCM", 64), "ULAW": ("u-law", 8), "ALAW": ("A-law", 8),
    "IMA_ADPCM": ("IMA ADPCM", 4), "MS_ADPCM": ("MS ADPCM", 4), "GSM610": ("GSM", 0),
    "VORBIS": ("Vorbis", 0), "OPUS": ("Opus", 0), "FLAC": ("FLAC", 0),
    "MPEG_LAYER_III": ("MPEG audio (layer I, II or III)", 0),
}


def _headerless_info(raw: bytes, size: int, rate: Optional[int]) -> Info:
    bits = 16 if _form(raw) == "pcm" else 8
    frames = size // (bits // 8)
    used = rate or _RAW_RATE
    return Info(used, frames, frames / used, "Signed Integer PCM" if bits == 16 else "u-law",
                bits, 1, True)


def _wave_info(stream: "io.BufferedIOBase", size: int, shown: str) -> Info:
    try:
        tag, channels, rate, bits, frames = _wave.read_header(stream, size)  # type: ignore
    except _wave.HeaderError as error:
        raise KavroError(errno.EINVAL, f"not a WAV file the package reads: {error}",
                         shown) from None
    return Info(rate, frames, frames / rate if rate > 0 else 0.0, _wave.encoding(tag, bits), bits,
                channels, _wave.library_reads(tag, channels, rate, bits))


def _soundfile_info(target: object, shown: str) -> Info:
    """Info of a file that is no WAV file, by soundfile: target is its path or its contents in a
    BytesIO."""
    try:
        import soundfile
    except ImportError:
        raise KavroError(errno.EINVAL, "not a WAV file, and soundfile (python3-soundfile), "
                         "which describes other files, is not installed", shown) from None
    try:
        found = soundfile.info(target)
    except Exception as error:  # soundfile raises its own LibsndfileError (a RuntimeError)
        raise KavroError(errno.EINVAL, f"not a file soundfile knows: {error}", shown) from None
    encoding, bits = _SUBTYPES.get(found.subtype, (found.subtype_info, 0))
    if found.format == "FLAC":  # soxi names the coding, and gives the width it decodes to
        encoding = "FLAC"
    return Info(int(found.samplerate), int(found.frames), float(found.duration), encoding, bits,
                int(found.channels), False)


def _info_of_bytes(data: bytes, shown: str, raw: bytes, rate: Optional[int]) -> Info:
    if _form(raw) != "file":
        return _headerless_info(raw, len(data), rate)
    if not _is_wave_bytes(data):
        return _soundfile_info(io.BytesIO(data), shown)
    return _wave_info(io.BytesIO(data), len(data), shown)


def info(path: PathArg, *, rate: Optional[int] = None) -> Info:
    """Describes a speech file from its header, without reading its samples.

    WAV files and the headerless forms (``.raw``, ``.pcm``, ``.ul``, ``.mulaw``, ``.mu``) are
    described by the package itself; other files (FLAC, Ogg, ...) through ``soundfile`` when it
    is installed.

    Parameters
    ----------
    path : str, bytes, os.PathLike, bytearray, memoryview or binary file object
        The file or its contents, as :func:`read` takes them; registered memory files too.
    rate : int, optional
        The rate of a headerless file; 11025 Hz when not given.

    Returns
    -------
    Info
        rate, frames, duration (seconds), encoding (soxi's word), bits, channels, and whether
        :func:`read` takes the file as it is.

    Raises
    ------
    KavroError
        The file is missing or cannot be read (the system's errno), or is neither a WAV file
        nor a headerless form and ``soundfile`` is not installed or does not know it (EINVAL).
    TypeError, ValueError
        A bad argument.
    """
    used_rate = None if rate is None else _rate(rate, "rate")
    raw, block, on_disk, shown = _source(path)
    if block is not None and raw.lower() in block.names:
        size = ctypes.c_uint32(0)
        buffer = _files.registered_call(block, _lib.ReadRawFile, raw, ctypes.byref(size))
        if not buffer:
            raise _read_error(raw, False, shown)
        try:
            data = ctypes.string_at(buffer, size.value - 1)
        finally:
            _lib.Deallocate(buffer)
        return _info_of_bytes(data, shown, raw, used_rate)
    if not on_disk:  # contents given in memory: the block's one entry
        entry = block.table[0]  # type: ignore[union-attr]
        return _info_of_bytes(ctypes.string_at(entry.data, entry.size) if entry.size else b"",
                              shown, raw, used_rate)
    try:
        with open(raw, "rb") as stream:
            size = os.fstat(stream.fileno()).st_size
            head = stream.read(12)  # also what tells a folder (EISDIR) from a file
            if _form(raw) != "file":
                return _headerless_info(raw, size, used_rate)
            if _is_wave_bytes(head):
                stream.seek(0)
                return _wave_info(stream, size, shown)
    except OSError as error:
        if isinstance(error, KavroError):
            raise
        raise KavroError(error.errno, error.strerror or "cannot read the file", shown) from None
    return _soundfile_info(os.fsdecode(raw), shown)


_ENCODINGS = {"pcm16": None, "ulaw": _wave.TAG_MULAW, "alaw": _wave.TAG_ALAW}


def _samples_to_write(samples: object) -> np.ndarray:
    """int16 samples from integers within int16, or from floats scaled by 32768 and clipped
    (the scale read(..., dtype="float32") gives)."""
    array = np.asarray(samples)
    if array.dtype.kind == "f" and array.ndim == 1:
        if not np.all(np.isfinite(array)):
            raise ValueError("samples hold a value that is not a finite number")
        scaled = np.clip(np.rint(array.astype(np.float64) * 32768.0), -32768, 32767)
        return scaled.astype(np.int16)
    return _integers(samples, np.int16, "samples")


def _write_error(raw: bytes, error: int) -> KavroError:
    """The error for a file the library could not write: the system's reason (error) where the
    library left one, else the folder's own where it is missing or refuses new files, else an
    input/output error."""
    if error:
        return KavroError(error, os.strerror(error), os.fsdecode(raw))
    folder = os.path.dirname(raw) or b"."
    if not os.path.isdir(folder):
        return KavroError(errno.ENOENT, "no such folder", os.fsdecode(raw))
    if not os.access(folder, os.W_OK) or (os.path.exists(raw) and not os.access(raw, os.W_OK)):
        return KavroError(errno.EACCES, "permission denied", os.fsdecode(raw))
    return KavroError(errno.EIO, "cannot write the speech file", os.fsdecode(raw))


def write(path: PathArg, samples: object, rate: int, start_ms: int = -1, end_ms: int = -1,
          encoding: str = "pcm16") -> None:
    """Writes a mono RIFF WAVE file.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to write (replaced when it exists).
    samples : array_like
        One-dimensional: integers within int16, or floats scaled by 32768 and clipped (the
        scale of ``read(..., dtype="float32")``).
    rate : int
        Samples per second, 1 to 2**31 - 1.
    start_ms, end_ms : int
        Keep only the samples from start_ms to end_ms (both truncated); a negative time means
        the start or the end.
    encoding : {"pcm16", "ulaw", "alaw"}
        16-bit PCM, or 8-bit G.711 mu-law (format tag 7) or A-law (format tag 6) with a fact
        chunk, coded by the library's own encoders.

    Returns
    -------
    None

    Raises
    ------
    KavroError
        The file cannot be written (its folder is missing, it is a registered memory file,
        the disk refuses it); also for a rate below 1.
    ValueError
        Samples outside int16, not finite or not one-dimensional, a bad rate or encoding.
    TypeError
        Samples that are not numbers, or an argument of the wrong type.
    """
    raw = _path(path)
    if encoding not in _ENCODINGS:
        raise ValueError(f"encoding must be one of {', '.join(_ENCODINGS)}, not {encoding!r}")
    array = _samples_to_write(samples)
    count = _count(array, "samples")
    sample_rate = _rate(rate, "rate")
    start, end = _int32(start_ms, "start_ms"), _int32(end_ms, "end_ms")
    tag = _ENCODINGS[encoding]
    if _files.is_registered(raw):
        raise KavroError(errno.EROFS, "a registered memory file is read-only", os.fsdecode(raw))
    if tag is None:
        ctypes.set_errno(0)
        result = _files.registered_call(_files.innermost(), _lib.SpeechWrite, raw, start, end,
                                        _int16_pointer(array), count, sample_rate, 3, 0, 0)
        if result != 0:
            raise _write_error(raw, ctypes.get_errno())
        return
    # The library's write window: both ends truncated, a negative time the start or the end.
    first = 0 if start < 0 else min(count, sample_rate * start // 1000)
    last = count if end < 0 else min(count, sample_rate * end // 1000)
    kept = array[first:last] if first < last else array[:0]
    codes = (ulaw_encode if tag == _wave.TAG_MULAW else alaw_encode)(kept)
    data = _wave.g711_wav(codes.tobytes(), sample_rate, tag)
    try:
        with open(raw, "wb") as out:
            out.write(data)
    except OSError as error:
        raise KavroError(error.errno, error.strerror or "cannot write the file",
                         os.fsdecode(raw)) from None


def ulaw_decode(codes: object) -> np.ndarray:
    """Decodes G.711 mu-law codes with the library's decoder.

    Parameters
    ----------
    codes : array_like, bytes, bytearray or memoryview
        One-dimensional integers within uint8.

    Returns
    -------
    numpy.ndarray
        int16 samples, one a code, over a buffer the library allocated.

    Raises
    ------
    KavroError
        No memory for the samples (ENOMEM).
    ValueError
        Codes outside 0..255 or not one-dimensional.
    TypeError
        Codes that are not integers.
    """
    array = _integers(codes, np.uint8, "codes")
    count = _count(array, "codes")
    if count == 0:
        return np.empty(0, dtype=np.int16)
    pointer = _lib.ulawTolinearbuf(array.ctypes.data, count, None)
    if not pointer:
        raise KavroError(errno.ENOMEM, f"cannot decode {count} codes: no memory for the samples")
    return _adopt(ctypes.cast(pointer, ctypes.c_void_p).value, count)


class _Tables:
    """The G.711 tables, built once from the library's own per-sample codecs."""

    _lock = threading.Lock()
    ulaw: np.ndarray | None = None
    alaw: np.ndarray | None = None
    alaw_decode: np.ndarray | None = None

    @classmethod
    def get(cls, name: str) -> np.ndarray:
        table = getattr(cls, name)
        if table is None:
            with cls._lock:
                if getattr(cls, name) is None:
                    setattr(cls, name, cls._build(name))
                table = getattr(cls, name)
        return table

    @staticmethod
    def _build(name: str) -> np.ndarray:
        if name == "alaw_decode":
            return np.array([_lib.Alaw_to_Lin16(code) for code in range(256)], dtype=np.int16)
        encode = _lib.Lin16_to_Ulaw if name == "ulaw" else _lib.Lin16_to_Alaw
        # Indexed by the sample's bits as uint16: 0..32767, then -32768..-1.
        values = np.arange(65536, dtype=np.uint16).view(np.int16)
        return np.array([encode(int(v)) for v in values], dtype=np.uint8)


def ulaw_encode(samples: object) -> np.ndarray:
    """Encodes samples into G.711 mu-law codes with the library's encoder.

    Parameters
    ----------
    samples : array_like
        One-dimensional integers within int16.

    Returns
    -------
    numpy.ndarray
        uint8 codes, one a sample.

    Raises
    ------
    ValueError
        Samples outside int16 or not one-dimensional.
    TypeError
        Samples that are not integers.
    """
    array = _integers(samples, np.int16, "samples")
    return _Tables.get("ulaw")[array.view(np.uint16)]


def alaw_encode(samples: object) -> np.ndarray:
    """Encodes samples into G.711 A-law codes with the library's encoder.

    Parameters
    ----------
    samples : array_like
        One-dimensional integers within int16.

    Returns
    -------
    numpy.ndarray
        uint8 codes, one a sample.

    Raises
    ------
    ValueError
        Samples outside int16 or not one-dimensional.
    TypeError
        Samples that are not integers.
    """
    array = _integers(samples, np.int16, "samples")
    return _Tables.get("alaw")[array.view(np.uint16)]


def alaw_decode(codes: object) -> np.ndarray:
    """Decodes G.711 A-law codes with the library's decoder.

    Parameters
    ----------
    codes : array_like, bytes, bytearray or memoryview
        One-dimensional integers within uint8.

    Returns
    -------
    numpy.ndarray
        int16 samples, one a code.

    Raises
    ------
    ValueError
        Codes outside 0..255 or not one-dimensional.
    TypeError
        Codes that are not integers.
    """
    array = _integers(codes, np.uint8, "codes")
    return _Tables.get("alaw_decode")[array]


def gain(samples: object, level: int) -> np.ndarray:
    """Applies the library's gain to a copy of the samples.

    Parameters
    ----------
    samples : array_like
        One-dimensional integers within int16 (left unchanged).
    level : int
        0 to 100: 0 silences, 50 leaves the samples as they are, 100 doubles them (clipped).

    Returns
    -------
    numpy.ndarray
        A new int16 array.

    Raises
    ------
    KavroError
        The library refused (no memory for its work).
    ValueError
        A level outside 0..100, or samples outside int16 or not one-dimensional.
    TypeError
        Samples or level that are not integers.
    """
    array = np.array(_integers(samples, np.int16, "samples"), dtype=np.int16, copy=True)
    count = _count(array, "samples")
    step = _int32(level, "level")
    if not 0 <= step <= 100:
        raise ValueError(f"level {step} is outside 0..100")
    if step == 50 or count == 0:
        return array
    result = _lib.LinearInPlaceChangeVolume(array.ctypes.data, count, 2, 1, step)
    if result != 0:
        raise KavroError(errno.ENOMEM, f"gain refused ({result})")
    return array


def resample(samples: object, source_rate: int, target_rate: int) -> np.ndarray:
    """Converts samples from one rate to another by the library's linear interpolation.

    Parameters
    ----------
    samples : array_like
        One-dimensional integers within int16.
    source_rate, target_rate : int
        Samples per second before and after, 1 to 2**31 - 1.

    Returns
    -------
    numpy.ndarray
        int16 samples at target_rate, over a buffer the library allocated.

    Raises
    ------
    KavroError
        The result would be too large or memory is exhausted; also for a rate below 1.
    ValueError
        A bad rate, or samples outside int16 or not one-dimensional.
    TypeError
        Samples or rates that are not integers.
    """
    array = _integers(samples, np.int16, "samples")
    count = _count(array, "samples")
    source, target = _rate(source_rate, "source_rate"), _rate(target_rate, "target_rate")
    if count == 0:
        return np.empty(0, dtype=np.int16)
    out = ctypes.c_void_p()
    out_count = ctypes.c_int32(0)
    result = _lib.LinearConvertSampleRate(array.ctypes.data, count, ctypes.byref(out),
                                          ctypes.byref(out_count), source, target, 2)
    if result != 0:
        raise KavroError(errno.ENOMEM,
                         f"cannot resample {count} samples from {source} to {target} Hz: "
                         "the result is too large or memory is exhausted")
    return _adopt(out.value, out_count.value)


@contextlib.contextmanager
def _audio_out(device: object = None) -> Iterator[int]:
    """The thread's audio-out object for one playback, on the named device (None: the default)."""
    name = None
    if device is not None:
        if isinstance(device, str):
            name = device.encode("utf-8", "surrogateescape")
        elif isinstance(device, bytes):
            name = device
        else:
            raise TypeError(f"device must be a str or bytes name, not {type(device).__name__}")
        if not name or b"\0" in name or len(name) > _library.AUDIO_DEVICE_NAME_MAX:
            raise ValueError(f"device must be a name of 1 to {_library.AUDIO_DEVICE_NAME_MAX} "
                             f"bytes without NUL, not {device!r}")
    obj = _lib.KvrAudioOutCreate()
    if not obj:
        raise KavroError(errno.ENOMEM, "cannot make the audio-out object")
    try:
        # The object is the thread's: its choice lasts only for this playback.
        if _lib.KvrAudioOutSetDevice(obj, name) != 0 and name is not None:
            raise KavroError(errno.ENODEV, f"the device {device!r} cannot be chosen")
        try:
            yield obj
        finally:
            _lib.KvrAudioOutSetDevice(obj, None)
    finally:
        _lib.KvrAudioOutDestroy(obj)


def _check_played(obj: int, raise_without_device: bool) -> None:
    """ENODEV when a named device (the argument or KAVRO_AUDIO_DEVICE) did not open, or none did
    and raise_without_device asks; EIO when the device was lost mid-stream."""
    outcome = _library.AudioOutcome()
    _lib.KvrAudioOutGetOutcome(obj, ctypes.byref(outcome))
    reason = outcome.reason.decode("utf-8", "replace")
    if outcome.device == _library.AUDIO_DEVICE_NOT_OPENED:
        if outcome.deviceName or raise_without_device:
            raise KavroError(errno.ENODEV, f"no audio device could be opened ({reason})")
        return
    if outcome.lost:
        rate = _library.AudioOutHead.from_address(obj).sampleRate
        at = outcome.samplesAtLoss / rate if rate > 0 else 0.0
        raise KavroError(errno.EIO, f"the audio device was lost after {at:.1f} s")


def play(samples: object, rate: int, device: object = None,
         raise_without_device: bool = False) -> None:
    """Plays samples on the default sound device or on a named one, and returns once played.

    Parameters
    ----------
    samples : array_like
        One-dimensional integers within int16.
    rate : int
        Samples per second.
    device : str, optional
        The output device: an ALSA PCM name on Linux (``"default"``, ``"pulse"``,
        ``"hw:1,0"``, a name from ``~/.asoundrc``), a number or the start of a device's name on
        Windows; see `devices`. None takes ``KAVRO_AUDIO_DEVICE`` when set, else the system's
        default. A named device that does not open is never replaced by another.
    raise_without_device : bool, optional
        Raise when no device opens even though none was named (by default that playback is
        silent, as on a machine without sound).

    Returns
    -------
    None

    Raises
    ------
    KavroError
        ``ENODEV`` (the system's reason in the message) when a named device, or any device with
        `raise_without_device`, does not open; ``EIO`` when the device is lost mid-stream (the
        message gives the time played).
    ValueError
        A rate that is not positive, a device name longer than 255 bytes, or samples outside
        int16 or not one-dimensional.
    TypeError
        Samples, rate or device of the wrong type.
    """
    array = _integers(samples, np.int16, "samples")
    count = _count(array, "samples")
    sample_rate = _rate(rate, "rate")
    if count == 0:
        return
    with _audio_out(device) as obj:
        _lib.KvrAudioOutPlayRawData(obj, _int16_pointer(array), count, sample_rate)
        _check_played(obj, raise_without_device)


def play_file(path: PathArg, device: object = None, raise_without_device: bool = False) -> None:
    """Plays a speech file (a disk file or a registered memory file) and returns once played.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A file the library reads: RIFF WAVE (8- or 16-bit PCM, 8-bit mu-law) or headerless
        16-bit PCM named ``.raw`` or ``.pcm``.
    device : str, optional
        The output device, as `play` takes it.
    raise_without_device : bool, optional
        As `play` takes it.

    Returns
    -------
    None

    Raises
    ------
    KavroError
        ``ENOENT`` for a missing file; ``ENODEV`` and ``EIO`` as `play` raises them.
    ValueError
        A device name longer than 255 bytes.
    TypeError
        A path or device of the wrong type.
    """
    raw = _path(path)
    if _files.missing(raw):
        raise KavroError(errno.ENOENT, "no such file", os.fsdecode(raw))
    with _audio_out(device) as obj:
        _files.registered_call(_files.innermost(), _lib.KvrAudioOutPlayWave, obj, raw)
        _check_played(obj, raise_without_device)


def devices() -> list:
    """The output devices the system offers, in its order.

    Returns
    -------
    list of dict
        One dict a device: ``"name"`` (what `play` takes as `device`), ``"description"`` and
        ``"default"`` (True for the one a playback reaches without a device named). Empty
        where there is no sound system: that is an answer, not an error.

    Raises
    ------
    None
        A system whose listing fails, or that has no sound at all, gives an empty list.
    """
    while True:
        count = _lib.KvrListAudioDevices(None, 0)
        if count <= 0:
            return []
        room = (_library.AudioDevice * count)()
        total = _lib.KvrListAudioDevices(room, count)
        if total <= count:  # else the list grew in between: ask again
            break
    return [{"name": d.name.decode("utf-8", "replace"),
             "description": d.description.decode("utf-8", "replace"),
             "default": bool(d.isDefault)} for d in room[:total]]


@contextlib.contextmanager
def register_files(mapping: Mapping[Union[str, bytes], bytes]) -> Iterator[None]:
    """Registers memory files for the block.

    Inside the block, read, write and play_file see ``{name: bytes}`` instead of the disk (names
    compared without regard to letter case, read-only). The registration follows the caller's
    contextvars context, as ``decimal``'s context does: each asyncio task and each thread sees
    its own innermost open block, whatever order blocks close in and whichever thread closes
    them. A block replaces the one around it; leaving it brings that one back.

    Parameters
    ----------
    mapping : Mapping[str or bytes, bytes]
        File names and their contents.

    Returns
    -------
    contextmanager
        A context manager for a ``with`` block.

    Raises
    ------
    TypeError
        mapping is not a mapping, or a name or contents of the wrong type.
    ValueError
        A name holding NUL, or contents too large for a memory file.
    """
    if not isinstance(mapping, Mapping):
        raise TypeError("mapping must be a mapping of names to bytes, not "
                        f"{type(mapping).__name__}")
    entries, datas = _files.entries_of(mapping)
    block = _files.Block(entries, datas, _files.innermost())
    token = _files.enter(block)
    try:
        yield
    finally:
        _files.leave(block, token)


def memory_stats() -> Dict[str, int]:
    """The library's counts of bytes in live blocks.

    Returns
    -------
    dict
        ``peak`` since the start, ``local_peak`` since the last local reset, and ``current``.

    Raises
    ------
    None
        It always succeeds.
    """
    peak, local_peak, current = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
    _lib.KvrMemGetActualBytes(ctypes.byref(peak), ctypes.byref(local_peak), ctypes.byref(current))
    return {"peak": peak.value, "local_peak": local_peak.value, "current": current.value}
