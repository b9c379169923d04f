#!/usr/bin/env python3
"""Recording stand-ins for the Windows programs that `qv win` starts from
WSL, for tests: every call is logged to WIN_LOG as a JSON line (program and
arguments); the answers are canned and set by environment knobs:
  powershell.exe  WIN_APPDATA (the local application data folder),
                  WIN_PS_JSON (Get-Process answer), WIN_PID, WIN_PS_FAIL=1
  reg.exe         WIN_REG_EXPORT_FAIL, WIN_REG_QUERY_FAIL, WIN_REG_ADD_FAIL
  taskkill.exe    PID 999 does not exist
  cmd.exe         records only
  wslpath         prints the path it is given
"""
import json
import os
import sys

prog, args = sys.argv[1], sys.argv[2:]
log = os.environ.get("WIN_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps([prog] + args) + "\n")
env = os.environ.get

if prog == "powershell.exe":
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
