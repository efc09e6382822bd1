"""Shared fixtures: the source tree and the bundled sample."""

import os
import pathlib

import pytest

SOURCE = pathlib.Path(os.environ.get("KVR_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLE = SOURCE / "examples" / "hello.wav"


@pytest.fixture
def sample_bytes() -> bytes:
    return SAMPLE.read_bytes()


@pytest.fixture(autouse=True)
def no_sound_device(tmp_path_factory, monkeypatch):
    """ALSA sees a configuration without devices: playback is silent on any machine."""
    conf = tmp_path_factory.getbasetemp() / "no-device.conf"
    conf.write_text("# no devices\n")
    monkeypatch.setenv("ALSA_CONFIG_PATH", str(conf))
