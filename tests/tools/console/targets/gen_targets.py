#!/usr/bin/env python3
"""Fixtures of the targets tool tests, written into the folder given: disc
images (an ISO 9660 image made by xorriso, its raw 2352-byte copies in Mode 2
Form 1 and in Mode 1, CHD and CISO heads), runner stand-ins with the heads of
Windows, macOS, Linux, ARM and PS2 executables, a runner that names
libavcodec across a 1 MiB boundary, and a skill folder with the players'
guide template."""
import os
import struct
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def put(name, data, mode=None):
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


# A small ISO 9660 image, then its sectors re-framed as raw 2352-byte sectors.
src = os.path.join(out, "isosrc")
os.makedirs(src, exist_ok=True)
with open(os.path.join(src, "SYSTEM.CNF"), "w") as f:
    f.write("BOOT2 = cdrom0:\\SLUS_203.12;1\n")
subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", os.path.join(out, "disc.iso"), src], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
iso = open(os.path.join(out, "disc.iso"), "rb").read()
os.remove(os.path.join(src, "SYSTEM.CNF"))
os.rmdir(src)
sync = b"\x00" + b"\xff" * 10 + b"\x00"
mode2 = bytearray()
mode1 = bytearray()
for lba in range(len(iso) // 2048):
    data = iso[lba * 2048:(lba + 1) * 2048]
    hdr = bytes([0, 2, 0, 2])
    mode2 += sync + hdr + b"\0" * 8 + data + b"\0" * 280
    mode1 += sync + bytes([0, 2, 0, 1]) + data + b"\0" * 288
put("images/track.raw", bytes(mode2))
put("images/mode1.raw", bytes(mode1))
os.replace(os.path.join(out, "disc.iso"), os.path.join(out, "images/plain.dat"))
put("images/disc.chd.part", b"MComprHD" + b"\0" * 100)
put("images/disc.cso.part", b"CISO" + b"\0" * 100)

# Runner stand-ins: 64-byte heads.
def elf(machine, le=True):
    h = bytearray(64)
    h[0:4] = b"\x7fELF"
    h[4] = 1 if machine in (8, 40) else 2
    h[5] = 1 if le else 2
    h[18:20] = struct.pack("<H" if le else ">H", machine)
    return bytes(h)


put("runners/win/ps2EntryRunner.exe", b"MZ" + b"\0" * 62)
put("runners/win/avcodec-61.dll", b"MZ" + b"\0" * 62)
put("runners/mac/ps2EntryRunner", b"\xcf\xfa\xed\xfe" + b"\0" * 60)
put("runners/lin/ps2EntryRunner", elf(62) + b"\0" * (1048576 - 64 - 5) + b"libavcodec.so.60")
put("runners/lin/libfoo.so", b"x")
put("runners/lin/libbar.so.2", b"x")
put("runners/lin/LIBBAZ.SO", b"x")
put("runners/lin/notes.txt", b"x")
put("runners/arm/ps2EntryRunner", elf(183))
put("runners/mips/ps2EntryRunner", elf(8))
put("runners/odd/ps2EntryRunner", b"\x01\x02")
put("runners/app-release.apk", b"PK\x03\x04" + b"\0" * 60)
put("runners/ps2EntryRunner.vpk", b"PK\x03\x04" + b"\0" * 60)
put("runners/bad name$(x)/ps2Entry$Runner", elf(62))

# The skill folder with the guide template.
put("skill/templates/PLAYERS.md",
    b"# {{GAME}} on {{TARGET}}\r\n\r\n{{HOW_TO_RUN}}\n\nNeeds: {{NEEDS}}\n\nSaves: {{SAVES}}\n\nSerial: {{SERIAL}}\n"
    b"ELF: {{ELF_SHOWN}} / {{ANDROID_ELF}} / {{VITA_ELF}}\n\nFiles:\n{{FILES}}\n{{VERSION}}\n")
