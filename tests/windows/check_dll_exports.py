#!/usr/bin/env python3
"""Checks a built Tarvik_32.dll with the cross toolchain's objdump: its
machine type, and that it exports exactly the twenty J2534 functions under
their plain (undecorated) names and their fixed ordinals 1 to 20."""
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
FORMATS = {"i686": "pei-i386", "x86_64": "pei-x86-64"}
MAGIC = {"i686": "010b", "x86_64": "020b"}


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

    if problems:
        sys.exit(f"{dll}: FAILED\n  " + "\n  ".join(problems))
    print(f"{dll}: {FORMATS[arch]}, the twenty exports undecorated at ordinals 1-20")


if __name__ == "__main__":
    main()
