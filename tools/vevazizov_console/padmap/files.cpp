// The mapping file: the starter written by init, strict UTF-8 reading, and
// the loader that falls back to a preset when the default file is missing.
#include <sys/stat.h>

#include <cerrno>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/padmap/padmap.h"
#include "tools/vevazizov_console/run.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::padmap {

using console_common::dict_of;

// Creates, reads and writes the JSON mapping that the generator's settings come from. On the way
// in, bytes are checked as UTF-8, newlines are normalised, the text is parsed into a dict, and a
// layout override is applied before resolve sees it. On the way out, the starter dict is dumped
// with a two-space indent and written after its parent directories exist. Bad or unreadable input
// surfaces as UsageError, while a missing default file simply yields an empty mapping.
vove::Val starter_config(const std::string& layout) {
  return dict_of({{"$comment", "duruvar-ovivadodev mapping. Edit, then: padmap.py check && padmap.py gen"},
                  {"layout", layout},
                  {"buttons", vove::Val::dict()},
                  {"keyboard", vove::Val::dict()},
                  {"deadzone", 0.15},
                  {"invert_y", false},
                  {"stick_swap", false},
                  {"trigger_threshold", vove::Val()},
                  {"players", 1},
                  {"keyboard_always", true},
                  {"touch", vove::Val::list()},
                  {"allow_duplicates", vove::Val::list()}});
}

// Creates missing parents first by recursion: for a/b/c with nothing present it makes a, then a/b,
// then a/b/c. A directory that already exists counts as success.
void py_makedirs(const std::string& path) {
  std::string copy = path;
  while (copy.size() > 1 && (copy.back() == '/' || copy.back() == '\\')) copy.pop_back();
  std::size_t cut = copy.find_last_of("/\\");
  std::string head = cut == std::string::npos ? "" : cut == 0 ? "/" : copy.substr(0, cut);
  struct stat st;
  // For the root, head equals copy, and that comparison is what ends the recursion there.
  if (!head.empty() && head != copy && ::stat(head.c_str(), &st) != 0) {
    try {
      py_makedirs(head);
    } catch (const vove::OSError& e) {
      if (e.err != EEXIST) throw;
    }
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    // errno is saved at once because the stat calls below can overwrite it.
    int e = errno;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw vove::OSError(::stat(path.c_str(), &st) == 0 ? EEXIST : e, path);
  }
}

void write_text_py(const std::string& path, const std::string& text) {
  const std::string abs = console_common::abspath(path);
  std::size_t cut = abs.find_last_of("/\\");
  py_makedirs(cut == 0 ? "/" : abs.substr(0, cut));
  // Through a temporary file and a rename: a full disk leaves the old file.
  targets::write_whole(path, text);
}

// Returns false only when the file does not exist, leaving out untouched, so the caller can word
// that case itself; other read failures and invalid UTF-8 throw.
bool read_utf8(const std::string& path, std::string& out) {
  std::string bytes;
  try {
    bytes = vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    if (e.err == ENOENT) return false;
    throw UsageError("cannot read " + path + ": " + e.what());
  }
  if (auto bad = console_run::utf8_error(bytes)) throw UsageError("cannot read " + path + ": " + *bad);
  out = vove::translate_newlines(bytes);
  return true;
}

vove::Val load_config(const std::string& path) {
  std::string text;
  if (!read_utf8(path, text)) throw UsageError("no such file: " + path + " (create one with: padmap.py init)");
  vove::Val v;
  try {
    v = vove::loads(text);
  } catch (const vove::PyErr& e) {
    const std::string full = e.what();
    std::string line = "1";
    std::size_t k = full.rfind(": line ");
    if (k != std::string::npos) {
      std::size_t a = k + 7, b = a;
      while (b < full.size() && full[b] >= '0' && full[b] <= '9') ++b;
      line = full.substr(a, b - a);
    }
    std::string bare = full;
    std::size_t p = full.find(": line ");
    if (p != std::string::npos) bare = full.substr(0, p);
    throw UsageError(path + " is not valid JSON (line " + line + ": " + bare + ")");
  }
  if (!v.is_dict()) throw UsageError(path + " must hold a JSON object");
  return v;
}

Resolved load_resolved(const vove::Val& args, std::vector<std::string>& errors, std::vector<std::string>& warnings,
                       std::string& label) {
  const std::string config = vove::S(args, "config"), layout = vove::S(args, "layout");
  vove::Val mapping = vove::Val::dict();
  struct stat st;
  // lstat does not follow links, so a dangling link goes to load_config and fails there instead of
  // silently selecting the preset.
  if (!config.empty() && ::lstat(config.c_str(), &st) == 0) {
    mapping = load_config(config);
    std::size_t k = config.rfind('/');
    label = k == std::string::npos ? config : config.substr(k + 1);
  } else if (!config.empty() && config != DEFAULT_CONFIG) {
    // Only the default name may be absent; any other missing path is an error.
    throw UsageError("no such file: " + config);
  } else {
    label = "the " + (layout.empty() ? std::string("playstation") : layout) + " preset";
  }
  if (!layout.empty()) {
    // The entries go into a fresh dict, so setting layout overrides the file's value without
    // altering the loaded one.
    vove::Val copy = vove::Val::dict();
    *copy.d = *mapping.d;
    copy.d->set("layout", layout);
    mapping = copy;
  }
  return resolve(mapping, errors, warnings);
}

int cmd_init(const vove::Val& args) {
  const std::string out = vove::S(args, "out"), layout = vove::S(args, "layout");
  struct stat st;
  // A dangling link also counts as existing here and needs force.
  if (::lstat(out.c_str(), &st) == 0 && !flag(args, "force"))
    throw UsageError(out + " already exists (pass --force to replace it)");
  vove::DumpOpts o;
  o.indent = 2;
  write_text_py(out, vove::dumps(starter_config(layout), o) + "\n");
  console_common::say("wrote " + out + " (layout " + layout + "). Next: padmap.py check --config " + out);
  return 0;
}

}  // namespace vevazizov::padmap
