// Tagging news items by the watched tickers they mention and by topic,
// folding duplicates, and choosing what a run shows against the seen state.
#include <algorithm>
#include <map>

#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::news {

using vove::Val;

namespace {

// Lists only spaces outside ASCII, because wordify copies everything below 0x80 before it asks
// here.
bool unicode_space(uint32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The search text is one byte per code point (wordify), so the patterns work
// on ASCII rules alone: word boundaries and white space as ASCII sees them.
constexpr int MENTION_FLAGS = vove::re::ASCII;
// Topics ignore case, but mentions do not: a ticker in brackets must be written as in the watch
// list to count.
constexpr int TOPIC_FLAGS = vove::re::ASCII | vove::re::IGNORECASE;

std::string text_val(const Val& fields, const char* key) {
  Val v = vove::get(fields, key);
  return v.is_str() ? v.s : std::string();
}

// Appends the duplicate's tickers to the survivor's, which stay sorted and
// without repeats.
void merge_touches(const Val& survivor, const Val& dup) {
  Val touches = vove::get(survivor, "touches");
  // Without a list on the survivor nothing is merged. That is why tag, which sets "touches" on
  // each item, has to run before dedupe.
  if (!touches.is_list()) return;
  std::vector<Val>& list = *touches.l;
  for (const Val& t : vove::iter(vove::get(dup, "touches"))) {
    bool there = false;
    for (const Val& have : list)
      if (vove::pystr(have) == vove::pystr(t)) there = true;
    if (!there) list.push_back(t);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Val& a, const Val& b) { return vove::pystr(a) < vove::pystr(b); });
}

}  // namespace

// Letters outside ASCII become "_", which a regex counts as a word character, so "Café" turns into
// "Caf_" and a pattern for the whole word "Caf" does not match it. Other symbols become the byte
// 1, which is no word character and so still ends a word.
std::string wordify(const std::string& text) {
  std::string out;
  for (uint32_t c : vove::ucase_detail::u32(text)) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (unicode_space(c))
      out += ' ';
    else if (vove::py_word(c))
      out += '_';
    else
      out += '\x01';
  }
  return out;
}

// A space also matches a hyphen, so the name "Coca Cola" finds "Coca-Cola", and "BRK.B" becomes
// "BRK\.B" with a literal dot. Other characters go through wordify, because the searched text did
// too; otherwise an accented name could never match.
std::string rx_escape(const std::string& text) {
  static constexpr std::string_view SPECIAL = "\\^$.|?*+()[]{}/";
  std::string out;
  for (const std::string& cp : vove::cps(text)) {
    if (cp == " ")
      out += "[\\s-]";
    else if (cp.size() == 1 && SPECIAL.find(cp[0]) != std::string_view::npos)
      out += "\\" + cp;
    else
      out += wordify(cp);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> mention_patterns(const WatchList& watch) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [ticker, name] : watch) {
    std::string e = rx_escape(ticker);
    // A bare ticker is not enough. For F the text must hold "(F)", "$F" or an exchange prefix such
    // as "NYSE: F", so a single letter or a common word in a headline does not count as a mention.
    std::string p = "\\(" + e + "\\)|\\$" + e + "\\b|\\b(?:NYSE|NASDAQ|Nasdaq)\\s*:\\s*" + e + "\\b";
    if (vove::truthy(name)) {
      std::string n = vove::pystr(name);
      // Names under four code points add no pattern, since they would match too much ordinary
      // text. Tickers without a name keep just the three ticker forms.
      if (vove::cplen(n) >= 4) p += "|\\b" + rx_escape(n) + "\\b";
    }
    out.emplace_back(ticker, p);
  }
  return out;
}

// Both tables are built once, on first use, and live until the program ends, so the returned
// reference stays valid. The day table is the common one plus three topics. The row order is also
// the order of an item's tags.
const std::vector<std::pair<std::string, std::string>>& keywords(const Twin& tw) {
  using Table = std::vector<std::pair<std::string, std::string>>;
  auto common = [] {
    return Table{
        {"earnings", R"(\bearnings\b|\bresults\b|\bEPS\b|\bguidance\b|\bforecast\b)"},
        {"analyst", R"(\bupgrade[sd]?\b|\bdowngrade[sd]?\b|price target|\boutperform\b|\bunderperform\b)"},
        {"legal",
         R"(\blawsuit\b|\bsued\b|\bprobe\b|\binvestigation\b|\bSEC charges\b|\bantitrust\b|\bjudge\b|\bcourt\b)"},
        {"deal", R"(\bacqui(?:re|res|red|sition)\b|\bmerger\b|\bbuyout\b|\btakeover\b|\bdeal\b)"},
        {"capital", R"(\bdividend\b|\bbuyback\b|\brepurchase\b|\bstock split\b|\boffering\b)"},
        {"people", R"(\bCEO\b|\bCFO\b|\bresign|\bsteps down\b|\bappoint)"},
        {"risk", R"(\brecall\b|\bbankrupt|\bdefault\b|\bdelist|\bhack|\bbreach\b|\boutage\b)"},
    };
  };
  static const Table& trader = *new Table(common());
  static const Table& day = *new Table([&] {
    Table t = common();
    t.emplace_back("halt", R"(\bhalt(?:s|ed)?\b|\btrading (?:pause|suspen))");
    t.emplace_back("regulatory", R"(\bFDA\b|\bapproval\b|\bapproves\b|\bclinical\b|\bFTC\b|\bDOJ\b)");
    t.emplace_back("macro",
                   R"(\bFed\b|\bFOMC\b|\bCPI\b|\binflation\b|\bjobs report\b|\bpayrolls\b|\btariffs?\b|\bfutures\b)");
    return t;
  }());
  return tw.day ? day : trader;
}

// Sets "touches" and "tags" on each item in place. The patterns are compiled once, before the loop
// over the items, and topics runs parallel to table, so index i in one belongs to index i in the
// other.
void tag(const Twin& tw, std::vector<Item>& items, const WatchList& watch) {
  std::vector<std::pair<std::string, const vove::re::Regex*>> mentions;
  for (const auto& [t, p] : mention_patterns(watch)) mentions.emplace_back(t, &vove::re::compile(p, MENTION_FLAGS));
  const auto& table = keywords(tw);
  std::vector<const vove::re::Regex*> topics;
  for (const auto& [name, p] : table) topics.push_back(&vove::re::compile(p, TOPIC_FLAGS));
  for (Item& it : items) {
    const Val& f = it.fields;
    std::string title = text_val(f, "title");
    std::string summary = vove::pystr(vove::orv(vove::dget(f, "summary"), Val("")));
    std::vector<uint32_t> text = vove::ucase_detail::u32(wordify(title + " " + summary));
    std::vector<std::string> touches;
    std::string own = text_val(f, "ticker");
    // The feed's own ticker counts without any mention in the text, but only if it is on the watch
    // list.
    for (const auto& [t, n] : watch)
      if (t == own) touches.push_back(t);
    for (const auto& [t, rx] : mentions)
      if (rx->search(text).matched && std::find(touches.begin(), touches.end(), t) == touches.end())
        touches.push_back(t);
    std::sort(touches.begin(), touches.end());
    std::vector<std::string> tags;
    for (size_t i = 0; i < topics.size(); ++i)
      if (topics[i]->search(text).matched) tags.push_back(table[i].first);
    // Item 2.02 means earnings whatever the wording says. The tag goes to the front because
    // "earnings" is the first row of the table, which keeps the tags in table order.
    if (text_val(f, "kind") == "filing" && std::find(tags.begin(), tags.end(), "earnings") == tags.end()) {
      for (const Val& el : vove::iter(vove::dget(f, "items", Val::list())))
        if (el.is_str() && el.s == "2.02") {
          tags.insert(tags.begin(), "earnings");
          break;
        }
    }
    f.d->set("touches", vove::strlist(touches));
    f.d->set("tags", vove::strlist(tags));
  }
}

// Each run of characters that are not word characters becomes one space, and the ends are trimmed:
// "Apple's Q1: Up 5%" gives "apple s q1 up 5". A title without any word character gives an empty
// key, which dedupe leaves out.
std::string title_key(const std::string& title) {
  std::string out;
  bool gap = false;
  for (uint32_t c : vove::ucase_detail::u32(vove::lower(title))) {
    if (vove::py_word(c)) {
      if (gap) out += ' ';
      gap = false;
      vove::append_utf8(out, c);
    } else {
      gap = true;
    }
  }
  if (gap) out += ' ';
  return vove::strip(out);
}

// Hashes the id alone, so a changed summary or link does not make an item new as long as its id
// holds. Sixteen hex digits keep 64 bits of the hash.
std::string fingerprint(const Item& item) { return vove::sha1_hex(text_val(item.fields, "id")).substr(0, 16); }

// The first item wins and keeps its own fields; a later one with a matching key only hands over
// its tickers. The index stores positions in result rather than pointers, because push_back can
// move the elements.
std::vector<Item> dedupe(const std::vector<Item>& items) {
  std::vector<Item> result;
  std::map<std::string, size_t> index;
  for (const Item& it : items) {
    std::vector<std::string> keys = {text_val(it.fields, "id")};
    // Filings fold by their accession alone: two filings of one company on
    // one day may share a title and still be different filings. Headlines
    // also fold by link and, when their title has words, by title and day.
    if (text_val(it.fields, "kind") != "filing") {
      keys.push_back(text_val(it.fields, "link"));
      std::string tk = title_key(text_val(it.fields, "title"));
      // The day is the UTC date, as in "acme beats estimates|2024-05-01". Without a time the key
      // ends in "|", so an undated headline folds by title only with another undated one.
      if (!tk.empty()) keys.push_back(tk + "|" + (it.time_us ? vove::iso_utc(*it.time_us).substr(0, 10) : ""));
    }
    const Item* survivor = nullptr;
    for (const std::string& k : keys) {
      if (k.empty()) continue;
      auto f = index.find(k);
      if (f != index.end()) {
        survivor = &result[f->second];
        break;
      }
    }
    if (survivor) {
      merge_touches(survivor->fields, it.fields);
      continue;
    }
    // Must run before the push_back below: result.size() is the position this item is about to
    // take. emplace leaves a key that is already there alone.
    for (const std::string& k : keys)
      if (!k.empty()) index.emplace(k, result.size());
    result.push_back(it);
  }
  return result;
}

// Creates the entry when it is missing but does not check the type of one that exists, so callers
// test is_dict themselves.
Val seen_of(Val& state) {
  if (!state.d->has("seen")) state.d->set("seen", Val::dict());
  return state.d->at("seen");
}

std::vector<Item> select(const Twin& tw, std::vector<Item>& items, Val& state, long long now, long long window_us,
                         bool all) {
  Val seen = seen_of(state);
  long long cutoff = now - window_us;
  // Ten minutes in microseconds. The day tool drops items dated further ahead than that; undated
  // items pass this test and the cutoff.
  long long upper = now + 600000000LL;
  std::vector<Item> result;
  for (Item& it : items) {
    if (it.time_us && *it.time_us < cutoff) continue;
    if (tw.day && it.time_us && *it.time_us > upper) continue;
    bool fresh = !seen.is_dict() || !seen.d->has(fingerprint(it));
    it.fields.d->set("new", fresh);
    if (fresh || all) result.push_back(it);
  }
  std::stable_sort(result.begin(), result.end(), [now](const Item& a, const Item& b) {
    // Newest first. An undated item sorts as if it were from this moment, so it lands above older
    // ones, and the stable sort keeps the incoming order among equals.
    return a.time_us.value_or(now) > b.time_us.value_or(now);
  });
  return result;
}

void remember(const std::vector<Item>& items, Val& state, long long now) {
  Val seen = seen_of(state);
  if (!seen.is_dict()) seen = Val::dict();
  std::string stamp = vove::iso_utc(now);
  for (const Item& it : items) {
    std::string fp = fingerprint(it);
    // A stamp is set once and not renewed, so it tells when the item was first seen, and its age
    // below counts from then.
    if (!seen.d->has(fp)) seen.d->set(fp, stamp);
  }
  // 2,592,000 seconds, which is 30 days. Stamps are ISO text and are compared as strings; one
  // equal to the limit is kept.
  std::string limit = vove::iso_utc(now - 2592000000000LL);
  Val kept = Val::dict();
  for (const auto& [k, v] : seen.d->items) {
    std::string when = v.is_str() ? v.s : vove::pystr(v);
    if (!(when < limit)) kept.d->set(k, v);
  }
  state.d->set("seen", kept);
  state.d->set("last_check", stamp);
}

}  // namespace vevazizov::news
