#!/usr/bin/env python3
"""Recording stand-ins for the Windows programs that `qv win` starts from
WSL, for tests: every call is logged to WIN_LOG as a JSON line (program and
arguments); the answers are canned and set by environment knobs:
  powershell.exe  WIN_APPDATA (the local application data folder),
                  WIN_PS_JSON (Get-Process answer), WIN_PID, WIN_PS_FAIL=1;
                  "-File ...WinDrive.ps1 -Proc NAME": a WinDrive that
                  answers the line protocol (WIN_NO_WINDOW=1: no game
                  window; WIN_FG_OTHER=1: another program is in front
                  until "focus"; WIN_FOCUS_FAILS=1: focus never works),
                  every request logged to WIN_DRIVE_LOG;
                  "-File ...ProcLoopback.ps1 -TargetPid N -Out PATH": prints
                  the start line, writes 800 bytes, waits for a line
                  (WIN_AUDIO_FAIL=1: exits 1 at once, printing nothing)
  reg.exe         WIN_REG_EXPORT_FAIL, WIN_REG_QUERY_FAIL, WIN_REG_ADD_FAIL;
                  a query of the graphics preferences prints WIN_GPU_PREFS
  ffmpeg.exe      "-filters" lists gfxcapture unless FF_NO_GFX=1; an encoder
                  probe succeeds only for FF_ENCODER; a one-frame capture
                  writes an FF_W x FF_H PNG (FF_FAIL=1: an error instead);
                  a recording writes its .mkv (not with FF_NO_FRAMES=1) and
                  ends on "q" (FF_IGNORE_Q=1: never)
  taskkill.exe    PID 999 does not exist
  cmd.exe         records only
  wslpath         prints the path it is given
"""
import json
import os
import struct
import sys
import time
import zlib

prog, args = sys.argv[1], sys.argv[2:]
log = os.environ.get("WIN_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps([prog] + args) + "\n")
env = os.environ.get

def windrive(proc):
    log = env("WIN_DRIVE_LOG")
    front = env("WIN_FG_OTHER") != "1"
    out = sys.stdout
    out.write("ready " + ("no-window" if env("WIN_NO_WINDOW") == "1" else "window") + "\r\n")
    out.flush()
    for line in sys.stdin:
        req = line.strip()
        if not req:
            continue
        if log:
            with open(log, "a") as f:
                f.write(req + "\n")
        word = req.split(" ")[0]
        if word == "focus":
            if env("WIN_FOCUS_FAILS") == "1":
                reply = "fail"
            else:
                front = True
                reply = "ok"
        elif word in ("key", "click", "hold", "type", "wheel", "mdown", "mup", "drag", "rel") and not front:
            reply = "error target window is not in the foreground (foreground: explorer)"
        elif word == "fg":
            reply = proc if front else "explorer"
        elif word == "sleep":
            time.sleep(max(0, int(req.split()[1])) / 1000)
            reply = "ok"
        elif word in ("move", "key", "click", "hold", "type", "wheel", "mdown", "mup", "drag", "rel", "scanmode",
                      "size", "untop"):
            reply = "ok"
        else:
            reply = "error unknown " + word
        out.write(reply + "\r\n")
        out.flush()


def loopback(out_path):
    if env("WIN_AUDIO_FAIL") == "1":
        sys.stderr.write("activation failed 0x80070005\r\n")
        sys.exit(1)
    sys.stdout.write('{"start_hns": 123456789, "rate": 48000, "channels": 2, "format": "f32le"}\r\n')
    sys.stdout.flush()
    with open(out_path, "wb") as f:
        f.write(b"\0" * 800)
    sys.stdin.readline()


def png(path, w, h):
    raw = b"".join(b"\0" + bytes([200, 30, 30, 255]) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


if prog == "powershell.exe" and "-File" in args:
    script = args[args.index("-File") + 1]
    if script.endswith("WinDrive.ps1"):
        windrive(args[args.index("-Proc") + 1])
    else:
        loopback(args[args.index("-Out") + 1])
elif prog == "ffmpeg.exe":
    if "-filters" in args:
        sys.stdout.write(" ... gfxcapture        |->V       Capture a window\n" if env("FF_NO_GFX") != "1" else
                         " ... color            |->V       Colour\n")
    elif args[-1] == "-" and "null" in args:
        sys.exit(0 if args[args.index("-c:v") + 1] == env("FF_ENCODER") else 1)
    elif "-frames:v" in args:
        if env("FF_FAIL") == "1":
            sys.stderr.write("[gfxcapture] window not found\n")
            sys.exit(1)
        png(args[-1], int(env("FF_W", "8")), int(env("FF_H", "6")))
    else:
        if env("FF_NO_FRAMES") != "1":
            with open(args[-1], "wb") as f:
                f.write(b"\x1aE\xdf\xa3 matroska")
        else:
            sys.stderr.write("[gfxcapture] waiting for a frame\n")
        while True:
            c = sys.stdin.read(1)
            if c == "":
                break
            if c == "q" and env("FF_IGNORE_Q") != "1":
                break
        if env("FF_IGNORE_Q") == "1":
            time.sleep(3600)
elif prog == "powershell.exe":
    script = args[-1]
    if env("WIN_PS_FAIL") == "1":
        sys.stderr.write("Get-Process : boom\r\n")
        sys.exit(1)
    if "GetFolderPath('LocalApplicationData')" in script:
        sys.stdout.write(env("WIN_APPDATA", "") + "\r\n")
    elif "Select-Object -First 1" in script:
        sys.stdout.write(env("WIN_PID", "") + "\r\n")
    elif "Get-Process" in script:
        sys.stdout.write(env("WIN_PS_JSON", "") + "\r\n")
elif prog == "reg.exe":
    verb = args[0]
    if verb == "export":
        if env("WIN_REG_EXPORT_FAIL") == "1":
            sys.stderr.write("ERROR: Access is denied.\r\n")
            sys.exit(1)
        with open(args[2], "w") as f:
            f.write("Windows Registry Editor Version 5.00\r\n")
        sys.stdout.write("The operation completed successfully.\r\n")
    elif verb == "query" and args[1].endswith("UserGpuPreferences"):
        sys.stdout.write(env("WIN_GPU_PREFS", "").replace("\\n", "\r\n"))
    elif verb == "query":
        if env("WIN_REG_QUERY_FAIL") == "1":
            sys.stderr.write("ERROR: The system was unable to find the specified registry key or value.\r\n")
            sys.exit(1)
        sys.stdout.write("\r\nHKEY_CURRENT_USER\\Software\\Foo\r\n    x    REG_DWORD    0x1\r\n\r\n")
    elif verb == "add":
        if env("WIN_REG_ADD_FAIL") == "1":
            sys.stderr.write("ERROR: Access is denied.\r\n")
            sys.exit(1)
        sys.stdout.write("The operation completed successfully.\r\n")
elif prog == "taskkill.exe":
    pid = args[1]
    if pid == "999":
        sys.stderr.write('ERROR: The process "999" not found.\r\n')
        sys.exit(128)
    sys.stdout.write("SUCCESS: The process with PID %s has been terminated.\r\n" % pid)
elif prog == "wslpath":
    sys.stdout.write(args[-1] + "\n")
