// roduvi-resume/ats: the text conversions, the term matcher (python3's re as
// the oracle for the spans), the resume and posting readers, the bullet
// checks, the score with its formula and report, and the truth check.
#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace {

namespace rr = vevazizov::roduvi_resume;
using vove::Val;

// Test literals are UTF-8 and pass through here first. The offsets expected further down therefore
// count code points and not bytes.
std::u32string U(const std::string& s) { return rr::to_u(s); }

// Builds a Term without a JSON file. Each form is compiled by form_regex and becomes case
// sensitive when the very same string also stands in cased; a cased entry that equals none of the
// forms changes nothing. The match mode defaults to "wording", and the presence test also uses
// "meaning".
rr::Term term(const std::string& name, std::vector<std::string> forms, std::vector<std::string> cased = {},
              const std::string& match = "wording") {
  rr::Term t;
  t.name = name;
  t.match = match;
  // The comparison is exact: "Go" in cased leaves a form "go" case insensitive.
  for (const auto& f : forms)
    t.forms.push_back(rr::form_regex(f, std::find(cased.begin(), cased.end(), f) != cased.end()));
  return t;
}

// "start-end:term" of every span.
std::string spans(const std::string& text, const std::vector<rr::Term>& terms) {
  // A span holds the index of its term and not the name, so the name must be looked up in the same
  // vector that find_spans was given. When nothing matches, the result is an empty string.
  std::string out;
  for (const rr::Span& s : rr::find_spans(U(text), terms))
    out += (out.empty() ? "" : " ") + std::to_string(s.start) + "-" + std::to_string(s.end) + ":" + terms[s.term].name;
  return out;
}

// Returns a Python-style error as "Type: message", like the last line of a traceback. When f
// throws nothing the result is "", so comparing it with an expected message fails in that case as
// well. An exception that is no PyErr passes through to gtest and fails the test there.
std::string err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

TEST(AtsText, Conversions) {
  // As with Python's int(), outer spaces are dropped and a single underscore between digits is
  // allowed.
  EXPECT_EQ(rr::py_int_u(U(" 42 ")), 42);
  EXPECT_EQ(rr::py_int_u(U("-7")), -7);
  EXPECT_EQ(rr::py_int_u(U("1_000")), 1000);
  // Digits outside ASCII count by their decimal value: the fullwidth ones read 2, 0, 2, 4, and the
  // Arabic-Indic ones below read 3, 0.
  EXPECT_EQ(rr::py_int_u(U("\uff12\uff10\uff12\uff14")), 2024);
  EXPECT_EQ(rr::py_int_u(U("\u0663\u0660")), 30);
  // Using rfind with position 0 is a starts-with test: it gives 0 for a message with this prefix
  // and npos for anything else, including the "" of a call that did not throw. The last entry has
  // 16 digits; Python's own int() would take it, so the row also fixes an upper limit for this
  // function.
  for (const char* bad : {"1__0", "", "1.5", "12a", "   ", "+-1", "1000000000000000"})
    EXPECT_EQ(err_of([&] { rr::py_int_u(U(bad)); }).rfind("ValueError: invalid literal for int() with base 10: ", 0), 0u)
        << bad;
  // The rest of the message is the input in quotes, also when the input is empty.
  EXPECT_EQ(err_of([] { rr::py_int_u(U("x")); }), "ValueError: invalid literal for int() with base 10: 'x'");
  EXPECT_EQ(err_of([] { rr::py_int_u(U("")); }), "ValueError: invalid literal for int() with base 10: ''");
  // Holds characters of one, two, three and four UTF-8 bytes. They are 14 bytes but 8 code points,
  // so the size check fails if the decoder counts bytes or splits the emoji into surrogates.
  const std::string astral = "caf\u00e9 \U0001F600 \u4e2d";
  EXPECT_EQ(rr::to_s(rr::to_u(astral)), astral);
  EXPECT_EQ(rr::to_u(astral).size(), 8u);
  // "scores" stands before "score", and "sc" is the beginning of both. A lookup that compared
  // prefixes would return 1 for the first query and a value for the second; an absent key must
  // give a null pointer.
  const Val d = vove::obj({{"scores", Val(1)}, {"score", Val(2)}});
  EXPECT_EQ(rr::at(d, "score")->i, 2);
  EXPECT_EQ(rr::at(d, "sc"), nullptr);
}

// In a compiled pattern L is one literal character, W a run of white space and H an optional
// hyphen or space. The ending says what may follow: 2 allows verb endings such as ed and ing, 1
// allows s or es, and 0 allows nothing. The Python patterns in SpansAgreeWithPython spell out the
// same classes.
TEST(AtsTerms, CompiledForms) {
  struct Case {
    const char* form;
    const char* pattern;
    int ending;
  };
  // Lower-case words of four or more letters get ending 2 and lose a final e or single s: "manage"
  // keeps 5 literals, "designs" 6, while "business" keeps all 8 because of its double s. "APIs"
  // and "Node.js" are not all lower-case letters, so they lose the s and get ending 1. "A+" and
  // "ISO 9001" do not end in a letter and get 0. The hyphen in "e-mail" keeps it out of the verb
  // class.
  const std::vector<Case> cases = {
      {"manage", "LLLLL", 2}, {"designs", "LLLLLL", 2}, {"business", "LLLLLLLL", 2}, {"data", "LLLL", 2},
      {"APIs", "LLL", 1},     {"Node.js", "LLLLLL", 1}, {"SQL", "LLL", 1},           {"CI/CD", "LLLLL", 1},
      {"A+", "LL", 0},        {"ISO 9001", "LLLWLLLL", 0}, {"e-mail", "LHLLLL", 1},   {"", "", 0},
      {"Web 3.0", "LLLWLLL", 0}};
  for (const Case& c : cases) {
    const rr::Form f = rr::form_regex(c.form, false);
    std::string kinds;
    // The first half of a pattern element is its kind, the second the character it stands for.
    for (const auto& e : f.pattern) kinds += e.first;
    EXPECT_EQ(kinds, c.pattern) << c.form;
    EXPECT_EQ(f.ending, c.ending) << c.form;
  }
  // The e of "manage" is gone from the pattern, which is what lets the one stem "manag" match both
  // "manage" and "managing".
  EXPECT_EQ(rr::to_s(std::u32string(1, rr::form_regex("manage", false).pattern.back().second)), "g");
}

// Matches are whole words, where letters, digits, #, + and _ count as word characters. When
// matches overlap, the longest wins, then the earliest start, then the lower term index.
TEST(AtsTerms, Matching) {
  const std::vector<rr::Term> cs = {term("Node.js", {"Node.js"}, {"Node.js"})};
  const std::vector<rr::Term> ci = {term("Node.js", {"Node.js"})};
  EXPECT_EQ(spans("node.js Node.js", cs), "8-15:Node.js");
  EXPECT_EQ(spans("node.js Node.js", ci), "0-7:Node.js 8-15:Node.js");
  // A space in the form matches any run of white space, line breaks included: 7 letters, 3 white
  // space characters and 8 letters make the span 0-18.
  const std::vector<rr::Term> ml = {term("ML", {"machine learning"})};
  EXPECT_EQ(spans("machine\n  learning", ml), "0-18:ML");
  EXPECT_EQ(spans("Machine Learning", ml), "0-16:ML");
  const std::vector<rr::Term> mg = {term("manage", {"manage"}), term("plan", {"plan"})};
  // "manager" and "management" stay out because "er" and "ement" are not among the endings allowed
  // after "manag".
  EXPECT_EQ(spans("manage managed manages managing manager management", mg), "0-6:manage 7-14:manage 15-22:manage 23-31:manage");
  // The verb endings allow one extra letter before ed and ing, so the doubled n of "planned" and
  // "planning" still matches the stem "plan".
  EXPECT_EQ(spans("planned planning plans", mg), "0-7:plan 8-16:plan 17-22:plan");
  const std::vector<rr::Term> api = {term("API", {"API"})};
  // The apostrophe is no word character, so "API" ends right before it and the span is 5-8 without
  // the 's.
  EXPECT_EQ(spans("APIs API's", api), "0-4:API 5-8:API");
  const std::vector<rr::Term> iso = {term("ISO", {"ISO 9001"}), term("Scrum", {"Scrum"}), term("A", {"A"}),
                                     term("SQL", {"SQL"})};
  // "ISO 90012" fails because a digit follows the 9001, "Scrumban" because a letter follows
  // "Scrum", and "A+" because the plus counts as part of the word. Brackets and commas do end a
  // word, so both SQL are found.
  EXPECT_EQ(spans("ISO 90012 ISO 9001, Scrumban A+ (SQL) SQL,", iso), "10-18:ISO 33-36:SQL 38-41:SQL");
  const std::vector<rr::Term> cloud = {term("Cloud", {"Cloud"}), term("Google Cloud", {"Google Cloud"})};
  // "Cloud" matches at 7-12 and comes first in the list, but the longer match 0-12 covers it and
  // wins.
  EXPECT_EQ(spans("Google Cloud", cloud), "0-12:Google Cloud");
  const std::vector<rr::Term> tie = {term("first", {"Go"}), term("second", {"go"})};
  // Both terms match 0-2. With equal length and equal start, the position in the term list
  // decides.
  EXPECT_EQ(spans("Go", tie), "0-2:first");
  const std::vector<rr::Term> mail = {term("e-mail", {"e-mail"})};
  // The hyphen of the form may be missing, a hyphen or a space, but it stands for at most one
  // character, so "e--mail" is not found.
  EXPECT_EQ(spans("email e-mail e mail e--mail", mail), "0-5:e-mail 6-12:e-mail 13-19:e-mail");
  const std::vector<rr::Term> quote = {term("what's", {"what\u2019s"})};
  // The curly apostrophe of the form matches the straight one in the text as well as its own kind,
  // and the offsets stay those of the text as given.
  EXPECT_EQ(spans("what's what\u2019s", quote), "0-6:what's 7-13:what's");
  // An empty form matches empty between non-word characters; a longer kept
  // span hides the ones strictly inside it.
  const std::vector<rr::Term> empty = {term("Go", {"Go"}), term("nothing", {""})};
  // Position 3 lies between the comma and the space, two non-word characters. Positions 0, 2, 4
  // and 5 each touch a letter, and 1 lies inside "Go", so no other empty match exists.
  EXPECT_EQ(spans("Go, x", empty), "0-2:Go 3-3:nothing");
}

// python3's re, with each form written as the pattern it stands for, finds
// the same spans after the same sorting and overlap rule.
TEST(AtsTerms, SpansAgreeWithPython) {
  // The flag marks a case sensitive form. The list covers each ending class, hyphens, signs such
  // as + and #, and "Kelvin", which the second text writes with the Kelvin sign U+212A, a
  // character that Python's re.I treats as equal to k.
  const std::vector<std::pair<std::string, bool>> forms = {
      {"machine learning", false}, {"e-mail", false}, {"manage", false}, {"plan", false},   {"APIs", false},
      {"Node.js", true},           {"C++", false},    {"C#", false},     {"CI/CD", false},  {"A-B-C", false},
      {"Go", false},               {"go-to market", false}, {"Kelvin", false}, {"data", false}, {"sqL", true}};
  std::vector<rr::Term> terms;
  for (const auto& [f, c] : forms) terms.push_back(term(f, {f}, c ? std::vector<std::string>{f} : std::vector<std::string>{}));
  // Near misses stand next to real matches: "mangled" and "plann" beside "managed" and "planned",
  // "A--B-C" beside "A-B-C", and "plan_", "x+plan" and "#plan", where the neighbour counts as a
  // word character.
  const std::vector<std::string> texts = {
      "Machine  Learning, E-mail and e mail; managed, mangled, plans planned plann. APIs API's apis node.js Node.js",
      "C++ C# c# C++x CI/CD ci/cd A B C A-B-C ABC A--B-C go-to market go to\nmarket GO \u212Aelvin data datas",
      "sqL SQL sqls \u0130 manageing manages planxing plan_ x+plan #plan data-driven",
  };
  // pat() rebuilds the element and ending rules as a regular expression between two word-boundary
  // checks. The matches of all forms are then sorted by length, start and index, and kept one by
  // one if they overlap nothing kept before. The overlap test uses strict comparisons, so touching
  // spans both stay. A change to the matching rules in form_regex or find_spans needs the same
  // change here, or the two outputs drift apart.
  std::string py =
      "import re, sys, json\n"
      "forms = json.loads(sys.argv[1])\n"
      "def pat(f):\n"
      "    u = f.replace('\\u2018', \"'\").replace('\\u2019', \"'\")\n"
      "    el = [('W' if c == ' ' else 'H' if c == '-' else 'L', c) for c in u]\n"
      "    v = u[:-1] if u.endswith('\\n') else u\n"
      "    if len(v) >= 4 and all('a' <= c <= 'z' for c in v):\n"
      "        stem = u[:-1] if u.endswith('e') or (u.endswith('s') and not u.endswith('ss')) else u\n"
      "        el = [('L', c) for c in stem]; end = '(?:e|s|es|ed|ing|[a-z]ed|[a-z]ing)?'\n"
      "    elif len(u) >= 3 and u.endswith('s') and u[-2].isalpha():\n"
      "        el = el[:-1]; end = '(?:s|es)?'\n"
      "    else:\n"
      "        end = '(?:s|es)?' if u and u[-1].isalpha() else ''\n"
      "    body = ''.join('\\\\s+' if k == 'W' else '[-\\\\s]?' if k == 'H' else re.escape(c) for k, c in el)\n"
      "    return '(?<![A-Za-z0-9#+_])' + body + end + '(?![A-Za-z0-9#+_])'\n"
      "for t in json.load(sys.stdin):\n"
      "    rec = []\n"
      "    for i, (f, cs) in enumerate(forms):\n"
      "        for m in re.finditer(pat(f), t, 0 if cs else re.I):\n"
      "            rec.append((m.start(), m.end(), i))\n"
      "    rec.sort(key=lambda s: (-(s[1] - s[0]), s[0], s[2]))\n"
      "    kept = []\n"
      "    for s in rec:\n"
      "        if not any(s[0] < k[1] and k[0] < s[1] for k in kept): kept.append(s)\n"
      "    kept.sort(key=lambda s: (s[0], s[2]))\n"
      "    print(' '.join('%d-%d:%s' % (a, b, forms[i][0]) for a, b, i in kept))\n";
  std::vector<Val> fv, tv;
  for (const auto& [f, c] : forms) fv.push_back(Val::list({Val(f), Val(c)}));
  for (const auto& t : texts) tv.emplace_back(t);
  zt::CmdOptions o;
  // The forms travel as an argument and the texts over stdin, both as JSON, so quotes, line breaks
  // and non-ASCII letters arrive unchanged.
  o.stdin_data = vove::dumps(Val::list(tv));
  const zt::CmdResult r = zt::run({"python3", "-c", py, vove::dumps(Val::list(fv))}, o);
  // Stops here when the script fails, since comparing with its partial output would say nothing;
  // its stderr is shown instead.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string mine;
  // One line per text even when it has no spans, because Python's print also ends an empty result
  // with a line break.
  for (const auto& t : texts) mine += spans(t, terms) + "\n";
  EXPECT_EQ(mine, r.out);
}

// Checks that malformed term files fail with the error type and wording that Python gives for the
// same data, and which odd values are accepted instead.
TEST(AtsTerms, LoadErrors) {
  zt::TempDir dir;
  const std::string base = dir.path + "/terms.json";
  // null and 0 among the forms load without an error, with null becoming an empty form, and the
  // number given as match turns into the text "1".
  zt::write_file(base, R"j({"terms": [{"term": "Go", "forms": ["Go", null, 0], "case": ["Go"], "match": 1}]})j");
  const std::vector<rr::Term> t = rr::load_terms(base, Val());
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].match, "1");
  EXPECT_TRUE(t[0].forms[0].case_sensitive);
  EXPECT_EQ(t[0].forms[1].text, "");
  // The row order follows the nesting: the "terms" value, one entry, its name, its forms, its case
  // list, and last the top level. "ab" is iterable, so it fails one step later than 3 does, when
  // its first character is indexed like an object. true and 2.5 fail where null and 0 were
  // accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"j({"terms": null})j", "TypeError: 'NoneType' object is not iterable"},
      {R"j({"terms": 3})j", "TypeError: 'int' object is not iterable"},
      {R"j({"terms": "ab"})j", "TypeError: str indices must be integers or slices, not str"},
      {R"j({"terms": [[]]})j", "TypeError: list indices must be integers or slices, not str"},
      {R"j({"terms": [{"forms": []}]})j", "KeyError: 'term'"},
      {R"j({"terms": [{"term": 3, "forms": []}]})j", "TypeError: a term name must be text, got int"},
      {R"j({"terms": [{"term": "x"}]})j", "KeyError: 'forms'"},
      {R"j({"terms": [{"term": "x", "forms": [[1]]}]})j", "TypeError: unhashable type: 'list'"},
      {R"j({"terms": [{"term": "x", "forms": [true]}]})j", "AttributeError: 'bool' object has no attribute 'replace'"},
      {R"j({"terms": [{"term": "x", "forms": [2.5]}]})j", "AttributeError: 'float' object has no attribute 'replace'"},
      {R"j({"terms": [{"term": "x", "forms": [], "case": [{}]}]})j", "TypeError: unhashable type: 'dict'"},
      {R"j({"terms": [{"term": "x", "forms": [], "case": null}]})j", "TypeError: 'NoneType' object is not iterable"},
      {R"j({"terms": [{"term": "x", "forms": [], "case": 5}]})j", "TypeError: 'int' object is not iterable"},
      {R"j([1])j", "AttributeError: 'list' object has no attribute 'get'"},
  };
  for (const auto& [doc, want] : cases) {
    // The same file is overwritten for each row while the base file stays valid, so the error can
    // come from the extra file alone.
    zt::write_file(dir.path + "/extra.json", doc);
    EXPECT_EQ(err_of([&] { rr::load_terms(base, Val(dir.path + "/extra.json")); }), want) << doc;
  }
  // A string case list gives its characters; the extra file's terms follow,
  // also under a repeated name.
  zt::write_file(dir.path + "/extra.json", R"j({"terms": [{"term": "Go", "forms": ["G", "o"], "case": "G"}]})j");
  // Terms of the same name are not merged: the second "Go" keeps its own entry at index 1 with its
  // own forms.
  const std::vector<rr::Term> both = rr::load_terms(base, Val(dir.path + "/extra.json"));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[1].forms[0].case_sensitive);
  EXPECT_FALSE(both[1].forms[1].case_sensitive);
  // An object without "terms" counts as an empty list, unlike the null in the table above, and an
  // empty path means that there is no extra file.
  zt::write_file(base, "{}");
  EXPECT_TRUE(rr::load_terms(base, Val("")).empty());
}

// term_present answers "yes", "reword" or "no" together with the words the resume uses. The second
// argument is the index of the term and must fit the list that the spans were made from.
TEST(AtsTerms, Presence) {
  const std::vector<rr::Term> terms = {term("GCP", {"Google Cloud", "GCP"}), term("ML", {"machine learning", "ML"}, {}, "meaning")};
  const std::u32string text = U("Ran ML on GCP and google cloud");
  const std::vector<rr::Span> sp = rr::find_spans(text, terms);
  // The resume holds both forms and "GCP" comes first, but the posting says "Google Cloud", so the
  // later span is returned. Its text is cut from the resume and keeps the lower case used there.
  auto p0 = rr::term_present(terms[0], 0, sp, {"Google Cloud"}, text);
  EXPECT_EQ(p0.first, "yes");
  EXPECT_EQ(p0.second.s, "google cloud");
  // Under "wording" another form of the term gives "reword", with the resume's own words as the
  // thing to change.
  auto p1 = rr::term_present(terms[0], 0, rr::find_spans(U("on GCP"), terms), {"Google Cloud"}, U("on GCP"));
  EXPECT_EQ(p1.first, "reword");
  EXPECT_EQ(p1.second.s, "GCP");
  // Under "meaning" any form will do, so "ML" answers a posting that asks for "machine learning".
  auto p2 = rr::term_present(terms[1], 1, sp, {"machine learning"}, text);
  EXPECT_EQ(p2.first, "yes");
  EXPECT_EQ(p2.second.s, "ML");
  // Without a span for the term the status is "no" and the second value is None, not an empty
  // string.
  auto p3 = rr::term_present(terms[1], 1, {}, {"ML"}, text);
  EXPECT_EQ(p3.first, "no");
  EXPECT_EQ(p3.second.kind, Val::NONE);
}

// section_of returns "" for an ordinary line and "other" for a heading of no known section. Letter
// case matters: "PROFESSIONAL EXPERIENCE & LEADERSHIP" is a heading, but the same words in mixed
// case are not. With Markdown, up to six hashes followed by a space make a heading, so "#######
// Skills" and "#Skills" do not count.
TEST(AtsResume, Headings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"## Work Experience", "experience"}, {"WORK EXPERIENCE", "experience"}, {"Work experience:", "experience"},
      {"Experience", "experience"}, {"Professional Experience & Leadership", ""},
      {"PROFESSIONAL EXPERIENCE & LEADERSHIP", "other"}, {"LEADERSHIP EXPERIENCE", "experience"},
      {"CONTACT", "other"}, {"Contact:", ""}, {"EXPERIENCE AT THE COMPANIES I LED", ""}, {"####### Skills", ""},
      {"#Skills", ""}, {"Skills", "skills"}, {"SKILLS & TOOLS", "skills"}, {"Skills&Tools:", "skills"},
      {"TECHNICAL SKILLS", "skills"}, {"**Education**", "education"}, {"JANE DOE", "other"}, {"Led a team", ""}};
  for (const auto& [line, want] : cases) EXPECT_EQ(rr::section_of(U(line)), want) << line;
}

TEST(AtsResume, BulletsContactsWords) {
  // A marker must be followed by white space. A marker with nothing but spaces behind it still is
  // a bullet, with empty text, while the lone "-" in the next list is none.
  const std::vector<std::pair<std::string, std::string>> yes = {
      {"- Led the migration", "Led the migration"}, {"1) Shipped the app", "Shipped the app"},
      {"2. Cut costs", "Cut costs"}, {"  \u2022   ", ""}, {"\u25aa x", "x"}};
  for (const auto& [line, want] : yes) {
    std::u32string b;
    // Stops on false, because b holds a bullet text only when the call succeeds.
    ASSERT_TRUE(rr::bullet(U(line), b)) << line;
    EXPECT_EQ(rr::to_s(b), want);
  }
  for (const char* no : {"1.5 years", "-5%", "-", "", "   ", "a. b"}) {
    std::u32string b;
    EXPECT_FALSE(rr::bullet(U(no), b)) << no;
  }
  EXPECT_TRUE(rr::has_email(U("x jane.doe+cv@mail.example.org")));
  // The first address has nothing before the @, and the second has no dot in its domain.
  EXPECT_FALSE(rr::has_email(U("@home.com a@localhost")));
  EXPECT_TRUE(rr::has_phone(U("call (555) 123-4567")));
  EXPECT_TRUE(rr::has_phone(U("555.123.4567")));
  EXPECT_TRUE(rr::has_phone(U("2019 - 2023")));
  // "555-1234" and "12 34 56 7" both have seven digits but get different answers, so the digit
  // count alone does not decide; with separators the first is 8 characters long and the second 10.
  EXPECT_FALSE(rr::has_phone(U("555-1234")));
  EXPECT_TRUE(rr::has_phone(U("12 34 56 7")));
  EXPECT_FALSE(rr::has_phone(U("1 2 3 4 5x")));
  // The first run of letters is taken and lower-cased. The digit of "3x" is skipped, which leaves
  // "x".
  EXPECT_EQ(rr::first_word(U("3x faster: Built it")), "x");
  EXPECT_EQ(rr::first_word(U("Led")), "led");
  EXPECT_EQ(rr::first_word(U("123")), "");
  // The last sigma of the word becomes the final form U+03C2, as in Python's str.lower().
  // Lower-casing one character at a time would give U+03C3 in both places.
  EXPECT_EQ(rr::to_s(rr::ulower(U("\u03a3\u039f\u03a3 ABC"))), "\u03c3\u03bf\u03c2 abc");
  // Like Python's str.isupper(), this needs at least one letter with case, so digits alone are not
  // upper case.
  EXPECT_TRUE(rr::str_isupper(U("ABC 1")));
  EXPECT_FALSE(rr::str_isupper(U("123")));
}

// The name in capitals reads as a heading and opens "other", which leaves "header" empty. The
// second Experience heading continues the first section instead of opening a new one: two lines
// plus one give experience(3). The blank line is not counted.
TEST(AtsResume, Reader) {
  const rr::Resume r = rr::parse_resume(
      U("JANE DOE\nNo heading text\n## Experience\n- Led the migration\nplain line\nEDUCATION\n- BSc\nExperience\n"
        "* Cut costs 10%\n\nProjects\n1) Shipped it\n"));
  std::string names;
  for (const auto& s : r.sections) names += s.first + "(" + std::to_string(s.second.size()) + ") ";
  EXPECT_EQ(names, "header(0) other(1) experience(3) education(1) projects(1) ");
  // The bullet under EDUCATION is not collected; the three come from Experience and Projects, in
  // the order of the text.
  ASSERT_EQ(r.bullets.size(), 3u);
  EXPECT_EQ(rr::to_s(r.bullets[1].second), "Cut costs 10%");
  EXPECT_EQ(r.bullets[2].first, "projects");
  // Without a heading all lines stay in "header", where a bullet is not collected, but the e-mail
  // address is still noticed.
  const rr::Resume plain = rr::parse_resume(U("a@b.co\n- one\n"));
  EXPECT_EQ(plain.sections.size(), 1u);
  EXPECT_TRUE(plain.bullets.empty());
  EXPECT_TRUE(plain.has_email);
}

// A bullet has three tests, for a number, a strong opening verb and a length of 8 to 30 words. The
// points are the share passed: two of three give 0.6666666666666666. The comparison uses the whole
// JSON text, so the order of the keys and of the notes is fixed too: number, opening, length.
TEST(AtsBullets, Checks) {
  auto dump = [](const std::string& t) { return vove::dumps(rr::check_bullet(U(t))); };
  EXPECT_EQ(dump("Led a team of 5 engineers to ship the billing service two weeks early"),
            R"j({"number": true, "verb": true, "length": true, "words": 14, "points": 1.0, "notes": []})j");
  EXPECT_EQ(dump("Responsible for the API"),
            R"j({"number": false, "verb": false, "length": false, "words": 4, "points": 0.0, "notes": ["no number: how much, how many, how fast?", "weak opening \"Responsible for\": start with what you did (Built, Cut, Led, Shipped)", "4 words: too short to show the result"]})j");
  EXPECT_EQ(dump("In charge of hiring for 3 teams across 2 offices this year"),
            R"j({"number": true, "verb": false, "length": true, "words": 12, "points": 0.6666666666666666, "notes": ["weak opening \"In charge\": start with what you did (Built, Cut, Led, Shipped)"]})j");
  EXPECT_EQ(dump("Optimized queries"),
            R"j({"number": false, "verb": true, "length": false, "words": 2, "points": 0.3333333333333333, "notes": ["no number: how much, how many, how fast?", "2 words: too short to show the result"]})j");
  EXPECT_EQ(dump(""),
            R"j({"number": false, "verb": false, "length": false, "words": 0, "points": 0.0, "notes": ["no number: how much, how many, how fast?", "weak opening \"\": start with what you did (Built, Cut, Led, Shipped)", "0 words: too short to show the result"]})j");
  // "Built" passes the verb test and the nines pass the number test, so a note can come from the
  // length alone. The four calls below show that 8 and 30 still belong to the allowed range.
  auto words = [](int n) {
    std::string s = "Built";
    for (int i = 1; i < n; ++i) s += " 9";
    return s;
  };
  EXPECT_EQ(rr::check_bullet(U(words(8))).d->at("notes").l->size(), 0u);
  EXPECT_EQ(rr::check_bullet(U(words(30))).d->at("notes").l->size(), 0u);
  EXPECT_EQ(rr::check_bullet(U(words(7))).d->at("notes").l->at(0).s, "7 words: too short to show the result");
  EXPECT_EQ(rr::check_bullet(U(words(31))).d->at("notes").l->at(0).s, "31 words: too long, one achievement per bullet");
  EXPECT_TRUE(vove::B(rr::check_bullet(U("Containerized the app")), "verb"));
  // Ending in "ed" does not by itself make an opening strong.
  EXPECT_FALSE(vove::B(rr::check_bullet(U("Fed data")), "verb"));
  // Digits attached to a letter, as in S3 and EC2, are names here and do not count as a result
  // with a number.
  EXPECT_FALSE(vove::B(rr::check_bullet(U("Ran S3 and EC2")), "number"));
  EXPECT_TRUE(vove::B(rr::check_bullet(U("Won $2M (40%)")), "number"));
  // These sizes pin the word lists, so adding or removing a verb means changing the number here as
  // well.
  EXPECT_EQ(rr::weak_verbs().size(), 22u);
  EXPECT_EQ(rr::strong_verbs().size(), 132u);
}

TEST(AtsBullets, NumbersTokensHashes) {
  std::string n;
  for (const auto& x : rr::numbers(U("Cut cost by $1,200,000 (12.5%) in 2023. S3 1.2.3"))) n += x + " ";
  // Commas are dropped and the full stop after 2023 is left out. The results are in text order,
  // not by value, which puts 12.5 before 1200000. Unlike the bullet check, S3 does yield its 3
  // here.
  EXPECT_EQ(n, "1.2.3 12.5 1200000 2023 3 ");
  // The second argument lists extra characters that may be part of a word. With "+#." the text
  // gives "F#" and "Node.js" whole; without it "Node" and "js" become two tokens, at 7 and 12.
  auto toks = [](const std::string& t, const std::string& extra) {
    std::string s;
    for (const auto& [p, w] : rr::tokens(U(t), U(extra))) s += std::to_string(p) + ":" + rr::to_s(w) + " ";
    return s;
  };
  EXPECT_EQ(toks("F# and Node.js", "+#."), "0:F# 3:and 7:Node.js ");
  EXPECT_EQ(toks("F# and Node.js", ""), "0:F 3:and 7:Node 12:js ");
  EXPECT_EQ(rr::to_s(rr::strip_hashes(U("## Requirements"))), "Requirements");
  EXPECT_EQ(rr::to_s(rr::strip_hashes(U("#"))), "");
  // Hashes are removed at the very start of the line; behind a space they stay, and so does the
  // space.
  EXPECT_EQ(rr::to_s(rr::strip_hashes(U(" # x"))), " # x");
}

// The tests below refer to these terms by index: 1 is GCP, 3 is SQL and 6 is Python. A new term
// belongs at the end, or those numbers point to others.
std::vector<rr::Term> catalogue() {
  return {term("AWS", {"AWS"}),          term("GCP", {"Google Cloud", "GCP"}), term("Azure", {"Azure"}),
          term("SQL", {"SQL"}),          term("Excel", {"Excel", "MS Excel"}), term("Postgres", {"Postgres"}),
          term("Python", {"Python"}),    term("Go", {"Go"})};
}

TEST(AtsPosting, Headings) {
  // Each row holds the line, whether it is a heading, its kind, and the text after the colon. That
  // text matters because "Requirements: 5+ years of Go" is a heading and a requirement at once.
  const std::vector<std::tuple<std::string, bool, std::string, std::string>> cases = {
      {"Requirements:", true, "must", ""},
      {"## What You'll Do", true, "responsibilities", ""},
      {"**Nice to have**", true, "preferred", ""},
      {"Benefits", true, "ignore", ""},
      {"Location: Remote", true, "ignore", "Remote"},
      {"We are looking for engineers who love testing.", false, "", ""},
      {"Experience with SQL required", true, "must", ""},
      {"Preferred qualifications", true, "preferred", ""},
      {"Basic qualifications", true, "must", ""},
      {"About the role", true, "ignore", ""},
      {"The role", true, "responsibilities", ""},
      {"What we're looking for in a great teammate:", false, "", ""},
      {"What we\u2019re looking for:", true, "must", ""},
      {"- SQL preferred", true, "preferred", ""},
      {"Requirements: 5+ years of Go", true, "must", "5+ years of Go"},
      {"we really do prefer candidates who are required", false, "", ""},
  };
  for (const auto& [line, ok, kind, rest] : cases) {
    // Both outputs are fresh for each row, so a result left from the row before cannot make a
    // check pass. The kind is compared for headings alone, while the rest must be empty for the
    // other lines.
    std::string k;
    std::u32string r;
    EXPECT_EQ(rr::head_kind(U(line), k, r), ok) << line;
    if (ok) {
      EXPECT_EQ(k, kind) << line;
    }
    EXPECT_EQ(rr::to_s(r), rest) << line;
  }
}

TEST(AtsPosting, Groups) {
  const auto terms = catalogue();
  // Writes a group of alternatives in round brackets and a plain one in square brackets.
  auto g = [&](const std::string& line) {
    std::string s;
    for (const rr::Group& x : rr::line_groups(U(line), terms)) {
      s += x.choice ? "(" : "[";
      for (int t : x.terms) s += terms[t].name + ",";
      s += x.choice ? ")" : "]";
    }
    return s;
  };
  EXPECT_EQ(g("AWS or Azure"), "(AWS,Azure,)");
  EXPECT_EQ(g("SQL and Excel"), "[SQL,][Excel,]");
  EXPECT_EQ(g("AWS, GCP, or Azure"), "(AWS,GCP,Azure,)");
  // An example in brackets joins the term before it as an alternative, so either one meets the
  // line.
  EXPECT_EQ(g("SQL (e.g. Postgres)"), "(SQL,Postgres,)");
  EXPECT_EQ(g("SQL experience and Excel"), "[SQL,][Excel,]");
  // Both names belong to the term Excel. One distinct term is left, so there is nothing to choose
  // and the group is a plain one.
  EXPECT_EQ(g("Excel or MS Excel"), "[Excel,]");
  EXPECT_EQ(g("no terms here"), "");
  EXPECT_TRUE(rr::only_filler(U("")));
  EXPECT_TRUE(rr::only_filler(U(", and/or (one of) ")));
  // Filler and choice words are compared as whole words: "andy" is not "and", and "order" below
  // does not contain the word "or".
  EXPECT_FALSE(rr::only_filler(U(" andy ")));
  EXPECT_TRUE(rr::has_choice_word(U(" Either ")));
  EXPECT_FALSE(rr::has_choice_word(U(" order ")));
}

TEST(AtsPosting, Parts) {
  const auto terms = catalogue();
  // The text after "Requirements:" becomes the first minimum line. The two HTML comments vanish,
  // so neither adds a line and AWS is not picked up from the second.
  const rr::Reqs r = rr::requirements(
      U("Intro with Go\nAbout us\nWe love Python.\n<!-- hidden -->\nRequirements: 5+ years of Go\n- SQL or Excel\n"
        "  <!-- AWS -->\nResponsibilities\n* Run GCP\nNice to have\n- Azure\n"),
      terms);
  ASSERT_EQ(r.must.size(), 2u);
  EXPECT_EQ(rr::to_s(r.must[0].text), "5+ years of Go");
  // Responsibilities are kept in the same list as preferred lines but behind them, although the
  // posting has them first, so Azure is at 0 and the GCP line at 1.
  ASSERT_EQ(r.preferred.size(), 2u);
  EXPECT_EQ(rr::to_s(r.preferred[0].text), "Azure");
  EXPECT_EQ(r.preferred[1].section, "responsibilities");
  EXPECT_EQ(r.by_kind.at("header").size(), 1u);
  EXPECT_EQ(r.by_kind.at("ignore").size(), 1u);
  EXPECT_EQ(r.posting_forms.count(6), 0u);  // Python only under "About us"
  EXPECT_EQ(r.posting_forms.at(1), std::set<std::string>{"GCP"});
  // Without any heading the opening lines are taken as the minimum and are no longer listed under
  // "header".
  const rr::Reqs plain = rr::requirements(U("- Go\nPython\n"), terms);
  EXPECT_EQ(plain.must.size(), 2u);
  EXPECT_TRUE(plain.by_kind.at("header").empty());
}

TEST(AtsScore, YearsAndRounding) {
  auto asked = [](const std::string& t) {
    std::string s;
    for (long long y : rr::years_asked(U(t))) s += std::to_string(y) + " ";
    return s;
  };
  // No 3 comes out, so a range does not count by its lower end. The pattern does not need "years"
  // to end the word, which is why "2 yearly" gives a 2.
  EXPECT_EQ(asked("5+ years, 3-5 years, 10 Years, 5years, 3 to 5 years, 2 yearly"), "5 5 10 5 2 ");
  // 10 to the 20th does not fit a long long; such a number is left out instead of being cut or
  // raising an error.
  EXPECT_EQ(asked("100000000000000000000 years"), "");
  const rr::Resume r = rr::parse_resume(U("Experience\nat a 2015 - 2018\nat b 2017 to Present\nJan 2019 \u2013 Mar 2021\nat c 2019\u20132021\n"));
  // The ranges add up to 3 + 7 + 2 = 12, with "Present" taken as the 2024 passed in. Overlapping
  // years count once per range, and the line with month names adds nothing; with it the sum would
  // be 14.
  EXPECT_EQ(rr::years_in(r, 2024), 12.0);
  EXPECT_EQ(rr::year_ranges(U("1999 until NOW")).at(0).second, U"NOW");
  EXPECT_EQ(rr::half_up(84.5), 85);
  // A value that lies a tiny step below the half because of binary arithmetic still rounds up,
  // while 84.49 does not.
  EXPECT_EQ(rr::half_up(84.4999999995), 85);
  EXPECT_EQ(rr::half_up(84.49), 84);
}

TEST(AtsScore, WeightsAndFormula) {
  const auto terms = catalogue();
  // The one bullet has 13 words, a strong verb and numbers, so it earns full points and B is 1.0
  // in the first score below.
  const std::u32string resume = U("Skills\nSQL, GCP\nExperience\n- Cut costs 30% by moving SQL jobs to Google Cloud in 2 weeks\n");
  // Only minimum lines name terms: 70/0/20/10, and the formula says so.
  const Val a = rr::score(resume, U("Requirements\n- SQL\n- AWS or Google Cloud\nNice to have\n- tea\n"), terms, true, 2024);
  EXPECT_EQ(a.d->at("formula").s, "score = 70 x R + 0 x P + 20 x B + 10 x S, rounded half up");
  EXPECT_EQ(vove::dumps(a.d->at("weights")), R"j({"R": 70, "P": 0, "B": 20, "S": 10})j");
  EXPECT_EQ(vove::dumps(a.d->at("parts")), R"j({"R": 1.0, "P": 0.0, "B": 1.0, "S": 0.5})j");
  EXPECT_EQ(a.d->at("score").i, 95);
  EXPECT_EQ(vove::dumps(a.d->at("years")), R"j({"resume": 0.0, "asked": null})j");
  // Both kinds of lines: 50/20/20/10 with the reword and missing lists.
  const Val b = rr::score(resume, U("Requirements\n- 3+ years of SQL\n- AWS or GCP\nPreferred\n- Excel\n- SQL\n"), terms,
                          false, 0);
  EXPECT_EQ(b.d->at("formula").s, "score = 50 x R + 20 x P + 20 x B + 10 x S, rounded half up");
  // AWS is not reported as missing, because GCP already meets the line "AWS or GCP".
  EXPECT_EQ(vove::dumps(b.d->at("missing")), R"j([{"term": "Excel", "where": "preferred", "choice": false}])j");
  // With the flag set to false the result has no "years" key at all.
  EXPECT_EQ(b.d->get("years"), nullptr);
  const Val c = rr::score(U("Experience\n- used Azure\n"), U("- AWS or Google Cloud\n"), terms, false, 0);
  EXPECT_EQ(vove::dumps(c.d->at("reword")), "[]");
  // Having the term under another name does not meet the choice, so AWS is still listed as
  // missing, marked as one of several options.
  const Val d = rr::score(U("on GCP"), U("Required\n- Google Cloud or AWS\n"), terms, false, 0);
  EXPECT_EQ(vove::dumps(d.d->at("reword")),
            R"j([{"term": "GCP", "you_wrote": "GCP", "posting_says": "Google Cloud", "where": "must"}])j");
  EXPECT_EQ(vove::dumps(d.d->at("missing")), R"j([{"term": "AWS", "where": "must", "choice": true}])j");
  // Only preferred lines: they stand in for the minimum.
  const Val e = rr::score(resume, U("Nice to have\n- SQL\n"), terms, true, 2024);
  EXPECT_EQ(e.d->at("must").l->size(), 1u);
  EXPECT_EQ(e.d->at("preferred").l->size(), 0u);
  EXPECT_EQ(e.d->at("formula").s, "score = 70 x R + 0 x P + 20 x B + 10 x S, rounded half up");
  // A posting without known terms leaves nothing to score and must throw; FAIL() is reached when
  // it does not.
  try {
    rr::score(resume, U("We like tea.\n"), terms, false, 0);
    FAIL();
  } catch (const rr::AtsError& err) {
    EXPECT_STREQ(err.what(), "no known terms in the job description: add the posting's skills with --terms extra.json");
  }
}

TEST(AtsReport, Render) {
  // The numbers deliberately do not follow from each other: B has part 0.375 and weight 5 but 7.5
  // points. The report must print what it is given and not calculate again.
  Val r = vove::loads(R"j({"score": 85, "raw": 84.5, "formula": "F",
    "weights": {"R": 50, "P": 20, "B": 5, "S": 10}, "parts": {"R": 1.0, "P": 0.5, "B": 0.375, "S": 1.0},
    "points": {"R": 50.0, "P": 10.0, "B": 7.5, "S": 100.0},
    "must": [{"line": "none", "coverage": null, "groups": []},
             {"line": "AWS or GCP", "coverage": 0.0, "groups": [{"choice": true, "covered": false, "terms": [
                {"term": "AWS", "status": "no", "resume_says": null},
                {"term": "GCP", "status": "reword", "resume_says": "Google Cloud"}]}]},
             {"line": "half", "coverage": 0.5, "groups": [
                {"choice": false, "covered": true, "terms": [{"term": "A", "status": "yes", "resume_says": "A"}]},
                {"choice": false, "covered": false, "terms": [{"term": "B", "status": "no", "resume_says": null}]}]},
             {"line": "all", "coverage": 1.0, "groups": []}],
    "preferred": [{"line": "x", "coverage": null, "groups": []}],
    "reword": [{"you_wrote": "Google Cloud", "posting_says": "GCP"}], "missing": [{"term": "AWS"}, {"term": "B"}],
    "bullets": [], "sections": {"experience": true, "skills": false}, "years": {"asked": 5, "resume": 6.9}})j");
  std::vector<Val> bullets;
  // 70 code points but 71 bytes, since the first letter takes two. At 70 the text is printed
  // whole; with one more character it becomes the first 67 plus "...", again 70 wide.
  const std::string seventy = "\u00e9" + std::string(69, 'a');
  bullets.push_back(vove::obj({{"text", Val(seventy)}, {"points", Val(1.0)}, {"notes", Val::list({Val("n")})}}));
  // Just under full points is not "ok": the notes are printed, joined with semicolons. The bullet
  // above has full points, and its note is left out.
  bullets.push_back(vove::obj({{"text", Val(seventy + "b")}, {"points", Val(0.9999)}, {"notes", Val::list({Val("a"), Val("b")})}}));
  for (int i = 0; i < 8; ++i)
    bullets.push_back(vove::obj({{"text", Val("t")}, {"points", Val(0.0)}, {"notes", Val::list()}}));
  r.d->set("bullets", Val::list(bullets));
  const std::string text = rr::render(r, "cv.md");
  // Covers the text up to the third bullet. The line with coverage null does not appear, 0.0 is
  // marked [ ], 0.5 is [~] and 1.0 is [x].
  EXPECT_EQ(text.substr(0, text.find("   3. ")),
            "ATS match: 85 / 100   cv.md\n\nFormula: F\n"
            "  R  minimum qualifications covered         1.00 x 50 = 50.00\n"
            "  P  preferred + responsibilities covered   0.50 x 20 = 10.00\n"
            "  B  bullet strength                        0.38 x 5  =  7.50\n"
            "  S  sections and contact                   1.00 x 10 = 100.00\n"
            "  total 84.50, rounded 85\n\nMinimum qualifications\n"
            "  [ ] AWS or GCP\n        missing AWS or GCP: you wrote \"Google Cloud\"\n"
            "  [~] half\n        missing B\n  [x] all\n\n"
            "Preferred qualifications and responsibilities\n\n"
            "Reword (you have it, say it the posting's way):\n  \"Google Cloud\" -> \"GCP\"\n\n"
            "Missing (add only if it is true; otherwise leave it out and cover it in the cover letter or interview):\n"
            "  AWS, B\n\nBullets (number, strong verb, 8 to 30 words):\n"
            "   1. " + seventy + "\n      ok\n"
            "   2. " + vove::cpslice(seventy, 0, 67) + "...\n      a; b\n");
  // Bullet numbers are right-aligned, and a bullet without points and notes leaves an indented
  // empty line.
  EXPECT_NE(text.find("  10. t\n      \n"), std::string::npos);
  // The 6.9 years are cut to 6, not rounded to 7.
  EXPECT_EQ(text.substr(text.find("\n\nSections")),
            "\n\nSections: experience yes, skills MISSING\n"
            "Years: the posting asks for 5; the experience dates add up to about 6 (information, not scored).");
  // With 0 years asked the Years line is left out, and an empty preferred list drops its heading.
  // The last comparison runs to the end of the report and so proves both.
  r.d->set("years", vove::obj({{"asked", Val(0)}, {"resume", Val(3.0)}}));
  r.d->set("preferred", Val::list());
  r.d->set("bullets", Val::list());
  r.d->set("sections", Val::dict());
  const std::string bare = rr::render(r, "");
  EXPECT_EQ(bare.substr(0, 21), "ATS match: 85 / 100\n\n");
  EXPECT_EQ(bare.find("Preferred qualifications"), std::string::npos);
  EXPECT_EQ(bare.substr(bare.find("\n\nBullets")),
            "\n\nBullets (number, strong verb, 8 to 30 words):\n"
            "  none found under Experience or Projects: one line per achievement, starting with - \n\nSections: ");
  // Padding does not shorten text that is already too wide, and it counts code points: the
  // two-byte letter gets two spaces to reach 3.
  EXPECT_EQ(rr::pad_l("100", 2), "100");
  EXPECT_EQ(rr::pad_r("\u00e9", 3), "\u00e9  ");
}

TEST(AtsTrace, Rewrite) {
  const std::vector<rr::Term> terms = {term("Kubernetes", {"Kubernetes"}), term("Go", {"Go"}), term("AWS", {"AWS"})};
  // The third argument holds facts confirmed outside the resume; they support a rewrite just as
  // the original text does.
  auto tr = [&](const std::string& before, const std::string& after, const std::string& facts = "") {
    return rr::trace(U(before), U(after), terms, U(facts));
  };
  // Numbers are compared as text once the commas are gone: 1200 is supported by 1,200, but 3.50 is
  // not by 3.5, and 120 is not by being the start of 1200. The list is ordered by length first,
  // then by text.
  EXPECT_EQ(vove::dumps(tr("saved 1,200 and 3.5 h, 40 people", "saved 1200, 40% and 3.50 h; 7, 35, 120, 2019-2021")),
            R"j({"invented_numbers": ["7", "35", "120", "2019", "2021", "3.50"], "invented_terms": [], "new_names": [], "clean": false})j");
  EXPECT_EQ(vove::dumps(tr("", "ran 7 pods", "7 pods")),
            R"j({"invented_numbers": [], "invented_terms": [], "new_names": [], "clean": true})j");
  // Known terms are reported as terms and not again as names. Acme counts as known in both
  // spellings because the original has "acme", Globex is listed once for two uses, and the full
  // stops split U.S.A. into three words.
  const Val names = tr("the team at acme", "## EXPERIENCE\n# Led Teams at Acme and ACME on Go. Managed Globex work: Globex\n"
                                           "- Kubernetes Cluster for U.S.A. | Zed\u00b7Yak's \u00c9cole");
  EXPECT_EQ(vove::dumps(names),
            R"j({"invented_numbers": [], "invented_terms": ["Go", "Kubernetes"], "new_names": ["Globex", "Cluster", "U", "S", "A", "Yak's"], "clean": false})j");
  EXPECT_EQ(rr::render_trace(names),
            "Truth check: INVENTED content. Remove it or confirm it with the user and add it to the original first.\n"
            "  skills or terms not in the original: Go, Kubernetes\n"
            "  new capitalized words to double-check: Globex, Cluster, U, S, A, Yak's");
  // Unknown in both spellings: reported once in each.
  EXPECT_EQ(vove::dumps(tr("x", "We met Acme and ACME").d->at("new_names")), R"j(["We", "Acme", "ACME"])j");
  // New names alone do not change the verdict: the text is still reported as clean, and the words
  // are listed for a second look.
  const Val clean = tr("x", "Then Acme");
  EXPECT_EQ(rr::render_trace(clean),
            "Truth check: CLEAN. Every number and skill in the rewrite is in the original.\n"
            "  new capitalized words to double-check: Then, Acme");
  EXPECT_EQ(rr::render_trace(tr("", "9")),
            "Truth check: INVENTED content. Remove it or confirm it with the user and add it to the original first.\n"
            "  numbers not in the original: 9");
}

}  // namespace
