// The pitch coach's command line, its question bank, and the drill and
// grade commands.
#include <sys/stat.h>

#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/coach/coach.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_coach {

namespace {

// A path that cannot be stat'ed gives false, so a missing file passes this test and is left for
// the read that follows to report.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The --dir option has no parser default, so a missing or empty value becomes "seed", relative to
// the working directory.
std::string folder_of(const vove::Val& args) {
  return vove::truthy(vove::get(args, "dir")) ? vove::S(args, "dir") : "seed";
}

}  // namespace

std::string bank_default() { return seed::abspath(vevazizov::skill_file("questions.json")); }

void write_file(const std::string& path, const std::string& text) { seed_plan::write_file(path, text); }

// There are three outcomes: the parsed value, none when the path is a directory or cannot be read,
// and a CoachError with code 2 when the text is not valid JSON. Callers rely on that split:
// context() turns none into an empty dict and carries on, while load_bank() and find_investor()
// treat it as an error.
vove::Val read_json(const std::string& path) {
  if (is_dir(path)) return vove::Val();
  std::string text;
  try {
    text = vove::read_text(path);
  } catch (const vove::OSError&) {
    return vove::Val();
  }
  try {
    return vove::loads(text);
  } catch (const vove::PyErr& e) {
    // Only parse and decoding errors are reworded with the path. A PyErr of another type goes on
    // unchanged.
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw CoachError(path + " is not valid JSON: " + e.what(), 2);
  }
}

// An empty "questions" value is rejected with the same message as a missing file, so cmd_drill and
// cmd_grade go on only with a bank that holds something under that key.
vove::Val load_bank(const std::string& path) {
  const vove::Val data = read_json(path);
  if (!vove::truthy(data) || !vove::truthy(vove::get(data, "questions")))
    throw CoachError("no question bank at " + path, 2);
  return data;
}

// The strict lookup, for fields a record must have: a missing key and a value that is not a dict
// both throw KeyError with the quoted key. get_or() is the tolerant counterpart.
vove::Val item(const vove::Val& d, const std::string& key) {
  if (d.is_dict())
    if (const vove::Val* v = d.d->get(key)) return *v;
  throw vove::PyErr("KeyError", vove::str_repr(key));
}

// Returns 0 after a drill was printed and 1 when pick() finds no question. Bad input leaves as an
// exception before anything is printed.
int cmd_drill(const vove::Val& args) {
  // The range is tested on the big integer before to_ll(), so a number too large for 64 bits gets
  // the same message as 0 or 51.
  const vove::BigInt nb = seed::int_of(vove::get(args, "n", vove::Val(10)));
  if (vove::cmp(nb, vove::BigInt(1LL)) < 0 || vove::cmp(nb, vove::BigInt(50LL)) > 0)
    throw CoachError("--n is 1 to 50", 2);
  const int64_t n = nb.to_ll();
  const std::string folder = folder_of(args);
  // The context comes before the bank, so a malformed seed file or an unknown investor is reported
  // ahead of a missing bank.
  const vove::Val ctx = context(folder, vove::S(args, "investor"), vove::S(args, "customers"), vove::S(args, "provider"));
  const vove::Val bank = load_bank(vove::S(args, "bank"));
  const std::vector<vove::Val> questions = pick(bank, ctx, n, vove::S(args, "category"), vove::get(args, "seed"));
  // This early return also skips --write, so an existing drill.md stays as it was when nothing
  // matches.
  if (questions.empty()) {
    vove::out("No questions to ask.\n");
    return 1;
  }
  const bool json = vove::B(args, "json");
  if (json) {
    vove::DumpOpts opts;
    opts.indent = 2;
    opts.ensure_ascii = false;
    opts.terminal = true;  // printed, with the user's questions
    vove::out(vove::dumps(seed::obj({{"questions", vove::Val::list(questions)}}), opts) + "\n");
  } else {
    size_t tailored = 0;
    for (const vove::Val& q : questions) tailored += vove::B(q, "tailored");
    std::string who;
    if (vove::truthy(vove::get(args, "investor"))) {
      // The firm is optional and prints as empty parentheses when absent. The name is read with
      // item(), so it must have been set by context().
      const vove::Val firm = vove::get(ctx, "inv_firm");
      who = " for " + vove::pystr(item(ctx, "inv_name")) + " (" + (vove::truthy(firm) ? vove::pystr(firm) : "") + ")";
    }
    vove::out(vove::control_escape_text("Pitch drill" + who + ": " + std::to_string(questions.size()) + " questions, " +
              std::to_string(tailored) + " tailored to your numbers\n"));
    for (size_t i = 0; i < questions.size(); ++i) {
      const vove::Val& q = questions[i];
      char num[24];
      // Two columns keep the list aligned over the allowed range of 1 to 50: " 9." sits above
      // "10.".
      std::snprintf(num, sizeof num, "%2zu", i + 1);
      vove::out(vove::control_escape_text(std::string(num) + ". [" + vove::S(q, "category") + "] " + vove::S(q, "q") + "\n"));
      vove::out(vove::control_escape_text("    They are checking: " + vove::pystr(vove::get(q, "tests")) + ". Strong: " +
                vove::pystr(vove::get(q, "strong")) + ".\n"));
      if (vove::truthy(vove::get(q, "hint"))) vove::out(vove::control_escape_text("    Your numbers: " + vove::pystr(vove::get(q, "hint")) + "\n"));
    }
    vove::out("Answer out loud in under 60 seconds, then: coach.py grade --answer \"...\" --question ID\n");
  }
  // Saving is independent of the output format. The closing "Wrote" line is held back under --json
  // so that standard output stays one JSON document.
  if (vove::B(args, "write")) {
    const std::string path = seed::join_path(seed::join_path(folder, "coach"), "drill.md");
    std::vector<std::string> lines = {"# Pitch drill", ""};
    for (size_t i = 0; i < questions.size(); ++i) {
      const vove::Val& q = questions[i];
      lines.push_back(std::to_string(i + 1) + ". **" + vove::S(q, "q") + "** (" + vove::S(q, "category") + ")");
      lines.push_back("   - Checking: " + vove::pystr(vove::get(q, "tests")));
      lines.push_back("   - Strong: " + vove::pystr(vove::get(q, "strong")));
      if (vove::truthy(vove::get(q, "hint"))) lines.push_back("   - Your numbers: " + vove::pystr(vove::get(q, "hint")));
    }
    write_file(path, vove::join(lines, "\n") + "\n");
    if (!json) vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
  }
  return 0;
}

// The exit status carries the verdict in both output formats: 0 when the answer passed, 1 when it
// did not. The question is only looked up and echoed; grade() sees the answer alone, so the
// question has no effect on the score.
int cmd_grade(const vove::Val& args) {
  std::string answer;
  // When both options are given, --file wins and --answer is ignored.
  if (vove::truthy(vove::get(args, "file"))) {
    const std::string path = vove::S(args, "file");
    if (is_dir(path)) throw CoachError("no file " + path, 2);
    try {
      answer = vove::read_text(path);
    } catch (const vove::PyErr&) {
      throw CoachError("no file " + path, 2);
    }
  } else {
    answer = vove::S(args, "answer");
  }
  const vove::Val result = grade(answer);
  vove::Val question;
  if (vove::truthy(vove::get(args, "question"))) {
    const std::string want = vove::S(args, "question");
    const vove::Val bank = load_bank(vove::S(args, "bank"));
    bool found = false;
    // The loop runs on after a match, so every record in the bank must have an "id" or item()
    // throws. With duplicate ids, the found flag keeps the first.
    for (const vove::Val& q : seed::items_of(item(bank, "questions"))) {
      const vove::Val id = item(q, "id");
      if (!found && id.is_str() && id.s == want) {
        question = q;
        found = true;
      }
    }
    if (!found) throw CoachError("no question " + vove::str_repr(want) + " in the bank", 2);
  }
  const bool passed = vove::B(result, "passed");
  if (vove::B(args, "json")) {
    // The grade's own keys go in first and "question" is added after them. It holds just the id,
    // or null when no --question was given.
    vove::Val doc = vove::Val::dict();
    for (const auto& [k, v] : result.d->items) doc.d->set(k, v);
    doc.d->set("question", question.is_none() ? vove::Val() : item(question, "id"));
    vove::DumpOpts opts;
    opts.indent = 2;
    vove::out(vove::dumps(doc, opts) + "\n");
    return passed ? 0 : 1;
  }
  if (!question.is_none()) {
    vove::out(vove::control_escape_text("Question " + vove::pystr(item(question, "id")) + ": " + vove::pystr(item(question, "q")) + "\n"));
    vove::out(vove::control_escape_text("  A strong answer has: " + vove::pystr(item(question, "strong")) + ".\n"));
  }
  vove::out(vove::control_escape_text("Score " + vove::pystr(vove::get(result, "score")) + "/100\n"));
  const vove::Val checks = vove::get(result, "checks");
  // The longest label, "answer first", has 12 characters, so padding to 13 starts all notes in the
  // same column.
  for (const vove::Val& c : *checks.l)
    vove::out(vove::control_escape_text(std::string("  [") + (vove::B(c, "ok") ? "x" : " ") + "] " + vove::ljust(vove::S(c, "check"), 13) + " " +
              vove::S(c, "note") + "\n"));
  vove::out(vove::control_escape_text(passed ? "Strong. Say it out loud twice more.\n" : "Fix the unchecked lines and try again.\n"));
  return passed ? 0 : 1;
}

int main(const std::vector<std::string>& argv) {
  // Declared before the parser and so destroyed after it, which keeps the pointer from c_str() in
  // hidden_bank valid for the parser's whole life.
  const std::string bank = bank_default();
  vove::Parser parser;
  parser.prog = "coach.py";
  parser.description = "Pitch Coach (veve-rizuv): hard questions, graded answers, the call plan.";
  parser.has_subcommand = true;
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  // These helpers return the Arg by reference so that a caller can set more on it, as --investor
  // of the agenda command does.
  auto text = [](vove::Parser& p, const char* flag, const char* help = nullptr) -> vove::Arg& {
    vove::Arg& a = p.opt({flag});
    if (help) a.help = help;
    return a;
  };
  auto integer = [](vove::Parser& p, const char* flag, vove::Val def, const char* help = nullptr) -> vove::Arg& {
    vove::Arg& a = p.opt({flag});
    a.type = "int";
    // A none default is not registered at all. That is how --seed stays unset unless the user
    // gives it, while --n and --minutes start from 10 and 20.
    if (!def.is_none()) a.def(def);
    if (help) a.help = help;
    return a;
  };
  // Added to drill and grade only, the two commands here that call load_bank().
  auto hidden_bank = [&](vove::Parser& p) {
    vove::Arg& a = p.opt({"--bank"});
    a.def(bank.c_str());
    a.hidden = true;
  };
  auto tail = [](vove::Parser& p) {
    p.opt({"--dir"}).help = "the seed folder (default ./seed)";
    p.opt({"--json"}).store_true();
  };
  vove::Parser& drill = parser.sub("drill");
  drill.help = "the hard questions, tailored";
  integer(drill, "--n", vove::Val(10));
  text(drill, "--category");
  integer(drill, "--seed", vove::Val(), "shuffle within each category, repeatably");
  text(drill, "--investor", "an id or name in seed/investors.json");
  text(drill, "--customers", "your customers in one word, e.g. \"owners\" (default \"users\")");
  text(drill, "--provider", "the supply side, e.g. \"walker\" (default: \"costs\")");
  hidden_bank(drill);
  drill.opt({"--write"}).store_true().help = "save seed/coach/drill.md";
  tail(drill);
  vove::Parser& grade_p = parser.sub("grade");
  grade_p.help = "grade a written answer";
  text(grade_p, "--answer");
  text(grade_p, "--file");
  text(grade_p, "--question", "a question id from the bank");
  hidden_bank(grade_p);
  tail(grade_p);
  vove::Parser& agenda = parser.sub("agenda");
  agenda.help = "a first-call plan for a booked investor";
  vove::Arg& inv = text(agenda, "--investor");
  inv.required = true;
  inv.required_set = true;
  integer(agenda, "--minutes", vove::Val(20));
  text(agenda, "--customers");
  text(agenda, "--provider");
  agenda.opt({"--write"}).store_true().help = "save seed/coach/agenda-<id>.md";
  tail(agenda);

  const vove::Val args = vove::parse_args(parser, argv);
  // The lambda names drill and grade and lets the rest fall through to agenda, so a new subcommand
  // needs its own test before the last return.
  return seed::run_command<CoachError>(parser, args, "coach.py: ", [&](const std::string& cmd) {
    if (cmd == "drill") return cmd_drill(args);
    if (cmd == "grade") return cmd_grade(args);
    return cmd_agenda(args);
  });
}

VEVAZIZOV_REG(coach_reg, "veve-rizuv/coach", main);

}  // namespace vevazizov::seed_coach
