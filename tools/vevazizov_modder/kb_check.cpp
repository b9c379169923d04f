// The note check: front-matter rules against the schema, then the rules on
// what the note says (sections, gotchas, template leftovers, secrets, code,
// user paths, size, links, references, images). Reads only.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/fspath.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/scan.h"
#include "tools/vevazizov_modder/yaml.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::kb {

// Checks one note file and returns two message lists, failures first and warnings second.
// check_note reads the file once and splits it with parse_text; missing or unparsable front matter
// ends the check at once, because the later rules read its keys. The other rules append to a list
// and carry on, so one run reports many problems together. Links and images go through
// resolve_abs, which also normalises paths whose target doesn't exist, keeps the plain absolute
// path if that step fails, and returns an empty string only if no absolute path can be formed.
std::string resolve_abs(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return "";
  fs::path c = fs::weakly_canonical(a, ec);
  return ec ? a.string() : c.string();
}

namespace {

using Strs = std::vector<std::string>;

std::string join(const Strs& l) { return vove::join(l, ", "); }

// Dates are tested before the switch, which has no case for them and would report them under
// another type's name.
const char* yaml_type(const vove::Val& v) {
  if (is_date(v)) return "date";
  switch (v.kind) {
    case vove::Val::NONE: return "NoneType";
    case vove::Val::BOOL: return "bool";
    case vove::Val::INT: return "int";
    case vove::Val::FLOAT: return "float";
    case vove::Val::LIST: return "list";
    case vove::Val::DICT: return "dict";
    default: return "str";
  }
}

std::size_t count_of(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// Each pattern passed in has exactly one capturing group, and the callers treat every result as
// that group's text, not as the whole match.
std::vector<std::string> findall1(const std::string& pattern, int flags, const std::string& text) {
  return vove::re::compile(pattern, flags).findall(text);
}

}  // namespace

std::pair<Strs, Strs> check_note(const std::string& path, const std::string& root) {
  Strs F, W;
  const std::string text = vove::decode_utf8_replace(slurp(path));
  auto [meta, body] = parse_text(text);
  const std::string name = name_of_path(path);
  if (!meta.is_dict() || meta.d->empty())
    return {{path + ": no YAML front matter (start the file with --- ... --- ; see knowledge/TEMPLATE.md)"}, {}};
  // parse_text doesn't throw on bad YAML but returns a dict holding only _yaml_error. Without this
  // exit, the required keys would all be reported as missing.
  if (meta.d->has("_yaml_error"))
    return {{path + ": front matter is not valid YAML: " + vove::S(meta, "_yaml_error")}, {}};
  // An absent key and an explicit null both come back as None, so the rules below can't tell them
  // apart.
  auto val = [&meta = meta](const std::string& k) { return vove::get(meta, k, vove::Val()); };
  auto given = [&](const std::string& k) { return vove::truthy(val(k)); };

  // A note without a kind is held to the game rules, and the key loop still reports the missing
  // kind. A kind that isn't text is rendered only for the comparison and then refused by the
  // is_str test below.
  const vove::Val kind = meta.d->has("kind") ? val("kind") : vove::Val("game");
  const std::string kind_word = kind.is_str() ? kind.s : vove::pystr(kind);
  const bool game = kind_word == "game";
  for (const std::string k : game ? GAME_KEYS : TECH_KEYS) {
    vove::Val v = val(k);
    // Zero and false count as filled in; only null, an empty string and an empty list, such as
    // "agents: []", are reported.
    const bool unfilled = v.is_none() || (v.is_str() && v.s.empty()) || (v.is_list() && v.l->empty());
    if (unfilled) F.push_back("missing front-matter key: " + k);
  }
  if (!(kind.is_str() && (kind_word == "game" || kind_word == "technique")))
    F.push_back("kind must be game or technique, not " + yrepr(kind));

  std::vector<std::string> headings;
  if (kind.is_str() && game) {
    // The given() guard keeps an empty route from being reported twice, since the key loop has
    // already failed it. An unknown route is a failure, while an unknown platform or engine is
    // only a warning.
    if (given("route") && !(val("route").is_str() && in_list(ROUTES, val("route").s)))
      F.push_back("route " + yrepr(val("route")) + " not one of: " + join(ROUTES));
    if (given("platform") && !(val("platform").is_str() && in_list(PLATFORMS, val("platform").s)))
      W.push_back("platform " + yrepr(val("platform")) + " not one of: " + join(PLATFORMS));
    if (given("engine")) {
      vove::Val e = val("engine");
      if (!(e.is_str() && (scan::is_engine(e.s) || e.s == "unknown")))
        W.push_back("engine " + yrepr(e) + " isn't one of qv scan's keys (" + join(scan::engine_keys_sorted()) +
                    ", unknown)");
    }
    for (const std::string& h : findall1("^##\\s+(.+)$", 8, body)) headings.push_back(vove::lower(h));
    // A section counts as present if its word occurs in a lowercased level-two heading, so "##
    // Setup and tools" satisfies "setup". The order of sections doesn't matter.
    for (const std::string w : GAME_SECTIONS) {
      bool found = false;
      for (const std::string& h : headings)
        if (h.find(w) != std::string::npos) found = true;
      if (!found) {
        std::string cap = w;
        cap[0] = static_cast<char>(cap[0] - 'a' + 'A');
        F.push_back("missing section: ## " + cap + "...");
      }
    }
    if (vove::join(headings, " ").find("gotchas") != std::string::npos) {
      const vove::re::Regex& gh = vove::re::compile("##\\s+Gotchas", 2);
      // The first item may be a list entry, "1.", or a numbered heading, "### 1."; finding number
      // 1 is enough.
      const vove::re::Regex& num = vove::re::compile("\\s*1\\.|\\s*#{2,6}\\s+1\\.", 0);
      bool inside = false, ok = false;
      for (const std::string& line : vove::splitlines(body)) {
        const auto cps = vove::to_u32(line);
        if (!inside) {
          if (gh.match_at(cps, 0).matched) inside = true;
          continue;
        }
        if (num.match_at(cps, 0).matched) {
          ok = true;
          break;
        }
      }
      if (!ok) W.push_back("Gotchas section has no numbered items");
    }
  }
  // This runs for both kinds: a technique needn't have a status, but one that is given must come
  // from the list.
  if (given("status") && !(val("status").is_str() && in_list(STATUSES, val("status").s)))
    F.push_back("status " + yrepr(val("status")) + " not one of: " + join(STATUSES));
  // A value the YAML loader already typed as a date passes. Otherwise its text must have the digit
  // pattern, so the number 20240105 fails for lack of hyphens.
  if (given("date") && !is_date(val("date"))) {
    vove::Val d = val("date");
    const std::string t = d.is_str() ? d.s : vove::pystr(d);
    if (!vove::re::compile("^\\d{4}-\\d{2}-\\d{2}$", 0).search(vove::to_u32(t)).matched)
      F.push_back("date must be YYYY-MM-DD, got " + yrepr(d));
  }
  for (const std::string k : LIST_KEYS) {
    vove::Val v = val(k);
    if (v.is_none()) continue;
    if (!v.is_list()) {
      F.push_back(k + " must be a list, e.g. " + k + ": [\"a\", \"b\"]");
      continue;
    }
    for (const vove::Val& item : *v.l) {
      if (item.is_str() && !is_date(item)) {
        const std::string& s = item.s;
        // An unquoted comma splits a flow list item: [Foo (a, b)] becomes "Foo (a" and "b)". Each
        // half has uneven brackets, so both are reported.
        if (count_of(s, '(') != count_of(s, ')') || count_of(s, '[') != count_of(s, ']') ||
            count_of(s, '{') != count_of(s, '}'))
          F.push_back(k + ": item " + vove::repr(item) +
                      " has unbalanced brackets (split on a comma?); quote items that contain commas");
      } else {
        // Unquoted text with a colon and a space parses as a mapping and a bare number as an int,
        // so neither reaches the note as the text its author typed.
        F.push_back(k + ": item " + yrepr(item) + " is YAML " + yaml_type(item) +
                    ", not text; quote it, e.g. [\"Cataclysm: Dark Days Ahead\"]");
      }
    }
  }
  if (val("title").is_str() && val("title").s == "Homing missiles and a tactical nuke in Terraria" &&
      name.find("TEMPLATE") == std::string::npos)
    F.push_back("title is still the template's example title");

  // Template leftovers.
  {
    Strs found;
    for (const char* m : {"FILL IN", "Two to four sentences:", "Numbered; each one symptom",
                          "What you saw. **Cause:** what it really was"})
      if (text.find(m) != std::string::npos) found.push_back(vove::str_repr(m));
    if (!found.empty() && name.find("TEMPLATE") == std::string::npos)
      F.push_back("unfilled template text: " + join(found));
  }
  // The patterns run over the raw text, front matter included. The message carries the pattern's
  // label and not the matched text, so the report doesn't repeat the secret.
  for (const publish::Pat& p : publish::SECRET_PATTERNS())
    if (publish::pat_search(p, text)) F.push_back(p.label + " in the note - remove it");
  for (const std::string& block : findall1("```[^\\n]*\\n(.*?)```", 16, body)) {
    // The opening fence's line end lies outside the captured group, so the count equals the lines
    // of code: 60 passes, 61 to 150 warns, 151 fails.
    const std::size_t n = count_of(block, '\n');
    if (n > 150)
      F.push_back("a " + std::to_string(n) + "-line code block: link to your repo instead of pasting code (limit 150)");
    else if (n > 60)
      W.push_back("a " + std::to_string(n) + "-line code block: keep snippets short (under 60 lines)");
    for (const publish::Pat& p : publish::DECOMP_PATTERNS())
      if (publish::pat_search(p, block)) W.push_back(p.label + " in a code block: describe decompiled logic, don't paste it");
  }
  // The plain substring tests spare most notes the regex, which then skips names that start with
  // "<", so "/home/<you>/" is accepted.
  if (text.find(":\\Users\\") != std::string::npos || text.find("/home/") != std::string::npos ||
      text.find("/Users/") != std::string::npos) {
    const vove::re::Regex& up = vove::re::compile(
        "[A-Z]:\\\\Users\\\\(?!<)[^\\\\\\s`\"']+|/home/(?!<)[a-z_][a-z0-9_-]*/|/Users/(?!<)[A-Za-z]+/", 0);
    if (up.search(vove::to_u32(text)).matched) W.push_back("absolute user path (use <you>, %USERPROFILE% or ~ instead)");
  }
  // The limit is 120 * 1024 bytes of decoded text, and a note of exactly that size passes.
  if (text.size() > 122880)
    W.push_back("note is " + std::to_string(text.size() / 1024) + " KB; split it or trim (limit 120 KB)");

  const fs::path here = fs::path(vove::fspath(path)).parent_path();
  {
    const vove::re::Regex& link = vove::re::compile("\\]\\(([^)\\s#]+\\.md)(?:#[^)\\s]*)?\\)", 0);
    const vove::re::Regex& ext = vove::re::compile("[a-z][a-z0-9+.-]*:|/", 2);
    for (const std::string& target : link.findall(body)) {
      // Targets with a scheme or a leading slash are left alone; only relative links are looked
      // up, with any "#section" part already dropped by the pattern.
      if (ext.match_at(vove::to_u32(target), 0).matched) continue;
      if (!vove::exists(resolve_abs(here / vove::fspath(target))))
        W.push_back("link to a note that does not exist: " + target +
                    " (links are relative to this note's folder; if the file lives in another repo, link to it on "
                    "GitHub instead)");
    }
  }
  {
    // Backticked references are relative to the knowledge folder, not to the note. Without a root,
    // the nearest parent folder named "knowledge" is used; if there is none, these references go
    // unchecked.
    std::string K = root;
    if (K.empty()) {
      std::error_code ec;
      fs::path cur = fs::absolute(vove::fspath(path), ec);
      while (!ec) {
        fs::path parent = cur.parent_path();
        if (parent.empty() || parent == cur) break;
        cur = parent;
        if (cur.filename() == "knowledge") {
          K = cur.string();
          break;
        }
      }
    }
    if (!K.empty())
      for (const std::string& ref :
           findall1("`(?:knowledge/)?((?:games|techniques)/[a-z0-9_./-]+\\.md)`", 0, body))
        if (!vove::exists(vove::path_join(K, ref))) W.push_back("reference to a note that does not exist: " + ref);
  }
  // Images starting with "http" are skipped. A missing local image is a failure, unlike a broken
  // note link, which only warns.
  for (const std::string& src : findall1("!\\[[^\\]]*\\]\\(([^)\\s]+)\\)", 0, body)) {
    if (src.compare(0, 4, "http") == 0) continue;
    const std::string p = resolve_abs(here / vove::fspath(src));
    if (!vove::exists(p)) {
      F.push_back("image not found: " + src);
      continue;
    }
    std::error_code ec;
    auto size = fs::file_size(vove::fspath(p), ec);
    if (ec) continue;
    // The limit is 1.5 * 1048576 bytes, and the message divides by the same unit: 2097152 bytes
    // reads as 2.0 MB.
    if (size > 1572864)
      F.push_back("image " + src + " is " + vove::fmt_f(static_cast<double>(size) / 1048576.0, 1) +
                  " MB (limit 1.5 MB; link videos instead)");
  }
  return {F, W};
}

}  // namespace vevazizov::modder::kb
