#!/usr/bin/env python3
"""Builds tormeli.lib, the import library for the Microsoft linker, from the DLL's .def.

The library is in the short import format that Microsoft's own tools write (one import header per
function), so link.exe takes it also with /SAFESEH. llvm-dlltool writes that format; with -k every
client symbol `_Name@n` imports the DLL's undecorated name `Name`. The five unpublished functions
are exported under their decorated names (`_noexp_X@n`), which llvm-dlltool cannot express, so
their import headers are switched to import the symbol's own name. Every member is checked
against the .def afterwards.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

IMPORT_NAME = 1            # the DLL's name is the symbol as it stands
IMPORT_NAME_UNDECORATE = 3  # the symbol without its leading '_' and trailing '@n'


def read_def(path):
    """(client symbol without the '_', DLL export name, ordinal) for every export line."""
    exports = []
    for line in open(path, encoding="ascii"):
        m = re.match(r'\s*"?([A-Za-z_][\w@]*)"?=([A-Za-z_]\w*@\d+)\s+@(\d+)', line)
        if m:
            exports.append((m.group(2), m.group(1), int(m.group(3))))
    return exports


def members(data):
    """(offset of the member's data, its size) for every member of an ar archive."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an archive")
    pos = 8
    while pos + 60 <= len(data):
        size = int(data[pos + 48:pos + 58].decode().strip())
        yield pos + 60, size
        pos += 60 + size + (size & 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dlltool", default="llvm-dlltool")
    parser.add_argument("--def", dest="def_file", required=True, help="the DLL's .def")
    parser.add_argument("--dll", default="tormeli.dll")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    exports = read_def(args.def_file)
    with tempfile.TemporaryDirectory() as tmp:
        client_def = os.path.join(tmp, "client.def")
        with open(client_def, "w", encoding="ascii") as f:
            f.write(f"LIBRARY {args.dll}\nEXPORTS\n")
            for symbol, _, ordinal in exports:
                f.write(f"  {symbol} @{ordinal}\n")
        subprocess.run([args.dlltool, "-m", "i386", "-k", "-d", client_def, "-D", args.dll,
                        "-l", args.out], check=True)

    data = bytearray(open(args.out, "rb").read())
    wanted = {"_" + symbol: (name, ordinal) for symbol, name, ordinal in exports}
    seen = set()
    for start, size in members(data):
        sig1, sig2, _, machine, _, _, hint, kind = struct.unpack_from("<HHHHIIHH", data, start)
        if sig1 != 0 or sig2 != 0xFFFF:
            continue  # the import descriptor objects
        symbol = bytes(data[start + 20:start + size]).split(b"\0")[0].decode()
        if symbol not in wanted or machine != 0x14C:
            sys.exit(f"unexpected import member {symbol!r} (machine {machine:#x})")
        name, ordinal = wanted[symbol]
        undecorated = symbol[1:].rsplit("@", 1)[0]
        name_type = IMPORT_NAME_UNDECORATE if name == undecorated else IMPORT_NAME
        if name_type == IMPORT_NAME and name != symbol:
            sys.exit(f"{symbol}: no import name type gives the export name {name!r}")
        struct.pack_into("<H", data, start + 18, (kind & ~0x1C) | (name_type << 2))
        if hint != ordinal:
            sys.exit(f"{symbol}: hint {hint}, expected the ordinal {ordinal}")
        seen.add(symbol)
    missing = set(wanted) - seen
    if missing:
        sys.exit(f"import members missing: {sorted(missing)}")
    open(args.out, "wb").write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
