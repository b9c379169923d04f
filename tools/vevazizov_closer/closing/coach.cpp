// sales-coach/coach: what to say next on a sales call. It reads the call's
// captions, spots an objection, a buying signal or a question in what the
// other side says and prints a card with an answer filled from the user's own
// offer; it can follow a captions file while the call runs, show one card on
// demand and review a finished call. It writes nothing.
#include <algorithm>
#include <csignal>
#include <cmath>
#include <ctime>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closer_coach {

using closer::at;
using vove::Val;

// Turns caption lines into advice by way of parse_line, which splits speaker from words, and
// coach_line, which ignores the user's own lines and sorts the rest into objection, buying signal
// or question. listen applies that to a batch of lines; main calls it once for a finished file,
// while follow calls it on each newly added part. review uses the same parser and patterns but
// counts instead of advising. The objections and the offer are loaded once at the start of main
// and passed down read-only, so the one shared mutable state is the stop flag that the signal
// handler sets for follow.
const char* const LINE_RE = "^\\s*(?:\\[?\\d{1,2}:\\d{2}(?::\\d{2})?\\]?\\s*)?([^:]{1,40}):\\s*(.+?)\\s*$";
const char* const BUYING =
    "how soon|when (can|could) (we|you) start|what('s| is) (the )?next step|send (me )?(the|a) "
    "(contract|agreement|invoice)|how do (we|i) (get started|sign up|start)|sounds good|let'?s do it|i'?m in\\b|where "
    "do i sign|can we start";
// Either a closing question mark or an opening question word is enough, so "how does it work"
// counts even when the captions carry no punctuation.
const char* const QUESTION = "\\?\\s*$|^(how|what|when|where|why|who|can|could|do|does|is|are|will|would)\\b";
const char* const NEXT_STEP =
    "\\b(monday|tuesday|wednesday|thursday|friday|tomorrow|next "
    "week|send|invite|calendar|agreement|contract|proposal)\\b";

// One entry of objections.json: name is its key there, and pattern is the alternation built from
// its "hear" phrases. say may hold {key} slots, which stay unfilled until fill sees the offer.
struct Objection {
  std::string name, label, say, why, pattern;
};

struct Card {
  std::string line, title, say, why;
  Val speaker;
};

// talk is the user's share of the words as a whole percentage, and questions counts the user's
// own. objections and buying quote the other side in call order, with the objection's name first
// in each pair.
struct Review {
  std::int64_t talk = 0;
  std::int64_t questions = 0;
  std::vector<std::pair<std::string, std::string>> objections;
  std::vector<std::string> buying;
  bool next_step = false;
};

// Written inside a signal handler, hence volatile sig_atomic_t; the handler does nothing else, and
// follow polls the flag.
volatile std::sig_atomic_t g_stop = 0;

namespace {

void on_sigint(int) { g_stop = 1; }

bool rx(const std::string& pattern, const std::string& text) {
  return vove::re::compile(pattern, vove::re::IGNORECASE).search(vove::to_u32(text)).matched;
}

// The order of the entries is kept, and it matters: detect returns the first objection that
// matches. A missing "hear", "label", "say" or "why" fails in at() instead of yielding a
// half-empty card.
std::vector<Objection> load_objections() {
  const Val doc = vove::loads(vove::read_text(vevazizov::skill_file("objections.json"), false, false));
  // The skill's data file: anything but one object of objections is refused.
  if (!doc.is_dict()) throw vove::PyErr("TypeError", "objections.json must hold one object of objections");
  std::vector<Objection> out;
  for (const auto& [name, entry] : doc.d->items) {
    std::vector<std::string> phrases;
    // Phrases go in as regex source between word boundaries, so "cost" is heard in "what does it
    // cost" but not in "costume".
    for (const Val& phrase : closer::lst(at(entry, "hear"))) phrases.push_back("\\b" + closer::str_of(phrase) + "\\b");
    Objection o;
    o.name = name;
    o.label = vove::pystr(at(entry, "label"));
    o.say = closer::str_of(at(entry, "say"));
    o.why = vove::pystr(at(entry, "why"));
    o.pattern = vove::join(phrases, "|");
    out.push_back(o);
  }
  return out;
}

// load raises PipelineError when nothing exists at the path, so the check comes first: without a
// pipeline the coach still works, and fill shows placeholders. The file is not validated here.
Val offer_from(const std::string& path) {
  if (!vove::exists(path)) return Val::dict();
  return closer::g(closer::load(path), "me", Val::dict());
}

std::pair<Val, std::string> parse_line(const std::string& line) {
  // "[00:12:05] Dana: How much is it?" gives "Dana" and "How much is it?". The optional time
  // prefix is consumed first so that its colons are not taken for the one after the name. A line
  // that does not match comes back whole with a None speaker.
  const vove::re::Match m = vove::re::compile(LINE_RE).match_at(vove::to_u32(line), 0, false, false);
  if (!m.matched) return {Val(), vove::strip(line)};
  return {Val(vove::strip(m.group(1))), vove::strip(m.group(2))};
}

// "you" counts as the user whatever --me says. A line without a speaker is never the user's, so it
// is coached and counted as the other side's.
bool is_me(const Val& speaker, const std::string& me) {
  if (speaker.is_none() || (speaker.is_str() && speaker.s.empty())) return false;
  const std::string who = vove::lower(vove::pystr(speaker));
  return who == vove::lower(me) || who == "you";
}

std::string detect(const std::string& text, const std::vector<Objection>& objections) {
  for (const Objection& o : objections)
    if (rx(o.pattern, text)) return o.name;
  return "";
}

// The pointer aims into the caller's vector and is valid only while that vector lives unchanged;
// null means no such name.
const Objection* by_name(const std::vector<Objection>& objections, const std::string& name) {
  for (const Objection& o : objections)
    if (o.name == name) return &o;
  return nullptr;
}

// With next_step set to "a demo", "{next_step}" becomes "a demo"; when it is missing or empty the
// card reads "[your next step]", which tells the user what to fill in.
std::string fill(const std::string& tmpl, const Val& offer) {
  auto one = [&](const vove::re::Match& m) -> std::string {
    const std::string key = m.group(1);
    const Val v = closer::g(offer, key, Val());
    if (vove::truthy(v)) return vove::pystr(v);
    return "[your " + vove::replace_all(key, "_", " ") + "]";
  };
  return vove::re::compile("\\{(\\w+)\\}").sub_fn(one, tmpl);
}

// The order of the tests is the priority: an objection outranks a buying signal, which outranks a
// plain question. "How soon can we start?" fits both of the last two and must be answered as a
// buying signal. Nothing is returned for the user's own lines, empty text or small talk.
std::optional<Card> coach_line(const Val& speaker, const std::string& text, const std::string& me,
                               const std::vector<Objection>& objections, const Val& offer) {
  if (text.empty() || is_me(speaker, me)) return std::nullopt;
  Card c;
  c.line = text;
  c.speaker = speaker;
  const std::string name = detect(text, objections);
  if (!name.empty()) {
    // Not null here, since detect took the name from this same list.
    const Objection* o = by_name(objections, name);
    c.title = o->label;
    c.say = fill(o->say, offer);
    c.why = o->why;
  } else if (rx(BUYING, text)) {
    const Val next = closer::g(offer, "next_step", Val());
    c.title = "Buying signal";
    c.say = "Great. The next step is " + (vove::truthy(next) ? vove::pystr(next) : std::string("a short agreement")) +
            ". Want me to send that over today?";
    c.why = "They are asking how to buy. Stop selling and agree the next step.";
  } else if (rx(QUESTION, text)) {
    c.title = "They asked a question";
    c.say = "Answer it directly before you move on.";
    c.why = text;
  } else {
    return std::nullopt;
  }
  return c;
}

std::vector<Card> listen(const std::vector<std::string>& lines, const std::string& me,
                         const std::vector<Objection>& objections, const Val& offer) {
  std::vector<Card> cards;
  for (const std::string& line : lines) {
    const auto [speaker, text] = parse_line(line);
    if (std::optional<Card> c = coach_line(speaker, text, me, objections, offer)) cards.push_back(*c);
  }
  return cards;
}

std::string show(const Card& c) {
  const std::string rule(60, '-');
  const std::string who =
      c.speaker.is_none() || (c.speaker.is_str() && c.speaker.s.empty()) ? std::string("them") : vove::pystr(c.speaker);
  return rule + "\n" + c.title + "  (" + who + ": \"" + vove::cpslice(c.line, 0, 90) + "\")\nSay this next: " + c.say +
         "\n  " + c.why + "\n" + rule;
}

// Polls the file until Ctrl-C. The file need not exist yet, and captions already in it are coached
// on the first pass because pos starts at 0.
void follow(const std::string& path, const std::string& me, const std::vector<Objection>& objections,
            const Val& offer, double interval) {
  vove::print(vove::control_escape_text("Listening to " + path + ". Ctrl-C to stop."));
  vove::flush();
  // Cleared before the handler goes in, so a stop left from an earlier run cannot end this one at
  // once.
  g_stop = 0;
  struct sigaction act {}, old {};
  act.sa_handler = on_sigint;
  sigemptyset(&act.sa_mask);
  sigaction(SIGINT, &act, &old);
  std::size_t pos = 0;
  // An interval of 1.0 second gives 50,000,000 ns, a twentieth of the wait.
  const long slice_ns = long(interval / 20 * 1e9);
  while (!g_stop) {
    if (vove::exists(path)) {
      const std::string data = vove::read_text(path, false, true);
      std::string chunk;
      // pos is a byte offset into the raw data, so the chunk is cut first and decoded afterwards.
      if (pos < data.size()) chunk = data.substr(pos);
      pos = std::max(pos, data.size());
      for (const Card& c : listen(vove::splitlines(vove::decode_utf8_replace(chunk)), me, objections, offer)) {
        vove::print(vove::control_escape_text(show(c)));
        // Flushed card by card, because advice held in a buffer would arrive after its moment in
        // the call.
        vove::flush();
      }
    }
    // A signal landing between the test of g_stop and nanosleep would not cut that sleep short;
    // with twenty short slices it delays the stop by one slice at most, not a whole interval.
    for (int i = 0; i < 20 && !g_stop; ++i) {
      struct timespec pause = {slice_ns / 1000000000L, slice_ns % 1000000000L};
      nanosleep(&pause, nullptr);
    }
  }
  // Puts back the previous handling, so Ctrl-C works as before once listening ends.
  sigaction(SIGINT, &old, nullptr);
  vove::print("\nStopped listening.");
}

Review review(const std::vector<std::string>& lines, const std::string& me, const std::vector<Objection>& objections) {
  Review r;
  std::int64_t mine = 0, theirs = 0;
  for (const std::string& line : lines) {
    const auto [speaker, text] = parse_line(line);
    if (text.empty()) continue;
    const std::int64_t n = std::int64_t(vove::split_ws(text).size());
    if (is_me(speaker, me)) {
      mine += n;
      const std::string end = vove::rstrip(text);
      if (!end.empty() && end.back() == '?') ++r.questions;
    } else {
      theirs += n;
      const std::string name = detect(text, objections);
      // A line is filed once: one that raises an objection is not also listed as a buying signal.
      if (!name.empty())
        r.objections.emplace_back(name, text);
      else if (rx(BUYING, text))
        r.buying.push_back(text);
    }
  }
  // The 1 stands in for a call without words, which gives 0% instead of a division by zero.
  const std::int64_t total = mine + theirs ? mine + theirs : 1;
  // Halves go to the even neighbour: the default rounding mode.
  r.talk = std::int64_t(std::nearbyint(100.0 * double(mine) / double(total)));
  std::vector<std::string> said;
  const std::string me_lower = vove::lower(me);
  for (const std::string& line : lines) {
    const auto [speaker, text] = parse_line(line);
    const std::string who = speaker.is_none() ? std::string() : vove::lower(vove::pystr(speaker));
    if (who == me_lower || who == "you") said.push_back(text);
  }
  if (!said.empty()) {
    // Only the user's last three lines count, since a next step belongs at the end of the call:
    // with five lines, from is 2 and the third to fifth are searched.
    const std::size_t from = said.size() > 3 ? said.size() - 3 : 0;
    r.next_step = rx(NEXT_STEP, vove::join(std::vector<std::string>(said.begin() + from, said.end()), " "));
  }
  return r;
}

vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "coach.py", "Tells you what to say next on a sales call.").help = "for your offer (me)";
  vove::Parser& l = p.sub("listen");
  l.opt({"--captions"}).required = true;
  l.opt({"--me"}).def("You").help = "your name as it shows in the captions";
  l.opt({"--follow"}).store_true().help = "keep reading the captions file as it grows";
  p.sub("card").opt({"--objection"}).required = true;
  vove::Parser& r = p.sub("review");
  r.opt({"--captions"}).required = true;
  r.opt({"--me"}).def("You");
  return p;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  const std::vector<Objection> objections = load_objections();
  Val offer;
  // Only the store's own refusal becomes a message and exit code 1; other errors, such as a
  // malformed objections.json above, reach the caller.
  try {
    offer = offer_from(vove::S(a, "file"));
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  }
  if (cmd == "card") {
    const std::string name = vove::S(a, "objection");
    const Objection* o = by_name(objections, name);
    if (!o) {
      std::vector<std::string> names;
      for (const Objection& x : objections) names.push_back(x.name);
      vove::eprint(vove::control_escape("No objection " + name + ". Try: " + vove::join(names, ", ")));
      return 1;
    }
    vove::print(vove::control_escape_text(o->label + "\nSay this next: " + fill(o->say, offer) + "\n  " + o->why));
    return 0;
  }
  const std::string me = vove::S(a, "me");
  const std::string captions = vove::S(a, "captions");
  // The command is tested first because only listen defines --follow.
  if (cmd == "listen" && vove::B(a, "follow")) {
    follow(captions, me, objections, offer, 1.0);
    return 0;
  }
  const std::vector<std::string> lines = vove::splitlines(vove::read_text(captions, false, false));
  if (cmd == "listen") {
    const std::vector<Card> cards = listen(lines, me, objections, offer);
    for (const Card& c : cards) vove::print(vove::control_escape_text(show(c)));
    if (cards.empty()) vove::print("Nothing to coach yet.");
    return 0;
  }
  // Only review is left here, as card and listen have returned.
  const Review r = review(lines, me, objections);
  vove::print("You talked " + std::to_string(r.talk) + "% of the time" + (r.talk >= 51 ? " (aim for under 50%)" : "") +
              ".");
  vove::print("You asked " + std::to_string(r.questions) + " questions.");
  for (const auto& [name, text] : r.objections) vove::print(vove::control_escape_text("Objection (" + name + "): " + text));
  for (const std::string& text : r.buying) vove::print(vove::control_escape_text("Buying signal: " + text));
  vove::print(std::string("Next step agreed: ") + (r.next_step ? "yes" : "NO. Send a recap with one clear next step."));
  return 0;
}

}  // namespace vevazizov::closer_coach

VEVAZIZOV_REG(reg_coach, "sales-coach/coach", vevazizov::closer_coach::main);
