// vexmora/search: the design skill's knowledge tables searched with BM25
// (domains, stacks, style and landing identities), and a design system
// generated for a product description, printed and optionally saved as a
// master file with page files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vevazizov::vexmo {

// --- Tables --------------------------------------------------------------

struct Row {
  // Column and value pairs in the order they were added, which a map would lose. An empty list
  // stands for "no row": format_markdown tests this to leave out the motion section.
  std::vector<std::pair<std::string, std::string>> cells;
  // Returns a copy, so the text outlives the row and the default may be a temporary.
  std::string get(const std::string& column, const std::string& def = "") const;
};

struct Table {
  std::vector<std::string> header;
  std::vector<Row> rows;
  // Tells a table that could not be read from one that has no rows. cli tests it for styles.csv
  // and ui-reasoning.csv before it generates anything.
  bool loaded = false;
};

struct Domain {
  // scan compares the --domain value with name exactly, case included, so a new entry's name
  // becomes a valid choice on the command line.
  std::string name, file;
  std::vector<std::string> search_cols, output_cols;
};

const std::vector<Domain>& domains();
std::string data_path(const std::string& name);
// Success is reported through ok because an empty string is also the content of an empty file.
std::string read_all(const std::string& path, bool& ok);
// Hands out a reference, so the table must stay alive after the call. Failure shows in the table's
// loaded flag, which callers have to check themselves.
const Table& load(const std::string& file);
bool data_exists(const std::string& name);

// --- Text matching and ranking ---------------------------------------------

std::string lower(const std::string& text);
std::string normalize(const std::string& text);
std::vector<std::string> tokenize(const std::string& text);
int64_t find_bounded(const std::string& text, const std::string& term, uint64_t start);
uint32_t cp_before(const std::string& text, uint64_t i);
uint32_t cp_at(const std::string& text, uint64_t i);
bool is_word(uint32_t cp);
bool contains_phrase(const std::string& text, const std::string& phrase);
double seq_ratio(const std::string& a, const std::string& b);

// term_counts and doc_lengths describe documents, doc_freq and idf describe terms, and a score
// combines them, so they must come from the same document list. Changing one of them by hand puts
// the index out of step.
struct BM25 {
  std::vector<std::unordered_map<std::string, int32_t>> term_counts;
  std::vector<uint64_t> doc_lengths;
  std::unordered_map<std::string, int32_t> doc_freq;
  std::unordered_map<std::string, double> idf;
  std::vector<std::string> vocabulary;
  // BM25 divides a document's length by this average; starting at 1.0 keeps that division defined
  // for an index with no documents.
  double avg_doc_length = 1.0;
  uint64_t doc_count = 0;
  void fit(const std::vector<std::string>& documents);
  // Being const, it cannot build the index on demand: fit has to run first.
  std::vector<std::pair<uint64_t, double>> score(const std::string& query) const;
};
double coverage(const BM25& index, const std::string& query);

// --- Results ---------------------------------------------------------------

struct Result {
  // An empty error means the search ran. print_result prints the result either way and derives the
  // exit status from this field, so a search that fails must fill it in.
  std::string domain, stack, query, file, error, runner_up_domain, redirect_domain, redirect_id;
  bool auto_detected = false;
  std::vector<Row> results;
  std::vector<std::string> suggestions;
};

std::string format_result(const Result& result, bool full);
// The text comes without a final newline; print_result adds it.
std::string json_result(const Result& result);
// indent is that of the line the object starts on: json_ds passes the four spaces in front of its
// own key.
std::string json_row(const Row& row, const std::string& indent);
std::string json_list(const std::vector<std::string>& items);
// Includes the surrounding quotes: json_pairs and json_ds place the result straight into the JSON
// and add none themselves.
std::string jstr(const std::string& text);

// --- Searches --------------------------------------------------------------

std::string rewrite_query(const std::string& query, const std::string& domain, const BM25& index);
std::pair<std::string, std::string> detect_domain(const std::string& query);
bool has_hex_color(const std::string& text);

std::vector<std::string> split_bar(const std::string& text);
std::vector<std::string> words(const std::string& text);
const std::vector<std::string>& style_id_fields();
const std::vector<std::string>& landing_id_fields();
std::vector<std::string> identities(const Row& row, const std::vector<std::string>& fields);
const Row* exact_identity(const std::vector<Row>& rows, const std::string& query,
                          const std::vector<std::string>& fields);
const Row* style_identity(const std::vector<Row>& rows, const std::string& query, bool partial);
const Row* style_destination(const std::vector<Row>& rows, const Row* row, std::string& redirect_domain,
                             std::string& redirect_id);
const Row* row_by_style_id(const std::vector<Row>& rows, const std::string& id);
bool rtl_ok(const Row& row, const std::string& level);
std::vector<std::string> suggest_identities(const std::vector<Row>& rows, const std::string& query,
                                            const std::vector<std::string>& fields);

struct Threshold {
  double min_score = 0, min_coverage = 0;
};
struct CsvHit {
  std::vector<Row> rows;
  // Shared, so the index lives as long as a hit refers to it. suggest_terms takes a plain pointer
  // and owns nothing, so a CsvHit or another owner has to outlive that call.
  std::shared_ptr<BM25> index;
};
using RowFilter = std::function<bool(const Row&)>;

// cli passes an empty domain when none was named and an empty rtl when the option is absent. The 1
// to 20 limit on max_results is enforced by the command line's parser, before the call.
Result search(const std::string& query, const std::string& domain, int32_t max_results, const std::string& rtl);
CsvHit search_csv(const std::vector<Row>& rows, const std::vector<std::string>& search_cols,
                  const std::vector<std::string>& output_cols, const std::string& query, int32_t max_results,
                  const Threshold& threshold, const std::string& domain, const RowFilter& predicate);
Row project(const Row& row, const std::vector<std::string>& columns);
Threshold domain_threshold(const std::string& name);
std::vector<std::string> suggest_terms(const BM25* index, const std::string& query, const Threshold& threshold);

// These spellings are what --stack accepts, compared exactly.
const std::vector<std::string>& stacks();
Result search_stack(const std::string& query, const std::string& stack, int32_t max_results);
bool requests_legacy(const std::string& query, const std::string& stack);
bool ci_bounded(const std::string& text, const std::string& word);

// --- Design systems --------------------------------------------------------

struct Dial {
  int32_t value = 0;
  std::string label;
  std::vector<std::string> keywords;
  std::string tier;
  // Ordered name and value pairs, written to the JSON in this order. json_ds reads the scale from
  // the density dial alone.
  std::vector<std::pair<std::string, std::string>> spacing_scale;
};

struct Reasoning {
  // The same wording is repeated in pattern_name as the last resort for an empty pattern, so the
  // two should change together.
  std::string pattern = "Hero + Features + CTA";
  std::string color_mood = "Professional";
  std::string typography_mood = "Clean";
  std::string key_effects = "Subtle hover transitions";
  std::string anti_patterns;
  std::string mode;
  std::string severity = "MEDIUM";
  std::vector<std::string> style_priority = {"Minimalism", "Flat Design"};
  std::vector<std::string> constraints;
  // Starts true because the fields above start as defaults. json_ds reports the flag as it stands,
  // so code that puts in other values must clear it too.
  bool reasoning_default = true;
};

struct DesignSystem {
  std::string project_name, category, query;
  Reasoning reasoning;
  // Each of these may lack columns: the formatters give their own fallback where they read a cell.
  Row style, colors, typography, pattern, motion_snippet;
  std::string color_mode, key_effects, anti_patterns;
  // An unset dial differs from a value of zero: it gets no line in the Markdown, and without a
  // density the JSON has a null spacing scale.
  std::optional<Dial> variance, motion, density;
  std::string color(const std::string& column, const std::string& fallback) const;
};

struct Persist {
  // cli compares status with "skipped_exists": then it shows message, otherwise the folder and the
  // created files. The exact spelling is therefore part of the contract.
  std::string status, design_system_dir, master_file, message;
  std::vector<std::string> created_files;
};

struct ColorEntry {
  // label is what the reader sees and column is what is looked up; they differ for "Accent/CTA",
  // whose column is "Accent".
  std::string label, column, css_var;
};

// A dial of 0 means that the user did not set it; cli passes the parser's defaults through
// unchanged.
DesignSystem generate(const std::string& query, const std::string& project_name, int32_t variance, int32_t motion,
                      int32_t density);
Reasoning apply_reasoning(const std::string& category, const std::string& query);
bool condition_active(const std::string& condition, const std::string& lowered_query);
std::optional<Dial> resolve_dial(const std::string& name, int32_t value);
// Takes text by value and works on that copy, so the caller's string keeps its content.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

const Row* resolve_style(const std::string& name);
Row select_best(const std::vector<Row>& rows, const std::vector<std::string>& terms);
bool query_wants_dark(const std::string& query);
bool style_dark_primary(const Row& style);
Row pick_palette(const std::vector<Row>& rows, const std::string& color_mode, const std::string& category);
bool palette_dark(const Row& palette);
Row derive_dark(const Row& palette);
// Optional keeps "no value" apart from 0, which is the luminance of black.
std::optional<double> luminance(const std::string& color);
std::string filter_anti(const std::string& anti_patterns, const std::string& color_mode);

const std::vector<ColorEntry>& color_entries();
std::string color_or_default(const DesignSystem& system, const std::string& column);
std::string pattern_name(const DesignSystem& system);
std::pair<std::string, std::string> mode_labels(const DesignSystem& system);
void motion_md(std::vector<std::string>& lines, const Row& row, bool full);
std::string format_markdown(const DesignSystem& system);
std::string json_ds(const DesignSystem& system, const std::optional<Persist>& persisted);

std::string format_master(const DesignSystem& system);
std::string outline_text_color(const DesignSystem& system);
std::vector<std::string> split_plus(const std::string& text);

// cli passes page and output_dir as empty strings when the options were left out, so both need a
// meaning for empty.
Persist persist(const DesignSystem& system, const std::string& page, const std::string& output_dir,
                const std::string& query, bool force);
std::string safe_slug(const std::string& value, const std::string& fallback);
bool write_new(const std::string& path, const std::string& text, bool force);
std::string format_page(const DesignSystem& system, const std::string& page, const std::string& query);
std::string page_type_of(const std::string& context, const std::vector<Row>& style_rows);
// The local time as the files' "Generated" lines show it.
std::string local_now();

// Reports a usage error and returns 2 without ending the process, so the caller must return that
// value itself.
int fail(const std::string& message);
int cli(const std::vector<std::string>& args);

}  // namespace vevazizov::vexmo
