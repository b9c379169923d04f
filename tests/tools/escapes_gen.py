#!/usr/bin/env python3
"""Files whose names and texts would drive a terminal, for the test that
every lister escapes them: ESC sequences (clear the screen, set the window
title), a bell, DEL, the one-character CSI U+009B and a raw 0x9b byte.

    escapes_gen.py DIR

DIR gets: mod/ (a mod folder for qv publish check), model.b3d (qv b3d),
repo/knowledge/ (qv kb), ctl.weapon and ctl2.weapon (qv weapon),
skill/boards.json, roduvi/profile.json and saved/ (roduvi-scout/jobs with
saved board answers), seed/investors.json (an imported investor list),
stubs.log (a runtime's log for console-backend/stubs), replies.json (mail
for reda-dezede/closer inbox), sales/pipeline.json (a sales pipeline whose
names hold every control, a link, a bare 0xff byte and bidirectional
controls), master/hooks.txt (hooks to score) and hostile/ (a job-hunt
pipeline, a sound and an alert rules file whose names hold every control and
bidirectional control, and for the tools that print JSON: a clip, a game
folder, a tree to sweep, a saved web page and an investor list).
"""
import json
import os
import struct
import sys
import wave

# Printed as text each of these must come out escaped.
ESC = "\x1b[2J\x1b]0;owned\x07"
C1 = "\u009b31m"
# A terminal hyperlink (OSC 8) around nothing, ended by ESC backslash.
OSC8 = "\x1b]8;;https://evil.example/\x1b\\"


def write(d, name, data):
    path = os.path.join(d, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def chunk(tag, content):
    return tag + struct.pack("<i", len(content)) + content


def node(name, children=b""):
    return chunk(b"NODE", name + b"\0" + struct.pack("<10f", 0, 0, 0, 1, 1, 1, 1, 0, 0, 0) + children)


def b3d():
    texs = chunk(b"TEXS", b"tex\x1b[2J.png\0" + struct.pack("<2i5f", 1, 2, 0, 0, 1, 1, 0))
    seqs = chunk(b"SEQS", b"idle\x07\x9b\0" + struct.pack("<2i", 1, 9))
    hand = node(b"hand\x1b]0;owned\x07")
    root = node(b"Scene\x1b[2J\x9b31m\x7f", seqs + hand)
    return chunk(b"BB3D", struct.pack("<i", 1) + texs + root)


NOTE = ("---\nkind: game\ntitle: Boons " + ESC + " god\ngame: Hades II\nengine: unreal\nroute: loader-api\n"
        "status: working\ndate: 2025-03-04\nagents: [Tester]\ntags: [boons, pak" + C1 + "]\n---\n"
        "# Boons " + ESC + "\n\n> Adds a boon god. \x1b[31mred\n\n## Setup\nInstall the pak loader.\n\n"
        "## Route\nPak files.\n\n## Verification\nSeen in game.\n\n## Gotchas\n1. **Crash.** Cause: boon order.\n"
        "See [x](gone" + C1 + ".md).\n")


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    write(d, "mod/x" + ESC + ".env", "TOKEN=1\n")
    write(d, "mod/README.md", "install\n")
    write(d, "mod/src/a\x1b[2J.cs", "int FUN_00401000(void);\nint FUN_00401001(void);\n")
    write(d, "model.b3d", b3d())
    write(d, "repo/knowledge/TEMPLATE.md", "---\nkind: game\ntitle: t\n---\n")
    write(d, "repo/knowledge/games/hades-ii/boons" + ESC + ".md", NOTE)
    write(d, "ctl.weapon", b"WEAPONFILE\\displayName\\Evil\x1b[2J\x9b31m\\damage\\50\\clipSize\\8\x07\\")
    write(d, "ctl2.weapon", b"WEAPONFILE\\displayName\\Good\\damage\\5\x1b]0;x\x07\\")
    write(d, "skill/boards.json", json.dumps({"verified": "2025-03" + ESC, "boards": [
        {"company": "Beta" + ESC, "type": "lever", "token": "betaco"},
        {"company": "Manual" + C1, "type": "manual", "careers": "https://jobs.example/" + ESC,
         "why_manual": "no feed" + C1, "route": "apply\x07"}]}))
    write(d, "seed/investors.json", json.dumps({
        "created_by": "ridu-vurevaded", "generated": "2024-06-30", "ask": None, "criteria": {}, "investors": [
            {"id": "ana-ruiz", "name": "Ana" + ESC, "firm": "Paw" + C1, "role": "", "email": "", "stage": ["seed"],
             "check_min": None, "check_max": None, "sectors": ["pets\x07"], "geo": [], "last_relevant_deal": None,
             "sources": ["https://paw.vc/" + ESC], "warm_intro": False, "personal_line": "", "notes": "",
             "fit": None, "reasons": ["r" + ESC], "added": "2024-06-30"}]}))
    write(d, "stubs.log", "sceCdSearchFile failed: \\DATA\\A" + ESC + ".BIN;1 (root: /g)\n"
          "Using argv boot path: cdrom0:\\SLUS" + ESC + "\n"
          "Warning: Unimplemented PS2 stub called. name=sce\x1b[2JX PC=0x120000, RA=0x120000\n"
          "[main] fatal exception: Unhandled \x1b[31m" + C1 + "\n")
    write(d, "replies.json", json.dumps({"replies": [
        {"from": "Eve" + ESC + " <eve@x.vc>", "subject": "Re" + C1, "text": "Happy to chat " + ESC + " Thursday."}]}))
    write(d, "roduvi/profile.json", json.dumps({"target_roles": ["Data Engineer"], "skills": ["SQL"]}))
    write(d, "saved/lever-betaco.json", json.dumps([
        {"id": "b-1", "text": "Data Engineer " + ESC, "categories": {"location": "Z\u00fcrich" + C1},
         "descriptionPlain": "SQL daily", "hostedUrl": "https://jobs.example/b-1" + ESC,
         "createdAt": 1741132800000}]))

    # A sales pipeline typed by hand: each field a lister prints holds ESC
    # sequences (CSI, OSC 0 and an OSC 8 link), a bell, U+009B, a byte that is
    # not UTF-8 and bidirectional controls.
    bad = "@FF@"
    pipeline = {
        "version": 1, "me": {"name": "Mo"},
        "contacts": [{"id": "ann", "name": "Ann" + OSC8 + "\u2069", "company": "Acme\x1b]0;o\x07" + bad + "\u2066",
                      "email": "ann@x.io"}],
        "deals": [
            {"id": "site", "contact_id": "ann", "title": "Site\x1b[2J\u009b31m\u202e", "stage": "proposal",
             "value": 1500, "created": "2025-06-01", "close_date": "2025-06-30",
             "next_step": "call\x07" + OSC8 + "now\u202a"},
            {"id": "logo", "contact_id": "ann", "title": "Logo\x1b[31m" + bad + "\u2067", "stage": "lost",
             "value": 900, "created": "2025-01-01", "lost_reason": "budget\x1b]0;x\x07\u2068"}],
        "activities": [{"id": "a1", "date": "2025-06-02", "contact_id": "ann", "deal_id": "site", "channel": "email",
                        "direction": "in", "type": "reply", "subject": "Re\x1b[31m\u009b\u202b", "text": "x"}],
        "suppression": []}
    write(d, "sales/pipeline.json",
          json.dumps(pipeline, ensure_ascii=False, indent=2).encode("utf-8").replace(bad.encode(), b"\xff"))
    write(d, "master/hooks.txt", "Stop scrolling\x1b[2J\u009b31m\u202e now\n")
    hostile(d)


# Every sequence a terminal acts on: clear the screen, OSC 0 (window title),
# OSC 8 (a hyperlink, ended by ESC \\), a bell, the one-character CSI U+009B,
# and every bidirectional embedding, override and isolate.
HOSTILE = ("\x1b[2J\x1b]0;owned\x07\x1b]8;;mailto:x@x.example\x1b\\\u009b31m"
           "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
# Bytes that are not UTF-8 (a raw 0x9b is CSI on an 8-bit terminal), put in
# place of this mark once the JSON is written.
BAD = b"\xff\x9b"


def hostile(d):
    pipeline = {
        "roles": [
            {"id": "r1", "company": "Acme" + HOSTILE + "@BAD@", "title": "Data" + HOSTILE, "stage": "applied",
             "applied": "2025-03-01", "next_step": "call" + HOSTILE, "next_date": "2025-03-05", "notes": ""},
            {"id": "r2", "company": "Old" + HOSTILE, "title": "Ops", "stage": "applied", "applied": "2025-01-02",
             "next_step": None, "next_date": None, "notes": ""},
            {"id": "x" + HOSTILE, "company": "Zed", "title": "Z", "stage": "bogus", "applied": None,
             "next_step": None, "next_date": None, "notes": ""}],
        "contacts": [{"id": "c1", "name": "Eve" + HOSTILE, "role": None, "company": "Acme", "linkedin": None,
                      "email": None, "email_confidence": None, "source": None, "notes": ""}],
        "threads": [{"contact_id": "c1", "role_id": "r1", "channel": "email", "status": "sent",
                     "next_followup": "2025-03-06",
                     "messages": [{"date": "2025-03-01", "direction": "out", "text": "hi"}]}]}
    write(d, "hostile/pipeline.json", json.dumps(pipeline).encode().replace(b"@BAD@", BAD))
    frames = bytes(16) + bytes([0, 1]) + bytes(14)
    header = (b"VAGp" + struct.pack(">4I", 3, 0, len(frames), 22050) + bytes(12) + b"snd".ljust(16, b"\0"))
    # Names that are not UTF-8 either, so written by their bytes.
    for name, ext, data in (("snd", b".vag", header + frames), ("rules", b".json", b"{not json")):
        with open(os.path.join(d.encode(), b"hostile", (name + HOSTILE).encode() + BAD + ext), "wb") as fh:
            fh.write(data)
    # A working folder so named, for a refusal that names a path below it.
    os.makedirs(os.path.join(d.encode(), b"hostile", ("ws" + HOSTILE).encode() + BAD))
    for_json(os.path.join(d.encode(), b"hostile"))


def for_json(h):
    """What the tools that print JSON read: names and texts with every control,
    every bidi control and bytes that are not UTF-8 (the investor list, a state
    file read as strict UTF-8, has no such bytes)."""
    name = HOSTILE.encode() + BAD
    with wave.open(open(os.path.join(h, b"clip" + name + b".wav"), "wb"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(1600))
    game = os.path.join(h, b"game" + name)
    os.makedirs(game)
    open(os.path.join(game, b"Game" + name + b".exe"), "wb").close()
    os.makedirs(os.path.join(h, b"tree"))
    with open(os.path.join(h, b"tree", b"n" + name + b".txt"), "wb") as fh:
        fh.write(b"made by Acme" + name + b" here\n")
    os.makedirs(os.path.join(h, b"pages"))
    with open(os.path.join(h, b"pages", b"evil.example.html"), "wb") as fh:
        fh.write(b"<title>Shop" + name + b"</title>\n<h1>Sale" + name + b"</h1>\n")
    write(h.decode(), "seed/investors.json", json.dumps({
        "created_by": "ridu-vurevaded", "generated": "2024-06-30", "ask": None, "criteria": {}, "investors": [
            {"id": "ana", "name": "Ana" + HOSTILE, "firm": "Paw" + HOSTILE, "role": "", "email": "",
             "stage": ["seed"], "check_min": None, "check_max": None, "sectors": ["pets"], "geo": [],
             "last_relevant_deal": None, "sources": [], "warm_intro": False, "personal_line": "", "notes": "",
             "fit": None, "reasons": [], "added": "2024-06-30"}]}))


if __name__ == "__main__":
    main()
