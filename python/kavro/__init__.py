"""kavro: KavroCommon40's speech-file reading and writing, G.711 codecs, gain, resampling,
playback and memory files on numpy arrays, through the shared library.

Samples are numpy int16 arrays, G.711 codes uint8 arrays. Buffers the library hands out (read,
resample, ulaw_decode) become arrays without a copy and go back to the library when the array is
collected. Failures raise KavroError, a subclass of OSError; bad arguments ValueError/TypeError.
"""

from __future__ import annotations

import contextlib
import ctypes
import errno
import os
import threading
import weakref
from typing import Dict, Iterator, Mapping, Tuple, Union

import numpy as np

from . import _library

try:
    from ._version import __version__
except ImportError:  # used from the source tree, not built or installed
    __version__ = "0+unknown"

__all__ = [
    "KavroError", "read", "write", "ulaw_decode", "ulaw_encode", "alaw_decode", "alaw_encode",
    "gain", "resample", "play", "play_file", "devices", "register_files", "memory_stats",
    "__version__",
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


def _adopt(pointer: ctypes.c_void_p | int | None, count: int) -> np.ndarray:
    """An int16 array over count samples the library allocated, released with Deallocate once
    the array and every view of it are gone."""
    address = pointer if isinstance(pointer, int) else ctypes.cast(pointer, ctypes.c_void_p).value
    if not address:
        return np.empty(0, dtype=np.int16)
    if count <= 0:
        _lib.Deallocate(address)
        return np.empty(0, dtype=np.int16)
    block = (ctypes.c_int16 * count).from_address(address)
    weakref.finalize(block, _lib.Deallocate, address)
    return np.ctypeslib.as_array(block)


def _int16_pointer(array: np.ndarray) -> "ctypes._Pointer[ctypes.c_int16]":
    return array.ctypes.data_as(_library.c_int16_p)


# ---- registered memory files, per thread

_registered = threading.local()


def _is_registered(raw: bytes) -> bool:
    names = getattr(_registered, "names", ())
    return raw.lower() in names


def _missing(raw: bytes) -> bool:
    return not _is_registered(raw) and not os.path.exists(raw)


# ---- the interface


def read(path: PathArg, start_ms: int = 0, end_ms: int = -1) -> Tuple[np.ndarray, int]:
    """Reads a speech file (RIFF WAVE, or headerless 16-bit PCM named .raw or .pcm) from disk or
    from the thread's registered memory files: (samples as int16, sample rate). start_ms 0 and
    end_ms -1 read the whole file; otherwise the samples from start_ms to end_ms are kept."""
    raw = _path(path)
    start, end = _int32(start_ms, "start_ms"), _int32(end_ms, "end_ms")
    samples = _library.c_int16_p()
    rate = ctypes.c_int32(0)
    count = _lib.SpeechRead(raw, start, end, ctypes.byref(samples), ctypes.byref(rate), None)
    address = ctypes.cast(samples, ctypes.c_void_p).value
    if count < 0:
        _lib.Deallocate(address)
        name = os.fsdecode(raw)
        if _missing(raw):
            raise KavroError(errno.ENOENT, "no such file", name)
        raise KavroError(errno.EINVAL, "refused: not a readable speech file, or a bad window", name)
    if count == 0 and not address and _missing(raw):
        # The library reads a missing .raw/.pcm name as no samples; here it is a missing file.
        raise KavroError(errno.ENOENT, "no such file", os.fsdecode(raw))
    return _adopt(address, count), int(rate.value)


def write(path: PathArg, samples: object, rate: int, start_ms: int = -1, end_ms: int = -1) -> None:
    """Writes samples (integers within int16) as a 16-bit mono RIFF WAVE file. A window from
    start_ms to end_ms keeps only those samples; a negative time means the start or the end."""
    raw = _path(path)
    array = _integers(samples, np.int16, "samples")
    count = _count(array, "samples")
    sample_rate = _rate(rate, "rate")
    start, end = _int32(start_ms, "start_ms"), _int32(end_ms, "end_ms")
    result = _lib.SpeechWrite(raw, start, end, _int16_pointer(array), count, sample_rate, 3, 0, 0)
    if result != 0:
        raise KavroError(errno.EIO, "cannot write the speech file", os.fsdecode(raw))


def ulaw_decode(codes: object) -> np.ndarray:
    """Decodes G.711 mu-law codes (uint8) into int16 samples."""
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
    """Encodes int16 samples into G.711 mu-law codes (uint8)."""
    array = _integers(samples, np.int16, "samples")
    return _Tables.get("ulaw")[array.view(np.uint16)]


def alaw_encode(samples: object) -> np.ndarray:
    """Encodes int16 samples into G.711 A-law codes (uint8)."""
    array = _integers(samples, np.int16, "samples")
    return _Tables.get("alaw")[array.view(np.uint16)]


def alaw_decode(codes: object) -> np.ndarray:
    """Decodes G.711 A-law codes (uint8) into int16 samples."""
    array = _integers(codes, np.uint8, "codes")
    return _Tables.get("alaw_decode")[array]


def gain(samples: object, level: int) -> np.ndarray:
    """The samples with the library's gain applied, on a copy: level 0 silences, 50 leaves the
    samples as they are, 100 doubles them (clipped)."""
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
    """The samples converted from source_rate to target_rate by linear interpolation."""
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
    """Plays int16 samples at rate on the default sound device, or on device (an ALSA PCM name
    on Linux, a number or the start of a name on Windows; see devices()). Silent where there is
    no device, unless raise_without_device; a named device that does not open raises KavroError
    (ENODEV, with the reason), and a device lost mid-stream raises KavroError (EIO)."""
    array = _integers(samples, np.int16, "samples")
    count = _count(array, "samples")
    sample_rate = _rate(rate, "rate")
    if count == 0:
        return
    with _audio_out(device) as obj:
        _lib.KvrAudioOutPlayRawData(obj, _int16_pointer(array), count, sample_rate)
        _check_played(obj, raise_without_device)


def play_file(path: PathArg, device: object = None, raise_without_device: bool = False) -> None:
    """Plays a speech file (disk or registered memory file) on the default or the named device;
    silent where there is no device, with the errors of play()."""
    raw = _path(path)
    if _missing(raw):
        raise KavroError(errno.ENOENT, "no such file", os.fsdecode(raw))
    with _audio_out(device) as obj:
        _lib.KvrAudioOutPlayWave(obj, raw)
        _check_played(obj, raise_without_device)


def devices() -> list:
    """The output devices the system offers, in its order: a list of dicts with "name" (what
    play's device= takes), "description" and "default" (True for the one reached without a
    device). Empty where there is no sound system."""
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
    """Registers {name: bytes} as the calling thread's memory files for the block, read-only:
    read(name) then reads from memory. Leaving the block restores the registration in force
    when it was entered."""
    if not isinstance(mapping, Mapping):
        raise TypeError(f"mapping must be a mapping of names to bytes, not {type(mapping).__name__}")
    names, datas = [], []
    for name, data in mapping.items():
        raw = _path(name) if isinstance(name, (str, bytes)) else None
        if raw is None:
            raise TypeError(f"file names must be str or bytes, not {type(name).__name__}")
        if not isinstance(data, bytes):
            raise TypeError(f"{name!r}: contents must be bytes, not {type(data).__name__}")
        if len(data) > _INT32_MAX:
            raise ValueError(f"{name!r}: {len(data)} bytes are more than a memory file holds")
        names.append(raw)
        datas.append(data)
    table = (_library.MemFileMapping * (len(names) + 1))()
    for entry, raw, data in zip(table, names, datas):
        entry.flags = 1  # KVR_MF_STATIC: the library never writes into Python's bytes
        entry.size = len(data)
        entry.name = raw
        # The entry points at the bytes object's own buffer; the block keeps the object alive.
        entry.data = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
    # A use of the thread's record keeps it, and the registration in it, through playback calls
    # that would otherwise release it.
    common = _lib.GetGlobalCommonPtr()
    if not common:
        raise KavroError(errno.ENOMEM, "cannot make the thread's record")
    _lib.IncrementCommonTlsCount()
    # The address itself: the field object would follow the record's later contents.
    previous = ctypes.cast(common.contents.memFileMap, ctypes.c_void_p).value
    previous_names = getattr(_registered, "names", frozenset())
    _lib.KvrMemFileRegister(table)
    _registered.names = frozenset(raw.lower() for raw in names)
    try:
        yield
    finally:
        _lib.KvrMemFileRegister(ctypes.cast(previous, ctypes.POINTER(_library.MemFileMapping)))
        _registered.names = previous_names
        # The use is given back without releasing the record: a registration that was in force
        # before the block (one made from C, say) stays with it.
        record = _lib.GetGlobalCommonPtr()
        if record and record.contents.useCount > 0:
            record.contents.useCount -= 1
        del table, datas


def memory_stats() -> Dict[str, int]:
    """The library's live-block byte counts: peak since start, peak since the last local reset,
    and current."""
    peak, local_peak, current = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
    _lib.KvrMemGetActualBytes(ctypes.byref(peak), ctypes.byref(local_peak), ctypes.byref(current))
    return {"peak": peak.value, "local_peak": local_peak.value, "current": current.value}
