#!/usr/bin/env python3
"""Deterministic fixtures of the console tool tests: ISO 9660 images with a
boot file (plain, raw Mode 1 and raw Mode 2 Form 1), damaged and hostile
variants, and little-endian MIPS ELF files built byte by byte. Writes into the
folder given as the only argument, plus facts.json with the values an
independent reader computes (zlib's CRC-32, the XOR of 32-bit words)."""
import json
import os
import struct
import sys
import zlib

B = 2048


def both16(v):
    return struct.pack('<H', v) + struct.pack('>H', v)


def both32(v):
    return struct.pack('<I', v) + struct.pack('>I', v)


def dirrec(name, lba, size, is_dir, flags_extra=0):
    n = len(name)
    length = 33 + n + (1 if n % 2 == 0 else 0)
    flags = (0x02 if is_dir else 0) | flags_extra
    rec = bytes([length, 0]) + both32(lba) + both32(size) + bytes([126, 1, 1, 0, 0, 0, 0])
    rec += bytes([flags, 0, 0]) + both16(1) + bytes([n]) + name
    if n % 2 == 0:
        rec += b'\0'
    assert len(rec) == length
    return rec


def dir_block(self_lba, parent_lba, children, size=B):
    data = dirrec(b'\0', self_lba, size, True) + dirrec(b'\1', parent_lba, B, True)
    for c in children:
        data += dirrec(*c)
    assert len(data) <= B
    return data.ljust(B, b'\0')


def pvd(volume_id, system_id, blocks, root_lba, root_size=B):
    d = bytearray(B)
    d[0] = 1
    d[1:6] = b'CD001'
    d[6] = 1
    d[8:40] = system_id.ljust(32, b' ')
    d[40:72] = volume_id.ljust(32, b' ')
    d[80:88] = both32(blocks)
    d[120:124] = both16(1)
    d[124:128] = both16(1)
    d[128:132] = both16(B)
    d[132:140] = both32(10)
    d[140:144] = struct.pack('<I', 18)
    d[148:152] = struct.pack('>I', 19)
    d[156:190] = dirrec(b'\0', root_lba, root_size, True)
    d[190:813] = b' ' * (813 - 190)
    for off in (813, 830, 847, 864):
        d[off:off + 17] = b'0000000000000000\0'
    d[881] = 1
    return bytes(d)


def terminator():
    d = bytearray(B)
    d[0] = 255
    d[1:6] = b'CD001'
    d[6] = 1
    return bytes(d)


def path_tables(root_lba):
    l = bytes([1, 0]) + struct.pack('<I', root_lba) + struct.pack('<H', 1) + b'\0\0'
    m = bytes([1, 0]) + struct.pack('>I', root_lba) + struct.pack('>H', 1) + b'\0\0'
    return l.ljust(B, b'\0'), m.ljust(B, b'\0')


def elf_main():
    """The boot executable: EXEC, one PT_LOAD of text with bss, a symbol
    table of 9 entries, an .mdebug section and the names the scan finds."""
    text = (b'\x08\x00\xe0\x03\x00\x00\x00\x00'
            b'cdrom0:\\MODULES\\SIO2MAN.IRX;1\0rom0:LIBSD\0PADMAN.IRX\0'
            b'host0:data/level1.bin\0cdrom0:\\DATA\\A.BIN;1\0')
    text = text.ljust(0x70, b'\0')
    shstr = b'\0.text\0.symtab\0.mdebug\0.shstrtab\0'
    symtab = b'\0' * 160
    mdebug = b'\0' * 24
    off_text = 0x54
    off_symtab = off_text + len(text)
    off_mdebug = off_symtab + len(symtab)
    off_shstr = off_mdebug + len(mdebug)
    off_sh = (off_shstr + len(shstr) + 3) & ~3
    ehdr = b'\x7fELF' + bytes([1, 1, 1, 0]) + b'\0' * 8
    ehdr += struct.pack('<HHIIIIIHHHHHH', 2, 8, 1, 0x00100008, 0x34, off_sh, 0x20924001, 52, 32, 1, 40, 5, 4)
    phdr = struct.pack('<8I', 1, off_text, 0x00100000, 0x00100000, 0x70, 0x210, 5, 16)

    def sh(name, typ, flags, addr, off, size, entsize):
        return struct.pack('<10I', name, typ, flags, addr, off, size, 0, 0, 4, entsize)

    shdrs = (sh(0, 0, 0, 0, 0, 0, 0) + sh(1, 1, 6, 0x00100000, off_text, len(text), 0) +
             sh(7, 2, 0, 0, off_symtab, 160, 0) + sh(15, 0x70000005, 0, 0, off_mdebug, 24, 0) +
             sh(23, 3, 0, 0, off_shstr, len(shstr), 0))
    data = ehdr + phdr + text + symtab + mdebug + shstr
    data = data.ljust(off_sh, b'\0') + shdrs
    return data


def elf_header(cls=1, data=1, etype=2, machine=8, phoff=0, phnum=0, phentsize=32, shoff=0, shnum=0, shentsize=40):
    return (b'\x7fELF' + bytes([cls, data, 1, 0]) + b'\0' * 8 +
            struct.pack('<HHIIIIIHHHHHH', etype, machine, 1, 0x00100000, phoff, shoff, 0, 52, phentsize, phnum,
                        shentsize, shnum, 0))


def build_iso(volume_id=b'TESTVOL', system_id=b'PLAYSTATION', cnf=None, elf=None, names=None, extra=None):
    """28 blocks: root 20, DATA 21, SUB 22, the boot file 23, SYSTEM.CNF 24,
    A.BIN 25-26, X.BIN 27."""
    names = names or {}
    if cnf is None:
        cnf = b'BOOT2 = cdrom0:\\SLUS_203.12;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n'
    elf = elf if elf is not None else elf_main()
    abin = bytes((i * 7 + 3) & 0xFF for i in range(3000))
    xbin = b'0123456789'
    blocks = [b'\0' * B] * 16
    blocks.append(pvd(volume_id, system_id, 28, 20))
    blocks.append(terminator())
    blocks.extend(path_tables(20))
    root_children = [(b'DATA', 21, B, True), (names.get('elf', b'SLUS_203.12;1'), 23, len(elf), False),
                     (names.get('cnf', b'SYSTEM.CNF;1'), 24, len(cnf), False)]
    if extra:
        root_children += extra
    blocks.append(dir_block(20, 20, root_children))
    blocks.append(dir_block(21, 20, [(names.get('a', b'A.BIN;1'), 25, len(abin), False), (b'SUB', 22, B, True)]))
    blocks.append(dir_block(22, 21, [(b'X.BIN;1', 27, len(xbin), False)]))
    blocks.append(elf.ljust(B, b'\0'))
    blocks.append(cnf.ljust(B, b'\0'))
    blocks.append(abin[:B])
    blocks.append(abin[B:].ljust(B, b'\0'))
    blocks.append(xbin.ljust(B, b'\0'))
    img = b''.join(blocks)
    assert len(img) == 28 * B
    return img


def raw_copy(img, mode):
    out = bytearray()
    for n in range(len(img) // B):
        lba = n + 150
        msf = bytes(int(str(v), 16) for v in (lba // 4500, (lba // 75) % 60, lba % 75))
        sector = b'\0' + b'\xff' * 10 + b'\0' + msf + bytes([mode])
        if mode == 2:
            sector += b'\0\0\x08\0\0\0\x08\0'
        sector += img[n * B:(n + 1) * B]
        out += sector.ljust(2352, b'\0')
    return bytes(out)


def pcsx2_crc(data):
    crc = 0
    for i in range(0, len(data) // 4 * 4, 4):
        crc ^= struct.unpack_from('<I', data, i)[0]
    return crc


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def w(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)

    game = build_iso()
    w('game.iso', game)
    w('game_m1.bin', raw_copy(game, 1))
    w('game_m2.bin', raw_copy(game, 2))
    w('game_m1_tail.bin', raw_copy(game, 1) + b'\xaa' * 1000)
    w('short.iso', game[:-1])
    w('tiny.bin', b'\0' * 34815)
    w('notiso.bin', b'\0' * 34816)
    w('ps1.iso', build_iso(cnf=b'BOOT = cdrom:\\SLUS_000.05;1\r\n'))
    w('noname.iso', build_iso(volume_id=b'', system_id=b''))
    w('unsafe.iso', build_iso(names={'a': b'A:B;1'}))
    w('dotdot.iso', build_iso(names={'a': b'..'}))
    # A file whose records all share the boot file's extent, thousands of
    # times over through many names: extraction must refuse before writing.
    w('missing_elf.iso', build_iso(cnf=b'BOOT2 = cdrom0:\\SLUS_999.99;1\r\n'))
    # The boot file as two records with the multi-extent flag (23 then 24).
    w('multi.iso', build_iso(names={'elf': b'SLUS_203.12;1'},
                             extra=[(b'BIG.BIN;1', 25, B, False, 0x80), (b'BIG.BIN;1', 27, 10, False)]))
    # A folder record pointing back at the root: the walk must end.
    loop = bytearray(game)
    loop[22 * B:23 * B] = dir_block(22, 21, [(b'X.BIN;1', 27, 10, False), (b'UP', 20, B, True)])
    w('loop.iso', bytes(loop))
    # A folder whose extent lies past the end of the image.
    w('truncdir.iso', build_iso(extra=[(b'GONE', 500, B, True)]))
    # A file whose extent lies past the end: extraction refuses up front.
    w('truncfile.iso', build_iso(extra=[(b'LOST.BIN;1', 27, 5000, False)]))
    # Amplification: many records naming the whole image again and again.
    amp_children = [(b'F%04d.BIN;1' % i, 0, 28 * B, False) for i in range(40)]
    amp = bytearray(game)
    amp[21 * B:22 * B] = dir_block(21, 20, amp_children)
    w('amp.iso', bytes(amp))
    # SYSTEM.CNF whose BOOT2 names a file that is not a serial.
    w('mainelf.iso', build_iso(cnf=b'boot2=cdrom0:\\MAIN.ELF;1\nVER=1\n', names={'elf': b'MAIN.ELF;1'}))
    # Labels, names and SYSTEM.CNF values that would drive a terminal: ESC
    # [ 2 J, an OSC title ended by BEL, and 0x9b (CSI as a Latin-1 byte).
    w('ctl.iso', build_iso(volume_id=b'VOL\x1b[2J', system_id=b'PS\x9b2J',
                           cnf=b'BOOT2 = cdrom0:\\SLUS_203.12;1\r\nVER = 1.00\x1b[2J\r\nVMODE = NTSC\x07\r\n',
                           names={'a': b'\x1b]0;X\x07.BIN;1'}))

    elf = elf_main()
    w('SLUS_203.12', elf)
    w('main.elf', elf)
    # A section name that would drive a terminal (ESC [ 2 J and a bell).
    w('ctlsec.elf', elf.replace(b'.mdebug\0', b'.\x1b[2Jx\x07\0'))
    w('short51.elf', elf_header()[:51])
    w('e64.elf', elf_header(cls=2))
    w('be.elf', elf_header(data=2))
    w('arm.elf', elf_header(machine=40))
    w('hdronly.elf', elf_header())
    w('irx.elf', elf_header(etype=0xFF80))
    w('rel.elf', elf_header(etype=1))
    w('badph.elf', elf_header(phoff=52, phnum=2, phentsize=16) + b'\0' * 32)
    w('noph.elf', elf_header(phoff=0, phnum=1))
    trunc = elf_header(phoff=52, phnum=1) + struct.pack('<8I', 1, 0x54, 0x00100000, 0x00100000, 0x40, 0x40, 5, 4)
    w('trunc.elf', trunc.ljust(147, b'\0'))
    w('shpast.elf', elf_header(shoff=52, shnum=1) + b'\0' * 39)
    # Section names that never end: every header points at one string
    # table without a NUL; names are cut, not copied whole per section.
    strtab = b'A' * 65536
    nsec = 200
    shoff = 52 + len(strtab)
    bomb = elf_header(shoff=shoff, shnum=nsec) + strtab
    bomb = bytearray(bomb)
    struct.pack_into('<H', bomb, 50, 0)
    for i in range(nsec):
        bomb += struct.pack('<10I', 0, 3, 0, 0, 52, len(strtab), 0, 0, 1, 0)
    w('namebomb.elf', bytes(bomb))
    # Many distinct bare module names: the covered test stays linear.
    bare = b' '.join(b'A%05d.IRX' % i for i in range(20000))
    w('bare.elf', elf_header() + b' ' + bare)

    facts = {
        'elf_crc32': '0x%08X' % zlib.crc32(elf),
        'elf_pnach': '%08X' % pcsx2_crc(elf),
        'elf_bytes': len(elf),
        'crc53': '0x%08X' % zlib.crc32(elf[:53]),
        'pnach53': '%08X' % pcsx2_crc(elf[:53]),
    }
    w('facts.json', json.dumps(facts).encode())


if __name__ == '__main__':
    main()
