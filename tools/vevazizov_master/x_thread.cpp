// x-thread/thread: a draft cut into X posts that fit (paragraphs, then
// sentences, then words), optionally packed and numbered, and the thread's
// lints: length, fit, opening line, mid-sentence breaks, early links, the
// closing ask and posts that crowd the limit.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::x_thread {

using vove::Val;

// Control runs from main through build, lint and render, or JSON in place of render. The build
// step strips the draft, cuts it into pieces no wider than the working limit where words allow,
// joins short ones on request, and turns each into a Val holding its number, text, weight and
// split flag. Those Vals are all that lint and render see of the draft, so the key names are a
// contract between the three. Widths are weighted counts taken through wlen rather than byte
// lengths.
const char* const SEP_RE = "(?m)^\\s*-{3,}\\s*$";
// A sentence is a run without . ! ? or line breaks, then its end marks with any closing quotes or
// brackets, or the end of the line. So 'He said "go!" Then left' gives 'He said "go!"' and 'Then
// left'. It needs MULTILINE, which lets $ match at each line end, so that a heading without a full
// stop still counts as a sentence.
const char* const SENT_RE = "[^.!?\\n]+(?:[.!?]+[\"')\\]]*|$)\\s*";
const char* const ASK_RE =
    "(?i)\\?|\\b(?:follow|bookmark|repost|reply|comment|dm me|subscribe|join|grab|get the|link (?:is )?(?:below|in "
    "the reply)|try it|steal)\\b";

using Piece = std::pair<std::string, bool>;

namespace {

int64_t wlen(const std::string& t) { return x_count::weighted(t).weighted; }

}  // namespace

// Text in which the pattern finds nothing, such as "...", comes back whole as a single entry, so
// the result has at least one element.
std::vector<std::string> split_sentences(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& m : vove::re::compile(SENT_RE, vove::re::MULTILINE).findall(text)) {
    const std::string s = vove::strip(m);
    if (!s.empty()) out.push_back(s);
  }
  if (out.empty()) out.push_back(vove::strip(text));
  return out;
}

// Fills each run greedily with whitespace-separated words. A word is not cut: one wider than the
// limit becomes a run by itself, and the FITS check in lint then reports the post that holds it.
std::vector<std::string> split_words(const std::string& text, int64_t limit) {
  std::vector<std::string> out;
  std::string cur;
  for (const std::string& w : vove::split_ws(text)) {
    const std::string cand = vove::strip(cur + " " + w);
    if (wlen(cand) <= limit) {
      cur = cand;
    } else {
      if (!cur.empty()) out.push_back(cur);
      cur = w;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Packs whole sentences greedily into pieces and drops to words only for a sentence that is too
// wide alone. The flag in a Piece means that its text stops inside a sentence. A paragraph that
// fits is returned untouched, with its own line breaks, while a cut one is rebuilt with single
// spaces between sentences.
std::vector<Piece> fit(const std::string& paragraph, int64_t limit) {
  if (wlen(paragraph) <= limit) return {{paragraph, false}};
  std::vector<Piece> out;
  std::string cur;
  for (const std::string& s : split_sentences(paragraph)) {
    const std::string cand = vove::strip(cur + " " + s);
    if (wlen(cand) <= limit) {
      cur = cand;
      continue;
    }
    // The pending text must go out before the long sentence is handled, or the word runs would
    // overwrite it in cur.
    if (!cur.empty()) {
      out.emplace_back(cur, false);
      cur.clear();
    }
    if (wlen(s) <= limit) {
      cur = s;
    } else {
      const std::vector<std::string> runs = split_words(s, limit);
      // The last run ends the sentence, so it is not flagged and stays in cur to take more text.
      // With limit 10 and one unit per character, "aaaa bbbb cc. Hi." gives "aaaa bbbb" flagged
      // and then "cc. Hi." unflagged.
      for (size_t i = 0; i + 1 < runs.size(); ++i) out.emplace_back(runs[i], true);
      // back() needs at least one run. That holds because s is stripped text that was too wide, so
      // it contains a word.
      cur = runs.back();
    }
  }
  if (!cur.empty()) out.emplace_back(cur, false);
  return out;
}

std::vector<Val> build(const std::string& draft_in, int64_t limit, bool numbered, bool merge) {
  const std::string draft = vove::strip(draft_in);
  // The 7 leaves room for the counter added below: two line breaks plus up to five characters, as
  // in "10/12". With a limit of 280 the text itself may take 273.
  const int64_t lim = numbered ? limit - 7 : limit;
  // One line of three or more hyphens switches the whole draft to explicit cuts. Blank lines then
  // stay inside a post, though a section over the limit still goes through fit.
  const bool sep_mode = vove::re::compile(SEP_RE).search(vove::to_u32(draft)).matched;
  std::vector<std::string> paragraphs;
  for (const std::string& part : vove::re::compile(sep_mode ? SEP_RE : "\\n\\s*\\n").split(draft)) {
    const std::string s = vove::strip(part);
    if (!s.empty()) paragraphs.push_back(s);
  }
  std::vector<Piece> pieces;
  for (const std::string& p : paragraphs) {
    if (wlen(p) <= lim) {
      pieces.emplace_back(p, false);
    } else {
      const std::vector<Piece> f = fit(p, lim);
      pieces.insert(pieces.end(), f.begin(), f.end());
    }
  }
  // Packing is skipped in separator mode, since joining would undo the cuts marked in the draft.
  if (merge && !sep_mode) {
    std::vector<Piece> merged;
    for (const Piece& p : pieces) {
      // Only neighbours are joined, so order is kept, and a piece cut inside a sentence is not
      // joined on either side. With a limit of 280, paragraphs of 100, 120 and 90 become
      // 100+2+120=222 and then 90 alone, because 222+2+90=314.
      if (!merged.empty() && !merged.back().second && !p.second) {
        const std::string joined = merged.back().first + "\n\n" + p.first;
        if (wlen(joined) <= lim) {
          merged.back() = {joined, false};
          continue;
        }
      }
      merged.push_back(p);
    }
    pieces = std::move(merged);
  }
  std::vector<Val> posts;
  const size_t n = pieces.size();
  for (size_t i = 0; i < n; ++i) {
    std::string text = pieces[i].first;
    // The counter needs the final total, so it is added after packing. It is part of the text
    // before wlen runs, so the stored weight includes it.
    if (numbered) text += "\n\n" + std::to_string(i + 1) + "/" + std::to_string(n);
    posts.push_back(vove::obj({{"n", Val((long long)(i + 1))},
                               {"text", Val(text)},
                               {"weighted", Val((long long)wlen(text))},
                               {"split_mid_sentence", Val(pieces[i].second)}}));
  }
  return posts;
}

// Takes the full limit, not the one build reduced for numbering, because the stored weights
// already include the counter. FITS is the one check here that can give FAIL, which main turns
// into its exit code.
Val lint(const std::vector<Val>& posts, int64_t limit) {
  Val checks = Val::list();
  auto add = [&](const std::string& s, const std::string& c, const std::string& d) {
    checks.l->push_back(xs::check(s, c, d));
  };
  const size_t n = posts.size();
  const std::string ns = std::to_string(n), ls = std::to_string(limit);
  if (n <= 2)
    add("WARN", "LENGTH", ns + " post(s). That is a post, not a thread. Use /x-post, or a single long post if you have Premium.");
  else if (n <= 15)
    add("PASS", "LENGTH", ns + " posts");
  else
    add("WARN", "LENGTH",
        ns + " posts. Past about 15, fewer people reach the end than read post 2. Cut, or split it into two threads a "
             "week apart.");
  // Collects the "n" field of the matching posts, so messages name posts counted from 1 rather
  // than by index.
  auto numbers = [&](auto pred) {
    std::vector<int64_t> out;
    for (const Val& p : posts)
      if (pred(p)) out.push_back(vove::to_int(vove::get(p, "n")));
    return out;
  };
  const std::vector<int64_t> over = numbers([&](const Val& p) { return vove::to_int(vove::get(p, "weighted")) > limit; });
  if (!over.empty())
    add("FAIL", "FITS", "post(s) " + xs::int_list(over) + " are over " + ls + ". X will not post them.");
  else
    add("PASS", "FITS", "every post is " + ls + " or under");
  std::string opening;
  // A draft made only of separator lines yields no posts, so posts[0] is read only when there is
  // one.
  if (n) {
    const std::vector<std::string> lines = vove::splitlines(vove::S(posts[0], "text"));
    if (!lines.empty()) opening = vove::strip(lines[0]);
  }
  if (vove::re::compile(x_count::LABEL_RE).search(vove::to_u32(opening)).matched) {
    add("WARN", "POST 1",
        "opens on \"thread\". Post 1 is the only one most people read. Put the payoff in it and let X's own UI say it "
        "is a thread.");
  } else {
    const int64_t w = wlen(opening);
    // Only the first line of post 1 is measured, not the whole post: 110 passes and 111 warns.
    if (w < 111)
      add("PASS", "POST 1",
          "first line " + std::to_string(w) + " characters. Score it: python3 ../x-post/hookscore.py --hook \"...\"");
    else
      add("WARN", "POST 1", "first line is " + std::to_string(w) + " characters. It has to land in one glance.");
  }
  const std::vector<int64_t> breaks = numbers([](const Val& p) { return vove::B(p, "split_mid_sentence"); });
  if (!breaks.empty())
    add("WARN", "BREAKS",
        "post(s) " + xs::int_list(breaks) +
            " end mid-sentence because one sentence is longer than a post. Rewrite that sentence in two.");
  else
    add("PASS", "BREAKS", "every post ends on a sentence");
  std::vector<int64_t> linked;
  // Stops before the last post, where a link is accepted. A lone post counts as the last one.
  for (size_t i = 0; n >= 2 && i + 1 < n; ++i)
    if (!x_count::find_urls(vove::S(posts[i], "text")).empty()) linked.push_back(vove::to_int(vove::get(posts[i], "n")));
  if (!linked.empty())
    add("NOTE", "LINKS",
        "link(s) in post(s) " + xs::int_list(linked) +
            ". A link before the last post is an exit before the payoff. Move it to the end unless the link IS the "
            "point.");
  else
    add("PASS", "LINKS", "none before the last post");
  if (n && !vove::re::compile(ASK_RE).search(vove::to_u32(vove::S(posts.back(), "text"))).matched)
    add("NOTE", "LAST POST",
        "no ask. The last post is the one people screenshot and the one they act on: a recap, then one next step. "
        "One.");
  else
    add("PASS", "LAST POST", "has an ask");
  size_t k = 0;
  // Each comparison adds 0 or 1. At a limit of 280 the mark is 238, so a post of 239 counts and
  // one of 238 does not.
  for (const Val& p : posts) k += double(vove::to_int(vove::get(p, "weighted"))) > double(limit) * 0.85;
  // Both tests are strict on the share: 4 posts need 3 crowded ones (over 2.4), and 5 need 4 (over
  // 3.0).
  if (n >= 4 && double(k) > double(n) * 0.6)
    add("NOTE", "PACE",
        std::to_string(k) + " of " + ns +
            " posts are within 15% of the limit. Threads that get read to the end have short posts in them. One idea "
            "per post, then stop.");
  return checks;
}

void render(const std::vector<Val>& posts, const Val& checks) {
  int64_t total = 0;
  // Sums the stored weights, so the counters of a numbered thread are in the total.
  for (const Val& p : posts) total += vove::to_int(vove::get(p, "weighted"));
  const std::string n = std::to_string(posts.size());
  vove::print("");
  vove::print(vove::control_escape_text("THREAD  \xc2\xb7  " + n + " posts  \xc2\xb7  " + vove::commas(std::to_string(total)) + " weighted characters"));
  vove::print(vove::control_escape_text(std::string(62, '=')));
  for (const Val& p : posts) {
    vove::print("");
    vove::print(vove::control_escape_text("[" + vove::pystr(vove::get(p, "n")) + "/" + n + "]  " + vove::pystr(vove::get(p, "weighted")) + "/280" +
                (vove::B(p, "split_mid_sentence") ? "  ! split mid-sentence" : "")));
    vove::print(vove::control_escape_text(vove::S(p, "text")));
  }
  vove::print("");
  vove::print(vove::control_escape_text(std::string(62, '-')));
  ig_caption::print_checks(checks, 10);
  vove::print("");
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "thread";
  p.description = "Cut a draft into an X thread that fits.";
  master::input_arg(p, "file, or - for stdin");
  p.opt({"--number"}).store_true().help = "append i/n to each post";
  p.opt({"--pack"}).store_true().help = "merge short paragraphs into one post";
  p.opt({"--limit"}).def(280).type = "int";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);
  const std::string src = vove::S(a, "input");
  const std::string draft = master::read_input(src);
  // A blank draft ends here with code 2, apart from the 1 used for a failed check.
  if (vove::strip(draft).empty()) {
    vove::eprint("nothing to thread");
    return 2;
  }
  const int64_t limit = vove::to_int(vove::get(a, "limit"));
  const std::vector<Val> posts = build(draft, limit, vove::B(a, "number"), vove::B(a, "pack"));
  const Val checks = lint(posts, limit);
  if (vove::B(a, "json")) {
    yt::print_json(vove::obj({{"posts", Val::list(posts)}, {"checks", checks}}), 2);
  } else {
    render(posts, checks);
  }
  // Runs for both output forms, so a caller reading JSON gets the same exit code. WARN and NOTE
  // leave it at 0.
  for (const Val& c : *checks.l)
    if (vove::S(c, "status") == "FAIL") return 1;
  return 0;
}

}  // namespace vevazizov::x_thread

VEVAZIZOV_REG(reg_x_thread, "x-thread/thread", vevazizov::x_thread::main);
