// The news tools' feed readers (Yahoo Finance headline RSS, SEC EDGAR company
// Atom), their one time reader, and the collection of every watched ticker's
// headlines and filings.
#include <algorithm>
#include <array>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/text.h"
#include "runtime/xml.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::news {

using vove::Val;

namespace {

// Both views point at string literals, which end in a NUL byte. item_name relies on that when it
// hands out name.data() as a C string, so a row must not be built from a part of a longer text.
struct ItemRow {
  std::string_view number;
  std::string_view name;
};

constexpr std::array<ItemRow, 22> ITEMS_8K{{
    {"1.01", "material agreement"},
    {"1.02", "agreement ended"},
    {"1.03", "bankruptcy"},
    {"1.05", "cybersecurity incident"},
    {"2.01", "acquisition or sale of assets"},
    {"2.02", "earnings results"},
    {"2.03", "new debt"},
    {"2.04", "debt acceleration"},
    {"2.05", "restructuring costs"},
    {"2.06", "impairment"},
    {"3.01", "delisting notice"},
    {"3.02", "unregistered share sale"},
    {"3.03", "shareholder rights change"},
    {"4.01", "auditor change"},
    {"4.02", "past financials no longer reliable"},
    {"5.01", "change in control"},
    {"5.02", "director or officer change"},
    {"5.03", "bylaws or fiscal year change"},
    {"5.07", "shareholder vote results"},
    {"7.01", "Regulation FD disclosure"},
    {"8.01", "other events"},
    {"9.01", "exhibits"},
}};

// One of these numbers in a filing is enough to set its "important" field, which the report prints
// as "!". Each entry also stands in ITEMS_8K, so the title can name it.
constexpr std::array<std::string_view, 9> IMPORTANT_ITEMS{"1.03", "1.05", "2.02", "2.04", "2.06",
                                                          "3.01", "4.02", "5.01", "5.02"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An item without any identifier gets one made of its title and its time
// text, so that unrelated items do not share one id (and one fingerprint).
std::string id_of(const char* prefix, const std::string& ident, const std::string& title,
                  const std::string& time_text) {
  if (!ident.empty()) return prefix + ident;
  // title_key drops case and punctuation, so the title "Acme, Inc. rises" with the time text "Mon"
  // gives "rss:acme inc rises|Mon". The state remembers a hash of the id, so changing this form
  // makes items seen earlier look new.
  return prefix + title_key(title) + "|" + time_text;
}

}  // namespace

// Gives null for a number that is not in the table. The caller must test for it before building a
// string, as parse_sec_atom does.
const char* item_name(const std::string& number) {
  for (const ItemRow& r : ITEMS_8K)
    if (r.number == number) return r.name.data();
  return nullptr;
}

bool important_item(const std::string& number) {
  return std::find(IMPORTANT_ITEMS.begin(), IMPORTANT_ITEMS.end(), std::string_view(number)) !=
         IMPORTANT_ITEMS.end();
}

std::vector<std::pair<std::string, std::string>> items_8k_table() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ItemRow& r : ITEMS_8K) out.emplace_back(r.number, r.name);
  return out;
}

std::vector<std::string> important_items_table() { return {IMPORTANT_ITEMS.begin(), IMPORTANT_ITEMS.end()}; }

// Turns the parser's error into a NewsError, the type collect catches, so a broken feed costs one
// note and the remaining feeds are still read.
std::shared_ptr<vove::xml::Node> parse_xml(const std::string& text, const std::string& what) {
  try {
    return vove::xml::fromstring(text);
  } catch (const vove::xml::ParseError& e) {
    throw NewsError(what + " is not valid XML: " + e.what());
  }
}

// The walk has no early stop, so the test on found makes the first match win. Tags are compared by
// their local part. A missing element and an empty one both give an empty string, and callers
// can't tell them apart.
std::string text_of(const vove::xml::Node& node, const std::string& name) {
  const vove::xml::Node* found = nullptr;
  node.iter([&](const vove::xml::Node& n) {
    if (!found && vove::xml::local(n.tag) == name) found = &n;
  });
  return found ? vove::strip(found->text) : std::string();
}

// Picks out digits, a dot and digits, in text order and with repeats kept: "items 2.02 and 9.01"
// gives "2.02" and "9.01", while "1.2.3" gives only "1.2", because the scan goes on behind the
// second number.
std::vector<std::string> item_numbers(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && is_digit(text[j])) ++j;
    // The bound on j + 1 comes first, so a text that ends in "8." is not read past its end and
    // yields nothing.
    if (j + 1 < n && text[j] == '.' && is_digit(text[j + 1])) {
      size_t k = j + 1;
      while (k < n && is_digit(text[k])) ++k;
      out.push_back(text.substr(i, k - i));
      i = k;
    } else {
      i = j;
    }
  }
  return out;
}

// Gives microseconds, or no value for an empty or unreadable text. The feed date form is tried
// first, then ISO with "Z" spelled as an offset: "2024-05-01T10:00:00Z" is read as
// "2024-05-01T10:00:00+00:00". The --now option goes through here as well.
std::optional<long long> parse_time(const std::string& text) {
  std::string s = vove::strip(text);
  if (s.empty()) return std::nullopt;
  if (auto t = vove::parsedate_us(s)) return t;
  return vove::fromiso_us(vove::replace_all(s, "Z", "+00:00"));
}

std::vector<Item> parse_rss(const std::string& text, const std::string& ticker) {
  auto root = parse_xml(text, "RSS for " + ticker);
  std::vector<Item> items;
  root->iter([&](const vove::xml::Node& el) {
    if (el.tag != "item") return;
    std::string title = text_of(el, "title"), link = text_of(el, "link"), guid = text_of(el, "guid");
    std::string when = text_of(el, "pubDate");
    Item it;
    it.fields = Val::dict();
    vove::Dict& f = *it.fields.d;
    // The guid is preferred, then the link. Only when both are empty does id_of fall back to the
    // title and the time text.
    f.set("id", id_of("rss:", guid.empty() ? link : guid, title, when));
    f.set("source", "Yahoo Finance");
    f.set("kind", "headline");
    f.set("ticker", ticker);
    f.set("title", title);
    f.set("summary", text_of(el, "description"));
    f.set("link", link);
    // This stays null and merely holds the key's place among the fields. The real time lives in
    // time_us, and json_doc puts it in here when it writes the item.
    f.set("time", Val());
    it.time_us = parse_time(when);
    items.push_back(std::move(it));
  });
  return items;
}

std::vector<Item> parse_sec_atom(const std::string& text, const std::string& ticker) {
  auto root = parse_xml(text, "SEC feed for " + ticker);
  std::string company = text_of(*root, "conformed-name");
  std::vector<Item> items;
  root->iter([&](const vove::xml::Node& el) {
    if (vove::xml::local(el.tag) != "entry") return;
    std::string form = text_of(el, "filing-type"), accession = text_of(el, "accession-number");
    std::vector<std::string> numbers = item_numbers(text_of(el, "items-desc"));
    std::vector<std::string> names;
    bool important = false;
    for (const std::string& n : numbers) {
      if (important_item(n)) important = true;
      // Exhibits add nothing to the title but stay in "items", which is set from numbers. With
      // 2.02 and 9.01 and the form 8-K, the title ends in "filed a 8-K: earnings results".
      if (n == "9.01") continue;
      const char* nm = item_name(n);
      names.push_back(nm ? std::string(nm) : "item " + n);
    }
    std::string link;
    el.iter([&](const vove::xml::Node& n) {
      // Each link overwrites the one before, so the last link of an entry wins, unlike text_of,
      // where the first match does.
      if (vove::xml::local(n.tag) == "link") link = n.get("href", "");
    });
    std::string title = (company.empty() ? ticker : company) + " filed a " + form;
    if (!names.empty()) title += ": " + vove::join(names, ", ");
    std::string when = text_of(el, "updated");
    Item it;
    it.fields = Val::dict();
    vove::Dict& f = *it.fields.d;
    f.set("id", id_of("sec:", accession, title, when));
    f.set("source", "SEC EDGAR");
    f.set("kind", "filing");
    f.set("form", form);
    f.set("ticker", ticker);
    f.set("title", title);
    f.set("summary", text_of(el, "form-name"));
    f.set("items", vove::strlist(numbers));
    f.set("important", important);
    f.set("link", link);
    f.set("time", Val());
    it.time_us = parse_time(when);
    items.push_back(std::move(it));
  });
  return items;
}

// Headlines come first for all tickers, then filings per ticker and form. A NewsError from one
// source becomes a note and a count in src, and the loop goes on; other exceptions leave the
// function. The state is passed on to cik_map and supplies the stored map when that call fails.
std::vector<Item> collect(Fetcher& fetcher, const WatchList& watch, Val& state, bool sec,
                          const std::vector<std::string>& forms, int count, std::vector<std::string>& notes,
                          Sources* sources) {
  Sources local;
  Sources& src = sources ? *sources : local;
  std::vector<std::string> tickers;
  for (const auto& [t, n] : watch) tickers.push_back(t);
  // Sorting makes the order of requests, notes and items independent of the watch list's order.
  // dedupe keeps the first of two equal items, so this order also decides which one survives.
  std::sort(tickers.begin(), tickers.end());
  std::vector<Item> result;
  for (const std::string& t : tickers) {
    std::string url = "https://" + yahoo_rss_host() + "/rss/2.0/headline?s=" + q(yahoo_symbol(t)) +
                      "&region=US&lang=en-US";
    ++src.tried;
    try {
      std::vector<Item> got = parse_rss(fetcher.get(url, "yahoo-" + t + ".xml", false), t);
      result.insert(result.end(), got.begin(), got.end());
    } catch (const NewsError& e) {
      ++src.failed;
      notes.push_back("headlines for " + t + ": " + e.what());
    }
  }
  if (!sec) return result;
  Val ciks;
  try {
    ciks = cik_map(fetcher, state, tickers);
  } catch (const NewsError& e) {
    // The ticker list is counted as a source only when it fails; a successful read leaves tried as
    // it was.
    ++src.tried;
    ++src.failed;
    notes.push_back(std::string("SEC ticker list: ") + e.what());
    // A failed refresh keeps the map stored before.
    Val kept = vove::get(state, "ciks");
    ciks = kept.is_dict() ? kept : Val::dict();
  }
  for (const std::string& t : tickers) {
    Val cik = vove::dget(ciks, t);
    if (vove::truthy(cik)) {
      std::string c = vove::pystr(cik);
      for (const std::string& f : forms) {
        std::string url = "https://" + sec_host() + "/cgi-bin/browse-edgar?action=getcompany&CIK=" + q(c) +
                          "&type=" + q(f) + "&dateb=&owner=include&count=" + std::to_string(count) +
                          "&output=atom";
        ++src.tried;
        try {
          std::vector<Item> got = parse_sec_atom(fetcher.get(url, "sec-" + f + "-" + c + ".xml", true), t);
          result.insert(result.end(), got.begin(), got.end());
        } catch (const NewsError& e) {
          ++src.failed;
          notes.push_back("SEC " + f + " for " + t + ": " + e.what());
        }
      }
    } else if (vove::truthy(ciks)) {
      // Reached only when the map has entries but none for this ticker. With an empty map each
      // ticker would get the same note, so nothing is added.
      notes.push_back("no SEC CIK for " + t);
    }
  }
  return result;
}

}  // namespace vevazizov::news
