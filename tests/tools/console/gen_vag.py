#!/usr/bin/env python3
"""Fixtures of the audio tool: WAVs, VAGs made by a small SPU2 ADPCM encoder
written here from the format's rules, a sound bank and a container.

usage: gen_vag.py DIR          writes the fixtures into DIR
       gen_vag.py --decode F   prints the samples of VAG F (one per line),
                               decoded by the reference decoder below
"""
import math
import os
import struct
import sys

FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def tdiv64(p):
    """(p + 32) / 64 truncated toward zero."""
    q = abs(p + 32) // 64
    return q if p + 32 >= 0 else -q


def decode(data, start=0, end=None, stop=True):
    end = len(data) if end is None else end
    out, s1, s2 = [], 0, 0
    pos = start
    while pos + 16 <= end:
        h, f = data[pos], data[pos + 1]
        if stop and f & 7 == 7:
            break
        shift, filt = h & 15, (h >> 4) & 7
        if filt > 4:
            filt = 0
        k = 12 - shift if shift <= 12 else 3
        c1, c2 = FILTERS[filt]
        for b in data[pos + 2:pos + 16]:
            for n in (b & 15, b >> 4):
                n = n - 16 if n >= 8 else n
                if filt == 0:
                    y = n << k
                else:
                    y = max(-32768, min(32767, (n << k) + tdiv64(c1 * s1 + c2 * s2)))
                out.append(y)
                s2, s1 = s1, y
        pos += 16
        if stop and f & 1:
            break
    return out


def encode_frame(x, s1, s2, filt, shift):
    """One frame with a fixed filter and shift: codes, new history."""
    c1, c2 = FILTERS[filt]
    step = 1 << (12 - shift)
    codes = []
    for v in x:
        p = 0 if filt == 0 else tdiv64(c1 * s1 + c2 * s2)
        code = max(-8, min(7, round((v - p) / step)))
        y = max(-32768, min(32767, p + code * step))
        codes.append(code & 15)
        s2, s1 = s1, y
    return bytes(codes[2 * j] | codes[2 * j + 1] << 4 for j in range(14)), s1, s2


def encode(samples, filters, flags_of):
    """Frames cycling through `filters`; each frame's shift is the finest
    whose 7.5 steps cover the frame's largest sample."""
    out, s1, s2 = bytearray(), 0, 0
    frames = max(1, -(-len(samples) // 28))
    for i in range(frames):
        x = (samples[28 * i:28 * i + 28] + [0] * 28)[:28]
        filt = filters[i % len(filters)]
        peak = max(abs(v) for v in x)
        shift = 12
        while shift > 0 and peak > 7 * (1 << (12 - shift)) + (1 << (12 - shift)) // 2:
            shift -= 1
        body, s1, s2 = encode_frame(x, s1, s2, filt, shift)
        out += bytes([filt << 4 | shift, flags_of(i, frames)]) + body
    return bytes(out)


def vag(data, rate, name=b"test", size=None, magic=b"VAGp", version=0x20):
    size = len(data) if size is None else size
    return magic + struct.pack(">III", version, 0, size) + struct.pack(">I", rate) + bytes(12) + \
        name[:16].ljust(16, b"\0") + data


def wav(channels, rate, loop=None, extra=b""):
    n = max(len(c) for c in channels)
    body = bytearray()
    for i in range(n):
        for c in channels:
            body += struct.pack("<h", c[i] if i < len(c) else 0)
    fmt = struct.pack("<HHIIHH", 1, len(channels), rate, rate * 2 * len(channels), 2 * len(channels), 16)
    chunks = b"fmt " + struct.pack("<I", 16) + fmt + extra
    if loop:
        smpl = struct.pack("<9I", 0, 0, round(1e9 / rate), 60, 0, 0, 0, 1, 0) + \
            struct.pack("<6I", 0, 0, loop[0], loop[1], 0, 0)
        chunks += b"smpl" + struct.pack("<I", len(smpl)) + smpl
    chunks += b"data" + struct.pack("<I", len(body)) + bytes(body)
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def tone(n, freq, rate, amp=12000, phase=0.0):
    return [int(amp * math.sin(phase + 2 * math.pi * freq * i / rate)) for i in range(n)]


def main(out):
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    one_shot = lambda i, n: 1 if i == n - 1 else 0
    # Filter 0 only: what ffmpeg's decoder must agree with sample for sample.
    put("f0.vag", vag(bytes(16) + encode(tone(2800, 440, 22050), [0], one_shot), 22050, b"f0 tone"))
    # Every filter, with a loop from frame 2 to frame 9 (end + repeat there).
    loop_flags = lambda i, n: (4 if i == 2 else 0) | (3 if i == 9 else 0)
    put("f14.vag", vag(encode(tone(28 * 12, 300, 44100, 20000), [1, 2, 3, 4, 0], loop_flags), 44100, b"all \xe9"))
    put("rate0.vag", vag(encode(tone(56, 100, 8000), [0], one_shot), 0, b""))

    put("mono.wav", wav([tone(1000, 440, 22050)], 22050))
    put("stereo.wav", wav([tone(600, 440, 22050), tone(600, 660, 22050)], 22050))
    put("looped.wav", wav([tone(2000, 220, 22050)], 22050, loop=(280, 1399),
                          extra=b"junk" + struct.pack("<I", 3) + b"abc\0"))
    put("silence.wav", wav([[0] * 100], 8000))
    put("float.wav", b"RIFF" + struct.pack("<I", 40) + b"WAVE" + b"fmt " + struct.pack("<I", 16) +
        struct.pack("<HHIIHH", 3, 1, 8000, 32000, 4, 32) + b"data" + struct.pack("<I", 0))

    # A bank: three sounds (the second loops), an end marker, zero filler.
    s1 = encode(tone(28 * 3, 200, 22050), [0, 1], one_shot)
    s2 = encode(tone(28 * 6, 300, 22050), [0, 2], lambda i, n: (4 if i == 1 else 0) | (3 if i == n - 1 else 0))
    s3 = encode(tone(28 * 2, 400, 22050), [0], lambda i, n: 0)
    marker = bytes([0, 7]) + bytes(14)
    put("bank_main.bd", s1 + marker + bytes(32) + s2 + s3 + bytes(4))

    # A container: VAGs at 0x800 and across the first 4 MiB boundary, an
    # implausible header, and a magic too close to the end to hold a header.
    body = bytearray(5 * 1024 * 1024)
    a = vag(encode(tone(28 * 4, 500, 22050), [0], one_shot), 22050, b"BGM 01")
    body[0x800:0x800 + len(a)] = a
    at = 4 * 1024 * 1024 - 2
    b = vag(encode(tone(28 * 2, 600, 11025), [0], one_shot), 11025, b"")
    body[at:at + len(b)] = b
    c = vag(bytes(32), 999, b"odd")
    body[0x1000:0x1000 + len(c)] = c
    body[-20:-16] = b"VAGp"
    put("container.bin", bytes(body))
    # A sound whose name would drive a terminal (ESC [ 2 J and a bell).
    put("ctl.bin", bytes(0x800) + vag(encode(tone(28 * 4, 500, 22050), [0], one_shot), 22050, b"BGM\x1b[2J\x07"))


if __name__ == "__main__":
    if sys.argv[1] == "--decode":
        data = open(sys.argv[2], "rb").read()
        start = 48 if data[:4] in (b"VAGp", b"VAGi") else 0
        print("\n".join(str(v) for v in decode(data, start)))
    else:
        main(sys.argv[1])
