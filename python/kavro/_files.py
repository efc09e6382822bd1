"""kavro._files: memory files registered with register_files. A registration follows the caller's
contextvars context (each asyncio task and thread sees its own innermost open block) and is put on
the calling thread only for the length of each call that reads files, then taken off again: no
thread's record ever holds a table once the call that needed it has returned, so a block may close
in any order, on any thread, without touching another thread's registration."""

from __future__ import annotations

import contextvars
import ctypes
import errno
import os
from typing import FrozenSet, Iterable, List, Mapping, Optional, Tuple

from . import _library

_INT32_MAX = 2**31 - 1


class Block:
    """One register_files block: its table and the bytes the table points into (kept alive by
    the block, so by every call that has it registered), the lower-cased names, and the block it
    was opened inside."""

    __slots__ = ("table", "keep", "names", "parent", "open")

    def __init__(self, entries: Iterable[Tuple[bytes, int, int]], keep: object,
                 parent: Optional["Block"]) -> None:
        items = list(entries)
        self.table = (_library.MemFileMapping * (len(items) + 1))()
        for entry, (name, address, size) in zip(self.table, items):
            entry.flags = 1  # KVR_MF_STATIC: the library never writes into Python's buffers
            entry.size = size
            entry.name = name
            entry.data = address
        self.keep = (keep, [name for name, _, _ in items])
        self.names: FrozenSet[bytes] = frozenset(name.lower() for name, _, _ in items)
        self.parent = parent
        self.open = True


_current: contextvars.ContextVar[Optional[Block]] = contextvars.ContextVar("kavro_files",
                                                                           default=None)


def innermost() -> Optional[Block]:
    """The innermost open block of the caller's context, or None."""
    block = _current.get()
    while block is not None and not block.open:
        block = block.parent
    return block


def no_block() -> bool:
    """Whether the caller's context has never entered a block (a quick test for the common
    case; innermost() gives the answer where it has)."""
    return _current.get() is None


def is_registered(raw: bytes) -> bool:
    block = innermost()
    return block is not None and raw.lower() in block.names


def missing(raw: bytes) -> bool:
    return not is_registered(raw) and not os.path.exists(raw)


def enter(block: Block) -> contextvars.Token:
    return _current.set(block)


def leave(block: Block, token: contextvars.Token) -> None:
    """Closes block. Only the caller's own context changes, and only when block is its current
    one; a context that still holds the block (another thread's, a generator closed elsewhere)
    passes over it to its parent from now on."""
    block.open = False
    if _current.get() is not block:
        return
    try:
        _current.reset(token)
    except (ValueError, RuntimeError):  # the token belongs to another context, or was used
        _current.set(block.parent)


def memory_block(data: object, name: bytes) -> Block:
    """A one-entry block over a buffer (bytes, bytearray, memoryview), for one call; no
    context holds it."""
    if isinstance(data, bytes):
        address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        keep: object = data
        size = len(data)
    else:
        view = memoryview(data)
        if view.nbytes > _INT32_MAX:  # refused before any copy is made
            raise ValueError(f"{view.nbytes} bytes are more than a memory file holds")
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        view = view.cast("B") if view.format != "B" or view.ndim != 1 else view
        size = view.nbytes
        if size:
            holder = (ctypes.c_char * size).from_buffer_copy(view) if view.readonly else \
                (ctypes.c_char * size).from_buffer(view)
            address = ctypes.addressof(holder)
            keep = (view, holder)
        else:
            address, keep = None, view
    if size > _INT32_MAX:
        raise ValueError(f"{size} bytes are more than a memory file holds")
    # An empty buffer gives no address: size 0 without one reads as an empty file (a positive
    # size without one would refuse every open).
    return Block([(name, address or 0, size)], keep, None)


class Applied:
    """Puts block's table on the calling thread for one call and puts back what was there."""

    __slots__ = ("block", "previous")

    _offset = _library.GlobalCommon.memFileMap.offset

    def __init__(self, block: Block) -> None:
        self.block = block
        self.previous: Optional[int] = None

    def __enter__(self) -> None:
        lib = _library.loaded()
        common = lib.GetGlobalCommonPtr()
        if not common:
            from . import KavroError  # here: the package imports this module first
            raise KavroError(errno.ENOMEM, "cannot make the thread's record for its memory files")
        # The address itself, read now: the record's field changes with the registration.
        self.previous = ctypes.c_void_p.from_address(common + self._offset).value
        lib.KvrMemFileRegister(self.block.table)

    def __exit__(self, *exc: object) -> None:
        # The record may have been released and made again by a playback call in between: the
        # registration goes onto whatever record the thread has now.
        lib = _library.loaded()
        previous = ctypes.cast(self.previous, ctypes.POINTER(_library.MemFileMapping))
        lib.KvrMemFileRegister(previous)


def registered_call(block: Optional[Block], function, *args):  # type: ignore[no-untyped-def]
    """function(*args) with block's files registered on the calling thread (as they are, with
    no block)."""
    if block is None:
        return function(*args)
    with Applied(block):
        return function(*args)


def entries_of(mapping: Mapping[object, object]) -> Tuple[List[Tuple[bytes, int, int]],
                                                          List[bytes]]:
    """The (name, address, size) entries of a {name: bytes} mapping, checked."""
    entries, datas = [], []
    for name, data in mapping.items():
        if not isinstance(name, (str, bytes)):
            raise TypeError(f"file names must be str or bytes, not {type(name).__name__}")
        raw = os.fsencode(name)
        if b"\0" in raw:
            raise ValueError("path holds a NUL character")
        if not isinstance(data, bytes):
            raise TypeError(f"{name!r}: contents must be bytes, not {type(data).__name__}")
        if len(data) > _INT32_MAX:
            raise ValueError(f"{name!r}: {len(data)} bytes are more than a memory file holds")
        # The entry points at the bytes object's own buffer; the block keeps the object alive.
        entries.append((raw, ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, len(data)))
        datas.append(data)
    return entries, datas
