#!/usr/bin/env python3
"""Checks that each of the library's objects is the same code under both thread models.

The library's objects are compiled by the -win32 thread model of the mingw-w64 compiler (for
tormeli.dll) and linked as they are into the tests and the example, which are -posix programs.
That is sound only while every object is exactly what the -posix compiler makes of the same
source with the same flags, so the build compiles each source a second time with the -posix
compiler. This compares each pair after removing what legitimately differs: the debug
information (it names each model's own header folders) and the compiler's identification string.
Everything else (code, data, relocations, symbols) must be identical byte for byte.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def split_list(values):
    """Objects given as separate arguments or as one CMake list."""
    out = []
    for v in values:
        out += [p for p in v.split(";") if p]
    return out


def source_of(obj):
    """The source's path in an object's path: .../tormeli_objects.dir/./SDK/image/crop.cpp.obj
    or .../tests/CMakeFiles/x.dir/./__/SDK/image/crop.cpp.obj give SDK/image/crop.cpp.obj."""
    parts = obj.replace("\\", "/").split(".dir/", 1)[-1].split("/")
    while parts and parts[0] in (".", "__"):
        parts.pop(0)
    return "/".join(parts)


def stripped(objcopy, obj, out):
    subprocess.run([objcopy, "--strip-debug", "--remove-section=.rdata$zzz", obj, out],
                   check=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objcopy", default="i686-w64-mingw32-objcopy")
    parser.add_argument("--win32", nargs="+", required=True, help="objects of the -win32 model")
    parser.add_argument("--posix", nargs="+", required=True,
                        help="the same sources' objects from the -posix model, in the same order")
    args = parser.parse_args()

    win32 = split_list(args.win32)
    posix = split_list(args.posix)
    if len(win32) != len(posix) or not win32:
        print(f"{len(win32)} objects of the -win32 model but {len(posix)} of the -posix model")
        return 1

    differ = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, (a, b) in enumerate(zip(win32, posix)):
            tail_a, tail_b = source_of(a), source_of(b)
            if tail_a != tail_b:
                print(f"objects out of step: {a} and {b}")
                return 1
            if stripped(args.objcopy, a, os.path.join(tmp, f"{i}w.obj")) != \
               stripped(args.objcopy, b, os.path.join(tmp, f"{i}p.obj")):
                differ.append(tail_a)

    if differ:
        print("These objects differ between the -win32 and the -posix thread model, so the "
              "tests (-posix programs) would not run the DLL's code as the DLL has it:")
        for d in differ:
            print("  " + d)
        print("Keep thread-model dependent code (std::thread, std::mutex, ...) out of the "
              "library, which uses Win32 threads and locks itself.")
        return 1
    print(f"{len(win32)} objects, each the same code under the -win32 and the -posix thread model")
    return 0


if __name__ == "__main__":
    sys.exit(main())
