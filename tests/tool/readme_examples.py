#!/usr/bin/env python3
"""Compiles and links every C example of README.md against the library, so the guide stays true.

usage: readme_examples.py README CC INCLUDE_DIR LIBRARY [LINK_FLAGS...]"""
import pathlib
import re
import subprocess
import sys
import tempfile

readme, cc, include, library, *link_flags = sys.argv[1:]
blocks = re.findall(r"```c\n(.*?)```", pathlib.Path(readme).read_text(), flags=re.S)
if not blocks:
    sys.exit("no C examples found in " + readme)

# The examples use a few names that the surrounding program would supply.
parts = ["#include <stddef.h>\n#include <stdint.h>\n#include <KavroCommon.h>\n"]
for i, block in enumerate(blocks):
    parts.append(f"void example_{i}(int16_t* samples, int32_t count, const int16_t* block,\n"
                 f"               int32_t blockSamples) {{\n{block}}}\n")
parts.append("int main(void) { return 0; }\n")  # linked, never run: the examples play sound

with tempfile.TemporaryDirectory() as d:
    source = pathlib.Path(d) / "readme_examples.c"
    source.write_text("\n".join(parts))
    r = subprocess.run([cc, "-std=c99", "-Wall", "-Werror", "-Wno-unused-variable",
                        "-Wno-unused-but-set-variable", "-I", include, str(source), library,
                        *link_flags, "-o", str(pathlib.Path(d) / "readme_examples")],
                       capture_output=True, text=True)
    if r.returncode != 0:
        numbered = "\n".join(f"{n + 1:4} {line}" for n, line in enumerate(source.read_text().splitlines()))
        print(numbered)
        print(r.stdout, r.stderr)
        sys.exit(1)
print(f"{len(blocks)} README examples compile and link")
