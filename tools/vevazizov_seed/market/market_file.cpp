// The market sizer's command line and seed/market.json.
#include <sys/stat.h>

#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/market/market.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_market {

// Turns a command line into one of six sizing commands and handles the JSON document they share.
// main builds the parser and hands the parsed arguments to a cmd_ function, while the helpers find
// the path, load or create the document and write it back. Every document that load returns has
// inputs, notes and currency keys, so later code can count on their presence but not on their
// types. A saving command has to keep the Update from load_for_update alive until save has
// returned, because the lock lives inside it.
const char* const NOTE = "Estimates from your inputs, not a forecast. Not investment advice.";

std::string path_of(const vove::Val& args) {
  std::string dir = vove::S(args, "dir");
  if (dir.empty()) dir = "seed";
  return seed::join_path(dir, "market.json");
}

vove::Val load(const std::string& path) {
  struct stat st;
  // A path that cannot be examined or is not a regular file is no error here: the caller gets a
  // fresh document with null levels and empty lists, so the first command in a new folder works.
  if (::stat(vove::locked_target(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return seed::obj({{"created_by", vove::Val("zave-direve")},
                      {"generated", vove::Val()},
                      {"method", vove::Val()},
                      {"tam", vove::Val()},
                      {"sam", vove::Val()},
                      {"som", vove::Val()},
                      {"currency", vove::Val("USD")},
                      {"inputs", vove::Val::list()},
                      {"notes", vove::Val::list()}});
  vove::Val doc;
  try {
    doc = vove::loads(vove::read_text(path));
  } catch (const vove::PyErr& e) {
    // Parse and decoding failures become a MarketError with code 2 that names the path; other
    // runtime errors pass through unchanged.
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw MarketError(path + " is not valid JSON: " + e.what(), 2);
  }
  // A top-level list or number is valid JSON but cannot hold the keys set below. This is thrown
  // outside the try, so it stays an AttributeError and does not become a MarketError.
  if (!doc.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(doc) + "' object has no attribute 'setdefault'");
  // Only absent keys are filled in. A key that is present keeps its value, even null.
  if (!doc.d->has("inputs")) doc.d->set("inputs", vove::Val::list());
  if (!doc.d->has("notes")) doc.d->set("notes", vove::Val::list());
  if (!doc.d->has("currency")) doc.d->set("currency", vove::Val("USD"));
  return doc;
}

Update load_for_update(const vove::Val& args, const std::string& path) {
  Update u;
  // Without --write the lock stays default-constructed and the read goes ahead unlocked. A refused
  // lock becomes a MarketError with code 1, unlike the code 2 used for bad input.
  if (vove::B(args, "write"))
    u.lock = vove::lock_for_update(
        path, true, [](const std::string& message) { throw MarketError(message, 1); }, "market.py command");
  u.doc = load(path);
  return u;
}

void save(const std::string& path, const vove::Val& document) {
  const size_t sep = path.find_last_of("/\\");
  // For a file directly under the root, sep is 0 and substr(0, sep) would be an empty folder name,
  // so the one separator character is kept. A bare file name needs no folder.
  if (sep != std::string::npos) vove::makedirs(sep == 0 ? path.substr(0, 1) : path.substr(0, sep));
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  // The plan and the deck read this file too: it is written whole beside
  // itself and renamed, so a failed write never leaves it short.
  vove::write_replace(path, vove::dumps(document, opts) + "\n");
}

// USD is used only when the key is absent or the document is not an object; a present value of
// another type is turned into text as it is.
std::string cur_of(const vove::Val& document) {
  if (document.is_dict())
    if (const vove::Val* c = document.d->get("currency")) return vove::pystr(*c);
  return "USD";
}

int64_t today_of(const vove::Val& args) {
  const vove::Val t = vove::get(args, "today");
  if (t.is_none() || (t.is_str() && t.s.empty())) return seed::today_days();
  const std::string text = vove::pystr(t);
  // One-digit months and days pass, and so does a day padded with a space, as in "2027-03- 5"; the
  // strip below removes that space before the conversion.
  const vove::re::Match m =
      vove::re::compile("^(\\d\\d\\d\\d)-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])$", 2)
          .match_at(vove::to_u32(text), 0, false, true);
  auto refuse = [&]() { return MarketError("--today wants YYYY-MM-DD, not " + vove::str_repr(text), 2); };
  if (!m.matched) throw refuse();
  const long long y = std::stoll(seed::ascii_digits(m.group(1))), mo = std::stoll(seed::ascii_digits(m.group(2))),
                  d = std::stoll(seed::ascii_digits(vove::strip(m.group(3))));
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The pattern has already limited mo to 1 through 12, which keeps mo - 1 inside DAYS. This
  // lookup runs before the range check below, so a looser pattern would let it read outside the
  // array.
  const int length = mo == 2 && leap ? 29 : DAYS[mo - 1];
  // The pattern knows nothing of month lengths: 2027-02-30 matches it, gets length 28 and is
  // refused here, as is the year 0000.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > length) throw refuse();
  return seed::make_day(y, mo, d);
}

// The document must be an object. Anything but an object under name, such as the null level of a
// fresh document, is replaced by a new empty one.
vove::Val sub_dict(vove::Val& document, const char* name) {
  const vove::Val v = vove::get(document, name);
  if (v.is_dict()) return v;
  vove::Val fresh = vove::Val::dict();
  document.d->set(name, fresh);
  return fresh;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "market.py";
  parser.description = "Market Sizer (zave-direve): TAM, SAM, SOM with sources.";
  parser.has_subcommand = true;
  // A command line without a subcommand gets past the parser, and run_command is left to deal with
  // it.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  // Returns the argument by reference so that a caller can go on to set its choices or type.
  auto opt = [](vove::Parser& p, const char* flag, bool required, const char* help = nullptr) -> vove::Arg& {
    vove::Arg& a = p.opt({flag});
    if (required) {
      a.required = true;
      a.required_set = true;
    }
    if (help) a.help = help;
    return a;
  };
  auto common = [](vove::Parser& p, bool writes) {
    p.opt({"--dir"}).help = "the seed folder (default ./seed)";
    p.opt({"--today"}).help = "YYYY-MM-DD for the date written (default: today)";
    p.opt({"--json"}).store_true();
    if (writes) p.opt({"--write"}).store_true().help = "save seed/market.json";
  };
  vove::Parser& td = parser.sub("top-down");
  td.help = "population x share x spend";
  opt(td, "--population", true);
  opt(td, "--population-name", false);
  opt(td, "--population-source", true);
  opt(td, "--share", true, "10%% or 0.1");
  opt(td, "--share-name", false);
  opt(td, "--share-source", true);
  opt(td, "--spend", true, "spend a year each");
  opt(td, "--spend-name", false);
  opt(td, "--spend-source", true);
  // som is not offered as a level because it has its own command, which sizes it as a share of
  // SAM.
  opt(td, "--level", false).choices = {"tam", "sam"};
  opt(td, "--currency", false);
  common(td, true);
  vove::Parser& bu = parser.sub("bottom-up");
  bu.help = "customers x purchases a year x price";
  opt(bu, "--customers", true);
  opt(bu, "--customers-name", false);
  opt(bu, "--customers-source", true);
  opt(bu, "--frequency", true, "purchases a year per customer");
  opt(bu, "--frequency-source", true);
  opt(bu, "--price", true);
  opt(bu, "--price-source", true);
  opt(bu, "--unit", false, "what one purchase is, e.g. \"walk\" (default \"purchase\")");
  opt(bu, "--level", false).choices = {"sam", "tam"};
  opt(bu, "--currency", false);
  common(bu, true);
  vove::Parser& som = parser.sub("som");
  som.help = "the share of SAM you can win in N years";
  opt(som, "--share", true);
  // This is the one option given a type; the amounts and shares have none set here, and the
  // commands have num and share to read them from text.
  opt(som, "--years", true).type = "int";
  opt(som, "--reason", true);
  common(som, true);
  vove::Parser& cite = parser.sub("cite");
  cite.help = "a sourced fact the plan quotes (not part of the math)";
  opt(cite, "--name", true);
  opt(cite, "--value", true);
  opt(cite, "--unit", false);
  opt(cite, "--source", true);
  common(cite, true);
  vove::Parser& show = parser.sub("show");
  show.help = "print seed/market.json with its checks";
  common(show, false);
  vove::Parser& check = parser.sub("check");
  check.help = "exit 1 if the numbers are out of order or unsourced";
  common(check, false);

  const vove::Val args = vove::parse_args(parser, argv);
  return seed::run_command<MarketError>(parser, args, "market.py: ", [&](const std::string& cmd) {
    if (cmd == "top-down") return cmd_top_down(args);
    if (cmd == "bottom-up") return cmd_bottom_up(args);
    if (cmd == "som") return cmd_som(args);
    if (cmd == "cite") return cmd_cite(args);
    if (cmd == "show") return cmd_show(args);
    // check is the fall-through, so a subcommand added to the parser without its own test above
    // would run cmd_check.
    return cmd_check(args);
  });
}

VEVAZIZOV_REG(market_reg, "zave-direve/market", main);

}  // namespace vevazizov::seed_market
