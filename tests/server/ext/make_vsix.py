#!/usr/bin/env python3
"""Editor-extension packages (VSIX: ZIP files) for the install tests.

    make_vsix.py OUT_DIR

Deterministic: every run writes the same bytes."""

import json
import os
import sys
import zipfile

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
FIXED = (2024, 1, 1, 0, 0, 0)
LINK = 0o120777
PLAIN = 0o100644


def vsix(name, package, extra=()):
    with zipfile.ZipFile(os.path.join(OUT, name), "w") as z:
        entries = [("extension.vsixmanifest", b"<PackageManifest/>", PLAIN)]
        if package is not None:
            text = package if isinstance(package, bytes) else json.dumps(package).encode()
            entries.append(("extension/package.json", text, PLAIN))
        entries.append(("extension/out/main.js", b"exports.activate = () => {};\n", PLAIN))
        for entry in list(entries) + list(extra):
            ename, data, mode = entry
            info = zipfile.ZipInfo(ename, FIXED)
            info.create_system = 3
            info.external_attr = mode << 16
            link = (mode & 0o170000) == 0o120000
            info.compress_type = zipfile.ZIP_STORED if link else zipfile.ZIP_DEFLATED
            z.writestr(info, data)


vsix("hello.vsix", {"name": "hello", "main": "./out/main.js", "engines": {"vscode": "^1.80.0"}})
vsix("hello2.vsix", {"name": "hello", "main": "./out/main2.js"})
vsix("theme.vsix", {"name": "theme", "contributes": {"themes": []}})
vsix("web.vsix", {"name": "web", "browser": "./out/web.js"})
vsix("bare.vsix", None)
vsix("broken.vsix", b"{not json")
vsix("up.vsix", {"name": "up", "main": "./out/main.js"}, [("../../escaped.txt", b"x", PLAIN)])
vsix("link.vsix", {"name": "link", "main": "./out/main.js"},
     [("extension/out/keys", b"../../../../../../../etc", LINK)])
