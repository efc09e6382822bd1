"""The package as a whole: its version, how it finds the library, the README's example, the
offline pip installation and the CMake installation."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import kavro
from conftest import SOURCE

LIBRARY = os.environ.get("KAVRO_LIBRARY", "")
PACKAGE = pathlib.Path(kavro.__file__).parent


def run_python(code, env_changes, cwd=None, python=sys.executable):
    env = {k: v for k, v in os.environ.items() if k not in ("KAVRO_LIBRARY", "PYTHONPATH")}
    env.update(env_changes)
    return subprocess.run([python, "-c", code], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def test_version_is_the_projects():
    text = (SOURCE / "CMakeLists.txt").read_text()
    assert kavro.__version__ == re.search(r"project\(KavroCommon40 VERSION ([0-9.]+)", text)[1]


def test_a_copy_beside_the_package_is_found(tmp_path):
    copy = tmp_path / "kavro"
    shutil.copytree(PACKAGE, copy)
    shutil.copy(LIBRARY, copy / "libKavroCommon40.so.4")
    result = run_python("import kavro; print(kavro._lib._name)", {"PYTHONPATH": str(tmp_path)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(copy / "libKavroCommon40.so.4")


def test_kavro_library_comes_first_and_a_wrong_one_is_named(tmp_path):
    copy = tmp_path / "kavro"
    shutil.copytree(PACKAGE, copy)
    shutil.copy(LIBRARY, copy / "libKavroCommon40.so.4")
    missing = tmp_path / "nowhere.so"
    result = run_python("import kavro", {"PYTHONPATH": str(tmp_path), "KAVRO_LIBRARY": str(missing)})
    assert result.returncode != 0
    assert "ImportError" in result.stderr and str(missing) in result.stderr


@pytest.mark.parametrize("library", ["libm.so.6", "libc.so.6"])
def test_a_library_without_the_exports_is_an_import_error_naming_it(library):
    # Each loads, but is another library.
    result = run_python("import kavro", {"KAVRO_LIBRARY": library,
                                         "PYTHONPATH": str(PACKAGE.parent)})
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError") and library in last, result.stderr
    assert "AttributeError" not in result.stderr


def readme_python_example():
    text = (SOURCE / "README.md").read_text()
    section = re.search(r"^## Python\n(.*?)(?=^## )", text, re.S | re.M)
    assert section, "README.md has no Python section"
    return re.search(r"```python\n(.*?)```", section[1], re.S)[1]


def test_readme_example_runs_as_written():
    code = readme_python_example()
    result = run_python(code, {"KAVRO_LIBRARY": LIBRARY,
                               "PYTHONPATH": str(PACKAGE.parent)}, cwd=SOURCE)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip(), "the example prints nothing"


def test_pip_installs_offline_into_a_venv(tmp_path):
    if subprocess.run([sys.executable, "-c", "import ensurepip, venv"],
                      capture_output=True).returncode != 0:
        pytest.skip("no venv with pip for this Python (Debian: python3-venv)")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   timeout=120)
    python = venv / "bin" / "python"
    # A copy of the package folder: the build writes nothing into the source tree.
    source = tmp_path / "src"
    shutil.copytree(SOURCE / "python", source / "python", ignore=shutil.ignore_patterns("build"))
    shutil.copy(SOURCE / "CMakeLists.txt", source / "CMakeLists.txt")
    pip = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                          "--no-cache-dir", "-q", str(source / "python")],
                         capture_output=True, text=True, timeout=240)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    result = run_python("import kavro; print(kavro.__version__, kavro.__file__)",
                        {"KAVRO_LIBRARY": LIBRARY}, cwd=tmp_path, python=str(python))
    assert result.returncode == 0, result.stderr
    version, where = result.stdout.split()
    assert version == kavro.__version__ and where.startswith(str(venv))


def test_cmake_install_finds_its_own_library(tmp_path):
    build = os.environ.get("KVR_BUILD_DIR")
    if not build or not shutil.which("cmake"):
        pytest.skip("no build folder given")
    for component in ("runtime", "python"):
        subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path), "--component",
                        component], check=True, capture_output=True, timeout=120)
    packages = tmp_path / "lib" / "python3" / "dist-packages"
    assert (packages / "kavro" / "__init__.py").is_file()
    result = run_python("import kavro; print(kavro._lib._name, kavro.__version__)",
                        {"PYTHONPATH": str(packages)})
    assert result.returncode == 0, result.stderr
    loaded, version = result.stdout.split()
    assert pathlib.Path(loaded).resolve().is_relative_to(tmp_path.resolve())
    assert version == kavro.__version__
