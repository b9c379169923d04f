// Windows' per-user graphics preferences: Auto HDR washes out the capture of
// an SDR game on an HDR display, so shot and record warn when it is on for
// the game or for all games. The check only informs and stays silent when the
// preferences cannot be read.
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

namespace {
constexpr const char* GPU_PREFS = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
}

// Asks reg.exe for the values under GPU_PREFS and returns them as (name, data) pairs in the order
// printed. Outside WSL nothing is started and the list is empty. A query that prints no value
// lines also gives an empty list, which auto_hdr_on takes as off.
std::vector<std::pair<std::string, std::string>> gpu_prefs() {
  std::vector<std::pair<std::string, std::string>> out;
  if (!is_wsl()) return out;
  const master_mk::Proc p =
      master_mk::run_proc({"reg.exe", "query", std::string("HKCU\\") + GPU_PREFS}, "/mnt/c", nullptr, 15);
  for (const std::string& raw : vove::split(vove::decode_utf8_replace(p.out), "\n")) {
    const std::string line = vove::strip(raw);
    // The separator is 4 spaces, REG_SZ and 4 spaces, 14 characters in all, which is the 14
    // skipped below. For "C:\g\a.exe    REG_SZ    AutoHDREnable=1;" it is found at 10, so the name
    // is the first 10 characters and the data starts at 24. The key's own heading line, blank
    // lines and values of other types lack it and are passed over.
    const std::size_t at = line.find("    REG_SZ    ");
    if (at == std::string::npos) continue;
    out.emplace_back(line.substr(0, at), line.substr(at + 14));
  }
  return out;
}

// Reads the Auto HDR setting out of a "name=value;name=value;" list. nullopt means that the data
// says nothing usable, which auto_hdr_on must tell apart from a definite off: only the former lets
// its search go on.
std::optional<bool> hdr_flag(const std::string& data) {
  std::optional<std::string> seen;
  for (const std::string& item : vove::split(data, ";")) {
    const std::size_t eq = item.find('=');
    if (item.empty() || eq == std::string::npos) continue;
    // The compare is against the whole name, which is 13 letters long, so longer or shorter names
    // do not match, and case counts. A later item with the same name replaces an earlier one.
    if (item.compare(0, eq, "AutoHDREnable") == 0 && eq == 13) seen = item.substr(eq + 1);
  }
  // Past this check the value has at least one character and digits only, so back() below is
  // defined and yields 0 to 9.
  if (!seen || seen->empty() || seen->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // Odd means on. The parity of a decimal number is that of its last digit, so no conversion is
  // needed and a long value cannot overflow: "2097" ends in 7 and is on, "2096" ends in 6 and is
  // off.
  return ((*seen).back() - '0') % 2 == 1;
}

// An entry for the game with a readable flag decides, even when it says off; otherwise the global
// entry does, and with neither the answer is false. An empty exe goes straight to the global
// entry. exe has to be a bare file name, with or without .exe, because it is compared with the
// last path component only.
bool auto_hdr_on(const std::string& exe) {
  const auto prefs = gpu_prefs();
  if (!exe.empty()) {
    std::string target = exe;
    // The size test comes first because size() - 4 would wrap around for a shorter name. "Game"
    // and "GAME.EXE" both end up as "game.exe".
    if (target.size() < 4 || vove::lower(target.substr(target.size() - 4)) != ".exe") target += ".exe";
    target = vove::lower(target);
    for (const auto& [name, data] : prefs) {
      // Works on a copy with forward slashes turned into backslashes, so that one rfind below
      // finds the last component of either spelling.
      std::string n = name;
      for (char& c : n)
        if (c == '/') c = '\\';
      n = vove::lower(n);
      const std::size_t k = n.rfind('\\');
      // The folder is ignored, so entries for copies of the game in different places all match,
      // and the first one with a readable flag wins.
      if ((k == std::string::npos ? n : n.substr(k + 1)) != target) continue;
      // An entry that holds only other preferences gives nullopt and does not end the search.
      if (const auto flag = hdr_flag(data)) return *flag;
    }
  }
  for (const auto& [name, data] : prefs)
    if (name == "DirectXUserGlobalSettings") {
      // A global entry without a readable flag counts as off.
      const auto flag = hdr_flag(data);
      return flag && *flag;
    }
  return false;
}

// Only prints: the caller goes on whatever the answer. Each call queries the registry anew, so a
// setting changed between two captures is noticed.
void warn_auto_hdr(const std::string& exe) {
  if (!auto_hdr_on(exe)) return;
  vove::eprint("WARNING: Windows Auto HDR is on" + (exe.empty() ? std::string() : " for " + exe) +
                     ". On an HDR display the capture of an SDR game comes out washed out (brighter, shifted "
                     "colours). Turn Auto HDR off for the game while capturing: Settings > System > Display > "
                     "Graphics > (the game) > Auto HDR.");
}

}  // namespace vevazizov::modder::win
