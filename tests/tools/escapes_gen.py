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
controls) and master/hooks.txt (hooks to score).
"""
import json
import os
import struct
import sys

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


if __name__ == "__main__":
    main()
