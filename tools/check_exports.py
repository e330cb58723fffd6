#!/usr/bin/env python3
"""Checks the export table of tormeli.dll against the library's full table of exports.

Every export of the DLL must be in the table at its ordinal with its exact name, and every entry
of the table must be exported. With --allowed-imports, every function the DLL imports must also be
in that list under its DLL, and the subsystem version in the PE header must be one that the
oldest supported Windows loads (at most 5.1, Windows XP's). Reads the tables with objdump -p.
"""
import argparse
import re
import subprocess
import sys

# ordinal: exported name (decorated names are exported as they stand)
EXPORTS = {
    1: "TORMELI_Init",
    2: "TORMELI_Done",
    3: "TORMELI_Prepare",
    4: "TORMELI_setInputChannel",
    5: "TORMELI_setBrightness",
    6: "TORMELI_setContrast",
    7: "TORMELI_setSaturation",
    8: "TORMELI_setHue",
    9: "TORMELI_setGamma",
    10: "TORMELI_getVideoStandard",
    11: "TORMELI_SnapFrame",
    12: "TORMELI_GetDIB",
    13: "TORMELI_LockBuffer",
    14: "TORMELI_UnlockBuffer",
    15: "TORMELI_ReleaseDIB",
    16: "TORMELI_DrawDIB",
    17: "TORMELI_SaveDIBToFile",
    18: "TORMELI_CardLastError",
    19: "TORMELI_SystemLastError",
    20: "TORMELI_DefaultConfig",
    21: "TORMELI_GetTriggerStatus",
    22: "TORMELI_PrepareGrab",
    23: "TORMELI_StartGrab",
    24: "TORMELI_StopGrab",
    25: "TORMELI_ConvertPixels2DIB",
    26: "TORMELI_GetVersions",
    27: "TORMELI_SetColorKiller",
    28: "TORMELI_CopyDIB",
    29: "TORMELI_IsVideoSource",
    30: "TORMELI_EnumClose",
    31: "TORMELI_EnumInit",
    32: "TORMELI_EnumNext",
    33: "TORMELI_InitByHandle",
    34: "TORMELI_GetCurrentConfig",
    35: "TORMELI_AutoCrop",
    36: "TORMELI_GetDMATimeout",
    37: "TORMELI_SetDMATimeout",
    38: "TORMELI_ResetCapture",
    39: "TORMELI_SetTriggerState",
    40: "TORMELI_ContinuousSnap",
    41: "_noexp_TORMELI_Init_NoCheck@0",
    42: "_noexp_TORMELI_ReadConf@12",
    43: "_noexp_TORMELI_ReadI2C@12",
    44: "_noexp_TORMELI_WriteConf@12",
    45: "_noexp_TORMELI_WriteI2C@12",
    100: "lv_TORMELI_GetDIBits",
}


def read_exports(text):
    base = None
    m = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    if m:
        base = int(m.group(1))
    # The name table: "\t[   0] +base[   1] 0000 name" (binutils 2.40) or "[   0] name".
    names = {}
    section = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(section) == 2:
        for line in section[1].splitlines():
            m = re.match(r"\s*\[\s*(\d+)\]\s+(?:\+base\[\s*(\d+)\]\s+[0-9a-fA-F]+\s+)?(\S+)\s*$",
                         line)
            if not m:
                if names:
                    break
                continue
            ordinal = int(m.group(2)) if m.group(2) else int(m.group(1)) + (base or 1)
            names[ordinal] = m.group(3)
    # The address table: every ordinal that has an address, named or not.
    addresses = set()
    section = text.split("Export Address Table", 1)
    if len(section) == 2:
        for line in section[1].splitlines():
            m = re.match(r"\s*\[\s*(\d+)\]\s+\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+)", line)
            if m:
                if int(m.group(3), 16) != 0:
                    addresses.add(int(m.group(2)))
            elif addresses and line.strip():
                break
    return names, addresses


# The newest subsystem version that Windows XP's loader accepts.
OLDEST_SUBSYSTEM = (5, 1)


def read_imports(text):
    """{dll: [function or '#ordinal', ...]} from the import tables that objdump -p prints."""
    section = text.split("The Import Tables", 1)
    if len(section) < 2:
        return {}
    imports = {}
    dll = None
    for line in section[1].splitlines():
        if line.startswith("The Export Tables") or line.startswith("PE File Base Relocations"):
            break
        m = re.search(r"DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            imports.setdefault(dll, [])
            continue
        # "\t5b344\t  136  CloseHandle" by name (hint, name), or "\t5b344\t  12  <none>" by ordinal.
        m = re.match(r"\s*[0-9a-fA-F]+\s+(\d+)\s+(\S+)\s*$", line)
        if dll and m:
            name = m.group(2)
            imports[dll].append(f"#{m.group(1)}" if name == "<none>" else name)
    return imports


def read_allowed_imports(path):
    """{dll in lower case: set of functions} from a list of "[DLL]" lines, each followed by the
    names of its functions one a line; '#' starts a comment."""
    allowed = {}
    dll = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r"\[(\S+)\]", line)
            if m:
                dll = m.group(1).lower()
                allowed.setdefault(dll, set())
            elif dll is None or " " in line:
                raise SystemExit(f"{path}:{number}: expected [DLL] or one function name")
            else:
                allowed[dll].add(line)
    return allowed


def check_imports(text, allowed):
    problems = []
    imports = read_imports(text)
    if not imports:
        problems.append("no import table found")
    for dll, functions in sorted(imports.items()):
        # A DLL is imported for its functions: none read means objdump's lines were not understood.
        if not functions:
            problems.append(f"no imported function of {dll} could be read")
        names = allowed.get(dll.lower())
        for function in functions:
            if names is None:
                problems.append(f"imports {dll} {function}: {dll} is not in the allowed list")
            elif function not in names:
                problems.append(f"imports {dll} {function}, which is not in the allowed list")
    version = []
    for field in ("MajorSubsystemVersion", "MinorSubsystemVersion"):
        m = re.search(rf"^{field}\s+(\d+)", text, re.M)
        version.append(int(m.group(1)) if m else None)
    if None in version:
        problems.append("no subsystem version found")
    elif tuple(version) > OLDEST_SUBSYSTEM:
        problems.append(f"subsystem version {version[0]}.{version[1]} is newer than "
                        f"{OLDEST_SUBSYSTEM[0]}.{OLDEST_SUBSYSTEM[1]}")
    count = sum(len(f) for f in imports.values())
    return problems, count, version


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--require-all", action="store_true",
                        help="every export of the table must be present")
    parser.add_argument("--allowed-imports", metavar="FILE",
                        help="every imported function must be in this list under its DLL")
    parser.add_argument("dll")
    args = parser.parse_args()

    text = subprocess.run([args.objdump, "-p", args.dll], check=True, capture_output=True,
                          text=True).stdout
    names, addresses = read_exports(text)
    problems = []
    for ordinal, name in sorted(names.items()):
        expected = EXPORTS.get(ordinal)
        if expected is None:
            problems.append(f"ordinal {ordinal}: '{name}' is not in the table")
        elif expected != name:
            problems.append(f"ordinal {ordinal}: exported as '{name}', expected '{expected}'")
    for ordinal in sorted(addresses - set(names)):
        problems.append(f"ordinal {ordinal}: exported without a name")
    for ordinal, name in sorted(EXPORTS.items()):
        if args.require_all and ordinal not in names:
            problems.append(f"ordinal {ordinal}: '{name}' is missing")

    status = 0
    if problems:
        print(f"{args.dll}: the export table differs from the library's table:")
        for p in problems:
            print("  " + p)
        status = 1
    else:
        print(f"{args.dll}: {len(names)} of {len(EXPORTS)} exports, each at its ordinal with its "
              "exact name")

    if args.allowed_imports:
        problems, count, version = check_imports(text, read_allowed_imports(args.allowed_imports))
        if problems:
            print(f"{args.dll}: imports or header that the oldest supported Windows refuses "
                  f"(allowed imports: {args.allowed_imports}):")
            for p in problems:
                print("  " + p)
            status = 1
        else:
            print(f"{args.dll}: {count} imported functions, each in {args.allowed_imports}; "
                  f"subsystem version {version[0]}.{version[1]}")
    return status


if __name__ == "__main__":
    sys.exit(main())
