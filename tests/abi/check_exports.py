#!/usr/bin/env python3
"""Compares the shared library's defined dynamic symbols with the names the public header exports.

Every function the header declares with KVR_API must be defined and visible; nothing else may be,
except the JNI entry points, which the Java binding's sources declare with JNIEXPORT."""
import pathlib
import re
import subprocess
import sys

args = sys.argv[1:]
objdump = None  # a Windows DLL: its export table is read with this objdump, on the build machine
if args and args[0].startswith("--objdump="):
    objdump = args.pop(0).split("=", 1)[1]
header, library = args[0], args[1]
jni_sources = args[2:]

text = re.sub(r"/\*.*?\*/", " ", pathlib.Path(header).read_text(), flags=re.S)
text = re.sub(r"//[^\n]*", " ", text)
text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
declared = set(re.findall(r"\bKVR_API\b[^;{]*?\b([A-Za-z_]\w*)\s*\(", text))

jni = set()
for src in jni_sources:
    jni |= set(re.findall(r"\b(Java_\w+)\s*\(", pathlib.Path(src).read_text()))



def elf_exports():
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in "TtWwDdBbRrVviu":
            name = parts[2].split("@")[0]
            # Symbols the toolchain itself puts into every shared object.
            if name.startswith("_init") or name.startswith("_fini") or name in ("_edata", "_end", "__bss_start"):
                continue
            names.add(name)
    return names


def pe_exports():
    """The DLL's exported names exactly as a caller's GetProcAddress sees them (a decorated name,
    _Name or Name@8, would not match the header's); it must import nothing but system DLLs, since
    the compiler's runtimes are linked in."""
    out = subprocess.run([objdump, "-p", library], check=True, capture_output=True,
                         text=True).stdout
    names, in_table = set(), False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                break
            names.add(m.group(1))
    imported = re.findall(r"DLL Name: (\S+)", out)
    runtimes = [d for d in imported if d.lower().startswith("lib")]
    for d in runtimes:
        print(f"imports a compiler runtime that would have to ship: {d}")
    if runtimes or not names:
        sys.exit(1)
    return names, re.search(r"^Magic\s+010b", out, flags=re.M) is not None


def stdcall_twins(defined):
    """A 32-bit DLL exports each JNI method a second time, as the stdcall symbol a 32-bit JVM also
    looks for (_Name@<argument bytes>): exactly one such twin per method, taken out of `defined`."""
    ok = True
    for name in sorted(jni):
        twins = [d for d in defined if re.fullmatch(rf"_{name}@\d+", d)]
        if len(twins) != 1:
            print(f"{name}: {len(twins)} stdcall-decorated exports, expected 1")
            ok = False
        defined -= set(twins)
    return ok


twins_ok = True
if objdump:
    defined, pe32 = pe_exports()
    if pe32:
        twins_ok = stdcall_twins(defined)
else:
    defined = elf_exports()

missing = sorted((declared | jni) - defined)
extra = sorted(defined - declared - jni)
for name in missing:
    print(f"declared but not exported: {name}")
for name in extra:
    print(f"exported but not declared: {name}")
print(f"{len(declared)} declared, {len(jni)} JNI, {len(defined)} exported")
sys.exit(1 if missing or extra or not twins_ok else 0)
