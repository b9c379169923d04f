// replica-brand/sweep: walks a project tree for what is left of the original
// app's identity (its names in folder names, file names and contents, its
// domains and its brand colours) and reports every place as a hit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_sweep {

using vove::Val;

namespace {

// Searches a tree and gathers its findings in one list. main turns the names, domains and colours
// into patterns and a set before it calls walk, which handles a folder's own entries first and
// then calls itself for the subfolders. File contents pass cheap tests before costly ones: type
// and size, a literal check, a search of the whole text, and only then a search line by line. Hits
// are appended in walking order, with entries sorted by name, so an unchanged tree gives the same
// report.
constexpr int kIgnoreCase = 2;
// Six digits are tried before three, and the lookahead refuses a match that a letter or digit
// follows. So "#ffff" and the eight-digit "#11223344" do not match at all, rather than in part.
constexpr const char* HEX = "#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})(?![0-9a-zA-Z])";

// Compared exactly, case included, at any depth. These folders are removed before the name check,
// so neither their names nor their contents are reported.
constexpr std::string_view SKIP_DIRS[] = {
    ".git",   ".next", ".nuxt",       ".svelte-kit", "dist",  ".vercel", ".turbo", ".cache", "coverage", "__pycache__",
    ".venv",  "venv",  "Pods",        ".expo",       "build", "out",     "node_modules", "DerivedData", ".gradle"};
constexpr std::string_view SKIP_FILES[] = {"package-lock.json", "yarn.lock",  "pnpm-lock.yaml", "bun.lockb",
                                           "Podfile.lock",      "Cargo.lock", "poetry.lock"};
// Kept in lower case because is_binary lowers the extension before looking it up.
constexpr std::string_view BINARY_EXT[] = {".png",  ".jpg",   ".jpeg", ".gif", ".webp",  ".ico",  ".icns",
                                           ".pdf",  ".zip",   ".gz",   ".woff", ".woff2", ".ttf",  ".otf",
                                           ".eot",  ".mp4",   ".mov",  ".mp3", ".wav",   ".avif", ".heic",
                                           ".psd",  ".sketch", ".fig", ".jar", ".so",    ".dylib"};

template <size_t N>
bool in(const std::string_view (&table)[N], const std::string& text) {
  return std::find(std::begin(table), std::end(table), std::string_view(text)) != std::end(table);
}

// Paths are kept as their native bytes, so a path's text is the path itself.
std::string u8(const std::filesystem::path& p) { return p.native(); }

std::string hit_text(const std::string& line) { return vove::cpslice(vove::strip(line), 0, 160); }

// Decides whether the literal check may be used: bytewise lower-casing is relied on only for text
// that is wholly ASCII.
bool all_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// One piece with a non-ASCII character empties the whole list, which turns the literal check off
// for that pattern and sends each text to the expression.
std::vector<std::string> needles_of(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const std::string& p : pieces) {
    if (!all_ascii(p)) return {};
    out.push_back(ascii_lower(p));
  }
  return out;
}

// A text the pattern may match: in ASCII text every literal piece must be
// there (compared without case); other text always goes to the expression.
bool may_match(const Pat& p, bool ascii, const std::string& lowered) {
  if (!ascii || p.needles.empty()) return true;
  // For the name "Foo Bar" the pieces are "foo" and "bar", and a text holding only "foo" is turned
  // away. Order and distance are left to the expression, so passing here is not yet a match.
  for (const std::string& n : p.needles)
    if (lowered.find(n) == std::string::npos) return false;
  return true;
}

// Whether the pattern matches the text, with the literal check first.
bool finds(const Pat& p, const std::string& text) {
  const bool ascii = all_ascii(text);
  if (!may_match(p, ascii, ascii ? ascii_lower(text) : std::string())) return false;
  return p.rx->search(vove::to_u32(text)).matched;
}

// Drops blank pieces, so "Foo, ,Bar" gives two entries. The spaces around a kept piece stay and
// are stripped where the piece is used.
std::vector<Val> comma_list(const Val& args, const char* key) {
  std::vector<Val> out;
  for (const std::string& piece : rp::split_on(vove::S(args, key), ','))
    if (!vove::strip(piece).empty()) out.emplace_back(piece);
  return out;
}

}  // namespace

// The root is written ".", and leaving it out makes top-level hits read "src" instead of "./src".
std::string Sweep::rel_join(const std::string& rel, const std::string& name) {
  return rel == "." ? name : rel + "/" + name;
}

void Sweep::hit(const std::string& file, int64_t line, const std::string& kind, const std::string& match,
                const std::string& text) {
  hits.l->push_back(rp::sdict(
      {{"file", Val(file)}, {"line", Val(line)}, {"kind", Val(kind)}, {"match", Val(match)}, {"text", Val(text)}}));
}

// Makes the patterns for names first and domains second, which is also the order in which hits on
// one line are listed. Blank entries are skipped, since an empty pattern would match everywhere.
std::vector<Pat> build_patterns(const std::vector<Val>& names, const std::vector<Val>& domains) {
  std::vector<Pat> pats;
  const vove::re::Regex& separators = vove::re::compile("[\\s_-]+");
  for (const Val& v : names) {
    const std::string s = vove::strip(rp::need_str(v, "strip"));
    if (s.empty()) continue;
    std::vector<std::string> pieces, escaped;
    // "Foo Bar" becomes Foo, an optional single separator, then Bar. It finds "foobar", "foo-bar"
    // and "FOO_BAR" but not "foo--bar". There are no word limits, so it also matches inside longer
    // words.
    for (const std::string& piece : separators.split(s))
      if (!piece.empty()) pieces.push_back(piece), escaped.push_back(vove::re::escape(piece));
    // A name of separators alone would match everywhere; it is skipped like
    // an empty one.
    if (pieces.empty()) continue;
    pats.push_back(
        Pat{"name", s, &vove::re::compile(vove::join(escaped, "[\\s_-]?"), kIgnoreCase), needles_of(pieces)});
  }
  for (const Val& v : domains) {
    const std::string d = vove::lower(vove::strip(rp::need_str(v, "strip")));
    if (d.empty()) continue;
    // Escaping keeps the dot literal; unescaped, it would stand for any character.
    pats.push_back(Pat{"domain", d, &vove::re::compile(vove::re::escape(d), kIgnoreCase), needles_of({d})});
  }
  return pats;
}

// Brings colours to one form so they can be compared as text: "#FA3" and "#ffaa33" both give
// "#ffaa33". Any number of leading "#" is taken off and one is put back.
std::string norm_hex(const std::string& text) {
  std::string t = vove::lower(text);
  size_t i = 0;
  while (i < t.size() && t[i] == '#') ++i;
  t = t.substr(i);
  const std::vector<std::string> cps = vove::cps(t);
  if (cps.size() == 3) t = cps[0] + cps[0] + cps[1] + cps[1] + cps[2] + cps[2];
  return "#" + t;
}

// Works like Python's splitext: "a.tar.gz" gives ".gz", while ".bashrc" gives nothing because
// leading dots do not start an extension.
std::string splitext_ext(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  if (name.find_first_not_of('.') >= dot) return "";
  return name.substr(dot);
}

// Judges by extension first, which saves opening the file, then by a zero byte within the first
// 4096 bytes.
bool is_binary(const std::string& path, const std::string& name) {
  if (in(BINARY_EXT, vove::lower(splitext_ext(name)))) return true;
  // Opened only as the regular file it was judged to be: whatever took the
  // name since (a FIFO, whose opening lets a writer waiting on it go on, a
  // device) is never opened, and never holds the walk up.
  const int fd = vove::open_entry(path, true);
  // A file that cannot be opened counts as binary, so walk passes over its contents.
  if (fd < 0) return true;
  char buf[4096];
  size_t got = 0;
  // A read may return less than was asked for, so it repeats until the buffer is full or the file
  // ends. A read error also stops it, and the bytes received so far decide.
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  return std::find(buf, buf + got, '\0') != buf + got;
}

void Sweep::walk(const std::string& dir, const std::string& rel) {
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened is passed over without a message, and the walk goes on with the
  // rest.
  if (!d) return;
  std::vector<std::string> folders, files;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string full = u8(std::filesystem::path(dir) / name);
    // stat follows links, so a link to a folder is listed among the folders. A broken link fails
    // stat and lands among the files, where its name is still checked.
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      folders.push_back(name);
    else
      files.push_back(name);
  }
  ::closedir(d);

  // A folder named "replica" is left out only directly under the root, and only without
  // --include-replica; deeper ones are walked as usual.
  std::erase_if(folders, [&](const std::string& n) {
    return in(SKIP_DIRS, n) || (rel == "." && !include_replica && n == "replica");
  });
  // readdir promises no order, so sorting is what makes the order of hits repeatable.
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : folders)
    for (const Pat& p : pats)
      if (p.kind == "name" && finds(p, name)) hit(rel_join(rel, name) + "/", 0, "path", p.label, "folder name");

  std::sort(files.begin(), files.end());
  const vove::re::Regex& hex = vove::re::compile(HEX);
  for (const std::string& name : files) {
    if (in(SKIP_FILES, name)) continue;
    const std::string path = u8(std::filesystem::path(dir) / name);
    const std::string relp = rel_join(rel, name);
    for (const Pat& p : pats)
      if (p.kind == "name" && finds(p, name)) hit(relp, 0, "path", p.label, "file name");
    // Only a regular file has a size to read; a pipe, socket or device is
    // passed over before anything opens it.
    struct stat st {};
    // Comes after the name check, so an image or an oversized file is still reported for its name.
    // A file of exactly max_bytes is read. is_binary stands last because it is the only test here
    // that opens the file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_bytes || is_binary(path, name))
      continue;
    std::string text;
    try {
      // A file may vanish or become unreadable between the checks and this read; it is then
      // skipped and the sweep goes on.
      text = vove::read_text_utf8(path, true, false, false);
    } catch (const vove::OSError&) {
      continue;
    }
    // A pattern found nowhere in the file is found on none of its lines, so
    // each line is searched only for the patterns the whole text holds.
    const bool ascii = all_ascii(text);
    const std::string lowered = ascii ? ascii_lower(text) : std::string();
    std::vector<const Pat*> live;
    std::vector<uint32_t> whole;
    for (const Pat& p : pats) {
      if (!may_match(p, ascii, lowered)) continue;
      // Decodes the text only when some pattern passes the literal check, and then reuses the
      // result for the patterns that follow.
      if (whole.empty()) whole = vove::to_u32(text);
      // A match here does not promise a hit: the separator in a name may be a line break, so "Foo"
      // ending one line and "Bar" starting the next match the whole text but neither line.
      if (p.rx->search(whole).matched) live.push_back(&p);
    }
    const bool colours_live = !colours.empty() && text.find('#') != std::string::npos;
    if (live.empty() && !colours_live) continue;
    int64_t n = 0;
    for (size_t start = 0; start < text.size();) {
      const size_t nl = text.find('\n', start);
      // A line keeps its newline, and the last one may have none. end is always beyond start, so
      // the loop moves on even over empty lines.
      const size_t end = nl == std::string::npos ? text.size() : nl + 1;
      const std::string line = text.substr(start, end - start);
      start = end;
      ++n;
      const std::vector<uint32_t> cps = vove::to_u32(line);
      std::string t;
      bool have_t = false;
      // The excerpt is made at the first hit on a line and shared by the later ones, so lines
      // without hits never pay for it.
      auto text_of = [&]() -> const std::string& {
        if (!have_t) t = hit_text(line), have_t = true;
        return t;
      };
      // A pattern gives at most one hit per line, however often it occurs there. Colours below are
      // reported once per occurrence.
      for (const Pat* p : live)
        if (p->rx->search(cps).matched) hit(relp, n, p->kind, p->label, text_of());
      if (colours_live && line.find('#') != std::string::npos)
        for (const vove::re::Match& m : hex.finditer(cps)) {
          // Normalised the same way as the wanted colours, so a short "#fa3" in a file meets
          // "#FFAA33" from the command line.
          const std::string h = norm_hex(vove::cpslice(line, m.start(), m.end()));
          if (colours.count(h)) hit(relp, n, "color", h, text_of());
        }
    }
  }

  for (const std::string& name : folders) {
    const std::string path = u8(std::filesystem::path(dir) / name);
    struct stat st {};
    // Linked folders are not entered, though their names were checked above. Following them could
    // loop for ever or report one file twice.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
    walk(path, rel_join(rel, name));
  }
}

// An empty list gives one sentence; otherwise there is a line per hit, a blank line and a total.
std::string render(const Val& hits) {
  if (!hits.is_list() || hits.l->empty()) return "Clean. Nothing of the original's name, domain or colours found.";
  std::vector<std::string> lines;
  std::map<std::string, int64_t> by_kind;
  for (const Val& h : *hits.l) {
    const std::string kind = vove::S(h, "kind");
    const int64_t line = vove::get(h, "line").i;
    std::string where = vove::S(h, "file");
    if (line != 0) where += ":" + std::to_string(line);
    // Pads the kind to 7 and the match to 18 characters to line up the columns. Longer matches are
    // cut to 18 here but stay whole in the JSON output.
    lines.push_back(vove::ljust(kind, 7) + " " + vove::ljust(vove::cpslice(vove::S(h, "match"), 0, 18), 18) + " " +
                    where + "  " + vove::S(h, "text"));
    ++by_kind[kind];
  }
  std::vector<std::string> counts;
  // The map keeps kinds in alphabetical order, so the total reads like "color 2, name 5".
  for (const auto& [kind, count] : by_kind) counts.push_back(kind + " " + std::to_string(count));
  lines.emplace_back();
  lines.push_back(std::to_string(hits.l->size()) + " hits (" + vove::join(counts, ", ") +
                  "). Replace every one before you launch.");
  return vove::join(lines, "\n");
}

// The return value serves scripts: 0 for no hits, 1 for at least one, and 2 for a config that
// cannot be loaded or for nothing to look for.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "sweep";
  parser.description = "Rebrand sweep for replica-brand and replica-deploy. Standard library only.";
  parser.pos("root").def(".").nargs = "?";
  parser.opt({"--avoid"}).def("").help = "comma-separated names";
  parser.opt({"--domains"}).def("").help = "comma-separated domains";
  parser.opt({"--colors"}).def("").help = "comma-separated hex colours";
  parser.opt({"--config"}).help = "JSON with avoid / domains / colors lists";
  parser.opt({"--include-replica"}).store_true();
  parser.opt({"--json"}).store_true();
  const Val args = vove::parse_args(parser, argv);

  std::vector<Val> names = comma_list(args, "avoid");
  std::vector<Val> domains = comma_list(args, "domains");
  std::vector<Val> colour_list = comma_list(args, "colors");
  if (!vove::S(args, "config").empty()) {
    Val doc;
    try {
      doc = vove::loads(vove::read_text_utf8(vove::S(args, "config")));
    } catch (const vove::PyErr& e) {
      if (!rp::os_or_value(e)) throw;
      vove::eprint(std::string("sweep: ") + e.what());
      return 2;
    }
    const vove::Dict& cfg = master::as_dict(doc);
    // Entries from the config file are added to those from the command line and do not replace
    // them.
    for (const auto& [key, list] : {std::pair{"avoid", &names}, std::pair{"domains", &domains},
                                    std::pair{"colors", &colour_list}})
      for (const Val& v : master::iterate(cfg.at(key, Val::list()))) list->push_back(v);
  }
  if (names.empty() && domains.empty() && colour_list.empty()) {
    vove::eprint("sweep: nothing to look for. Pass --avoid with the original app's name.");
    return 2;
  }

  Sweep sweep;
  sweep.pats = build_patterns(names, domains);
  const vove::re::Regex& hex = vove::re::compile(HEX);
  for (const Val& v : colour_list) {
    const std::string t = vove::strip(rp::need_str(v, "strip"));
    // Colours are checked against the same expression that walk uses and stored in normalised
    // form, the only form the lookup there can find.
    if (hex.match_at(vove::to_u32(t), 0, false, true).matched) sweep.colours.insert(norm_hex(t));
  }
  sweep.include_replica = vove::B(args, "include_replica");

  std::filesystem::path root = vove::fspath(vove::S(args, "root"));
  // If the absolute path cannot be worked out, the root is used as it was given.
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(root, ec);
  if (!ec) root = abs;
  // lexically_normal removes "." and ".." by text alone, without looking up links. The second
  // argument must be ".", since rel_join and the root-only rule for "replica" test for it.
  sweep.walk(u8(root.lexically_normal()), ".");

  if (vove::B(args, "json")) {
    rp::print_json(sweep.hits);
  } else {
    // Hits quote the files swept: printed with their control bytes escaped.
    vove::out(vove::control_escape_text(render(sweep.hits)));
    vove::out("\n");
  }
  return sweep.hits.l->empty() ? 0 : 1;
}

}  // namespace vevazizov::rp_sweep
