// Disassembly through the installed objdump programs (rizin first when it is
// there), and the decompilers' front door. The outside programs parse the
// user's file, which may be hostile, so they run in the confinement box
// (confine_plan): the file read-only (bound from the descriptor it was
// loaded through), the decompilers' cache folder writable and kept within
// its bounds (decomp_cache.cpp), the program's own installed tool, nothing
// else of the data directory or the user's private folders, no host socket,
// no network, and limits.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "server/base/base.h"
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

// The installed tool a program belongs to: the folder of the tools folder
// (or of the library's tools folder) that its real path lies in, "" for a
// program outside them. Only that folder is shown to its box, not the
// other tools nor their data (a language server's folders of projects).
std::string tool_folder_of(const std::string& program) {
  if (program.empty()) return "";
  char real[PATH_MAX];
  if (!realpath(program.c_str(), real)) return "";
  const std::string at = real;
  for (const std::string& root : {data_path("tools"), data_path("ext") + "/tools"}) {
    char canon[PATH_MAX];
    for (const std::string& base : {root, std::string(realpath(root.c_str(), canon) ? canon : "")}) {
      if (base.empty() || at.size() <= base.size() + 1 || at.compare(0, base.size(), base) != 0 ||
          at[base.size()] != '/')
        continue;
      const size_t cut = at.find('/', base.size() + 1);
      const std::string id = at.substr(base.size() + 1, cut == std::string::npos ? std::string::npos
                                                                                 : cut - base.size() - 1);
      // Dot folders are the tools' own data and the links, never a tool.
      if (id.empty() || id[0] == '.' || cut == std::string::npos) return "";
      return base + "/" + id;
    }
  }
  return "";
}

// How one outside program is boxed beyond the file it reads.
struct Box {
  std::vector<std::string> read_only;
  std::vector<std::string> writable;
  std::string work;                  // "" for the box's own /tmp
  std::vector<std::string> env;      // extra environment entries
  bool many_threads = false;         // a JVM: no processor-time limit
};

// What one run of an outside program gave: its capture, or why no box
// could be made for it.
struct ToolRun {
  Captured c;
  std::string refused;  // not empty: the program did not run, for this reason
};

// Where the box shows the file an outside program reads: its own /tmp, under
// the name the file was asked for by, so a program that names its work
// after the file (Ghidra's project) keeps that name.
std::string boxed_file_path(const Blob& b) {
  std::string name = base_name(b.path);
  if (name.empty() || name == "." || name == "..") name = "file";
  return "/tmp/zolva-re/" + name;
}

// Runs an outside program on the user's file in the confinement box: the
// file bound read-only from the descriptor it was loaded through (at
// boxed_file_path, which argv names), and what `box` shows. Never the path
// opened again: a link put in the file's place since (by one of a project's
// commands) shows nothing in the box. A program that cannot be boxed is not
// run: the result then says why.
ToolRun run_sandboxed(const std::vector<std::string>& argv, const Blob& b, int timeout, size_t cap,
                      const Box& box = {}) {
  ToolRun r;
  r.c.code = 127;
  struct stat st;
  if (b.fd < 0 || fstat(b.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.c.err = "not run: " + b.path + " is not open.";
    return r;
  }
  // A copy open for reading only, so the program may not change what it
  // reads through it.
  const int fd = open(("/proc/self/fd/" + std::to_string(b.fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.c.err = "not run: " + b.path + " cannot be read.";
    return r;
  }
  BoxPlan plan;
  plan.work = box.work;
  plan.read_only = box.read_only;
  plan.writable = box.writable;
  plan.handed_files = {{kFirstHandedFd, boxed_file_path(b)}};
  // 4 GiB of address space: enough for objdump on a large library, not
  // enough for a crafted file to take the machine's memory.
  plan.memory_kib = 4194304;
  plan.open_files = 256;
  // A disassembler writes nothing but its listing; a decompiler's project
  // and output no file larger than the cache allows one.
  plan.file_blocks = box.writable.empty() ? 32768 : decomp_file_limit() / 512;
  // A test may shorten the limit, so crafted files that keep a disassembler
  // busy do not hold the test for a minute.
  if (const char* t = getenv("ZOLVA_RE_TOOL_SECONDS"); t && atoi(t) > 0) timeout = std::min(timeout, atoi(t));
  // Processor time is counted over every thread: a JVM's analysis threads
  // would spend it well before the time limit.
  plan.cpu_seconds = box.many_threads ? 0 : timeout + 1;
  // The program itself wherever it lies (a folder of PATH the box would
  // hide), the installed tool it belongs to, and for a JVM the Java it runs
  // on; the links of the installed programs, through which it finds them.
  std::vector<std::string> programs;
  if (!argv.empty()) programs.push_back(argv[0]);
  if (box.many_threads) programs.push_back(which_any({"java"}));
  for (const std::string& p : programs) {
    if (p.empty()) continue;
    plan.read_only.push_back(p);
    if (std::string f = tool_folder_of(p); !f.empty()) plan.read_only.push_back(f);
  }
  plan.read_only.push_back(data_path("tools") + "/.bin");
  std::string why;
  const std::vector<std::string> boxed = confine_plan(plan, argv, why);
  if (boxed.empty()) {
    close(fd);
    r.c.err = "not run: " + why;
    r.refused = why;
    return r;
  }
  RunExtras extras;
  extras.hand_in = {fd};
  // Boxed like a project's command: a fresh session key ring, so a crafted
  // file that takes over the disassembler finds none of the server's keys.
  // bubblewrap finds the handed file by the name its descriptor has and
  // refuses the box when that names another file by the time it binds it
  // (the name was swapped meanwhile): asked again a few times, then the run
  // fails with why.
  for (int attempt = 0; attempt < 4; ++attempt) {
    r.c = run_capture(boxed, "/", box.env, timeout, cap, nullptr, -1, true, nullptr, &extras);
    if (r.c.code == 0 || r.c.err.rfind("bwrap: Race condition", 0) != 0) break;
    r.c.err = "not run: " + b.path + " was replaced while its sandbox was made.";
  }
  close(fd);
  // bubblewrap's own complaint: the box could not be laid out after all.
  r.refused = bwrap_refusal(r.c.code, r.c.err);
  return r;
}

// What the answer says where the programs were not run for want of a box:
// what is missing, and how to mend it.
std::string no_box(const std::string& who, const std::string& why) {
  return who + " run only in the sandbox, which cannot be made on this computer. " + why +
         " Install bubblewrap (the bwrap program) and let it make user namespaces "
         "(sysctl kernel.unprivileged_userns_clone=1), then try again.";
}

}  // namespace

std::string which_any(const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (std::string p = tools_which(name); !p.empty()) return p;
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
  std::string listing, provider, notes, refused;
  const std::string file = boxed_file_path(b);
  std::string rizin = which_any({"rizin"});
  if (!rizin.empty()) {
    ToolRun t = run_sandboxed({rizin, "-q", "-2", "-e", "scr.color=0", "-e", "asm.bytes=false", "-c",
                               "s " + hex(addr) + "; pd " + std::to_string(count), file},
                              b, 60, 2000000);
    const Captured& c = t.c;
    if (!t.refused.empty()) {
      refused = t.refused;
    } else if (c.code == 0 && !trim(c.out).empty()) {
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
      argv.push_back(file);
      ToolRun t = run_sandboxed(argv, b, 60, 2000000);
      const Captured& c = t.c;
      if (c.code == 0 && t.refused.empty()) {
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
      } else if (!t.refused.empty()) {
        refused = t.refused;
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
  // Installing a disassembler is advised where none is installed or none
  // could read the code; where they are installed but could not be boxed,
  // the box is what is missing.
  if (!refused.empty())
    out["limitation"] = no_box("No disassembler was run: the installed ones", refused);
  else
    out["limitation"] = notes.empty() ? std::string("No disassembler was found.") + advice
                                      : "No installed disassembler could read this " + r.arch + " code (" +
                                            notes.substr(0, notes.size() - 2) + ")." + advice;
  return out;
}

namespace {

const char kGhidraScript[] = R"(// Written by Zolva RE: decompiles one function for the analyser.
import ghidra.app.decompiler.DecompInterface;
import ghidra.app.decompiler.DecompileResults;
import ghidra.app.script.GhidraScript;
import ghidra.program.model.listing.Function;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

public class ZolvaDecompile extends GhidraScript {
  private void write(String path, String text) throws Exception {
    Files.write(Paths.get(path), text.getBytes(StandardCharsets.UTF_8));
  }

  @Override
  public void run() throws Exception {
    String[] args = getScriptArgs();
    String want = args[0];
    String out = args[1];
    Function f = null;
    if (want.startsWith("0x")) {
      f = getFunctionContaining(toAddr(want.substring(2)));
    } else {
      for (Function g : currentProgram.getFunctionManager().getFunctions(true)) {
        if (g.getName().equals(want)) { f = g; break; }
      }
    }
    if (f == null && want.equals("entry")) {
      for (Function g : currentProgram.getFunctionManager().getFunctions(true)) {
        if (g.getName().equals("entry") || g.getName().equals("main")) { f = g; break; }
      }
    }
    if (f == null) { write(out, "ERROR: no function " + want); return; }
    DecompInterface di = new DecompInterface();
    di.openProgram(currentProgram);
    DecompileResults res = di.decompileFunction(f, 180, monitor);
    if (res.decompileCompleted()) {
      write(out, "// " + f.getName() + " @ " + f.getEntryPoint() + "\n" + res.getDecompiledFunction().getC());
    } else {
      write(out, "ERROR: " + res.getErrorMessage());
    }
  }
}
)";

// The file's cache folder, as the server uses it after a decompiler's box
// could write in it: a decompiler taken over by a crafted file may have left
// a link to anywhere in the place of the output the server reads, or of a
// folder it makes, and the server (outside the box) follows none out of the
// folder. Every lookup is made below the folder held open.
struct CacheFolder {
  BeneathRoot root;
  bool ok = false;
  explicit CacheFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ok = beneath_root(root, dir);
  }
  // Something is at rel, below the folder.
  bool has(const std::string& rel) const {
    struct stat st;
    return ok && beneath_stat(root, rel, st);
  }
  void make(const std::string& rel) const {
    if (ok) beneath_mkdirs(root, rel, 0755);
  }
  // The regular file at rel when it holds at most max bytes.
  std::optional<std::string> read(const std::string& rel, size_t max) const {
    if (!ok) return std::nullopt;
    const int fd = beneath_open(root, rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max) {
      std::string got;
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
          text = std::move(got);
          break;
        }
        if (got.size() + static_cast<size_t>(n) > max) break;
        got.append(buf, static_cast<size_t>(n));
      }
    }
    close(fd);
    return text;
  }
};

// A fully qualified Java class name; anything else could name a path outside
// the decompiler's output folder.
bool java_class_name(const std::string& t) {
  bool start = true;
  for (char c : t) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (start) return false;
      start = true;
    } else if (letter || (digit && !start)) {
      start = false;
    } else {
      return false;
    }
  }
  return !t.empty() && !start;
}

// Writes the script only when its content differs, through a temporary file
// and a rename, so a Ghidra run reading it never sees half a file.
void write_script(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + "/ZolvaDecompile.java";
  if (auto have = read_small(path, 1 << 20); have && *have == kGhidraScript) return;
  write_file_private(path, kGhidraScript);
}

std::string tool_error(const Captured& c) {
  return clip(trim(c.err).empty() ? trim(c.out) : trim(c.err), 1500);
}

std::string size_text(uint64_t bytes) {
  if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (uint64_t(1) << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

// A decompiler that could not be boxed was not run: the error names what is
// missing.
void refuse_unboxed(const std::string& tool, const ToolRun& t) {
  if (!t.refused.empty())
    throw std::runtime_error(no_box(tool + " was not run: the decompilers", t.refused));
}

// After a decompiler's run in the cache folder: a file it wrote up to the
// box's limit is cut short and goes, and the folders of the least recently
// analysed other files go while the cache holds more than its bound. Where
// the run passed a limit, what it made (`made`, below the folder) goes too,
// as it is incomplete, and the sentence saying so comes back; "" otherwise.
std::string keep_within_bounds(const CacheFolder& folder, const std::string& cache, const std::string& hash,
                               const std::vector<std::string>& made) {
  std::string passed;
  if (drop_files_at_limit(cache))
    passed = "its output passed the limit of " + size_text(decomp_file_limit()) + " a file, so it was removed.";
  if (!evict_decomp_cache(hash) && passed.empty())
    passed = "its output passed the limit of " + size_text(decomp_cache_bound()) +
             " for all the decompilers keep, so it was removed.";
  if (passed.empty()) return "";
  if (folder.ok)
    for (const std::string& rel : made) beneath_remove_all(folder.root, rel);
  // Still over the bound with its own output gone: whatever else the run
  // left in the folder goes as well.
  if (folder.ok && cache_bytes(cache) > decomp_cache_bound())
    for (const char* rel : {"ghidra", "jadx", "tmp"}) beneath_remove_all(folder.root, rel);
  evict_decomp_cache(hash);
  return passed;
}

}  // namespace

Json decompile(const Blob& b, const Report& r, const std::string& target) {
  bool jadx = r.format == "Java class" || r.format == "DEX" ||
              (r.format == "ZIP" && (r.kind.find("APK") != std::string::npos ||
                                     r.kind.find("JAR") != std::string::npos ||
                                     r.kind.find("AAB") != std::string::npos));
  bool ghidra = r.format == "ELF" || r.format == "PE" || r.format == "Mach-O";
  if (!jadx && !ghidra)
    throw std::runtime_error(
        "Decompilation works on ELF, PE, Mach-O (Ghidra) and APK, DEX, JAR, class files (JADX).");
  // Outside programs write only below the file's cache folder; their own
  // temporary files go to a folder there as well.
  if (ghidra) {
    std::string tool = which_any({"analyzeHeadless", "analyzeHeadless.bat"});
    if (tool.empty())
      throw std::runtime_error(
          "Ghidra is not installed. Install it from Settings > Tools > Ghidra (about 570 MB, needs Java 21, also in "
          "Settings > Tools). Disassembly works without it.");
    std::string want = trim(target);
    if (want.empty()) {
      want = r.has_entry ? hex(r.entry) : "entry";
    } else if (want[0] >= '0' && want[0] <= '9') {
      want = hex(parse_addr(want));
    } else if (const Symbol* s = find_symbol(r, want); s && s->addr != 0) {
      want = hex(s->addr);
    }
    const CacheUse use(b.sha256().substr(0, 16));
    const std::string cache = re_cache_dir(b);
    const std::string scripts = re_root() + "/scripts";
    write_script(scripts);
    const CacheFolder folder(cache);
    const std::string out_name = "decomp-" + sha256_hex(want).substr(0, 12) + ".c";
    const std::string out = cache + "/" + out_name;
    if (!folder.has(out_name)) {
      const std::string project = cache + "/ghidra";
      bool had = folder.has("ghidra/zolva.gpr");
      folder.make("ghidra");
      folder.make("tmp");
      std::vector<std::string> argv = {tool, project, "zolva"};
      const std::string file = boxed_file_path(b);
      if (!had) {
        argv.insert(argv.end(), {"-import", file});
      } else {
        // The import named the program after the file its box showed.
        argv.insert(argv.end(), {"-process", base_name(file), "-noanalysis"});
      }
      argv.insert(argv.end(), {"-scriptPath", scripts, "-postScript", "ZolvaDecompile.java", want, out});
      // Its project, output and temporary files in the cache folder, which
      // is its working folder; the script read-only.
      Box box;
      box.read_only = {scripts};
      box.writable = {cache};
      box.work = cache;
      box.env = {"TMPDIR=" + cache + "/tmp"};
      box.many_threads = true;
      ToolRun t = run_sandboxed(argv, b, 1500, 400000, box);
      refuse_unboxed("Ghidra", t);
      if (std::string passed = keep_within_bounds(folder, cache, use.hash, {"ghidra", out_name, "tmp"});
          !passed.empty())
        throw std::runtime_error("Ghidra did not finish: " + passed);
      if (!folder.has(out_name)) throw std::runtime_error("Ghidra did not finish: " + tool_error(t.c));
    }
    auto text = folder.read(out_name, 4000000);
    if (!text || text->rfind("ERROR:", 0) == 0) {
      std::error_code ec;
      std::filesystem::remove(out, ec);
      throw std::runtime_error("Ghidra: " + (text ? text->substr(std::min<size_t>(7, text->size()), 400)
                                                  : std::string("no output")));
    }
    Json o;
    o["provider"] = "ghidra";
    o["target"] = want;
    o["pseudocode"] = jstr(std::string_view(*text).substr(0, 150000));
    o["caveat"] =
        "Decompiled pseudocode is a reconstruction: names, types and some control flow are guesses. Check important "
        "claims against the disassembly.";
    return o;
  }
  std::string tool = which_any({"jadx", "jadx.bat"});
  if (tool.empty())
    throw std::runtime_error(
        "JADX is not installed. Install it from Settings > Tools > JADX (it needs Java, which Settings > Tools also "
        "installs).");
  const CacheUse use(b.sha256().substr(0, 16));
  const std::string cache = re_cache_dir(b);
  const std::string out = cache + "/jadx";
  const CacheFolder folder(cache);
  folder.make("tmp");
  // Its output and temporary files in the cache folder.
  Box box;
  box.writable = {cache};
  box.env = {"TMPDIR=" + cache + "/tmp"};
  box.many_threads = true;
  if (!target.empty()) {
    const std::string missing = "JADX produced no source for " + target +
                                ". Check the class name (decompile without a target to list packages).";
    if (!java_class_name(target)) throw std::runtime_error(missing);
    std::string rel = target;
    for (char& c : rel)
      if (c == '.') c = '/';
    rel += ".java";
    std::optional<std::string> text;
    if (folder.has("jadx/sources/" + rel)) {
      text = folder.read("jadx/sources/" + rel, 4000000);
    } else {
      folder.make("jadx/single");
      ToolRun t = run_sandboxed({tool, "--no-res", "--show-bad-code", "--single-class", target, "-d",
                                 out + "/single", boxed_file_path(b)},
                                b, 900, 400000, box);
      refuse_unboxed("JADX", t);
      if (std::string passed = keep_within_bounds(folder, cache, use.hash, {"jadx/single", "tmp"}); !passed.empty())
        throw std::runtime_error("JADX produced no source for " + target + ": " + passed);
      text = folder.read("jadx/single/sources/" + rel, 4000000);
    }
    if (!text) throw std::runtime_error(missing);
    Json o;
    o["provider"] = "jadx";
    o["class"] = jstr(target);
    o["source"] = jstr(std::string_view(*text).substr(0, 150000));
    return o;
  }
  if (!folder.has("jadx/sources")) {
    folder.make("jadx");
    ToolRun t = run_sandboxed({tool, "--no-res", "--show-bad-code", "-d", out, boxed_file_path(b)}, b, 1500, 400000,
                              box);
    refuse_unboxed("JADX", t);
    if (std::string passed = keep_within_bounds(folder, cache, use.hash, {"jadx", "tmp"}); !passed.empty())
      throw std::runtime_error("JADX failed: " + passed);
    if (!folder.has("jadx/sources")) throw std::runtime_error("JADX failed: " + tool_error(t.c));
  }
  // Links are not followed: a hostile program could make the output folder
  // point anywhere, or at itself. The folder itself is the one found below
  // the cache folder, walked through its descriptor.
  const int sources = folder.ok ? beneath_open(folder.root, "jadx/sources", O_RDONLY | O_DIRECTORY) : -1;
  struct SourcesCloser {
    int fd;
    ~SourcesCloser() {
      if (fd >= 0) close(fd);
    }
  } closer{sources};
  std::map<std::string, size_t> packages;
  size_t seen = 0;
  const std::string root = "/proc/self/fd/" + std::to_string(sources);
  // Not a folder below the cache folder: nothing to walk, no package.
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                        ec),
       end;
       !ec && it != end && seen < 1000000; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    ++seen;
    std::string rel = it->path().string().substr(root.size() + 1);
    size_t cut = rel.find_last_of('/');
    ++packages[cut == std::string::npos ? "" : rel.substr(0, cut)];
  }
  JsonArray list;
  for (const auto& [name, n] : packages) {
    if (list.size() >= 400) break;
    list.push_back(jstr(name.empty() ? "(default package)" : name + "  (" + std::to_string(n) + " files)"));
  }
  Json o;
  o["provider"] = "jadx";
  o["output"] = jstr(out);
  o["packages"] = Json(std::move(list));
  o["next"] = "Pass \"target\": \"com.example.ClassName\" to read one class.";
  return o;
}

}  // namespace re
