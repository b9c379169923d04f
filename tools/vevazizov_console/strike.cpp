// The circuit breaker of `state strike`: failed fixes are counted per
// problem line of STATE.md, and the third one stops the guessing.
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/state.h"

namespace vevazizov::console_state {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {

// Failed fixes are kept as list lines inside STATE.md, and this pattern is the one reader of them.
// strikes_of turns the lines into data for `state show --json`, while cmd_strike lists them,
// removes one, or raises its count. Each change is made by code point offsets on the text read at
// the start and written back together with a log line. The exit code carries the verdict: 1 once a
// problem has reached three strikes.
const vove::re::Regex& problem_re() {
  // Matches a line such as "- [PC hang] 2/3 strikes; last: tried a stub (stamp)". MULTILINE ties ^
  // and $ to each line. cmd_strike writes lines in this same format, so both must change together,
  // or recorded strikes would no longer be found.
  return vove::re::compile(R"(^- \[(?P<key>[^\]\n]+)\] (?P<n>\d+)/3 strikes?; last: (?P<note>.*)$)",
                           vove::re::MULTILINE);
}

}  // namespace

// Results come in file order. "last" holds the rest of the line, including the time stamp in
// brackets that cmd_strike adds.
Val strikes_of(const std::string& text) {
  Val out = Val::list();
  for (const vove::re::Match& m : problem_re().finditer(text))
    out.l->push_back(console_common::dict_of(
        {{"key", Val(m.group(1))}, {"strikes", Val(int_of(m.group(2)))}, {"last", Val(m.group(3))}}));
  return out;
}

int cmd_strike(const Val& args) {
  const std::string path = find_state(vove::S(args, "workspace"));
  const bool list = vove::B(args, "list");
  // The second argument is false for --list, which returns without writing anything.
  auto [lock, text] = read_state_for_update(path, !list);
  const auto& re = problem_re();
  if (list) {
    bool stop = false, any = false;
    for (const vove::re::Match& m : re.finditer(text)) {
      any = true;
      long long n = int_of(m.group(2));
      // One problem at three or more strikes makes the whole listing end with 1, so a script can
      // test for it.
      if (n >= 3) stop = true;
      console_common::say(cfmt("[%s] %lld/3  last: %s", m.group(1).c_str(), n, m.group(3).c_str()));
    }
    if (!any) vove::print("No open strikes.");
    return stop ? 1 : 0;
  }
  if (vove::S(args, "key").empty())
    throw InputError("name the problem: state strike \"PC 0x00123456 hang\" \"what you tried\"");
  const std::string name = join_ws(vove::S(args, "key"));
  // The pattern ends a key at the first closing bracket. A name that held one would be written but
  // not read back correctly.
  if (!name.empty() && name.find_first_of("[]") != std::string::npos)
    throw InputError("the problem name cannot contain [ or ]");
  vove::re::Match match;
  // The name must match exactly, capitals included; another spelling starts its own count.
  for (const vove::re::Match& m : re.finditer(text))
    if (m.group(1) == name) {
      match = m;
      break;
    }
  const auto cps = vove::to_u32(text);
  if (vove::B(args, "clear")) {
    if (!match.matched) {
      console_common::say("No strikes recorded for [" + name + "].");
      return 0;
    }
    check_editable(path);
    // Takes the line's newline along, so no blank line stays in the list. At the end of the text
    // there may be no newline to take.
    std::uint64_t end = std::uint64_t(match.end());
    if (end < cps.size()) ++end;
    text = vove::from_u32(cps, 0, std::uint64_t(match.start())) + vove::from_u32(cps, end);
    std::string note = vove::S(args, "note");
    text = add_log(text, "circuit breaker cleared for [" + name + "]: " + (note.empty() ? "fixed" : note));
    write_state(path, text);
    console_common::say("Cleared [" + name + "].");
    return 0;
  }
  long long previous = match.matched ? int_of(match.group(2)) : 0;
  long long count = previous + 1;
  std::string note = vove::S(args, "note");
  // The note is put on one line because the pattern reads "last" up to the line's end.
  note = join_ws(note.empty() ? "no note" : note);
  // The first strike gives "1/3 strike" and the second "2/3 strikes", since the plural depends on
  // the count before this one.
  const std::string line = cfmt("- [%s] %lld/3 strike%s; last: %s (%s)", name.c_str(), count,
                                previous != 0 ? "s" : "", note.c_str(), now_stamp().c_str());
  check_editable(path);
  // A known problem keeps its place in the file and has its line replaced; a new one is added to
  // the "Circuit breaker" section.
  if (match.matched) {
    text = vove::from_u32(cps, 0, std::uint64_t(match.start())) + line +
           vove::from_u32(cps, std::uint64_t(match.end()));
  } else {
    text = append_to_section(text, "Circuit breaker", line);
  }
  text = add_log(text, cfmt("strike %lld/3 on [%s]: %s", count, name.c_str(), note.c_str()));
  write_state(path, text);
  if (count == 1) {
    console_common::say("Strike 1 of 3 on [" + name + "].");
    return 0;
  }
  if (count == 2) {
    console_common::say(
        "Strike 2 of 3 on [" + name +
        "]. Before the next attempt, load the reference for this subsystem and re-read the original code. "
        "No third guess without new information.");
    return 0;
  }
  // Reached from the third strike on. The count is not capped, so a fourth failure prints "STRIKE
  // 4 of 3" and again ends with 1.
  console_common::say(cfmt("STRIKE %lld of 3 on [%s]: STOP. Do not guess again.", count, name.c_str()));
  vove::print("1. Re-read STATE.md and reference/guardrails.md (/rizadad-udizivu).");
  vove::print("2. Load the reference for this subsystem, read the original MIPS in Ghidra.");
  vove::print("3. A/B against PCSX2 if it is available: the first divergence is the bug.");
  vove::print("4. Still stuck: write the user one specific question with what you know and tried.");
  return 1;
}

}  // namespace vevazizov::console_state
