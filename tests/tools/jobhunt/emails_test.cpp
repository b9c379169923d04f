// roduvi-connector/emails: the worked table of learned weights, name reading,
// the patterns of one address, the published address, the report and the
// command line through the real binary.
#include <gtest/gtest.h>

#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/python_oracle.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_emails.h"

namespace {

namespace em = vevazizov::roduvi_emails;
using zt::CliCase;
using zt::contains;
using zt::exact;

std::string confidences(const em::Result& r) {
  std::string s;
  for (const auto& c : r.candidates) s += c.pattern + "=" + vove::fmt_f(c.confidence, 2) + " ";
  return s;
}

// The address, domain and "First Last <address>" readers are hand-written
// scanners: python3's re with the same patterns (with "\Z" for the end and
// "." kept off "\r" as well as "\n") decides thousands of generated texts the
// same way, down to the name and the address it takes out.
TEST(EmailsUnits, ReadersAgreeWithPython) {
  const std::vector<std::string> bits = {"Dana", " Lee", " ", "  ", "\t", "\n", "\r", "<", ">", "<<", ">>", "d@x.co",
                                         "a", "A", "1", ".", "@", "-", "_", "%", "+", "co", ".com", "x", "\u00e9", "b.c"};
  std::uint64_t seed = 12345;
  auto next = [&](std::uint64_t m) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % m);
  };
  std::vector<std::string> texts = {"", "Dana Lee <d@x.co>", "  <d@x.co>", " \n<d@x.co>", "\n<d@x.co>",
                                    "Dana < >", "Dana <>", "Dana <a> b>", "Dana < d@x.co >\n", "a@b.cc\n", "a@b.cc\n\n",
                                    "a@.cc", "@b.cc", "a@b.c", "a@b..cc", "x.co", ".co", "x.c0"};
  for (int i = 0; i < 6000; ++i) {
    std::string t;
    const std::size_t n = next(9);
    for (std::size_t k = 0; k < n; ++k) t += bits[next(bits.size())];
    texts.push_back(t);
  }
  // And texts shaped like the form, each part drawn with its own noise:
  // blanks, line ends, extra "<" and ">".
  const std::vector<std::string> ws = {"", " ", "  ", "\t", "\n", "\r", " \n"};
  const std::vector<std::string> part = {"Dana", "Dana Lee", "a", "<", ">", " ", "\r", "d@x.co", "x.com", "\u00e9"};
  for (int i = 0; i < 4000; ++i) {
    auto piece = [&] {
      std::string p;
      for (std::size_t k = next(3); k-- > 0;) p += part[next(part.size())];
      return p;
    };
    texts.push_back(ws[next(ws.size())] + piece() + ws[next(ws.size())] + "<" + ws[next(ws.size())] + piece() +
                    ws[next(ws.size())] + ">" + ws[next(ws.size())] + (next(4) == 0 ? piece() : ""));
    texts.push_back(piece() + (next(2) ? "." : "") + std::string(next(4), "aZ"[next(2)]) + ws[next(2) * 4]);
  }
  std::string input, mine;
  int knowns = 0, emails = 0, domains = 0;
  for (const auto& t : texts) {
    input += vove::dumps(vove::Val(t)) + "\n";
    const auto k = em::known_parts(t);
    knowns += k.has_value();
    emails += em::is_email(t);
    domains += em::domain_ok(t);
    std::vector<vove::Val> row = {k ? vove::Val::list({vove::Val(k->first), vove::Val(k->second)}) : vove::Val(),
                                  vove::Val(em::is_email(t)), vove::Val(em::domain_ok(t))};
    mine += vove::dumps(vove::Val::list(row)) + "\n";
  }
  const std::string py =
      "import re, sys, json\n"
      "K = re.compile(r'^\\s*([^\\n\\r]+?)\\s*<\\s*([^>]+?)\\s*>\\s*\\n?\\Z', re.A)\n"
      "E = re.compile(r'^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}\\n?\\Z')\n"
      "D = re.compile(r'^[a-z0-9.\\-]+\\.[a-z]{2,}\\n?\\Z')\n"
      "for line in sys.stdin:\n"
      "    t = json.loads(line)\n"
      "    m = K.search(t)\n"
      "    print(json.dumps([list(m.groups()) if m else None, bool(E.search(t)), bool(D.search(t))]))\n";
  // The generated texts reach every reader's yes as well as its no.
  EXPECT_GT(knowns, 1000);
  EXPECT_GT(emails, 100);
  EXPECT_GT(domains, 50);
  const zt::PythonRun r = zt::python_lines(py, input);
  std::string theirs;
  for (const auto& l : r.lines) theirs += l + "\n";
  ASSERT_EQ(r.lines.size(), texts.size());
  for (std::size_t i = 0, a = 0, b = 0; i < texts.size(); ++i) {
    const std::size_t ea = mine.find('\n', a), eb = theirs.find('\n', b);
    EXPECT_EQ(mine.substr(a, ea - a), theirs.substr(b, eb - b)) << vove::dumps(vove::Val(texts[i]));
    a = ea + 1;
    b = eb + 1;
  }
}

// Arguments of a hundred kilobytes are read like short ones, without
// exhausting the stack.
TEST(EmailsUnits, LongArguments) {
  const std::string name(120000, 'a');
  EXPECT_TRUE(em::is_email(name + "@x.com"));
  EXPECT_TRUE(em::domain_ok(name + ".com"));
  const auto k = em::known_parts("Dana Lee <" + name + "@x.com>");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->second, name + "@x.com");
  EXPECT_FALSE(em::known_parts(std::string(120000, '<')).has_value());
}

TEST(EmailsUnits, WorkedWeights) {
  const std::vector<std::pair<std::vector<em::Known>, std::string>> table = {
      {{},
       "first.last=0.36 first=0.14 flast=0.13 firstlast=0.09 first_last=0.05 firstl=0.05 f.last=0.04 last=0.04 "
       "last.first=0.03 lastf=0.03 first-last=0.02 first.l=0.02 "},
      {{{"Ann Smith", "ann.smith@example.com"}},
       "first.last=0.80 first=0.04 flast=0.04 firstlast=0.03 first_last=0.02 firstl=0.02 f.last=0.01 last=0.01 "
       "last.first=0.01 lastf=0.01 first-last=0.01 first.l=0.01 "},
      {{{"Ann Smith", "ann.smith@example.com"}, {"Bo Wu", "bo.wu@example.com"}},
       "first.last=0.90 first=0.02 flast=0.02 f.last=0.01 first_last=0.01 firstl=0.01 firstlast=0.01 last=0.01 "
       "first-last=0.00 first.l=0.00 last.first=0.00 lastf=0.00 "},
      {{{"Ann Smith", "ann.smith@example.com"}, {"Bo Wu", "bwu@example.com"}},
       "first.last=0.40 flast=0.40 first=0.05 firstlast=0.04 f.last=0.02 first_last=0.02 firstl=0.02 last=0.02 "
       "first-last=0.01 first.l=0.01 last.first=0.01 lastf=0.01 "},
  };
  for (const auto& [known, want] : table) {
    const em::Result r = em::guess("Zed Quinn", "example.com", known, "", "");
    // The ranked order is by confidence, then address; compare as a set of pairs.
    std::vector<std::string> got, exp;
    for (const auto& c : r.candidates) got.push_back(c.pattern + "=" + vove::fmt_f(c.confidence, 2));
    std::string w = want;
    for (std::size_t p; (p = w.find(' ')) != std::string::npos; w.erase(0, p + 1)) exp.push_back(w.substr(0, p));
    std::sort(got.begin(), got.end());
    std::sort(exp.begin(), exp.end());
    EXPECT_EQ(got, exp) << confidences(r);
  }
  const em::Result one = em::guess("Zed Quinn", "example.com", {{"Ann Smith", "ann.smith@example.com"}}, "", "");
  EXPECT_EQ(one.candidates[0].why, "pattern first.last learned from 1 known address at example.com");
  EXPECT_EQ(one.candidates[0].label, "high");
  // One and a half votes round to two known addresses; a lone best gets 0.9.
  const em::Result half = em::guess("Zed Quinn", "example.com",
                                    {{"Ann Smith", "ann.smith@example.com"}, {"A Smith", "a.smith@example.com"}}, "", "");
  EXPECT_EQ(half.candidates[0].why, "pattern first.last learned from 2 known addresses at example.com");
  EXPECT_EQ(vove::fmt_f(half.candidates[0].confidence, 2), "0.90");
}

TEST(EmailsUnits, NamesAndPatterns) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Dr Ann Marie Smith", "ann smith 0"}, {"Dr Smith", "dr smith 0"}, {"Ann Smith Jr.", "ann smith 0"},
      {"Ann Jr", "ann jr 0"},                {"Smith, Ann", "smith ann 0"}, {"Zoë O'Brien", "zoe obrien 0"},
      {"Ann Smith-Jones", "ann smithjones 0"}, {"Ann J.", "ann j 1"},      {"Ann", "ann  1"},
  };
  for (const auto& [full, want] : names) {
    const em::Name n = em::parse_name(full);
    EXPECT_EQ(n.first + " " + n.last + " " + (n.initial_only ? "1" : "0"), want) << full;
  }
  EXPECT_EQ(zt::failure([] { em::parse_name(" , "); }), "error: no name given");
  EXPECT_EQ(zt::failure([] { em::parse_name("Dr Mr Prof"); }), "error: no name given");
  EXPECT_EQ(zt::failure([] { em::parse_name("123 Smith"); }), "error: could not read a first name from '123 Smith'");
  EXPECT_EQ(em::patterns_for("A Smith", "a.smith+news@x.com"), (std::vector<std::string>{"first.last", "f.last"}));
  EXPECT_EQ(em::patterns_for("Ann Smith", "ANN@x.com"), (std::vector<std::string>{"first"}));
  // A one-word name never yields an address whose local part ends in a dot.
  const em::Result r = em::guess("Dana", "example.com", {}, "", "");
  for (const auto& c : r.candidates) EXPECT_EQ(c.email.find(".@"), std::string::npos) << c.email;
  EXPECT_EQ(r.candidates.size(), 1u);
  EXPECT_TRUE(em::is_email("a.b@x.co\n"));
  for (const char* bad : {"a b@x.com", "a@b@x.com", "a@x.c", "zo\u00eb@x.com", "a@b.com, c@d.com"})
    EXPECT_FALSE(em::is_email(bad)) << bad;
}

TEST(EmailsUnits, DomainsAndPublished) {
  for (const char* bad : {"example", "example.c", "example.c0m", "exa mple.com", "ex_ample.com"})
    EXPECT_EQ(zt::failure([&] { em::guess("Ann Lee", bad, {}, "", ""); }),
              "error: --domain wants the company's email domain, like example.com")
        << bad;
  const em::Result r = em::guess("Ann Lee", "example.com", {{"Bo Wu", "bo.wu@other.com"}, {"Hr", "hr@example.com"}},
                                 " Ann.Lee@Example.com ", "https://example.com/team");
  EXPECT_EQ(r.candidates[0].email, "ann.lee@example.com");
  EXPECT_EQ(r.candidates[0].pattern, "first.last");
  EXPECT_EQ(r.candidates[0].why, "published at https://example.com/team");
  EXPECT_EQ(r.candidates[1].email, "ann@example.com");
  EXPECT_EQ(r.notes, (std::vector<std::string>{"bo.wu@other.com is at other.com, not example.com: not used",
                                              "hr@example.com is a shared inbox, not a person: not used"}));
  EXPECT_FALSE(r.learned.has_value());
  EXPECT_EQ(zt::failure([] { em::guess("Ann Lee", "example.com", {}, "ann@other.com", "https://x"); }),
            "error: --found must be an address at example.com");
  EXPECT_EQ(zt::failure([] { em::guess("Ann Lee", "example.com", {}, "ann@example.com", "HTTPS://x"); }),
            "error: --found needs --found-source: the public URL where the address is published");
}

// Through the real binary: a domain and a known address of 120 KB each are
// read to the end (the domain's own candidates, the known one's pattern).
TEST(Emails, LongArgumentsThroughTheTool) {
  const std::string big(120000, 'a');
  const auto E = [](std::vector<std::string> w) { return zt::tool_args("roduvi-connector/emails", std::move(w)); };
  std::vector<CliCase> cases = {
      {"a long domain", E({"guess", "--name", "Ann Lee", "--domain", big + ".com", "--top", "1"}), "", {},
       contains("ann.lee@" + big + ".com"), exact(""), 0},
      {"a long known address", E({"guess", "--name", "Ann Lee", "--domain", "x.com", "--known", "Bo Wu <" + big + "@x.com>"}),
       "", {}, contains("@x.com fits none of the common patterns for Bo Wu"), exact(""), 0},
  };
  zt::run_cli_cases(cases);
}

TEST(Emails, CommandLine) {
  std::vector<std::string> (*emails)(const char*, std::vector<std::string>) = zt::tool_args;
  auto E = [&](std::vector<std::string> w) { return emails("roduvi-connector/emails", std::move(w)); };
  const std::string head = "Likely addresses for Ann Lee at example.com (guesses ranked by pattern; none is verified):\n";
  const std::string tail =
      "A guess is a guess: it becomes certain only when the address is published or the person replies.\n";
  std::vector<CliCase> cases = {
      {"no subcommand", E({}), "", {}, contains("usage: emails [-h] {guess,pattern} ..."), exact(""), 2},
      {"guess needs a domain", E({"guess", "--name", "Ann Lee"}), "", {}, exact(""),
       contains("the following arguments are required: --domain"), 2},
      {"top 2", E({"guess", "--name", "Ann Lee", "--domain", "example.com", "--top", "2"}), "", {},
       exact(head + "  ann.lee@example.com                0.36  medium    common pattern first.last\n"
                    "  ann@example.com                    0.14  low       common pattern first\n" + tail),
       exact(""), 0},
      {"top -11 leaves one", E({"guess", "--name", "Ann Lee", "--domain", "example.com", "--top", "-11"}), "", {},
       exact(head + "  ann.lee@example.com                0.36  medium    common pattern first.last\n" + tail), exact(""), 0},
      {"top 0", E({"guess", "--name", "Ann Lee", "--domain", "example.com", "--top", "0"}), "", {}, exact(head + tail),
       exact(""), 0},
      {"json", E({"guess", "--name", "Zo\u00eb Lee", "--domain", "example.com", "--json"}), "", {},
       contains("{\n  \"name\": \"Zo\\u00eb Lee\",\n  \"domain\": \"example.com\",\n  \"candidates\": [\n    {\n      "
                "\"email\": \"zoe.lee@example.com\",\n      \"pattern\": \"first.last\",\n      \"confidence\": 0.36,"),
       exact(""), 0},
      {"json learned is null", E({"guess", "--name", "Ann Lee", "--domain", "example.com", "--json"}), "", {},
       contains("  \"learned\": null,\n  \"notes\": []\n}\n"), exact(""), 0},
      {"pattern", E({"pattern", "--known", "Ann Smith <ann.smith@a.com>", "--known", "Bo Wu <bo.wu@b.com>", "--known",
                     "Al Li <ali@c.com>"}),
       "", {},
       exact("first.last   fits 2 known addresses\nflast        fits 1 known address\n"), exact(""), 0},
      {"pattern finds nothing", E({"pattern", "--known", "Jo <careers@a.com>", "--known", "Ann Lee <xyz@a.com>"}), "", {},
       exact("note: careers@a.com is a shared inbox, not a person: not used\n"
             "note: xyz@a.com fits none of the common patterns for Ann Lee\n"),
       exact(""), 1},
      {"known without brackets", E({"pattern", "--known", "Ann ann@a.com"}), "", {}, exact(""),
       exact("error: --known wants 'First Last <address>', got 'Ann ann@a.com'\n"), 2},
      {"known that is no address", E({"pattern", "--known", "Ann <Ann at A>"}), "", {}, exact(""),
       exact("error: not an email address: 'Ann at A'\n"), 2},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
