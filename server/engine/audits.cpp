// The audits of a final answer: before the run loop accepts a report it
// checks for four weak endings (a status answered without looking, a claim
// of completeness that nothing run proves, work left for later, placeholders
// left in written files) and, when one is found, sends the model back to
// work with a message that says what to do.
//
// The patterns run on PCRE2 with its backtracking limits rather than
// std::regex: reports and written files are model text of any length, and
// libstdc++'s engine recurses once per byte, so a long fenced sample or one
// long line would overflow the run thread's stack and end the server.
#include <array>
#include <memory>

#include "server/base/base.h"
#include "server/engine/replies.h"
#include "server/ide/search.h"

namespace eng {

namespace {

const char* const kPatterns[12] = {
    // 0: a question about the state of the work, in the job's text
    R"RX(\b(is|are|was|were|does|do|did|has|have)\b[^?\n]{0,80}\b(complete|completed|finished|done|ready|working|work|works|perfect|bug[- ]?free|production[- ]?ready|missing|broken|implemented)\b|\bhow (complete|far along|much is left|close)\b|\bwhat('s| is| remains)? ?(left|missing|not done|unfinished|remaining)\b|\b(audit|assess|evaluate|status of|progress of|completeness)\b|\bbe honest\b|\bhonest(ly)? (answer|assessment|opinion)\b)RX",
    // 1: a strong claim that the work is complete
    R"RX(\b100\s?%|\b(fully|completely|totally|entirely) (complete|completed|done|finished|implemented|functional|working|ready)\b|\b(nothing|no (work|features?|tasks?|items?)) (is |are )?(left|missing|remaining)\b|\bproduction[- ]ready\b|\bbug[- ]free\b|\b(everything|all (features|requirements|tasks|parts)) (is |are )?(done|complete|completed|working|implemented|finished)\b|\bworks perfectly\b|\bperfect(ly)? (working|complete)\b)RX",
    // 2: a hedge or negation that softens a claim (also with a typographic apostrophe)
    R"RX(\b(not|never|far from|except|but|however|almost|nearly|mostly|partly|partially|once|after|when|if|until|unless|would|will be|should be)\b|n't\b|n\xE2\x80\x99t\b)RX",
    // 3: work deferred to later, or an offer to continue
    R"RX(\b(would you like me to|do you want me to|shall i\b|should i (continue|proceed|go ahead|also)|let me know if you('d| would)? (like|want)|if you('d| would) like,? i (can|could|will)|i can (also )?(continue|implement|add|finish|build|do) (the rest|the remaining|the other|this|that|it|them)\b[^.\n]{0,40}\b(next|later|if you|in a follow[- ]?up)|in a (future|next|follow[- ]?up|later) (step|iteration|session|pass|run|update)|left as an exercise|for (brevity|now|simplicity),? (i|we)('ve| have)? (only|skipped|left|omitted|stubbed)|(remaining|next) steps? (for you|you can take)|you (can|could|may) (now )?(implement|add|finish|complete) the (rest|remaining)))RX",
    // 4: something only the user can supply or decide
    R"RX(\b(api key|token|credential|account|password|sign[- ]?in|log[- ]?in|billing|payment|hardware|device|physical|permission|access|admin|sudo|your (decision|choice|approval)|only you|cannot (be done|run) here|not available (here|in this)|no (sdk|network|internet))\b)RX",
    // 5: a placeholder or stub marker in a written line
    R"RX((//|#|/\*|<!--|--|;)\s*(TODO|FIXME|XXX|HACK)\b|\bnot (yet )?implemented\b|\bimplement (this|me|later)\b|lorem ipsum|(//|#|/\*)\s*\.\.\.\s*(rest|existing|more|remaining|other|same)\b|\b(stub|dummy|fake|mock(ed)?) (data|implementation|response|value)s?\b|\bplaceholder\b)RX",
    // 6: "placeholder" as an interface attribute, style or property
    R"RX(placeholder\s*[=:]|::?-?(webkit-|moz-)?(input-)?placeholder|placeholder-|-placeholder|placeholder(Text|Color)|\.placeholder\b|placeholder\s*\(|['"`]placeholder['"`])RX",
    // 7: a request to assess, audit or judge honestly
    R"RX(\b(audit|assess|evaluate|be honest|honest(ly)? (answer|assessment|opinion)|status of|progress of|completeness)\b)RX",
    // 8: a request to change or build something
    R"RX(\b(fix|build|implement|add|make|create|finish it|finish the|write|update|refactor|change|improve|port|migrate|deploy|install|set up|setup)\b)RX",
    // 9: a job that begins with a question word
    R"RX(^\s*(is|are|was|were|does|do|did|has|have|how|what)\b)RX",
    // 10: a status that admits partial work
    R"RX(partial|incomplete|in[_ -]?progress|unfinished)RX",
    // 11: the path of a document or of test code
    R"RX(\.(md|txt|rst)$|(^|/)(test|tests|__tests__|spec|fixtures?|mocks?)/)RX",
};

const std::array<EcmaRegex, 12>& compiled() {
  static const std::array<EcmaRegex, 12> all = [] {
    std::array<EcmaRegex, 12> out;
    for (int i = 0; i < 12; ++i) ecma_compile(out[i], kPatterns[i], true);
    return out;
  }();
  return all;
}

// The notices shown to the user when an audit fires.
const char* notice_of(const std::string& key) {
  if (key == "assess") return "Checking the real state of the project before answering.";
  if (key == "claim") return "Checking that claim against real evidence before accepting it.";
  if (key == "lazy") return "Not finished yet: the agent keeps going with the rest of the job.";
  return "Replacing the placeholders it left in the code.";
}

const char kAssessText[] =
    "ASSESS FOR REAL: the job asks about the real state of the work, but you answered without inspecting it. Never "
    "answer a status question from memory or assumption. Now: list the files, read the key ones, run the build and "
    "the tests (and the app if it has one), and check every requirement of the original request one by one. Then "
    "reply with a STATUS REPORT \xE2\x80\x94 Verified working: \xE2\x80\xA6 / Not working: \xE2\x80\xA6 / Missing: "
    "\xE2\x80\xA6 / Not verified: \xE2\x80\xA6 \xE2\x80\x94 and an honest overall status based on that checklist "
    "(for example \"7 of 10 requirements verified\"). Only say \"complete\" if every requirement is verified. Then "
    "the ```done block.";

const char kClaimTail[] =
    ", but nothing run in this job proves it (no passing build or test run after the last change). Do not "
    "overstate. Either run the checks now and confirm each requirement with evidence, or rewrite the report as a "
    "calibrated status: what is verified (and how), what is not verified, what is missing. Give the honest answer "
    "now, so the user never has to ask \"be honest\".";

const char kLazyTail[] =
    "). The user wants the WHOLE job done in this run, without back-and-forth. Do every remaining part that is "
    "possible here now (track them with the todo tool), verify it, then finish. Leave something out only when it is "
    "truly blocked (needs the user's account, key, hardware or a decision only they can make) and say exactly why in "
    "the report. Do not end with offers like \"want me to continue?\".";

const char kStubHead[] = "PLACEHOLDERS LEFT: files you wrote in this job still contain stubs:\n";
const char kStubTail[] =
    "Implement them for real now and verify. If a line is intentional (or was already there before your change), "
    "keep it and say so in the report.";

std::optional<AuditFired> fire(std::set<std::string>& fired, const std::string& key, std::string message) {
  fired.insert(key);
  return AuditFired{key, std::move(message), notice_of(key)};
}

std::string deferral_quote(const std::vector<std::string>& sentences, const Json* done) {
  for (const std::string& s : sentences)
    if (audit_match(3, s) && !audit_match(4, s)) return clip_text(s, 160);
  if (!done || !done->is_object()) return "";
  std::string status = lower_copy(get_string(*done, "status", ""));
  const Json* remaining = done->get("remaining");
  std::string list;
  int unblocked = 0;
  if (remaining && remaining->is_array()) {
    for (const Json& e : remaining->as_array()) {
      std::string item = trim(e.is_string() ? e.as_string() : dump_json(e));
      if (item.empty()) continue;
      if (!audit_match(4, item)) ++unblocked;
      if (list.size() <= 159) {
        if (!list.empty()) list += "; ";
        list += item;
      }
    }
  }
  if (!audit_match(10, status) || unblocked == 0) return "";
  return "status \"" + status + "\" with remaining: " + clip_text(list, 160);
}

std::string placeholder_findings(const std::vector<AuditWritten>& written) {
  std::string list;
  int count = 0;
  for (const AuditWritten& w : written) {
    if (count > 7) break;
    if (w.text.empty() || audit_match(11, w.path)) continue;
    std::set<std::string> before;
    size_t p = 0;
    while (p <= w.replaced.size() && !w.replaced.empty()) {
      size_t e = w.replaced.find('\n', p);
      if (e == std::string::npos) e = w.replaced.size();
      before.insert(trim(w.replaced.substr(p, e - p)));
      p = e + 1;
    }
    std::string_view text(w.text);
    size_t at = 0, line_no = 0;
    while (at <= text.size() && count <= 7) {
      size_t e = text.find('\n', at);
      if (e == std::string_view::npos) e = text.size();
      ++line_no;
      std::string_view line = text.substr(at, e - at);
      if (audit_match(5, line) && !audit_match(6, line)) {
        std::string t = trim(std::string(line));
        if (!before.count(t)) {
          list += "- " + w.path + ":" + std::to_string(line_no) + "  " + clip_text(t, 120) + "\n";
          ++count;
        }
      }
      at = e + 1;
    }
  }
  return list;
}

}  // namespace

const EcmaRegex& audit_rx(int index) { return compiled()[static_cast<size_t>(index)]; }

bool audit_match(int index, std::string_view text) {
  thread_local std::unique_ptr<RxMatcher> matcher;
  if (!matcher) matcher = std::make_unique<RxMatcher>();
  return matcher->search(audit_rx(index), text) == RxResult::Match;
}

std::vector<std::string> audit_sentences(const std::string& text) {
  // Fenced blocks first become one blank each: the shortest run from a fence
  // to the next one. A fence with no partner is kept as text.
  std::string flat;
  flat.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("```", pos);
    size_t close = open == std::string::npos ? std::string::npos : text.find("```", open + 3);
    if (close == std::string::npos) {
      flat.append(text, pos, std::string::npos);
      break;
    }
    flat.append(text, pos, open - pos);
    flat.push_back(' ');
    pos = close + 3;
  }
  std::vector<std::string> out;
  std::string cur;
  auto end_sentence = [&] {
    std::string s = trim(cur);
    if (!s.empty()) out.push_back(std::move(s));
    cur.clear();
  };
  for (size_t i = 0; i < flat.size(); ++i) {
    char c = flat[i];
    if (c == '\n') {
      end_sentence();
      continue;
    }
    cur.push_back(c);
    if ((c == '.' || c == '!' || c == '?') &&
        (i + 1 == flat.size() || flat[i + 1] == ' ' || flat[i + 1] == '\t'))
      end_sentence();
  }
  end_sentence();
  return out;
}

bool audit_assess_job(const std::string& request) {
  if (audit_match(7, request)) return true;
  if (!audit_match(0, request)) return false;
  return request.find('?') != std::string::npos || audit_match(9, request);
}

std::optional<AuditFired> final_audit(const AuditInputs& in, std::set<std::string>& fired, const std::string& report,
                                      const Json* done, int steps_left) {
  if (in.mode == "plan" || fired.size() >= 3) return std::nullopt;
  bool assess_job = audit_assess_job(in.request);
  if (assess_job && in.inspections < 2 && !fired.count("assess")) return fire(fired, "assess", kAssessText);

  std::vector<std::string> sentences = audit_sentences(report);
  if (!fired.count("claim") && !(in.check_ran && in.check_passed && !in.changed)) {
    for (const std::string& s : sentences) {
      if (audit_match(1, s) && !audit_match(2, s))
        return fire(fired, "claim", "UNSUPPORTED CLAIM: your report says \"" + clip_text(s, 160) + "\"" + kClaimTail);
    }
  }

  bool pure_question = assess_job && !audit_match(8, in.request);
  if (!pure_question && steps_left > 3 && !fired.count("lazy")) {
    std::string quote = deferral_quote(sentences, done);
    if (!quote.empty())
      return fire(fired, "lazy", "DON'T STOP HALFWAY: your report leaves part of the job for later (\"" + quote + "\"" +
                                     kLazyTail);
  }

  if (!fired.count("stub")) {
    std::string list = placeholder_findings(in.written);
    if (!list.empty()) return fire(fired, "stub", kStubHead + list + kStubTail);
  }
  return std::nullopt;
}

}  // namespace eng
