#!/usr/bin/env python3
"""examples/speech.py: telephone speech from a recording with the kavro package.

Reads a speech file, resamples it to 8000 Hz, encodes it as G.711 mu-law, writes the codes as a
headerless mu-law file and the decoded speech as a WAV file, and plays what a telephone line
would carry (silently where there is no sound device).

usage: python3 examples/speech.py [IN [OUTDIR]]    (IN: examples/hello.wav, OUTDIR: .)
"""
import pathlib
import sys

import kavro


def main() -> int:
    here = pathlib.Path(__file__).parent
    source = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / "hello.wav"
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path(".")
    try:
        samples, rate = kavro.read(source)
    except kavro.KavroError as error:
        print(f"speech.py: {error}", file=sys.stderr)
        return 1
    # Linear interpolation, with no low-pass filter: fine for speech recorded at 11025 Hz.
    narrow = kavro.resample(samples, rate, 8000)
    codes = kavro.ulaw_encode(narrow)  # one byte per sample, as a telephone line carries it
    ulaw_path = out / (source.stem + "-8k.ul")
    ulaw_path.write_bytes(codes.tobytes())
    decoded = kavro.ulaw_decode(codes)
    wav_path = out / (source.stem + "-8k.wav")
    kavro.write(wav_path, decoded, 8000)
    print(f"speech.py: {source}: {len(samples)} samples at {rate} Hz -> {len(codes)} mu-law codes "
          f"at 8000 Hz in {ulaw_path}, decoded in {wav_path}")
    kavro.play(decoded, 8000)  # returns once it has been played
    return 0


if __name__ == "__main__":
    sys.exit(main())
