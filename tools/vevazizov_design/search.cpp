// The domain search: the table chosen by name or from the query, an entry the
// query names, otherwise the rows ranked with BM25 above the domain's limits,
// and close vocabulary terms when nothing is found.
#include <algorithm>
#include <set>

#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// "google-fonts" has no entry of its own in the registry; when its table is
// there it is searched with the typography table's columns.
const Domain& google_fonts() {
  // Built once on first use. The whole typography entry is copied first and the name and file are
  // overwritten after it; the other way round the copy would put "typography" and its file back.
  static const Domain d = [] {
    Domain g;
    for (const Domain& e : domains())
      if (e.name == "typography") g = e;
    g.name = "google-fonts";
    g.file = "google-fonts.csv";
    return g;
  }();
  return d;
}

// Both sources are function-local statics, so the returned pointer stays valid for the life of the
// process. An unknown name gives nullptr, which the caller has to handle.
const Domain* registry_entry(const std::string& name) {
  if (name == "google-fonts") return &google_fonts();
  for (const Domain& e : domains())
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

// The first number is a score the best row must exceed, the second the least share of distinct
// query terms the index must know. For "landing" a query of four distinct terms needs two of them
// in the vocabulary (2/4 = 0.5) and a best score above 4.0. Names not listed get zeros, so any
// positive score will do.
Threshold domain_threshold(const std::string& name) {
  if (name == "landing") return {4.0, 0.5};
  if (name == "product") return {6.0, 0.0};
  if (name == "style") return {4.3, 0.0};
  if (name == "icons") return {5.8, 0.0};
  if (name == "react") return {3.3, 0.0};
  return {0.0, 0.0};
}

// The result follows the order of the requested columns, not that of the row. A column the row
// lacks is left out rather than added empty, and of two cells with the same column name the first
// is taken.
Row project(const Row& row, const std::vector<std::string>& columns) {
  Row out;
  for (const std::string& c : columns)
    for (const auto& cell : row.cells)
      if (cell.first == c) {
        out.cells.push_back(cell);
        break;
      }
  return out;
}

// The index is built over exactly the rows passed in, and the predicate is applied only after
// scoring. Rows it rejects therefore still count in the document frequencies and the average
// length; a caller that wants them out of the statistics must drop them beforehand. With no rows
// the hit has a null index, which suggest_terms accepts.
CsvHit search_csv(const std::vector<Row>& rows, const std::vector<std::string>& search_cols,
                  const std::vector<std::string>& output_cols, const std::string& query, int32_t max_results,
                  const Threshold& threshold, const std::string& domain, const RowFilter& predicate) {
  CsvHit hit;
  if (rows.empty()) return hit;
  std::vector<std::string> docs;
  docs.reserve(rows.size());
  for (const Row& row : rows) {
    std::string doc;
    // The space between columns keeps the last word of one cell from fusing with the first word of
    // the next into a single token.
    for (size_t i = 0; i < search_cols.size(); ++i) doc += (i ? " " : "") + row.get(search_cols[i]);
    docs.push_back(std::move(doc));
  }
  hit.index = std::make_shared<BM25>();
  hit.index->fit(docs);
  // The rewrite is given the fitted index, so it has to come after fit(). Scoring and coverage
  // below both use the rewritten query.
  const std::string q = rewrite_query(query, domain, *hit.index);
  std::vector<std::pair<uint64_t, double>> ranked = hit.index->score(q);
  // The pairs hold positions in rows, which is why the predicate can look the row up. remove_if
  // keeps the remaining order, so ranked[0] is still the best accepted row.
  if (predicate)
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(), [&](const auto& e) { return !predicate(rows[e.first]); }),
                 ranked.end());
  const double top = ranked.empty() ? 0.0 : ranked[0].second;
  // Only the best row is held to the limit. With a limit of 4.0 and scores 5.1, 2.0 and 0, the
  // first two rows are returned and the zero is dropped in the loop below. The hit returned early
  // keeps its index, so the caller can still look for suggestions.
  if (!(top > threshold.min_score)) return hit;
  if (coverage(*hit.index, q) < threshold.min_coverage) return hit;
  for (int32_t i = 0; i < max_results && size_t(i) < ranked.size(); ++i)
    if (ranked[size_t(i)].second > 0) hit.rows.push_back(project(rows[ranked[size_t(i)].first], output_cols));
  return hit;
}

// A vocabulary term is offered when it resembles some query term and would itself pass the
// domain's limits if searched alone. A null index or a query with no usable tokens gives no
// suggestions.
std::vector<std::string> suggest_terms(const BM25* index, const std::string& query, const Threshold& threshold) {
  if (!index) return {};
  const std::vector<std::string> qt = tokenize(query);
  const std::set<std::string> T(qt.begin(), qt.end());
  if (T.empty()) return {};
  struct Candidate {
    double ratio;
    int32_t doc_freq;
    std::string term;
  };
  std::vector<Candidate> candidates;
  for (const std::string& v : index->vocabulary) {
    if (T.count(v)) continue;
    double ratio = 0;
    for (const std::string& t : T) ratio = std::max(ratio, seq_ratio(t, v));
    // The similarity test comes before the scoring because score() walks the whole index for a
    // single term. "colr" against "color" shares 4 characters, 2 * 4 / 9 = 0.89, and passes.
    if (ratio < 0.72) continue;
    const auto ranked = index->score(v);
    if (ranked.empty() || !(ranked[0].second > threshold.min_score)) continue;
    if (coverage(*index, v) < threshold.min_coverage) continue;
    candidates.push_back({ratio, index->doc_freq.at(v), v});
  }
  // Closest first, then the term found in more documents, then alphabetical. Vocabulary terms are
  // distinct, so the order is fully determined.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.ratio != b.ratio) return a.ratio > b.ratio;
    if (a.doc_freq != b.doc_freq) return a.doc_freq > b.doc_freq;
    return a.term < b.term;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < candidates.size() && i < 6; ++i) out.push_back(candidates[i].term);
  return out;
}

Result search(const std::string& query, const std::string& domain, int32_t max_results, const std::string& rtl) {
  Result r;
  r.query = query;
  // The style table is read whatever the domain, since a query without a domain is first checked
  // for a style's name. The reference survives the later load() because the cache is a std::map,
  // whose elements do not move on insertion.
  const std::vector<Row>& style_rows = load("styles.csv").rows;
  std::string chosen = domain, redirect_domain, redirect_id;
  const Row* identity = nullptr;
  if (domain.empty()) {
    if (const Row* named = style_identity(style_rows, query, false)) {
      chosen = "style";
      identity = style_destination(style_rows, named, redirect_domain, redirect_id);
    } else {
      const auto [detected, runner_up] = detect_domain(query);
      chosen = detected;
      r.runner_up_domain = runner_up;
    }
  }
  std::string d = chosen;
  // From here d decides what is searched, while chosen is what the result reports. A request for
  // "google-fonts" without its table reports that domain but reads typography.csv.
  if (d == "google-fonts" && !data_exists("google-fonts.csv")) d = "typography";
  r.auto_detected = domain.empty();
  const Domain* entry = registry_entry(d);
  // A name outside the registry is searched as "style"; r.domain still carries the name that came
  // in.
  if (!entry) {
    entry = registry_entry("style");
    d = "style";
  }
  r.domain = chosen;
  r.file = entry->file;
  const Table& table = load(entry->file);
  if (!table.loaded) {
    r.error = "File not found: " + data_path(entry->file);
    return r;
  }
  // Landing patterns have their own identity lookup. The style lookup runs here only if the
  // automatic detection above has not already found a row or a redirect, so that outcome is not
  // overwritten.
  if (d == "landing") {
    identity = exact_identity(table.rows, query, landing_id_fields());
  } else if (d == "style" && !identity && redirect_domain.empty()) {
    identity = style_destination(style_rows, style_identity(style_rows, query, true), redirect_domain, redirect_id);
  }
  std::shared_ptr<BM25> index;
  // A named entry is answered alone, without ranking or score limits. If it fails the rtl
  // requirement and there is no redirect, the query goes on to the ranked search.
  if (identity && (rtl.empty() || rtl_ok(*identity, rtl))) {
    r.results.push_back(project(*identity, entry->output_cols));
  } else if (!redirect_domain.empty()) {
    r.redirect_domain = redirect_domain;
    r.redirect_id = redirect_id;
  } else {
    // Style rows that are not active are removed before indexing, so they do not affect term
    // weights. A table without a Status column counts as active, but an empty Status cell does
    // not.
    std::vector<Row> candidates;
    for (const Row& row : table.rows)
      if (d != "style" || row.get("Status", "active") == "active") candidates.push_back(row);
    RowFilter predicate;
    // The rtl test is passed as a predicate, so rows that fail it stay in the index and only leave
    // the ranking. Capturing rtl by reference works because the predicate is used only within this
    // call.
    if (!rtl.empty()) predicate = [&rtl](const Row& row) { return rtl_ok(row, rtl); };
    CsvHit hit = search_csv(candidates, entry->search_cols, entry->output_cols, query, max_results,
                            domain_threshold(d), d, predicate);
    r.results = std::move(hit.rows);
    index = hit.index;
  }
  // An icon query with "lucide" as a whole word loses its rows here, before the test for empty
  // results, and so goes on to term suggestions from the index kept above.
  if (d == "icons" && contains_phrase(normalize(lower(query)), "lucide")) r.results.clear();
  if (r.results.empty() && r.redirect_domain.empty()) {
    if (d == "landing")
      r.suggestions = suggest_identities(table.rows, query, landing_id_fields());
    else
      r.suggestions = suggest_terms(index.get(), query, domain_threshold(d));
  }
  return r;
}

}  // namespace vevazizov::vexmo
