"""Runs pytest on the given arguments, or skips (exit 77, with the reason) where the build or
the interpreter cannot run the package's tests; with KVR_PYTHON_REQUIRED set (a CI step that
exists to run them) such a skip is a failure."""

import os
import sys

reason = sys.argv[1]
if not reason:
    try:
        import numpy  # noqa: F401
        import pytest
    except ImportError as missing:
        reason = f"{missing.name} is not installed for {sys.executable}"
if reason:
    required = bool(os.environ.get("KVR_PYTHON_REQUIRED"))
    print(f"{'failed, cannot run' if required else 'skipped'}: {reason}")
    sys.exit(1 if required else 77)
sys.exit(pytest.main(sys.argv[2:]))
