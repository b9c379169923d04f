// ig-caption/caption: an Instagram caption measured against the feed's cut
// and Instagram's caps (length, first line, concreteness, hashtags and where
// they sit, links, calls to action, emoji, search terms), with a drawing of
// what the feed shows.
#include <algorithm>
#include <set>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/textwrap.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::ig_caption {

using vove::Val;

// The captured group is the tag without the whitespace before it. A # in the middle of a word does
// not start a tag.
const char* const HASHTAG_RE = "(?:^|\\s)(#[A-Za-z0-9_]+)";
// Same shape as HASHTAG_RE, with the dot added because handles may contain one.
const char* const MENTION_RE = "(?:^|\\s)(@[A-Za-z0-9_.]+)";
// A bare domain counts only when it has one of the listed endings and a slash after it, so merely
// naming a site is not a link. The groups do not capture, so findall gives the whole match. Only
// lower case is written here; analyse compiles it with IGNORECASE.
const char* const LINK_RE = "https?://\\S+|\\bwww\\.\\S+|\\b[a-z0-9-]+\\.(?:com|co|io|net|org|ai|app)/\\S*";
// The class has no repeat sign, so every matching code point is a hit of its own, and a run of
// emoji raises the density by its full length.
constexpr const char* EMOJI_RE =
    "[\\U0001F300-\\U0001FAFF"
    "\xe2\x98\x80-\xe2\x9e\xbf\xe2\x86\x90-\xe2\x87\xbf\xef\xb8\x8f]";
// Entries are lower case and keep the #, the form a tag from HASHTAG_RE has once analyse lowers
// it.
constexpr auto FILLER_TAGS =
    vove::word_set({"#viral", "#fyp", "#explore", "#explorepage", "#foryou", "#foryoupage", "#trending", "#instagood",
                    "#love", "#follow", "#like4like", "#reels", "#reelsinstagram", "#viralreels", "#instadaily"});

// Pairs of pattern and label, built on the first call and then reused. A pattern counts once
// however often it matches, and labels reach the report in table order. Case is ignored through
// the inline (?i), because analyse compiles these without flags.
const std::vector<std::pair<std::string, std::string>>& asks() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"(?i)\\bcomment (?:the word |\\\")?[A-Z0-9]{2,}\\b", "comment a keyword"},
      {"(?i)\\b(?:dm|message) me\\b", "DM me"},
      {"(?i)\\bsave (?:this|it)\\b", "save this"},
      {"(?i)\\bshare (?:this|it)\\b", "share this"},
      {"(?i)\\bfollow (?:me|for)\\b", "follow"},
      {"(?i)\\blink in (?:my )?bio\\b", "link in bio"},
      {"(?i)\\b(?:swipe|tap) (?:through|left|right|for|to)\\b", "swipe or tap"},
      {"(?i)\\btell me\\b|\\bwhat would you\\b|\\bwhich one\\b", "answer a question"},
  };
  return table;
}

// Flattens whitespace before wrapping, as Python's textwrap does: tabs are expanded to 8-column
// stops and other line and page breaks become single spaces. Columns are counted in code points,
// not bytes, so accented text keeps its tab stops.
std::string munge(const std::string& text) {
  std::string out;
  size_t col = 0;
  for (uint32_t c : vove::to_u32(text)) {
    if (c == '\t') {
      // Distance to the next stop: a tab at column 3 gives 5 spaces, and one at column 8 gives a
      // full 8.
      const size_t n = 8 - col % 8;
      out.append(n, ' ');
      col += n;
    } else if (c == '\n' || c == '\r') {
      out += ' ';
      // A line break starts the column count again, so a following tab is measured from the new
      // line.
      col = 0;
    } else if (c == 0x0B || c == 0x0C) {
      out += ' ';
      ++col;
    } else {
      vove::append_utf8(out, c);
      ++col;
    }
  }
  return out;
}

Val strs(const std::vector<std::string>& list) { return vove::strlist(list); }

// Splits on newlines before wrapping, since munge would turn them into spaces and the caption's
// own line breaks would be lost from the drawing.
std::vector<std::string> box_rows(const std::string& text, size_t width) {
  std::vector<std::string> rows;
  for (const std::string& piece : vove::split(text, "\n")) {
    const std::vector<std::string> lines = vove::ap::tw::wrap(munge(piece), int(width));
    // Wrapping a blank line yields no lines at all, so an empty row stands in for it and the gap
    // between paragraphs stays visible.
    if (lines.empty())
      rows.emplace_back();
    else
      rows.insert(rows.end(), lines.begin(), lines.end());
  }
  return rows;
}

// The text is stripped first so that leading blanks do not use up the allowance. The cut is made
// by code points and can fall inside a word, but never inside a UTF-8 sequence.
std::string visible_window(const std::string& text, int64_t truncate_at) {
  const std::string t = vove::strip(text);
  if (int64_t(vove::cplen(t)) > truncate_at) return vove::cpslice(t, 0, truncate_at);
  return t;
}

// Measures the stripped caption once, then turns the measurements into checks in a fixed order and
// folds those into a verdict. The checks for concreteness and tag placement look at the visible
// window, the others at the whole caption or its first line; search terms are looked up in both.
Val analyse(const std::string& text, int64_t truncate_at, const std::vector<std::string>& keywords) {
  const std::string cap = vove::strip(text);
  const int64_t chars = int64_t(vove::cplen(cap));
  // With no newline, find gives npos and substr takes the whole caption as its first line.
  const std::string first = vove::strip(cap.substr(0, cap.find('\n')));
  const int64_t first_chars = int64_t(vove::cplen(first));
  const std::vector<std::string> tags = vove::re::compile(HASHTAG_RE).findall(cap);
  const std::vector<std::string> mentions = vove::re::compile(MENTION_RE).findall(cap);
  const std::vector<std::string> links = vove::re::compile(LINK_RE, vove::re::IGNORECASE).findall(cap);
  const int64_t emoji = int64_t(vove::re::compile(EMOJI_RE).findall(cap).size());
  const std::string window = visible_window(cap, truncate_at);
  std::vector<std::string> ask_labels;
  // Decoded once here because search takes code points and the loop runs every pattern over the
  // same caption.
  const std::vector<uint32_t> cap_cps = vove::to_u32(cap);
  for (const auto& [pattern, label] : asks())
    if (vove::re::compile(pattern).search(cap_cps).matched) ask_labels.push_back(label);
  std::vector<std::string> generic;
  for (const std::string& t : tags)
    if (FILLER_TAGS.count(vove::lower(t))) generic.push_back(t);
  // Blank entries, such as the gap in "tea,,coffee", are dropped. They would otherwise be found in
  // any text and count as present. With no keyword left, the SEARCH TERMS check is skipped.
  std::vector<std::string> kws;
  for (const std::string& k : keywords)
    if (!vove::strip(k).empty()) kws.push_back(vove::strip(k));

  Val checks = Val::list();
  auto add = [&](const std::string& check, const std::string& status, const std::string& detail) {
    checks.l->push_back(vove::obj({{"check", Val(check)}, {"status", Val(status)}, {"detail", Val(detail)}}));
  };
  const std::string n_s = std::to_string(chars);
  // Exactly 2200 passes; 2230 fails with "30 over the limit".
  if (chars > 2200)
    add("LENGTH", "FAIL", n_s + " / 2200 characters, " + std::to_string(chars - 2200) + " over the limit");
  else
    add("LENGTH", "PASS", n_s + " / 2200 characters");
  // The branches run from worst to mildest and the first match wins. Without the empty test, a
  // caption with no text would reach the last branch and pass with 0 characters.
  if (first.empty())
    add("FIRST LINE", "FAIL", "the caption opens on a blank line");
  else if (first[0] == '#' || first[0] == '@')
    add("FIRST LINE", "FAIL", "opens on a hashtag or a mention, which is the one position worth a sentence");
  else if (first_chars > truncate_at)
    add("FIRST LINE", "WARN",
        std::to_string(first_chars) + " characters, so it gets cut at " + std::to_string(truncate_at) +
            " mid-thought. Fine if the cut is a cliffhanger, bad if it is a subordinate clause");
  else
    add("FIRST LINE", "PASS", std::to_string(first_chars) + " characters, lands whole");
  // Only the window is searched, so a number further down the caption does not help this check.
  const size_t concrete = vove::re::compile(ig::CONCRETE_RE, vove::re::MULTILINE).findall(window).size();
  if (concrete == 0)
    add("HOOK IS CONCRETE", "WARN", "0 number(s) or name(s) in the visible window - nothing checkable before the tap");
  else
    add("HOOK IS CONCRETE", "PASS", std::to_string(concrete) + " number(s) or name(s) in the visible window");
  const size_t n = tags.size(), g = generic.size();
  // The order decides which message wins. Six tags fail even if none is generic, five with one
  // generic warn about the cap, and two with one generic warn and name it.
  if (n > 5) {
    add("HASHTAGS", "FAIL",
        std::to_string(n) + " tags, over Instagram's cap of 5. Tags past the fifth do not count and the block reads "
                            "as old");
  } else if (n == 5 && g >= 1) {
    add("HASHTAGS", "WARN", std::to_string(n) + " tags, at the cap, and " + std::to_string(g) +
                                " of them generic. Spend the five on topics");
  } else if (g >= 1) {
    // At most three generic tags are named, while the count in front of them covers all.
    std::vector<std::string> head(generic.begin(), generic.begin() + std::min<size_t>(3, g));
    add("HASHTAGS", "WARN", std::to_string(n) + " tags, " + std::to_string(g) + " of them generic (" +
                                vove::join(head, ", ") + "). Those describe nothing");
  } else {
    add("HASHTAGS", "PASS", std::to_string(n) + " tag(s)" + (n ? ": " + vove::join(tags, " ") : ""));
  }
  if (tags.empty()) {
    add("TAG PLACEMENT", "PASS", "no tags to place");
  } else {
    bool inside = false;
    const std::vector<uint32_t> wcps = vove::to_u32(window);
    for (const std::string& t : tags)
      if (vove::re::compile("(?:^|\\s)" + vove::re::escape(t) + "\\b").search(wcps).matched) {
        inside = true;
        break;
      }
    if (inside)
      add("TAG PLACEMENT", "WARN", "a hashtag is inside the visible window, spending feed space on a label");
    else
      add("TAG PLACEMENT", "PASS", "tags are below the fold");
  }
  if (links.empty())
    add("LINKS", "PASS", "no dead links in the body");
  else
    add("LINKS", "WARN",
        std::to_string(links.size()) +
            " link(s) in the caption, and captions are not clickable. Move it to the bio or the DM");
  // Exactly one kind of ask passes; none and several both warn. Asking for the same thing twice
  // still counts as one.
  if (ask_labels.size() == 1)
    add("ONE ASK", "PASS", "one call to action: " + ask_labels[0]);
  else if (ask_labels.empty())
    add("ONE ASK", "WARN", "no call to action. Decide what this post is for");
  else
    add("ONE ASK", "WARN", std::to_string(ask_labels.size()) + " asks (" + vove::join(ask_labels, ", ") +
                               "). Two asks is the same as none");
  // The floor of 1 avoids dividing by zero on an empty caption. Six emoji in 150 characters give
  // 4.0 and pass, since only more than 4.0 warns; seven give 4.7.
  const double density = double(100 * emoji) / double(std::max<int64_t>(chars, 1));
  const std::string e_detail = std::to_string(emoji) + " emoji, " + vove::fmt_f(density, 1) + " per 100 characters";
  if (density > 4.0)
    add("EMOJI", "WARN", e_detail + " - reads as decoration");
  else
    add("EMOJI", "PASS", e_detail);
  // Terms are matched as plain substrings with case ignored, so "art" is also found in "start".
  if (!kws.empty()) {
    const std::string lc = vove::lower(cap), lw = vove::lower(window);
    std::vector<std::string> missing;
    size_t present = 0, in_window = 0;
    for (const std::string& k : kws) {
      const std::string lk = vove::lower(k);
      if (lc.find(lk) != std::string::npos) {
        ++present;
        // Adds 1 or 0. The window is a part of the caption, so counting only among the present
        // terms misses none.
        in_window += lw.find(lk) != std::string::npos;
      } else {
        missing.push_back(k);
      }
    }
    std::string detail = std::to_string(present) + "/" + std::to_string(kws.size()) + " present";
    if (present) detail += ", " + std::to_string(in_window) + " in the visible window";
    if (!missing.empty()) detail += ". Missing: " + vove::join(missing, ", ");
    // All present passes, some missing warns, none present fails. With two of three found and one
    // of them early, the detail reads "2/3 present, 1 in the visible window" and then names the
    // missing one.
    add("SEARCH TERMS", missing.empty() ? "PASS" : (present ? "WARN" : "FAIL"), detail);
  }
  // The result does not depend on the order of the checks: a FAIL overwrites REVIEW, while a WARN
  // changes the verdict only while it is still READY, so it cannot soften a FIX.
  std::string verdict = "READY";
  for (const Val& c : *checks.l) {
    if (vove::S(c, "status") == "FAIL") verdict = "FIX";
    if (vove::S(c, "status") == "WARN" && verdict == "READY") verdict = "REVIEW";
  }
  // Both outputs read this record, and render looks fields up by these names, so renaming a key
  // means changing both.
  return vove::obj({{"characters", Val((long long)chars)},
                    {"limit", Val(2200)},
                    {"truncate_at", Val((long long)truncate_at)},
                    {"visible", Val(window)},
                    {"truncated", Val(chars > truncate_at)},
                    {"first_line_chars", Val((long long)first_chars)},
                    {"hashtags", strs(tags)},
                    {"mentions", strs(mentions)},
                    {"links", strs(links)},
                    {"emoji", Val((long long)emoji)},
                    {"asks", strs(ask_labels)},
                    {"checks", checks},
                    {"verdict", Val(verdict)}});
}

// The border is width + 2 to cover the space on each side of the text. width must be at least as
// long as the longer label, because the dash count further down is an unsigned subtraction.
void render_box(const std::string& text, bool truncated, size_t width) {
  vove::print("");
  vove::print("  WHAT THE FEED SHOWS");
  vove::print(vove::control_escape_text("  +" + std::string(width + 2, '-') + "+"));
  const std::vector<std::string> rows = box_rows(text, width);
  // The drawing stops after 8 rows, and anything beyond them is left out without a mark.
  for (size_t i = 0; i < rows.size() && i < 8; ++i) vove::print(vove::control_escape_text("  | " + vove::ljust(rows[i], width) + " |"));
  const std::string label = truncated ? "... more" : "(whole caption fits)";
  // The label sits in the border without changing its length: at width 52, "... more" leaves 44
  // dashes, and 44 + 1 + 8 + 1 is the same 54 as the top edge.
  vove::print(vove::control_escape_text("  +" + std::string(width - vove::cplen(label), '-') + " " + label + " +"));
}

void print_checks(const Val& checks, size_t width) {
  for (const Val& c : vove::iter(checks))
    vove::print(vove::control_escape_text("  " + vove::ljust(vove::S(c, "status"), 5) + " " + vove::ljust(vove::S(c, "check"), width) + " " +
                vove::S(c, "detail")));
}

void render(const Val& record) {
  const std::string dot = " \xc2\xb7 ";
  const std::string header = "CAPTION LINT " + dot + " " + std::to_string(vove::to_int(vove::get(record, "characters"))) +
                             " / " + std::to_string(vove::to_int(vove::get(record, "limit"))) + " chars " + dot + " " +
                             std::to_string(vove::iter(vove::get(record, "hashtags")).size()) + " hashtags " + dot +
                             " " + std::to_string(vove::iter(vove::get(record, "asks")).size()) + " ask(s)";
  // The rules grow with the header, so they are never shorter than the line they underline.
  const size_t r = std::max<size_t>(62, vove::cplen(header));
  vove::print("");
  vove::print(vove::control_escape_text(header));
  vove::print(vove::control_escape_text(std::string(r, '=')));
  render_box(vove::S(record, "visible"), vove::B(record, "truncated"), 52);
  vove::print("");
  // 17 columns hold the longest check name, HOOK IS CONCRETE, which has 16 characters.
  print_checks(vove::get(record, "checks"), 17);
  vove::print(vove::control_escape_text(std::string(r, '-')));
  vove::print(vove::control_escape_text("  VERDICT  " + vove::S(record, "verdict")));
  vove::print("");
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "caption";
  p.description = "Lint an Instagram caption.";
  master::input_arg(p, "caption file, or - for stdin");
  vove::Arg& tr = p.opt({"--truncate"}).def(125);
  tr.type = "int";
  tr.help = "characters shown before '... more' (default 125)";
  p.opt({"--keywords"}).def("").help = "comma-separated terms you want to be found for";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);
  const std::string src = vove::S(a, "input");
  const std::string text = master::read_input(src);
  const Val record = analyse(text, vove::to_int(vove::get(a, "truncate")), vove::split(vove::S(a, "keywords"), ","));
  if (vove::B(a, "json")) {
    yt::print_json(record, 2);
  } else {
    render(record);
  }
  // The exit code follows the verdict in both output modes: 0 only for READY, 1 for REVIEW and FIX
  // alike.
  return vove::S(record, "verdict") == "READY" ? 0 : 1;
}

}  // namespace vevazizov::ig_caption

VEVAZIZOV_REG(reg_ig_caption, "ig-caption/caption", vevazizov::ig_caption::main);
