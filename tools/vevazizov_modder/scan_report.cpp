// The text report of one scan and the one-line summary of the host.
#include "runtime/text.h"
#include "tools/vevazizov_modder/scan.h"

namespace vevazizov::modder::scan {

namespace {

// Turns the scan result, a loosely typed tree of values, into aligned text lines joined at the
// end. The small helpers above the two formatters reduce a value of the wrong type to empty text
// or a size of zero, so absent fields don't need separate handling. format_report reads the fields
// in a fixed order and calls host_line for the machine. Some lines are printed even when there is
// nothing to tell, others only when their field has content.
std::string text_of(const vove::Val& v) { return v.is_str() ? v.s : std::string(); }

std::size_t size_of(const vove::Val& v) {
  if (v.is_list()) return v.l->size();
  if (v.is_dict()) return v.d->size();
  return 0;
}

// Gives empty text both for an empty list and for a value that is no list; the report turns either
// into "none found" or "none installed".
std::string list_text(const vove::Val& v) {
  if (!v.is_list()) return "";
  std::vector<std::string> parts;
  for (const vove::Val& e : *v.l) parts.push_back(vove::pystr(e));
  return vove::join(parts, ", ");
}

}  // namespace

std::string host_line(const vove::Val& host) {
  const std::string os = text_of(vove::get(host, "os")), ver = text_of(vove::get(host, "os_version")),
                    arch = text_of(vove::get(host, "arch"));
  std::string part;
  // WSL is tested first, so it wins over whatever system name the host carries.
  if (vove::truthy(vove::get(host, "wsl"))) {
    part = "Windows via WSL (" + ver + ")";
  } else if (os == "linux" && (ver.empty() || !(ver[0] >= '0' && ver[0] <= '9'))) {
    part = ver;
  } else {
    std::string display = os == "macos" ? "macOS" : os == "linux" ? "Linux" : os == "windows" ? "Windows" : os;
    part = display + " " + ver;
  }
  std::string line = part + ", " + arch;
  if (vove::truthy(vove::get(host, "translated"))) line += " (x64 process under Rosetta)";
  return line;
}

std::string format_report(const vove::Val& r) {
  std::vector<std::string> lines;
  std::string title = text_of(vove::get(r, "name"));
  vove::Val store = vove::get(r, "store");
  if (vove::truthy(store)) title += "  (" + vove::pystr(store) + " " + vove::pystr(vove::get(r, "appid")) + ")";
  lines.push_back(title);
  lines.push_back("  path:      " + text_of(vove::get(r, "path")));
  vove::Val host = vove::get(r, "host");
  if (vove::truthy(host)) lines.push_back("  host:      " + host_line(host));
  vove::Val eng = vove::get(r, "engine");
  std::vector<std::string> ev;
  vove::Val evv = vove::get(eng, "evidence");
  if (evv.is_list())
    for (const vove::Val& e : *evv.l) ev.push_back(vove::pystr(e));
  lines.push_back("  engine:    " + text_of(vove::get(eng, "label")) + "  [" + vove::pystr(vove::get(eng, "confidence")) +
                  "%]  evidence: " + vove::join(ev, ", "));
  // Engine fields not printed above follow as key=value pairs, so a new field appears without a
  // change here. The 13 spaces match the width of the labels, which lines up the values.
  if (eng.is_dict()) {
    std::vector<std::string> items;
    for (auto& [k, v] : eng.d->items)
      if (k != "key" && k != "label" && k != "evidence" && k != "confidence") items.push_back(k + "=" + vove::pystr(v));
    if (!items.empty()) lines.push_back(std::string(13, ' ') + vove::join(items, ", "));
  }
  vove::Val other = vove::get(r, "other_engine_signals");
  if (size_of(other) >= 1) {
    std::vector<std::string> items;
    for (const vove::Val& o : vove::iter(other)) {
      vove::Val e = vove::get(o, "evidence");
      // Only the first piece of evidence is shown for a rival engine; with none, the brackets stay
      // empty.
      std::string first = e.is_list() && !e.l->empty() ? vove::pystr((*e.l)[0]) : "";
      items.push_back(text_of(vove::get(o, "key")) + " (" + first + ")");
    }
    lines.push_back("  also:      " + vove::join(items, "; "));
  }
  vove::Val exes = vove::get(r, "executables");
  if (exes.is_dict() && !exes.d->empty()) {
    std::vector<std::string> items;
    for (auto& [k, v] : exes.d->items) {
      // Stops after the first five in the order of the dictionary, to keep the line short. An
      // entry reads like "game.exe [x64, .NET]".
      if (items.size() == 5) break;
      items.push_back(k + " [" + text_of(vove::get(v, "arch")) + (vove::truthy(vove::get(v, "managed")) ? ", .NET" : "") +
                      "]");
    }
    lines.push_back("  exes:      " + vove::join(items, ", "));
  }
  std::string ac = list_text(vove::get(r, "anti_cheat"));
  lines.push_back("  anti-cheat: " + (ac.empty() ? std::string("none found") : ac));
  std::string ld = list_text(vove::get(r, "mod_loaders_installed"));
  lines.push_back("  loaders:   " + (ld.empty() ? std::string("none installed") : ld));
  vove::Val md = vove::get(r, "mod_folders");
  if (size_of(md) >= 1) lines.push_back("  mod dirs:  " + list_text(md));
  vove::Val ws = vove::get(r, "workshop");
  if (vove::truthy(ws)) lines.push_back("  workshop:  " + vove::pystr(ws));
  vove::Val saves = vove::get(r, "saves");
  if (size_of(saves) >= 1) {
    std::vector<std::string> s;
    for (const vove::Val& e : vove::iter(saves)) s.push_back(vove::pystr(e));
    // All saves form one entry with line breaks inside, each path after the first indented to the
    // value column.
    lines.push_back("  saves:     " + vove::join(s, "\n" + std::string(13, ' ')));
  }
  lines.push_back("  routes:");
  vove::Val routes = vove::get(r, "routes");
  if (routes.is_list()) {
    int i = 0;
    // The counter is raised before use, so routes are numbered from 1 in list order.
    for (const vove::Val& rt : *routes.l)
      lines.push_back("    " + std::to_string(++i) + ". " + text_of(vove::get(rt, "route")) + "  (" +
                      text_of(vove::get(rt, "why")) + "; read references/engines/" + text_of(vove::get(rt, "playbook")) +
                      ")");
  }
  vove::Val warns = vove::get(r, "warnings");
  if (warns.is_list())
    for (const vove::Val& w : *warns.l) lines.push_back("  WARNING:   " + vove::pystr(w));
  if (vove::truthy(vove::get(r, "index_truncated")))
    lines.push_back("  note:      file index truncated (huge install); pass a subfolder for detail");
  // Lines are joined without a final newline; the caller has to add one if it needs it.
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::modder::scan
