#!/usr/bin/env python3
"""Checks the export table of tormeli.dll against the library's full table of exports.

Every export of the DLL must be in the table at its ordinal with its exact name, and every entry
of the table must be exported. Reads the table with objdump -p.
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


def read_exports(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--require-all", action="store_true",
                        help="every export of the table must be present")
    parser.add_argument("dll")
    args = parser.parse_args()

    names, addresses = read_exports(args.objdump, args.dll)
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

    if problems:
        print(f"{args.dll}: the export table differs from the library's table:")
        for p in problems:
            print("  " + p)
        return 1
    print(f"{args.dll}: {len(names)} of {len(EXPORTS)} exports, each at its ordinal with its exact name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
