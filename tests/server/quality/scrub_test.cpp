// The report scrubber: a table of the rules' cases, and a comparison with
// the same patterns run by std::regex on many short random texts (short,
// so the recursive engine is safe there), which shows the hand-written
// scanners find exactly the matches the patterns describe.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "server/quality/quality.h"

namespace {

struct Case {
  std::string in, out;
};

TEST(Scrub, Table) {
  const std::string k40(40, 'a'), k39(39, 'a');
  const std::vector<Case> cases = {
      {"", ""},
      {"nothing to see here", "nothing to see here"},
      // bearer: keyword and separator kept, the scheme word dropped
      {"Authorization: Bearer abcdef123", "Authorization: [redacted]"},
      {"authorization: basic   dXNlcjpwYXNz", "authorization: [redacted]"},
      {"password=hunter22", "password=[redacted]"},
      {"password=hunt5", "password=hunt5"},
      {"API_KEY: 'q1w2e3r4'", "API_KEY: '[redacted]'"},
      {"api key = zzzzzz;", "api key = [redacted];"},
      {"apikey \"abcdefg\"", "apikey \"[redacted]\""},
      {"SECRET::=abcd", "SECRET:[redacted]"},  // the separators give ":=" back to the value
      {"SECRET::=abc", "SECRET::=abc"},
      // A value may begin at a ":" or "=" before blanks among the separators.
      {"token:====== x", "token:[redacted] x"},
      {"Authorization:======   \x01 =abcdef.gh", "Authorization:[redacted]   \x01 =abcdef.gh"},
      {"password: \"=:=:=:\" x", "password: \"[redacted]\" x"},
      {"token:===== x", "token:===== x"},
      {"token ab, token abcdefgh", "token ab, token [redacted]"},
      // long tokens: 40 and more
      {"h " + k40 + " e", "h [redacted] e"},
      {"h " + k39 + " e", "h " + k39 + " e"},
      // e-mail
      {"mail bob.smith+x@mail.example.co.uk now", "mail [email] now"},
      {"a@b.c and @x.io and x@.io", "a@b.c and @x.io and x@.io"},
      {"x@a.b-cd.ef1", "[email]1"},
      // home folders
      {"/home/alice/src/x.c:3", "~/src/x.c:3"},
      {"at /Users/Bob Smith/x", "at ~ Smith/x"},
      {"/root/x and /home/", "/root/x and /home/"},
      {"C:\\Users\\Bob\\AppData\\x", "~\\AppData\\x"},
      {"d:\\DOCUMENTS AND SETTINGS\\al\\y", "~\\y"},
      // signed tokens go whole, before the key and long-token rules
      {"t=eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4", "t=[redacted-token]"},
      {"eyJshort.abcdefghijk.abcdefghijk", "eyJshort.abcdefghijk.abcdefghijk"},
      // vendor keys, also inside a longer word
      {"key sk-ant-api03-abcdefghij end", "key [redacted-key] end"},
      {"xghp_0123456789abcdef", "x[redacted-key]"},
      {"xoxb-1234567890-zz and xoxz-1234567890", "[redacted-key] and xoxz-1234567890"},
      {"sb_publishable_abcdefghij", "[redacted-key]"},
      {"hf_short", "hf_short"},
      // added rules: private keys and URL credentials
      {"k=-----BEGIN RSA PRIVATE KEY-----\nMIIE+/ab\n-----END RSA PRIVATE KEY----- ok", "k=[redacted-key] ok"},
      {"-----BEGIN PRIVATE KEY-----\nMIIE+/ab (cut short", "[redacted-key]"},
      {"-----BEGIN PUBLIC KEY-----\nMIIB", "-----BEGIN PUBLIC KEY-----\nMIIB"},
      {"git clone https://bob:s3cret@host.example/r.git", "git clone https://[redacted]@host.example/r.git"},
      {"https://host.example:8080/x and ssh://git@host", "https://host.example:8080/x and ssh://git@host"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_report(c.in), c.out) << c.in;
}

// The nine rules as ECMAScript patterns, in their order.
std::string oracle(std::string t) {
  using R = std::regex;
  const auto E = std::regex::ECMAScript;
  const auto I = std::regex::ECMAScript | std::regex::icase;
  static const std::vector<std::pair<R, std::string>> rules = {
      {R("://[^/\\s:@]+:[^/\\s@]+@", E), "://[redacted]@"},
      {R("eyJ[-_A-Za-z0-9]{10,}\\.[-_A-Za-z0-9]{10,}\\.[-_A-Za-z0-9]{10,}", E), "[redacted-token]"},
      {R("(sk|pk|rk|sb_secret|sb_publishable|ghp|gho|ghu|ghs|ghr|github_pat|xox[baprs]|dop|hf|gsk|r8|pplx|sk-or)"
         "[-_][-_A-Za-z0-9]{10,}",
         E),
       "[redacted-key]"},
      {R("(authorization|bearer|api[-_ ]?key|token|password|secret)([\"'\\s:=]+)(bearer\\s+|basic\\s+)?"
         "[^\\s\"',;]{6,}",
         I),
       "$1$2[redacted]"},
      {R("[A-Za-z0-9_\\-]{40,}", E), "[redacted]"},
      {R("[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}", E), "[email]"},
      {R("/(home|Users)/[^/\\s\"']+", E), "~"},
      {R("[A-Za-z]:\\\\(Users|Documents and Settings)\\\\[^\\\\\\s\"']+", I), "~"},
  };
  for (const auto& [re, with] : rules) t = std::regex_replace(t, re, with);
  return t;
}

TEST(Scrub, AgreesWithThePatterns) {
  // Pieces that make the rules fire, half-fire and overlap.
  const std::vector<std::string> pieces = {
      "a", "Z", "0", "7", "-", "_", ".", "@", ":", "=", " ", "\t", "\n", "\"", "'", ",", ";", "/", "\\", "%", "+",
      "eyJ", "sk", "ghp", "xoxb", "xoxq", "hf", "github_pat", "r8", "token", "Token", "PASSWORD", "secret", "api",
      "api-key", "api key", "APIkey", "authorization", "bearer ", "Basic ", "Bearer\t", "/home/", "/Users/",
      "C:\\Users\\", "c:\\documents and settings\\", "://", "https://", "mail.example.com", "x@y.io", ".com",
      "abcdefghij", "ABCDEFGHIJKLMNOPQRST", "0123456789"};
  std::mt19937 rng(1234);
  for (int n = 0; n < 4000; ++n) {
    std::string t;
    const int len = 1 + rng() % 24;
    for (int k = 0; k < len; ++k) t += pieces[rng() % pieces.size()];
    ASSERT_EQ(scrub_report(t), oracle(t)) << t;
  }
}

TEST(Scrub, LongRunsAreLinearAndSafe) {
  // Runs that overflow a recursive matcher's stack: they end in one pass.
  EXPECT_EQ(scrub_report(std::string(2000000, 'a')), "[redacted]");
  std::string many_at;
  for (int i = 0; i < 200000; ++i) many_at += "a@";
  EXPECT_EQ(scrub_report(many_at), many_at);
  std::string eyj;
  for (int i = 0; i < 200000; ++i) eyj += "eyJ";
  EXPECT_EQ(scrub_report(eyj + "."), "[redacted]."); // one long token run
  std::string begins;
  for (int i = 0; i < 50000; ++i) begins += "-----BEGIN X PRIVATE KEY----- ";
  EXPECT_EQ(scrub_report(begins), "[redacted-key]");
}

}  // namespace
