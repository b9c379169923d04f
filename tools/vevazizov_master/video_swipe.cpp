// master-virality/swipe and yt-viral/swipe: collected videos ranked by their
// multiple of their own channel's median views, each outlier named with the
// hook formula of its hook or title; a text report or JSON.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_swipe {

using vove::PyErr;
using vove::Val;

// Ranks collected videos by how far each beats the median views of its own channel, and names each
// outlier by the hook formula whose patterns fit its words best. main_with does the work for both
// tools and a Cfg holds what differs between them. It loads the formula library, reads the video
// list, groups it by channel, and scores each video in a group of four or more into an Out. The
// Outs at or above the threshold are sorted and go either to JSON or to report. Smaller groups are
// only listed as skipped.
struct Cfg {
  const char* doc;
  // Resolved through skill_file, so it is a path relative to the skill and not to the working
  // directory.
  std::string formula_file;
  // Turns on the handling that only one of the two tools has: the -h and --help words, dropping
  // entries whose views are null or an empty string, and preferring a video's hook to its title
  // for classification.
  bool collect_aware;
};

// One scored video. The Val members keep whatever type the input had, so a numeric channel id goes
// back into the JSON as a number and not as text.
struct Out {
  Val channel;
  Val title;
  Val url;
  // Either the integer 0, when the channel median is zero, or views divided by median, rounded to
  // two decimals when finite. Read it through multiple_of, which takes both kinds.
  Val multiple;
  int64_t views = 0;
  int64_t median = 0;
  std::string formula;
  Val hook;  // shown in place of a missing title
};

// A macro and not a function because NAME has to be a string literal: the compiler joins adjacent
// literals, which lets each tool append its own closing paragraph and still have a plain constant.
#define SWIPE_DOC_HEAD(NAME)                                                                                     \
  "swipe - rank collected videos by how far each beat its OWN channel, then name the formula.\n"                 \
  "\n"                                                                                                           \
  "    zolva-server tool " NAME " collected.json\n"                                                              \
  "    zolva-server tool " NAME " collected.json --min 2.0 --json\n"                                             \
  "\n"                                                                                                           \
  "Input is a list you collected - one object per video:\n"                                                      \
  "\n"                                                                                                           \
  "    [{\"channel\":\"Some Channel\",\"title\":\"...\",\"views\":412000,\"url\":\"...\",\"duration\":613}, ...]\n" \
  "\n"                                                                                                           \
  "Raw view counts rank channel size, not ideas. A 400k video on a 2M-subscriber channel is a normal\n"          \
  "Tuesday; a 400k video on a channel whose median is 30k is the thing worth studying. So every video\n"         \
  "is scored as a MULTIPLE OF ITS OWN CHANNEL'S MEDIAN, which needs at least four videos per channel\n"          \
  "to mean anything - the tool says so rather than quietly ranking on noise.\n"                                  \
  "\n"

const char* const DOC = SWIPE_DOC_HEAD("master-virality/swipe")
    "Input can be collect output. The formula comes from hook-formulas.json in this folder, matched\n"
    "against the HOOK when there is one, else the TITLE. It is a judgement\n"
    "about the words on screen, not a claim about why the video worked.\n";

// Scores each formula by how many of its patterns occur anywhere in the text, ignoring case; a
// pattern counts once however often it occurs. The highest score wins. With no formulas, or no
// pattern found, the answer is "Unclassified".
std::string classify(const std::vector<Val>& formulas, const Val& text) {
  if (formulas.empty()) return "Unclassified";
  int64_t best = 0;
  std::string name;
  for (const Val& f : formulas) {
    int64_t score = 0;
    for (const Val& pat : master::iterate(vove::get(f, "match"))) {
      const std::string& p = master::re_text(pat);
      if (vove::re::compile(p, vove::re::IGNORECASE).search(vove::to_u32(master::re_text(text))).matched) ++score;
    }
    if (score == 0) continue;
    const std::string n = vove::pystr(vove::get(f, "name"));
    // On equal scores the name that sorts later wins, so the order of the library does not decide.
    // If "Contrast" and "Question" both score 2, the result is "Question" either way round.
    if (score > best || (score == best && n > name)) best = score, name = n;
  }
  return best == 0 ? "Unclassified" : name;
}

// The display text of a channel or title cut to n code points. A collected
// post may carry a numeric channel id or no title at all: those show as their
// text form (nothing for a missing title) instead of ending the report.
std::string slice_str(const Val& v, long n) {
  if (v.is_str()) return vove::cpslice(v.s, 0, n);
  // A list is cut to its first n elements, not n characters, and then shown in its repr form.
  if (v.is_list()) {
    std::vector<Val> head(v.l->begin(), v.l->begin() + std::min<size_t>(size_t(std::max(n, 0L)), v.l->size()));
    return vove::repr(Val::list(head));
  }
  if (v.is_none()) return "";
  return vove::cpslice(vove::pystr(v), 0, n);
}

namespace {

double multiple_of(const Val& m) { return m.num(); }

// A text that is equal for two channel keys exactly when they are equal as
// dictionary keys (1, 1.0 and true are one channel), so that grouping a large
// list is one hash lookup per video instead of a walk over every channel.
std::string group_key(const Val& k) {
  // The leading letter keeps kinds apart: the text "1" becomes "s1" while the number 1 becomes
  // "i1", so they stay two channels.
  if (k.is_str()) return "s" + k.s;
  if (k.is_none()) return "n";
  // An integer that carries its digits as text is keyed by those digits, since k.i is not what
  // holds its value here.
  if (k.is_int() && !k.s.empty()) return "b" + k.s;
  const double d = k.num();
  // Whole floats below the limit fall through to the integer form, so 1.0 gives "i1" just like 1.
  // The limit of 9.2e18 lies just under the largest 64-bit integer, which keeps the cast below in
  // range; fractions, NaN and larger floats keep a float key.
  if (k.is_float() && !(std::trunc(d) == d && std::fabs(d) < 9.2e18)) return "f" + vove::float_repr(d);
  const long long i = k.is_float() ? (long long)d : (k.is_bool() ? (long long)k.b : (long long)k.i);
  return "i" + std::to_string(i);
}

void print_doc(const Cfg& cfg) {
  vove::out(vove::control_escape_text(cfg.doc));
  vove::out("\n");
}

// Prints the text form. It expects outliers already filtered and sorted, because it shows the
// first 25 as they come.
void report(size_t videos, size_t channels, double threshold, const std::vector<Out>& outliers,
            const std::vector<std::pair<Val, int64_t>>& thin) {
  auto item = [](const std::string& s) {
    vove::out(vove::control_escape_text(s));
    vove::out("\n");
  };
  item("\n  " + std::to_string(videos) + " videos across " + std::to_string(channels) + " channels, outliers at " +
       vove::float_repr(threshold) + "x or better\n");
  for (size_t i = 0; i < outliers.size() && i < 25; ++i) {
    const Out& o = outliers[i];
    item("    " + vove::rjust(vove::fmt_f(multiple_of(o.multiple), 2), 5) + "x  " +
         vove::rjust(vove::commas(std::to_string(o.views)), 9) + "  vs " +
         vove::rjust(vove::commas(std::to_string(o.median)), 9) + " median   " +
         vove::ljust(slice_str(o.channel, 22), 22) + " " +
         slice_str(o.title.is_none() && o.hook.is_str() ? o.hook : o.title, 52));
    item("            " + o.formula);
  }
  if (outliers.empty()) item("    nothing cleared the threshold - collect more per channel or lower --min");
  if (!thin.empty()) {
    item("\n  skipped " + std::to_string(thin.size()) +
         " channel(s) with under 4 videos collected - a median off one or");
    std::vector<std::string> named;
    // At most six thin channels are named, while the count printed above covers the whole list.
    for (size_t i = 0; i < thin.size() && i < 6; ++i)
      named.push_back(vove::pystr(thin[i].first) + " (" + std::to_string(thin[i].second) + ")");
    item("  two videos is not a median: " + vove::join(named, ", "));
  }
  if (!outliers.empty()) {
    std::vector<std::pair<std::string, int64_t>> tally;
    // Counts over all outliers, including those past the 25 shown, so the tally can add up to more
    // than the printed rows.
    for (const Out& o : outliers) {
      auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == o.formula; });
      if (it == tally.end())
        tally.emplace_back(o.formula, 1);
      else
        ++it->second;
    }
    // The tally was built in order of first appearance and the sort is stable, so formulas with
    // equal counts stay in the order of their best-ranked video.
    std::stable_sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    item("\n  formulas among the outliers");
    for (const auto& [name, count] : tally) item("    " + vove::rjust(std::to_string(count), 2) + "x  " + name);
  }
  item("");
}

}  // namespace

// Shared body of both tools. Returns 1 after printing the help text when no readable input path is
// given, otherwise 0; errors raised while loading or converting are not caught here.
int main_with(const std::vector<std::string>& args_in, const Cfg& cfg) {
  // The library loads before the arguments are looked at, so even a help request needs it to be
  // readable.
  const Val lib = vove::loads(vove::read_text_utf8(vevazizov::skill_file(cfg.formula_file)));
  const std::vector<Val> formulas = master::iterate(vove::get(lib, "hooks"));
  if (cfg.collect_aware)
    for (const std::string& a : args_in)
      if (a == "-h" || a == "--help") {
        print_doc(cfg);
        return 0;
      }
  const auto [args, json] = master::take_flag(args_in, "--json");
  const std::optional<std::string> min_arg = master::option_value(args, "--min");
  const double threshold = min_arg ? vove::to_float(Val(*min_arg)) : 1.5;
  const std::vector<std::string> positional = master::plain_words(args);
  struct stat st;
  // The empty test comes first because positional[0] does not exist without it.
  if (positional.empty() || ::stat(positional[0].c_str(), &st) != 0) {
    print_doc(cfg);
    return 1;
  }
  Val data = vove::loads(vove::read_text_utf8(positional[0]));
  // An object is accepted as well as a bare list; its "videos" entry is used, and an object
  // without one counts as an empty list.
  if (data.is_dict()) data = vove::get(data, "videos", Val::list());
  std::vector<Val> videos;
  for (const Val& item : master::iterate(data)) {
    if (cfg.collect_aware) {
      const vove::Dict& d = master::as_dict(item);
      const Val v = d.at("views");
      // Only null and empty-string views are dropped. A count of 0 is kept and pulls the channel
      // median down.
      if (v.is_none() || (v.is_str() && v.s.empty())) continue;
    }
    videos.push_back(item);
  }
  // groups keeps channels in order of first appearance, and where maps a channel's key to its
  // index in groups. The hash map alone would lose that order, which later settles ties in the
  // ranking.
  std::vector<std::pair<Val, std::vector<Val>>> groups;
  std::unordered_map<std::string, size_t> where;
  for (const Val& v : videos) {
    // The result is ignored; the call is here for its check on the entry's type.
    master::as_dict(v);
    // Videos with no channel entry share one group under "?", and are measured against each other.
    const Val key = vove::get(v, "channel", Val("?"));
    master::need_hashable(key);
    // groups.size() is the index the new group will get if the key is fresh. For a known key
    // emplace changes nothing and hands back the stored index.
    auto [it, fresh] = where.emplace(group_key(key), groups.size());
    if (fresh)
      groups.push_back({key, {v}});
    else
      groups[it->second].second.push_back(v);
  }
  std::vector<Out> all;
  std::vector<std::pair<Val, int64_t>> thin;
  for (const auto& [key, group] : groups) {
    // Null, zero or empty views count as 0, so such a video still takes part in the median.
    auto views_of = [](const Val& v) {
      const Val x = vove::get(v, "views");
      return vove::truthy(x) ? x : Val(0);
    };
    std::vector<double> vs;
    for (const Val& v : group) vs.push_back(vove::to_float(views_of(v)));
    std::sort(vs.begin(), vs.end());
    const size_t n = vs.size();
    // The middle value for an odd count, the mean of the two middle ones for an even count. Views
    // of 10000, 20000, 40000 and 410000 give (20000 + 40000) * 0.5 = 30000. A group has at least
    // one video, so the indexes exist.
    const double median = n % 2 ? vs[n / 2] : (vs[n / 2 - 1] + vs[n / 2]) * 0.5;
    if (n < 4) {
      thin.emplace_back(key, int64_t(n));
      continue;
    }
    for (const Val& v : group) {
      Out o;
      o.channel = key;
      o.title = vove::get(v, "title", Val(""));
      const double views = vove::to_float(views_of(v));
      // Guards the division. In a channel whose median is zero each video gets multiple 0, however
      // many views it has.
      if (median == 0) {
        o.multiple = Val(0);
      } else {
        const double q = views / median;
        // Rounding goes through text so that the stored number is the one shown, and it happens
        // before the threshold test: 1.496 becomes 1.5 and passes the default. With a median of
        // 30000, 410000 views give 13.67. Infinite or NaN quotients skip the text step.
        o.multiple = Val(std::isfinite(q) ? *vove::parse_float(vove::fmt_f(q, 2)) : q);
      }
      o.views = vove::to_int(views_of(v));
      // For display only; the multiple was computed from the median before this conversion.
      o.median = vove::to_int(Val(median));
      Val text = o.title;
      const Val hook = vove::get(v, "hook");
      o.hook = hook;
      if (cfg.collect_aware && vove::truthy(hook)) text = hook;
      // A collected post may have a hook and no title; name it by its hook
      // rather than failing on the missing title.
      if (text.is_none()) text = hook.is_str() ? hook : Val("");
      o.formula = classify(formulas, text);
      o.url = vove::get(v, "url", Val(""));
      all.push_back(std::move(o));
    }
  }
  std::vector<Out> outliers;
  for (const Out& o : all)
    if (multiple_of(o.multiple) >= threshold) outliers.push_back(o);
  // Stable, so equal multiples keep channel order of first appearance and, within a channel, input
  // order.
  std::stable_sort(outliers.begin(), outliers.end(),
                   [](const Out& a, const Out& b) { return multiple_of(a.multiple) > multiple_of(b.multiple); });
  if (json) {
    Val list = Val::list();
    for (const Out& o : outliers)
      list.l->push_back(vove::obj({{"channel", o.channel},
                                   {"title", o.title},
                                   {"views", Val((long long)o.views)},
                                   {"median", Val((long long)o.median)},
                                   {"multiple", o.multiple},
                                   {"formula", Val(o.formula)},
                                   {"url", o.url}}));
    Val skipped = Val::list();
    // Each skipped channel is a pair of its key and the number of videos it had.
    for (const auto& [k, c] : thin) skipped.l->push_back(Val::list({k, Val((long long)c)}));
    yt::print_json(vove::obj({{"outliers", list}, {"skipped_thin_channels", skipped}}), 1);
    return 0;
  }
  report(videos.size(), groups.size(), threshold, outliers, thin);
  return 0;
}

int main(const std::vector<std::string>& args) {
  static const Cfg cfg{DOC, "tools/hook-formulas.json", true};
  return main_with(args, cfg);
}

}  // namespace vevazizov::master_swipe

namespace vevazizov::yt_swipe {

const char* const DOC = SWIPE_DOC_HEAD("yt-viral/swipe")
    "The formula comes from skills/yt-script/hook-formulas.json, matched against the TITLE. It is a judgement\n"
    "about the words on screen, not a claim about why the video worked.\n";

int main(const std::vector<std::string>& args) {
  // This tool classifies by title, turning to the hook only when the title is null, and it keeps
  // entries without views as zeros.
  static const master_swipe::Cfg cfg{DOC, "../yt-script/hook-formulas.json", false};
  return master_swipe::main_with(args, cfg);
}

}  // namespace vevazizov::yt_swipe

// The tool name is also spelled in the SWIPE_DOC_HEAD call, so a rename has to change both places.
VEVAZIZOV_REG(reg_master_swipe, "master-virality/swipe", vevazizov::master_swipe::main);
VEVAZIZOV_REG(reg_yt_swipe, "yt-viral/swipe", vevazizov::yt_swipe::main);
