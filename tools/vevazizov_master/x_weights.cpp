// x-plan/weights: the action weights of X's published For You ranker, read
// live from its repository (with the date of the file's last commit), or from
// the snapshot kept here when the live file cannot be read.
#include <algorithm>
#include <cstdlib>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::x_weights {

using vove::PyErr;
using vove::Val;

// The program starts with the built-in table and replaces it only when a download gives at least
// one weight. Parsing reduces the Rust source to name and value pairs, using the same short names
// as the built-in table, so either source can feed the same output code. Two requests are made,
// one for the file and one for its latest commit, and only failure of the first, or an empty
// parse, brings back the built-in table. The result is printed either as JSON with all the weights
// or as a table of the labelled, non-zero ones.
const char* const REPO = "xai-org/x-algorithm";
const char* const PATH = "home-mixer/params/param.rs";
const char* const UA = "ZolvaWeights/1.0";
// Captures the name and the number of an f64 entry: param!(ReplyWeight, f64, "x", 5.0) gives
// "ReplyWeight" and "5.0". The number must be plain decimal digits right up to the closing
// bracket, so a value written as 1e3 is not picked up.
const char* const PARAM_RE =
    "param!\\(\\s*(\\w+)\\s*,\\s*f64\\s*,\\s*\"[^\"]+\"\\s*,\\s*(-?\\d+(?:\\.\\d+)?)\\s*\\)";
// Shown as the date of the SNAPSHOT values, so the two have to be changed together.
const char* const SNAPSHOT_DATE = "2026-09-29 (commit a707cc2)";

// Names must be in the form parse_params produces: a final "Weight" is removed, while a name
// ending in "WeightBoost" stays whole. The sign decides which half of the table a row goes to.
constexpr std::pair<const char*, double> SNAPSHOT[] = {{"Favorite", 0.5},
                                                       {"Reply", 5.0},
                                                       {"BidirectionalFollowReplyWeightBoost", 15.0},
                                                       {"Retweet", 1.0},
                                                       {"PhotoExpand", 0.05},
                                                       {"VideoOpen", 0.07},
                                                       {"Click", 0.3},
                                                       {"OpenLink", 0.2},
                                                       {"ProfileClick", 0.0},
                                                       {"Share", 2.0},
                                                       {"ShareViaDm", 5.0},
                                                       {"ShareViaCopyLink", 20.0},
                                                       {"Dwell", 0.05},
                                                       {"Quote", 5.0},
                                                       {"FollowAuthor", 4.0},
                                                       {"ContClickDwellTime", 0.4},
                                                       {"NotInterested", -47.52},
                                                       {"BlockAuthor", -31.2},
                                                       {"MuteAuthor", -58.8},
                                                       {"Report", -234.0},
                                                       {"NotDwelled", -0.02}};

// This list also acts as the filter for the printed table. A weight whose name is not here is left
// out by render but still appears in the JSON, so a new action needs an entry to be seen in both.
constexpr std::pair<const char*, const char*> LABELS[] = {
    {"Favorite", "like"},
    {"Reply", "reply"},
    {"BidirectionalFollowReplyWeightBoost", "+ added to a reply between mutuals"},
    {"Retweet", "repost"},
    {"PhotoExpand", "expand a photo"},
    {"VideoOpen", "open a video"},
    {"Click", "click into the post"},
    {"OpenLink", "open a link"},
    {"ProfileClick", "click the profile"},
    {"Share", "share (any)"},
    {"ShareViaDm", "share by DM"},
    {"ShareViaCopyLink", "share by copying the link"},
    {"Dwell", "stop and read (dwell)"},
    {"Quote", "quote"},
    {"FollowAuthor", "follow the author"},
    {"ContClickDwellTime", "time spent after clicking in"},
    {"NotInterested", "\"not interested\""},
    {"BlockAuthor", "block the author"},
    {"MuteAuthor", "mute the author"},
    {"Report", "report"},
    {"NotDwelled", "scroll straight past"}};

namespace {

// The three GitHub addresses are settings so that a mirror (or a test's
// stand-in) can serve them.
std::string setting(const char* name, const char* def) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset. The callers add the slash after the value,
  // so it should not end in one.
  return v && *v ? v : def;
}

std::string raw_url() {
  return setting("ZOLVA_GITHUB_RAW_URL", "https://raw.githubusercontent.com") + "/" + REPO + "/main/" + PATH;
}

// GitHub lists commits newest first, so one result filtered by path is the last change to that
// file.
std::string commits_url() {
  return setting("ZOLVA_GITHUB_API_URL", "https://api.github.com") + "/repos/" + REPO + "/commits?path=" + PATH +
         "&per_page=1";
}

// Returns null for an unknown name, so a caller has to test the result before using it as text.
const char* label_of(const std::string& name) {
  for (const auto& [k, words] : LABELS)
    if (k == name) return words;
  return nullptr;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a name
  // shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Failures in the request, the JSON or its shape all end as "unknown date", so a missing date does
// not cost the caller the weights it has already fetched.
std::string last_change() {
  try {
    const Val data = vove::loads(vevazizov::xs::url_get(commits_url(), UA, 15));
    if (!data.is_list() || data.l->empty()) return "unknown date";
    const Val first = (*data.l)[0];
    const Val date = vevazizov::ig::getitem(vevazizov::ig::getitem(vevazizov::ig::getitem(first, "commit"), "committer"), "date");
    const Val sha = vevazizov::ig::getitem(first, "sha");
    if (!date.is_str() || !sha.is_str()) return "unknown date";
    // The first 10 characters of an ISO timestamp are the day, and 7 characters of the hash are
    // the usual short form.
    return vove::cpslice(date.s, 0, 10) + " (commit " + vove::cpslice(sha.s, 0, 7) + ")";
  } catch (const std::exception&) {
    return "unknown date";
  }
}

// An error in the first request passes up to main. A body without usable entries does not throw
// here but returns an empty list, which main has to check.
std::pair<Weights, std::string> fetch() {
  const std::string body = vevazizov::xs::url_get(raw_url(), UA, 15);
  Weights w = parse_params(body);
  return {w, last_change()};
}

void render(const Weights& weights, const std::string& date, const std::string& source) {
  // Stands in when Favorite is missing or zero, so the division for the ratio column cannot be by
  // zero.
  double like = 0.5;
  for (const auto& [name, v] : weights)
    if (name == "Favorite" && v != 0) like = v;
  Weights up, down;
  for (const auto& [name, v] : weights) {
    // Zero weights are neither reward nor punishment and are dropped. Skipping unlabelled names
    // here is what lets the print loops below use label_of without a null test.
    if (!label_of(name) || v == 0) continue;
    (v > 0 ? up : down).push_back({name, v});
  }
  // Equal weights keep their incoming order, as with Reply, ShareViaDm and Quote, all 5 in the
  // snapshot.
  std::stable_sort(up.begin(), up.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Ascending order puts the heaviest penalty first: Report at -234 comes before MuteAuthor at
  // -58.8.
  std::stable_sort(down.begin(), down.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  vove::print("");
  vove::print(vove::control_escape_text("X FOR YOU RANKER  \xc2\xb7  action weights  \xc2\xb7  " + source + ", last changed " + date));
  vove::print(vove::control_escape_text(std::string(78, '=')));
  vove::print(vove::control_escape_text("REWARDED" + std::string(34, ' ') + "weight   vs a like"));
  // The last column is the weight divided by that of a like: Reply at 5 over Favorite at 0.5
  // prints 10.0x.
  for (const auto& [name, v] : up)
    vove::print(vove::control_escape_text("  " + vove::ljust(label_of(name), 40) + " " + vove::rjust(vove::fmt_g(v, 6), 7) + "   " +
                vove::rjust(vove::fmt_f(v / like, 1), 6) + "x"));
  vove::print("");
  vove::print("PUNISHED");
  for (const auto& [name, v] : down)
    vove::print(vove::control_escape_text("  " + vove::ljust(label_of(name), 40) + " " + vove::rjust(vove::fmt_g(v, 6), 7)));
  vove::print(vove::control_escape_text(std::string(78, '-')));
  vove::print("  These multiply the PREDICTED probability of each action for each viewer, not");
  vove::print("  counts. X's own comment in the file: reading the ratios as count equivalences");
  vove::print("  is \"incorrect\". Read the direction: write things people reply to, quote and");
  vove::print("  send to one person. Avoid what gets you muted or marked not interested.");
  vove::print(vove::control_escape_text("  Source: " + setting("ZOLVA_GITHUB_HOST", "github.com") + "/" + REPO + "/blob/main/" + PATH));
  vove::print("");
}

}  // namespace

// Updates in place or appends, so a name occurs once, keeps its first position and holds the last
// value given.
void wset(Weights& weights, const std::string& name, double value) {
  for (auto& [k, v] : weights)
    if (k == name) {
      v = value;
      return;
    }
  weights.push_back({name, value});
}

Weights parse_params(const std::string& body) {
  Weights w;
  for (const std::vector<std::string>& g : vove::re::compile(PARAM_RE, vove::re::DOTALL).findall_groups(body)) {
    std::string key;
    // Six is the length of "Weight", so "ReplyWeight" becomes "Reply". The two endings cannot both
    // match, and other f64 parameters are skipped.
    if (ends_with(g[0], "Weight"))
      key = g[0].substr(0, g[0].size() - 6);
    else if (ends_with(g[0], "WeightBoost"))
      key = g[0];
    else
      continue;
    wset(w, key, master::py_float(g[1]));
  }
  return w;
}

int main(const std::vector<std::string>& args) {
  vove::Parser parser;
  parser.prog = "weights";
  parser.description = "X's current published ranking weights.";
  parser.opt({"--json"}).store_true();
  parser.opt({"--offline"}).store_true();
  const Val a = vove::parse_args(parser, args);
  Weights weights(std::begin(SNAPSHOT), std::end(SNAPSHOT));
  std::string date = SNAPSHOT_DATE, source = "offline snapshot";
  if (!vove::B(a, "offline")) {
    try {
      auto [w, d] = fetch();
      // An empty parse is raised as an error so that it takes the same fallback path as a failed
      // download.
      if (w.empty()) throw PyErr("ValueError", "no weights parsed; the file format may have changed");
      // All three are assigned only after the check, so the output does not pair live weights with
      // the snapshot's date or source.
      weights = w, date = d, source = "live from GitHub";
    } catch (const std::exception& e) {
      // The fallback is a message, not a failure: the run goes on with the snapshot and still
      // returns 0.
      vove::eprint(std::string("could not read the live file (") + e.what() + "). Showing the snapshot instead.");
    }
  }
  if (vove::B(a, "json")) {
    Val w = Val::dict();
    // Unlike the table, this keeps zero and unlabelled weights.
    for (const auto& [name, v] : weights) w.d->set(name, Val(v));
    yt::print_json(yt::dict_of({{"source", source}, {"date", date}, {"weights", w}}), 2);
    return 0;
  }
  render(weights, date, source);
  return 0;
}

}  // namespace vevazizov::x_weights

VEVAZIZOV_REG(reg_weights, "x-plan/weights", vevazizov::x_weights::main);
