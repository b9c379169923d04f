// Entries named by a query: style and landing-pattern identities, retired
// style labels followed to what replaced them, the right-to-left level test,
// and near-miss identities for a landing search that found nothing.
#include <algorithm>
#include <set>
#include <string_view>

#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Words too common in style names to tell one style from another. They still have to match, but
// style_identity leaves them out of the specific count, so an identity with the words "dark" and
// "ui" has two words and one specific word.
constexpr std::string_view GENERIC[] = {"app", "design", "interface", "style", "system", "ui"};

bool generic(const std::string& w) {
  for (std::string_view g : GENERIC)
    if (w == g) return true;
  return false;
}

// Gives the query the same form as an identity at comparison time: identities() strips each value
// and the callers lowercase it, so plain equality is enough.
std::string key_of(const std::string& query) { return lower(vove::strip(query)); }

std::set<std::string> word_set(const std::string& text) {
  const std::vector<std::string> w = words(text);
  return {w.begin(), w.end()};
}

}  // namespace

const std::vector<std::string>& style_id_fields() {
  static const std::vector<std::string> f = {"Style ID", "Style Category", "Aliases"};
  return f;
}

const std::vector<std::string>& landing_id_fields() {
  static const std::vector<std::string> f = {"Pattern ID", "Pattern Name", "Aliases"};
  return f;
}

std::vector<std::string> split_bar(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& part : vove::split(text, "|"))
    if (std::string s = vove::strip(part); !s.empty()) out.push_back(s);
  return out;
}

// Walks the text by code point, not by byte, so a multi-byte letter stays whole; each code point
// that is_word rejects ends the current word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (const std::string& c : vove::cps(text)) {
    if (is_word(cp_at(c, 0))) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to push it.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Values come out in the order of the fields, with the alias cell spread into one entry per name.
// Blank cells yield nothing, so an empty query can never equal an identity.
std::vector<std::string> identities(const Row& row, const std::vector<std::string>& fields) {
  std::vector<std::string> out;
  for (const std::string& f : fields) {
    if (f == "Aliases") {
      for (const std::string& a : split_bar(row.get("Aliases"))) out.push_back(a);
    } else if (std::string v = vove::strip(row.get(f)); !v.empty()) {
      out.push_back(v);
    }
  }
  return out;
}

// Answers only when exactly one row carries the identity. Two rows sharing a name or alias give
// null, as does no match. The result points into rows, so it lives no longer than they do.
const Row* exact_identity(const std::vector<Row>& rows, const std::string& query,
                          const std::vector<std::string>& fields) {
  const std::string key = key_of(query);
  const Row* found = nullptr;
  size_t count = 0;
  for (const Row& row : rows)
    for (const std::string& id : identities(row, fields))
      if (lower(id) == key) {
        if (count++ == 0) found = &row;
        // Stops after the first hit in a row, so a row whose name and alias are the same still
        // counts once.
        break;
      }
  return count == 1 ? found : nullptr;
}

// Tries a full match on each row and, if partial is set, collects identities whose words all occur
// in the query. A full match returns at once, even from a row that follows partial candidates, and
// the first such row wins.
const Row* style_identity(const std::vector<Row>& rows, const std::string& query, bool partial) {
  const std::string key = key_of(query);
  const std::set<std::string> query_words = word_set(normalize(key));
  struct Candidate {
    size_t specific, count, length;
    const Row* row;
  };
  std::vector<Candidate> candidates;
  for (const Row& row : rows) {
    const std::vector<std::string> ids = identities(row, style_id_fields());
    for (const std::string& id : ids)
      if (lower(id) == key) return &row;
    if (!partial) continue;
    for (const std::string& id : ids) {
      const std::set<std::string> w = word_set(normalize(lower(id)));
      if (w.empty()) continue;
      // The identity must be contained in the query, not the reverse: extra query words do no
      // harm, one missing identity word rejects it. At least one word of four or more code points
      // is also needed, so "ui" alone never matches.
      bool all = true, long_word = false;
      size_t specific = 0;
      for (const std::string& x : w) {
        all = all && query_words.count(x) > 0;
        long_word = long_word || vove::cplen(x) >= 4;
        specific += !generic(x);
      }
      if (all && long_word) candidates.push_back({specific, w.size(), size_t(vove::cplen(id)), &row});
    }
  }
  if (candidates.empty()) return nullptr;
  // More specific words rank first, then more words overall. Length is not a sort key; the stable
  // sort leaves ties in row order, so the top entry is the earliest of its equals.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.specific != b.specific) return a.specific > b.specific;
    return a.count > b.count;
  });
  const Candidate& top = candidates[0];
  const std::string id = top.row->get("Style ID");
  // Looks for an ambiguous winner: if a candidate equal to the top in all three measures has
  // another Style ID, the answer is null rather than a guess. Two aliases of the same style may
  // tie freely.
  for (const Candidate& c : candidates) {
    if (c.specific != top.specific || c.count != top.count || c.length != top.length) continue;
    if (c.row->get("Style ID") != id) return nullptr;
  }
  return top.row;
}

const Row* row_by_style_id(const std::vector<Row>& rows, const std::string& id) {
  for (const Row& row : rows)
    if (row.get("Style ID") == id) return &row;
  return nullptr;
}

const Row* style_destination(const std::vector<Row>& rows, const Row* row, std::string& redirect_domain,
                             std::string& redirect_id) {
  if (!row) return nullptr;
  if (row->get("Status", "active") != "deprecated") return row;
  const std::string parent = vove::strip(row->get("Parent Style ID"));
  // A parent takes precedence over the replacement columns; if its ID is not found the result is
  // null and the replacement is not tried.
  if (!parent.empty()) return row_by_style_id(rows, parent);
  const std::string domain = vove::strip(row->get("Replacement Domain"));
  const std::string id = vove::strip(row->get("Replacement ID"));
  if (domain == "style" && !id.empty()) return row_by_style_id(rows, id);
  // The replacement lies in another domain, so no style row can be returned. The two outputs are
  // written only here; the caller must clear them first to tell a redirect from a dead end.
  if (!domain.empty() && !id.empty()) {
    redirect_domain = domain;
    redirect_id = id;
  }
  return nullptr;
}

bool rtl_ok(const Row& row, const std::string& level) {
  const std::string v = row.get("rtl_level");
  // "all" means any of the three named levels, so a blank or different value still fails. Any
  // other level must match exactly.
  if (level == "all") return v == "full" || v == "partial" || v == "caveats";
  return v == level;
}

std::vector<std::string> suggest_identities(const std::vector<Row>& rows, const std::string& query,
                                            const std::vector<std::string>& fields) {
  const std::vector<std::string> qt = tokenize(query);
  const std::set<std::string> query_tokens(qt.begin(), qt.end());
  if (query_tokens.empty()) return {};
  const std::string key = key_of(query);
  struct Candidate {
    double score;
    size_t tokens;
    std::string id;
  };
  std::vector<Candidate> candidates;
  for (const Row& row : rows)
    for (const std::string& id : identities(row, fields)) {
      const std::vector<std::string> it = tokenize(id);
      const std::set<std::string> id_tokens(it.begin(), it.end());
      if (id_tokens.empty()) continue;
      // An identity scores as its best single pair of tokens, so one misspelled word can bring up
      // a name of several words.
      double score = 0.0;
      for (const std::string& q : query_tokens)
        for (const std::string& t : id_tokens) score = std::max(score, seq_ratio(q, t));
      // An identity equal to the query is left out, since it is not a near miss.
      if (score >= 0.72 && lower(id) != key) candidates.push_back({score, id_tokens.size(), id});
    }
  // Best score first, then the shorter identity, then the alphabet. Ending on the text itself
  // makes the order independent of the row order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.tokens != b.tokens) return a.tokens < b.tokens;
    return a.id < b.id;
  });
  std::vector<std::string> out;
  for (const Candidate& c : candidates) {
    // Tested before each push, so the list stops at six distinct names.
    if (out.size() > 5) break;
    if (std::find(out.begin(), out.end(), c.id) == out.end()) out.push_back(c.id);
  }
  return out;
}

}  // namespace vevazizov::vexmo
