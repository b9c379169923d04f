// The rebrand sweep: name, domain and colour patterns, the tree walk with its
// skipped folders and files, the text report, the JSON output and the exit
// codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace {

namespace sw = vevazizov::rp_sweep;
using vove::Val;
using zt::contains;
using zt::exact;

// Patterns run on code points, so the UTF-8 text is converted first. A search may start anywhere,
// which is why "preacme" counts as a find.
bool finds(const sw::Pat& p, const std::string& text) { return p.rx->search(vove::to_u32(text)).matched; }

TEST(SweepPatterns, NamesDomainsAndColours) {
  // Four names go in and two come out: the blank one and "-_-" hold nothing to search for once
  // spaces and separators are gone. The empty domain is dropped too. Names come before domains, in
  // the order given.
  std::vector<sw::Pat> pats = sw::build_patterns({Val(" Acme Notes "), Val("  "), Val("-_-"), Val("Acme")},
                                                 {Val(" Acme.COM "), Val("")});
  // Fatal on purpose, as the lines below index pats[0] to pats[2].
  ASSERT_EQ(pats.size(), 3u);
  // Labels are trimmed. A name keeps its case for the report, while a domain is lowercased.
  EXPECT_EQ(pats[0].kind + "|" + pats[0].label, "name|Acme Notes");
  EXPECT_EQ(pats[2].kind + "|" + pats[2].label, "domain|acme.com");
  // Between the words of a name there may be nothing or one space, tab, hyphen or underscore, and
  // case is ignored.
  for (const char* yes : {"acmenotes", "ACME_NOTES", "acme-notes", "Acme Notes", "my acme\tnotes app"})
    EXPECT_TRUE(finds(pats[0], yes)) << yes;
  // Two spaces, a dot and swapped words each break the match, so the gap is at most one separator.
  for (const char* no : {"Acme  Notes", "Acme.Notes", "notes acme"}) EXPECT_FALSE(finds(pats[0], no)) << no;
  EXPECT_TRUE(finds(pats[1], "AcmeCorp"));
  EXPECT_TRUE(finds(pats[1], "preacme"));
  EXPECT_TRUE(finds(pats[2], "https://app.ACME.com/x"));
  // The dot of a domain must be a real dot; read as a wildcard it would accept the X here.
  EXPECT_FALSE(finds(pats[2], "acmeXcom"));
  // Characters with a meaning in patterns are taken literally.
  pats = sw::build_patterns({Val("C++ (beta)")}, {});
  EXPECT_TRUE(finds(pats[0], "c++(beta)"));
  // This would match if the plus signs were read as repetition instead of as text.
  EXPECT_FALSE(finds(pats[0], "cc(beta)"));
  try {
    sw::build_patterns({Val(5)}, {});
    // Reached only when nothing was thrown; without it a silent success would pass the test.
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type + ": " + e.what(), "AttributeError: 'int' object has no attribute 'strip'");
  }

  // The leading marks are dropped, a three-digit code has each digit doubled, the result is
  // lowercased and one # is put in front: "#ABC" becomes "#aabbcc".
  EXPECT_EQ(sw::norm_hex("#ABC"), "#aabbcc");
  EXPECT_EQ(sw::norm_hex("##AaBbCc"), "#aabbcc");
  EXPECT_EQ(sw::norm_hex("abc"), "#aabbcc");
  // Only the last dot counts, and dots at the start of a name begin no extension, so ".bashrc" has
  // none but ".x.json" has ".json". Case is kept, so a caller comparing extensions has to fold it.
  const std::vector<std::pair<std::string, std::string>> exts = {
      {"logo.PNG", ".PNG"}, {"a.tar.gz", ".gz"}, {".bashrc", ""}, {"..hidden", ""}, {"noext", ""},
      {"trailing.", "."},   {".x.json", ".json"}};
  for (const auto& [name, ext] : exts) EXPECT_EQ(sw::splitext_ext(name), ext) << name;
  // The root is written "." and must not show up in reported paths.
  EXPECT_EQ(sw::Sweep::rel_join(".", "a"), "a");
  EXPECT_EQ(sw::Sweep::rel_join("a/b", "c"), "a/b/c");
}

TEST(SweepReport, Render) {
  EXPECT_EQ(sw::render(Val::list()), "Clean. Nothing of the original's name, domain or colours found.");
  const Val hits = vove::loads(R"([
    {"file": "src/", "line": 0, "kind": "path", "match": "Acme", "text": "folder name"},
    {"file": "a.txt", "line": 3, "kind": "name", "match": "A name longer than eighteen", "text": "x"},
    {"file": "b.css", "line": 12, "kind": "color", "match": "#aabbcc", "text": "color: #abc"}])");
  // The summary lists the kinds alphabetically, not in the order of the hits, and leaves out kinds
  // with no hit.
  EXPECT_EQ(sw::render(hits),
            "path    Acme               src/  folder name\n"
            "name    A name longer than a.txt:3  x\n"
            "color   #aabbcc            b.css:12  color: #abc\n"
            "\n"
            "3 hits (color 1, name 1, path 1). Replace every one before you launch.");
  EXPECT_EQ(sw::render(vove::loads(R"([{"file": "f", "line": 1, "kind": "domain", "match": "d", "text": "t"}])")),
            "domain  d                  f:1  t\n\n1 hits (domain 1). Replace every one before you launch.");
}

// Exit code 0 means clean and 2 means the options or the config were refused, with a message
// starting "sweep:". Code 1 has two meanings: hits were printed on standard output, or an
// exception reached the runner, which reports it on standard error under the full tool name.
TEST(SweepTool, CommandLine) {
  const std::string tool = "replica-brand/sweep";
  // Shared by many cases. With the root "t" the hit is reported as "src/app.js", relative to the
  // root, and "match" gives the name as it was passed ("acme"), not as it stands in the file
  // ("Acme").
  const std::pair<std::string, std::string> src{"t/src/app.js", "const name = 'Acme Notes';\n"};
  // The "nothing to look for" check counts the entries given, not the patterns built: "red" and
  // "-" pass it, yield no pattern and end clean, while " , ," splits into blanks only and is
  // refused. Config lists are iterated as in Python, so an object gives its keys and a string its
  // characters. In the folding case the first letter is the Kelvin sign, U+212A, which folds to k;
  // "k-i-t-e" stays unfound because separators are allowed between words only.
  zt::run_cli_cases({
      {.name = "nothing to look for",
       .args = {tool, "."},
       .out = exact(""),
       .err = exact("sweep: nothing to look for. Pass --avoid with the original app's name.\n"),
       .exit_code = 2},
      {.name = "only blank pieces count as nothing",
       .args = {tool, "--avoid", " , ,", "--colors", ""},
       .err = contains("nothing to look for"),
       .exit_code = 2},
      {.name = "a colour that is no hex code leaves a clean sweep",
       .args = {tool, "t", "--colors", "red"},
       .files = {src},
       .out = exact("Clean. Nothing of the original's name, domain or colours found.\n"),
       .exit_code = 0},
      {.name = "json with no hits",
       .args = {tool, "t", "--avoid", "Zebra", "--json"},
       .files = {src},
       .out = exact("[]\n")},
      {.name = "json with a hit exits 1",
       .args = {tool, "t", "--avoid", "acme", "--json"},
       .files = {src},
       .out = exact("[\n  {\n    \"file\": \"src/app.js\",\n    \"line\": 1,\n    \"kind\": \"name\",\n"
                    "    \"match\": \"acme\",\n    \"text\": \"const name = 'Acme Notes';\"\n  }\n]\n"),
       .exit_code = 1},
      {.name = "a root that is missing or a file is clean",
       .args = {tool, "t/src/app.js", "--avoid", "acme"},
       .files = {src},
       .out = exact("Clean. Nothing of the original's name, domain or colours found.\n")},
      {.name = "the config adds its lists after the options; a string is one entry per character",
       .args = {tool, "t", "--avoid", "zzz", "--config", "c.json", "--json"},
       .files = {src, {"c.json", R"({"avoid": ["Acme Notes"], "domains": {"acme.com": 1}, "colors": "#", "x": 1})"}},
       .out = contains("\"match\": \"Acme Notes\""),
       .exit_code = 1},
      {.name = "a missing config stops even with --avoid",
       .args = {tool, "t", "--avoid", "acme", "--config", "none.json"},
       .out = exact(""),
       .err = exact("sweep: [Errno 2] No such file or directory: 'none.json'\n"),
       .exit_code = 2},
      {.name = "a config with a byte order mark",
       .args = {tool, "t", "--config", "b.json"},
       .files = {{"b.json", "\xEF\xBB\xBF{}"}},
       .err = exact("sweep: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"),
       .exit_code = 2},
      {.name = "a config that is no JSON",
       .args = {tool, "t", "--config", "b.json"},
       .files = {{"b.json", "avoid: acme"}},
       .err = exact("sweep: Expecting value: line 1 column 1 (char 0)\n"),
       .exit_code = 2},
      {.name = "a config that is a list ends in the runner",
       .args = {tool, "t", "--config", "l.json"},
       .files = {{"l.json", "[\"acme\"]"}},
       .err = exact("replica-brand/sweep: AttributeError: 'list' object has no attribute 'get'\n"),
       .exit_code = 1},
      {.name = "a null list ends in the runner",
       .args = {tool, "t", "--config", "n.json"},
       .files = {{"n.json", "{\"domains\": null}"}},
       .err = exact("replica-brand/sweep: TypeError: 'NoneType' object is not iterable\n"),
       .exit_code = 1},
      {.name = "an entry that is no text ends in the runner",
       .args = {tool, "t", "--config", "n.json"},
       .files = {{"n.json", "{\"colors\": [7]}"}},
       .err = exact("replica-brand/sweep: AttributeError: 'int' object has no attribute 'strip'\n"),
       .exit_code = 1},
      {.name = "case folding beyond ASCII still finds the name",
       .args = {tool, "k", "--avoid", "Kite"},
       .files = {{"k/a.txt", "\xe2\x84\xaaite here\nplain KITE\n"}, {"k/b.txt", "k-i-t-e\n"}},
       .out = exact("name    Kite               a.txt:1  \xe2\x84\xaaite here\n"
                    "name    Kite               a.txt:2  plain KITE\n\n"
                    "2 hits (name 2). Replace every one before you launch.\n"),
       .exit_code = 1},
      {.name = "a name of separators alone matches nothing",
       .args = {tool, "t", "--avoid", "-"},
       .files = {src},
       .out = exact("Clean. Nothing of the original's name, domain or colours found.\n")},
  });
}

// Sweeps the folder "t" inside the temporary directory and returns standard output. Any output on
// standard error fails the test, but the exit code is only handed back, since hits make it 1.
std::string run_sweep(const zt::TempDir& dir, std::vector<std::string> extra, int* code) {
  std::vector<std::string> args = {"replica-brand/sweep", "t"};
  args.insert(args.end(), extra.begin(), extra.end());
  zt::CmdOptions opt;
  // Makes the relative root "t" resolve to the tree the test has built.
  opt.cwd = dir.path;
  const zt::CmdResult r = zt::run_tool(args, opt);
  *code = r.exit_code;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// Each entry of the tree stands for one rule of the walk, so adding a file that matches changes
// both the expected list and its totals.
TEST(SweepTool, TreeWalk) {
  const zt::TempDir dir;
  auto put = [&](const std::string& rel, const std::string& data) { zt::write_file(dir.file("t/" + rel), data); };
  put("main.js", "const a = \"Acme Notes\";\nlet c = \"#ABC and #aabbcc #abcd #aabbccdd\";\nsee https://app.ACME.com/x\n"
                 "  " + std::string(300, 'x') + " acme_notes " + std::string(200, 'y') + "\nno newline acmenotes");
  put("Zeta/AcmeNotes.md", "nothing here\n");
  put("beta/inner.txt", "acme notes inside\n");
  // A folder named replica is skipped at the top level only; the one under src is swept.
  put("replica/copy.txt", "Acme Notes\n");
  put("src/replica/copy.txt", "Acme Notes\n");
  // Neither the contents nor the matching folder name below node_modules may be reported.
  put("node_modules/acme-notes/index.js", "Acme Notes\n");
  put("yarn.lock", "Acme Notes\n");
  // An image is not read, but its name is still checked. The upper-case extension shows that the
  // skip ignores case.
  put("acme-notes-logo.PNG", "Acme Notes\n");
  // The text is 11 bytes long, so 1,999,989 spaces bring the file to the limit, which is still
  // read; the next file is one byte over and is skipped.
  put("big.txt", std::string(1999989, ' ') + "acme notes\n");  // exactly 2,000,000 bytes
  put("bigger.txt", std::string(1999990, ' ') + "acme notes\n");
  std::string late_zero = "acme notes\n" + std::string(5000, ' ');
  // A zero byte marks a file as binary only near its start: at offset 5000 the file is still
  // swept, at offset 100 it is skipped.
  late_zero[5000] = '\0';
  put("late_zero.txt", late_zero);
  std::string early_zero = "acme notes\n" + std::string(200, ' ');
  early_zero[100] = '\0';
  put("early_zero.txt", early_zero);
  // The byte E9 is not valid UTF-8 here. It becomes U+FFFD in the report and the rest of the line
  // is still searched.
  put("latin1.txt", "caf\xe9 acme notes\n");
  // Opening a pipe that has no writer would block, so only its name may be checked.
  ASSERT_EQ(::mkfifo(dir.file("t/acme-notes.fifo").c_str(), 0600), 0);
  // The link leads to beta and is reported as a folder, but not entered; otherwise inner.txt would
  // be listed twice.
  ASSERT_EQ(::symlink("../beta", dir.file("t/Zeta/acme-notes-link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.file("t/dangling").c_str()), 0);

  int code = 0;
  const std::string out =
      run_sweep(dir, {"--avoid", "Acme Notes", "--domains", "acme.com", "--colors", " #ABC ,#abcd,abc123"}, &code);
  EXPECT_EQ(code, 1);
  const std::string long_line =
      vove::cpslice(std::string(300, 'x') + " acme_notes " + std::string(200, 'y'), 0, 160);
  // Within a folder, matching folder names come first, then the files, then the subfolders are
  // entered. Sorting is by byte value, so Zeta comes before beta.
  EXPECT_EQ(out,
            "path    Acme Notes         acme-notes-logo.PNG  file name\n"
            "path    Acme Notes         acme-notes.fifo  file name\n"
            "name    Acme Notes         big.txt:1  acme notes\n"
            "name    Acme Notes         late_zero.txt:1  acme notes\n"
            "name    Acme Notes         latin1.txt:1  caf\xef\xbf\xbd acme notes\n"
            "name    Acme Notes         main.js:1  const a = \"Acme Notes\";\n"
            "color   #aabbcc            main.js:2  let c = \"#ABC and #aabbcc #abcd #aabbccdd\";\n"
            "color   #aabbcc            main.js:2  let c = \"#ABC and #aabbcc #abcd #aabbccdd\";\n"
            "domain  acme.com           main.js:3  see https://app.ACME.com/x\n"
            "name    Acme Notes         main.js:4  " + long_line + "\n"
            "name    Acme Notes         main.js:5  no newline acmenotes\n"
            "path    Acme Notes         Zeta/acme-notes-link/  folder name\n"
            "path    Acme Notes         Zeta/AcmeNotes.md  file name\n"
            "name    Acme Notes         beta/inner.txt:1  acme notes inside\n"
            "name    Acme Notes         src/replica/copy.txt:1  Acme Notes\n"
            "\n"
            "15 hits (color 2, domain 1, name 8, path 4). Replace every one before you launch.\n");

  // With --include-replica the top-level copy is swept too, after beta/.
  const std::string with = run_sweep(dir, {"--avoid", "Acme Notes", "--include-replica", "--json"}, &code);
  EXPECT_NE(with.find("\"file\": \"beta/inner.txt\""), std::string::npos);
  // A missing replica entry would give npos, the largest value, and pass here; the comparison
  // after this one would then fail.
  EXPECT_LT(with.find("\"file\": \"beta/inner.txt\""), with.find("\"file\": \"replica/copy.txt\""));
  EXPECT_LT(with.find("\"file\": \"replica/copy.txt\""), with.find("\"file\": \"src/replica/copy.txt\""));
}

}  // namespace
