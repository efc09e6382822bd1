"""kavro._wave: the package's own RIFF WAVE header reading (for info) and the layout of the
8-bit G.711 WAV files it writes."""

from __future__ import annotations

import struct
from typing import BinaryIO, Dict, Optional, Tuple

TAG_PCM, TAG_FLOAT, TAG_ALAW, TAG_MULAW, TAG_EXTENSIBLE = 1, 3, 6, 7, 0xFFFE

# The words soxi prints for each encoding.
ENCODINGS: Dict[int, str] = {
    TAG_PCM: "Signed Integer PCM",  # 8-bit PCM is "Unsigned Integer PCM", see encoding()
    TAG_FLOAT: "Floating Point PCM",
    TAG_ALAW: "A-law",
    TAG_MULAW: "u-law",
    2: "MS ADPCM",
    0x11: "IMA ADPCM",
    0x31: "GSM",
    0x55: "MPEG audio (layer I, II or III)",
}

# The most chunks walked before the data chunk: a hostile file of many tiny chunks gives up
# rather than spinning through gigabytes.
_MAX_CHUNKS = 4096

# Block codings whose fmt chunk gives the samples of each block after its extra size (their
# blocks hold many frames each, so bytes over block align count blocks, not frames).
_BLOCK_CODINGS = (2, 0x11, 0x31)  # MS ADPCM, IMA ADPCM, GSM 6.10


class HeaderError(ValueError):
    """A file that is not a RIFF WAVE file, or one whose header is cut short or broken."""


def encoding(tag: int, bits: int) -> str:
    if tag == TAG_PCM and bits == 8:
        return "Unsigned Integer PCM"
    return ENCODINGS.get(tag, f"format tag 0x{tag:04x}")


def read_header(stream: BinaryIO, file_size: int) -> Tuple[int, int, int, int, int]:
    """(format tag, channels, rate, bits, frames) of a RIFF WAVE stream positioned at its
    start, from its fmt and data chunks; the frames are those the file holds, however large a
    data size the header claims. HeaderError when it is not one or is cut short."""
    head = stream.read(12)
    if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
        raise HeaderError("not a RIFF WAVE file")
    position = 12
    fmt: Optional[Tuple[int, int, int, int, int]] = None
    for _ in range(_MAX_CHUNKS):
        chunk = stream.read(8)
        if len(chunk) < 8:
            break
        kind, size = chunk[:4], struct.unpack("<I", chunk[4:])[0]
        position += 8
        if kind == b"fmt ":
            if size < 16:
                raise HeaderError("the format chunk is too short")
            body = stream.read(min(size, 40))
            if len(body) < 16:
                raise HeaderError("the format chunk is cut short")
            tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == TAG_EXTENSIBLE and len(body) >= 26:
                tag = struct.unpack("<H", body[24:26])[0]  # the sub-format GUID's first field
            fmt = (tag, channels, rate, bits, align, _samples_per_block(tag, body))
        elif kind == b"data":
            if fmt is None:
                raise HeaderError("the data chunk comes before any format chunk")
            tag, channels, rate, bits, align, per_block = fmt
            # A streamed file's size field (0 or all ones) is no count: the bytes present are.
            present = max(0, file_size - position)
            held = present if size in (0, 0xFFFFFFFF) else min(size, present)
            if per_block and align:  # a part of a block at the end still decodes
                return tag, channels, rate, bits, -(-held // align) * per_block
            width = align if align > 0 else max(1, channels * bits // 8)
            return tag, channels, rate, bits, held // width
        # Chunks are padded to an even length.
        position += size + (size & 1)
        stream.seek(position)
    if fmt is None:
        raise HeaderError("no format chunk")
    raise HeaderError("no data chunk")


def _samples_per_block(tag: int, body: bytes) -> int:
    """The frames in each block of a block coding, from the fmt chunk's extra fields; 0 for
    other codings or when the chunk does not give them."""
    if tag not in _BLOCK_CODINGS or len(body) < 20 or struct.unpack("<H", body[16:18])[0] < 2:
        return 0
    return struct.unpack("<H", body[18:20])[0]


def library_reads(tag: int, channels: int, rate: int, bits: int) -> bool:
    """Whether the library's reader takes this layout as it is: mono 8- or 16-bit PCM, or mono
    8-bit mu-law, at a positive rate."""
    if channels != 1 or rate <= 0:
        return False
    return (tag == TAG_PCM and bits in (8, 16)) or (tag == TAG_MULAW and bits == 8)


def g711_wav(codes: bytes, rate: int, tag: int) -> bytes:
    """A mono 8-bit G.711 WAV file of codes: an 18-byte fmt chunk (cbSize 0), a fact chunk with
    the sample count, then the data, padded to an even length (the pad counted in the RIFF
    size, not in the data size)."""
    count = len(codes)
    pad = count & 1
    fmt = struct.pack("<HHIIHHH", tag, 1, rate, rate, 1, 8, 0)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" +
            struct.pack("<II", 4, count) + b"data" + struct.pack("<I", count) + codes +
            b"\0" * pad)
    return b"RIFF" + struct.pack("<I", len(body)) + body
