// master-virality/title and yt-package/title: a video title, alone or with its
// thumbnail text, checked against YouTube's cut-offs and a handful of wording
// rules, scored out of 100; a file of titles is ranked.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "runtime/consttab.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_title {

using vove::Val;

// Entries must be lower case, because they are compared with the output of words.
constexpr auto VAGUE =
    vove::word_set({"amazing", "incredible", "insane", "crazy", "huge", "massive", "ultimate", "best", "powerful",
                    "secret", "revolutionary", "mindblowing", "epic", "perfect", "complete", "everything"});
// Serves two rules in check: whether a title opens with filler, and which words are ignored when
// the title is compared with the thumbnail.
constexpr auto STOP =
    vove::word_set({"the",  "a",    "an",  "of", "for", "to",   "in",   "on", "and", "or",   "is", "are",
                    "with", "your", "you", "my", "i",   "this", "that", "it", "how", "what", "why"});

// yt_title::main makes its own help text by replacing "master-virality/title" in this string, so
// the tool name has to keep that exact spelling here.
const char* const DOC =
    "title - lint a YouTube title and thumbnail pairing before you publish it.\n"
    "\n"
    "    zolva-server tool master-virality/title --title \"...\" --thumb \"AI RAN IT\"\n"
    "    zolva-server tool master-virality/title titles.txt            # one per line, ranked\n"
    "    zolva-server tool master-virality/title --title \"...\" --json\n"
    "\n"
    "The pairing is the unit, not the title. A title that repeats the thumbnail text wastes half the\n"
    "click surface, and that is the single most common mistake this checks for.\n"
    "\n"
    "Length: YouTube truncates around 60 characters on desktop search and around 40 on a mobile home\n"
    "feed. Both limits are reported because they are different failures - a desktop truncation loses the\n"
    "tail, a mobile one can lose the subject.\n";

// Each issue is a short code with its message. The score depends on how many issues and good
// points there are, not on which ones.
struct Row {
  std::string title;
  int64_t chars = 0;
  int64_t score = 0;
  std::vector<std::pair<std::string, std::string>> issues;
  std::vector<std::string> good;
};

// Lowers the case first, since the pattern lists no capitals. Apostrophes stay inside a word,
// while hyphens and letters outside a-z split it.
std::vector<std::string> words(const std::string& text) {
  return vove::re::compile("[a-z0-9']+").findall(vove::lower(text));
}

namespace {

// Digits and punctuation are neutral, but at least one capital is needed: "GPT-4" passes and
// "2024" does not. A single lower-case or title-case letter fails the token.
bool all_caps(const std::string& token) {
  bool upper = false;
  for (uint32_t c : vove::to_u32(token)) {
    if (vove::ucase::in(vove::ucase::LOWER, c) || vove::ucase::in(vove::ucase::TITLE, c)) return false;
    upper = upper || vove::ucase::in(vove::ucase::UPPER, c);
  }
  return upper;
}

}  // namespace

Row check(const std::string& title, const std::optional<std::string>& thumb) {
  Row r;
  r.title = vove::strip(title);
  // An alias of r.title and not a copy, so r.title must stay unchanged for the rest of the
  // function.
  const std::string& t = r.title;
  // Counts code points and not bytes, so accented letters do not make a title look longer.
  const int64_t n = int64_t(vove::cplen(t));
  r.chars = n;
  const std::string ns = std::to_string(n);
  if (n >= 101)
    r.issues.emplace_back("length", ns + " characters - YouTube's hard limit is 100");
  else if (n >= 61)
    r.issues.emplace_back("length", ns + " characters - desktop search cuts near 60");
  else
    r.good.push_back(ns + " characters, inside the 60-character desktop cut");
  // Separate from the length test above, so a title of 61 characters or more collects two issues,
  // and one of 41 to 60 gets a good point and an issue.
  if (n >= 41) {
    // Cuts at 40 characters, then backs up to the last space so the preview does not end in half a
    // word. Without a space the full 40 are shown.
    std::string piece = vove::cpslice(t, 0, 40);
    const size_t sp = piece.rfind(' ');
    if (sp != std::string::npos) piece = piece.substr(0, sp);
    r.issues.emplace_back("mobile", "a mobile feed shows about \"" + piece + "...\" - check the subject survives");
  }
  int64_t caps = 0;
  for (const std::string& tok : vove::split_ws(t))
    if (vove::cplen(tok) >= 3 && all_caps(tok)) ++caps;
  // Three or more capitalised words are an issue, one or two earn a good point, and none changes
  // nothing.
  if (caps >= 3)
    r.issues.emplace_back("shouting",
                          std::to_string(caps) + " all-caps words - two is the ceiling before it reads as spam");
  else if (caps >= 1)
    r.good.push_back(std::to_string(caps) + " all-caps word for emphasis");
  const std::vector<std::string> w = words(t);
  // A set, so a repeated word is named once and the message lists the words in alphabetical order.
  std::set<std::string> vague;
  for (const std::string& x : w)
    if (VAGUE.count(x)) vague.insert(x);
  if (!vague.empty())
    r.issues.emplace_back("vague", vove::join(std::vector<std::string>(vague.begin(), vague.end()), ", ") +
                                       " - swap for a number, a name or a date");
  const std::vector<std::string> figures = vove::re::compile("\\d[\\d,.]*%?").findall(t);
  if (figures.empty()) {
    r.issues.emplace_back("no-number", "no number, date or name - the most reliable single fix");
  } else {
    std::vector<std::string> head(figures.begin(), figures.begin() + std::min<size_t>(3, figures.size()));
    r.good.push_back("carries a concrete figure (" + vove::join(head, ", ") + ")");
  }
  if (!t.empty() && t.back() == '?') r.good.push_back("open question in the title");
  // Starts true and is cleared by the first real word. A title shorter than three words is judged
  // on what it has, and one that yields no words at all is reported as filler.
  bool filler = true;
  for (size_t i = 0; i < w.size() && i < 3; ++i) filler = filler && STOP.count(w[i]) > 0;
  if (filler) r.issues.emplace_back("front-load", "the first three words are all filler - move the subject forward");
  // An empty thumbnail text counts as none given, so it brings neither an issue nor a good point.
  if (thumb && !thumb->empty()) {
    // Filler is dropped from both sides so that a shared "the" is not a repeat. For the title "AI
    // ran my shop" and the thumbnail "AI RAN IT" the sets are {ai, ran, shop} and {ai, ran}, which
    // share "ai, ran".
    std::set<std::string> T, B;
    for (const std::string& x : w)
      if (!STOP.count(x)) T.insert(x);
    const std::vector<std::string> b = words(*thumb);
    for (const std::string& x : b)
      if (!STOP.count(x)) B.insert(x);
    std::vector<std::string> shared;
    for (const std::string& x : T)
      if (B.count(x)) shared.push_back(x);
    if (!shared.empty())
      r.issues.emplace_back("duplicate", "thumbnail repeats the title on " + vove::join(shared, ", ") +
                                             " - the thumbnail should say what the title does not");
    else
      r.good.push_back("thumbnail and title carry different words");
    // Counts b and not B: filler and repeated words take up room on the image too.
    if (b.size() >= 5)
      r.issues.emplace_back("thumb-length",
                            std::to_string(b.size()) + " words on the thumbnail - three is the ceiling at feed size");
  }
  // Each issue costs 14 and each good point adds 4, held within 0 to 100. A 50-character title
  // with a figure and no other finding has one issue and two good points: 100 - 14 + 8 = 94.
  const int64_t score = 100 - 14 * int64_t(r.issues.size()) + 4 * int64_t(r.good.size());
  r.score = std::max<int64_t>(0, std::min<int64_t>(100, score));
  return r;
}

void show(const Row& r) {
  vove::print("");
  vove::print(vove::control_escape_text("  \"" + r.title + "\""));
  vove::print(vove::control_escape_text("  " + std::to_string(r.chars) + " chars   score " + std::to_string(r.score) + "/100"));
  // Codes are padded to 12 characters so that the messages start in one column.
  for (const auto& [code, msg] : r.issues) vove::print(vove::control_escape_text("    x  " + vove::ljust(code, 12) + " " + msg));
  for (const std::string& g : r.good) vove::print(vove::control_escape_text("    ok              " + g));
}

// Shared by both tools. The is_master flag turns on the help options and the --cover alias; the
// doc argument is the usage text under the caller's own tool name.
int main_with(const std::vector<std::string>& args_in, bool is_master, const std::string& doc) {
  std::vector<std::string> args = args_in;
  auto has = [&](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  if (is_master && (has("-h") || has("--help"))) {
    vove::out(vove::control_escape_text(doc + "\n"));
    return 0;
  }
  // Renames the first --cover to --thumb before options are read, so the code below has just one
  // spelling to handle.
  if (is_master) {
    auto it = std::find(args.begin(), args.end(), "--cover");
    if (it != args.end()) *it = "--thumb";
  }
  const bool json = has("--json");
  // Removed after it was noted above, so that the flag cannot be mistaken for the file name in
  // args[0].
  args.erase(std::remove(args.begin(), args.end(), "--json"), args.end());
  const std::optional<std::string> thumb = master::option_value(args, "--thumb");
  std::vector<Row> rows;
  // A title on the command line takes precedence over a file of titles.
  if (const std::optional<std::string> title = master::option_value(args, "--title")) {
    rows.push_back(check(*title, thumb));
  } else {
    struct stat st;
    // Without a title or an existing path the usage text is printed and the result is 1, whereas
    // asking for help returns 0.
    if (args.empty() || ::stat(args[0].c_str(), &st) != 0) {
      vove::out(vove::control_escape_text(doc + "\n"));
      return 1;
    }
    // Blank lines are skipped, and the one thumbnail text, if given, is checked against each title
    // in the file.
    for (const std::string& line : vove::splitlines(vove::read_text_utf8(args[0])))
      if (!vove::strip(line).empty()) rows.push_back(check(line, thumb));
  }
  // Best score first. The stable sort keeps titles with equal scores in file order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.score > b.score; });
  if (json) {
    Val list = Val::list();
    for (const Row& r : rows) {
      Val issues = Val::list();
      // Each issue becomes a two-item array, code first and then message, so the order of issues
      // is kept.
      for (const auto& [code, msg] : r.issues) issues.l->push_back(Val::list({Val(code), Val(msg)}));
      list.l->push_back(vove::obj({{"title", Val(r.title)},
                                   {"chars", Val((long long)r.chars)},
                                   {"score", Val((long long)r.score)},
                                   {"issues", issues},
                                   {"good", vove::strlist(r.good)}}));
    }
    yt::print_json(list, 1, true);
    return 0;
  }
  for (const Row& r : rows) show(r);
  vove::print("");
  return 0;
}

int main(const std::vector<std::string>& args) { return main_with(args, true, DOC); }

}  // namespace vevazizov::master_title

namespace vevazizov::yt_title {

int main(const std::vector<std::string>& args) {
  // Static, so the replacement runs on the first call and the text is reused afterwards.
  static const std::string doc = vove::replace_all(master_title::DOC, "master-virality/title", "yt-package/title");
  return master_title::main_with(args, false, doc);
}

}  // namespace vevazizov::yt_title

namespace vevazizov::master_title {
VEVAZIZOV_REG(packtool_reg_112, "master-virality/title", vevazizov::master_title::main);
}
namespace vevazizov::yt_title {
VEVAZIZOV_REG(packtool_reg_59, "yt-package/title", vevazizov::yt_title::main);
}
