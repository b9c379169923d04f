#!/usr/bin/env python3
"""RAM dumps for the gspacket tests, built field by field from the hardware's
layouts: DMA source-chain tags, VIF1 codes, GIF tags with A+D register
writes and image data. Writes into the folder given as the only argument."""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

IDS = {'refe': 0, 'cnt': 1, 'next': 2, 'ref': 3, 'refs': 4, 'call': 5, 'ret': 6, 'end': 7}


def dmatag(kind, qwc=0, addr=0, irq=0, spr=0, up=(0, 0), pce=0):
    lo = qwc | pce << 26 | IDS[kind] << 28 | irq << 31
    hi = addr | spr << 31
    return struct.pack('<IIII', lo, hi, up[0], up[1])


def vif(cmd, num=0, imm=0, irq=0):
    return struct.pack('<I', imm | num << 16 | cmd << 24 | irq << 31)


def giftag(nloop, eop=1, pre=0, prim=0, flg=0, nreg=1, regs=0):
    lo = nloop | eop << 15 | pre << 46 | prim << 47 | flg << 58 | (nreg & 15) << 60
    return struct.pack('<QQ', lo, regs)


def ad(reg, value):
    return struct.pack('<QQ', value, reg)


class Ram:
    def __init__(self, size):
        self.b = bytearray(size)

    def put(self, at, data):
        self.b[at:at + len(data)] = data

    def save(self, name):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(self.b)


# A VIF1 chain with cnt, call, ret, ref and an end tag with IRQ set; the cnt
# data holds a DIRECT block with one PACKED GIF tag (PRE PRIM and an A+D write).
r = Ram(0x3000)
payload = giftag(1, eop=1, pre=1, prim=0x54, nreg=1, regs=0xE) + ad(0x4C, 0x100 | 10 << 16)
cnt_data = vif(0) + vif(0x50, imm=2) + payload + vif(0x01, imm=0x0404) + vif(0x14, imm=0x10)
assert len(cnt_data) == 48
r.put(0x1000, dmatag('cnt', 3) + cnt_data)
r.put(0x1040, dmatag('call', 0, 0x1100))
r.put(0x1100, dmatag('ret', 1) + vif(0x11) + vif(0x10) + vif(0x07, imm=5) + vif(0))
r.put(0x1050, dmatag('ref', 1, 0x2000))
r.put(0x2000, vif(0x60, num=3, imm=0x8010) + struct.pack('<fff', 1.0, 2.0, 3.0))
r.put(0x1060, dmatag('end', 0, irq=1))
r.save('chain.bin')

# Small chains, each at 0 in a dump of its own.
def chain(name, tags, size=0x400):
    r = Ram(size)
    for at, data in tags:
        r.put(at, data)
    r.save(name)


chain('end.bin', [(0, dmatag('end', 0, up=(0x0, 0x50000000)))])
chain('loop.bin', [(0, dmatag('cnt', 0)), (0x10, dmatag('next', 0, 0x10))])
chain('calls.bin', [(0, dmatag('call', 0, 0x100)), (0x100, dmatag('call', 0, 0x200)),
                    (0x200, dmatag('call', 0, 0x300)), (0x300, dmatag('end'))])
chain('lifo.bin', [(0, dmatag('call', 0, 0x100)), (0x10, dmatag('end')),
                   (0x100, dmatag('call', 0, 0x200)), (0x110, dmatag('ret')), (0x200, dmatag('ret'))])
chain('twice.bin', [(0, dmatag('call', 0, 0x100)), (0x10, dmatag('call', 0, 0x100)), (0x20, dmatag('end')),
                    (0x100, dmatag('ret'))])
chain('spr.bin', [(0, dmatag('ref', 1, 0x200, spr=1)), (0x10, dmatag('refs', 1, 0x7000)),
                  (0x200, vif(0) * 4)])
chain('tie.bin', [(0, dmatag('cnt', 0, irq=1)), (0x10, dmatag('cnt', 0, irq=1)), (0x20, dmatag('end'))])
chain('offend.bin', [(0, dmatag('next', 0, 0x1000000))])
chain('ret.bin', [(0, dmatag('ret', 0))])

# The GIF channel: an upload of 8x8 PSMCT32 (256 bytes) in two IMAGE tags,
# a PRIM written through REGLIST, and a tag without EOP at the end.
bitblt = 0x0A00 << 32 | 2 << 48 | 0x00 << 56
gif = giftag(4, eop=0, nreg=1, regs=0xE) + ad(0x50, bitblt) + ad(0x51, 0) + ad(0x52, 8 | 8 << 32) + ad(0x53, 0)
gif += giftag(8, eop=0, flg=2) + bytes(128) + giftag(8, eop=0, flg=2) + bytes(128)
gif += giftag(1, eop=0, flg=1, nreg=2, regs=0x10) + struct.pack('<QQ', 3, 0x2C)
chain('gifchain.bin', [(0, dmatag('cnt', len(gif) // 16)), (0x10, gif),
                       (0x10 + len(gif), dmatag('end'))])

# A GIF region: uploads that come up short, overrun and lack a set-up, an
# unknown register, PRIM type 7, a disabled tag, and a truncated packet.
g = giftag(3, eop=0, nreg=1, regs=0xE) + ad(0x50, 0x14 << 56 | 0x40 << 32) + ad(0x52, 64 | 64 << 32) + ad(0x53, 0)
g += giftag(64, eop=0, flg=2) + bytes(1024)                               # 1024 of 2048 bytes
g += giftag(2, eop=0, nreg=1, regs=0xE) + ad(0x0B, 1) + ad(0x53, 0)       # short, then a new one opens
g += giftag(129, eop=0, flg=2) + bytes(129 * 16)                          # overruns by 16
g += giftag(1, eop=0, flg=2) + bytes(16)                                  # nothing open
g += giftag(1, eop=0, pre=1, prim=7, flg=3) + bytes(16)                   # disabled, PRIM 7
g += giftag(1, eop=0, flg=1, nreg=3, regs=0x760) + struct.pack('<QQQQ', 0x3, 0x12345, 0xFFFFFFFFFFFFFFFF, 0)
g += giftag(4, eop=1, nreg=1, regs=0x1) + bytes(20)                       # needs 64, has 20
with open(os.path.join(out, 'gif.bin'), 'wb') as f:
    f.write(g)

# VIF streams for the vif command.
v = vif(0, irq=1) + vif(0x01, imm=0x0401) + vif(0x6C, num=8, imm=0x4005) + bytes(32)
v += vif(0x6A, num=3, imm=0) + bytes(12) + vif(0x03, imm=512) + vif(0x4A, num=1, imm=2) + bytes(4) + bytes(8)
v += vif(0x00) + vif(0x50, imm=2) + giftag(1, eop=1, nreg=1, regs=0xE) + ad(0x06, 0x100 | 4 << 14 | 0x13 << 20 |
                                                                          8 << 26 | 7 << 30 | 0x3FC0 << 37)
v += vif(0x63) + b'\x01\x02'
with open(os.path.join(out, 'vif.bin'), 'wb') as f:
    f.write(v)
with open(os.path.join(out, 'trunc.bin'), 'wb') as f:
    f.write(vif(0x31) + bytes(14))
with open(os.path.join(out, 'unknown.bin'), 'wb') as f:
    f.write(vif(0) * 3 + vif(0x08) + bytes(2))

# The stream cap: a loop-free run of ref tags that all resend the same
# megabyte; its first word is no VIF code, so the decoder stops at once.
r = Ram(0x110000)
r.put(0, vif(0x08))
for i in range(300):
    r.put(0x100000 + 16 * i, dmatag('ref', 0xFFFF, 0))
r.save('refs.bin')
with open(os.path.join(out, 'empty.bin'), 'wb') as f:
    pass

# More issues than a decoding keeps: 50,001 disabled tags of no data (two
# warnings each), then ten that set the prohibited PRIM type 7 (an error
# each), all past the cap.
with open(os.path.join(out, 'issues.bin'), 'wb') as f:
    f.write(giftag(0, eop=0, flg=3) * 50001 + giftag(0, eop=1, pre=1, prim=7) * 10)
# The same tags inside one DIRECT block of a VIF stream.
with open(os.path.join(out, 'issues_vif.bin'), 'wb') as f:
    f.write(vif(0) * 3 + vif(0x50, imm=50011) + giftag(0, eop=0, flg=3) * 50001 +
            giftag(0, eop=1, pre=1, prim=7) * 10)
# More image uploads than a decoding keeps: after one BITBLTBUF and TRXREG,
# four PACKED tags of 25,002 A+D TRXDIR writes each, every write setting up
# an upload (and finding the one before it short).
with open(os.path.join(out, 'uploads.bin'), 'wb') as f:
    f.write(giftag(2, eop=0, nreg=1, regs=0xE) + ad(0x50, 0x14 << 56 | 0x40 << 32) + ad(0x52, 8 | 8 << 32))
    for i in range(4):
        f.write(giftag(25002, eop=int(i == 3), nreg=1, regs=0xE) + ad(0x53, 0) * 25002)
