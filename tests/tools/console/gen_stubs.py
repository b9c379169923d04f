#!/usr/bin/env python3
"""Fixtures of the runtime-log adviser: a fake PS2Recomp checkout and runner
logs with one line (or more) for every record the scanner knows.

usage: gen_stubs.py DIR   (writes DIR/repo, DIR/outside, DIR/run.log, DIR/sub/run.log)
"""
import os
import sys

out = sys.argv[1]


def write(rel, text, mode="w"):
    path = os.path.join(out, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode, newline="") as f:
        f.write(text)


CALL_LIST = """#pragma once
// The runtime's handler lists.
#define PS2_SYSCALL_LIST(X) \\
    X(SetupThread) X(SignalSema) /* X(NotOne) */ \\
    X(_CreateSema) \\
    X(iEnableIntc)
    X(NotListed)

#define PS2_STUB_LIST(X) \\
    X(sceCdRead) \\
    X(scePadRead) X(_sceSifLoad) \\
    X(sceSdInit) X(FromLink) X(Deeper)
"""

DISPATCHER = """// Syscall dispatch.
void dispatch(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime, int32_t id) {
    switch (id) {
    case 0x3C: ps2_syscalls::SetupThread(rdram, ctx, runtime); break;
    case 0x42:
    case static_cast<uint32_t>(-0x43): SignalSema(rdram, ctx, runtime); break;
    case 5:
    default: break;
    // case 0x99: Hidden(rdram, ctx, runtime);
    case 0x40: ps2_syscalls::CreateSema(rdram, ctx, runtime); break;
    case 0x3C: Other(rdram, ctx, runtime); break;
    case 0xFFFFFFE6: iEnableIntc(rdram, ctx, runtime); break;
    case 0x77: DispatchOnly(rdram, ctx, runtime); break;
    }
}
"""

THREAD = """#include "ps2_syscalls.h"
void SetupThread(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime) {}
  void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {}
"""

CD = """#include "ps2_stubs.h"
void sceCdRead(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime) { TODO_NAMED("sceCdRead", rdram, ctx); }
void scePadRead(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime) {}
"""

write("repo/ps2xRuntime/include/ps2_call_list.h", CALL_LIST)
write("repo/ps2xRuntime/src/lib/Kernel/Syscalls/Dispatcher.cpp", DISPATCHER)
write("repo/ps2xRuntime/src/lib/Kernel/Syscalls/Thread.cpp", THREAD)
write("repo/ps2xRuntime/src/lib/Kernel/Stubs/CD.cpp", CD)
# A later definition of SetupThread in a sub-folder loses to the one above.
write("repo/ps2xRuntime/src/lib/Kernel/Syscalls/Sub/Again.cpp",
      "void SetupThread(uint8_t *rdram, R5900Context *ctx) {}\nvoid Deeper(uint8_t *r, R5900Context *c) {}\n")
# A folder reached only through a link must not be read.
write("outside/Linked.cpp", "void FromLink(uint8_t *rdram, R5900Context *ctx) {}\n")
os.symlink(os.path.join(out, "outside"), os.path.join(out, "repo/ps2xRuntime/src/lib/Kernel/linked"))

LOG = [
    "Using argv boot path: cdrom0:\\SLUS_123.45",
    "ELF file loaded successfully. Entry point: 0x100008",
    "[game_overrides] applying 'widescreen'",
    "[game_overrides] applying 'widescreen'",
    '[SIF module] load id=3 ref=1 path="cdrom0:\\MODULES\\SIO2MAN.IRX"',
    '[SIF module] load id=-1 ref=0 path="cdrom0:\\MODULES\\PADMAN.IRX"',
    "Warning: Unimplemented PS2 stub called. name=sceCdRead PC=0x120000, RA=0x120000",
    "Warning: Unimplemented PS2 stub called. name=FUN_0012AB40 PC=0x12AB40, RA=0x100200",
    "Warning: Unimplemented PS2 syscall called. PC=0x100300, RA=0x100308, Encoded=0x0, v0=0x0, v1=0x3C, Chosen=0xFFFFFF85",
    "[Syscall TODO] encoded=0x0 v1=0x40 v0=0x0 extra pc=0x100400",
    "  -> Unknown syscallId=0x40 hits=12",
    "  -> Unknown syscallId=0x40 hits=5",
    "Error: No exact recompiled function for guest PC 0x12AB44 tableBase=0x100000 tableEnd=0x200000 codeRegion=yes",
    "[guest-branch:missing-target] kind=jr op=jr source=0x100500 target=0x300000 pc=0x100500 ra=0x100508",
    "[IOP/RPC trace:unhandled] sid=0x80000597 rpc=0x1 pc=0x100600 ra=0x100608",
    "[ps2xIOP:error] module 12 failed at 0x1F00",
    "sceCdSearchFile failed: \\DATA\\A.BIN;1 (root: /games/x)",
    "sceCdRead unresolved LBN 0x1234 sectors=16",
    "[sceCdRead] unresolved request pc=0x100700 ra=0x100708",
    "fioOpen error: cannot open host:save 3 times",
    "[game_overrides] unresolved handler 'sceFooo' for address 0x100800",
    "[function-table] cannot replace guest PC 0x900000",
    "Warning: Further calls to PS2 stub 'sceCdRead' are suppressed after 50 warnings",
    "[main] fatal exception: Unhandled opcode 0x1c at 0x00123450 raw=0x7000003f",
    "[main] fatal exception: Unimplemented PS2 stub called: sceCdRead",
]
write("run.log", "\r\n".join(LOG) + "\r\n")
write("sub/run.log", "Warning: Unimplemented PS2 stub called. name= PC=0x1000, RA=0x1000\n\n"
      "Error during program execution: bad thing at 0xDEAD\n")
