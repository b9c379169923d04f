// index.json read with suspicion (it may have been edited by hand), its
// checked accessors, and the read-back check of a rebuilt archive.
#include <sys/stat.h>

#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

namespace {
// Uses stat, so a link to a regular file passes; a missing path and a folder both give false.
bool is_regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::string one_line(const vove::Val& v) { return vove::dumps(v); }
}  // namespace

// Loads the index and checks just enough to know unpack wrote it: the tool mark and the presence
// of two keys. The types of the values inside are left to req, opt and ii, which throw when a
// value has the wrong shape.
vove::Val load_index(const std::string& folder) {
  std::string path = vove::path_join(folder, "index.json");
  if (!is_regular(path)) throw ToolError(folder + " has no index.json (run unpack first)");
  vove::Val v;
  try {
    std::string bytes = vove::read_text(path, false, true);
    // Decoding with replacement changes the text exactly when it holds invalid UTF-8, so a
    // difference means the bytes were malformed.
    if (vove::decode_utf8_replace(bytes) != bytes) throw ToolError(path + " is not valid JSON");
    v = vove::loads(console_common::text_u(bytes, false));
  } catch (const vove::OSError&) {
    // Caught ahead of PyErr so that a failed read keeps its own error and is not reported as bad
    // JSON.
    throw;
  } catch (const vove::PyErr&) {
    throw ToolError(path + " is not valid JSON");
  }
  if (!v.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + (v.is_list() ? "list" : "object") + "' object has no attribute 'get'");
  const vove::Val* tool = v.d->get("tool");
  if (!tool || !tool->is_str() || tool->s != "datascan.py" || !v.d->has("entries") || !v.d->has("layout"))
    throw ToolError(path + " was not written by datascan.py unpack");
  return v;
}

vove::Val req(const vove::Val& value, const std::string& key) {
  if (!value.is_dict()) throw vove::PyErr("TypeError", "index.json value is not an object");
  const vove::Val* v = value.d->get(key);
  if (!v) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *v;
}

// The default stands in for an absent key, not for a null: a key present with null comes back as
// null, and ii would then throw on it.
vove::Val opt(const vove::Val& value, const std::string& key, const vove::Val& def) {
  if (!value.is_dict()) throw vove::PyErr("AttributeError", "index.json value is not an object (no attribute 'get')");
  const vove::Val* v = value.d->get(key);
  return v ? *v : def;
}

// true and false count as 1 and 0, as they do in Python. An integer whose `s` is filled is
// refused, because `i` is relied on just when `s` is empty.
std::int64_t ii(const vove::Val& value) {
  if (value.is_bool()) return value.b ? 1 : 0;
  if (value.is_int() && value.s.empty()) return value.i;
  throw vove::PyErr("TypeError", "index.json: expected an integer, got " + one_line(value));
}

// Turns a name from the index into a path under the folder. A null name gives nullopt, which
// verify takes as an entry without a file; a name that leaves the folder or has no regular file
// throws.
std::optional<std::string> inside(const std::string& folder, const vove::Val& name) {
  if (name.is_none()) return std::nullopt;
  if (!name.is_str()) throw vove::PyErr("TypeError", "expected str, bytes or os.PathLike object");
  std::string copy = name.s;
  // Backslashes count as separators for the check alone; the path itself is joined from the name
  // as written.
  for (char& c : copy)
    if (c == '\\') c = '/';
  bool outside = !copy.empty() && copy[0] == '/';
  std::size_t a = 0;
  while (!outside) {
    std::size_t b = copy.find('/', a);
    std::string piece = copy.substr(a, b == std::string::npos ? std::string::npos : b - a);
    // Whole pieces are compared, so "a..b" passes while "x\..\y" is refused, even though it would
    // resolve inside the folder.
    if (piece == "..") outside = true;
    if (b == std::string::npos) break;
    a = b + 1;
  }
  if (outside) throw ToolError("index.json names a path outside the folder: " + vove::str_repr(name.s));
  std::string path = vove::path_join(folder, name.s);
  if (!is_regular(path)) throw ToolError("missing " + path + " (named in index.json)");
  return path;
}

std::int64_t floordiv(std::int64_t a, std::int64_t b) {
  if (b == 0) throw vove::PyErr("ZeroDivisionError", "integer division or modulo by zero");
  // INT64_MIN / -1 overflows and can trap, so this divisor is handled before the division.
  if (b == -1) return a == INT64_MIN ? a : -a;
  std::int64_t q = a / b;
  // C++ truncates toward zero, so an inexact quotient with operands of unlike sign is one too
  // high: -7 / 2 gives -3 and becomes -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads the rebuilt archive back, finds each entry through the offset in the archive's own table
// and compares the bytes there with the file in the folder. Lengths come from those files, not
// from the table.
bool verify(const std::string& archive_path, const vove::Val& index, const std::string& folder) {
  std::int64_t size = getsize(archive_path);
  vove::Val layout = req(index, "layout");
  vove::Val entries = req(index, "entries");
  BinFile f(archive_path);
  const std::vector<vove::Val> list = vove::iter(entries);
  // Enough for the table at 8 bytes per entry, the larger of the two row sizes: 100 entries at
  // offset 8 need 8 + 800 + 8 = 816 bytes.
  std::int64_t head_len = std::max<std::int64_t>(64, ii(opt(layout, "table_at", 8)) + 8 * std::int64_t(list.size()) + 8);
  std::string head = f.read(head_len);
  vove::Val kv = req(layout, "kind");
  std::string kind = kv.is_str() ? kv.s : "";
  if (list.empty()) return true;
  const bool pairs = kind == "count+pairs" || kind == "pairs" || kind == "afs";
  std::string a(std::size_t(std::min<std::int64_t>(chunk(), 1 << 22)), '\0'), b(a.size(), '\0');
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto path = inside(folder, opt(list[i], "file", vove::Val()));
    // A skipped entry still uses up its index, so the entries after it keep reading their own
    // table rows.
    if (!path) continue;
    std::int64_t len = getsize(*path);
    std::int64_t table_at = ii(req(layout, "table_at")), off_scale = ii(req(layout, "off_scale"));
    // A row is 8 bytes for kinds that store pairs and 4 for the others. The stored offset is in
    // units of off_scale: 3 with a scale of 2048 means byte 6144.
    std::int64_t at = table_at + (pairs ? 8 : 4) * std::int64_t(i);
    std::int64_t offset = off_scale * u32(head, at);
    if (offset + len > size) return false;
    // Compared block by block: an entry may be larger than memory allows.
    BinFile e(*path);
    f.seek(offset);
    std::int64_t done = 0;
    while (done < len) {
      std::int64_t want = std::min<std::int64_t>(len - done, std::int64_t(a.size()));
      std::int64_t ga = e.read_into(a.data(), want), gb = f.read_into(b.data(), want);
      if (ga != gb || std::memcmp(a.data(), b.data(), std::size_t(ga)) != 0) return false;
      if (ga < want) break;
      done += ga;
    }
  }
  return true;
}

}  // namespace vevazizov::datascan
