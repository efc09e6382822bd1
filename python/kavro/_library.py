"""Loading the shared library and declaring the C functions the package calls."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import List, Optional

try:
    from ._version import LIBRARY_HINT
except ImportError:  # used from the source tree: no installation to look in
    LIBRARY_HINT = ""

SONAMES = ("KavroCommon40.dll",) if sys.platform == "win32" else ("libKavroCommon40.so.4",)

c_int16_p = ctypes.POINTER(ctypes.c_int16)


class MemFileMapping(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_uint32),
        ("size", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("data", ctypes.c_void_p),
    ]


class GlobalCommon(ctypes.Structure):
    _fields_ = [
        ("memFileCount", ctypes.c_int32),
        ("memFileMap", ctypes.POINTER(MemFileMapping)),
        ("errorList", ctypes.c_void_p),
        ("audioOut", ctypes.c_void_p),
        ("unused", ctypes.c_int32 * 5),
        ("reserved", ctypes.c_int32),
        ("useCount", ctypes.c_int32),
    ]


def candidates() -> List[str]:
    """The places tried, in order: KAVRO_LIBRARY, a copy beside the package, the library of the
    installation the package belongs to, then the system's loader by name."""
    here = os.path.dirname(os.path.abspath(__file__))
    found: List[str] = []
    env = os.environ.get("KAVRO_LIBRARY")
    if env:
        return [env]  # an explicit choice is never silently replaced by another library
    found += [os.path.join(here, name) for name in SONAMES]
    if LIBRARY_HINT:
        found.append(os.path.normpath(os.path.join(here, LIBRARY_HINT)))
    found += list(SONAMES)
    return found


_loaded: Optional[ctypes.CDLL] = None


def loaded() -> ctypes.CDLL:
    """The library load() found."""
    assert _loaded is not None
    return _loaded


def load() -> ctypes.CDLL:
    global _loaded
    errors: List[str] = []
    for place in candidates():
        if os.sep in place and not os.path.exists(place) and place != os.environ.get("KAVRO_LIBRARY"):
            continue
        try:
            library = ctypes.CDLL(place)
        except OSError as error:
            errors.append(f"{place}: {error}")
            continue
        try:
            _loaded = declare(library)
        except AttributeError as lacking:
            # A library that loads but is not this one (KAVRO_LIBRARY=libm.so.6, say).
            errors.append(f"{place}: not the KavroCommon40 library ({lacking})")
            continue
        return _loaded
    raise ImportError(
        "kavro: cannot load the KavroCommon40 library (set KAVRO_LIBRARY to its path): "
        + "; ".join(errors))


class AudioOutcome(ctypes.Structure):
    """KvrAudioOutcome: what an audio-out object's last playback did."""
    _fields_ = [("device", ctypes.c_int32), ("playing", ctypes.c_int32),
                ("samplesAccepted", ctypes.c_int64), ("samplesAtLoss", ctypes.c_int64),
                ("lost", ctypes.c_int32), ("underruns", ctypes.c_int32),
                ("deviceName", ctypes.c_char * 256), ("reason", ctypes.c_char * 256)]


class AudioDevice(ctypes.Structure):
    """KvrAudioDevice: one output device of the system."""
    _fields_ = [("name", ctypes.c_char * 256), ("description", ctypes.c_char * 256),
                ("isDefault", ctypes.c_int32), ("reserved", ctypes.c_int32)]


class AudioOutHead(ctypes.Structure):
    """The first fields of KvrAudioOut, up to the current playback's sample rate."""
    _fields_ = [("drivers", ctypes.c_void_p), ("refCount", ctypes.c_int32),
                ("ownsDevice", ctypes.c_int32), ("sampleRate", ctypes.c_int32)]


AUDIO_DEVICE_NOT_OPENED = 2  # KVR_AUDIO_DEVICE_NOT_OPENED
AUDIO_DEVICE_NAME_MAX = 255  # KVR_AUDIO_DEVICE_NAME_MAX


def declare_playback(lib: ctypes.CDLL) -> None:
    """The playback outcome, the device choice and the device list."""
    vp = ctypes.c_void_p
    _fn(lib, "KvrAudioOutGetOutcome", ctypes.c_int32, vp, ctypes.POINTER(AudioOutcome))
    _fn(lib, "KvrAudioOutSetDevice", ctypes.c_int32, vp, ctypes.c_char_p)
    _fn(lib, "KvrListAudioDevices", ctypes.c_int32, ctypes.POINTER(AudioDevice), ctypes.c_int32)


def _fn(lib: ctypes.CDLL, name: str, restype: Optional[type], *argtypes: type) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


def declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    i32, u32, u8, vp, cp = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint8, ctypes.c_void_p, ctypes.c_char_p
    i32p, u32p = ctypes.POINTER(i32), ctypes.POINTER(u32)
    _fn(lib, "Deallocate", None, vp)
    _fn(lib, "KvrMemGetActualBytes", i32, u32p, u32p, u32p)
    _fn(lib, "SpeechRead", i32, cp, i32, i32, ctypes.POINTER(c_int16_p), i32p, i32p)
    _fn(lib, "SpeechReadFP", i32, vp, i32, i32, ctypes.POINTER(vp), i32p, i32p)
    _fn(lib, "MemFileOpenPrivate", vp, ctypes.POINTER(MemFileMapping), cp, cp)
    # The writer's failure is the system's (a full disk, a missing folder): its errno is kept.
    with_errno = ctypes.CDLL(lib._name, handle=lib._handle, use_errno=True)
    _fn(with_errno, "SpeechWrite", i32, cp, i32, i32, c_int16_p, i32, i32, i32, i32, i32)
    lib.SpeechWrite = with_errno.SpeechWrite
    _fn(lib, "ulawTolinearbuf", c_int16_p, vp, i32, i32p)
    _fn(lib, "ReadRawFile", vp, cp, u32p)
    _fn(lib, "Lin16_to_Ulaw", u8, i32)
    _fn(lib, "Lin16_to_Alaw", u8, i32)
    _fn(lib, "Alaw_to_Lin16", i32, i32)
    _fn(lib, "LinearInPlaceChangeVolume", i32, vp, i32, i32, ctypes.c_uint16, i32)
    _fn(lib, "LinearConvertSampleRate", i32, vp, u32, ctypes.POINTER(vp), i32p, i32, i32, u32)
    _fn(lib, "KvrAudioOutCreate", vp)
    _fn(lib, "KvrAudioOutDestroy", i32, vp)
    _fn(lib, "KvrAudioOutPlayRawData", None, vp, c_int16_p, i32, i32)
    _fn(lib, "KvrAudioOutPlayWave", None, vp, cp)
    _fn(lib, "KvrMemFileRegister", None, ctypes.POINTER(MemFileMapping))
    _fn(lib, "GetGlobalCommonPtr", vp)
    _fn(lib, "IncrementCommonTlsCount", ctypes.POINTER(GlobalCommon))
    declare_playback(lib)
    return lib
