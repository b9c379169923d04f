// Model replies through the reply parser, as the run loop and the live
// preview read them: several replies per input (separated by the byte 0x1E),
// parsed one after the other on one thread, since the JSON reader keeps
// per-thread state from one parse to the next. Each reply is parsed in input
// order and again in reverse order; the records must be equal, so nothing of
// an earlier parse may leak into a later one. Every record keeps the
// parser's invariants, and a reply whose reasoning removal leaves text that
// needs none reads exactly like that text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace {

constexpr size_t kMaxReplies = 16;

[[noreturn]] void fail(const char* why, const std::string& reply) {
  std::fprintf(stderr, "reply_fuzz: %s (reply of %zu bytes)\n", why, reply.size());
  std::abort();
}

bool same(const eng::Parsed& a, const eng::Parsed& b) {
  if (a.text != b.text || a.had_markup != b.had_markup || a.calls.size() != b.calls.size()) return false;
  if (a.done.has_value() != b.done.has_value() || (a.done && !(*a.done == *b.done))) return false;
  for (size_t i = 0; i < a.calls.size(); ++i)
    if (!(a.calls[i] == b.calls[i])) return false;
  return true;
}

void check(const eng::Parsed& p, const std::string& reply) {
  for (const eng::Call& c : p.calls) {
    auto tool = c.find("tool");
    if (tool == c.end()) fail("a call without a tool member", reply);
    if (tool->second.is_string() && tool->second.as_string() == "_bad") {
      auto raw = c.find("raw");
      auto cut = c.find("cut");
      if (raw == c.end() || !raw->second.is_string()) fail("a _bad call without its raw text", reply);
      if (cut == c.end() || !cut->second.is_bool()) fail("a _bad call without its cut flag", reply);
    }
  }
  if (p.done && !p.done->is_object()) fail("a done record that is no object", reply);
  if (p.text.find("\n\n\n") != std::string::npos) fail("three line feeds in a row in the prose", reply);
  if (!p.text.empty()) {
    const char f = p.text.front(), b = p.text.back();
    if (f == ' ' || f == '\n' || f == '\t' || f == '\r' || b == ' ' || b == '\n' || b == '\t' || b == '\r')
      fail("prose that is not trimmed", reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> replies;
  size_t from = 0;
  while (replies.size() < kMaxReplies) {
    const size_t sep = input.find('\x1e', from);
    replies.push_back(input.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
    if (sep == std::string::npos) break;
    from = sep + 1;
  }

  std::vector<eng::Parsed> first;
  first.reserve(replies.size());
  for (const std::string& r : replies) {
    first.push_back(eng::parse_reply(r));
    check(first.back(), r);
    // The lenient reader on its own, as the tools use it on call arguments.
    (void)eng::loose_json(r);
  }
  for (size_t i = replies.size(); i-- > 0;)
    if (!same(eng::parse_reply(replies[i]), first[i])) fail("a second parse of the same reply differs", replies[i]);

  // parse_reply removes the reasoning first; when what remains holds nothing
  // more to remove, parsing it directly must give the same record.
  for (size_t i = 0; i < replies.size(); ++i) {
    std::string stripped = eng::strip_reasoning(replies[i]);
    if (stripped == replies[i] || eng::strip_reasoning(stripped) != stripped) continue;
    if (!same(eng::parse_reply(stripped), first[i])) fail("the reply reads unlike its text without reasoning", replies[i]);
  }
  return 0;
}
