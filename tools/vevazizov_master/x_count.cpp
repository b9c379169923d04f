// x-post/count: a post measured the way X counts it (links 23, emoji
// sequences 2, wide characters 2), what the timeline shows before "Show
// more", and the lints of its length, first line, links, hashtags, mentions,
// ending and em dashes.
#include <algorithm>
#include <map>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicodedata.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::x_count {

using vove::Val;

// Endings that make a bare domain count as a link. url_re() puts a word boundary after the list,
// so "com" does not match inside "site.community".
const char* const TLDS =
    "com|net|org|io|ai|co|dev|app|me|xyz|gg|so|tv|us|uk|ca|de|fr|es|it|nl|se|no|au|nz|in|jp|ly|sh|to|fm|info|biz|"
    "edu|gov|news|blog|site|tech|studio|design|link|page|pro|store|shop|club|live|world|today|online|space|cloud|"
    "run|build|ink|is|am|be|cc|ws";
// Punctuation cut from the end of a matched link, since the URL pattern runs on to the next space,
// quote or angle bracket and takes in a closing ")." of the sentence.
const char* const TRAILING = ".,!?:;)]}'\"";

// The lookbehind demands white space before the # without making it part of the match, so findall
// returns the bare tag and "a#b" is passed over.
const char* const HASHTAG_RE = "(?:^|(?<=\\s))#[A-Za-z0-9_]+";
// The boundary after 15 characters rejects a longer name outright instead of matching its first
// 15. Requiring a space or "(" before the @ leaves mail addresses out.
const char* const MENTION_RE = "(?:^|(?<=[\\s(]))@[A-Za-z0-9_]{1,15}\\b";
// The question forms count only at the very end of the text, while "RT if" and "follow for more"
// count anywhere in it.
const char* const BAIT_RE =
    "(?i)\\b(?:thoughts|agree|am i wrong|who else)\\?\\s*$|\\b(?:rt|repost|retweet|like) if\\b|\\bfollow (?:me "
    ")?for more\\b";
// The thread emoji has an alternative of its own because it is not a word character: followed by a
// space, it would fail the word boundary that closes the first alternative.
const char* const LABEL_RE =
    "(?i)^\\s*(?:a\\s+)?(?:(?:mega|short|quick|long|new)\\s+)?(?:thread|\\U0001F9F5)\\b|^\\s*\\U0001F9F5";

// Matches either a link with a scheme or a bare domain. The lookbehind stops a domain from
// starting after "@" or in the middle of a word, so the host of a mail address is not a link. The
// domain part is written in lower case and needs IGNORECASE from the caller.
const std::string& url_re() {
  static const std::string p =
      std::string("https?://[^\\s<>\\\"]+|(?<![@\\w.-])(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+(?:") + TLDS +
      ")\\b(?::\\d+)?(?:/[^\\s<>\\\"]*)?";
  return p;
}

// The order of the alternatives matters. Flag letters and the black flag also lie inside the
// general picture range, so the flag forms must be tried first, or a flag would be split into
// several emoji. The last alternative follows zero-width joiners, which makes a joined family a
// single match. A digit needs the keycap mark to count.
const std::string& emoji_re() {
  static const std::string p = [] {
    const std::string picto =
        "\\U0001F000-\\U0001FAFF\\u2600-\\u27BF\\u2300-\\u23FF\\u2B00-\\u2BFF\\u2190-\\u21FF\\u3030\\u303D\\u3297\\u3299"
        "\\u00A9\\u00AE\\u2122\\u2139";
    const std::string mod = "\\U0001F3FB-\\U0001F3FF";
    return "[\\U0001F1E6-\\U0001F1FF]{2}|[0-9#*]\\uFE0F?\\u20E3|\\U0001F3F4[\\U000E0020-\\U000E007E]+\\U000E007F|[" +
           picto + "]\\uFE0F?[" + mod + "]?(?:\\u200D[" + picto + "]\\uFE0F?[" + mod + "]?)*";
  }();
  return p;
}

namespace {

// Code points up to U+10FF and three punctuation ranges weigh 1, the rest 2. An accented Latin
// letter and the em dash (U+2014) weigh 1; an ellipsis (U+2026) and a Chinese character weigh 2.
int weight_of(uint32_t c) {
  if (c <= 0x10FF || (c >= 0x2000 && c <= 0x200D) || (c >= 0x2010 && c <= 0x201F) || (c >= 0x2032 && c <= 0x2037))
    return 1;
  return 2;
}

}  // namespace

// Offsets are code point positions, which weighted() uses as indexes into its own array.
std::vector<Url> find_urls(const std::string& text) {
  std::vector<Url> out;
  const vove::re::Regex& rx = vove::re::compile(url_re(), vove::re::IGNORECASE);
  for (const vove::re::Match& m : rx.finditer(text)) {
    Url u;
    u.text = xs::rstrip_chars(m.group(0), TRAILING);
    u.start = m.start();
    // The end is worked out again from the trimmed text, so the punctuation that was cut off is
    // weighed as ordinary characters.
    u.end = u.start + int64_t(vove::cplen(u.text));
    out.push_back(u);
  }
  return out;
}

// Walks the text once, trying a link, then an emoji, then a single character at each position.
// "Hi", a space, a waving hand, a space and a link of any length give 2 + 1 + 2 + 1 + 23 = 29. NFC
// comes first so that a letter with a separate accent is weighed in its composed form, and the
// link offsets refer to that normalized text.
Weighted weighted(const std::string& text) {
  const std::string t = vove::uni::normalize("NFC", text);
  const std::vector<Url> urls = find_urls(t);
  std::map<int64_t, int64_t> link_end;
  for (const Url& u : urls) link_end[u.start] = u.end;
  const std::vector<uint32_t> cps = vove::to_u32(t);
  const vove::re::Regex& emoji = vove::re::compile(emoji_re());
  Weighted w;
  size_t i = 0;
  while (i < cps.size()) {
    auto l = link_end.find(int64_t(i));
    if (l != link_end.end()) {
      w.weighted += 23;
      // Jumps past the whole link, so emoji or wide characters inside it add nothing to its 23.
      i = size_t(l->second);
      continue;
    }
    const vove::re::Match m = emoji.match_at(cps, i);
    // An empty match would leave i where it is and the loop would not end.
    if (m.matched && m.end() > int64_t(i)) {
      w.weighted += 2;
      w.emoji += 1;
      i = size_t(m.end());
      continue;
    }
    const int wt = weight_of(cps[i]);
    w.weighted += wt;
    // Holds just the wide characters that were neither part of a link nor an emoji.
    if (wt == 2) w.double_weight_chars.push_back(vove::utf8(cps[i]));
    ++i;
  }
  for (const Url& u : urls) w.urls.push_back(u.text);
  return w;
}

// Bisects for the length of the prefix to show. Each probe weighs its prefix afresh, because the
// weight is not a plain sum over characters: a link turns into 23 once its ending is included. The
// prefix of length lo is either empty or has been weighed within the limit.
std::string visible_prefix(const std::string& text, int64_t limit) {
  const std::vector<uint32_t> cps = vove::to_u32(text);
  if (cps.empty()) return "";
  size_t lo = 0, hi = cps.size();
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo 4 and hi 5, rounding down would give 4 again and
    // lo would stay there.
    const size_t mid = (lo + hi + 1) / 2;
    if (weighted(vove::from_u32(cps, 0, mid)).weighted > limit)
      hi = mid - 1;
    else
      lo = mid;
  }
  return vove::from_u32(cps, 0, lo);
}

// Works on trimmed, normalized text, so blank space around the post costs nothing. The checks are
// added in a fixed order, and the em dash check appears only when there is a dash to report.
Val analyse(const std::string& text, bool premium) {
  const std::string t = vove::uni::normalize("NFC", vove::strip(text));
  const int64_t limit = premium ? 25000 : 280;
  const Weighted W = weighted(t);
  const int64_t w = W.weighted;
  // The first line that is not blank, stripped; the first-line and link checks below judge this
  // string.
  std::string first;
  for (const std::string& l : vove::splitlines(t))
    if (!vove::strip(l).empty()) {
      first = vove::strip(l);
      break;
    }
  const int64_t f = weighted(first).weighted;
  Val checks = Val::list();
  auto add = [&](const std::string& status, const std::string& check, const std::string& detail) {
    checks.l->push_back(xs::check(status, check, detail));
  };
  const std::string ws = std::to_string(w), ls = std::to_string(limit);
  // The limit is tested first, so the last branch is reached only with Premium, from 281 to
  // 25,000. A weight of 300 fails as "20 over" without Premium and is a warning with it.
  if (w > limit)
    add("FAIL", "LENGTH", ws + " / " + ls + ", " + std::to_string(w - limit) + " over. X will not let you post it.");
  else if (w <= 280)
    add("PASS", "LENGTH", ws + " / " + ls + ", " + std::to_string(limit - w) + " left");
  else
    add("WARN", "LENGTH",
        ws + " / " + ls + " (Premium long post). The timeline shows about the first 280, then \"Show more\". "
                          "Everything that matters goes above the fold.");
  // The thread label takes precedence over length. After it, a weight of 110 passes and 111 warns.
  if (vove::re::compile(LABEL_RE).search(vove::to_u32(first)).matched)
    add("WARN", "FIRST LINE", "opens on \"thread\". That is packaging, not a hook. Lead with the payoff.");
  else if (f < 111)
    add("PASS", "FIRST LINE", std::to_string(f) + " characters, reads in one glance");
  else
    add("WARN", "FIRST LINE",
        std::to_string(f) + " characters. It wraps to a third line on a phone before the point lands.");
  if (W.urls.empty()) {
    add("PASS", "LINKS", "none");
  } else {
    bool in_first = false;
    for (const std::string& u : W.urls) in_first = in_first || first.find(u) != std::string::npos;
    // A link in the first line raises the note to a warning.
    add(in_first ? "WARN" : "NOTE", "LINKS",
        std::to_string(W.urls.size()) + " link(s), 23 characters each. " +
            (in_first ? "One is in the first line, which hands the reader a way out before the post lands. " : "") +
            "X says it no longer down-ranks link posts (July 2026). An independent analysis in January 2026 still "
            "measured fewer views on them. Your own /x-audit will tell you which is true for you.");
  }
  const std::vector<std::string> tags = vove::re::compile(HASHTAG_RE).findall(t);
  if (tags.size() <= 1) {
    add("PASS", "HASHTAGS", std::to_string(tags.size()) + (tags.empty() ? "" : ": " + tags[0]));
  } else {
    std::vector<std::string> head(tags.begin(), tags.begin() + std::min<size_t>(5, tags.size()));
    add("WARN", "HASHTAGS",
        std::to_string(tags.size()) + ": " + vove::join(head, " ") +
            ". Each is a link out of your own post. Ovrenna, Dec 2024: the system doesn't need them anymore. Keep "
            "one, or none.");
  }
  const std::vector<std::string> mentions = vove::re::compile(MENTION_RE).findall(t);
  std::vector<std::string> late;
  // Mentions can be late only in a post above 280. The handle is looked up as text in the visible
  // part, so one repeated after the fold still counts as seen if it also stands before it.
  if (w > 280 && !mentions.empty()) {
    const std::string p = visible_prefix(t, 280);
    for (const std::string& m : mentions)
      if (p.find(m) == std::string::npos) late.push_back(m);
  }
  if (!late.empty())
    add("WARN", "MENTIONS",
        vove::join(late, " ") +
            " sits past character 280. X does not notify a mention that far into a long post. Move it up if you "
            "want them to see it.");
  else
    add("PASS", "MENTIONS", std::to_string(mentions.size()));
  if (vove::re::compile(BAIT_RE).search(vove::to_u32(t)).matched)
    add("WARN", "ENDING",
        "ends on reflex bait (\"Thoughts?\", \"RT if\"). Ask a question only this post could ask, or end on the "
        "last true sentence.");
  else
    add("PASS", "ENDING", "no reflex bait");
  int64_t dashes = 0;
  // Searches for the UTF-8 bytes of the em dash and steps over all three after each hit.
  for (size_t p = t.find("\xe2\x80\x94"); p != std::string::npos; p = t.find("\xe2\x80\x94", p + 3)) ++dashes;
  if (dashes > 0) add("WARN", "EM DASH", std::to_string(dashes) + ". Run it through /x-human before it goes anywhere.");
  // "fold" is null up to 280. Above that it holds the prefix that fits, with or without Premium,
  // and render() uses the null to choose its text and label.
  return vove::obj({{"weighted", Val((long long)w)},
                    {"limit", Val((long long)limit)},
                    {"fits", Val(w <= limit)},
                    {"urls", ig_caption::strs(W.urls)},
                    {"emoji", Val((long long)W.emoji)},
                    {"double_weight_chars", Val((long long)W.double_weight_chars.size())},
                    {"fold", w >= 281 ? Val(visible_prefix(t, 280)) : Val()},
                    {"checks", checks}});
}

// Draws the preview from the result of analyse(); the text itself is used only when there is no
// fold.
void render(const std::string& text, const Val& result, size_t width) {
  const int64_t w = vove::to_int(vove::get(result, "weighted")), limit = vove::to_int(vove::get(result, "limit"));
  const Val fold = vove::get(result, "fold");
  vove::print("");
  vove::print(vove::control_escape_text(w > limit ? "  WHAT FITS" : "  WHAT THE TIMELINE SHOWS"));
  // The two extra dashes cover the space on either side of each row.
  vove::print(vove::control_escape_text("  +" + std::string(width + 2, '-') + "+"));
  const std::vector<std::string> rows = ig_caption::box_rows(fold.is_none() ? vove::strip(text) : fold.s, width);
  for (size_t i = 0; i < rows.size() && i < 14; ++i) vove::print(vove::control_escape_text("  | " + vove::ljust(rows[i], width) + " |"));
  if (rows.size() > 14) vove::print(vove::control_escape_text("  | " + vove::ljust("...", width) + " |"));
  std::string label;
  if (w > limit)
    label = "cut here, " + std::to_string(w - limit) + " over";
  else if (!fold.is_none())
    label = "Show more";
  else
    label = std::to_string(w) + "/" + std::to_string(limit);
  // With width 52 and the label "120/280", 45 dashes plus the label and two spaces make 54, the
  // length of the top border. A label wider than the box gives no dashes instead of a negative
  // count turned into a huge size.
  const int64_t dashes = int64_t(width) - int64_t(vove::cplen(label));
  vove::print(vove::control_escape_text("  +" + std::string(size_t(std::max<int64_t>(0, dashes)), '-') + " " + label + " +"));
  std::vector<std::string> parts;
  const size_t urls = vove::iter(vove::get(result, "urls")).size();
  if (urls) parts.push_back(std::to_string(urls) + " link(s) at 23");
  const int64_t emoji = vove::to_int(vove::get(result, "emoji"));
  if (emoji) parts.push_back(std::to_string(emoji) + " emoji at 2");
  const int64_t dw = vove::to_int(vove::get(result, "double_weight_chars"));
  if (dw) parts.push_back(std::to_string(dw) + " other double-weight character(s)");
  if (!parts.empty()) vove::print(vove::control_escape_text("  counted as: " + vove::join(parts, ", ")));
  vove::print("");
  ig_caption::print_checks(vove::get(result, "checks"), 11);
  vove::print("");
}

// Exit status: 0 when the post fits, 1 when it is over the limit, 2 when there is nothing but
// white space.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "count";
  p.description = "Count and lint an X post the way X counts it.";
  master::input_arg(p, "file, or - for stdin");
  p.opt({"--premium"}).store_true().help = "use the 25,000 Premium limit";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);
  const std::string src = vove::S(a, "input");
  const std::string text = master::read_input(src);
  if (vove::strip(text).empty()) {
    vove::eprint("nothing to count");
    return 2;
  }
  const Val result = analyse(text, vove::B(a, "premium"));
  if (vove::B(a, "json")) {
    yt::print_json(result, 2);
  } else {
    render(text, result, 52);
  }
  return vove::B(result, "fits") ? 0 : 1;
}

}  // namespace vevazizov::x_count

VEVAZIZOV_REG(packtool_reg_397, "x-post/count", vevazizov::x_count::main);
