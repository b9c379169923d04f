#!/usr/bin/env python3
"""VOZ2 textures, containers and PNG files for the voz2 tests, built field by
field from the layouts, with the colours each picture decodes to.

  gen_voz2.py DIR            write the fixtures and DIR/facts.json
  gen_voz2.py --read PNG     print a PNG's size, colour type and RGBA pixels
                             (a small reader on zlib, independent of the tool)
  gen_voz2.py --paint PNG OUT X Y RRGGBBAA
                             write OUT: PNG read and re-saved as RGBA with one
                             pixel changed
"""
import json
import os
import struct
import sys
import zlib


def picture(itype, w, h, levels, clut=b'', clut_colors=0, clut_type=0, mips=1, stored=None, tex0=0):
    image = b''.join(levels)
    hsize = 48 if stored is None else 64 + 4 * len(stored)
    total = hsize + len(image) + len(clut)
    head = struct.pack('<IIIHHBBBBHHQQII', total, len(clut), len(image), hsize, clut_colors, 0, mips, clut_type, itype,
                       w, h, tex0, 0x00000060, 0x00808000, 0)
    if stored is not None:
        head += bytes(16) + b''.join(struct.pack('<I', s) for s in stored)
    assert len(head) == hsize
    return head + image + clut


def voz2(pics, align_id=0):
    head = b'VOZ2' + bytes([3, align_id]) + struct.pack('<H', len(pics)) + bytes(8)
    if align_id == 1:
        head += bytes(112)
    return head + b''.join(pics)


def a32(a):
    return 255 if a >= 128 else (a * 255 + 64) // 128


def c5(c):
    return c * 8 + c // 4


def csm(i):
    m = i % 32
    return i + 8 if 8 <= m < 16 else i - 8 if 16 <= m < 24 else i


def hexs(colours):
    return ''.join('%08x' % c for c in colours)


def write_png(path, w, h, ctype, depth, rows, plte=None, trns=None, filters=None, idat_split=1):
    raw = b''
    bpp = max(1, {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype] * depth // 8)
    prev = bytes(len(rows[0])) if rows else b''
    for y, row in enumerate(rows):
        f = filters[y % len(filters)] if filters else 0
        out = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 0:
                p = 0
            elif f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            out.append((x - p) & 255)
        raw += bytes([f]) + bytes(out)
        prev = row
    data = zlib.compress(raw)

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, 0))
    if plte is not None:
        png += chunk(b'PLTE', plte)
    if trns is not None:
        png += chunk(b'tRNS', trns)
    step = (len(data) + idat_split - 1) // idat_split
    for k in range(idat_split):
        png += chunk(b'IDAT', data[k * step:(k + 1) * step])
        if k == 0 and idat_split > 1:
            png += chunk(b'tEXt', b'note\0between')
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def read_png(path):
    b = open(path, 'rb').read()
    assert b[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, plte, trns = 8, b'', None, None
    while pos + 8 <= len(b):
        n, t = struct.unpack('>I4s', b[pos:pos + 8])
        d = b[pos + 8:pos + 8 + n]
        assert zlib.crc32(t + d) == struct.unpack('>I', b[pos + 8 + n:pos + 12 + n])[0]
        if t == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', d[:10])
        elif t == b'PLTE':
            plte = d
        elif t == b'tRNS':
            trns = d
        elif t == b'IDAT':
            idat += d
        pos += 12 + n
    raw = zlib.decompress(idat)
    spp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    stride = (w * spp * depth + 7) // 8
    pix, idx = [], []
    for y in range(h):
        assert raw[y * (stride + 1)] == 0, 'the tool writes filter 0 only'
        row = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        for x in range(w):
            if ctype == 3:
                i = row[x]
                idx.append(i)
                a = trns[i] if trns and i < len(trns) else 255
                pix.append(plte[3 * i] << 24 | plte[3 * i + 1] << 16 | plte[3 * i + 2] << 8 | a)
            elif ctype == 2:
                pix.append(row[3 * x] << 24 | row[3 * x + 1] << 16 | row[3 * x + 2] << 8 | 255)
            else:
                pix.append(row[4 * x] << 24 | row[4 * x + 1] << 16 | row[4 * x + 2] << 8 | row[4 * x + 3])
    return {'width': w, 'height': h, 'ctype': ctype, 'depth': depth, 'pixels': hexs(pix),
            'palette': len(plte) // 3 if plte else 0, 'trns': len(trns) if trns else 0}


if sys.argv[1] == '--read':
    print(json.dumps(read_png(sys.argv[2]), sort_keys=True))
    sys.exit(0)
if sys.argv[1] == '--paint':
    info = read_png(sys.argv[2])
    px = [int(info['pixels'][i:i + 8], 16) for i in range(0, len(info['pixels']), 8)]
    px[int(sys.argv[5]) * info['width'] + int(sys.argv[4])] = int(sys.argv[6], 16)
    rows = [b''.join(struct.pack('>I', c) for c in px[y * info['width']:(y + 1) * info['width']])
            for y in range(info['height'])]
    write_png(sys.argv[3], info['width'], info['height'], 6, 8, rows)
    sys.exit(0)

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
facts = {}


def save(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


# 8-bit, CSM1 CLUT of 256 32-bit colours, two computed mip levels.
clut = b''.join(bytes([p, 255 - p, p * 3 & 255, 0x80 if p % 5 else 0x40]) for p in range(256))
stored_colour = [p << 24 | (255 - p) << 16 | (p * 3 & 255) << 8 | (255 if p % 5 else 128) for p in range(256)]
lv0 = bytes((x + 16 * y) % 256 for y in range(8) for x in range(16))
lv1 = bytes((x * 2 + 32 * y) % 256 for y in range(4) for x in range(8))
tex0 = 0x100 | 4 << 14 | 19 << 20 | 4 << 26 | 3 << 30
save('t8.tm2', voz2([picture(5, 16, 8, [lv0, lv1], clut, 256, 0x03, 2, tex0=tex0)]))
facts['t8'] = hexs(stored_colour[csm(i)] for i in lv0)
facts['t8_mip1'] = hexs(stored_colour[csm(i)] for i in lv1)

# 4-bit 8x4, 48 16-bit colours in 3 palettes, linear; some colours with STP.
clut4 = b''.join(struct.pack('<H', (k & 31) | (31 - (k & 31)) << 5 | (k % 7) << 10 | (0x8000 if k % 3 else 0))
                 for k in range(48))
idx4 = [(x + y) % 16 for y in range(4) for x in range(8)]
lv4 = bytes(idx4[2 * i] | idx4[2 * i + 1] << 4 for i in range(16))
save('t4.tm2', voz2([picture(4, 8, 4, [lv4], clut4, 48, 0x01, 1)]))
for pal in range(3):
    cols = []
    for k in range(16):
        w = struct.unpack('<H', clut4[2 * (pal * 16 + k):2 * (pal * 16 + k) + 2])[0]
        cols.append(c5(w & 31) << 24 | c5(w >> 5 & 31) << 16 | c5(w >> 10 & 31) << 8 | (255 if w & 0x8000 else 0))
    facts['t4_pal%d' % pal] = hexs(cols[i] for i in idx4)

# Direct colour: 16-bit without STP, 24-bit, 32-bit with alphas.
w16 = [(x * 4) | (y * 8) << 5 | 3 << 10 for y in range(4) for x in range(4)]
save('t16.tm2', voz2([picture(1, 4, 4, [b''.join(struct.pack('<H', v) for v in w16)])]))
facts['t16'] = hexs(c5(v & 31) << 24 | c5(v >> 5 & 31) << 16 | c5(v >> 10 & 31) << 8 | 255 for v in w16)
px24 = [(10 * i, 20 * i, 255 - i) for i in range(8)]
px32 = [(i * 30, 7, 200 - i, a) for i, a in enumerate([0x80, 0x40, 0x7F, 0x01, 0, 0x81, 0xFF, 0x10])]
save('multi.tm2', voz2([picture(2, 4, 2, [bytes(sum(px24, ()))]),
                        picture(3, 4, 2, [bytes(sum(px32, ()))]),
                        picture(1, 4, 4, [b''.join(struct.pack('<H', v) for v in w16)])], align_id=1))
facts['multi_0'] = hexs(r << 24 | g << 16 | b << 8 | 255 for r, g, b in px24)
facts['multi_1'] = hexs(r << 24 | g << 16 | b << 8 | a32(a) for r, g, b, a in px32)

# 4-bit CSM1: logical entries 8-15 read stored 16-23, which 16 colours never store.
clut_c = b''.join(bytes([k * 10, 0, 0, 0x80]) for k in range(16))
save('csm4.tm2', voz2([picture(4, 4, 4, [bytes([0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76])], clut_c, 16, 0x43,
                                1)]))

# 4-bit, 3x3, two levels with stored (row-padded) sizes of 6 and 1 bytes.
save('pad4.tm2', voz2([picture(4, 3, 3, [bytes([0x21, 0x03, 0x54, 0x06, 0x87, 0x09]), bytes([0x0A])],
                               b''.join(bytes([k * 16, k, 0, 0x80]) for k in range(16)), 16, 0x03, 2, stored=[6, 1])]))

# Hostile and damaged files.
good = voz2([picture(1, 4, 4, [b''.join(struct.pack('<H', v) for v in w16)])])
save('short.tm2', b'VOZ2' + bytes(11))
save('nomagic.tm2', b'VOZX' + good[4:])
save('align2.tm2', good[:5] + b'\x02' + good[6:])
save('nopics.tm2', good[:6] + b'\0\0' + good[8:])
save('trunc.tm2', good[:-1])
save('sizes.tm2', good[:16 + 12] + struct.pack('<H', 47) + good[16 + 14:])
save('mipfit.tm2', voz2([picture(5, 256, 128, [bytes(40000)], clut, 256, 0x03, 3)]))

# A container: blobs at 100 and across the 8 MiB boundary, a magic that
# leads nowhere, and a magic inside the first blob's pixel data.
inner = voz2([picture(5, 16, 8, [b'xxVOZ2' + bytes(122)], clut, 256, 0x83, 1)])
blob2 = voz2([picture(1, 4, 4, [b''.join(struct.pack('<H', v) for v in w16)])])
cont = bytearray(9 << 20)
cont[100:100 + len(inner)] = inner
edge = (8 << 20) - 2
cont[edge:edge + len(blob2)] = blob2
cont[5000:5016] = b'VOZ2\x03\x00\x01\x00' + bytes(8)
save('DATA.BIN', bytes(cont))
facts['inner_size'] = len(inner)
facts['blob2_size'] = len(blob2)

# Same length, different picture count: the first pictures agree.
p42 = picture(1, 4, 2, [bytes(16)])
one = bytearray(p42 + bytes(64))
one[0:4] = struct.pack('<I', 128)
save('two.tm2', voz2([p42, p42]))
save('one.tm2', voz2([bytes(one)]))
save('TWO.BIN', bytes(64) + voz2([p42, p42]) + bytes(64))

# PNGs: every colour type, palette depths, all five filters, tRNS cases.
rows_rgb = [bytes([(x * 40 + y) & 255 for x in range(12)]) for y in range(3)]
write_png(os.path.join(out, 'rgb.png'), 4, 3, 2, 8, rows_rgb, filters=[1, 2, 3, 4, 0], trns=bytes([0, 40, 0, 80, 0, 120]))
write_png(os.path.join(out, 'grey.png'), 3, 2, 0, 8, [bytes([128, 10, 128]), bytes([0, 128, 255])],
          trns=bytes([0, 128]), filters=[4, 3])
write_png(os.path.join(out, 'ga.png'), 2, 2, 4, 8, [bytes([1, 2, 3, 4]), bytes([5, 6, 7, 8])], filters=[2])
write_png(os.path.join(out, 'rgba.png'), 2, 2, 6, 8, [bytes(range(8)), bytes(range(8, 16))], filters=[4], idat_split=3)
write_png(os.path.join(out, 'p2.png'), 5, 1, 3, 2, [bytes([0b00011011, 0b10000000])], plte=bytes(range(12)) + b'x',
          trns=bytes([0]))
write_png(os.path.join(out, 'p1.png'), 3, 1, 3, 1, [bytes([0b10100000])], plte=bytes(6))
write_png(os.path.join(out, 'pbad.png'), 2, 1, 3, 8, [bytes([3, 5])], plte=bytes(12))
write_png(os.path.join(out, 'rgb16.png'), 1, 1, 2, 16, [bytes(6)])
write_png(os.path.join(out, 'grey1.png'), 8, 1, 0, 1, [bytes([0xAA])])
write_png(os.path.join(out, 'huge.png'), 0xFFFFFFFF, 0xFFFFFFFF, 6, 8, [])
# A small IDAT that inflates to 64 MiB: the rows need 16 x 65 bytes.
raw = (b'\0' + bytes(64)) * 16 + bytes(64 << 20)
data = zlib.compress(raw, 9)
png = b'\x89PNG\r\n\x1a\n'
for t, d in ((b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 6, 0, 0, 0)), (b'IDAT', data), (b'IEND', b'')):
    png += struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
save('bomb.png', png)
bad = bytearray(open(os.path.join(out, 'ga.png'), 'rb').read())
bad[-20] ^= 1  # inside IDAT's data
save('badcrc.png', bytes(bad))

with open(os.path.join(out, 'facts.json'), 'w') as f:
    json.dump(facts, f)
