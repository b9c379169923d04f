// Fix advice for one issue group: what kind of fix, where it is made and how,
// from the group and what the checkout defines.
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_stubs {

using console_common::cfmt;

namespace {

constexpr const char* AUTO_NAME_RE = "^(?:sub|FUN|func|entry|fn|LAB)_(?:0x)?([0-9A-Fa-f]{6,8})(?:_0x[0-9A-Fa-f]+)?$";
constexpr const char* GUESS_NOTE = " (a guess from the name: pass --repo to confirm)";

struct Row {
  const char* pattern;
  const char* file;
};
constexpr Row SYSCALL_NAME_FILES[] = {
    {"Sema|EventFlag|Alarm", "Kernel/Syscalls/Sync.cpp"},
    {"Intc|Dmac|VSync", "Kernel/Syscalls/Interrupt.cpp"},
    {"Thread|Cache|^ResetEE$|^SetMemoryMode$|^Exit$", "Kernel/Syscalls/Thread.cpp"},
    {"^i?sceSif", "Kernel/Stubs/SIF.cpp"},
    {"^Sif", "Kernel/Syscalls/RPC.cpp"},
    {"^fio", "Kernel/Syscalls/FileIO.cpp"},
    {"^Deci2", "Kernel/Syscalls/Deci2.cpp"},
    {"Gs|Osd|^Setup|EndOfHeap|MemorySize|SetSyscall|Exec|Copy|EntryAddress|TLB|FindAddress",
     "Kernel/Syscalls/System.cpp"},
};
constexpr Row STUB_PREFIX_FILES[] = {
    {"^sceCd", "Kernel/Stubs/CD.cpp"},
    {"^(sceDma|DmaAddr)", "Kernel/Stubs/DMA.cpp"},
    {"^sceDeci2", "Kernel/Stubs/Deci2.cpp"},
    {"^(sceFs|sceOpen|sceClose|sceRead|sceWrite|sceLseek|sceIoctl|open|close|read|write|lseek|stat|fstat)$|^sceFs",
     "Kernel/Stubs/FileIO.cpp"},
    {"^sceeFont", "Kernel/Stubs/Font.cpp"},
    {"^(sceGs|sceGif|sceVif1)", "Kernel/Stubs/GS.cpp"},
    {"^sceIpu", "Kernel/Stubs/IPU.cpp"},
    {"^sceMpeg", "Kernel/Stubs/MPEG.cpp"},
    {"^(sceMc|mc[A-Z])", "Kernel/Stubs/MemoryCard.cpp"},
    {"^(scePad|Pad[A-Z])", "Kernel/Stubs/Pad.cpp"},
    {"^sceRpc", "Kernel/Stubs/RPC.cpp"},
    {"^i?sceSif", "Kernel/Stubs/SIF.cpp"},
    {"^(sceTty|scePrintf|sceResettty)", "Kernel/Stubs/TTY.cpp"},
    {"^(sceVu0|sceVpu0)", "Kernel/Stubs/VU.cpp"},
    {"^(sceSd|sceSSyn|sceSynth)", "Kernel/Stubs/Audio.cpp"},
    {"^(ret0|ret1|reta0|.*_r|__malloc_(un)?lock|malloc_extend_top)$", "Kernel/Stubs/Compatibility.cpp"},
    {"^(_?_?)(malloc|free|calloc|realloc|memalign|mem[a-z]+|str[a-z]+|v?s?n?printf|v?fprintf|puts|sin|cos|tan|"
     "atan2?|sqrt|pow|exp|log|log10|floor|ceil|fabs|abs|rand|srand|f(open|close|read|write|seek|tell|flush)|exit|"
     "getpid|divdi3)$",
     "Kernel/Stubs/LibC.cpp"},
};

std::string hex(std::int64_t v) { return cfmt("0x%08llX", (long long)v); }

std::string numtext(std::int64_t n) {
  if (n >= 0) return cfmt("0x%llX", (long long)n);
  return cfmt("-0x%llX (0x%08llX)", (unsigned long long)(0 - std::uint64_t(n)),
              (unsigned long long)(std::uint64_t(n) & 0xFFFFFFFFULL));
}

std::string caselabel(std::int64_t n) {
  if (n >= 0) return cfmt("0x%llX", (long long)n);
  return cfmt("static_cast<uint32_t>(-0x%llX)", (unsigned long long)(0 - std::uint64_t(n)));
}

}  // namespace

std::string Knowledge::resolve(const std::string& name) const {
  if (!has_repo || name.empty()) return "";
  for (const std::set<std::string>* set : {&syscalls, &stubs}) {
    if (set->count(name)) return name;
    if (name[0] == '_' && set->count(name.substr(1))) return name.substr(1);
    if (set->count("_" + name)) return "_" + name;
  }
  return "";
}

std::string Knowledge::file_for(const std::string& name, bool syscall) const {
  if (has_repo) {
    auto it = defs.find(name);
    if (it != defs.end()) return it->second;
  }
  const std::vector<std::uint32_t> cps = vove::to_u32(name);
  if (syscall) {
    for (const Row& r : SYSCALL_NAME_FILES)
      if (vove::re::compile(r.pattern).search(cps).matched) return r.file;
  } else {
    for (const Row& r : STUB_PREFIX_FILES)
      if (vove::re::compile(r.pattern).search(cps).matched) return r.file;
  }
  return "";
}

Advice advise(const Group& g, const Knowledge& k) {
  const std::string note = k.has_repo ? "" : GUESS_NOTE;
  const std::string rt = RT;
  if (g.kind == "stub") {
    const std::string resolved = k.resolve(g.name);
    if (!resolved.empty()) {
      const std::string hfile = k.file_for(resolved, false);
      const std::string hloc = hfile.empty() ? "ps2xRuntime/src/lib/Kernel/" : rt + hfile;
      if (k.todo.count(resolved))
        return {"Runtime C++", hloc,
                "`" + resolved + "` exists as a runtime handler but is still a TODO in " + hloc +
                    ". Implement it there: read arguments with getRegU32(ctx, 4..7), return with "
                    "setReturnU32/setReturnS32. Until then a temporary \"ret0@0x<start>\" or \"ret1@0x<start>\" "
                    "binding in the TOML can show how much it matters (record it in STATE.md as TEMPORARY)."};
      return {"TOML", "console/<serial>.toml",
              "`" + resolved + "` has a working runtime handler in " + hloc +
                  ", so this call came from a `skip` entry (skipped functions always log as unimplemented) or from "
                  "an older build. Take it out of `skip` (bind it in `stubs` instead) and re-run ps2_recomp, or just "
                  "rebuild."};
    }
    const vove::re::Match a = vove::re::compile(AUTO_NAME_RE).match_at(vove::to_u32(g.name), 0, false, true);
    if (a.matched) {
      const IntWrap r = int_wrap(a.group(1), 16);
      const std::string start = hex(r.ok ? r.signed_value() : 0);
      return {"TOML", "console/<serial>.toml [general].stubs",
              "A skipped or unbound function (the name carries its start, " + start +
                  "). If Ghidra shows it is an SDK call the runtime implements, bind it in [general].stubs: "
                  "\"<Handler>@" +
                  start +
                  "\" (check names with `stubs handlers --repo`). If it is the game's own code, take it out of "
                  "skip/stubs and re-run ps2_recomp. To classify it first, a temporary \"ret0@" +
                  start + "\" for one run."};
    }
    const std::string sfile = k.file_for(g.name, false);
    const std::string sloc = sfile.empty() ? "console/<serial>.toml" : rt + sfile + note;
    if (k.has_repo)
      return {"TOML or runtime C++", sloc,
              "No runtime handler is named `" + g.name +
                  "`. Find the matching one (`stubs handlers --repo ... --grep <part>`) and bind it: "
                  "\"<Handler>@0x<start>\". Or implement the body in a game override with "
                  "runtime.replaceFunction(0x<start>, fn), which needs no header change. Adding a new name to "
                  "PS2_STUB_LIST edits ps2_call_list.h: every generated file rebuilds, ask first."};
    return {"TOML or runtime C++", sloc,
            "`" + g.name + "` may be a runtime handler that is still a TODO" +
                (sfile.empty() ? "" : " in " + rt + sfile) +
                ", or a library name the runtime does not know. Pass --repo to tell which. Bind with "
                "\"<Handler>@0x<start>\" or implement it."};
  }
  if (g.kind == "syscall") {
    const std::int64_t n = g.number;
    const auto [builtin, dispatched] = k.syscall_name(n);
    const std::string bfile = k.file_for(builtin, true);
    if (!dispatched.empty())
      return {"Rebuild", DISPATCHER,
              "This checkout already dispatches " + numtext(n) + " to `" + dispatched +
                  "`: the log came from an older build. Rebuild (incremental) and run again."};
    if (!builtin.empty() && k.has_repo && (k.defs.count(builtin) || !k.resolve(builtin).empty())) {
      auto it = k.defs.find(builtin);
      const std::string file = it != k.defs.end() ? it->second : !bfile.empty() ? bfile : "Kernel/";
      return {"Runtime C++", DISPATCHER,
              "Syscall " + numtext(n) + " is " + builtin + " and the handler exists (" + rt + file +
                  "), but Dispatcher.cpp has no case for it. Add `case " + caselabel(n) + ":` calling it."};
    }
    if (!builtin.empty()) {
      const std::string loc = bfile.empty() ? rt + "Kernel/Syscalls/" : rt + bfile + note;
      return {"Runtime C++", DISPATCHER,
              "Syscall " + numtext(n) + " is " + builtin + " (standard EE kernel table). Implement it in " + loc +
                  " and add `case " + caselabel(n) +
                  ":` in Dispatcher.cpp. The runtime returns 0 for unknown syscalls and carries on, so fix this "
                  "before chasing later symptoms."};
    }
    return {"Runtime C++", DISPATCHER,
            "Unknown syscall " + numtext(n) +
                ". Identify it first: in Ghidra, the value loaded into v1 before the syscall at PC; ps2tek and the "
                "ps2sdk kernel headers list the numbers. Then implement it and add `case " +
                caselabel(n) + ":`. The runtime returns 0 meanwhile."};
  }
  if (g.kind == "missing") {
    if (g.has_table && !(g.number >= g.table_base && g.number < g.table_end))
      return {"Investigate", "the caller (RA, trace=)",
              hex(g.number) + " is outside the generated function table [" + hex(g.table_base) + ", " +
                  hex(g.table_end) + "): a bad pointer or a second program. Look at the caller, not the target."};
    if (g.has_code_region && g.code_region == "yes")
      return {"Recompiler", "console/<serial>.toml [general].entry_points",
              "A function start inside the ELF's code that the recompiler did not emit. Add \"" + hex(g.number) +
                  "\" to entry_points (or define the function in Ghidra and re-export), then re-run ps2_recomp. "
                  "Every re-run rebuilds the runner: batch several entry points per run."};
    return {"Investigate", "the caller (RA, trace=)",
            hex(g.number) +
                " is outside the loaded ELF's code: an overlay or second program loaded at runtime (it needs its own "
                "recompile), or a wild pointer. Decompile the caller at RA-8 before anything else."};
  }
  if (g.kind == "opcode")
    return {"Game override", "console/patches/ (override module)",
            "The recompiler could not translate " + (g.unhandled ? g.instruction : std::string("an instruction")) +
                " (word 0x" + (g.unhandled ? g.raw_word : std::string("?")) + ") at " + hex(g.number) +
                " and emitted a throw. Replace the function with a game override, or patch the instruction in "
                "[[patches.instructions]] if an equivalent exists. Record it under Known upstream issues and offer "
                "the user a minimal upstream report (address and word only)."};
  if (g.kind == "io") {
    if (g.cd_search_failed)
      return {"Disc files", "the extracted disc folder (cdRoot)",
              "The game asked for " + g.asked + " and it is not under " +
                  (g.cd_root.empty() ? std::string("the ELF's folder") : g.cd_root) +
                  ". Check the file is on the disc (`iso ls`), that the extraction finished (`iso info` says "
                  "complete), and that the run command passes the ELF inside the extracted folder: cdrom0: is that "
                  "ELF's folder."};
    if (g.raw_lbn)
      return {"Game override", "console/patches/ (override module)",
              "The game reads disc sectors by number (its own file table), not by name, and no CD image is "
              "configured, so the reads return nothing. Point the runtime at the user's own disc image from the game "
              "override: `PS2Runtime::IoPaths p = PS2Runtime::getIoPaths(); p.cdImage = \"/path/to/your.iso\"; "
              "PS2Runtime::setIoPaths(p);`. It must be a plain 2048-byte-sector image (`iso plain` converts a raw "
              ".bin). Keep that path local: never share the image."};
    if (g.fio_error)
      return {"Runtime C++", rt + "Kernel/Syscalls/FileIO.cpp",
              "A file call failed inside the runtime. Paths are resolved by ps2_vfs.cpp against cdRoot, host and mc0 "
              "as written (case-sensitive on Linux). Check the path in the message first."};
    return {"Runtime C++", rt + "Kernel/Stubs/CD.cpp",
            "sceCdRead got arguments the runtime could not map to a file or sector. Read sceCdRead in CD.cpp, "
            "decompile the caller (RA-8) in Ghidra, and compare the arguments with PCSX2."};
  }
  if (g.kind == "iop") {
    if (g.has_sid)
      return {"IOP", "ps2xIOP/ and the extracted disc's modules",
              cfmt("No loaded IRX module and no generic service answers SID 0x%llX. Check the game's IRX files are ",
                   (long long)g.sid) +
                  "in the extracted disc folder and loaded (see the [SIF module] lines). Generic HLE exists only for "
                  "MCSERV, LIBSD and DBCMAN (ps2xIOP/src/modules/). If the module did load, it may need IOP imports "
                  "or hardware the emulator lacks (ps2xIOP/src/emulator/)."};
    return {"IOP", "ps2xIOP/src/emulator/",
            "Read the message: module loads, imports and IOP services live in ps2xIOP. A missing IRX file is an "
            "extraction or path-case problem, not a code problem."};
  }
  if (g.kind == "override") {
    if (g.unresolved_handler)
      return {"Game override", "your override module",
              "bindAddressHandler got a name that is not in PS2_SYSCALL_LIST or PS2_STUB_LIST: '" + g.handler +
                  "'. Check the spelling with `stubs handlers --repo`."};
    return {"Game override", "your override module",
            "replaceFunction refused an address outside the generated function table. Use the function's start "
            "address in this ELF build."};
  }
  return {"Investigate", "the lines before it",
          "The run ended with an exception. Read the lines just before it; the cause is usually the last stub, "
          "syscall or missing function logged."};
}

}  // namespace vevazizov::console_stubs
