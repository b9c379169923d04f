#!/usr/bin/env python3
"""Writes a plain ISO 9660 image for the console disc benchmark: one large
file of zero bytes (left as a hole in the image file) and many small files
spread over folders. Usage: console_make_iso.py OUT BIG_MIB FOLDERS PER_FOLDER"""
import struct
import sys

B = 2048


def both32(v):
    return struct.pack('<I', v) + struct.pack('>I', v)


def both16(v):
    return struct.pack('<H', v) + struct.pack('>H', v)


def rec(name, lba, size, is_dir):
    n = len(name)
    length = 33 + n + (1 if n % 2 == 0 else 0)
    r = bytes([length, 0]) + both32(lba) + both32(size) + bytes([126, 1, 1, 0, 0, 0, 0])
    r += bytes([2 if is_dir else 0, 0, 0]) + both16(1) + bytes([n]) + name
    return r + (b'\0' if n % 2 == 0 else b'')


def dir_blocks(self_lba, parent_lba, children, nblocks):
    """Records packed into blocks; a record never crosses a block end."""
    blocks, cur = [], rec(b'\0', self_lba, nblocks * B, True) + rec(b'\1', parent_lba, B, True)
    for c in children:
        r = rec(*c)
        if len(cur) + len(r) > B:
            blocks.append(cur.ljust(B, b'\0'))
            cur = b''
        cur += r
    blocks.append(cur.ljust(B, b'\0'))
    return blocks


def count_blocks(children):
    return len(dir_blocks(0, 0, children, 1))


def main():
    out, big_mib, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    small = [[(b'F%05d.BIN;1' % i, 0, 100 + (i % 900), False) for i in range(per)] for _ in range(folders)]
    root_children = [(b'D%04d' % d, 0, 0, True) for d in range(folders)]
    root_children.append((b'BIG.BIN;1', 0, big_mib << 20, False))
    next_lba = 20
    root_lba = next_lba
    root_n = count_blocks(root_children)
    next_lba += root_n
    folder_lbas = []
    for d in range(folders):
        n = count_blocks(small[d])
        folder_lbas.append((next_lba, n))
        next_lba += n
    for d in range(folders):
        for i in range(per):
            name, _, size, _ = small[d][i]
            small[d][i] = (name, next_lba, size, False)
            next_lba += 1
    big_lba = next_lba
    total = big_lba + (big_mib << 20) // B
    root_children = [(b'D%04d' % d, folder_lbas[d][0], folder_lbas[d][1] * B, True) for d in range(folders)]
    root_children.append((b'BIG.BIN;1', big_lba, big_mib << 20, False))
    with open(out, 'wb') as f:
        pvd = bytearray(B)
        pvd[0] = 1
        pvd[1:6] = b'CD001'
        pvd[6] = 1
        pvd[8:40] = b'PLAYSTATION'.ljust(32)
        pvd[40:72] = b'BENCH'.ljust(32)
        pvd[80:88] = both32(total)
        pvd[120:124] = both16(1)
        pvd[124:128] = both16(1)
        pvd[128:132] = both16(B)
        pvd[156:190] = rec(b'\0', root_lba, root_n * B, True)
        pvd[881] = 1
        term = bytearray(B)
        term[0] = 255
        term[1:6] = b'CD001'
        term[6] = 1
        f.write(b'\0' * (16 * B) + bytes(pvd) + bytes(term) + b'\0' * (2 * B))
        for blk in dir_blocks(root_lba, root_lba, root_children, root_n):
            f.write(blk)
        for d in range(folders):
            for blk in dir_blocks(folder_lbas[d][0], root_lba, small[d], folder_lbas[d][1]):
                f.write(blk)
        for d in range(folders):
            for name, lba, size, _ in small[d]:
                f.write((name[:8] * 300)[:size].ljust(B, b'\0'))
        assert f.tell() == big_lba * B
        f.truncate(total * B)


if __name__ == '__main__':
    main()
