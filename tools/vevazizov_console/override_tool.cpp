// vovadev-oda/override: scaffolds a game override module (bind, replace or
// wrap game functions) and prints the keys that tie a module to one build.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/override.h"

namespace vevazizov::console_override {

using console_common::a08;
using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {


// Turns the "new" and "keys" command lines into a written override module or a printed
// registration line. ElfKeys loads and checks the whole ELF once, then keeps its name, entry,
// CRC-32 and executable segments for both commands. cmd_new checks the hooks against those
// segments and the optional map and repo, renders the module in memory and only then touches the
// disk. Bad input throws InputError, while mere doubts collect in a warnings list that changes the
// exit code. The byte readers do not check bounds, so their callers must prove the range first.
std::uint32_t le32(const std::string& b, std::uint64_t p) {
  return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[p + 2])) << 16 | std::uint32_t(std::uint8_t(b[p + 3])) << 24;
}
// Going through uint8_t first keeps a byte such as 0xFF from being sign-extended. The bytes 08 00
// give 8.
std::uint32_t le16(const std::string& b, std::uint64_t p) {
  return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8;
}

// Checks the ASCII shape alone, so a keyword passes. cmd_new tests cpp_keyword separately for the
// names that become functions; a --bind name ends up in a string and does not need that.
bool identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The text of an optional string option: "" when it was not given.
std::string opt_text(const Val& args, const char* key) { return vove::get(args, key).is_none() ? "" : vove::S(args, key); }

}  // namespace

// ---- ELF keys

ElfKeys::ElfKeys(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to an ELF is accepted; a folder or device is not.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw InputError("ELF not found: " + path);
  data = read_all(path);
  name = vove::basename(path);
  const std::string& b = data;
  const std::uint64_t n = b.size();
  // 52 bytes is the size of a 32-bit ELF header, so every fixed offset read below lies inside the
  // data. The literal is split because "E" is a hex digit and would otherwise be taken into the \x
  // escape.
  if (n < 52 || b.compare(0, 4, "\x7f" "ELF") != 0) throw InputError(name + " is not an ELF file");
  // Byte 4 is the ELF class, where 1 means 32-bit, and byte 5 the data encoding, where 1 means
  // little-endian. The field offsets and readers used below depend on both.
  if (b[4] != 1 || b[5] != 1) throw InputError(name + " is not a 32-bit little-endian ELF (PS2 EE ELFs are)");
  const std::uint32_t machine = le16(b, 18);
  if (machine != 8) throw InputError(cfmt("%s is not a MIPS ELF (machine %u, the PS2 EE is 8)", name.c_str(), machine));
  entry = le32(b, 24);
  // Held in 64 bits so that the bounds test cannot wrap. Even the largest offset plus 65535
  // entries of 65535 bytes stays below 2^33.
  const std::uint64_t phoff = le32(b, 28), phentsize = le16(b, 42), phnum = le16(b, 44);
  if (phnum != 0) {
    // Each entry is read up to byte 28, so a stride under 32 is refused; a larger one is fine
    // because the loop steps by phentsize.
    if (phentsize < 32 || phoff + phnum * phentsize > n)
      throw InputError(name + " is truncated or has a bad program header table");
    for (std::uint64_t i = 0; i < phnum; ++i) {
      const std::uint64_t p = phoff + i * phentsize;
      const std::uint32_t type = le32(b, p), offset = le32(b, p + 4), vaddr = le32(b, p + 8), filesz = le32(b, p + 16),
                          flags = le32(b, p + 24);
      // Keeps loadable segments (type 1) with the execute flag (bit 0) that have bytes in the
      // file. One without file bytes has no instructions to scan.
      if (type != 1 || !(flags & 1) || filesz == 0) continue;
      if (std::uint64_t(offset) + filesz > n)
        throw InputError(cfmt("%s is truncated: segment %lld runs past the end of the file", name.c_str(), (long long)i));
      // The range is half-open and uses the size in the file: vaddr 0x100000 with 0x2000 bytes
      // covers 0x100000 to 0x101FFF. exec_segs also keeps the file offset, which call_sites_of
      // needs to turn a position into an address.
      exec_ranges.emplace_back(vaddr, std::int64_t(vaddr) + filesz);
      exec_segs.push_back(ExecSeg{vaddr, offset, filesz});
    }
  }
  // Taken over the whole file, headers included, so a change to any single byte gives a different
  // key.
  crc32 = vove::zip::crc32(data);
  size = std::int64_t(n);
}

// front() is valid because the result has one element per target and one target is passed.
ElfKeys::Sites ElfKeys::call_sites(std::int64_t target) const { return call_sites_of({target}).front(); }

// Returns one entry per target, in the order given: first holds the addresses of jal instructions,
// second those of j. Each segment is scanned once for all targets together, so more hooks do not
// mean more passes over the ELF.
std::vector<ElfKeys::Sites> ElfKeys::call_sites_of(const std::vector<std::int64_t>& targets) const {
  std::vector<Sites> out(targets.size());
  for (const ExecSeg& s : exec_segs) {
    // A J-type instruction reaches only its own 256 MiB region, the one of
    // the segment's start.
    const std::uint32_t region = (std::uint32_t(s.vaddr) + 4u) & 0xF0000000u;
    // Keyed by the 26-bit field a jump carries, which is the address in words. Target 0x00100008
    // gives 0x40002, so the instruction word 0x0C040002 is a jal to it. The value is a list
    // because a target may be passed more than once.
    std::unordered_map<std::uint32_t, std::vector<size_t>> wanted;
    for (size_t i = 0; i < targets.size(); ++i)
      if ((std::uint32_t(targets[i]) & 0xF0000000u) == region)
        wanted[(std::uint32_t(targets[i]) >> 2) & 0x03FFFFFFu].push_back(i);
    if (wanted.empty()) continue;
    // Walks file positions a word at a time. The constructor has already proved that the segment
    // lies inside data, and a tail shorter than four bytes is left out.
    for (std::int64_t p = s.offset; p + 4 <= s.offset + s.filesz; p += 4) {
      // The top six bits are the opcode: 2 is j and 3 is jal. Other words are dropped before the
      // map lookup.
      const std::uint32_t w = le32(data, std::uint64_t(p)), op = w >> 26;
      if (op != 2 && op != 3) continue;
      auto f = wanted.find(w & 0x03FFFFFFu);
      if (f == wanted.end()) continue;
      // Turns the file position back into a guest address. With vaddr 0x100000 and offset 0x1000,
      // position 0x1010 becomes 0x100010.
      for (size_t i : f->second) (op == 3 ? out[i].first : out[i].second).push_back(s.vaddr + (p - s.offset));
    }
  }
  return out;
}

// Prints the registration line with the same keys cmd_new puts into a module, so an existing
// module can be retied by hand. The name is escaped in the macro, where it sits in a literal, and
// shown raw in the line below.
int cmd_keys(const Val& args) {
  const ElfKeys k(vove::S(args, "elf"));
  console_common::say(
      "PS2_REGISTER_GAME_OVERRIDE(\"your mod\", \"" + c_string(k.name) + "\"" +
      cfmt(", 0x%08llXu, 0x%08llXu, &applyOverride)", (unsigned long long)k.entry, (unsigned long long)k.crc32));
  console_common::say("  file name " + k.name + ", entry " + a08(k.entry) + ", CRC-32 " + a08(k.crc32) +
                      " (standard CRC-32 of the whole ELF, not the PCSX2 CRC)");
  return 0;
}

// ---- new

std::vector<std::pair<std::int64_t, std::string>> pairs(const Val& value, const std::string& option) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  // An option that was not given does not arrive as a list, and that simply means no pairs.
  if (value.kind != vove::Val::LIST) return out;
  for (const Val& v : *value.l) {
    const std::string text = v.s;
    // Splits at the first "=". In "0x100000=a=b" the name is "a=b", which the identifier check
    // then refuses.
    const size_t eq = text.find('=');
    if (text.empty() || eq == std::string::npos)
      throw InputError(option + " needs 0xADDR=name, got " + vove::str_repr(text));
    const std::string addr = vove::strip(text.substr(0, eq)), fn = vove::strip(text.substr(eq + 1));
    const std::optional<std::int64_t> a = console_common::int16(addr);
    if (!a) throw InputError(option + " address is not hex: " + vove::str_repr(addr));
    // The value is still 64-bit here, so an address beyond 32 bits is refused and not silently cut
    // down to a different one.
    if (*a < 0 || *a > 0xFFFFFFFFLL) throw InputError(option + " address out of range: " + vove::str_repr(addr));
    if (*a % 4 != 0)
      throw InputError(option + " address " + a08(*a) + " is not 4-byte aligned (functions start on a word)");
    // The builders paste this name into C++ source as it stands, so this check is what keeps
    // quotes, blanks and operators out of the generated code.
    if (!identifier(fn)) throw InputError(option + " name " + vove::str_repr(fn) + " is not a C++ identifier");
    out.emplace_back(*a, fn);
  }
  return out;
}

// Runs in three stages: check the options, render the text, then write. Keep new checks ahead of
// the write stage, so that refused input leaves the disk untouched.
int cmd_new(const Val& args) {
  const ElfKeys elf(vove::S(args, "elf"));
  std::vector<std::pair<std::int64_t, std::string>> binds = pairs(vove::get(args, "bind"), "--bind");
  const auto replaces = pairs(vove::get(args, "replace"), "--replace");
  const auto wraps = pairs(vove::get(args, "wrap"), "--wrap");
  if (binds.empty() && replaces.empty() && wraps.empty())
    throw InputError("give at least one --bind, --replace or --wrap (see --help)");
  const std::string mod_name = vove::S(args, "name");
  std::vector<std::string> warnings;
  const std::string repo = opt_text(args, "repo");
  // Unset means that no --repo was given and names cannot be checked, which is different from a
  // set that lacks the name.
  std::optional<std::set<std::string>> handlers;
  if (!repo.empty()) handlers = repo_handlers(repo);
  // Taken by reference because h is overwritten with the spelling from the runtime's list; the
  // blocks and notes built later must use that one.
  for (auto& [addr, h] : binds) {
    if (handlers) {
      std::optional<std::string> r = resolve_handler(h, *handlers);
      if (!r)
        throw InputError("--bind handler " + vove::str_repr(h) + " is not in PS2_SYSCALL_LIST or PS2_STUB_LIST of " +
                         repo);
      h = *r;
    } else if (h != "ret0" && h != "ret1" && h != "reta0") {
      warnings.push_back("handler " + vove::str_repr(h) + " not checked: pass --repo <PS2Recomp> to verify it exists");
    }
  }
  // One set for both lists, because replacements and wrappers are defined side by side in the same
  // module and must not share a name.
  std::set<std::string> used;
  for (const auto* list : {&replaces, &wraps})
    for (const auto& [addr, fn] : *list) {
      if (cpp_keyword(fn)) throw InputError(vove::str_repr(fn) + " is a reserved name, pick another function name");
      if (!used.insert(fn).second) throw InputError("function name " + vove::str_repr(fn) + " is used twice");
    }
  // The order is binds, replaces, wraps. call_sites_of keeps it, so sites[n] below belongs to
  // addrs[n]. as_const gives the three pointers one common type for the braced list.
  std::vector<std::int64_t> addrs;
  for (const auto* list : {&std::as_const(binds), &replaces, &wraps})
    for (const auto& p : *list) addrs.push_back(p.first);
  // Counted across all three options: two hooks on one address would compete for the same table
  // entry. The ordered map lists the clashes by ascending address.
  std::map<std::int64_t, int> seen;
  for (std::int64_t a : addrs) ++seen[a];
  std::vector<std::string> twice;
  for (const auto& [a, n] : seen)
    if (n > 1) twice.push_back(a08(a));
  if (!twice.empty()) throw InputError("address used twice: " + vove::join(twice, ", "));
  const std::string map = opt_text(args, "map");
  std::optional<std::set<std::int64_t>> starts;
  if (!map.empty()) starts = function_starts(map);
  std::vector<std::string> callers;
  const std::vector<ElfKeys::Sites> sites = elf.call_sites_of(addrs);
  for (size_t n = 0; n < addrs.size(); ++n) {
    const std::int64_t a = addrs[n];
    // An ELF without executable ranges gives nothing to compare with, so the test is skipped. An
    // address outside them is a warning, not an error, and the module is still written.
    if (!elf.exec_ranges.empty() &&
        std::none_of(elf.exec_ranges.begin(), elf.exec_ranges.end(),
                     [&](const auto& r) { return r.first <= a && a < r.second; }))
      warnings.push_back(a08(a) + " is not inside an executable segment of " + elf.name);
    if (starts && !starts->count(a)) warnings.push_back(a08(a) + " is not a function start in the Ghidra map");
    const auto& [jal, j] = sites[n];
    callers.push_back(cfmt("  %s: reached by %zu jal and %zu j instruction(s) in the ELF", a08(a).c_str(), jal.size(),
                           j.size()));
    // Names at most four of the jumps to keep the warning short, while the count before them
    // covers all. With no jal at all, the text adds that hooking the caller is the way in.
    if (!j.empty()) {
      std::vector<std::string> first;
      for (size_t i = 0; i < j.size() && i < 4; ++i) first.push_back(a08(j[i]));
      warnings.push_back(a08(a) + cfmt(" is the target of %zu j tail jump(s) (", j.size()) + vove::join(first, ", ") +
                         "): PS2Recomp emits those as direct C++ calls that skip the function table, so your function "
                         "does not run on those paths" +
                         (jal.empty() ? "; nothing reaches it with jal: pick the caller one level up" : ""));
    }
  }
  std::vector<std::string> functions, apply;
  auto add = [](std::vector<std::string>& to, const std::vector<std::string>& block) {
    to.insert(to.end(), block.begin(), block.end());
  };
  // A bind adds to the apply body alone, since the handler already exists in the runtime. Replace
  // and wrap each add a definition and the block that installs it, under the same fn.
  for (const auto& [a, h] : binds) add(apply, bind_block(a, h));
  for (const auto& [a, fn] : replaces) add(functions, replace_functions(a, fn)), add(apply, replace_apply(a, fn, mod_name));
  for (const auto& [a, fn] : wraps) add(functions, wrap_functions(a, fn)), add(apply, wrap_apply(a, fn, mod_name));
  while (!apply.empty() && apply.back().empty()) apply.pop_back();
  std::vector<std::string> notes = {
      "Mod: " + mod_name,
      "Generated by vovadev-oda override.py new on " + vove::today_iso() + " for " + elf.name +
          cfmt(" (%lld bytes).", (long long)elf.size)};
  for (const auto& [a, h] : binds) notes.push_back("  bind    " + a08(a) + " -> runtime handler " + h);
  for (const auto& [a, fn] : replaces) notes.push_back("  replace " + a08(a) + " -> " + fn + "()");
  for (const auto& [a, fn] : wraps) notes.push_back("  wrap    " + a08(a) + " -> " + fn + "() around the game's function");
  notes.push_back("Replacing a function affects calls that go through the runtime's function table (jal,");
  notes.push_back("jalr and register jumps). A j tail jump to a known function is emitted as a direct C++");
  notes.push_back("call and skips it: if a target is reached only by j, hook the caller one level up.");
  // The caller counts go into the module's header comment, so they remain visible after the
  // console output is gone.
  notes.insert(notes.end(), callers.begin(), callers.end());
  const std::string slug = slugify(mod_name);
  const std::string text = render_module(mod_name, elf.name, elf.entry, elf.crc32, slug, vove::join(functions, "\n"),
                                         vove::join(apply, "\n"), notes);
  std::string out = opt_text(args, "out");
  // The default is relative to the current directory: a mod named "Gold rifle" goes to
  // console/patches/gold_rifle.cpp.
  if (out.empty()) out = vove::path_join(vove::path_join("console", "patches"), slug + ".cpp");
  // Comes before the existence test and makedirs, so --force cannot get round the refused folder
  // and no directory is made for a refused path.
  guard_out(out);
  struct stat st{};
  // lstat: a link at the path, even a dangling one, counts as there.
  if (::lstat(out.c_str(), &st) == 0 && !vove::B(args, "force"))
    throw InputError(out + " exists: pass --force to overwrite it (it may hold your own code)");
  const std::string folder = folder_of(out);
  vove::makedirs(folder);
  write_all(out, text);
  // Runs after the module is written. An empty result means an include file was already there, and
  // the install line below says so.
  const std::optional<std::string> note = ensure_cmake_include(folder);
  console_common::say("wrote " + out + "  (keys: " + elf.name + ", entry " + a08(elf.entry) + ", CRC-32 " +
                      a08(elf.crc32) + ")");
  for (const std::string& w : warnings) console_common::say("  warning: " + w);
  console_common::say("  install: " + (note ? *note : std::string("console_mods.cmake already next to it")));
  vove::print("  (it adds the .cpp files to the ps2EntryRunner executable itself: inside the static ps2_runtime");
  vove::print("  library the linker would drop the self-registration)");
  vove::print("  then: cmake --build out/build --config Debug  (incremental, never clean)");
  // The module has been written in both cases; 1 tells a calling script that there are warnings to
  // read.
  return warnings.empty() ? 0 : 1;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "override";
  p.description =
      "Scaffold a PS2Recomp game override (.cpp) with the real API: bind game functions to runtime handlers, replace "
      "them, or wrap them.";
  p.epilog = "Exit codes: 0 ok, 1 written with warnings, 2 bad input.";
  vove::Parser& n = p.sub("new");
  n.help = "write a new override module";
  vove::Arg& name = console_common::required_opt(n, "--name");
  name.help = "the mod name, e.g. \"Gold rifle\" (also names the file)";
  vove::Arg& elf = console_common::required_opt(n, "--elf");
  elf.help = "the game's main ELF: gives the file name, entry and CRC-32 keys";
  // The "append" action collects repeats of an option into a list, the form pairs() looks for. It
  // captures n by reference and is used just within this function.
  auto append = [&](const char* option, const char* metavar, const char* help) {
    vove::Arg& a = n.opt({option});
    a.action = "append";
    a.metavar = metavar;
    a.metavar_set = true;
    a.help = help;
  };
  append("--bind", "0xADDR=handler", "route the game function at ADDR to a runtime handler (repeatable)");
  append("--replace", "0xADDR=fn_name", "replace the game function at ADDR with a C++ function you fill in (repeatable)");
  append("--wrap", "0xADDR=fn_name", "run the game function at ADDR, then your code (repeatable)");
  n.opt({"--map"}).help = "Ghidra CSV (Name,Start,End,Size) to check addresses are function starts";
  n.opt({"--repo"}).help = "PS2Recomp checkout, to check --bind handler names against ps2_call_list.h";
  n.opt({"--out"}).help = "output .cpp (default console/patches/<slug>.cpp)";
  n.opt({"--force"}).store_true().help = "overwrite the output if it exists";
  vove::Parser& keys = p.sub("keys");
  keys.help = "print the override keys (file name, entry, CRC-32) for an ELF";
  keys.pos("elf").help = "the game's main ELF";

  // Just two subcommands are declared above, so whatever is not "new" is "keys". A third one needs
  // its own branch here, or it would run cmd_keys.
  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("override: error", [&]() -> int {
      if (cmd == "new") return cmd_new(args);
      return cmd_keys(args);
    });
  });
}

}  // namespace vevazizov::console_override

// Ties main to the tool's name; nothing else in this code calls it.
VEVAZIZOV_REG(reg_override, "vovadev-oda/override", vevazizov::console_override::main);
