// founder-consumer/panel: a simulated buyer panel in one folder. init deals
// the cards and stores the panel; save takes a model's reply as a buyer's
// answer; prompts writes the briefs of the buyers still to answer; check and
// status report how far the panel has got; tally sums the answers up into
// results.md and results.json.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::panel {

using vove::Val;

namespace {

// The strict reader every panel file goes through: invalid UTF-8 raises, a
// byte-order mark stays, CR and CR LF become LF.
Val read_json(const std::string& path) { return vove::loads(vove::read_text_utf8(path, false, false, false)); }

// True only for "no such file". Callers turn that case into a PanelError with advice and rethrow
// the others, such as a denied permission, unchanged.
bool missing_file(const vove::PyErr& e) {
  const auto* os = dynamic_cast<const vove::OSError*>(&e);
  return os && os->err == ENOENT;
}

// Draws a seed from 1 to 999999: the remainder runs from 0 to 999998 and 1 is added. init stores
// it in panel.json, so the same deal can be repeated.
long long urandom_seed() {
  unsigned char bytes[8] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    (void)got;
    ::close(fd);
  }
  uint64_t x = 0;
  for (unsigned char b : bytes) x = (x << 8) | b;
  return 1 + (long long)(x % 999999);
}

// The one place that fixes where an answer lives: id "b7" maps to answers/b7.json. check and save
// must agree on it.
std::string answer_path(const std::string& dir, const std::string& id) {
  return vove::path_join(vove::path_join(dir, "answers"), id + ".json");
}

bool is_member(const std::vector<Val>& members, const char* name) {
  for (const Val& m : members)
    if (m.is_str() && m.s == name) return true;
  return false;
}

// Gives standard input the same line ends as the files read above: "a\r\nb\rc" becomes "a\nb\nc".
// A CR LF pair yields one LF, not two.
std::string to_lf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The codes answer_problem accepts, compared exactly and in lower case. Their order here is the
// order its error message lists them in.
const std::vector<std::string>& reasons() {
  static const std::vector<std::string> codes = {"price",  "habit",  "need",   "trust", "quality",
                                                 "convenience", "timing", "values", "other"};
  return codes;
}

void write_json(const std::string& path, const Val& value) {
  const size_t sep = path.find_last_of("/\\");
  // The folder is "." for a bare name, "/" for a file directly under the root, and otherwise the
  // text before the last separator.
  const std::string folder = sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
  vove::makedirs(folder);
  vove::DumpOpts opts;
  opts.indent = 1;
  opts.ensure_ascii = true;
  vove::write_text(path, vove::dumps(value, opts) + "\n");
}

// Either file missing gives the same advice, since a panel needs both. Other read or parse errors
// pass through as they are.
std::pair<Val, Val> load_state(const std::string& dir) {
  try {
    Val state = read_json(vove::path_join(dir, "panel.json"));
    Val cards = read_json(vove::path_join(dir, "personas.json"));
    return {state, cards};
  } catch (const vove::PyErr& e) {
    if (missing_file(e)) throw PanelError("no panel in " + dir + ": run init first");
    throw;
  }
}

// Both inputs are read and the cards dealt before the first write, so a missing file, an empty
// pitch or a customer that deal refuses leaves the folder as it was.
Val init(const std::string& dir, const std::string& customer_path, const std::string& pitch_path, long long n,
         bool has_seed, long long seed) {
  Val customer;
  try {
    customer = read_json(customer_path);
  } catch (const vove::PyErr& e) {
    if (missing_file(e)) throw PanelError("no such file: " + customer_path);
    throw;
  }
  std::string pitch;
  try {
    pitch = vove::read_text_utf8(pitch_path, false, false, false);
  } catch (const vove::PyErr& e) {
    if (missing_file(e))
      throw PanelError("no such file: " + pitch_path + " (write the pitch first: what you sell, the price, where)");
    throw;
  }
  pitch = vove::strip(pitch);
  // Tested after stripping, so a pitch of white space alone is refused too.
  if (pitch.empty()) throw PanelError("the pitch is empty");
  if (!has_seed) seed = urandom_seed();
  const Val cards = deal(customer, n, seed);
  Val state = Val::dict();
  state.d->set("n", Val(n));
  // Stored whether it was given or drawn, so the panel records the seed its cards came from.
  state.d->set("seed", Val(seed));
  state.d->set("customer", customer);
  state.d->set("pitch", Val(pitch));
  write_json(vove::path_join(dir, "panel.json"), state);
  write_json(vove::path_join(dir, "personas.json"), cards);
  vove::makedirs(vove::path_join(dir, "briefs"));
  vove::makedirs(vove::path_join(dir, "answers"));
  return cards;
}

// The tests run from the outside in, and the first that fails is the answer: file, JSON, required
// keys, id, buys, reason code. check and save share it, so a reply that save accepts is one that
// check counts as valid.
std::string answer_problem(const std::string& path, const std::string& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  Val value;
  try {
    value = read_json(path);
  } catch (const vove::PyErr& e) {
    // Only bad JSON and bad UTF-8 become a problem text; other errors, such as a file that cannot
    // be read, are raised to the caller.
    if (e.type == "json.decoder.JSONDecodeError" || e.type == "UnicodeDecodeError") return "not valid JSON";
    throw;
  }
  const std::vector<Val> members = iter_of(value);
  for (const Val& m : members) hashable(m);
  std::vector<std::string> absent;
  // The names are in alphabetical order, so the message is as well: an object with only id and
  // buys gives "missing reason, reason_code". Extra keys are accepted.
  for (const char* name : {"buys", "id", "reason", "reason_code"})
    if (!is_member(members, name)) absent.emplace_back(name);
  if (!absent.empty()) return "missing " + vove::join(absent, ", ");
  const Val got = fget(value, "id", Val());
  // The id must be a string: the number 7 does not match a card called "7".
  if (!(got.is_str() && got.s == id)) return "id is " + vove::repr(got) + ", expected " + id;
  // A real JSON boolean is needed; 1 or "yes" is refused.
  if (!fget(value, "buys", Val()).is_bool()) return "'buys' must be true or false";
  const Val code = fget(value, "reason_code", Val());
  for (const std::string& r : reasons())
    if (code.is_str() && code.s == r) return "";
  return "reason_code " + vove::repr(code) + " is not one of " + vove::join(reasons(), ", ");
}

// Reports at most one problem for each card, in the order of the cards. The status command relies
// on this when it subtracts the problems from the cards.
std::vector<std::pair<std::string, std::string>> check(const std::string& dir) {
  const auto [state, cards] = load_state(dir);
  std::vector<std::pair<std::string, std::string>> problems;
  for (const Val& card : iter_of(cards)) {
    const std::string id = card_id(card);
    const std::string problem = answer_problem(answer_path(dir, id), id);
    if (!problem.empty()) problems.emplace_back(id, problem);
  }
  return problems;
}

std::string read_stdin_strict() {
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    // A read interrupted by a signal is tried again, so it does not cut the reply short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, size_t(n));
  }
  // Checked on the whole input, because a character may be split between two reads.
  if (const std::optional<std::string> bad = vove::utf8_decode_error(bytes)) throw vove::PyErr("UnicodeDecodeError", *bad);
  return to_lf(bytes);
}

// Reads the JSON value at the start of the text and ignores what follows it, as when a model adds
// a remark after its answer. Errors other than trailing data are rethrown.
Val raw_decode(const std::string& text) {
  try {
    return vove::loads(text);
  } catch (const vove::JSONDecodeError& e) {
    if (e.msg != "Extra data") throw;
    size_t bytes = 0;
    uint64_t cps = 0;
    // The error position counts characters while the text is indexed in bytes, so this walks one
    // character at a time, taking its continuation bytes along. For position 10, a prefix holding
    // one two-byte é is 11 bytes long.
    while (bytes < text.size() && cps < e.pos) {
      ++bytes;
      while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
      ++cps;
    }
    return vove::loads(text.substr(0, bytes));
  }
}

std::string save(const std::string& dir, const std::string& id, const std::string& reply) {
  const auto [state, cards] = load_state(dir);
  bool known = false;
  for (const Val& card : iter_of(cards)) {
    const Val cid = idx(card, "id");
    hashable(cid);
    if (cid.is_str() && cid.s == id) known = true;
  }
  // The id has to belong to a dealt card before it is used to build a file name.
  if (!known) throw PanelError("no buyer " + id + " on this panel");
  // Prose before the first brace is dropped here, and prose after the object in raw_decode. A
  // brace inside the leading prose would be taken for the start of the JSON.
  const size_t brace = reply.find('{');
  if (brace == std::string::npos) throw PanelError("no JSON object in the reply");
  Val value;
  try {
    value = raw_decode(reply.substr(brace));
  } catch (const vove::JSONDecodeError& e) {
    throw PanelError(std::string("the reply's JSON does not parse: ") + e.what());
  }
  // The reply is checked in a file of its own beside the answer and only then
  // put in the answer's place, so a rejected retry never costs an earlier
  // valid answer.
  const std::string path = answer_path(dir, id);
  // The process id keeps two saves running at once from sharing a trial file. Staying in the
  // answers folder lets the final step be a replacement within one directory.
  const std::string trial = vove::path_join(vove::path_join(dir, "answers"),
                                            "." + id + ".json.tmp-" + std::to_string(::getpid()));
  write_json(trial, value);
  const std::string problem = answer_problem(trial, id);
  if (!problem.empty()) {
    if (::unlink(trial.c_str()) != 0) throw vove::OSError(errno, trial);
    throw PanelError(id + "'s answer is not valid (" + problem + "); re-run its brief instead");
  }
  vove::os_replace(trial, path);
  return path;
}

// Returns 0 on success, 1 when check finds problems and 2 for a PanelError. Other exceptions are
// not caught here.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "panel";
  parser.description = "The buyer panel for founder-consumer. Standard library only, no network.";
  parser.opt({"--dir"}).def("founder/panel");
  parser.has_subcommand = true;
  parser.subcommand_required = true;
  parser.subcommand_dest = "cmd";
  vove::Parser& p_init = parser.sub("init");
  p_init.opt({"--customer"}).required = true;
  p_init.opt({"--pitch"}).required = true;
  p_init.opt({"--n"}).def(100).type = "int";
  p_init.opt({"--seed"}).type = "int";
  parser.sub("prompts").opt({"--wave"}).def(10).type = "int";
  parser.sub("check");
  parser.sub("save").pos("id");
  parser.sub("tally").opt({"--out"});
  parser.sub("status");
  const Val args = vove::parse_args(parser, argv);
  const std::string cmd = vove::S(args, "cmd");
  const std::string dir = vove::S(args, "dir");
  try {
    if (cmd == "init") {
      // Without --seed the 0 passed on is ignored, because has_seed is false and init draws its
      // own.
      const Val seed = vove::get(args, "seed");
      const Val cards = init(dir, vove::S(args, "customer"), vove::S(args, "pitch"), vove::get(args, "n").i,
                             !seed.is_none(), seed.is_none() ? 0 : seed.i);
      // init returns only the cards, so the state is read back to print the seed, which may have
      // been drawn.
      const auto [state, personas] = load_state(dir);
      vove::out(vove::control_escape_text("dealt " + std::to_string(pylen(cards)) + " buyers (seed " + vove::pystr(vove::get(state, "seed")) +
                ") into " + dir + ". Next: panel prompts\n"));
      return 0;
    }
    if (cmd == "prompts") {
      const long long wave = vove::get(args, "wave").i;
      // A size below 1 would write briefs and then fail, or report that
      // nothing is left to do; it is refused before anything is written.
      if (wave < 1) throw PanelError("--wave must be at least 1");
      const auto waves = write_briefs(dir, wave);
      // Counts buyers over the waves: 23 open briefs with --wave 10 make waves of 10, 10 and 3.
      size_t total = 0;
      for (const auto& w : waves) total += w.size();
      if (total == 0) {
        vove::out("every buyer has a valid answer. Next: panel tally\n");
        return 0;
      }
      vove::out(vove::control_escape_text(std::to_string(total) + " briefs in " + std::to_string(waves.size()) + " waves of up to " +
                std::to_string(wave) + ". Launch one wave at a time:\n"));
      for (size_t i = 0; i < waves.size(); ++i) {
        std::vector<std::string> parts;
        for (const auto& [id, path] : waves[i]) parts.push_back(id + "=" + path);
        vove::out(vove::control_escape_text("wave " + std::to_string(i + 1) + ": " + vove::join(parts, " ") + "\n"));
      }
      return 0;
    }
    if (cmd == "check") {
      const auto problems = check(dir);
      if (problems.empty()) vove::out("all answers present and valid\n");
      for (const auto& [id, problem] : problems) vove::out(vove::control_escape_text(id + ": " + problem + "\n"));
      return problems.empty() ? 0 : 1;
    }
    if (cmd == "save") {
      const std::string id = vove::S(args, "id");
      // The whole reply is read and checked as UTF-8 before save looks at the panel.
      const std::string reply = read_stdin_strict();
      vove::out(vove::control_escape_text("saved " + save(dir, id, reply) + "\n"));
      return 0;
    }
    if (cmd == "tally") {
      const Tally t = tally(dir);
      const std::string md = results_md(t);
      std::string out = vove::S(args, "out");
      // --out moves only the Markdown; results.json stays in the panel folder.
      if (out.empty()) out = vove::path_join(dir, "results.md");
      vove::write_text(out, md);
      write_json(vove::path_join(dir, "results.json"), tally_json(t));
      vove::out(vove::control_escape_text(std::to_string(t.buys) + " buy \xc2\xb7 " + std::to_string(t.passes) + " pass (" +
                vove::fmt_f(t.buy_rate * 100, 0) + "%). Wrote " + out + "\n"));
      return 0;
    }
    // status
    const auto [state, cards] = load_state(dir);
    const auto problems = check(dir);
    const int64_t n = pylen(cards);
    // With 100 cards and 7 problems this prints 93 answered and 7 to go. An invalid answer counts
    // as still to go, like a missing one.
    vove::out(vove::control_escape_text(std::to_string(n) + " buyers dealt (seed " + vove::pystr(idx(state, "seed")) + "), " +
              std::to_string(n - int64_t(problems.size())) + " answered, " + std::to_string(problems.size()) +
              " to go\n"));
    return 0;
  } catch (const PanelError& e) {
    vove::eprint(std::string("error: ") + e.what());
    return 2;
  }
}

}  // namespace vevazizov::founder::panel
