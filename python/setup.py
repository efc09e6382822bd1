"""The package's version comes from the project's CMakeLists.txt beside this folder; the built
package gets it as kavro/_version.py, as a CMake build writes it."""

import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version() -> str:
    try:
        with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
            match = re.search(r"project\(\s*KavroCommon40\s+VERSION\s+([0-9.]+)", cmake.read())
    except OSError:
        match = None
    return match.group(1) if match else "0+unknown"


class BuildWithVersion(build_py):
    def run(self) -> None:
        super().run()
        target = os.path.join(self.build_lib, "kavro", "_version.py")
        with open(target, "w", encoding="utf-8") as out:
            out.write(f'__version__ = "{project_version()}"\nLIBRARY_HINT = ""\n')


setup(version=project_version(), cmdclass={"build_py": BuildWithVersion})
