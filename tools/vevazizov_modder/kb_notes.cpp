// The knowledge folder and its notes: where the clone is, the cached copy,
// the listing of notes with their front matter, and the schema's word lists.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/consttab.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/yaml.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::kb {

// Locates the knowledge folder and turns its Markdown files into Note records. local_root searches
// upward from the working folder, while cache_root names the downloaded copy's place under the
// data folder. notes lists a folder and passes each file through parse to parse_text, which splits
// front matter from body. strs and mstr then turn loosely typed metadata into text for the
// callers, and the word lists supply the allowed values and required keys that check_note
// enforces.
constexpr const char* ROUTES_WORDS[] = {
    "data",          "asset-only",  "loader-api", "managed-patch", "native-hook", "reimplementation",
    "decomp-recomp", "passthrough", "emulator",   "other"};
const vove::StrList ROUTES = ROUTES_WORDS;
constexpr const char* STATUSES_WORDS[] = {"idea", "in-progress", "working", "released", "abandoned"};
const vove::StrList STATUSES = STATUSES_WORDS;
constexpr const char* PLATFORMS_WORDS[] = {"windows", "linux", "macos", "proton", "emulator", "console", "other"};
const vove::StrList PLATFORMS = PLATFORMS_WORDS;
constexpr const char* GAME_KEYS_WORDS[] = {"kind", "title", "game", "engine", "route", "status", "date", "agents"};
const vove::StrList GAME_KEYS = GAME_KEYS_WORDS;
constexpr const char* TECH_KEYS_WORDS[] = {"kind", "title", "tags", "date", "agents"};
const vove::StrList TECH_KEYS = TECH_KEYS_WORDS;
constexpr const char* LIST_KEYS_WORDS[] = {"games_also", "tools", "agents", "humans", "links", "tags"};
const vove::StrList LIST_KEYS = LIST_KEYS_WORDS;
constexpr const char* GAME_SECTIONS_WORDS[] = {"setup", "route", "verification", "gotchas"};
const vove::StrList GAME_SECTIONS = GAME_SECTIONS_WORDS;

bool in_list(vove::StrList list, const std::string& word) { return list.contains(word); }

std::string local_root() {
  std::error_code ec;
  fs::path cur = fs::current_path(ec);
  if (ec) return "";
  // Only a regular TEMPLATE.md marks the right folder, so an unrelated "knowledge" directory is
  // passed over. The climb ends with an empty string when a folder is its own parent, as the file
  // system root is.
  while (true) {
    struct stat st;
    const fs::path t = cur / "knowledge" / "TEMPLATE.md";
    if (::stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return (cur / "knowledge").string();
    fs::path parent = cur.parent_path();
    if (parent.empty() || parent == cur) return "";
    cur = parent;
  }
}

std::string REPO() { return setting("QV_KB_REPO", "quavik-dev/quavik"); }
std::string BRANCH() { return setting("QV_KB_BRANCH", "main"); }
std::string web_host() { return setting("QV_KB_WEB", "github.com"); }

// Replacing the slash turns "owner/name" into the single folder "owner__name", so switching the
// repository setting selects a different copy.
std::string cache_root() {
  return vove::path_join(vove::path_join(vove::path_join(data_dir(), "kb"), vove::replace_all(REPO(), "/", "__")),
                         "knowledge");
}

std::vector<Note> notes(const std::string& root) {
  std::vector<Note> out;
  for (const std::string& rel : rglob_files(root, {})) {
    if (rel.size() < 3 || rel.compare(rel.size() - 3, 3, ".md") != 0) continue;
    // The three file names are compared with the whole relative path, so they are skipped only at
    // the top level; games/README.md would still be listed as a note.
    if (rel == "INDEX.md" || rel == "README.md" || rel == "TEMPLATE.md" || rel.compare(0, 8, "engines/") == 0) continue;
    const std::string path = vove::path_join(root, rel);
    auto [meta, body] = parse(path);
    out.push_back(Note{path, rel, meta, body});
  }
  return out;
}

std::pair<vove::Val, std::string> parse(const std::string& path) {
  return parse_text(vove::decode_utf8_replace(slurp(path)));
}

// The returned metadata is a dict in every case, and search and build_index rely on that when they
// dereference it. Text without front matter gives an empty dict and the whole text as body; YAML
// that isn't a mapping also gives an empty dict, but keeps the split body.
std::pair<vove::Val, std::string> parse_text(const std::string& text) {
  // The front matter runs from an opening "---" line to the next line that
  // begins with "---" (the pattern ^---\s*\n(.*?)\n---\s*\n?(.*)$ with the
  // dot matching line ends), found here by one scan instead of backtracking.
  if (text.compare(0, 3, "---") != 0) return {vove::Val::dict(), text};
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t run_end = 3;
  while (run_end < text.size() && is_ws(text[run_end])) ++run_end;
  std::size_t start = std::string::npos, close = std::string::npos;
  // The greedy \s* backs off from the last line end of the run to earlier ones.
  for (std::size_t k = run_end; k-- > 3;) {
    if (text[k] != '\n') continue;
    // The search starts after the line end at k, so one line end can't both finish the opening
    // line and begin the closing one. For "---\n\n---\n", k = 4 finds nothing, then k = 3 finds
    // the match at 4 and the front matter is empty.
    std::size_t p = text.find("\n---", k + 1);
    if (p != std::string::npos) {
      start = k + 1;
      close = p;
      break;
    }
  }
  if (start == std::string::npos) return {vove::Val::dict(), text};
  const std::string fm = text.substr(start, close - start);
  // Four characters step over the line end and the dashes; the blank space after them is dropped,
  // so the body starts at its first visible character.
  std::size_t b = close + 4;
  while (b < text.size() && is_ws(text[b])) ++b;
  std::string body = text.substr(b);
  vove::Val meta;
  try {
    meta = yaml_load(fm);
  } catch (const std::exception& e) {
    return {vove::obj({{"_yaml_error", vove::Val(std::string(e.what()))}}), body};
  }
  if (!meta.is_dict()) meta = vove::Val::dict();
  return {meta, body};
}

std::vector<std::string> strlist(const vove::Val& v) {
  std::vector<std::string> out;
  if (v.is_list())
    for (const vove::Val& x : *v.l) out.push_back(vove::pystr(x));
  return out;
}

// A single value acts as a list of one, so "tags: lua" reads like "tags: [lua]", while null and an
// empty string give no items. strlist, in contrast, returns nothing for a value that isn't a list.
std::vector<std::string> strs(const vove::Val& v) {
  if (v.is_none()) return {};
  if (v.is_str()) return v.s.empty() ? std::vector<std::string>{} : std::vector<std::string>{v.s};
  if (v.is_list()) {
    std::vector<std::string> out;
    for (const vove::Val& x : *v.l) out.push_back(x.is_str() ? x.s : x.is_dict() ? vove::repr(x) : vove::pystr(x));
    return out;
  }
  if (v.is_dict()) return {vove::repr(v)};
  return {vove::pystr(v)};
}

// An absent key is rendered by pystr as a None value, so a caller that wants empty text must test
// for the key first, as search does.
std::string mstr(const vove::Val& meta, const std::string& key) {
  vove::Val v = vove::get(meta, key, vove::Val());
  if (v.is_str()) return v.s;
  if (v.is_dict()) return vove::repr(v);
  return vove::pystr(v);
}

// The result is cut to 60 bytes and is never empty: text that leaves nothing becomes "note".
std::string slug(const std::string& s) {
  std::string out = alnum_runs(vove::lower(s), "-");
  if (out.size() > 60) out.resize(60);
  return out.empty() ? "note" : out;
}

}  // namespace vevazizov::modder::kb
