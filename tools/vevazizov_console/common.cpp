// The console tools' run guard and shared helpers.
#include "tools/vevazizov_console/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common_fs.h"

namespace vevazizov::console_common {

namespace fs = std::filesystem;

int guard(const std::string& prefix, const std::function<int()>& body) {
  try {
    return body();
  } catch (const InputError& e) {
    // Flushing first puts the output printed so far ahead of the error line when both streams go
    // to the same place.
    vove::flush();
    // Refusals name the files and quote what they held: none of it may
    // drive the terminal.
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), vove::control_escape_text(e.what()).c_str());
    std::fflush(stderr);
    return 2;
  }
}

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// size, so no result is cut short. An empty format, an empty result and a formatting error all
// give "".
std::string cfmt(const char* format, ...) {
  if (!format || !*format) return "";
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The measuring call uses up ap, so the second pass needs its own copy, taken beforehand. Each
  // path out of the function must end both lists.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n <= 0) {
    va_end(ap2);
    return "";
  }
  std::string out(size_t(n), '\0');
  // The size includes the terminating NUL, which lands on the string's own terminator just past
  // its n characters.
  std::vsnprintf(out.data(), size_t(n) + 1, format, ap2);
  va_end(ap2);
  return out;
}

// Pairs are set in the order given, so a caller chooses the key order of its JSON by the order in
// which it lists them.
vove::Val dict_of(const std::vector<std::pair<std::string, vove::Val>>& pairs) {
  vove::Val d = vove::Val::dict();
  for (const auto& [k, v] : pairs) d.d->set(k, v);
  return d;
}

vove::Val str_list(const std::vector<std::string>& strings) { return vove::strlist(strings); }

std::string path_error(const std::string& path) {
  std::error_code ec;
  (void)fs::status(vove::fspath(path), ec);
  if (!ec) return "No such file or directory";
  std::string m = ec.message();
  while (!m.empty() && (m.back() == '.' || m.back() == '\r' || m.back() == '\n')) m.pop_back();
  return m;
}

// Works on the text alone, without looking at the disk or resolving links: "/a/./b//../c" becomes
// "/a/c".
std::string normalise_abs(const std::string& path) {
  std::vector<std::string> parts;
  for (const std::string& piece : vove::split(path, "/")) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  return "/" + vove::join(parts, "/");
}

namespace {
std::string cwd_text() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  // A working directory that cannot be read counts as the root, so abspath and realpath still get
  // an absolute path.
  return ec ? std::string("/") : u8(p);
}
}  // namespace

// An empty path means the current directory. Links are left as they are; realpath is the variant
// that follows them.
std::string abspath(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  if (p[0] != '/') p = cwd_text() + "/" + p;
  return normalise_abs(p);
}

std::string realpath(const std::string& path) {
  std::string p = path;
  if (p.empty() || p[0] != '/') p = cwd_text() + "/" + p;
  std::error_code ec;
  // Resolves links in the part of the path that exists and accepts a tail that does not, so a file
  // yet to be written can be named. On an error the lexical form from abspath is used instead.
  fs::path r = fs::weakly_canonical(vove::fspath(p), ec);
  std::string out = ec ? abspath(path) : normalise_abs(u8(r));
  while (out.size() > 1 && (out.back() == '/' || out.back() == '\\') && !(out.size() == 3 && out[1] == ':'))
    out.pop_back();
  return out;
}

// Uses rename, which takes the place of an existing target in one step but works only within one
// file system. A failure is reported under the target's name.
void replace_file(const std::string& source, const std::string& target) {
  if (std::rename(source.c_str(), target.c_str()) != 0) throw vove::OSError(errno, target);
}

// Gives bare names without the folder, in whatever order the file system yields them, so callers
// that need a fixed order must sort. "." and ".." are not among them.
std::vector<std::string> listdir(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(vove::fspath(folder), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(u8(it->path().filename()));
      if (ec) break;
    }
  }
  if (ec && names.empty()) throw vove::OSError(ec.value(), folder);
  return names;
}

// Reads each byte as the code point of the same value and writes it as UTF-8, so no input is
// invalid: 0xE9 becomes 0xC3 0xA9.
std::string latin1(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += char(b);
    } else {
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string text_u(const std::string& bytes, bool keep_line_ends) {
  std::string t = vove::decode_utf8_replace(bytes);
  if (keep_line_ends) return t;
  return vove::translate_newlines(std::move(t));
}

namespace {
// Value of one hex digit in either case, or -1, which int16 takes as the sign of malformed text.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Parses a base-16 integer with optional sign, 0x prefix and single underscores between digits:
// "-0x1_F" gives -31. Text that is not such a number gives none; one too large for 64 bits is
// clamped to the nearest limit.
std::optional<std::int64_t> int16(const std::string& text) {
  std::string t = vove::strip(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (t.size() - i >= 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    i += 2;
    // One underscore may follow the prefix, as in "0x_1F". A second one fails in the loop, because
    // no digit has come before it.
    if (i < t.size() && t[i] == '_') ++i;
  }
  if (i >= t.size()) return std::nullopt;
  std::uint64_t mag = 0;
  bool over = false, prev_digit = false;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] == '_') {
      // An underscore needs a digit before it and something after it, so "_1", "1__0" and "1_" are
      // all refused.
      if (!prev_digit || k + 1 >= t.size()) return std::nullopt;
      prev_digit = false;
      continue;
    }
    int v = hexval(t[k]);
    if (v < 0) return std::nullopt;
    prev_digit = true;
    if (!over) {
      // Tests before multiplying, so mag never wraps. Once over is set the loop still checks the
      // remaining characters, and a long text with a bad digit is refused instead of clamped.
      if (mag > (UINT64_MAX - std::uint64_t(v)) / 16) over = true;
      else mag = mag * 16 + std::uint64_t(v);
    }
  }
  if (over || mag > std::uint64_t(INT64_MAX)) return neg ? INT64_MIN : INT64_MAX;
  return neg ? -std::int64_t(mag) : std::int64_t(mag);
}

std::int64_t dec_int(const std::string& text) {
  // Unsigned arithmetic wraps where signed overflow would be undefined; the
  // callers check digits, not length.
  std::uint64_t v = 0;
  // Goes by code points, not bytes, so decimal digits of other scripts count too. A character
  // outside the table adds a 0 digit, which is why callers must check the text first.
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    std::uint32_t d = 0;
    for (const auto& r : vove::ucase::DECIMAL)
      if (cp >= r[0] && cp <= r[1]) {
        // A table range may hold several runs of ten digits, hence the remainder.
        d = (cp - r[0]) % 10;
        break;
      }
    v = v * 10 + d;
  }
  return std::int64_t(v);
}

// The index is the register number, so the order must not change: t8 and t9 stand at 24 and 25,
// after s7, not next to t7.
const char* const GPR_NAMES[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

std::optional<std::string> serial_region(const std::string& prefix) {
  // The match is exact and case-sensitive, so "slus" finds nothing.
  static const std::map<std::string, std::string> table = {
      {"SLUS", "USA"},   {"SCUS", "USA"},   {"SLES", "Europe"}, {"SCES", "Europe"}, {"SLPS", "Japan"},
      {"SLPM", "Japan"}, {"SCPS", "Japan"}, {"SLKA", "Korea"},  {"SCKA", "Korea"},  {"SCAJ", "Asia"}};
  auto it = table.find(prefix);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::vector<SectionHeader> section_headers(const std::string& b, std::uint64_t shoff, std::uint32_t shnum,
                                           std::uint32_t shentsize, std::uint32_t shstrndx) {
  std::vector<SectionHeader> out(shnum);
  for (std::uint32_t i = 0; i < shnum; ++i)
    for (int k = 0; k < 10; ++k) out[i].w[k] = le32(b, shoff + std::uint64_t(i) * shentsize + 4u * k);
  std::uint64_t str_off = 0, str_len = 0;
  // Words 4 and 5 of a section header are its file offset and size. They are added in 64 bits so
  // that two large values cannot wrap past the bounds test. If it fails, str_len stays 0 and every
  // name stays empty.
  if (shstrndx < shnum && std::uint64_t(out[shstrndx].w[4]) + out[shstrndx].w[5] <= b.size()) {
    str_off = out[shstrndx].w[4];
    str_len = out[shstrndx].w[5];
  }
  for (SectionHeader& h : out) {
    // Word 0 is the name's offset in the string table; one outside the table leaves that name
    // empty and ended false.
    if (h.w[0] >= str_len) continue;
    const std::uint64_t start = str_off + h.w[0];
    // The reach stops at the table's end or at the cap, whichever is nearer, which keeps the scan
    // for the NUL inside b.
    const std::uint64_t room = std::min<std::uint64_t>(str_len - h.w[0], kMaxSectionName);
    std::uint64_t n = 0;
    while (n < room && b[start + n] != '\0') ++n;
    h.name = b.substr(start, n);
    h.ended = n < room;
  }
  return out;
}

std::string ascii_or_replacement(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (std::uint8_t(c) >= 0x80) out += "\xef\xbf\xbd";
    else out += c;
  }
  return out;
}

std::string a08(std::int64_t value) {
  return cfmt("0x%08llX", (unsigned long long)(std::uint64_t(value) & 0xFFFFFFFFu));
}

// Folds the views of main RAM onto one offset: 0x00100000, 0x20100000, 0x80100000 and 0xA0100000
// all give 0x00100000. Bits above the low 32 are ignored.
std::int64_t ram_offset(std::uint64_t address) {
  const std::uint32_t a = std::uint32_t(address);
  if (a < 0x02000000u) return a;
  if ((a & 0xE0000000u) == 0x20000000u) return a & 0x01FFFFFFu;
  // The size test keeps out addresses in these segments that lie beyond RAM: 0x82000000 gives -1.
  if ((a & 0xC0000000u) == 0x80000000u && (a & 0x1FFFFFFFu) < 0x02000000u) return a & 0x1FFFFFFFu;
  return -1;
}

int dispatch(vove::Parser& parser, const std::vector<std::string>& argv,
             const std::function<int(const std::string& cmd, const vove::Val& args)>& body) {
  parser.has_subcommand = true;
  // Left optional so that a bare call gets as far as the empty-name test below, which prints the
  // help.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  const vove::Val args = vove::parse_args(parser, argv);
  const std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::flush();
    vove::out(vove::ap::help_text(vove::ap::norm(parser, parser.prog)));
    return 2;
  }
  return body(cmd, args);
}

vove::Arg& required_opt(vove::Parser& parser, const char* flag) {
  vove::Arg& a = parser.opt({flag});
  a.required = true;
  a.required_set = true;
  return a;
}

// Pads to eight characters with the sign counted in the width: 26 gives "0000001a" and -26 gives
// "-000001a". Use a08 for the two's-complement form of an address.
std::string hex08(std::int64_t value) {
  std::uint64_t mag = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
  std::string digits = cfmt("%llx", static_cast<unsigned long long>(mag));
  size_t sign = value < 0 ? 1 : 0;
  while (digits.size() + sign < 8) digits.insert(digits.begin(), '0');
  return (value < 0 ? "-" : "") + digits;
}

// Each piece keeps its line feed, so joining them restores the text exactly. "a\nb" gives "a\n"
// and "b"; a final line feed adds no empty piece.
std::vector<std::string> lines_keep(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Prefers the plain name and falls back to the same name with ".txt". If neither is a regular file
// the plain path comes back, so a result does not prove that the file exists.
std::string skill_data(const std::string& name) {
  std::string path = vevazizov::skill_file(name);
  std::error_code ec;
  if (fs::is_regular_file(vove::fspath(path), ec)) return path;
  if (fs::is_regular_file(vove::fspath(path + ".txt"), ec)) return path + ".txt";
  return path;
}

std::string read_capped(const std::string& path) {
  struct stat st{};
  auto too_big = [&](unsigned long long n) {
    return InputError(cfmt("%s is %llu bytes: more than the %llu this tool reads", path.c_str(), n,
                           (unsigned long long)kMaxInputBytes));
  };
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMaxInputBytes)
    throw too_big((unsigned long long)st.st_size);
  // Asks for one byte more than the limit: getting it shows that the file is too big even though
  // the size checked above was not.
  std::string data = vove::read_file_head(path, kMaxInputBytes + 1);
  if (data.size() > kMaxInputBytes) throw too_big((unsigned long long)data.size());
  return data;
}

void say(const std::string& text) { vove::print(vove::control_escape_text(text)); }

void print_json(const vove::Val& value) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = true;
  vove::print(vove::dumps(value, o));
}

}  // namespace vevazizov::console_common
