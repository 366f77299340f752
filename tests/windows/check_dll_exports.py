#!/usr/bin/env python3
"""Checks a built Tarvik_32.dll with the cross toolchain's objdump: its
machine type, that it exports exactly the twenty J2534 functions under
their plain (undecorated) names and their fixed ordinals 1 to 20, and, for
the 32-bit DLL, that each export returns as __stdcall does (popping its
arguments, four bytes each)."""
import re
import subprocess
import sys

EXPECTED = [
    "PassThruOpen", "PassThruClose", "PassThruConnect", "PassThruDisconnect",
    "PassThruReadMsgs", "PassThruWriteMsgs", "PassThruStartPeriodicMsg",
    "PassThruStopPeriodicMsg", "PassThruStartMsgFilter", "PassThruStopMsgFilter",
    "PassThruSetProgrammingVoltage", "PassThruReadVersion", "PassThruGetLastError",
    "PassThruIoctl", "PassThruNSTDFlashInfo", "PassThruNSTDLoadLibrary",
    "PassThruNSTDSaveLog", "PassThruNSTDUnloadLibrary", "PassThruNSTDWriteToLogA",
    "PassThruNSTDWriteToLogW",
]
ARGUMENTS = {
    "PassThruOpen": 2, "PassThruClose": 1, "PassThruConnect": 5, "PassThruDisconnect": 1,
    "PassThruReadMsgs": 4, "PassThruWriteMsgs": 4, "PassThruStartPeriodicMsg": 4,
    "PassThruStopPeriodicMsg": 2, "PassThruStartMsgFilter": 6, "PassThruStopMsgFilter": 2,
    "PassThruSetProgrammingVoltage": 3, "PassThruReadVersion": 4, "PassThruGetLastError": 1,
    "PassThruIoctl": 4, "PassThruNSTDFlashInfo": 6, "PassThruNSTDLoadLibrary": 1,
    "PassThruNSTDSaveLog": 1, "PassThruNSTDUnloadLibrary": 0, "PassThruNSTDWriteToLogA": 1,
    "PassThruNSTDWriteToLogW": 1,
}
FORMATS = {"i686": "pei-i386", "x86_64": "pei-x86-64"}
MAGIC = {"i686": "010b", "x86_64": "020b"}


def returns(objdump, dll, start, stop):
    """In code order, each return (the bytes it pops) and each jump that
    leaves the range (its target: a split-off cold part of the function)."""
    code = subprocess.run([objdump, "-d", f"--start-address={start:#x}", f"--stop-address={stop:#x}", dll],
                          check=True, capture_output=True, text=True).stdout
    events = []
    for m in re.finditer(r"\t(?:ret\s*(?:\$0x([0-9a-f]+))?|jmp\s+0x([0-9a-f]+))\s*$", code, re.M):
        if m.group(2) is None:
            events.append(("ret", int(m.group(1) or "0", 16)))
        elif not start <= int(m.group(2), 16) < stop:
            events.append(("away", int(m.group(2), 16)))
    return events


def popped_by(objdump, dll, events):
    """The bytes popped by the returns of `events`, following jumps away to
    the first return there."""
    popped = []
    for kind, value in events:
        if kind == "ret":
            popped.append(value)
        else:
            popped += [v for k, v in returns(objdump, dll, value, value + 64) if k == "ret"][:1]
    return popped


def stdcall_problems(objdump, dll, text):
    """Every return of each export must pop 4 bytes per argument."""
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    addresses = {}
    for entry in re.finditer(r"^\s+\[\s*(\d+)\] \+base\[\s*(\d+)\]\s+([0-9a-fA-F]+) Export RVA", text, re.M):
        addresses[int(entry.group(2))] = image_base + int(entry.group(3), 16)
    problems = []
    for ordinal, name in enumerate(EXPECTED, start=1):
        start = addresses.get(ordinal)
        if start is None:
            problems.append(f"{name}: no address")
            continue
        after = [a for a in addresses.values() if a > start]
        events = returns(objdump, dll, start, min(after) if after else start + 4096)
        if not after:  # the last export: what follows its first way out is another function
            events = events[:1]
        popped = popped_by(objdump, dll, events)
        wanted = 4 * ARGUMENTS[name]
        if not popped or any(bytes_popped != wanted for bytes_popped in popped):
            problems.append(f"{name} returns popping {sorted(set(popped))} bytes, expected {wanted} (__stdcall)")
    return problems


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in FORMATS:
        sys.exit("usage: check_dll_exports.py OBJDUMP DLL i686|x86_64")
    objdump, dll, arch = sys.argv[1:]
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    problems = []

    file_format = re.search(r"file format (\S+)", text)
    if not file_format or file_format.group(1) != FORMATS[arch]:
        problems.append(f"file format {file_format and file_format.group(1)}, expected {FORMATS[arch]}")
    magic = re.search(r"^Magic\s+([0-9a-fA-F]+)", text, re.M)
    if not magic or magic.group(1).lower() != MAGIC[arch]:
        problems.append(f"optional header magic {magic and magic.group(1)}, expected {MAGIC[arch]}")
    if not re.search(r"^Characteristics .*\n(\s+.*\n)*?\s+DLL\b", text, re.M):
        problems.append("not marked as a DLL")

    base = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if not base or len(table) != 2:
        sys.exit(f"{dll}: FAILED\n  no export table")
    exports = {}
    for line in table[1].splitlines()[1:]:
        entry = re.match(r"\s+\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if not entry:
            break
        exports[entry.group(2)] = int(entry.group(1)) + int(base.group(1))
    expected = {name: i + 1 for i, name in enumerate(EXPECTED)}
    if exports != expected:
        extra = sorted(set(exports) - set(expected))
        missing = sorted(set(expected) - set(exports))
        moved = sorted(n for n in set(exports) & set(expected) if exports[n] != expected[n])
        problems.append(f"exports differ: extra {extra}, missing {missing}, wrong ordinal {moved}")

    if arch == "i686" and exports == expected:
        problems += stdcall_problems(objdump, dll, text)

    if problems:
        sys.exit(f"{dll}: FAILED\n  " + "\n  ".join(problems))
    convention = ", __stdcall" if arch == "i686" else ""
    print(f"{dll}: {FORMATS[arch]}, the twenty exports undecorated at ordinals 1-20{convention}")


if __name__ == "__main__":
    main()
