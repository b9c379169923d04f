// The arena's value helpers: Python's indexing, length, equality and path
// rules on the dynamic values read from arena.json, with Python's error texts,
// so a damaged state file fails the way the tool's users expect.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_arena/arena.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::arena {

using vove::PyErr;
using vove::Val;

namespace {
// The quoted type name that Python puts in its error texts.
std::string tq(const Val& v) { return std::string("'") + vove::type_name(v) + "'"; }
}  // namespace

// Gives 16 for --quick and 100 when nothing is passed. The range is not checked here, since the
// upper limit depends on the catalogue that cmd_init loads.
long long agents_arg(const Val& args) {
  Val agents = vove::get(args, "agents");
  if (vove::B(args, "quick")) {
    if (!agents.is_none()) throw ArenaError("pass --quick or --agents, not both");
    return 16;
  }
  if (!agents.is_none()) return as_int(agents);
  return 100;
}

long long as_int(const Val& v) {
  // Follows Python, where True and False count as 1 and 0. Floats further down are cut toward
  // zero, so 2.9 gives 2 and -2.9 gives -2.
  if (v.is_bool()) return v.b ? 1 : 0;
  if (v.is_int() && v.s.empty()) return v.i;
  // A float beyond the 64-bit range cannot be held either; it is refused
  // like the other values that do not fit.
  if (v.is_float() && std::isfinite(v.f) && std::fabs(v.f) < 9.2233720368547758e18)
    return static_cast<long long>(v.f);
  throw PyErr("TypeError", tq(v) + " object cannot be interpreted as an integer");
}

// A missing key throws instead of giving null. The Val returned still shares its dict or list with
// the parent, so a put on the result changes the state it came from.
Val item(const Val& v, const std::string& key) {
  if (v.is_dict()) {
    const Val* found = v.d->get(key);
    if (!found) throw PyErr("KeyError", vove::str_repr(key));
    return *found;
  }
  if (v.is_list()) throw PyErr("TypeError", "list indices must be integers or slices, not str");
  throw PyErr("TypeError", tq(v) + " object is not subscriptable");
}

// The index is unsigned, so Python's counting from the end with negative numbers has no
// counterpart here.
Val item(const Val& v, std::uint64_t index) {
  if (!v.is_list()) throw PyErr("TypeError", tq(v) + " object is not subscriptable");
  if (index >= v.l->size()) throw PyErr("IndexError", "list index out of range");
  return (*v.l)[index];
}

std::string sitem(const Val& v, const std::string& key) { return vove::pystr(item(v, key)); }

// Returns a new vector whose elements still share their dicts: a put on an element reaches the
// state, but adding to the vector does not. Strings and dicts are refused, though Python could
// iterate them.
std::vector<Val> lst(const Val& v) {
  if (!v.is_list()) throw PyErr("TypeError", tq(v) + " object is not iterable");
  return *v.l;
}

std::vector<std::string> keys(const Val& v) {
  if (!v.is_dict()) throw PyErr("AttributeError", tq(v) + " object has no attribute 'items'");
  std::vector<std::string> out;
  out.reserve(v.d->items.size());
  for (const auto& kv : v.d->items) out.push_back(kv.first);
  return out;
}

// Strings are measured in characters as in Python, not in UTF-8 bytes.
long long len(const Val& v) {
  if (v.is_str()) return static_cast<long long>(vove::cplen(v.s));
  if (v.is_list()) return static_cast<long long>(v.l->size());
  if (v.is_dict()) return static_cast<long long>(v.d->size());
  throw PyErr("TypeError", std::string("object of type '") + vove::type_name(v) + "' has no len()");
}

// The const applies to the handle alone; the dict behind it is changed, and every Val that shares
// it sees the new value.
void put(const Val& v, const std::string& key, Val value) {
  if (!v.is_dict()) throw PyErr("TypeError", tq(v) + " object does not support item assignment");
  v.d->set(key, std::move(value));
}

// A shallow copy: keys set on the result stay out of the source, but nested dicts and lists are
// still shared.
Val copy_dict(const Val& v) {
  if (!v.is_dict()) throw PyErr("TypeError", tq(v) + " object is not iterable");
  Val out = Val::dict();
  *out.d = *v.d;
  return out;
}

// Lists compare in order, dicts whatever their key order. A container never equals a value of
// another kind, and plain values are left to key_eq.
bool py_eq(const Val& a, const Val& b) {
  if (a.is_list() || b.is_list()) {
    if (!a.is_list() || !b.is_list()) return false;
    if (a.l->size() != b.l->size()) return false;
    for (size_t i = 0; i < a.l->size(); ++i)
      if (!py_eq((*a.l)[i], (*b.l)[i])) return false;
    return true;
  }
  if (a.is_dict() || b.is_dict()) {
    if (!a.is_dict() || !b.is_dict()) return false;
    // With equal sizes, finding each key of a in b is enough; b can have no extra key.
    if (a.d->size() != b.d->size()) return false;
    for (const auto& kv : a.d->items) {
      const Val* other = b.d->get(kv.first);
      if (!other || !py_eq(kv.second, *other)) return false;
    }
    return true;
  }
  return vevazizov::master::key_eq(a, b);
}

// Works on the text alone and does not resolve links, so the path need not exist.
// "/run/../tmp//x/." becomes "/tmp/x".
std::string abspath(const std::string& p) {
  std::string path = p;
  if (path.empty() || path[0] != '/') {
    std::string cwd;
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
      // ERANGE means the buffer is too small, so it is doubled and tried again; any other error is
      // final.
      if (errno != ERANGE) throw vove::OSError(errno, ".");
      buf.resize(buf.size() * 2);
    }
    cwd = buf.data();
    path = vove::path_join(cwd, path);
  }
  // os.path.normpath: two leading slashes are kept, one or three and more
  // become one.
  std::string lead = "/";
  // "//x" keeps both slashes, while "///x" becomes "/x".
  if (path.size() >= 2 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) lead = "//";
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes the end so that the last segment is handled; a trailing slash only yields
  // an empty one, which is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = lead;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out = vove::path_join(out, parts[i]);
  return out;
}

Val sdict(std::vector<std::pair<std::string, Val>> pairs) { return vove::obj(std::move(pairs)); }

Val strs(const std::vector<std::string>& texts) { return vove::strlist(texts); }

// Builds the command line shown to the user as the next step. The words are appended unquoted, so
// they must be plain ones such as "next". The folder option is left out when no skill folder is
// set.
std::string cmd(const std::vector<std::string>& words) {
  std::string out = vevazizov::tool_command();
  const std::string& skill = vevazizov::skill_dir_ref();
  if (!skill.empty()) {
    // The line is pasted into a shell by the agent: escape the folder inside
    // its double quotes exactly as the executable's path is escaped, so a
    // folder name holding $(...) or a quote stays text.
    out += " --skill-dir \"";
    // The folder is made absolute so the line works from another directory. A folder "/a$b" is
    // written as "/a\$b".
    for (char c : abspath(skill)) {
      if (c == '"' || c == '$' || c == '\\' || c == '`') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += " arena/bracket";
  for (const std::string& w : words) out += " " + w;
  return out;
}

}  // namespace vevazizov::arena
