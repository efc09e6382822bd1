"""Runs pytest on the given arguments, or skips (exit 77, with the reason) where the build or
the interpreter cannot run the package's tests."""

import sys

reason = sys.argv[1]
if not reason:
    try:
        import numpy  # noqa: F401
        import pytest
    except ImportError as missing:
        reason = f"{missing.name} is not installed for {sys.executable}"
if reason:
    print(f"skipped: {reason}")
    sys.exit(77)
sys.exit(pytest.main(sys.argv[2:]))
