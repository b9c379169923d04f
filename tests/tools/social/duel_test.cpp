// The critic-model duel: endpoint, model and key; the strict JSON reader; the
// packet rules; the request forms; and whole critiques through the real
// binary against a stand-in model on loopback (byte-exact requests, both reply
// forms, HTTP errors, framing, silence) and over HTTPS in the test network.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace {

using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;
namespace duel = vevazizov::duel;

// The list serves twice: Env clears these in the test process, and the command-line tests pass it
// as unset_env for the tool they start. A variable that the duel reads but that is absent here
// could leak in from the developer's shell and change a result.
const char* const kVars[] = {"DUEL_BASE_URL", "DUEL_API_STYLE", "DUEL_MODEL", "DUEL_OPENAI_MODEL",
                             "DUEL_API_KEY",  "OPENAI_API_KEY", "ZOLVA_TOOL_OFFLINE"};

// Sets the duel's variables for one check (unset when null) and restores a
// clean environment afterwards.
struct Env {
  // Clearing comes first, so a check sees just the variables it names. A null value leaves the
  // variable unset, while an empty string sets it to empty; the duel treats the two differently
  // for DUEL_MODEL, so keep them apart.
  explicit Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : vars)
      if (v) setenv(k, v, 1);
  }
  // The variables end up unset, whatever they held before the check; earlier values are not put
  // back.
  ~Env() {
    for (const char* v : kVars) unsetenv(v);
  }
};

// Turns the outcome of a call into a string that can be compared: the text of a DuelError, the
// word JsonBad for a reader error, or an empty string when nothing was thrown. Comparing with ""
// therefore means "must succeed", and a different exception type escapes and fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const duel::DuelError& e) {
    return e.what();
  } catch (const duel::JsonBad&) {
    return "JsonBad";
  }
  return "";
}

// Each row sets the base URL and the style, asks for the endpoint and compares either all of its
// fields or the error text. Without a base URL the OpenAI host and the responses form apply; with
// one, the chat form does, unless a style is named.
TEST(DuelEndpoint, UrlsStylesAndRefusals) {
  struct Case {
    const char* base;
    const char* style;
    std::string want;  // url | authority | path | port | local, or the error
  };
  // Joins the fields into one line so that a row can state them all. The last part is the label
  // used in messages: OpenAI for the default host, otherwise the authority, such as
  // localhost:8080.
  auto show = [](const duel::Endpoint& e) {
    return e.url + " | " + e.authority + " | " + e.path + " | " + std::to_string(e.port) + " | " +
           (e.is_local ? "local" : "remote") + " | " + e.label;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "https://api.openai.com/v1/responses | api.openai.com | /v1/responses | 443 | remote | OpenAI"},
      {"http://localhost:8080/v1/", nullptr,
       "http://localhost:8080/v1/chat/completions | localhost:8080 | /v1/chat/completions | 8080 | local | localhost:8080"},
      {"HTTP://LocalHost/V1", nullptr, "http://localhost/V1/chat/completions | localhost | /V1/chat/completions | 80 | local | localhost"},
      {"http://[::1]:8080/v1", nullptr, "http://[::1]:8080/v1/chat/completions | [::1]:8080 | /v1/chat/completions | 8080 | local | [::1]:8080"},
      {"https:\\\\10.0.0.7\\v1", nullptr, "https://10.0.0.7/v1/chat/completions | 10.0.0.7 | /v1/chat/completions | 443 | remote | 10.0.0.7"},
      {"https:10.0.0.7/v1", nullptr, "https://10.0.0.7/v1/chat/completions | 10.0.0.7 | /v1/chat/completions | 443 | remote | 10.0.0.7"},
      {"https://10.0.0.7/a/./b/../c/", nullptr, "https://10.0.0.7/a/c/chat/completions | 10.0.0.7 | /a/c/chat/completions | 443 | remote | 10.0.0.7"},
      {"https://10.0.0.7/a/%2E%2e/b", nullptr, "https://10.0.0.7/b/chat/completions | 10.0.0.7 | /b/chat/completions | 443 | remote | 10.0.0.7"},
      {"https://10.0.0.7", nullptr, "https://10.0.0.7/chat/completions | 10.0.0.7 | /chat/completions | 443 | remote | 10.0.0.7"},
      {"https://10.0.0.7:0443/v1", nullptr, "https://10.0.0.7/v1/chat/completions | 10.0.0.7 | /v1/chat/completions | 443 | remote | 10.0.0.7"},
      {"https://10.0.0.7:0/v1", nullptr, "https://10.0.0.7:0/v1/chat/completions | 10.0.0.7:0 | /v1/chat/completions | 0 | remote | 10.0.0.7:0"},
      {"https://@10.0.0.7/v1", nullptr, "https://10.0.0.7/v1/chat/completions | 10.0.0.7 | /v1/chat/completions | 443 | remote | 10.0.0.7"},
      {nullptr, " Chat ", "https://api.openai.com/v1/chat/completions | api.openai.com | /v1/chat/completions | 443 | remote | OpenAI"},
      {"http://10.0.0.7:8000/v1", nullptr, "DUEL_BASE_URL must use https (plain http is allowed for localhost only)."},
      {"localhost:8080", nullptr, "DUEL_BASE_URL must use https (plain http is allowed for localhost only)."},
      {"ftp://10.0.0.7/v1", nullptr, "DUEL_BASE_URL must use https (plain http is allowed for localhost only)."},
      {"http://user@10.0.0.7/v1", nullptr, "DUEL_BASE_URL must use https (plain http is allowed for localhost only)."},
      {"https://user@10.0.0.7/v1", nullptr, "DUEL_BASE_URL must not contain credentials, a query or a fragment."},
      {"http://user@localhost/v1", nullptr, "DUEL_BASE_URL must not contain credentials, a query or a fragment."},
      {"https://10.0.0.7/v1?", nullptr, "DUEL_BASE_URL must not contain credentials, a query or a fragment."},
      {"https://10.0.0.7/v1#a?b", nullptr, "DUEL_BASE_URL must not contain credentials, a query or a fragment."},
      {"https://10.0.0.7:65536/v1", nullptr, "DUEL_BASE_URL is not a valid URL."},
      {"https://10.0.0.7:123456/v1", nullptr, "DUEL_BASE_URL is not a valid URL."},
      {"https://[::1/v1", nullptr, "DUEL_BASE_URL is not a valid URL."},
      {"https://[::1]x/v1", nullptr, "DUEL_BASE_URL is not a valid URL."},
      {":x", nullptr, "DUEL_BASE_URL is not a valid URL."},
      {"https://a%b/v1", nullptr, "DUEL_BASE_URL is not a valid URL."},
      {nullptr, "completions", "DUEL_API_STYLE must be \"responses\" or \"chat\"."},
  };
  for (const Case& c : cases) {
    // Built inside the loop so that each row starts from cleared variables and a style set by one
    // row cannot reach the next.
    Env env({{"DUEL_BASE_URL", c.base}, {"DUEL_API_STYLE", c.style}});
    std::string got;
    // Fields and error text land in the same string, so one table can hold both the accepted and
    // the refused addresses.
    try {
      got = show(duel::endpoint());
    } catch (const duel::DuelError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << (c.base ? c.base : "(unset)");
  }
  // A final single dot leaves the trailing slash in place, which marks a folder.
  EXPECT_EQ(duel::remove_dots("/a/b/."), "/a/b/");
  // Two dots remove the segment before them, here b, and again leave the slash.
  EXPECT_EQ(duel::remove_dots("/a/b/.."), "/a/");
  // Going above the root has no effect instead of being an error.
  EXPECT_EQ(duel::remove_dots("/../a"), "/a");
  // An empty segment is a segment of its own, so a double slash is not collapsed.
  EXPECT_EQ(duel::remove_dots("/a//b"), "/a//b");
}

// Each block opens its own Env, whose destructor clears the variables before the next block sets
// others.
TEST(DuelEndpoint, ModelAndKey) {
  {
    Env env({});
    duel::Endpoint e = duel::endpoint();
    // With nothing passed and nothing set, OpenAI has a built-in model. Its name is deliberately
    // not compared, so changing the default does not break this check.
    EXPECT_FALSE(duel::configured_model(Val(), e).empty());
    // A none value means no model was passed and falls back to the defaults; an empty string was
    // passed and is refused. Confusing the two would hide a bad --model argument.
    EXPECT_EQ(failure([&] { duel::configured_model(Val(""), e); }),
              "Model must be a nonempty model ID of at most 128 characters.");
    EXPECT_EQ(duel::configured_model(Val("org/model:tag@v1_2.3-x"), e), "org/model:tag@v1_2.3-x");
    // 128 characters is the longest name accepted; the 129 below are refused.
    EXPECT_EQ(duel::configured_model(Val(std::string(128, 'm')), e), std::string(128, 'm'));
    // A leading dash, an inner blank and a leading blank are each refused, so the name is not
    // trimmed first, unlike the key further down.
    for (const char* bad : {"-model", "a b", " gpt"})
      EXPECT_NE(failure([&] { duel::configured_model(Val(bad), e); }), "") << bad;
    EXPECT_NE(failure([&] { duel::configured_model(Val(std::string(129, 'm')), e); }), "");
    EXPECT_EQ(failure([&] { duel::configured_key(e); }),
              "OPENAI_API_KEY (or DUEL_API_KEY) is not configured. Set it before requesting a critique.");
  }
  {
    Env env({{"DUEL_MODEL", ""}, {"DUEL_OPENAI_MODEL", "gpt-x"}});
    // DUEL_MODEL is set but empty, and that is an error even with a usable DUEL_OPENAI_MODEL
    // beside it: an empty value does not count as unset here.
    EXPECT_NE(failure([] { duel::configured_model(Val(), duel::endpoint()); }), "");
  }
  {
    Env env({{"DUEL_BASE_URL", "http://localhost:8080/v1"}});
    duel::Endpoint e = duel::endpoint();
    // An endpoint other than OpenAI has no default model, so the user must name one; the message
    // carries the endpoint's label.
    EXPECT_EQ(failure([&] { duel::configured_model(Val(), e); }),
              "Set DUEL_MODEL (or pass --model) to the critic model localhost:8080 should use.");
    // A loopback endpoint may run without a key, so the result is an empty string and not an
    // error.
    EXPECT_EQ(duel::configured_key(e), "");
  }
  {
    Env env({{"DUEL_API_KEY", "   "}, {"OPENAI_API_KEY", "  sk-open  "}});
    duel::Endpoint e = duel::endpoint();
    // A key of nothing but blanks counts as unset, in contrast to the empty model above, and the
    // choice moves on to OPENAI_API_KEY.
    EXPECT_EQ(duel::key_name(e), "OPENAI_API_KEY");
    // Blanks around the key are trimmed before it is used.
    EXPECT_EQ(duel::configured_key(e), "sk-open");
  }
  {
    Env env({{"OPENAI_API_KEY", "sk a"}});
    // Trimming does not help with a blank inside the key. The message names the variable the key
    // came from, so the user knows which one to correct.
    EXPECT_EQ(failure([] { duel::configured_key(duel::endpoint()); }),
              "OPENAI_API_KEY has invalid whitespace or characters.");
  }
  {
    Env env({{"DUEL_API_KEY", "k\xc3\xa9"}});
    // Bytes outside ASCII are refused as well; the key later goes into an HTTP header line.
    EXPECT_EQ(failure([] { duel::configured_key(duel::endpoint()); }), "DUEL_API_KEY has invalid whitespace or characters.");
  }
  // The OpenAI key goes to the OpenAI API only: another endpoint, remote or
  // on loopback, never receives it.
  {
    Env env({{"DUEL_BASE_URL", "https://10.0.0.7/v1"}, {"OPENAI_API_KEY", "sk-open"}});
    duel::Endpoint e = duel::endpoint();
    // The variable named in messages follows the endpoint as well: away from OpenAI it is
    // DUEL_API_KEY, even though the other one is set.
    EXPECT_EQ(duel::key_name(e), "DUEL_API_KEY");
    EXPECT_EQ(failure([&] { duel::configured_key(e); }),
              "DUEL_API_KEY is not configured. Set it before requesting a critique.");
  }
  {
    Env env({{"DUEL_BASE_URL", "http://127.0.0.1:9/v1"}, {"OPENAI_API_KEY", "sk-open"}});
    EXPECT_EQ(duel::configured_key(duel::endpoint()), "");
  }
}

// Accepted texts are decoded and dumped again, so the table shows what survives the reader;
// refused ones must all end in JsonBad.
TEST(DuelJson, StrictReader) {
  // Integers beyond 64 bits keep their digits, and a number too large for a double becomes
  // Infinity. As an integer -0 loses its sign, as a float it keeps it. An escaped surrogate pair
  // turns into one 4-byte character, while a lone half is kept as the 3 bytes ED A0 BD; the packet
  // and save steps have to deal with that half later.
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"{\"b\": 1, \"a\": 2}", "{\"b\": 1, \"a\": 2}"},
      {"{\"a\": {\"a\": 1}}", "{\"a\": {\"a\": 1}}"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"1e400", "Infinity"},
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"\"\\ud83dx\"", "\"\xed\xa0\xbdx\""},
      {"\"\\t\\u0000\"", "\"\\t\\u0000\""},
      {" [1] \n", "[1]"},
  };
  vove::DumpOpts raw;
  raw.ensure_ascii = false;
  for (const auto& [in, want] : ok) {
    std::string got;
    try {
      got = vove::dumps(duel::decode_json(in), raw);
    } catch (const duel::JsonBad&) {
      got = "JsonBad";
    }
    EXPECT_EQ(got, want) << in;
  }
  const std::vector<std::string> bad = {"",          " ",           "\xef\xbb\xbf{}", "{\"a\": 1, \"a\": 2}",
                                        "{\"a\": 1, \"\\u0061\": 2}", "[1,]",  "[,1]",   "{\"a\":1,}",
                                        "01",        "1.",          ".5",       "1e",     "-",      "+1",
                                        "NaN",       "Infinity",    "nul",      "truex",  "\"\t\"", "\"\\x\"",
                                        "\"\\'\"",   "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "[1] [2]", "\"abc"};
  for (const std::string& in : bad) EXPECT_EQ(failure([&] { duel::decode_json(in); }), "JsonBad") << in;
  // Wide objects: a repeated key is found wherever it falls, also past the
  // first members, and distinct keys keep their order.
  for (int members : {15, 16, 17, 40, 12000}) {
    // The closing brace is left off on purpose: each check below appends either the brace alone or
    // one more member and then the brace.
    std::string obj = "{";
    for (int i = 0; i < members; ++i) obj += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    EXPECT_EQ(failure([&] { duel::decode_json(obj + "}"); }), "") << members;
    // The last member must hold the last number, for example 39 for 40 members, which shows that
    // the order is kept and nothing is dropped at the end.
    EXPECT_EQ(vove::dumps(duel::decode_json(obj + "}").d->items.back().second), std::to_string(members - 1));
    // The repeated key is in turn the first, a middle and the last one, since a search could miss
    // just one end.
    for (int again : {0, members / 2, members - 1})
      EXPECT_EQ(failure([&] { duel::decode_json(obj + ",\"k" + std::to_string(again) + "\":0}"); }), "JsonBad")
          << members << " " << again;
  }
  // The depth limit is exact: 901 nested empty lists are read. A scalar inside them counts as one
  // level more, and so does a 902nd list, which is why both checks below are refused.
  std::string deep = std::string(901, '[') + std::string(901, ']');
  EXPECT_EQ(failure([&] { duel::decode_json(deep); }), "");
  EXPECT_EQ(failure([&] { duel::decode_json(std::string(901, '[') + "1" + std::string(901, ']')); }), "JsonBad");
  EXPECT_EQ(failure([&] { duel::decode_json(std::string(902, '[') + std::string(902, ']')); }), "JsonBad");
}

// Rows are JSON texts with the message validate_packet must give, or an empty string when the
// packet is good. They run through decode_json first, so a row has to be readable JSON.
TEST(DuelPacket, Rules) {
  const std::string base_ok = R"({"task": "t", "answer": "a", "round": 1, "history": []})";
  const std::string h1 = R"([{"round": 1, "critic": "c", "response": "r"}])";
  // Completes a packet from a valid task and answer plus the fields under test. The blanks in
  // front of the task show that surrounding space is no reason for refusal.
  auto packet = [](const std::string& extra_fields) {
    return "{\"task\": \"  t\", \"answer\": \"a\", " + extra_fields + "}";
  };
  // Field names are checked before values: the row with a numeric task and round 9 is refused for
  // its extra score field. Round n needs n - 1 history entries, numbered from 1 in order. Neither
  // true nor 1.0 passes as an integer round. An empty context is fine but null is not, and claim
  // IDs are compared exactly, so c1, C1 and "c1 " are three different IDs. A lone surrogate that
  // the reader let through is stopped here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base_ok, ""},
      {"[]", "Packet must be a JSON object."},
      {R"({"task": "t", "answer": "a", "round": 1})", "Packet has missing required fields or unknown fields."},
      {R"({"task": 5, "answer": "a", "round": 9, "history": [], "score": 1})",
       "Packet has missing required fields or unknown fields."},
      {R"({"task": " \n ", "answer": "a", "round": 1, "history": []})", "Packet task and answer must be nonempty strings."},
      {packet(R"("round": 4, "history": [])"), "Packet round must be an integer from 1 through 3."},
      {packet(R"("round": true, "history": [])"), "Packet round must be an integer from 1 through 3."},
      {packet(R"("round": 1.0, "history": [])"), "Packet round must be an integer from 1 through 3."},
      {packet(R"("round": 2, "history": [])"), "Packet history must contain every prior completed round."},
      {packet(R"("round": 2, "history": ["x"])"), "Each history entry must contain round, critic, and response."},
      {packet(R"("round": 2, "history": [{"round": 1, "critic": "c", "response": "r", "x": 1}])"),
       "Each history entry must contain round, critic, and response."},
      {packet(R"("round": 3, "history": [{"round": 2, "critic": "c", "response": "r"}, {"round": 1, "critic": "c", "response": "r"}])"),
       "History rounds must progress consecutively from round 1."},
      {packet(R"("round": 2, "history": [{"round": 1, "critic": "c", "response": " "}])"),
       "History critic and response must be nonempty strings."},
      {packet(R"("round": 2, "history": )" + h1 + R"(, "context": "")"), ""},
      {packet(R"("round": 1, "history": [], "context": null)"), "Packet context must be a string."},
      {packet(R"("round": 1, "history": [], "claims": {})"), "Packet claims must be a list."},
      {packet(R"("round": 1, "history": [], "claims": [{"id": "c1"}])"), "Each claim must contain id and text."},
      {packet(R"("round": 1, "history": [], "claims": [{"id": "", "text": "x"}])"),
       "Claim IDs and text must be nonempty strings."},
      {packet(R"("round": 1, "history": [], "claims": [{"id": "c1", "text": "x"}, {"id": "c1", "text": "y"}])"),
       "Claim IDs must be unique within the packet."},
      {packet(R"("round": 1, "history": [], "claims": [{"id": "c1", "text": "x"}, {"id": "C1", "text": "y"}, {"id": "c1 ", "text": "y"}])"),
       ""},
      {packet(R"("round": 1, "history": [], "answer2": 1)"), "Packet has missing required fields or unknown fields."},
      {R"({"task": "t", "answer": "a\ud800", "round": 1, "history": []})", "Packet contains invalid Unicode text."},
      {R"({"task": "t", "answer": "\ud83d\ude00", "round": 1, "history": []})", ""},
  };
  for (const auto& [json, want] : cases) {
    std::string got;
    try {
      // A packet that passes throws nothing, and got stays empty to match the empty expectation.
      duel::validate_packet(duel::decode_json(json));
    } catch (const duel::DuelError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, want) << json;
  }
}

// The limit covers the texts of the packet together. With a task of 2 characters, an answer of
// 99998 makes exactly 100000 and passes, and one more is refused.
TEST(DuelPacket, CharacterLimitCountsCodePoints) {
  // Each character is a 4-byte emoji, so the accepted answer is almost 400000 bytes long; a limit
  // on bytes would refuse it.
  auto text_of = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xf0\x9f\x98\x80";
    return s;
  };
  auto check = [](const std::string& answer) {
    Val p = vove::loads(R"({"task": "tt", "answer": "", "round": 1, "history": []})");
    // The answer is put in after parsing, because the strict reader would refuse the raw surrogate
    // bytes used in the last check.
    p.d->set("answer", Val(answer));
    try {
      duel::validate_packet(p);
    } catch (const duel::DuelError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(check(text_of(99998)), "");
  EXPECT_EQ(check(text_of(99999)), "Packet text exceeds the 100000-character limit; nothing was sent.");
  // This packet breaks two rules, and the length message must win: size is judged before the text
  // is checked for valid Unicode.
  EXPECT_EQ(check(text_of(99999) + "\xed\xa0\x80"), "Packet text exceeds the 100000-character limit; nothing was sent.");
}

TEST(DuelRequest, BothFormsCarryTheInstructionsAndThePacketAsText) {
  // Pins the exact length of the instructions, so any edit to that text, however small, has to be
  // repeated here.
  EXPECT_EQ(duel::critic_instructions().size(), 1472u);
  EXPECT_EQ(duel::critic_instructions().back(), '\n');
  // The answer comes before the task to show that the packet keeps its own key order all the way
  // into the request.
  Val packet = duel::decode_json(R"({"answer": "caf\u00e9 a/b", "task": "t", "round": 1, "history": []})");
  Val chat = duel::build_request(packet, "m", 10, "chat");
  // Collects the keys in order and dumps them as a list, which checks their order as well as their
  // presence.
  EXPECT_EQ(vove::dumps(vove::strlist([&] {
              std::vector<std::string> k;
              for (auto& kv : chat.d->items) k.push_back(kv.first);
              return k;
            }())),
            R"(["model", "messages", "max_tokens", "stream"])");
  // The style must match exactly: "Chat" with a capital gives the responses form. Callers rely on
  // endpoint(), which has already trimmed and lowercased the value of DUEL_API_STYLE.
  Val resp = duel::build_request(packet, "m", 10, "Chat");
  std::vector<std::string> keys;
  for (auto& kv : resp.d->items) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "instructions", "input", "store", "max_output_tokens"}));
  // The packet travels as a JSON text inside a string: compact, in its own key order, with the
  // accented letter as UTF-8 and the slash unescaped.
  EXPECT_EQ(duel::g(duel::g((*duel::g(resp, "input", Val()).l)[0], "content", Val()).l->at(0), "text", Val()).s,
            "{\"answer\":\"caf\xc3\xa9 a/b\",\"task\":\"t\",\"round\":1,\"history\":[]}");
  // The lookup helper gives the default when the value is not an object, so nested lookups on a
  // malformed reply need no type check at each step.
  EXPECT_TRUE(duel::g(Val::list(), "x", Val(3)).is_int());
  // A key that is present with null returns null and not the default, which lets callers tell
  // "null" from "absent".
  EXPECT_TRUE(duel::g(duel::decode_json(R"({"x": null})"), "x", Val(3)).is_none());
}

// The two parsers differ in how strict they are: the responses form refuses items and texts it
// does not know, while the chat form skips unusable parts of a content list.
TEST(DuelResponse, RepliesOfBothForms) {
  // The round comes from the caller and not from the reply, and is copied into the record.
  const Val round(1);
  auto resp = [&](const std::string& json) {
    try {
      return vove::dumps(duel::parse_response(duel::decode_json(json), round, "L"));
    } catch (const duel::DuelError& e) {
      return std::string(e.what());
    }
  };
  // The last argument is the model that was asked for; it fills the record when the reply does not
  // name one.
  auto chat = [&](const std::string& json) {
    try {
      return vove::dumps(duel::parse_chat_response(duel::decode_json(json), round, "L", "asked"));
    } catch (const duel::DuelError& e) {
      return std::string(e.what());
    }
  };
  // Status, id and model are the metadata a reply in the responses form must have; the trailing
  // comma lets each row add its own output.
  const std::string meta = R"("status": "completed", "id": "r1", "model": "m", )";
  // The reasoning item is skipped. The two texts are joined by a blank line and then trimmed at
  // the outer ends, so " B " keeps the blank in front but loses the one behind. Missing usage
  // becomes an empty object.
  EXPECT_EQ(resp("{" + meta + R"("output": [{"type": "reasoning"}, {"type": "message", "content": [{"type": "output_text", "text": "A"}, {"type": "output_text", "text": " B "}]}]})"),
            R"({"status": "completed", "round": 1, "model": "m", "response_id": "r1", "critique": "A\n\n B", "usage": {}})");
  // Usage may be absent, but when present it has to be an object.
  EXPECT_EQ(resp(R"({"status": "completed", "id": "r1", "model": "m", "usage": [], "output": []})"), "L returned malformed response metadata.");
  // An id of blanks is treated like a missing one.
  EXPECT_EQ(resp(R"({"status": "completed", "id": "  ", "model": "m", "output": []})"), "L returned malformed response metadata.");
  // The status is judged before the metadata, since this reply has no id or model and still gets
  // the message about completion.
  EXPECT_EQ(resp(R"({"status": "incomplete"})"), "L did not complete the critique. No automatic retry was made.");
  EXPECT_EQ(resp("{" + meta + R"("output": [{"type": "refusal"}]})"), "L refused the critique. No automatic retry was made.");
  // Unlike reasoning, an unknown item type stops the parse, so content the tool cannot represent
  // is reported and not dropped silently.
  EXPECT_EQ(resp("{" + meta + R"("output": [{"type": "web"}]})"), "L returned an unsupported output item.");
  // A message has a status of its own, which is checked even when the reply as a whole says
  // completed.
  EXPECT_EQ(resp("{" + meta + R"("output": [{"type": "message", "status": "in_progress", "content": []}]})"),
            "L returned an incomplete message. No automatic retry was made.");
  EXPECT_EQ(resp("{" + meta + R"("output": [{"type": "message", "content": [{"type": "image"}]}]})"),
            "L returned unsupported message content.");
  EXPECT_EQ(resp("{" + meta + R"("output": [{"type": "message", "content": [{"type": "output_text", "text": 1}]}]})"),
            "L returned malformed critique text.");
  EXPECT_EQ(resp("{" + meta + R"("output": []})"), "L returned no critique text. No automatic retry was made.");
  EXPECT_EQ(resp("[]"), "L returned a malformed response.");

  // A null error is no error. In the content list the number and the bare string are skipped, A
  // and B are joined, the model falls back to the one asked for, and the missing id becomes null.
  EXPECT_EQ(chat(R"({"error": null, "choices": [{"message": {"content": [{"text": "A"}, {"text": 5}, "x", {"text": "B"}]}}]})"),
            R"({"status": "completed", "round": 1, "model": "asked", "response_id": null, "critique": "A\n\nB", "usage": {}})");
  // Any error value other than null counts, even false; testing its truth value would let this
  // reply through.
  EXPECT_EQ(chat(R"({"error": false, "choices": []})"), "L returned an error instead of a critique. No automatic retry was made.");
  EXPECT_EQ(chat(R"({"choices": []})"), "L returned malformed response output.");
  EXPECT_EQ(chat(R"({"choices": [{"message": "x"}]})"), "L returned malformed message content.");
  // The text "ok" is there but was cut off by the token limit, so it is refused and not saved as a
  // full critique.
  EXPECT_EQ(chat(R"({"choices": [{"message": {"content": "ok"}, "finish_reason": "length"}]})"),
            "L returned an incomplete message (the token limit was reached). No automatic retry was made.");
  // A refusal of blanks is ignored. The first 11 characters are enough to tell a record from an
  // error message, which would begin with the label.
  EXPECT_EQ(chat(R"({"choices": [{"message": {"content": "ok", "refusal": "  "}}]})").substr(0, 11), "{\"status\": ");
  EXPECT_EQ(chat(R"({"choices": [{"message": {"content": "ok"}, "finish_reason": "content_filter"}]})"),
            "L refused the critique. No automatic retry was made.");
  // A number as content is malformed, while the null in the next check just means that there is no
  // text; the two get different messages.
  EXPECT_EQ(chat(R"({"choices": [{"message": {"content": 5}}]})"), "L returned malformed critique text.");
  EXPECT_EQ(chat(R"({"choices": [{"message": {"content": null}}]})"), "L returned no critique text. No automatic retry was made.");
}

// A second-round packet with one history entry and one claim, shared by the command-line, local
// and HTTPS tests. Its escape, line break and loose spacing show that the tool writes the text
// anew instead of copying the file.
const std::string kPacket = R"({"answer": "2+2=5 caf\u00e9", "task": "Add", "round": 2,
  "history": [{"round": 1, "critic": "Check it.", "response": "Checked."}], "claims": [{"id": "c1", "text": "x"}]})";

// These cases need no server: each one either stops before a request or asks for a check or a dry
// run. The expected texts also fix which problem is reported first.
TEST(DuelCli, CheckAndRefusalsBeforeAnythingIsSent) {
  const std::vector<std::pair<std::string, std::string>> files = {{"p.json", kPacket}};
  // Uses fixed file names and appends the options under test, so a case needs to list just what
  // differs.
  auto critique = [](std::vector<std::string> more) {
    std::vector<std::string> a = {"duel/duel", "critique", "--packet", "p.json", "--output", "out.json"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  zt::CmdOptions base;
  // Applies to all cases in the table; the variables a case needs are given in its own env.
  base.unset_env = {std::begin(kVars), std::end(kVars)};
  // Used by a dry run, which writes the request to the output file and does not contact this port.
  const std::string local = "http://127.0.0.1:9/v1";
  // Options are checked before the packet, so a timeout of nan is reported although none.json is
  // missing, and the packet before the output, so a bad one leaves out.json untouched. A token
  // count out of range ends with 1, one beyond 64 bits with 2. The size limit is tested at its
  // edge: the small packet is 55 bytes, and 131072 - 55 blanks fill it up to exactly 128 KiB. A
  // dry run needs no valid key and works with the offline switch set.
  zt::run_cli_cases(
      {
          {.name = "check with the OpenAI key",
           .args = {"duel/duel", "check"},
           .out = contains("{\n  \"status\": \"ready\",\n  \"api_key_configured\": true,\n  \"model\": \""),
           .env = {{"OPENAI_API_KEY", "sk-t"}}},
          {.name = "check leaves out the default style",
           .args = {"duel/duel", "check"},
           .out = contains("\"endpoint\": \"https://api.openai.com/v1/responses\",\n  \"network_check\": false\n}\n"),
           .env = {{"OPENAI_API_KEY", "sk-t"}}},
          {.name = "check names chat on OpenAI",
           .args = {"duel/duel", "check"},
           .out = contains("\"api_style\": \"chat\""),
           .env = {{"OPENAI_API_KEY", "sk-t"}, {"DUEL_API_STYLE", "chat"}}},
          {.name = "check on loopback without a key",
           .args = {"duel/duel", "check"},
           .out = exact("{\n  \"status\": \"ready\",\n  \"api_key_configured\": false,\n  \"model\": \"m\",\n"
                        "  \"endpoint\": \"http://localhost:8080/v1/chat/completions\",\n  \"api_style\": \"chat\",\n"
                        "  \"network_check\": false\n}\n"),
           .env = {{"DUEL_BASE_URL", "http://localhost:8080/v1"}, {"DUEL_MODEL", "m"}}},
          {.name = "the OpenAI key does not make another endpoint ready",
           .args = {"duel/duel", "check"},
           .out = contains("\"status\": \"missing_key\",\n  \"api_key_configured\": false,"),
           .exit_code = 1,
           .env = {{"DUEL_BASE_URL", "https://10.0.0.7/v1"}, {"DUEL_MODEL", "m"}, {"OPENAI_API_KEY", "sk-t"}}},
          {.name = "check with a bad key",
           .args = {"duel/duel", "check"},
           .out = exact(""),
           .err = exact("duel: DUEL_API_KEY has invalid whitespace or characters.\n"),
           .exit_code = 1,
           .env = {{"DUEL_API_KEY", "a b"}}},
          {.name = "check without a model",
           .args = {"duel/duel", "check"},
           .err = exact("duel: Set DUEL_MODEL (or pass --model) to the critic model 10.0.0.7 should use.\n"),
           .exit_code = 1,
           .env = {{"DUEL_BASE_URL", "https://10.0.0.7/v1"}}},
          {.name = "tokens 0", .args = critique({"--max-output-tokens", "0", "--timeout", "0.5"}), .files = files,
           .err = exact("duel: --max-output-tokens must be from 1 through 32768.\n"), .exit_code = 1,
           .env = {{"OPENAI_API_KEY", "k"}}},
          {.name = "tokens 32769", .args = critique({"--max-output-tokens", "32769"}), .files = files,
           .err = exact("duel: --max-output-tokens must be from 1 through 32768.\n"), .exit_code = 1},
          {.name = "tokens beyond 64 bits", .args = critique({"--max-output-tokens", "99999999999999999999"}),
           .files = files, .exit_code = 2},
          {.name = "timeout nan before a missing packet",
           .args = {"duel/duel", "critique", "--packet", "none.json", "--output", "o.json", "--timeout", "nan"},
           .err = exact("duel: --timeout must be a finite number from 1 through 600 seconds.\n"), .exit_code = 1},
          {.name = "timeout 600.5", .args = critique({"--timeout", "600.5"}), .files = files,
           .err = contains("--timeout must be"), .exit_code = 1},
          {.name = "missing packet", .args = critique({}), .err = exact("duel: Packet file could not be read.\n"),
           .exit_code = 1},
          {.name = "packet is a folder", .args = critique({}), .files = {{"p.json/x", ""}},
           .err = exact("duel: Packet file could not be read.\n"), .exit_code = 1},
          {.name = "packet of 131073 bytes",
           .args = critique({}),
           .files = {{"p.json", std::string(131073, ' ')}},
           .err = exact("duel: Packet exceeds the 128 KiB file limit; nothing was sent.\n"),
           .exit_code = 1},
          {.name = "packet of 131072 bytes is read",
           .args = critique({"--dry-run"}),
           .files = {{"p.json", R"({"task": "t", "answer": "a", "round": 1, "history": []})" + std::string(131072 - 55, ' ')}},
           .out = exact("{\"status\": \"dry_run\", \"round\": 1, \"model\": \"m\"}\n"),
           .env = {{"DUEL_BASE_URL", "https://10.0.0.7/v1"}, {"DUEL_MODEL", "m"}}},
          {.name = "bad packet wins over an existing output",
           .args = critique({}),
           .files = {{"p.json", "\xef\xbb\xbf{}"}, {"out.json", "keep"}},
           .err = exact("duel: Packet must contain valid UTF-8 JSON with unique object keys.\n"),
           .exit_code = 1,
           .files_after = {{"out.json", exact("keep")}}},
          {.name = "no key for OpenAI", .args = critique({}), .files = files,
           .err = exact("duel: OPENAI_API_KEY (or DUEL_API_KEY) is not configured. Set it before requesting a critique.\n"),
           .exit_code = 1, .files_after = {{"out.json", zt::absent()}}},
          {.name = "existing output", .args = critique({"--dry-run"}), .files = {{"p.json", kPacket}, {"out.json", "x"}},
           .err = exact("duel: Output already exists; choose a new output path. Nothing was sent.\n"), .exit_code = 1,
           .files_after = {{"out.json", exact("x")}}},
          {.name = "output in a missing folder",
           .args = {"duel/duel", "critique", "--packet", "p.json", "--output", "no/out.json", "--dry-run"},
           .files = files,
           .err = exact("duel: Output could not be created. Ensure its parent directory exists and is writable. "
                        "Nothing was sent.\n"),
           .exit_code = 1},
          {.name = "dry run without key or network",
           .args = critique({"--dry-run", "--max-output-tokens", "32768", "--timeout", "600"}),
           .files = files,
           .out = exact("{\"status\": \"dry_run\", \"round\": 2, \"model\": \"critic\"}\n"),
           .files_after = {{"out.json",
                            contains("{\n  \"status\": \"dry_run\",\n  \"round\": 2,\n  \"model\": \"critic\",\n"
                                     "  \"request\": {\n    \"method\": \"POST\",\n"
                                     "    \"url\": \"https://10.0.0.7/v1/chat/completions\",\n")}},
           .env = {{"DUEL_BASE_URL", "https://10.0.0.7/v1"}, {"DUEL_MODEL", "critic"}, {"DUEL_API_KEY", "bad key"},
                   {"ZOLVA_TOOL_OFFLINE", "1"}}},
          {.name = "dry run keeps non-ASCII as UTF-8",
           .args = critique({"--dry-run"}),
           .files = files,
           .files_after = {{"out.json", contains("\\\"answer\\\":\\\"2+2=5 caf\xc3\xa9\\\"")}},
           .env = {{"DUEL_BASE_URL", local}, {"DUEL_MODEL", "critic"}}},
      },
      "", base);
}

// The stand-in critic on a loopback port of its own.
struct Model {
  // The folder is the channel to the script: reply and ready files, the log and the recorded
  // requests all live here.
  zt::TempDir dir;
  pid_t pid = -1;
  int port = 0;
  explicit Model(const std::string& host = "127.0.0.1") {
    port = zt::free_port();
    // Waits for the ready file before returning, so that a test does not send its request before
    // the server is up.
    pid = zt::start_background({"python3", std::string(zt::source_dir()) + "/tests/tools/social/duel_model.py", host,
                                std::to_string(port), dir.path},
                               dir.file("log"), 20000, [&] { return zt::file_exists(dir.file("ready")); },
                               "duel_model.py");
  }
  // The destructor body runs before the members are destroyed, so the process is stopped while its
  // folder still exists.
  ~Model() { zt::stop_background(pid); }
  // Takes the complete reply as bytes, status line and headers included, which lets a test send
  // broken HTTP on purpose.
  void reply(const std::string& raw) const { zt::write_file(dir.file("reply"), raw); }
  // Builds a well-formed reply around a body; the length is counted in bytes, as HTTP requires.
  void json_reply(const std::string& body, int status = 200) const {
    reply("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Reads records made of a decimal length, a newline and that many bytes. Requests contain
  // newlines themselves, so splitting at lines would not work.
  std::vector<std::string> requests() const {
    std::string all = zt::read_file(dir.file("requests"));
    std::vector<std::string> out;
    size_t p = 0;
    while (p < all.size()) {
      size_t nl = all.find('\n', p);
      // For "5\nhello3\nabc" the first newline is at 1 and the length is 5, so the text is hello
      // and p moves to 7. There the length 3 gives abc, and p reaches 12, the end.
      size_t n = std::stoul(all.substr(p, nl - p));
      out.push_back(all.substr(nl + 1, n));
      p = nl + 1 + n;
    }
    return out;
  }
};

// One working folder with the packet in it and the settings for running the tool there against a
// given base URL.
struct Session {
  zt::TempDir dir;
  zt::CmdOptions opt;
  explicit Session(const std::string& base_url, std::vector<std::pair<std::string, std::string>> env = {}) {
    zt::write_file(dir.file("p.json"), kPacket);
    opt.cwd = dir.path;
    opt.unset_env = {std::begin(kVars), std::end(kVars)};
    opt.env = {{"DUEL_BASE_URL", base_url}, {"DUEL_MODEL", "critic-1"}};
    // Entries passed by the test follow the two defaults.
    opt.env.insert(opt.env.end(), env.begin(), env.end());
  }
  // Runs one critique with a short timeout, so a stuck reply cannot hold up the test for long. The
  // output name is fixed, and the tool refuses an existing output, so a second run in the same
  // session needs the file removed first.
  zt::CmdResult critique(std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"duel/duel", "critique", "--packet", "p.json", "--output", "out.json",
                                  "--timeout", "5"};
    a.insert(a.end(), more.begin(), more.end());
    return zt::run_tool(a, opt);
  }
};

// The model in the reply differs from the critic-1 that is requested, which shows that the saved
// record takes the name the server reports.
const std::string kChatOk = R"({"id": "c-1", "model": "critic-1-2025", "choices": [{"message": {"content": "Fine, caf\u00e9."}, "finish_reason": "stop"}], "usage": {"total_tokens": 9}})";

TEST(DuelLocal, ByteExactRequestAndSavedRecord) {
  Model model;
  // The reply has to be in place before the tool runs.
  model.json_reply(kChatOk);
  // The OpenAI key stays home: a loopback endpoint gets no Authorization.
  Session run("http://localhost:" + std::to_string(model.port) + "/llm/", {{"OPENAI_API_KEY", "sk-secret"}});
  // The value 77 is meant to reappear as max_tokens in the request body below.
  zt::CmdResult r = run.critique({"--max-output-tokens", "77"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"status\": \"completed\", \"round\": 2, \"model\": \"critic-1-2025\"}\n");
  // The file holds the whole record, indented and with the accented letter as UTF-8, while stdout
  // above gets a one-line summary.
  EXPECT_EQ(zt::read_file(run.dir.file("out.json")),
            "{\n  \"status\": \"completed\",\n  \"round\": 2,\n  \"model\": \"critic-1-2025\",\n  \"response_id\": \"c-1\",\n"
            "  \"critique\": \"Fine, caf\xc3\xa9.\",\n  \"usage\": {\n    \"total_tokens\": 9\n  }\n}\n");
  struct stat st;
  ASSERT_EQ(stat(run.dir.file("out.json").c_str(), &st), 0);
  // No permission bit for group or others may be set: a mode of 0600 gives 0 here, while 0644
  // would give 044 and fail.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  std::vector<std::string> reqs = model.requests();
  // Exactly one request, and the size must be certain before the first element is read.
  ASSERT_EQ(reqs.size(), 1u);
  // The skeleton fixes the order of the keys; both contents are filled in afterwards, since the
  // instructions come from the library.
  Val body = vove::loads(R"({"model": "critic-1", "messages": [{"role": "system", "content": ""}, {"role": "user", "content": ""}], "max_tokens": 77, "stream": false})");
  (*body.d->at("messages").l)[0].d->set("content", Val(duel::critic_instructions()));
  (*body.d->at("messages").l)[1].d->set(
      "content", Val("{\"answer\":\"2+2=5 caf\xc3\xa9\",\"task\":\"Add\",\"round\":2,\"history\":[{\"round\":1,"
                     "\"critic\":\"Check it.\",\"response\":\"Checked.\"}],\"claims\":[{\"id\":\"c1\",\"text\":\"x\"}]}"));
  vove::DumpOpts wire;
  // The wire form has raw UTF-8. The outer object keeps the usual blanks after commas and colons,
  // and just the packet text inside is compact.
  wire.ensure_ascii = false;
  const std::string want_body = vove::dumps(body, wire);
  // Comparing every byte also proves what is absent: there is no Authorization line although
  // OPENAI_API_KEY is set. The slash at the end of /llm/ does not double in the path, and the
  // length is that of the body in bytes.
  EXPECT_EQ(reqs[0], "POST /llm/chat/completions HTTP/1.1\r\nHost: localhost:" + std::to_string(model.port) +
                         "\r\nUser-Agent: zolva-duel\r\nAccept: application/json\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + std::to_string(want_body.size()) + "\r\nConnection: close\r\n\r\n" + want_body);
}

// Offline, a local endpoint gets nothing either: the switch is checked before
// any endpoint, local or public, is contacted.
TEST(DuelLocal, OfflineSendsNothingToALocalEndpoint) {
  Model model;
  // A good reply is ready, so a request sent by mistake would succeed and show up as a failed
  // check, not as a network error.
  model.json_reply(kChatOk);
  // Both the name and the address are tried, since a shortcut for either one could bypass the
  // switch.
  for (const std::string& host : {"localhost", "127.0.0.1"}) {
    const std::string authority = host + ":" + std::to_string(model.port);
    const std::string base = "http://" + authority + "/v1";
    Session run(base, {{"ZOLVA_TOOL_OFFLINE", "1"}, {"DUEL_API_KEY", "dk-1"}});
    zt::CmdResult r = run.critique();
    EXPECT_EQ(r.exit_code, 1) << base;
    EXPECT_EQ(r.out, "") << base;
    // Offline is reported with the same text as a failed transport, although nothing was sent.
    EXPECT_EQ(r.err, "duel: " + authority +
                         " transport failed; request completion and billing are unknown. No automatic retry was "
                         "made.\n")
        << base;
    EXPECT_FALSE(zt::file_exists(run.dir.file("out.json"))) << base;
  }
  // Checked once after both hosts: no recorded request exists at all.
  EXPECT_FALSE(zt::file_exists(model.dir.file("requests")));
}

// Covers what the previous local tests leave out: an IPv6 literal, the responses form on an
// endpoint that would default to chat, and a key sent to loopback.
TEST(DuelLocal, ResponsesFormWithKeyOverIpv6) {
  Model model("::1");
  model.json_reply(R"({"status": "completed", "id": "r-1", "model": "critic-1", "output": [{"type": "message", "content": [{"type": "output_text", "text": "Two objections."}]}]})");
  // The brackets are needed to keep the colons of the address apart from the port, and they must
  // appear in the Host header too.
  Session run("http://[::1]:" + std::to_string(model.port) + "/v1",
          {{"DUEL_API_STYLE", "responses"}, {"DUEL_API_KEY", "dk-1"}});
  zt::CmdResult r = run.critique();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> reqs = model.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Compares the part before the length, because the body size depends on the instructions. The
  // key is sent here because it was given as DUEL_API_KEY.
  EXPECT_EQ(reqs[0].substr(0, reqs[0].find("Content-Length")),
            "POST /v1/responses HTTP/1.1\r\nHost: [::1]:" + std::to_string(model.port) +
                "\r\nUser-Agent: zolva-duel\r\nAccept: application/json\r\nContent-Type: application/json\r\n"
                "Authorization: Bearer dk-1\r\n");
  EXPECT_NE(reqs[0].find("\r\n\r\n{\"model\": \"critic-1\", \"instructions\": \"You are the independent critic"),
            std::string::npos);
  // The brace ties the match to the end of the object; 8192 is the limit used when no option is
  // given.
  EXPECT_NE(reqs[0].find("\"store\": false, \"max_output_tokens\": 8192}"), std::string::npos);
}

// One server and one session run through a table of raw replies. Each must give either a saved
// record or an exact message with no output file, and each must cost exactly one request.
TEST(DuelLocal, RepliesAndFailuresLeaveNoOutput) {
  Model model;
  const std::string label = "127.0.0.1:" + std::to_string(model.port);
  const std::string chunk_body = kChatOk;
  // Chunk sizes are written in hexadecimal on the wire; a decimal number would describe a
  // different length.
  auto hex = [](size_t n) {
    char b[32];
    snprintf(b, sizeof b, "%zx", n);
    return std::string(b);
  };
  // The text in err follows the label, and the special word SAVE stands for the message about a
  // failed save, which has no label.
  struct Case {
    std::string name, raw;
    std::string err;  // empty: success
  };
  const std::string cl = "HTTP/1.1 200 OK\r\nContent-Length: ";
  auto with_length = [&](const std::string& body) { return cl + std::to_string(body.size()) + "\r\n\r\n" + body; };
  const std::string big_ok = R"({"choices": [{"message": {"content": "big"}}]})";
  // Takes off the last brace, adds 4194304 - size blanks and puts the brace back: (size - 1) +
  // (4194304 - size) + 1 is exactly 4194304 bytes, and the text is still valid JSON.
  std::string exactly_cap = big_ok.substr(0, big_ok.size() - 1) + std::string(4194304 - big_ok.size(), ' ') + "}";
  // In the first row the chunks win over the length of 3, and the chunk extension is ignored.
  // Bytes after the stated length are dropped, and without a length the body runs to the close. An
  // HTTP error is reported by its status even when the body holds a good critique. The 204 has no
  // body and thus fails as JSON. The last row parses, since the reader accepts an escaped lone
  // surrogate, but cannot be saved as UTF-8; the request is complete by then, so the message
  // mentions the bill.
  const std::vector<Case> cases = {
      {"chunked with a length too",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + hex(10) + ";ext=1\r\n" +
           chunk_body.substr(0, 10) + "\r\n" + hex(chunk_body.size() - 10) + "\r\n" + chunk_body.substr(10) +
           "\r\n0\r\n\r\n",
       ""},
      {"length shorter than the data", cl + std::to_string(kChatOk.size()) + "\r\n\r\n" + kChatOk + "junk", ""},
      {"read to the close", "HTTP/1.1 200 OK\r\n\r\n" + kChatOk, ""},
      {"401", "HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n",
       " authentication failed (HTTP 401). Check DUEL_API_KEY. No automatic retry was made."},
      {"403", "HTTP/1.1 403 No\r\n\r\n", " denied access (HTTP 403). Check model and project permissions. No automatic retry was made."},
      {"429", "HTTP/1.1 429 No\r\n\r\n", " rate or quota limit reached (HTTP 429). No automatic retry was made."},
      {"302", "HTTP/1.1 302 Moved\r\nLocation: http://x/\r\n\r\n",
       " returned a redirect; it was blocked to protect the API key. No automatic retry was made."},
      {"500 whatever the body", "HTTP/1.1 500 Oops\r\n\r\n" + kChatOk, " request failed (HTTP 500). No automatic retry was made."},
      {"204 empty", "HTTP/1.1 204 No Content\r\n\r\n", " returned invalid JSON. No automatic retry was made."},
      {"status 099", "HTTP/1.1 099 Odd\r\n\r\n" + kChatOk,
       " transport failed; request completion and billing are unknown. No automatic retry was made."},
      {"not HTTP", "HTTX/1.1 200 OK\r\n\r\n" + kChatOk,
       " transport failed; request completion and billing are unknown. No automatic retry was made."},
      {"headers never end", "HTTP/1.1 200 OK\r\nX: y",
       " transport failed; request completion and billing are unknown. No automatic retry was made."},
      // A length beyond every cap saturates: the reply is read to its close.
      {"a hostile length", cl + "99999999999999999999999999\r\n\r\n" + kChatOk, ""},
      {"a hostile chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffffffff\r\nab",
       " returned invalid JSON. No automatic retry was made."},
      {"exactly 4 MiB", cl + "4194304\r\n\r\n" + exactly_cap, ""},
      {"one byte more", cl + "4194305\r\n\r\n" + exactly_cap + " ",
       " response exceeded the supported size. No automatic retry was made."},
      {"error reply", with_length("{\"error\": \"\", \"choices\": 1}"),
       " returned an error instead of a critique. No automatic retry was made."},
      {"surrogate in the critique", with_length("{\"choices\": [{\"message\": {\"content\": \"a\\ud800\"}}]}"), "SAVE"},
  };
  Session run("http://127.0.0.1:" + std::to_string(model.port) + "/v1");
  for (const Case& c : cases) {
    // Swapped before each run, while the server process stays the same.
    model.reply(c.raw);
    zt::CmdResult r = run.critique();
    if (c.err.empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
      EXPECT_TRUE(zt::file_exists(run.dir.file("out.json"))) << c.name;
    } else {
      std::string want = c.err == "SAVE" ? "duel: Could not save the output. A completed API request may have been "
                                           "billed; no automatic retry was made.\n"
                                         : "duel: " + label + c.err + "\n";
      // The whole of stderr is compared, so an extra line of output would fail too.
      EXPECT_EQ(r.err, want) << c.name;
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_FALSE(zt::file_exists(run.dir.file("out.json"))) << c.name;
    }
    // Left in place, the file would make the next run stop with "Output already exists" before
    // sending anything.
    unlink(run.dir.file("out.json").c_str());
  }
  // Sent once each: never retried.
  EXPECT_EQ(model.requests().size(), cases.size());

  model.reply("SILENT");
  // The session already passes --timeout 5; this later option replaces it and keeps the wait to a
  // second.
  zt::CmdResult r = run.critique({"--timeout", "1"});
  // A timeout has its own message, apart from a failed transport, because the request may have
  // been processed.
  EXPECT_EQ(r.err, "duel: " + label + " request timed out; it may have been billed. No automatic retry was made.\n");
  EXPECT_FALSE(zt::file_exists(run.dir.file("out.json")));
}

// Runs the real public host name inside the test network, with the OpenAI key and no base URL,
// through a success, a refused key and the offline switch.
TEST(DuelHttps, OpenAiHostThroughTheServersClient) {
  std::string why;
  // The network needs support from the machine, so the test is skipped with the reason where that
  // is missing.
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const std::string reply = R"({"status": "completed", "id": "resp_1", "model": "gpt-critic", "output": [{"type": "message", "content": [{"type": "output_text", "text": "One objection."}]}], "usage": {"input_tokens": 3}})";
  // The reply is itself JSON and becomes a string inside the JSON that sets up the server, so
  // dumps adds the quotes and escapes. The chat path answers 401 for the second run.
  zt::TestNet net({"api.openai.com"},
                  R"({"api.openai.com": {"/v1/responses": {"type": "application/json", "body": )" + vove::dumps(Val(reply)) +
                      R"(}, "/v1/chat/completions": {"status": 401}}})");
  zt::TempDir dir;
  zt::write_file(dir.file("p.json"), kPacket);
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  opt.unset_env = {std::begin(kVars), std::end(kVars)};
  opt.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"DUEL_MODEL", "gpt-critic"}};
  zt::CmdResult r = net.run_tool({"duel/duel", "critique", "--packet", "p.json", "--output", "o.json"}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"status\": \"completed\", \"round\": 2, \"model\": \"gpt-critic\"}\n");
  EXPECT_NE(zt::read_file(dir.file("o.json")).find("\"critique\": \"One objection.\""), std::string::npos);
  Val reqs = vove::loads(net.requests_json());
  ASSERT_EQ(reqs.l->size(), 1u);
  const Val& req = (*reqs.l)[0];
  // The request must have arrived over TLS, as the key travels in its headers.
  EXPECT_TRUE(req.d->at("tls").b);
  EXPECT_EQ(req.d->at("headers").d->at("authorization").s, "Bearer sk-test-1");
  EXPECT_EQ(req.d->at("headers").d->at("content-type").s, "application/json");
  // With an Expect header the client could wait for an interim reply before sending the body.
  EXPECT_FALSE(req.d->at("headers").d->has("expect"));
  // 45 characters reach just past the opening word of the instructions, which identifies the
  // responses form without repeating the text.
  EXPECT_EQ(req.d->at("body").s.substr(0, 45), "{\"model\": \"gpt-critic\", \"instructions\": \"You ");

  opt.env.push_back({"DUEL_API_STYLE", "chat"});
  r = net.run_tool({"duel/duel", "critique", "--packet", "p.json", "--output", "o2.json"}, opt);
  // Label and variable name both follow the endpoint: the same status on a local server above
  // names DUEL_API_KEY.
  EXPECT_EQ(r.err, "duel: OpenAI authentication failed (HTTP 401). Check OPENAI_API_KEY. No automatic retry was made.\n");
  EXPECT_FALSE(zt::file_exists(dir.file("o2.json")));

  // The earlier settings stay in the list, so the key and the chat style still apply.
  opt.env.push_back({"ZOLVA_TOOL_OFFLINE", "1"});
  r = net.run_tool({"duel/duel", "critique", "--packet", "p.json", "--output", "o3.json"}, opt);
  EXPECT_EQ(r.err, "duel: OpenAI transport failed; request completion and billing are unknown. No automatic retry "
                   "was made.\n");
  // Still the two requests from before: the success and the 401. The offline run added none.
  EXPECT_EQ(vove::loads(net.requests_json()).l->size(), 2u);
}

TEST(DuelHttps, ThirdPartyHostGetsOnlyItsOwnKeyAndNoRedirect) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // The padding alone is 4194304 bytes, so the whole body is over the limit although it is valid
  // JSON with a usable critique.
  const std::string big = R"({"choices": [{"message": {"content": "x"}}], "pad": ")" + std::string(4194304, 'p') + "\"}";
  // Three paths on one host: a good reply, a redirect that points to that good reply, and the
  // oversized one. A client that followed the redirect would succeed, which the test would notice.
  zt::TestNet net({"critic.example"},
                  R"({"critic.example": {"/v1/chat/completions": {"type": "application/json", "body": )" +
                      vove::dumps(Val(kChatOk)) + R"(}, "/moved/chat/completions": {"status": 302, "headers": )"
                      R"({"Location": "https://critic.example/v1/chat/completions"}}, "/big/chat/completions": )"
                      R"({"type": "application/json", "body": )" + vove::dumps(Val(big)) + "}}}");
  zt::TempDir dir;
  zt::write_file(dir.file("p.json"), kPacket);
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  opt.unset_env = {std::begin(kVars), std::end(kVars)};
  opt.env = {{"OPENAI_API_KEY", "sk-never-sent"}, {"DUEL_MODEL", "critic-1"},
             {"DUEL_BASE_URL", "https://critic.example/v1"}};
  // Captures opt by reference, so variables added later apply to the next call. Each run needs a
  // new output name, since an existing file is refused.
  auto critique = [&](const std::string& out) {
    return net.run_tool({"duel/duel", "critique", "--packet", "p.json", "--output", out}, opt);
  };
  // The OpenAI key is not a key for another server.
  zt::CmdResult r = critique("o1.json");
  EXPECT_EQ(r.err, "duel: DUEL_API_KEY is not configured. Set it before requesting a critique.\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(zt::file_exists(dir.file("o1.json")));
  // The refusal comes before any contact: not even a request without a key is sent.
  EXPECT_EQ(vove::loads(net.requests_json()).l->size(), 0u);

  opt.env.push_back({"DUEL_API_KEY", "dk-third"});
  r = critique("o2.json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"status\": \"completed\", \"round\": 2, \"model\": \"critic-1-2025\"}\n");
  Val reqs = vove::loads(net.requests_json());
  ASSERT_EQ(reqs.l->size(), 1u);
  EXPECT_TRUE((*reqs.l)[0].d->at("tls").b);
  EXPECT_EQ((*reqs.l)[0].d->at("path").s, "/v1/chat/completions");
  // Both keys are set by now, and the one meant for this server is the one that arrives.
  EXPECT_EQ((*reqs.l)[0].d->at("headers").d->at("authorization").s, "Bearer dk-third");

  // A redirect is not followed, and a reply past 4 MiB is refused.
  opt.env.push_back({"DUEL_BASE_URL", "https://critic.example/moved"});
  r = critique("o3.json");
  EXPECT_EQ(r.err, "duel: critic.example returned a redirect; it was blocked to protect the API key. No automatic "
                   "retry was made.\n");
  EXPECT_FALSE(zt::file_exists(dir.file("o3.json")));
  // Two in all: the earlier success and the redirected request itself. Following the redirect
  // would have made a third.
  EXPECT_EQ(vove::loads(net.requests_json()).l->size(), 2u);
  // The list now has three entries for DUEL_BASE_URL, and the check depends on the last one taking
  // effect.
  opt.env.push_back({"DUEL_BASE_URL", "https://critic.example/big"});
  r = critique("o4.json");
  EXPECT_EQ(r.err, "duel: critic.example response exceeded the supported size. No automatic retry was made.\n");
  // Nothing of the oversized reply is kept, not even a shortened file.
  EXPECT_FALSE(zt::file_exists(dir.file("o4.json")));
}

// Plain http is allowed for the name localhost, so the name must not lead to another machine,
// where the key would travel unencrypted.
TEST(DuelHttps, LocalhostMappedElsewhereIsNeverSentTo) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // The namespace's hosts file also maps localhost to the stand-in's public
  // address: the plain-http client tries loopback addresses only.
  zt::TestNet net({"localhost"}, R"({"localhost": {"/v1/chat/completions": {"type": "application/json", "body": )" +
                                     vove::dumps(Val(kChatOk)) + "}}}");
  zt::TempDir dir;
  zt::write_file(dir.file("p.json"), kPacket);
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  opt.unset_env = {std::begin(kVars), std::end(kVars)};
  // The URL has no port, so the client uses 80, and a key is set, so a request that got out would
  // carry it.
  opt.env = {{"DUEL_API_KEY", "dk-local"}, {"DUEL_MODEL", "critic-1"}, {"DUEL_BASE_URL", "http://localhost/v1"}};
  zt::CmdResult r = net.run_tool({"duel/duel", "critique", "--packet", "p.json", "--output", "o.json"}, opt);
  EXPECT_EQ(r.err, "duel: localhost transport failed; request completion and billing are unknown. No automatic "
                   "retry was made.\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(zt::file_exists(dir.file("o.json")));
  EXPECT_EQ(vove::loads(net.requests_json()).l->size(), 0u);
}

}  // namespace
