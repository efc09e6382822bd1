"""G.711, gain and resampling: decoding against audioop (Python 3.11's standard library), the
codes' round trips, and refused arguments."""

import warnings

import numpy as np
import pytest

import kavro

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import audioop
    except ImportError:  # gone from Python 3.13
        audioop = None

CODES = np.arange(256, dtype=np.uint8)


@pytest.mark.skipif(audioop is None, reason="audioop is not in this Python")
@pytest.mark.parametrize("decode, reference", [
    (kavro.ulaw_decode, "ulaw2lin"),
    (kavro.alaw_decode, "alaw2lin"),
])
def test_decoding_matches_audioop(decode, reference):
    expected = np.frombuffer(getattr(audioop, reference)(CODES.tobytes(), 2), dtype=np.int16)
    decoded = decode(CODES)
    assert decoded.dtype == np.int16
    np.testing.assert_array_equal(decoded, expected)


@pytest.mark.parametrize("encode, decode, negative_zero", [
    (kavro.ulaw_encode, kavro.ulaw_decode, [0x7F]),  # 0x7F and 0xFF both decode to 0
    (kavro.alaw_encode, kavro.alaw_decode, []),
])
def test_every_code_survives_a_round_trip(encode, decode, negative_zero):
    again = encode(decode(CODES))
    assert again.dtype == np.uint8
    changed = np.nonzero(again != CODES)[0].tolist()
    assert changed == negative_zero


def test_encoding_keeps_sign_and_order():
    samples = np.arange(-32768, 32768, 97, dtype=np.int16)
    for encode, decode in ((kavro.ulaw_encode, kavro.ulaw_decode),
                           (kavro.alaw_encode, kavro.alaw_decode)):
        back = decode(encode(samples)).astype(np.int32)
        assert np.all(np.diff(back) >= 0)  # monotonic
        assert np.all(np.abs(back - samples) <= np.abs(samples.astype(np.int32)) // 16 + 256)


@pytest.mark.parametrize("codes", [bytes(range(256)), bytearray(range(256)), list(range(256)),
                                   np.arange(256, dtype=np.int32)])
def test_decoders_take_bytes_and_integer_arrays(codes):
    np.testing.assert_array_equal(kavro.ulaw_decode(codes), kavro.ulaw_decode(CODES))
    np.testing.assert_array_equal(kavro.alaw_decode(codes), kavro.alaw_decode(CODES))


@pytest.mark.parametrize("function", [kavro.ulaw_decode, kavro.alaw_decode, kavro.ulaw_encode,
                                      kavro.alaw_encode])
@pytest.mark.parametrize("bad, error", [
    (np.array([1.0, 2.0]), TypeError),
    (np.array([70000]), ValueError),
    (np.array([-40000]), ValueError),
    (np.zeros((2, 3), np.uint8), ValueError),
    ("abc", ValueError),
])
def test_codecs_refuse_bad_input(function, bad, error):
    with pytest.raises(error):
        function(bad)


def test_codecs_of_nothing():
    for function, dtype in ((kavro.ulaw_decode, np.int16), (kavro.alaw_decode, np.int16),
                            (kavro.ulaw_encode, np.uint8), (kavro.alaw_encode, np.uint8)):
        out = function([])
        assert out.dtype == dtype and out.size == 0


def test_ulaw_decode_hands_over_the_library_buffer():
    import gc
    gc.collect()
    before = kavro.memory_stats()["current"]
    decoded = kavro.ulaw_decode(np.zeros(100000, np.uint8))
    assert not decoded.flags.owndata and kavro.memory_stats()["current"] >= before + 200000
    del decoded
    gc.collect()
    assert kavro.memory_stats()["current"] == before


@pytest.mark.parametrize("level, expected", [
    (100, [2000, 32767, -32768, 0]),
    (0, [0, 0, 0, 0]),
    (50, [1000, 20000, -20000, 0]),
])
def test_gain_on_a_copy(level, expected):
    samples = np.array([1000, 20000, -20000, 0], dtype=np.int16)
    out = kavro.gain(samples, level)
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(samples, [1000, 20000, -20000, 0])  # untouched
    assert out is not samples and not np.shares_memory(out, samples)


def test_gain_edge_cases():
    assert kavro.gain([], 80).size == 0
    quarter = kavro.gain([4000, -4000], 25)
    assert 0 < quarter[0] < 4000 and quarter[1] == -quarter[0]
    for level, error in ((101, ValueError), (-1, ValueError), (50.0, TypeError)):
        with pytest.raises(error):
            kavro.gain([1], level)


def test_resample():
    ramp = np.arange(0, 8000, 10, dtype=np.int16)
    up = kavro.resample(ramp, 8000, 16000)
    assert up.dtype == np.int16 and abs(len(up) - 2 * len(ramp)) <= 2
    assert np.all(np.diff(up.astype(int)) >= 0)
    np.testing.assert_array_equal(kavro.resample(np.full(500, -7, np.int16), 11025, 8000),
                                  np.full(len(kavro.resample(np.full(500, -7), 11025, 8000)), -7))
    same = kavro.resample(ramp, 8000, 8000)
    np.testing.assert_array_equal(same, ramp)
    assert kavro.resample([], 8000, 16000).size == 0
    assert not up.flags.owndata


@pytest.mark.parametrize("source, target", [(0, 8000), (8000, 0), (-8000, 8000), (-1, -2)])
def test_resample_refuses_bad_rates(source, target):
    with pytest.raises(kavro.KavroError, match="rate") as failure:
        kavro.resample([1, 2, 3], source, target)
    assert isinstance(failure.value, ValueError)


def test_resample_refuses_a_result_past_the_library_range():
    with pytest.raises(kavro.KavroError, match="too large"):
        kavro.resample([1, 2], 1, 2**31 - 1)
