"""Playback's errors and the device list, through ALSA's file plugin and the fault-injecting
plugin the C tests build: a named device plays there or raises ENODEV with the reason, a device
lost mid-stream raises EIO with the time, no device at all stays silent unless asked."""

import errno
import os
import pathlib

import numpy as np
import pytest

import kavro

BUILD = pathlib.Path(os.environ.get("KVR_BUILD_DIR", "."))
FAULT_PLUGIN = BUILD / "tests" / "audioout" / "libasound_module_pcm_kvrfault.so"
SAMPLES = (np.arange(3000, dtype=np.int64) * 523 % 40000 - 20000).astype(np.int16)


def alsa_usable(tmp_path, monkeypatch):
    conf = tmp_path / "null.conf"
    conf.write_text('pcm.!default { type null }\n')
    monkeypatch.setenv("ALSA_CONFIG_PATH", str(conf))
    try:
        kavro.play(SAMPLES[:10], 8000, raise_without_device=True)
    except kavro.KavroError as error:
        if "no audio system" in str(error):
            pytest.skip("libasound.so.2 is not usable here: playback through ALSA not tested")
        raise


@pytest.fixture
def alsa(tmp_path, monkeypatch):
    """An ALSA configuration whose PCM "kvrcapture" writes what it plays to a file, and whose
    default PCM is a card that does not exist; returns (write the configuration, the capture)."""
    monkeypatch.delenv("KAVRO_AUDIO_DEVICE", raising=False)
    alsa_usable(tmp_path, monkeypatch)
    capture = tmp_path / "capture.raw"
    conf = tmp_path / "alsa.conf"

    def configure(extra=""):
        conf.write_text('pcm.!default { type hw card 99 }\n'
                        f'pcm.kvrcapture {{ type file slave.pcm {{ type null }} file "{capture}" '
                        'format "raw" hint { show on description "Capture file" } }\n' + extra)
        monkeypatch.setenv("ALSA_CONFIG_PATH", str(conf))
    configure()
    return configure, capture


def test_named_device_plays_there(alsa, tmp_path):
    _, capture = alsa
    kavro.play(SAMPLES, 8000, device="kvrcapture")
    assert capture.read_bytes() == SAMPLES.tobytes()
    path = tmp_path / "a.wav"
    kavro.write(path, SAMPLES, 8000)
    capture.unlink()
    kavro.play_file(path, device=b"kvrcapture")
    assert capture.read_bytes() == SAMPLES.tobytes()


@pytest.mark.parametrize("how", ["argument", "variable"])
def test_named_device_that_does_not_open_raises_enodev(alsa, monkeypatch, how):
    _, capture = alsa
    kwargs = {"device": "nosuch"} if how == "argument" else {}
    if how == "variable":
        monkeypatch.setenv("KAVRO_AUDIO_DEVICE", "nosuch")
    with pytest.raises(kavro.KavroError) as caught:
        kavro.play(SAMPLES, 8000, **kwargs)
    assert caught.value.errno == errno.ENODEV
    assert "device 'nosuch' not found" in str(caught.value)
    assert not capture.exists()


def test_no_device_is_silent_unless_asked(alsa):
    kavro.play(SAMPLES, 8000)  # the default is a missing card: silent, as documented
    with pytest.raises(kavro.KavroError) as caught:
        kavro.play(SAMPLES, 8000, raise_without_device=True)
    assert caught.value.errno == errno.ENODEV
    assert "no sound card or sound server answered" in str(caught.value)


def test_choice_lasts_one_call(alsa):
    _, capture = alsa
    kavro.play(SAMPLES, 8000, device="kvrcapture")
    capture.unlink()
    kavro.play(SAMPLES, 8000)  # back on the (missing) default
    assert not capture.exists()


@pytest.mark.skipif(not FAULT_PLUGIN.exists(), reason="the fault-injecting ALSA plugin is not built")
def test_lost_device_raises_eio_with_the_time(alsa, tmp_path):
    configure, _ = alsa
    configure(f'pcm_type.kvrfault {{ lib "{FAULT_PLUGIN}" }}\n'
              f'pcm.kvrfault {{ type kvrfault fail_every 1 capture "{tmp_path / "f.raw"}" '
              f'count "{tmp_path / "f.count"}" }}\n')
    with pytest.raises(kavro.KavroError) as caught:
        kavro.play(np.tile(SAMPLES, 4), 8000, device="kvrfault")
    assert caught.value.errno == errno.EIO
    assert "the audio device was lost after 0.0 s" in str(caught.value)


@pytest.mark.parametrize("device, error", [
    ("", ValueError), ("a\0b", ValueError), ("n" * 256, ValueError), (7, TypeError),
])
def test_bad_device_names_are_refused(device, error):
    with pytest.raises(error):
        kavro.play(SAMPLES, 8000, device=device)


def test_devices_lists_the_shown_pcms_with_the_default(alsa, monkeypatch):
    assert kavro.devices() == [
        {"name": "kvrcapture", "description": "Capture file", "default": False}]
    monkeypatch.setenv("KAVRO_AUDIO_DEVICE", "kvrcapture")
    assert kavro.devices()[0]["default"] is True


def test_devices_is_empty_without_any(tmp_path, monkeypatch):
    conf = tmp_path / "empty.conf"
    conf.write_text("# no devices\n")
    monkeypatch.setenv("ALSA_CONFIG_PATH", str(conf))
    assert kavro.devices() == []
