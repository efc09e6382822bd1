#!/usr/bin/env python3
"""Compares the shared library's defined dynamic symbols with the names the public header exports.

Every function the header declares with KVR_API must be defined and visible; nothing else may be,
except the JNI entry points, which the Java binding's sources declare with JNIEXPORT."""
import pathlib
import re
import subprocess
import sys

header, library = sys.argv[1], sys.argv[2]
jni_sources = sys.argv[3:]

text = re.sub(r"/\*.*?\*/", " ", pathlib.Path(header).read_text(), flags=re.S)
text = re.sub(r"//[^\n]*", " ", text)
text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
declared = set(re.findall(r"\bKVR_API\b[^;{]*?\b([A-Za-z_]\w*)\s*\(", text))

jni = set()
for src in jni_sources:
    jni |= set(re.findall(r"\b(Java_\w+)\s*\(", pathlib.Path(src).read_text()))

out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                     capture_output=True, text=True).stdout
defined = set()
for line in out.splitlines():
    parts = line.split()
    if len(parts) >= 3 and parts[1] in "TtWwDdBbRrVviu":
        name = parts[2].split("@")[0]
        # Symbols the toolchain itself puts into every shared object.
        if name.startswith("_init") or name.startswith("_fini") or name in ("_edata", "_end", "__bss_start"):
            continue
        defined.add(name)

missing = sorted((declared | jni) - defined)
extra = sorted(defined - declared - jni)
for name in missing:
    print(f"declared but not exported: {name}")
for name in extra:
    print(f"exported but not declared: {name}")
print(f"{len(declared)} declared, {len(jni)} JNI, {len(defined)} exported")
sys.exit(1 if missing or extra else 0)
