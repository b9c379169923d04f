// Disassembly through the installed objdump programs (rizin first when it is
// there), and the decompilers' front door. The outside programs parse the
// user's file, which may be hostile, so they run inside bubblewrap: no
// network, the whole file system read-only, a memory limit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "server/files.h"
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "server/install/install.h"
#include "server/re/re.h"

namespace re {

namespace {

std::string clip(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  return cut_utf8_copy(s, n) + "\xe2\x80\xa6";
}

std::string base_name(const std::string& p) {
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The bubblewrap program when it can start a sandbox here, checked once.
const std::string& sandbox(std::string& why) {
  static std::string tool, err;
  static std::once_flag once;
  std::call_once(once, [] { tool = sandbox_tool(&err); });
  why = err;
  return tool;
}

// Runs an outside program on the user's file inside the sandbox. A program
// that cannot be sandboxed is not run: the result then says why.
Captured run_sandboxed(std::vector<std::string> argv, int timeout, size_t cap) {
  std::string why;
  const std::string& bwrap = sandbox(why);
  if (bwrap.empty()) {
    Captured c;
    c.code = 127;
    c.err = "not run: " + why;
    return c;
  }
  std::vector<std::string> full = {bwrap,   "--die-with-parent", "--new-session", "--unshare-all", "--ro-bind", "/",
                                   "/",     "--dev",             "/dev",          "--proc",        "/proc",     "--chdir",
                                   "/",     "--"};
  static const std::string prlimit = find_program("prlimit");
  if (!prlimit.empty()) {
    // 4 GiB of address space: enough for objdump on a large library, not
    // enough for a crafted file to take the machine's memory.
    full.insert(full.end(), {prlimit, "--as=4294967296", "--nofile=256", "--"});
  }
  full.insert(full.end(), argv.begin(), argv.end());
  std::error_code ec;
  std::string tmp = std::filesystem::temp_directory_path(ec).string();
  if (ec || tmp.empty()) tmp = "/tmp";
  // A test may shorten the limit, so crafted files that keep a disassembler
  // busy do not hold the test for a minute.
  if (const char* t = getenv("ZOLVA_RE_TOOL_SECONDS"); t && atoi(t) > 0) timeout = std::min(timeout, atoi(t));
  return run_capture(full, tmp, {}, timeout, cap, nullptr);
}

}  // namespace

std::string which_any(const std::vector<std::string>& names) {
  std::shared_ptr<const std::string> path = tools_path();
  for (const auto& name : names) {
    std::stringstream ss(*path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
      if (dir.empty()) continue;
      std::string p = dir + "/" + name;
      struct stat st;
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
    }
  }
  return "";
}

Json disasm(const Blob& b, const Report& r, const std::string& target, int count) {
  if (r.format != "ELF" && r.format != "PE" && r.format != "Mach-O")
    throw std::runtime_error("Disassembly works on ELF, PE and Mach-O files. This is " + r.format + ".");
  if (count <= 0) count = 1;
  if (count > 400) count = 400;
  uint64_t addr;
  std::string label;
  if (target.empty()) {
    if (!r.has_entry) throw std::runtime_error("No entry point; pass an address or a symbol name.");
    addr = r.entry;
    label = "entry point";
  } else if (target[0] >= '0' && target[0] <= '9') {
    addr = parse_addr(target);
    label = hex(addr);
  } else {
    const Symbol* s = find_symbol(r, target);
    if (!s)
      throw std::runtime_error("No defined symbol matches \"" + target +
                               "\". List symbols first (stripped binaries have few).");
    addr = s->addr;
    label = s->name;
  }
  Json out;
  out["address"] = hex(addr);
  out["target"] = jstr(label);
  std::string listing, provider, notes;
  std::string rizin = which_any({"rizin"});
  if (!rizin.empty()) {
    Captured c = run_sandboxed({rizin, "-q", "-2", "-e", "scr.color=0", "-e", "asm.bytes=false", "-c",
                                "s " + hex(addr) + "; pd " + std::to_string(count), b.path},
                               60, 2000000);
    if (c.code == 0 && !trim(c.out).empty()) {
      listing = c.out;
      provider = "rizin";
    } else {
      notes += "rizin: " + clip(trim(c.err), 200) + "; ";
    }
  }
  if (listing.empty()) {
    std::string od = which_any({"llvm-objdump", "objdump"});
    if (!od.empty()) {
      std::vector<std::string> argv = {od,
                                       "-d",
                                       "--no-show-raw-insn",
                                       "--start-address=" + hex(addr),
                                       "--stop-address=" + hex(addr + static_cast<uint64_t>(count) * 15),
                                       "-C"};
      if (r.arch == "x86-64" || r.arch == "x86")
        argv.push_back(od.find("llvm") != std::string::npos ? "--x86-asm-syntax=intel" : "-Mintel");
      argv.push_back(b.path);
      Captured c = run_sandboxed(argv, 60, 2000000);
      if (c.code == 0) {
        std::istringstream in(c.out);
        std::string line;
        bool started = false;
        int insns = 0;
        while (std::getline(in, line)) {
          if (!started) {
            if (line.find("Disassembly of") == std::string::npos) continue;
            started = true;
          }
          if (insns >= count) break;
          if (trim(line).empty()) continue;
          listing += line + "\n";
          if (line.find(':') != std::string::npos && line.find('<') == std::string::npos) ++insns;
        }
      }
      std::string name = base_name(od);
      if (!listing.empty()) {
        provider = name;
      } else if (c.err.find("an architecture") != std::string::npos ||
                 c.err.find("can't disassemble") != std::string::npos ||
                 c.err.find("not recognized") != std::string::npos) {
        notes += name + " cannot disassemble " + r.arch + " (a GNU objdump built for one architecture); ";
      } else {
        notes += name + ": " + clip(trim(c.err), 200) + "; ";
      }
    }
  }
  if (!listing.empty()) {
    out["provider"] = provider;
    out["listing"] = jstr(std::string_view(listing).substr(0, 120000));
    return out;
  }
  const Section* hit = nullptr;
  for (const auto* list : {&r.sections, &r.segments}) {
    for (const auto& s : *list)
      if (s.size && addr >= s.addr && addr - s.addr < s.size) {
        hit = &s;
        break;
      }
    if (hit) break;
  }
  int64_t off = hit ? static_cast<int64_t>(addr - hit->addr + hit->offset) : -1;
  if (!hit || off < 0)
    throw std::runtime_error("Address " + hex(addr) + " is not inside any section or segment of the file.");
  static const char* const narrow[] = {"arm", "mips", "arm64", "riscv", "powerpc", "powerpc64", "loongarch"};
  size_t width = 16;
  for (const char* a : narrow)
    if (r.arch == a) width = 4;
  size_t total = std::min<size_t>(static_cast<size_t>(count) * 4, 1024);
  std::string rows;
  uint64_t uoff = static_cast<uint64_t>(off);
  for (size_t i = 0; i < total; i += width) {
    if (uoff + i >= b.data.size()) break;
    rows += hex(addr + i) + ": ";
    for (size_t k = i; k < i + width && k < total && uoff + k < b.data.size(); ++k) {
      char buf[4];
      snprintf(buf, sizeof buf, "%02x ", static_cast<uint8_t>(b.data[uoff + k]));
      rows += buf;
    }
    rows += "\n";
  }
  static const char advice[] =
      " Install rizin or LLVM (Settings > Tools > C / C++ compiler includes llvm-objdump on Windows; Linux: sudo apt "
      "install rizin or llvm (binutils-multiarch for other CPUs); macOS: xcode-select --install).";
  out["bytes_hex"] = rows;
  out["file_offset"] = hex(uoff);
  out["provider"] = "none";
  out["limitation"] = notes.empty() ? std::string("No disassembler was found.") + advice
                                    : "No installed disassembler could read this " + r.arch + " code (" +
                                          notes.substr(0, notes.size() - 2) + ")." + advice;
  return out;
}

Json decompile(const Blob& b, const Report& r, const std::string& target) {
  (void)b;
  (void)target;
  bool jadx = r.format == "Java class" || r.format == "DEX" ||
              (r.format == "ZIP" && (r.kind.find("APK") != std::string::npos ||
                                     r.kind.find("JAR") != std::string::npos ||
                                     r.kind.find("AAB") != std::string::npos));
  bool ghidra = r.format == "ELF" || r.format == "PE" || r.format == "Mach-O";
  if (!jadx && !ghidra)
    throw std::runtime_error(
        "Decompilation works on ELF, PE, Mach-O (Ghidra) and APK, DEX, JAR, class files (JADX).");
  if (ghidra) {
    if (which_any({"analyzeHeadless", "analyzeHeadless.bat"}).empty())
      throw std::runtime_error(
          "Ghidra is not installed. Install it from Settings > Tools > Ghidra (about 570 MB, needs Java 21, also in "
          "Settings > Tools). Disassembly works without it.");
    throw std::runtime_error("Decompiling with Ghidra is not available in this build yet. Disassembly works without it.");
  }
  if (which_any({"jadx", "jadx.bat"}).empty())
    throw std::runtime_error(
        "JADX is not installed. Install it from Settings > Tools > JADX (it needs Java, which Settings > Tools also "
        "installs).");
  throw std::runtime_error("Decompiling with JADX is not available in this build yet.");
}

}  // namespace re
