// The player package: a built runner, its libraries, launch or install
// scripts, the players' guide and an empty game/ folder, assembled in a
// staging folder, guarded against game data and only then moved into place.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::targets {

using console_common::dict_of;
using console_common::str_list;

namespace {

// stat follows links, so a symlink to a regular file counts as a file, while a dangling link or an
// unreachable path gives false instead of an error.
bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
// Cuts at the last slash of either kind: "/a/b" gives "/a" and "/a" gives "/". Without a separator
// find_last_of returns npos and the whole string comes back, so both callers pass the result of
// abspath.
std::string parent_of(const std::string& abs) {
  std::size_t cut = abs.find_last_of("/\\");
  return cut == 0 ? "/" : abs.substr(0, cut);
}
// Adds permission bits without taking others away: 0644 with 0111 becomes 0755. The 07777 mask
// drops the file type that st_mode also carries. If stat fails nothing changes, and a chmod
// failure goes unreported.
void add_mode(const std::string& p, mode_t bits) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | bits);
}
// The size test comes first because the subtraction would wrap round for an s shorter than e. The
// match is case-sensitive, so callers lower the name beforehand.
bool ends_with(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// The game folder of an existing package may hold nothing but the note.
void check_game_folder(const std::string& out) {
  const std::string game = vove::path_join(out, "game");
  // A package whose game/ folder is gone has nothing in it to lose, so it passes.
  if (!is_dir(game)) return;
  for (const std::string& n : console_common::listdir(game))
    if (n != PLACEHOLDER)
      throw UsageError(out + "/game/ holds files (your disc, or saves in mc0/): move them somewhere safe first, or "
                             "package to a new --out. Nothing in game/ is ever deleted");
}

}  // namespace

// Names the kind of a binary from its leading bytes, never from its file name; an empty string
// means unrecognised. cmd_package treats the two outcomes differently: a known but unsuitable kind
// is an error, an unknown one at most a warning.
std::string detect_binary(const std::string& path) {
  const std::string head = read_head(path, 64);
  if (head.size() >= 2 && at(head, 0, "MZ")) return "windows";
  for (const char* m : {"\xCF\xFA\xED\xFE", "\xCE\xFA\xED\xFE", "\xFE\xED\xFA\xCF", "\xFE\xED\xFA\xCE", "\xCA\xFE\xBA\xBE"})
    if (at(head, 0, std::string(m, 4))) return "macos";
  // The machine number sits at offsets 18 and 19 of an ELF header, hence the minimum of 20 bytes.
  // A shorter ELF falls through and ends up unrecognised.
  if (head.size() >= 20 && at(head, 0, "\x7F" "ELF")) {
    // The casts to unsigned char matter: 183 is 0xB7, which a signed char would turn into a
    // negative number and the comparisons below would miss.
    unsigned char b18 = (unsigned char)head[18], b19 = (unsigned char)head[19];
    // Byte 5 gives the byte order, 1 being little-endian. Little-endian bytes 3E 00 give 0x3E | 0
    // = 62, so "linux"; big-endian bytes 00 08 give 0 | 8 = 8, so "mips".
    unsigned machine = head[5] == 1 ? (b18 | b19 << 8) : (b18 << 8 | b19);
    if (machine == 8) return "mips";
    if (machine == 40) return "arm32";
    if (machine == 62) return "linux";
    if (machine == 183) return "arm64-linux";
    // A non-empty answer for other machines, so that the desktop targets refuse such a file
    // instead of just warning about it.
    return "elf";
  }
  if (at(head, 0, std::string("PK\x03\x04", 4))) return "zip";
  return "";
}

// Searches the runner's raw bytes for the name libavcodec, which a runner linked dynamically to
// that library carries in its text. A file that can't be opened gives false; the answer decides
// just whether the guide gets an FFmpeg hint.
bool needs_ffmpeg(const std::string& path) {
  if (!is_file(path)) return false;
  // Opened without waiting, should a FIFO have taken the name since.
  int fd = -1;
  try {
    fd = vove::open_read(path);
  } catch (const vove::OSError&) {
    return false;
  }
  // Once fdopen succeeds the stream owns fd and fclose closes it; when it fails, fd has to be
  // closed by hand.
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return false;
  }
  std::string carry, block(1048576, '\0');
  bool hit = false;
  for (;;) {
    std::size_t n = std::fread(block.data(), 1, block.size(), f);
    if (n == 0) break;
    std::string buf = carry + block.substr(0, n);
    if (buf.find("libavcodec") != std::string::npos) {
      hit = true;
      break;
    }
    // The tail goes in front of the next block so that a name split across two reads is still
    // found, say "libav" at the end of one and "codec" at the start of the next. The name has 10
    // characters, so 9 would do and 16 is ample. A block of 16 bytes or fewer is kept whole, as n
    // - 16 would wrap round below that.
    carry = n <= 16 ? block.substr(0, n) : block.substr(n - 16, 16);
  }
  std::fclose(f);
  return hit;
}

// Runs in a fixed order: check the arguments and the output folder, fill the staging folder, scan
// it, write the manifest, then swap it in. Bad input throws UsageError before staging begins, and
// a refused scan returns 1 with the output folder untouched.
int cmd_package(const vove::Val& args) {
  const std::string runner = vove::S(args, "runner"), target = vove::S(args, "target");
  if (!is_file(runner))
    throw UsageError("runner not found: " + runner + " (build it first: targets.py plan --target " + target + ")");
  const std::string kind = detect_binary(runner), low = vove::lower(runner);
  if (target == "windows" && !ends_with(low, ".exe")) throw UsageError("the Windows runner is ps2EntryRunner.exe");
  if (target == "android" && !ends_with(low, ".apk"))
    throw UsageError("the Android runner is the APK (android/app/build/outputs/apk/release/app-release.apk)");
  if (target == "vita" && !ends_with(low, ".vpk")) throw UsageError("the Vita runner is the .vpk that vita/build.sh makes");
  if (kind == "mips") throw UsageError(runner + " is a PS2 (MIPS) ELF: that is the game, not the runner");
  std::vector<std::string> warnings;
  std::vector<std::string> accepted;
  // Android and Vita get no list, so their runners pass here on the file extension alone. The
  // Steam Deck takes x86-64 but not arm64, while plain Linux takes both.
  if (target == "windows") accepted = {"windows"};
  else if (target == "macos") accepted = {"macos"};
  else if (target == "linux") accepted = {"linux", "arm64-linux"};
  else if (target == "steamdeck") accepted = {"linux"};
  if (!accepted.empty()) {
    if (!kind.empty() && std::find(accepted.begin(), accepted.end(), kind) == accepted.end())
      throw UsageError(runner + " looks like a " + kind + " binary, not a " + target + " one");
    if (kind.empty()) warnings.push_back(runner + " is not a recognised executable; check it is the runner built for " + target);
  }
  const std::string elf = vove::S(args, "elf_name");
  // The ELF name is written into the launch scripts; disc file names are
  // letters, digits, "_", "." and ";", and nothing else can reach a shell.
  if (!elf.empty() && (elf.find('/') != std::string::npos || elf.find('\\') != std::string::npos || elf[0] == '.' ||
                       !vove::re::compile(R"([A-Za-z0-9_.;]+)", 0).match_at(vove::to_u32(elf), 0, false, true).matched))
    throw UsageError("--elf-name is just the ELF's file name, like SLUS_203.12");
  const std::string name = host_basename(runner);
  // The name goes into the launch and install scripts, where these characters would change the
  // meaning of a line. The loop variable is unsigned so that UTF-8 bytes of 0x80 and up don't turn
  // negative and fall under the 0x20 test.
  for (unsigned char c : name)
    if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F)
      throw UsageError(name + ": the runner's file name may not hold a double quote, a dollar sign, a backquote, a "
                              "backslash, a percent sign or a control character");
  std::vector<std::string> libs;
  vove::Val lib_v = vove::get(args, "lib");
  if (lib_v.is_list())
    for (const vove::Val& l : *lib_v.l) libs.push_back(vove::pystr(l));
  // Checked before any folder is made, so a mistyped path leaves nothing behind.
  for (const std::string& l : libs)
    if (!is_file(l)) throw UsageError("--lib file not found: " + l);
  const Allow allow = load_allow(args);
  const std::string game = vove::S(args, "game"), serial = vove::S(args, "serial");
  // True when exactly one of the two is given. With neither, recomp keeps its default value and no
  // .recomp.json is written.
  if (game.empty() != serial.empty()) throw UsageError("--game and --serial go together (they fill .recomp.json)");
  vove::Val recomp;
  if (!game.empty()) recomp = build_recomp_json(game, serial, vove::S(args, "status"), vove::S(args, "region"), vove::Val());
  const std::string out = console_common::abspath(vove::S(args, "out"));
  // An empty folder is accepted as it is. One with contents must pass in turn: it holds the
  // marker, --replace was given, game/ holds no player files, and each entry is one this tool
  // wrote.
  if (exists(out)) {
    if (!is_dir(out)) throw UsageError(out + " exists and is not a folder");
    std::vector<std::string> present = console_common::listdir(out);
    if (!present.empty()) {
      if (!exists(vove::path_join(out, DIST_MARKER)))
        throw UsageError(out + " is not empty and was not made by this tool; pick another --out");
      if (!flag(args, "replace")) throw UsageError(out + " already holds a package; pass --replace to rebuild it");
      check_game_folder(out);
      // --replace removes the old package whole: anything the player or the
      // runner added beside it (configs, logs, saves) would go with it.
      std::vector<std::string> ours = {DIST_MARKER, "game"};
      // The manifest's file list names neither the marker nor game/, so those two are put in
      // beforehand. If the manifest can't be parsed, ours stays at what was gathered so far and
      // other entries block the replacement.
      try {
        vove::Val m = vove::loads(vove::read_text(vove::path_join(out, DIST_MARKER)));
        for (const vove::Val& f : vove::iter(vove::get(m, "files")))
          if (f.is_str()) ours.push_back(f.s);
      } catch (const vove::PyErr&) {
      }
      std::sort(present.begin(), present.end());
      for (const std::string& n : present)
        if (std::find(ours.begin(), ours.end(), n) == ours.end())
          throw UsageError(out + " holds files this tool did not write (" + n +
                           "); move them away or pick another --out");
    }
  }
  // Staging sits beside the output folder, so the final step is a rename within one parent folder
  // rather than a copy. A leftover with the same process id is cleared first.
  const std::string staging = out + ".staging-" + std::to_string(::getpid());
  if (exists(staging)) rmtree(staging, false);
  make_dirs(vove::path_join(staging, "game"));
  copy2(runner, vove::path_join(staging, name));
  std::vector<std::string> copied = {name};
  if (target == "windows" || target == "macos" || target == "linux" || target == "steamdeck") {
    // Made absolute first, since a bare file name has no separator for parent_of to cut at.
    const std::string dir = parent_of(console_common::abspath(runner));
    std::vector<std::string> names = console_common::listdir(dir);
    std::sort(names.begin(), names.end());
    const std::string ending = target == "windows" ? ".dll" : target == "macos" ? ".dylib" : ".so";
    // Linux libraries often carry a version after the ending: "libavcodec.so.60" does not end in
    // ".so" but does contain ".so.".
    const bool versioned = target == "linux" || target == "steamdeck";
    for (const std::string& n : names) {
      if (!is_file(vove::path_join(dir, n)) || n == name) continue;
      const std::string ln = vove::lower(n);
      if (ends_with(ln, ending) || (versioned && ln.find(".so.") != std::string::npos)) {
        copy2(vove::path_join(dir, n), vove::path_join(staging, n));
        copied.push_back(n);
      }
    }
  }
  for (const std::string& l : libs) {
    copy2(l, vove::path_join(staging, host_basename(l)));
    copied.push_back(host_basename(l));
  }
  // check_game_folder lets this one name through, so an untouched package can later be replaced.
  vove::write_text(vove::path_join(vove::path_join(staging, "game"), PLACEHOLDER),
                   "Put the files from YOUR OWN disc here (the whole extracted disc: SYSTEM.CNF, the main ELF" +
                       (elf.empty() ? std::string() : " " + elf) +
                       ", the folders).\nSee PLAYERS.md. Nothing from the game ships with this folder.\n");
  std::vector<std::string> scripts;
  // Each script is recorded in scripts as it is written; that list feeds the guide and the
  // manifest. A Vita package gets none.
  auto script = [&](const std::string& file, const std::string& text, bool exec) {
    const std::string p = vove::path_join(staging, file);
    vove::write_text(p, text);
    if (exec) add_mode(p, 0111);
    scripts.push_back(file);
  };
  if (target == "windows") script("play.bat", launch_bat(name, elf), false);
  else if (target == "macos") script("play.command", launch_posix(name, elf), true);
  else if (target == "linux" || target == "steamdeck") script("play.sh", launch_posix(name, elf), true);
  else if (target == "android") {
    script("install-android.sh", install_android_sh(name), true);
    script("install-android.bat", install_android_bat(name), false);
  }
  // Gives the owner execute permission even if the runner arrived without it: 0644 becomes 0744.
  add_mode(vove::path_join(staging, name), 0100);
  std::vector<std::string> hints;
  if ((target == "macos" || target == "linux" || target == "steamdeck") && needs_ffmpeg(runner))
    hints.push_back(std::string("FFmpeg's libraries: ") +
                    (target == "macos" ? "brew install ffmpeg" : "sudo apt install ffmpeg (or your distro's ffmpeg package)"));
  write_guide(vove::path_join(staging, "PLAYERS.md"), target, name, elf, vove::S(args, "name"), recomp, hints, copied,
              scripts);
  vove::DumpOpts o;
  o.indent = 2;
  if (recomp.is_dict()) vove::write_text(vove::path_join(staging, ".recomp.json"), vove::dumps(recomp, o) + "\n");
  std::vector<vove::Val> refused, allowed;
  // Runs after the libraries, scripts, guide and .recomp.json are in place, so it covers them too.
  // The manifest has to wait until afterwards because it records the allowed findings.
  scan_dir(staging, "", allow, refused, allowed);
  if (!refused.empty()) {
    console_common::say("package REFUSED: " + std::to_string(refused.size()) + " file(s) look like game data");
    print_findings(refused, allowed);
    rmtree(staging, true);
    return 1;
  }
  // This list becomes "files" in the manifest, which a later --replace run reads to tell the
  // tool's own files from the player's. A name left out here would make that run refuse.
  std::vector<std::string> files = copied;
  files.insert(files.end(), scripts.begin(), scripts.end());
  files.push_back("PLAYERS.md");
  if (recomp.is_dict()) files.push_back(".recomp.json");
  std::sort(files.begin(), files.end());
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // The time comes from gmtime_r, so the Z for UTC holds. The text takes 20 characters and a
  // terminator, well within 32.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  vove::Val manifest = dict_of({{"tool", "vizader-izerurad targets.py"},
                                {"target", target},
                                {"runner", name},
                                {"elf", elf.empty() ? vove::Val() : vove::Val(elf)},
                                {"files", str_list(files)},
                                {"allowed", vove::Val::list(allowed)},
                                {"created", std::string(stamp)}});
  vove::write_text(vove::path_join(staging, DIST_MARKER), vove::dumps(manifest, o) + "\n");
  if (exists(out)) {
    // The player may have put a disc into game/ while the package was being
    // built; it is checked again right before the old folder goes.
    try {
      check_game_folder(out);
    } catch (const UsageError&) {
      rmtree(staging, true);
      throw;
    }
    // The old package is moved aside, not removed, until the new one stands
    // in its place: a failed rename leaves the old package where it was.
    const std::string old = out + ".old-" + std::to_string(::getpid());
    if (exists(old)) rmtree(old, false);
    if (std::rename(out.c_str(), old.c_str()) != 0) throw vove::OSError(errno, out);
    if (std::rename(staging.c_str(), out.c_str()) != 0) {
      // Saved at once, because the rename that puts the old package back may overwrite errno.
      int e = errno;
      std::rename(old.c_str(), out.c_str());
      throw vove::OSError(e, staging);
    }
    rmtree(old, true);
  } else {
    // rename does not create missing parent folders.
    make_dirs(parent_of(out));
    if (std::rename(staging.c_str(), out.c_str()) != 0) throw vove::OSError(errno, staging);
  }
  // The JSON answer replaces the text below and carries the warnings itself. A refused package has
  // already returned 1 by this point, with its findings printed as text even under --json.
  if (flag(args, "json")) {
    std::vector<vove::Val> w;
    for (const auto& s : warnings) w.emplace_back(s);
    vove::print(vove::dumps(
        dict_of({{"ok", true}, {"out", out}, {"manifest", manifest}, {"warnings", vove::Val::list(w)}}), o));
    return 0;
  }
  for (const std::string& s : warnings) console_common::say("warning: " + s);
  for (const vove::Val& f : allowed)
    console_common::say("allowed  " + vove::S(f, "path") + ": " + vove::S(f, "reason") +
                        " (allow file: " + vove::S(f, "allowed_because") + ")");
  console_common::say("packaged " + out + " for " + target_title(target));
  for (const std::string& f : files) console_common::say("  " + f);
  vove::print("  game/  (empty: the player puts their own extracted disc here)");
  console_common::say(
      "The runner is built from your game's recompiled code: this folder is for your own devices. Do not upload "
      "or share it.");
  return 0;
}

}  // namespace vevazizov::targets
