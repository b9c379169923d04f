// The API-key store of the generation clients (fal, Sprixen, Voidless): key
// sources in order, owner-only key files, the OS keyring through
// secret-tool, the masked display form; and `qv fal key`.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/generation/generation.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::fal {

namespace {

// Finds, stores and removes the API keys of paid services. Each source is a Cand with a display
// text and a fetch function that runs only when called, so a key lookup stops at the first hit
// while the status listing tries them all. The fal functions use a fixed variable, keyring entry
// and file; the service_ functions take the same facts from a ServiceKey. A keyring write counts
// as done only when a second lookup returns the same key. The fal key found first is kept for the
// rest of the run.
constexpr const char* DOMAIN = "fal.ai";

// stat() follows links, so a link to a regular file passes. A folder or a FIFO gives false, so the
// readers below skip it without opening it.
bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// secret-tool never gets longer than this: a keyring that prompts or hangs
// must not hold a command forever.
constexpr int SECRET_TIMEOUT = 20;

}  // namespace

vove::Val D(std::initializer_list<std::pair<const char*, vove::Val>> pairs) {
  vove::Val d = vove::Val::dict();
  for (const auto& [k, v] : pairs) d.d->set(k, v);
  return d;
}

// Attribute names and values alternate: service=fal.ai, key=api. Store, lookup and clear have to
// pass the same list, or a stored key isn't found again.
const std::vector<std::string>& KEYRING_ATTRS() {
  static const std::vector<std::string> attrs = {"service", DOMAIN, "key", "api"};
  return attrs;
}

// QV_FAL_KEY_FILE wins over FAL_KEY_FILE. A variable set to nothing counts as unset, and an empty
// result means that the user named no file.
std::string named_key_file() {
  const std::string q = env_text("QV_FAL_KEY_FILE");
  if (!q.empty()) return q;
  return env_text("FAL_KEY_FILE");
}

std::string key_file() {
  const std::string named = named_key_file();
  return expanduser(named.empty() ? "~/.secrets/fal-key" : named);
}

// Saves the stripped key with one newline and returns the path really used, which the callers
// print. An empty path stands for key_file().
std::string write_key_file(const std::string& key, std::string path) {
  if (path.empty()) path = key_file();
  const std::size_t slash = path.rfind('/');
  // A bare file name, or a file directly under "/", has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    // Only a folder made here gets mode 0700; one that was already there keeps its mode. A failure
    // to create it is passed over here and the write below is still tried.
    if (!vove::is_dir(folder)) {
      try {
        vove::makedirs(folder);
        ::chmod(folder.c_str(), 0700);
      } catch (const vove::PyErr&) {
      }
    }
  }
  // Written beside the old file and renamed over it, so that a full disk
  // never leaves an empty key file where the old key was, and a link planted
  // at the path is replaced rather than followed.
  vove::write_replace(path, vove::strip(key) + "\n", 0600);
  return path;
}

// An absent file, one that isn't regular and one with nothing but blanks all give no value, so the
// lookup moves on to the next source instead of using an empty key.
std::optional<std::string> read_file_key(const std::string& path) {
  if (!is_regular(path)) return std::nullopt;
  std::string k = vove::strip(slurp(path));
  if (k.empty()) return std::nullopt;
  return k;
}

// Gives the permission bits in the form "0o600". The result is "?" if stat() fails, which is
// normal in key_candidates(): it builds its text before it is known whether the file exists.
std::string file_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "?";
  char b[16];
  std::snprintf(b, sizeof b, "0o%o", static_cast<unsigned>(st.st_mode & 0777));
  return b;
}

// Counts characters, not bytes: a byte of the form 10xxxxxx continues a UTF-8 character and adds
// nothing to n. The slices below are in the same unit.
std::string mask(const std::string& key) {
  std::int64_t n = 0;
  for (unsigned char c : key)
    if ((c & 0xC0) != 0x80) ++n;
  // At 15 characters the masked form shows 6 + 4 and hides 5. A shorter key would be shown almost
  // whole, so only the ellipsis is returned.
  if (n < 15) return "\xe2\x80\xa6";
  return vove::cpslice(key, 0, 6) + "\xe2\x80\xa6" + vove::cpslice(key, n - 4, n);
}

// Quotes text for a POSIX shell. No quote can stand inside single quotes, so each one closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shq(const std::string& text) { return "'" + vove::replace_all(text, "'", "'\\''") + "'"; }

// False covers a missing secret-tool, an error number, the time limit and a non-zero exit alike.
// The `key` commands look for the tool themselves to tell the first case from the rest.
bool secret_store(const std::string& label, const std::vector<std::string>& attrs, const std::string& key) {
  const std::string tool = master_mk::which("secret-tool");
  if (tool.empty()) return false;
  std::vector<std::string> argv = {tool, "store", "--label", label};
  argv.insert(argv.end(), attrs.begin(), attrs.end());
  // Started directly, with no shell between: at the time limit the kill
  // reaches secret-tool itself, which must not go on to store the key after
  // the command has said it failed. The key travels on standard input, never
  // on a command line; what the program prints is dropped.
  master_mk::Proc p = master_mk::run_proc(argv, "", nullptr, SECRET_TIMEOUT, &key);
  return p.err_no == 0 && !p.timed_out && p.code == 0;
}

namespace {

// A lookup's answer, told apart from a keyring that gave none in time.
struct Lookup {
  std::optional<std::string> key;
  // Set only when the time limit passed. A missing tool or an entry that isn't there leaves it
  // false with no key.
  bool hung = false;
};

// The output is stripped before it is returned, as the key was before it was stored; otherwise a
// trailing newline would make the comparison after a store fail.
Lookup secret_check(const std::vector<std::string>& attrs) {
  Lookup res;
  const std::string tool = master_mk::which("secret-tool");
  if (tool.empty()) return res;
  std::vector<std::string> argv = {tool, "lookup"};
  argv.insert(argv.end(), attrs.begin(), attrs.end());
  master_mk::Proc p = master_mk::run_proc(argv, "", nullptr, SECRET_TIMEOUT);
  res.hung = p.timed_out;
  // hung is filled in before this return, so that the caller still learns of a timeout.
  if (p.code != 0 || p.timed_out) return res;
  std::string k = vove::strip(vove::decode_utf8_replace(p.out));
  if (!k.empty()) res.key = k;
  return res;
}

// The store went through and only the lookup that checks it hung: the key
// may well be in the keyring, so the tool must not say that storing failed.
[[noreturn]] void die_unchecked(const std::string& cmd, const std::string& after) {
  die("the OS keyring took the key, but the lookup that checks it gave no answer within " +
      std::to_string(SECRET_TIMEOUT) + " s; the key may be stored (`qv " + cmd + " key status` shows it once the " +
      "keyring answers)" + after);
}

}  // namespace

std::optional<std::string> secret_lookup(const std::vector<std::string>& attrs) { return secret_check(attrs).key; }

// True says only that secret-tool ended in time with code 0. The clear commands therefore do a
// lookup first and report a removal only if there was a key.
bool secret_clear(const std::vector<std::string>& attrs) {
  const std::string tool = master_mk::which("secret-tool");
  if (tool.empty()) return false;
  std::vector<std::string> argv = {tool, "clear"};
  argv.insert(argv.end(), attrs.begin(), attrs.end());
  master_mk::Proc p = master_mk::run_proc(argv, "", nullptr, SECRET_TIMEOUT);
  return p.code == 0 && !p.timed_out;
}

bool keyring_set(const std::string& key) {
  return secret_store(std::string(DOMAIN) + " API key (quavik)", KEYRING_ATTRS(), key);
}
std::optional<std::string> keyring_get() { return secret_lookup(KEYRING_ATTRS()); }
bool keyring_clear() { return secret_clear(KEYRING_ATTRS()); }

// Takes the first line that gives the name a value. The value ends at the next quote or blank, so
// NAME="abc" # note yields abc. The name is escaped for the pattern, and nothing but blanks and
// tabs may stand before it.
std::optional<std::string> read_dotenv_var(const std::string& path, const std::string& name) {
  if (!is_regular(path)) return std::nullopt;
  // Blanks and tabs only around the name and the "=": the value must stand on
  // the assignment's own line, or an empty assignment would hand the next
  // line (another service's secret) to this one.
  vove::re::Match m = vove::re::search("^[ \\t]*" + vove::re::escape(name) + "[ \\t]*=[ \\t]*['\"]?([^'\"\\s]+)",
                                       vove::decode_utf8_replace(slurp(path)), vove::re::MULTILINE);
  if (!m.matched) return std::nullopt;
  return m.group(1);
}

std::optional<std::string> read_dotenv(const std::string& path) { return read_dotenv_var(path, "FAL_KEY"); }

// Builds the list without reading any stored key; that happens in fetch. A file the user named
// ranks above the keyring, while the default file ranks below it and is marked plaintext.
std::vector<Cand> key_candidates() {
  std::vector<Cand> out;
  out.push_back({"FAL_KEY environment variable",
                 [] {
                   std::string v = vove::strip(env_text("FAL_KEY"));
                   return v.empty() ? std::nullopt : std::optional<std::string>(v);
                 },
                 false});
  const std::string path = key_file();
  const bool named = !named_key_file().empty();
  if (named)
    out.push_back({"key file " + path + " (QV_FAL_KEY_FILE / FAL_KEY_FILE)", [path] { return read_file_key(path); },
                   false});
  // cmd_key() recognises this source by the leading words "OS keyring", so the two texts have to
  // change together.
  out.push_back({"OS keyring (" + vove::join(KEYRING_ATTRS(), " ") + ")", [] { return keyring_get(); }, false});
  if (!named)
    out.push_back({"plaintext file " + path + " (mode " + file_mode(path) + ")", [path] { return read_file_key(path); },
                   true});
  char cwd[4096];
  // Only the .env of the current folder is considered, not those of its parents. If getcwd()
  // fails, the relative name is used.
  const std::string dotenv = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/.env" : ".env";
  out.push_back({".env file " + dotenv, [dotenv] { return read_dotenv(dotenv); }, true});
  return out;
}

namespace {
// An empty string means that no key was found yet; that works because no fetch function returns an
// empty key.
std::string& key_cache() {
  static std::string k;
  return k;
}
}  // namespace

// Stops at the first source with a key, so secret-tool isn't started when the environment or a
// named file has one. Later calls are answered from the cache.
std::string fal_key() {
  if (!key_cache().empty()) return key_cache();
  for (const Cand& c : key_candidates()) {
    std::optional<std::string> k = c.fetch();
    if (!k) continue;
    // The advice is given only where secret-tool exists, and once a run at most, since the key is
    // cached right after it.
    if (c.plaintext && !master_mk::which("secret-tool").empty())
      vove::eprint("qv: fal key from " + c.source + "; `qv fal key set` keeps it in the OS keyring");
    key_cache() = *k;
    return *k;
  }
  die(std::string("no fal key. Create one at ") + WEB + "/dashboard/keys, then `qv fal key set` (or set FAL_KEY)");
}

// have_tool decides what a failed keyring write means in `set`: with secret-tool present the
// command ends with an error, and only without it does the key go to the plaintext file unasked.
void cmd_key(const vove::Val& args) {
  const std::string action = vove::S(args, "action");
  const std::string path = key_file();
  const bool have_tool = !master_mk::which("secret-tool").empty();
  auto line = [](const std::string& s) { vove::out(vove::control_escape_text(s + "\n")); };
  auto stored_note = [&] {
    if (!env_text("FAL_KEY").empty()) line("note: FAL_KEY is set in this environment and takes precedence over the stored key");
  };
  if (action == "set") {
    const std::string from = vove::S(args, "from_file");
    const std::string key =
        vove::strip(!from.empty() ? slurp(expanduser(from)) : getpass_line("fal API key (hidden): "));
    if (key.empty()) die("empty key, nothing stored");
    if (vove::truthy(vove::get(args, "file_only"))) {
      line("stored in " + write_key_file(key, "") + " (plaintext, owner-only)");
      stored_note();
      return;
    }
    const bool ok = keyring_set(key);
    // A clean exit of the store isn't taken as proof; the entry is read back and compared. If the
    // store failed, no lookup is run and the empty Lookup leads to the other branches.
    const Lookup back = ok ? secret_check(KEYRING_ATTRS()) : Lookup();
    if (ok && back.hung) die_unchecked("fal", "");
    if (ok && back.key && *back.key == key) {
      line("stored in the OS keyring as " + mask(key) + " (" + vove::join(KEYRING_ATTRS(), " ") + ")");
      struct stat st;
      // lstat() looks at the path itself, so a link whose target is gone is mentioned too.
      if (::lstat(path.c_str(), &st) == 0)
        line("note: " + path + " still holds a key in plaintext; `qv fal key clear --file` deletes it");
    } else if (have_tool) {
      die("could not write to the OS keyring (is it unlocked?); `qv fal key set --file-only` stores the key in a "
          "plaintext file instead");
    } else {
      line("no OS keyring (no secret-tool); stored in " + write_key_file(key, "") + " (plaintext, owner-only)");
    }
    stored_note();
  } else if (action == "status") {
    std::vector<std::pair<std::string, std::string>> found;
    for (const Cand& c : key_candidates())
      if (std::optional<std::string> k = c.fetch()) found.emplace_back(c.source, *k);
    if (found.empty()) line("no fal key configured; run `qv fal key set`");
    bool in_keyring = false;
    // The list keeps the order of key_candidates(), so its first entry is the key that fal_key()
    // would use.
    for (std::size_t k = 0; k < found.size(); ++k) {
      line(vove::ljust(k == 0 ? "active" : "shadowed", 10) + found[k].first + "  ->  " + mask(found[k].second));
      if (found[k].first.rfind("OS keyring", 0) == 0) in_keyring = true;
    }
    line("");
    line(std::string("keyring     ") + (have_tool ? "available" : "not available (no secret-tool)") +
         (in_keyring ? ", has the key" : ""));
    struct stat st;
    line("key file    " + path + " " +
         (::stat(path.c_str(), &st) != 0 ? std::string("absent") : "exists (mode " + file_mode(path) + ")"));
  } else if (action == "clear") {
    std::vector<std::string> removed;
    if (keyring_get() && keyring_clear()) removed.push_back("OS keyring");
    struct stat st;
    // The file goes only when --file was given; plain `clear` touches just the keyring.
    if (vove::truthy(vove::get(args, "file")) && ::lstat(path.c_str(), &st) == 0) {
      ::unlink(path.c_str());
      removed.push_back(path);
    }
    std::string joined;
    for (std::size_t k = 0; k < removed.size(); ++k) joined += (k ? ", " : "") + removed[k];
    line(removed.empty() ? "nothing to remove" : "removed: " + joined);
  } else if (action == "migrate") {
    // The file is deleted last, after the keyring has returned the same key. Each failure before
    // that ends the command with the file still in place.
    std::optional<std::string> key = read_file_key(path);
    if (!key) die("nothing to migrate: " + path + " does not exist or is empty");
    if (!have_tool) die("no OS keyring here (no secret-tool); keeping the file");
    const bool ok = keyring_set(*key);
    const Lookup back = ok ? secret_check(KEYRING_ATTRS()) : Lookup();
    if (ok && back.hung) die_unchecked("fal", "; keeping the file");
    if (!ok || !back.key || *back.key != *key)
      die("could not write to the OS keyring (is it unlocked?); keeping the file");
    ::unlink(path.c_str());
    line("moved " + mask(*key) + " into the OS keyring and deleted " + path);
  } else {
    die("usage: qv fal key {set|status|clear|migrate}");
  }
}

std::string service_key_file(const ServiceKey& k) {
  const std::string named = env_text(k.env_file);
  return expanduser(named.empty() ? k.default_file : named);
}

// Same order as key_candidates(), but no source is marked plaintext. The lambdas hold copies of
// the path, variable name and attributes, so a Cand stays usable after this call and doesn't
// depend on k.
std::vector<Cand> service_key_candidates(const ServiceKey& k) {
  std::vector<Cand> out;
  const std::string var = k.env_key;
  out.push_back({var + " environment variable",
                 [var] {
                   std::string v = vove::strip(env_text(var.c_str()));
                   return v.empty() ? std::nullopt : std::optional<std::string>(v);
                 },
                 false});
  const std::string path = service_key_file(k);
  const bool named = !env_text(k.env_file).empty();
  if (named)
    out.push_back({"key file " + path + " (" + k.env_file + ")", [path] { return read_file_key(path); }, false});
  const std::vector<std::string> attrs = k.attrs();
  out.push_back({"OS keyring (" + vove::join(attrs, " ") + ")", [attrs] { return secret_lookup(attrs); }, false});
  if (!named) out.push_back({"key file " + path, [path] { return read_file_key(path); }, false});
  char cwd[4096];
  const std::string dotenv = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/.env" : ".env";
  out.push_back({".env " + dotenv, [dotenv, var] { return read_dotenv_var(dotenv, var); }, false});
  return out;
}

// `clear` removes the keyring entry and the file without a further flag, unlike the fal command.
// `clear` and `set` return early; any other action, or none, reaches the status listing at the
// end.
void service_cmd_key(const ServiceKey& k, const vove::Val& args) {
  const std::string action = vove::S(args, "action");
  const std::string path = service_key_file(k);
  const std::vector<std::string> attrs = k.attrs();
  const bool have_tool = !master_mk::which("secret-tool").empty();
  auto line = [](const std::string& s) { vove::out(vove::control_escape_text(s + "\n")); };
  struct stat st;
  if (action == "clear") {
    std::vector<std::string> removed;
    if (secret_lookup(attrs) && secret_clear(attrs)) removed.push_back("OS keyring");
    if (::lstat(path.c_str(), &st) == 0) {
      ::unlink(path.c_str());
      removed.push_back(path);
    }
    line(removed.empty() ? "nothing to remove" : "removed: " + vove::join(removed, ", "));
    return;
  }
  const std::string title = k.title;
  if (action == "set") {
    const std::string from = vove::S(args, "from_file");
    const std::string key =
        vove::strip(!from.empty() ? slurp(expanduser(from)) : getpass_line(title + " API key (hidden): "));
    if (key.empty()) die("empty key, nothing stored");
    // Compares only the first tag_len characters of the prefix, or all of it when tag_len is 0.
    // With "spx_live_" and 4, the key "spx_test_1" passes without a note. A mismatch never stops
    // the store.
    const std::string tag = k.tag_len > 0 ? std::string(k.prefix).substr(0, k.tag_len) : k.prefix;
    if (key.compare(0, tag.size(), tag) != 0)
      vove::eprint("note: " + title + " keys start with " + k.prefix + "; storing it anyway");
    if (vove::truthy(vove::get(args, "file_only"))) {
      line("stored in " + write_key_file(key, path) + " as " + mask(key) + " (plaintext, owner-only)");
    } else {
      const bool ok = secret_store(k.label, attrs, key);
      const Lookup back = ok ? secret_check(attrs) : Lookup();
      if (ok && back.hung) die_unchecked(k.cmd, "");
      if (ok && back.key && *back.key == key) {
        line("stored in the OS keyring as " + mask(key) + " (" + vove::join(attrs, " ") + ")");
      } else if (have_tool) {
        die(std::string("could not write to the OS keyring (is it unlocked?); `qv ") + k.cmd +
            " key set --file-only` stores the key in a plaintext file instead");
      } else {
        line("no OS keyring (no secret-tool); stored in " + write_key_file(key, path) + " as " + mask(key) +
             " (plaintext, owner-only)");
      }
    }
    if (!env_text(k.env_key).empty())
      line(std::string("note: ") + k.env_key + " is set in this environment and takes precedence over the stored key");
    return;
  }
  std::vector<std::pair<std::string, std::string>> found;
  for (const Cand& c : service_key_candidates(k))
    if (std::optional<std::string> v = c.fetch()) found.emplace_back(c.source, *v);
  if (found.empty()) line("no " + title + " key configured; run `qv " + k.cmd + " key set`");
  for (std::size_t i = 0; i < found.size(); ++i)
    line(vove::ljust(i == 0 ? "active" : "shadowed", 10) + found[i].first + "  ->  " + mask(found[i].second));
  line(vove::ljust("keyring", 12) + (have_tool ? "available" : "not available (no secret-tool)"));
  line("key file    " + path + " " +
       (::stat(path.c_str(), &st) != 0 ? std::string("absent") : "exists (mode " + file_mode(path) + ")"));
}

}  // namespace vevazizov::modder::fal
