// One quarter of a 13F filer: the filing chosen, its information table read
// into holding rows in dollars, its cover page total and its amendments.
#include <cmath>
#include <optional>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/xml.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace vevazizov::trader_rovodaz {

using vove::Val;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string* field(const Fields& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (k == name) return &v;
  return nullptr;
}

std::string field_or(const Fields& f, const char* name, const char* dflt) {
  const std::string* v = field(f, name);
  return v ? *v : dflt;
}

// The tag without its "{namespace}" part, as a view: read for every element
// of a table, where a copy of each namespaced tag would be an allocation.
std::string_view local_of(const std::string& tag) {
  std::size_t brace = tag.rfind('}');
  return brace == std::string::npos ? std::string_view(tag) : std::string_view(tag).substr(brace + 1);
}

bool name_char(char c) { return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

// A large information table (the biggest filers list tens of thousands of
// rows) is read a slice of rows at a time, so that only one slice's element
// tree is held at once. Each slice is made a document of its own: the
// original declaration and root start tag (with its namespace declarations),
// whole rows, and the root's end tag. This is only done for the plain shape
// every table has: a declaration, one root, rows, with no document type,
// comment, CDATA or processing instruction anywhere that could hide a tag;
// anything else gives nothing here and is read whole.
struct RowSlices {
  std::string head, foot;                         // the declaration and root start tag; the root end tag
  std::vector<std::pair<size_t, size_t>> spans;  // where each slice's rows are in the text
  std::string slice(const std::string& text, size_t i) const {
    return head + text.substr(spans[i].first, spans[i].second - spans[i].first) + foot;
  }
};

std::optional<RowSlices> row_slices(const std::string& text, size_t slice_bytes) {
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  auto skip_space = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
      ++pos;
  };
  skip_space();
  if (text.compare(pos, 5, "<?xml") == 0) {
    size_t end = text.find("?>", pos);
    if (end == std::string::npos) return std::nullopt;
    pos = end + 2;
    skip_space();
  }
  if (pos + 1 >= text.size() || text[pos] != '<' || !name_char(text[pos + 1]) || text[pos + 1] == '!' ||
      text[pos + 1] == '?')
    return std::nullopt;
  const size_t root_at = pos;
  size_t name_end = root_at + 1;
  while (name_end < text.size() && name_char(text[name_end])) ++name_end;
  const std::string root_name = text.substr(root_at + 1, name_end - root_at - 1);
  std::string root_local = root_name.substr(root_name.find(':') == std::string::npos ? 0 : root_name.find(':') + 1);
  if (root_local == "infoTable") return std::nullopt;
  // The end of the root's start tag: the first ">" outside a quoted value.
  char quote = 0;
  size_t open_end = name_end;
  for (; open_end < text.size(); ++open_end) {
    char c = text[open_end];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (open_end >= text.size() || text[open_end - 1] == '/') return std::nullopt;
  ++open_end;
  // The root's end tag, followed by white space only.
  size_t close_at = text.rfind("</");
  if (close_at == std::string::npos || close_at < open_end) return std::nullopt;
  pos = close_at + 2;
  if (text.compare(pos, root_name.size(), root_name) != 0) return std::nullopt;
  pos += root_name.size();
  skip_space();
  if (pos >= text.size() || text[pos] != '>') return std::nullopt;
  ++pos;
  skip_space();
  if (pos != text.size()) return std::nullopt;
  const std::string_view content(text.data() + open_end, close_at - open_end);
  if (content.find("<!") != std::string_view::npos || content.find("<?") != std::string_view::npos)
    return std::nullopt;

  RowSlices out{text.substr(0, open_end), "</" + root_name + ">", {}};
  size_t from = 0;
  while (from < content.size()) {
    size_t cut = content.size();
    // The first end tag of a row at or after the slice's size.
    if (from + slice_bytes < content.size()) {
      for (size_t at = content.find("</", from + slice_bytes); at != std::string_view::npos;
           at = content.find("</", at + 2)) {
        size_t e = at + 2;
        while (e < content.size() && name_char(content[e])) ++e;
        std::string_view name = content.substr(at + 2, e - at - 2);
        size_t colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) != "infoTable") continue;
        size_t gt = content.find('>', e);
        if (gt != std::string_view::npos) cut = gt + 1;
        break;
      }
    }
    out.spans.emplace_back(open_end + from, open_end + cut);
    from = cut;
  }
  return out;
}

}  // namespace

int value_multiplier(const Val& filed) {
  if (!filed.is_str()) return 1;
  std::string head = vove::cpslice(filed.s, 0, 10);
  vove::re::Match m = vove::re::compile(R"(^(\d{4})-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\d|0[1-9]|[1-9]| [1-9])$)",
                                        vove::re::ASCII | vove::re::IGNORECASE)
                          .search(vove::ucase_detail::u32(head));
  if (!m.matched) return 1;
  long long y = std::stoll(m.group(1)), mo = std::stoll(m.group(2)), d = std::stoll(vove::strip(m.group(3)));
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || y < 1 || y > 9999 || d < 1 || d > (mo == 2 && leap ? 29 : DAYS[mo - 1])) return 1;
  return std::make_tuple(y, mo, d) < std::make_tuple(2023LL, 1LL, 3LL) ? 1000 : 1;
}

namespace {

// The rows of one element tree, added to rows.
void collect_rows(const vove::xml::Node& root, int multiplier, std::vector<Val>& rows) {
  root.iter([&](const vove::xml::Node& el) {
    if (local_of(el.tag) != "infoTable") return;
    Fields f;
    el.iter([&](const vove::xml::Node& n) {
      std::string_view name = local_of(n.tag);
      if (n.text.empty() || field(f, name)) return;
      std::string text = vove::strip(n.text);
      if (!text.empty()) f.emplace_back(std::string(name), std::move(text));
    });
    std::string issuer = field_or(f, "nameOfIssuer", "None");
    std::string value_text = field_or(f, "value", "0"), shares_text = field_or(f, "sshPrnamt", "0");
    std::optional<double> value = vove::parse_float(vove::replace_all(value_text, ",", ""));
    std::optional<double> shares = vove::parse_float(vove::replace_all(shares_text, ",", ""));
    if (!value || !shares) throw EdgarError("bad number in row for " + issuer);
    // "nan" and "inf" read as numbers, but one of them would turn the total
    // and every weight of the copy portfolio into nonsense.
    if (!std::isfinite(*value))
      throw EdgarError("bad number in the information table for " + issuer + ": " + vove::str_repr(value_text));
    if (!std::isfinite(*shares))
      throw EdgarError("bad number in the information table for " + issuer + ": " + vove::str_repr(shares_text));
    Val row = Val::dict();
    vove::Dict& d = *row.d;
    d.items.reserve(9);
    d.set("issuer", field_or(f, "nameOfIssuer", ""));
    d.set("title", field_or(f, "titleOfClass", ""));
    d.set("cusip", vove::upper(field_or(f, "cusip", "")));
    d.set("figi", field_or(f, "figi", ""));
    d.set("value", *value * multiplier);
    d.set("shares", *shares);
    d.set("share_type", vove::upper(field_or(f, "sshPrnamtType", "SH")));
    d.set("put_call", vove::upper(field_or(f, "putCall", "")));
    d.set("manager", field_or(f, "otherManager", ""));
    rows.push_back(row);
  });
}

std::shared_ptr<vove::xml::Node> parse_table(const std::string& text) {
  try {
    return vove::xml::fromstring(text);
  } catch (const vove::xml::ParseError& e) {
    throw EdgarError(std::string("information table is not valid XML: ") + e.what());
  }
}

constexpr size_t SLICED_ABOVE = 4u << 20, SLICE_BYTES = 1u << 20;

}  // namespace

std::vector<Val> parse_info_table(const std::string& xml_text, int multiplier) {
  std::vector<Val> rows;
  bool whole = true;
  if (xml_text.size() > SLICED_ABOVE) {
    if (std::optional<RowSlices> slices = row_slices(xml_text, SLICE_BYTES)) {
      // A slice that does not parse sends the whole text to the reader, for
      // its own verdict and its message. A bad row is kept until every slice
      // has parsed, so the whole text's parse error still comes first.
      whole = false;
      std::optional<EdgarError> bad;
      for (size_t i = 0; i < slices->spans.size() && !whole; ++i) {
        std::shared_ptr<vove::xml::Node> root;
        try {
          root = vove::xml::fromstring(slices->slice(xml_text, i));
        } catch (const vove::xml::ParseError&) {
          whole = true;
          break;
        }
        if (bad) continue;
        try {
          collect_rows(*root, multiplier, rows);
        } catch (const EdgarError& e) {
          bad = e;
        }
      }
      if (!whole && bad) throw *bad;
    }
  }
  if (whole) {
    rows.clear();
    collect_rows(*parse_table(xml_text), multiplier, rows);
  }
  if (rows.empty()) throw EdgarError("no infoTable rows found. Is this a 13F information table?");
  return rows;
}

Val parse_cover(const std::string& text) {
  static constexpr const char* WANT[] = {"tableValueTotal", "tableEntryTotal", "periodOfReport",
                                         "isAmendment",     "amendmentType",   "reportType",
                                         "otherIncludedManagersCount", "name"};
  Val out = Val::dict();
  std::shared_ptr<vove::xml::Node> root;
  try {
    root = vove::xml::fromstring(text);
  } catch (const vove::xml::ParseError&) {
    return out;
  }
  root->iter([&](const vove::xml::Node& n) {
    std::string name = vove::xml::local(n.tag);
    bool wanted = false;
    for (const char* w : WANT)
      if (name == w) wanted = true;
    if (!wanted || out.d->has(name)) return;
    std::string t = vove::strip(n.text);
    if (!t.empty()) out.d->set(name, t);
  });
  return out;
}

Quarter load_quarter(Fetcher& fetcher, const Val& cik, const std::string& period, const std::string& accession,
                     const std::string& before) {
  std::string key = cik10(cik);
  Val subs = fetcher.get_json(submissions_url() + key + ".json", true);
  Quarter q;
  q.filings = list_filings(subs);
  if (q.filings.empty())
    throw EdgarError(vove::pystr(vove::get(subs, "name")) + " (CIK " + key +
                     ") has no 13F-HR filings in its recent list. Is it a 13F filer? Try: vodur13e find NAME --sec");
  auto [chosen, amendments] = pick_filing(q.filings, period, accession, before);
  std::string base = archive_url(cik, vove::pystr(vove::get(chosen, "accession")));
  std::string name = info_table_name(fetcher.get_json(base + "index.json", true));
  int multiplier = value_multiplier(vove::get(chosen, "filed"));
  q.rows = parse_info_table(fetcher.get(base + name, true), multiplier);
  q.meta = vove::obj({{"filer", vove::get(subs, "name")},
                      {"cik", key},
                      {"period", vove::get(chosen, "period")},
                      {"filed", vove::get(chosen, "filed")},
                      {"accession", vove::get(chosen, "accession")},
                      {"form", vove::get(chosen, "form")},
                      {"info_table_url", base + name},
                      {"notes", Val::list()}});
  Val cover = Val::dict();
  try {
    cover = parse_cover(fetcher.get(base + "primary_doc.xml", true));
  } catch (const EdgarError&) {
  }
  Val total = vove::get(cover, "tableValueTotal");
  if (vove::truthy(total)) {
    std::optional<double> t = vove::parse_float(total.s);
    if (!t) throw vove::PyErr("ValueError", "could not convert string to float: " + vove::str_repr(total.s));
    q.meta.d->set("cover_total", multiplier * *t);
  }
  if (!amendments.empty()) {
    std::vector<std::string> parts;
    for (const Val& a : amendments)
      parts.push_back(vove::pystr(vove::get(a, "accession")) + " on " + vove::pystr(vove::get(a, "filed")));
    vove::get(q.meta, "notes").l->push_back(Val(
        "Also filed for this quarter: " + vove::join(parts, ", ") +
        ". An amendment can restate the table or add holdings that were kept confidential. Read it with --accession."));
  }
  return q;
}

}  // namespace vevazizov::trader_rovodaz
