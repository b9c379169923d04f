// A periodic transaction report's layout text (as pdftotext -layout makes
// it) read into a report and its transactions, each transaction finished and
// told in one line, and the report rendered with the watched tickers marked.
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/veltra.h"

namespace vevazizov::trader_veltra {

using vove::Val;

namespace {

// Scans a report's text line by line, collects header fields and raw transactions, then turns each
// raw transaction into a finished row and renders the result. parse_ptr_text drives this and calls
// finish only after the last line, because the filing date may come from the signature below the
// rows. render_report uses describe for each row's line and marks tickers found in the set that
// watchlist builds. Dates go through iso and dnum, so a row holds ISO text or none and delays are
// plain differences of day numbers.
struct Code {
  std::string_view code;
  std::string_view text;
};

// The row pattern in parse_ptr_text spells out these same codes, so a new code has to be added in
// both places.
constexpr std::array<Code, 4> TXN_TYPES{{{"P", "purchase"}, {"S", "sale"}, {"S (partial)", "partial sale"}, {"E", "exchange"}}};
// The owner group of the row pattern is optional; a row without a code yields an empty group,
// which the last entry maps to "self".
constexpr std::array<Code, 4> OWNERS{{{"SP", "spouse"}, {"JT", "joint"}, {"DC", "dependent child"}, {"", "self"}}};

// An unknown key comes back unchanged, so callers always have something to show.
template <size_t N>
std::string lookup(const std::array<Code, N>& table, const std::string& key) {
  for (const Code& c : table)
    if (c.code == key) return std::string(c.text);
  return key;
}

// ECMAScript patterns over bytes: ASCII classes, ASCII case folding.
constexpr int CS = vove::re::ASCII;
constexpr int CI = vove::re::ASCII | vove::re::IGNORECASE;

const vove::re::Regex& rx(const char* pattern, int flags) { return vove::re::compile(pattern, flags); }

vove::re::Match find(const char* pattern, int flags, const std::string& text) {
  return rx(pattern, flags).search(vove::ucase_detail::u32(text));
}

std::string text_val(const Val& row, const char* key) {
  Val v = vove::get(row, key);
  return v.is_str() ? v.s : std::string();
}

std::string norm_ws(const std::string& text) { return vove::join(vove::split_ws(text), " "); }

// ASCII whitespace is enough here, because parse_ptr_text has already turned the Unicode spaces
// into plain ones.
bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Callers remove thousands commas first. Text that is still no integer throws a ValueError rather
// than counting as zero.
long long int_of(const std::string& digits) {
  std::optional<long long> v = vove::py_int(digits);
  if (!v) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(digits));
  return *v;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> txn_types_table() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Code& c : TXN_TYPES) out.emplace_back(c.code, c.text);
  return out;
}

std::vector<std::pair<std::string, std::string>> owners_table() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Code& c : OWNERS) out.emplace_back(c.code, c.text);
  return out;
}

// Searches for the literal text, so a dot or slash in a ticker needs no escaping as it would in a
// pattern. The whitespace before each hit goes too: "Acme Inc (ACM) Common" becomes "Acme Inc
// Common".
std::string remove_paren_ticker(const std::string& text, const std::string& ticker) {
  std::string needle = "(" + ticker + ")", out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(needle, pos);
    if (at == std::string::npos) break;
    // The walk back over whitespace stops at pos, so it never reaches into text already handled.
    size_t end = at;
    while (end > pos && ws(text[end - 1])) --end;
    out.append(text, pos, end - pos);
    pos = at + needle.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// "$1,001 - $15,000" gives 1001 and 15000. A single figure leaves the upper bound none, and no
// figure leaves both none.
std::pair<Val, Val> amount_range(const std::string& amount) {
  std::vector<Val> figures;
  for (const std::string& g : rx(R"(\$([\d,]+))", CS).findall(amount)) {
    std::string digits = vove::replace_all(g, ",", "");
    // "$," is no figure: an odd amount must not end the whole report.
    if (digits.empty()) continue;
    figures.push_back(Val(int_of(digits)));
    if (figures.size() == 2) break;
  }
  return {figures.size() > 0 ? figures[0] : Val(), figures.size() > 1 ? figures[1] : Val()};
}

// Replaces the collected raw texts by the final fields. The row must have a "date" key;
// "description" may be missing, and the option, shares and delay keys are added only when their
// data is found.
Val finish(Val row, const Val& filed) {
  vove::Dict& d = *row.d;
  std::string asset = norm_ws(text_val(row, "_asset"));
  // "_asset" only gathers the wrapped lines while parsing and must not stay in the finished row.
  d.erase("_asset");
  // The last match wins for both ticker and type code, since a name can hold capitals in
  // parentheses earlier: "Acme (USA) Corp (ACM) [ST]" gives ticker ACM, type ST and the name "Acme
  // (USA) Corp".
  std::vector<std::string> tickers = rx(R"(\(([A-Z][A-Z0-9.\-/]{0,9})\))", CS).findall(asset);
  std::vector<std::string> codes = rx(R"(\[([A-Z]{2})\])", CS).findall(asset);
  Val ticker = tickers.empty() ? Val() : Val(tickers.back());
  d.set("ticker", ticker);
  d.set("asset_type", codes.empty() ? Val() : Val(codes.back()));
  std::string name = rx(R"(\s*\[[A-Z]{2}\])", CS).sub("", asset);
  if (ticker.is_str()) name = remove_paren_ticker(name, ticker.s);
  // Drops spaces and dashes left at the ends once the codes are gone. If nothing else remains,
  // both searches give npos and the asset becomes empty text.
  size_t a = name.find_first_not_of(" -"), b = name.find_last_not_of(" -");
  d.set("asset", a == std::string::npos ? std::string() : name.substr(a, b - a + 1));
  std::string amount = norm_ws(text_val(row, "amount"));
  d.set("amount", amount);
  auto [low, high] = amount_range(amount);
  d.set("amount_low", low);
  d.set("amount_high", high);
  std::string desc = norm_ws(d.has("description") ? vove::pystr(d.at("description")) : std::string());
  d.set("description", desc.empty() ? Val() : Val(desc));
  // All four parts must appear in this order. "Purchased 20 call options with a strike price of
  // $150 and an expiration date of 1/17/25" gives 20 contracts, kind call, strike 150 and expiry
  // 2025-01-17.
  vove::re::Match opt = find(
      R"(([\d,]+)\s+(call|put)\s+options?\b.*?strike price of \$([\d,.]+).*?expiration date of (\d{1,2}/\d{1,2}/\d{2,4}))",
      CI, desc);
  if (opt.matched) {
    long long contracts = int_of(vove::replace_all(opt.group(1), ",", ""));
    std::string strike_text = vove::replace_all(opt.group(3), ",", "");
    std::optional<double> strike = vove::parse_float(strike_text);
    if (!strike)
      throw vove::PyErr("ValueError", "could not convert string to float: " + vove::str_repr(strike_text));
    // "exercised" is true only when the description begins with that word; a mention further on
    // does not count.
    d.set("option", vove::obj({{"contracts", contracts},
                               {"kind", vove::lower(opt.group(2))},
                               {"strike", *strike},
                               {"expires", iso(Val(opt.group(4)))},
                               {"exercised", find(R"(^\s*exercised\b)", CI, desc).matched}}));
  }
  // The count must directly follow the verb, so "Purchased 1,000 shares" gives 1000. A row can
  // hold both an option and shares; describe then tells only the option.
  vove::re::Match sh = find(R"((?:purchased|sold|bought)\s+([\d,]+)\s+shares)", CI, desc);
  if (sh.matched) d.set("shares", int_of(vove::replace_all(sh.group(1), ",", "")));
  Val date = d.at("date");
  // Without both dates the delay keys are left out entirely, and describe checks for that before
  // it speaks of a delay.
  if (vove::truthy(filed) && vove::truthy(date)) {
    long long days = dnum(vove::pystr(filed)) - dnum(date.is_str() ? date.s : std::string());
    d.set("days_to_disclose", days);
    // Day 45 still counts as on time: a trade of 2024-01-15 filed on 2024-03-01 took 46 days and
    // is late.
    d.set("late", days > 45);
  }
  return row;
}

Val parse_ptr_text(const std::string& text, const Val& filed) {
  // A filing date passed in takes precedence; the signature line fills it only when it is empty.
  Val report = vove::obj({{"name", Val()}, {"status", Val()}, {"district", Val()}, {"doc_id", Val()}, {"filed", filed}});
  vove::Dict& rep = *report.d;
  std::vector<Val> raws;
  // The transaction being read. It is stored when the next row begins or the text ends, since its
  // asset, labels and description follow on later lines.
  Val cur;
  // Says where an unlabelled line goes: "asset" adds it to the asset name, "description" to the
  // description, and "labels" drops it.
  std::string mode;
  // True while the amount ends in a dash, which means its upper figure is still to come on a later
  // line.
  bool open_amount = false;
  // Each pattern takes the full label or just its initials, so "FILING STATUS:" and "F S:" both
  // match.
  static constexpr std::array<std::pair<const char*, const char*>, 4> LABELS{{
      {"status", R"(^\s*F(?:ILING)?\s+S(?:TATUS)?\s*:\s*(.*)$)"},
      {"description", R"(^\s*D(?:ESCRIPTION)?\s*:\s*(.*)$)"},
      {"account", R"(^\s*S(?:UBHOLDING)?\s+O(?:F)?\s*:\s*(.*)$)"},
      {"location", R"(^\s*L(?:OCATION)?\s*:\s*(.*)$)"},
  }};
  for (const std::string& line : vove::splitlines(text)) {
    std::string raw = uspace(vove::rstrip(line));
    std::string stripped = vove::strip(raw);
    vove::re::Match m = find(R"(^Name:\s+(.*)$)", CS, stripped);
    // Only the first such line fills the header; a later one falls through to the tests below.
    if (m.matched && !vove::truthy(rep.at("name"))) {
      rep.set("name", vove::strip(m.group(1)));
      continue;
    }
    m = find(R"(^Status:\s+(.*)$)", CS, stripped);
    if (m.matched && !vove::truthy(rep.at("status"))) {
      rep.set("status", vove::strip(m.group(1)));
      continue;
    }
    m = find(R"(^State/District:\s*(\S+))", CS, stripped);
    if (m.matched) {
      rep.set("district", m.group(1));
      continue;
    }
    // Matches anywhere in the line, and the line goes no further, so an id repeated between pages
    // cannot end up in an asset name.
    m = find(R"(Filing ID #(\d+))", CS, stripped);
    if (m.matched) {
      rep.set("doc_id", m.group(1));
      continue;
    }
    m = find(R"(^Digitally Signed:.*?,\s*(\d{2}/\d{2}/\d{4}))", CS, stripped);
    if (m.matched) {
      if (!vove::truthy(rep.at("filed"))) rep.set("filed", iso(Val(m.group(1))));
      continue;
    }
    m = find(R"(^\s*(?:(SP|JT|DC)\s+)?(.*?)\s+(S \(partial\)|P|S|E)\s+(\d{2}/\d{2}/\d{4})\s+(\d{2}/\d{2}/\d{4})\s+(\S.*?)\s*$)",
             CS, raw);
    // The trade date must be a real date, otherwise the line is not taken as a new row. The second
    // date is not tested, so "notified" can be none.
    if (m.matched && !iso(Val(m.group(4))).is_none()) {
      if (!cur.is_none()) raws.push_back(cur);
      cur = vove::obj({{"owner", m.group(1)},
                       {"owner_name", lookup(OWNERS, m.group(1))},
                       {"_asset", m.group(2)},
                       {"type", m.group(3)},
                       {"type_name", lookup(TXN_TYPES, m.group(3))},
                       {"date", iso(Val(m.group(4)))},
                       {"notified", iso(Val(m.group(5)))},
                       {"amount", m.group(6)},
                       {"status", Val()},
                       {"account", Val()}});
      std::string amount = m.group(6);
      open_amount = !amount.empty() && amount.back() == '-';
      mode = "asset";
      continue;
    }
    if (cur.is_none()) continue;
    if (stripped.empty()) {
      // A blank line closes the asset only once a "[" has been seen; until then the name may
      // continue below the gap. A description always ends at a blank line.
      if (mode == "asset" && text_val(cur, "_asset").find('[') != std::string::npos)
        mode = "labels";
      else if (mode == "description")
        mode = "labels";
      continue;
    }
    // Column headings are skipped without changing the mode, so an asset or description
    // interrupted by them carries on afterwards.
    if (find(R"(^\s*(ID\s+Owner\s+Asset|Type\s+Date\b|Type$|Date$|Gains >$|\$200\?$))", CI, stripped).matched) continue;
    if (find(R"(^\s*(\* For the complete|I CERTIFY|Digitally Signed|Filing ID #))", CI, stripped).matched) {
      mode = "labels";
      continue;
    }
    bool labelled = false;
    for (const auto& [key, pattern] : LABELS) {
      vove::re::Match lm = find(pattern, CI, raw);
      if (!lm.matched) continue;
      std::string value = vove::strip(lm.group(1));
      std::string k = key;
      if (k == "status" || k == "account") {
        cur.d->set(k, value);
        mode = "labels";
      } else if (k == "description") {
        cur.d->set("description", value);
        mode = "description";
      } else {
        // A location is recognised but not stored. Matching it still matters, because its text
        // would otherwise be added to the asset.
        mode = "labels";
      }
      labelled = true;
      break;
    }
    if (labelled) continue;
    if (mode == "asset") {
      // Runs of two or more spaces separate columns. With "$1,001 -" open, the line "Common Stock
      // [ST]    $15,000" completes the amount as "$1,001 - $15,000", and only "Common Stock [ST]"
      // joins the asset.
      std::vector<std::string> cols = rx(R"(\s{2,})", CS).split(stripped);
      if (open_amount && !cols.empty() && find(R"(^\$[\d,]+$)", CS, cols.back()).matched) {
        cur.d->set("amount", text_val(cur, "amount") + " " + cols.back());
        cols.pop_back();
        open_amount = false;
      }
      if (!cols.empty()) cur.d->set("_asset", text_val(cur, "_asset") + " " + vove::join(cols, " "));
    } else if (mode == "description") {
      cur.d->set("description", vove::pystr(cur.d->at("description")) + " " + stripped);
    }
  }
  if (!cur.is_none()) raws.push_back(cur);
  Val final_filed = rep.at("filed");
  Val rows = Val::list();
  for (const Val& r : raws) rows.l->push_back(finish(r, final_filed));
  rep.set("rows", rows);
  return report;
}

// Builds one comma-joined line, such as "spouse purchase, Acme (ACM): 1,000 shares, $1,001 -
// $15,000, traded 2024-01-15, disclosed 46 days later (LATE: over 45)". Optional parts are left
// out when their field is missing.
std::string describe(const Val& row) {
  auto text = [&](const Val& v) { return v.is_str() ? v.s : std::string(); };
  auto field = [&](const char* k) { return vove::get(row, k); };
  std::vector<std::string> pieces;
  pieces.push_back(text(field("owner_name")) + " " + text(field("type_name")));
  std::string asset = text(field("asset"));
  if (vove::truthy(field("ticker"))) asset += " (" + text(field("ticker")) + ")";
  Val option = field("option");
  if (vove::truthy(option)) {
    asset += ": ";
    if (vove::truthy(vove::dget(option, "exercised"))) asset += "exercised ";
    asset += std::to_string(vove::get(option, "contracts").i) + " " + text(vove::get(option, "kind")) + " options, $" +
             vove::fmt_g(vove::to_float(vove::get(option, "strike")), 6) + " strike, expires " +
             vove::pystr(vove::get(option, "expires"));
  } else if (vove::truthy(field("shares"))) {
    asset += ": " + vove::commas(std::to_string(field("shares").i)) + " shares";
  }
  pieces.push_back(asset);
  pieces.push_back(text(field("amount")));
  std::string traded = "traded " + vove::pystr(field("date"));
  Val days = field("days_to_disclose");
  if (vove::has(row, "days_to_disclose") && !days.is_none()) {
    traded += ", disclosed " + std::to_string(days.i) + " days later";
    if (vove::truthy(field("late"))) traded += " (LATE: over 45)";
  }
  pieces.push_back(traded);
  if (vove::truthy(field("account"))) pieces.push_back("account: " + vove::pystr(field("account")));
  return vove::join(pieces, ", ");
}

std::string render_report(const Val& report, const std::set<std::string>& watched) {
  auto head = [&](const char* key) {
    Val v = vove::dget(report, key);
    return vove::truthy(v) ? vove::pystr(v) : std::string("?");
  };
  std::vector<std::string> lines = {head("name") + " (" + head("district") + "), " + head("status") + ". PTR " +
                                    head("doc_id") + ", filed " + head("filed") + "."};
  std::vector<Val> rows = vove::iter(vove::get(report, "rows", Val::list()));
  for (const Val& row : rows) {
    Val t = vove::dget(row, "ticker");
    // The comparison is exact. It works because finish accepts only capital tickers and watchlist
    // puts its entries in upper case.
    std::string mark = t.is_str() && watched.count(t.s) ? "  <- " + t.s + " is on your list" : "";
    lines.push_back("  - " + describe(row) + mark);
    Val desc = vove::get(row, "description");
    // The full description is printed only when describe had no option or share count to tell in
    // its place.
    if (vove::truthy(desc) && !vove::truthy(vove::get(row, "option")) && !vove::truthy(vove::get(row, "shares")))
      lines.push_back("      " + vove::pystr(desc));
  }
  if (rows.empty()) lines.push_back("  no transaction rows found: read the PDF directly");
  lines.push_back(
      "Public disclosure under the STOCK Act, filed up to 45 days after the trade. Amounts are ranges. Not inside "
      "information.");
  return vove::join(lines, "\n") + "\n";
}

// Joins the tickers given directly with those of the portfolio's positions; the set removes
// duplicates.
std::set<std::string> watchlist(const Val& args) {
  std::set<std::string> out;
  Val given = vove::dget(args, "tickers");
  for (const Val& t : vove::iter(vove::truthy(given) ? given : Val::list())) out.insert(vove::upper(vove::pystr(t)));
  std::string path = vove::truthy(vove::get(args, "portfolio")) ? vove::pystr(vove::get(args, "portfolio")) : "";
  struct stat st;
  // A path that is missing or no regular file is passed over silently, but a file that exists has
  // to hold valid JSON, or loads throws.
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    Val doc = vove::loads(vove::read_text(path));
    for (const Val& p : vove::iter(vove::dget(doc, "positions", Val::list()))) {
      Val t = vove::dget(p, "ticker");
      if (vove::truthy(t)) out.insert(vove::upper(vove::pystr(t)));
    }
  }
  return out;
}

}  // namespace vevazizov::trader_veltra
