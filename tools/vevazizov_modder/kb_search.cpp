// Knowledge-base search and the generated index files.
#include <algorithm>
#include <cstring>

#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/yaml.h"

namespace vevazizov::modder::kb {

namespace {

// Ranks notes against a query and renders the text of the index files. In search, the groups from
// groups_of decide whether a note qualifies, while their flattened terms set its score and pick
// the lines shown; term_count does the matching for both. Matching compares bytes, so query and
// note text are lowercased first. build_index makes the Markdown page and the records that
// index_json serialises, and neither writes to disk. make_term needs non-empty text and marks
// terms starting with an ASCII letter, a digit or a non-ASCII byte as having to begin a word.
Term make_term(const std::string& t) {
  const unsigned char c = static_cast<unsigned char>(t[0]);
  return Term{t, (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80};
}

// Dates become ordinary strings, so search results and index records carry the date's text instead
// of a special type.
vove::Val plain(const vove::Val& v) { return is_date(v) ? vove::Val(v.s) : v; }

}  // namespace

// The first term of a group is the whole phrase, and search depends on that position. "Frame
// Hook" gives "frame hook", "frame", "hook"; a single word gives just itself, and a blank query
// gives no group.
std::vector<std::vector<Term>> groups_of(const std::vector<std::string>& query) {
  std::vector<std::vector<Term>> out;
  for (const std::string& q : query) {
    const std::string phrase = vove::join(vove::split_ws(vove::lower(q)), " ");
    if (phrase.empty()) continue;
    std::vector<Term> g = {make_term(phrase)};
    if (phrase.find(' ') != std::string::npos) {
      std::vector<std::string> seen;
      for (const std::string& w : vove::split(phrase, " ", -1)) {
        if (w.empty() || std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
        seen.push_back(w);
        g.push_back(make_term(w));
      }
    }
    out.push_back(g);
  }
  return out;
}

// Counts matches that don't overlap and stops at cap, so a cap of 1 is a plain presence test. With
// word_start, a match right after a lowercase letter or digit is rejected: "mod" occurs twice in
// "nomod modding mod-kit". The text must be lowercase already, and the term must not be empty, or
// the search would never advance.
std::size_t term_count(const Term& term, const std::string& text, std::size_t cap) {
  std::size_t n = 0;
  if (cap == 0) return 0;
  std::size_t p = text.find(term.text);
  while (p != std::string::npos && n < cap) {
    const char b = p > 0 ? text[p - 1] : 0;
    if (p > 0 && term.word_start && ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z'))) {
      p = text.find(term.text, p + 1);
      continue;
    }
    ++n;
    p = text.find(term.text, p + term.text.size());
  }
  return n;
}

std::vector<vove::Val> search(const std::string& root, const std::vector<std::string>& query, const std::string& game,
                              const std::string& engine, const std::string& route, long long limit) {
  const auto groups = groups_of(query);
  std::vector<Term> terms;
  for (const auto& g : groups)
    for (const Term& t : g) {
      bool dup = false;
      for (const Term& x : terms)
        if (x.text == t.text && x.word_start == t.word_start) dup = true;
      // A word that appears in several queries is kept once, so repeating it doesn't raise the
      // score.
      if (!dup) terms.push_back(t);
    }
  struct Res {
    std::int64_t score;
    vove::Val rec;
  };
  std::vector<Res> ranked;
  auto text_of = [](const vove::Val& meta, const char* k) { return meta.d->has(k) ? mstr(meta, k) : std::string(); };
  auto items = [](const vove::Val& meta, const char* k) { return strs(vove::get(meta, k, vove::Val())); };
  for (const Note& n : notes(root)) {
    const vove::Val& meta = n.meta;
    if (!game.empty()) {
      std::vector<std::string> also;
      // Both sides are compared as slugs, so case and punctuation don't matter, and part of a slug
      // is enough. Engine and route, below, must match in full apart from case.
      for (const std::string& s : items(meta, "games_also")) also.push_back(slug(s));
      const std::string hay = slug(text_of(meta, "game")) + " " + vove::join(also, " ");
      if (hay.find(slug(game)) == std::string::npos) continue;
    }
    if (!engine.empty() && vove::lower(text_of(meta, "engine")) != vove::lower(engine)) continue;
    if (!route.empty() && vove::lower(text_of(meta, "route")) != vove::lower(route)) continue;
    std::vector<std::string> f4 = {text_of(meta, "game")};
    for (const std::string& s : items(meta, "games_also")) f4.push_back(s);
    std::vector<std::string> f3 = {text_of(meta, "engine"), text_of(meta, "route")};
    for (const std::string& s : items(meta, "tags")) f3.push_back(s);
    for (const std::string& s : items(meta, "tools")) f3.push_back(s);
    const std::pair<int, std::string> fields[3] = {{5, vove::lower(text_of(meta, "title"))},
                                                   {4, vove::lower(vove::join(f4, " "))},
                                                   {3, vove::lower(vove::join(f3, " "))}};
    const std::string lbody = vove::lower(n.body);
    // Fields and body are joined with line ends, so a phrase can't match across the seam between
    // two of them, yet the words of a group may be spread over title, tags and body.
    std::string stext = lbody;
    for (const auto& f : fields) stext += "\n" + f.second;
    if (!groups.empty()) {
      bool pass = false;
      for (const auto& g : groups) {
        // One matching group is enough for the note to pass. A group matches through its whole
        // phrase or, failing that, through all of its words in any order.
        if (term_count(g[0], stext, 1)) pass = true;
        else if (g.size() > 1) {
          bool all = true;
          for (std::size_t i = 1; i < g.size(); ++i)
            if (!term_count(g[i], stext, 1)) all = false;
          if (all) pass = true;
        }
        if (pass) break;
      }
      if (!pass) continue;
    }
    std::int64_t score = 0;
    // Each field adds its weight once per term, however often the term occurs there, and the body
    // adds one point per match up to five. A term in the title, in a tag and seven times in the
    // body scores 5 + 3 + 5 = 13.
    for (const Term& t : terms) {
      for (const auto& f : fields)
        if (term_count(t, f.second, 1)) score += f.first;
      score += static_cast<std::int64_t>(std::min<std::size_t>(5, term_count(t, lbody, SIZE_MAX)));
    }
    // Without a query there are no terms, so the notes that pass the filters stay in with a score
    // of 0.
    if (!terms.empty() && score == 0) continue;
    std::vector<std::pair<std::size_t, std::string>> hl;
    for (const std::string& line : vove::splitlines(n.body)) {
      const std::string s = vove::strip(line);
      if (s.empty()) continue;
      const std::string ls = vove::lower(s);
      std::size_t c = 0;
      // A line is ranked by how many different terms it holds, not by how often they occur. The
      // stable sort below keeps equal lines in reading order before the first three are taken.
      for (const Term& t : terms) c += term_count(t, ls, 1);
      if (c) hl.emplace_back(c, s);
    }
    std::stable_sort(hl.begin(), hl.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    vove::Val hits = vove::Val::list();
    for (std::size_t i = 0; i < hl.size() && i < 3; ++i) hits.l->push_back(vove::Val(hl[i].second));
    vove::Val rec = vove::Val::dict();
    rec.d->set("score", static_cast<long long>(score));
    rec.d->set("path", n.rel);
    // A key the note lacks is stored as None, so every result has the same five keys.
    for (const char* k : {"title", "game", "engine", "route", "status"}) rec.d->set(k, plain(vove::get(meta, k, vove::Val())));
    rec.d->set("hits", hits);
    ranked.push_back(Res{score, rec});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Res& a, const Res& b) { return a.score > b.score; });
  const long long n = static_cast<long long>(ranked.size());
  // A negative limit drops results from the end: with 5 ranked notes, -1 returns 4 and -9 returns
  // none. A limit of 0 also returns none.
  long long end = limit >= 0 ? std::min(limit, n) : std::max(0LL, n + limit);
  std::vector<vove::Val> out;
  for (long long i = 0; i < end; ++i) out.push_back(ranked[static_cast<std::size_t>(i)].rec);
  return out;
}

namespace {

// An unescaped bar would end the table cell early and shift the columns after it.
std::string escape_bars(const std::string& t) { return vove::replace_all(t, "|", "\\|"); }

std::string index_cell(const vove::Val* v) {
  if (!v) return "";
  const vove::Val& x = *v;
  // NaN is the one float that differs from itself; it is printed, while zero, false, empty and
  // absent values leave the cell blank.
  if (x.is_float() && x.f != x.f) return escape_bars(vove::pystr(x));
  if (!vove::truthy(x)) return "";
  if (x.is_list() || x.is_dict()) return escape_bars(vove::repr(x));
  if (x.is_str()) return escape_bars(x.s);
  return escape_bars(vove::pystr(x));
}

// Used as a sort key, so nothing is escaped, and records lacking the field sort first as empty
// text.
std::string field_text(const vove::Val& rec, const char* k) {
  const vove::Val* v = rec.d->get(k);
  if (!v) return "";
  if (v->is_dict()) return vove::repr(*v);
  if (v->is_str()) return v->s;
  return vove::pystr(*v);
}

}  // namespace

std::pair<std::string, std::vector<vove::Val>> build_index(const std::string& root) {
  std::vector<vove::Val> records, games, techs;
  for (const Note& n : notes(root)) {
    vove::Val rec = vove::Val::dict();
    rec.d->set("path", n.rel);
    for (auto& [k, v] : n.meta.d->items) rec.d->set(k, plain(v));
    records.push_back(rec);
    const vove::Val* kind = rec.d->get("kind");
    // A note without a kind is listed as a game, matching check_note. Other kinds appear in
    // neither section of the page but remain in the returned records.
    if (!kind || (kind->is_str() && kind->s == "game")) games.push_back(rec);
    else if (kind->is_str() && kind->s == "technique") techs.push_back(rec);
  }
  std::stable_sort(games.begin(), games.end(), [](const vove::Val& a, const vove::Val& b) {
    const std::string ga = vove::lower(field_text(a, "game")), gb = vove::lower(field_text(b, "game"));
    if (ga != gb) return ga < gb;
    // Comparing dates as text gives calendar order as long as they are written YYYY-MM-DD.
    return field_text(a, "date") < field_text(b, "date");
  });
  std::stable_sort(techs.begin(), techs.end(), [](const vove::Val& a, const vove::Val& b) {
    return vove::lower(field_text(a, "title")) < vove::lower(field_text(b, "title"));
  });
  auto items = [](const vove::Val& rec, const char* k) {
    const vove::Val* v = rec.d->get(k);
    return strs(v ? *v : vove::Val());
  };
  auto path_text = [](const vove::Val& rec) {
    const vove::Val* v = rec.d->get("path");
    return v && v->is_str() ? v->s : v ? vove::pystr(*v) : std::string();
  };
  std::vector<std::string> L = {
      "# Knowledge base index", "",
      "_Generated by `qv kb index` from the notes' front matter; don't edit by hand. Machine-readable: `index.json`._",
      "", "## Games (" + std::to_string(games.size()) + " notes)", "",
      "| Game | Note | Engine | Route | Status | Agents | Date |", "|---|---|---|---|---|---|---|"};
  for (const vove::Val& r : games) {
    std::string g = index_cell(r.d->get("game"));
    std::vector<std::string> also;
    for (const std::string& s : items(r, "games_also")) also.push_back(escape_bars(s));
    if (!also.empty()) g += " + " + vove::join(also, ", ");
    L.push_back("| " + g + " | [" + index_cell(r.d->get("title")) + "](" + path_text(r) + ") | " +
                index_cell(r.d->get("engine")) + " | " + index_cell(r.d->get("route")) + " | " +
                index_cell(r.d->get("status")) + " | " + escape_bars(vove::join(items(r, "agents"), ", ")) + " | " +
                index_cell(r.d->get("date")) + " |");
  }
  L.push_back("");
  L.push_back("## Techniques (" + std::to_string(techs.size()) + " notes)");
  L.push_back("");
  for (const vove::Val& r : techs)
    L.push_back("- [" + index_cell(r.d->get("title")) + "](" + path_text(r) + ") \xC2\xB7 " +
                escape_bars(vove::join(items(r, "tags"), ", ")));
  L.push_back("");
  L.push_back("## Engine playbooks");
  L.push_back("");
  L.push_back(
      "Per-engine routes and tools live with the skills: "
      "[skills/mod-any-game/references/engines/](../skills/mod-any-game/references/engines/).");
  // The empty last entry makes the joined page end with a line end.
  L.push_back("");
  return {vove::join(L, "\n"), records};
}

// Records keep the order in which notes() listed them; only the page's own lists are sorted.
std::string index_json(const std::vector<vove::Val>& records) {
  vove::DumpOpts o;
  o.indent = 1;
  o.ensure_ascii = true;
  return vove::dumps(vove::Val::list(records), o) + "\n";
}

}  // namespace vevazizov::modder::kb
