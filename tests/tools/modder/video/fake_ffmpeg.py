#!/usr/bin/env python3
"""A stand-in ffmpeg for the qv video tests: appends its argument vector as
one JSON line to $FF_LOG and exits 0. A run with only "-i PATH" (the probe)
prints a banner like ffmpeg's on standard error, describing a 10 s 320x180
30 fps clip with 48 kHz audio ($FF_NOAUDIO drops the audio line). With
$FF_FAIL set it writes 5000 code points on standard error and exits 1."""
import json
import os
import sys

args = sys.argv[1:]
with open(os.environ["FF_LOG"], "a") as f:
    f.write(json.dumps(args) + "\n")
if args[:1] == ["-hide_banner"] and len(args) == 3 and args[1] == "-i":
    if not os.path.exists(args[2]):
        sys.stderr.write(args[2] + ": No such file or directory\n")
        sys.exit(1)
    sys.stderr.write("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '%s':\n" % args[2])
    sys.stderr.write("  Duration: 00:00:10.00, start: 0.000000, bitrate: 90 kb/s\n")
    sys.stderr.write("  Stream #0:0[0x1](und): Video: h264 (High), yuv420p(progressive), 320x180, 30 fps, 30 tbr\n")
    if not os.environ.get("FF_NOAUDIO"):
        sys.stderr.write("  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz, stereo, fltp, 69 kb/s\n")
    sys.stderr.write("At least one output file must be specified\n")
    sys.exit(1)
if os.environ.get("FF_FAIL"):
    sys.stderr.write("é" * 4999 + "!")
    sys.exit(1)
sys.exit(0)
