#!/usr/bin/env python3
"""Checks that only the kernel forms chosen by CPUID hold SSE, AVX or MMX instructions.

tormeli.dll runs on any i686 processor, the Pentium III and Athlon XP (no SSE2) included: the row
kernels come in a plain form and in SSE2 and AVX2 forms that the dispatch picks only on a
processor that has them. Every other object of the DLL must keep to the i686 instruction set with
the x87 unit for floating point: one SSE instruction there and every processor without it dies
with an illegal instruction. Disassembles each object (objdump -d) and looks for

- any operand in an MMX, SSE or AVX register (%mm, %xmm, %ymm, %zmm, %k): the packed and scalar
  instructions (movd, movsd, cvttsd2si, addsd, ...) all name one;
- the instructions of those extensions, and of later general-register ones, that name none:
  ldmxcsr, the fences, prefetches, movnti, emms, vzeroupper, fisttp (the x87 store that SSE3
  added), crc32, popcnt, lzcnt, the BMI instructions and the like.

x87 instructions and everything else of the i686 set (cmov, fcomi) are fine. The objects of the
kernel forms must hold such instructions (else this check would see nothing), all others none.
"""
import argparse
import os
import re
import subprocess
import sys

VECTOR_REGISTER = re.compile(r"%(?:[xyz]mm\d+|mm[0-7]|k[0-7])\b")

# Instructions of SSE and later that take no MMX/SSE/AVX register, AT&T mnemonics without their
# size suffix. Not tzcnt: it shares its encoding with rep bsf, which GCC emits for a count of
# trailing zeros on any processor (older ones ignore the prefix and run bsf).
EXTENSION_MNEMONICS = {
    "ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "sfence", "lfence", "mfence",
    "clflush", "clflushopt", "clwb", "prefetch", "prefetchw", "prefetchwt1", "prefetchnta",
    "prefetcht0", "prefetcht1", "prefetcht2", "movnti", "emms", "femms", "vzeroupper",
    "vzeroall", "fisttp", "monitor", "mwait", "crc32", "popcnt", "lzcnt", "andn",
    "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx",
    "shrx", "movbe", "adcx", "adox",
}
PREFIXES = {"rep", "repz", "repnz", "repe", "repne", "lock", "data16", "addr16", "cs", "ds",
            "es", "ss", "fs", "gs", "notrack", "bnd"}
LINE = re.compile(r"^\s*[0-9a-fA-F]+:\s+(.*)$")
FUNCTION = re.compile(r"^[0-9a-fA-F]+ <(.+)>:$")


def is_extension(mnemonic):
    m = mnemonic.lower()
    if m in EXTENSION_MNEMONICS:
        return True
    if m.endswith("ll") and m[:-2] in EXTENSION_MNEMONICS:
        return True
    return m[-1:] in ("b", "w", "l", "q", "s") and m[:-1] in EXTENSION_MNEMONICS


def extension_instructions(objdump, obj):
    """[(function, instruction)] for each instruction of an extension in the object's code."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", obj], check=True,
                          capture_output=True, text=True).stdout
    found = []
    function = "?"
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
            continue
        m = LINE.match(line)
        if not m:
            continue
        instruction = m.group(1).strip()
        tokens = instruction.split()
        while tokens and tokens[0] in PREFIXES:
            tokens.pop(0)
        if not tokens:
            continue
        if VECTOR_REGISTER.search(instruction) or is_extension(tokens[0]):
            found.append((function, instruction))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--kernel-form", action="append", default=[], metavar="SOURCE",
                        help="source file (name only) whose object may and must hold them")
    parser.add_argument("objects", nargs="+", help="the DLL's objects (or one CMake list)")
    args = parser.parse_args()

    objects = [p for v in args.objects for p in v.split(";") if p]
    kernel_seen = set()
    problems = []
    for obj in objects:
        name = os.path.basename(obj)
        kernel = next((k for k in args.kernel_form if name.startswith(k + ".")), None)
        found = extension_instructions(args.objdump, obj)
        if kernel:
            kernel_seen.add(kernel)
            if not found:
                problems.append(f"{obj}: a kernel form without SSE or AVX instructions; "
                                "is this check still reading the disassembly right?")
        elif found:
            functions = sorted({f for f, _ in found})
            problems.append(f"{obj}: {len(found)} SSE/AVX/MMX instructions, the first "
                            f"'{found[0][1]}' in {found[0][0]}; in {', '.join(functions)}")
    for kernel in args.kernel_form:
        if kernel not in kernel_seen:
            problems.append(f"no object of the kernel form {kernel} among the objects")

    if problems:
        print("Instructions that a processor without SSE2 (or without AVX2) does not have, "
              "outside the kernel forms that CPUID picks:")
        for p in problems:
            print("  " + p)
        return 1
    print(f"{len(objects)} objects: SSE and AVX instructions only in "
          f"{', '.join(args.kernel_form) or 'none'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
