// roduvi-salary/offer through the real binary on the generated offers, bench
// files and saved BLS answers: the reports, the bench file that bls --out
// keeps, the counter script, and the refusals.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Runs the offer tool as a separate process in a temporary folder of generated offers, bench files
// and saved BLS answers, and compares its output, exit codes and files. The offer helper builds
// the command line that the tests here share. One test walks a table of cases and then checks how
// repeated bls runs edit an existing bench file; another cuts a write short and looks at what is
// left; the last reads the JSON form of counter. Each test builds its own folder, and file names
// are relative to it, so the working directory must be set to it.
std::vector<std::string> offer(std::vector<std::string> w) { return zt::tool_args("roduvi-salary/offer", std::move(w)); }

// Year 1 is 150,000 + 15,000 + 50,000 + 40,000 = 255,000. The sign-on is paid once, so years 2 to
// 4 are 215,000 each, the total is 255,000 + 3 * 215,000 = 900,000, and the average is a quarter
// of that. The equity column is 25% of the 200,000 grant.
const std::string TOTAL =
    "Acme, Engineer: $900,000 over 4 years (average $225,000 a year)\n"
    "  year        base       bonus      equity     sign-on          TC\n"
    "     1    $150,000     $15,000     $50,000     $40,000    $255,000\n"
    "     2    $150,000     $15,000     $50,000          $0    $215,000\n"
    "     3    $150,000     $15,000     $50,000          $0    $215,000\n"
    "     4    $150,000     $15,000     $50,000          $0    $215,000\n"
    "  equity: $200,000 granted, vesting 25/25/25/25, 12-month cliff (leave before it and the equity is gone)\n"
    "  bonus is a target, equity is valued at grant; neither is guaranteed\n";

// Ends right after "Thank you," because the signature follows: the counter case appends "Dana",
// the first word of its --me "Dana Q".
const std::string SCRIPT_TAIL =
    "\nIs there flexibility there? If we can get closer, I am ready to move quickly.\n\nThank you,\n";

// Refusals leave stdout empty, put one "offer: ..." line on stderr and exit with 2; the TypeError
// case exits with 1 under the full tool name. In the compare case Globex has three years, so year
// 4 shows n/a and its total is 210,000 + 214,800 + 219,744 = 644,544, set against four years of
// Acme. In the bench case a base of 150,000 in a range of 140,000 to 170,000 is 10,000 / 30,000,
// printed as 33%.
TEST(Offer, ReportsAndRefusals) {
  zt::TempDir dir;
  ASSERT_TRUE(jobhunt_test::make_fixtures("offer", dir.path));
  // Read before any run touches keep.json; the comparison near the end uses it to show that the
  // file really was rewritten.
  const std::string bench_before = zt::read_file(dir.file("keep.json"));
  // The full counter case, traced: the best evidence is 175,000, the default 15% cap on a base of
  // 150,000 gives 172,500, and the posted top of 170,000 is lower than both, so it becomes the
  // ask. The middle is halfway between base and ask, 160,000. Against Globex, year 1 is 210,000 -
  // 255,000 = -45,000 and the schedule is 644,544 - 900,000 = -255,456. The last case has a bad
  // soc, a bad area and a missing file at once, so its message shows which is checked first.
  std::vector<CliCase> cases = {
      {"no subcommand prints the help", offer({}), "", {}, contains("Offers, cited benchmarks and a counter script."),
       exact(""), 2},
      {"total", offer({"total", "acme.json"}), "", {}, exact(TOTAL), exact(""), 0},
      {"no file", offer({"total", "nothere.json"}), "", {}, exact(""), exact("offer: no file at nothere.json\n"), 2},
      {"a folder", offer({"total", "roduvi"}), "", {}, exact(""), contains("offer: [Errno 21] Is a directory"), 2},
      {"broken JSON", offer({"total", "broken.json"}), "", {}, exact(""),
       exact("offer: broken.json is not valid JSON: Expecting property name enclosed in double quotes: line 1 column 2 "
             "(char 1)\n"),
       2},
      {"a byte order mark is refused", offer({"total", "bom.json"}), "", {}, exact(""),
       contains("offer: bom.json is not valid JSON: Unexpected UTF-8 BOM (decode using utf-8-sig)"), 2},
      {"percents off 100", offer({"total", "list_vest.json"}), "", {}, exact(""),
       exact("offer: vesting percents add up to 100.6, not 100\n"), 2},
      {"shares without price", offer({"total", "shares.json"}), "", {}, exact(""),
       exact("offer: equity has shares but no share_price: ask the recruiter for the value or the price used\n"), 2},
      {"compare", offer({"compare", "acme.json", "globex.json"}), "", {},
       exact("Total compensation by year (TC = base + bonus + equity + sign-on)\n"
             "  year                    Acme  Globex Corporation\n"
             "  1                   $255,000            $210,000\n"
             "  2                   $215,000            $214,800\n"
             "  3                   $215,000            $219,744\n"
             "  4                   $215,000                 n/a\n"
             "  total               $900,000            $644,544\n\n"
             "Highest in year 1: Acme. Highest over the full schedule: Acme.\n"
             "  Acme changes a lot by year: $255,000 in year 1, $215,000 in year 4 (vesting 25/25/25/25, sign-on "
             "$40,000).\n"),
       exact(""), 0},
      {"offers in two currencies are refused", offer({"compare", "acme.json", "euro.json"}), "", {}, exact(""),
       exact("offer: offers are in USD and EUR: convert one first\n"), 2},
      {"a missing second offer prints nothing", offer({"compare", "acme.json", "nothere.json"}), "", {}, exact(""),
       exact("offer: no file at nothere.json\n"), 2},
      {"bench", offer({"bench", "acme.json", "--bench", "bench.json"}), "", {},
       exact("Acme base $150,000 against cited benchmarks:\n"
             "  Levels\n"
             "    p10 $120,000, p25 $140,000, p50 $160,000, p75 $175,000, p90 $200,000\n"
             "    your base is between the 25th and the median\n"
             "    source: levels (https://example.com/l)\n"
             "  Posting\n"
             "    min $140,000, max $170,000\n"
             "    your base is 33% of the way up the posted range\n"
             "    source: careers (https://example.com/p)\n"),
       exact(""), 0},
      {"bench without benchmarks", offer({"bench", "euro.json"}), "", {},
       exact("Euro GmbH base 90,000 EUR against cited benchmarks:\n"
             "  none given. Run: offer.py bls --soc 15-1252 --area msa:41940 --out bench.json, or add a posted range "
             "with its URL.\n"),
       exact(""), 0},
      {"a benchmark without source", offer({"bench", "acme.json", "--bench", "bench.json", "--bench", "nosource.json"}),
       "", {}, exact(""),
       exact("offer: benchmark None has no source: every number needs one (never invent a market number)\n"), 2},
      {"a posting without URL", offer({"bench", "acme.json", "--bench", "nourl.json"}), "", {}, exact(""),
       exact("offer: benchmark 'Posting' needs the URL it came from\n"), 2},
      {"counter with evidence, a posted top and a competing offer",
       offer({"counter", "acme.json", "--bench", "bench.json", "--competing", "globex.json", "--me", "Dana Q"}), "", {},
       exact("Counter for Acme, Engineer (base $150,000)\n"
             "  WARNING: the base is below your floor of $155,000.\n"
             "  Evidence above your base:\n"
             "      $175,000  Levels 75th percentile\n"
             "      $170,000  top of the posted range (Posting)\n"
             "      $160,000  Levels median\n"
             "      $160,000  Globex Corporation's base offer\n"
             "  Ask:    $170,000  (capped by the top of the posted range)\n"
             "  Middle: $160,000  (a result you would be glad to take)\n"
             "  Floor:  $155,000\n"
             "  Against Globex Corporation: year 1 -$45,000, full schedule -$255,456 (positive = the other offer is "
             "higher).\n\n"
             "Script (a DRAFT: you send it, from your own email, after you approve it):\n\n"
             "Hi [recruiter's first name],\n\n"
             "Thank you for the offer for the Engineer role at Acme. I am excited about the team and I want to make "
             "this work.\n\n"
             "Levels for Levels puts the median at $160,000; the posted range for this role goes up to $170,000, so I "
             "would like to ask for a base salary of $170,000.\n"
             "If base is fixed at the top of the range, a sign-on bonus would help close the gap.\n" +
             SCRIPT_TAIL + "Dana\n\nNo outcome is guaranteed. Not financial, tax or legal advice.\n"),
       exact(""), 0},
      // A posted top below the base no longer drags the ask below the offer.
      {"a low posting is no ceiling", offer({"counter", "low.json", "--bench", "low_posting.json", "--floor", "1"}), "",
       {},
       contains("  Ask:    $130,000\n  Middle: $125,000  (a result you would be glad to take)\n  Floor:  $1\n"),
       exact(""), 0},
      {"a negative raise cap", offer({"counter", "low.json", "--max-bump", "-0.1"}), "", {}, exact(""),
       exact("offer: --max-bump is a fraction from 0, like 0.15\n"), 2},
      {"a raise cap that is no number", offer({"counter", "low.json", "--max-bump", "nan"}), "", {}, exact(""),
       exact("offer: --max-bump is a fraction from 0, like 0.15\n"), 2},
      {"a competing offer in another currency", offer({"counter", "acme.json", "--competing", "euro.json"}), "", {},
       exact(""), exact("offer: offers are in USD and EUR: convert one first\n"), 2},
      {"bls from a saved answer into a new bench file",
       offer({"bls", "--soc", "15-1252", "--offline", "bls_ok.json", "--out", "b/bench.json"}), "", {},
       contains("Added to b/bench.json: BLS OEWS May 2025, Software Developers (SOC 15-1252), United States "
                "(national)\n{\n  \"label\""),
       exact(""), 0},
      {"five values, a dash and two rows of the year", offer({"bls", "--soc", "15-1252", "--offline", "bls_partial.json"}),
       "", {}, contains("  \"p25\": 115000.0,\n  \"p50\": 145000.0,\n  \"p75\": 180000.0,\n  \"missing\": [\n    "
                        "\"mean\",\n    \"p10\",\n    \"p90\"\n  ]\n}\n"),
       exact(""), 0},
      {"rows of another year only", offer({"bls", "--soc", "15-1252", "--offline", "bls_other_year.json"}), "", {},
       exact(""),
       exact("offer: BLS has no 2025 OEWS wages for 15-1252 in national (check the codes, or try the year before)\n"), 2},
      {"a metro area of 2024",
       offer({"bls", "--soc", "15-1252", "--area", "msa:41940", "--year", "2024", "--offline", "bls_msa.json"}), "", {},
       contains("\"label\": \"BLS OEWS May 2024, Software Developers (SOC 15-1252), San Jose-Sunnyvale-Santa Clara, "
                "CA\""),
       exact(""), 0},
      {"an answer refused", offer({"bls", "--soc", "15-1252", "--offline", "bls_refused.json"}), "", {}, exact(""),
       exact("offer: BLS answered REQUEST_NOT_PROCESSED: a; b\n"), 2},
      {"an answer without status", offer({"bls", "--soc", "15-1252", "--offline", "bls_nostatus.json"}), "", {},
       exact(""), exact("offer: BLS answered None: a; b\n"), 2},
      {"a message that is a number", offer({"bls", "--soc", "15-1252", "--offline", "bls_numbermsg.json"}), "", {},
       exact(""), exact("roduvi-salary/offer: TypeError: sequence item 1: expected str instance, int found\n"), 1},
      {"the soc is checked first", offer({"bls", "--soc", "15-125", "--area", "bogus", "--offline", "nothere"}), "", {},
       exact(""), exact("offer: --soc must look like 15-1252\n"), 2},
  };
  // All cases share one folder, so what one writes the next can see. The bls case with --out
  // therefore writes to b/bench.json and leaves alone the bench.json that the bench and counter
  // cases read.
  zt::run_cli_cases(cases, dir.path);
  // Two runs onto a file with other members: they stay, in place, and the
  // label is there once, last.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(zt::run_tool(offer({"bls", "--soc", "15-1252", "--offline", "bls_ok.json", "--out", "keep.json"}),
                           [&] {
                             // keep.json and bls_ok.json are given as bare names, so the tool has
                             // to start inside the fixture folder to find them.
                             zt::CmdOptions o;
                             o.cwd = dir.path;
                             return o;
                           }())
                  .exit_code,
              0);
  const vove::Val kept = vove::loads(zt::read_file(dir.file("keep.json")));
  std::vector<std::string> keys;
  // items is walked in the order of the file, so comparing the list checks the place of each
  // member as well as its name.
  for (const auto& kv : kept.d->items) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"owner", "benchmarks", "zz"}));
  // The posting that was there plus one BLS record. If the second run appended instead of
  // replacing its own label, there would be at least three.
  ASSERT_EQ(kept.d->at("benchmarks").l->size(), 2u);
  EXPECT_EQ(vove::S(kept.d->at("benchmarks").l->at(0), "label"), "Posting");
  EXPECT_NE(bench_before, zt::read_file(dir.file("keep.json")));
  // -A also lists names that begin with a dot, so a temporary file left behind would show up here.
  // The lock file is expected to stay after the run.
  EXPECT_EQ(zt::run({"ls", "-A", dir.path + "/b"}).out, "bench.json\nbench.json.lock\n");
}

// A bench file holds every benchmark the user cited: a write that dies
// half-way (here the file-size limit kills it) must leave the old file whole.
TEST(Offer, ABenchFileSurvivesAFailedWrite) {
  zt::TempDir dir;
  ASSERT_TRUE(jobhunt_test::make_fixtures("offer", dir.path));
  // The note alone is 8000 bytes. Shells count ulimit -f in blocks of 512 or 1024 bytes, so a
  // limit of two blocks is 1024 or 2048 bytes and a rewrite of this file can't fit under either.
  const std::string old = "{\"note\": \"" + std::string(8000, 'n') +
                          "\", \"benchmarks\": [{\"label\": \"Posting\", \"kind\": \"posting_range\", \"min\": 150000, "
                          "\"max\": 190000, \"source\": \"https://example.com/job\"}]}\n";
  zt::write_file(dir.file("big.json"), old);
  zt::CmdOptions o;
  o.cwd = dir.path;
  // Two blocks at most per file written: far less than the new bench file.
  o.prefix = {"sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\""};
  // With sh -c, the words after the script arrive as $0 and $@, so the shell sets the limit on
  // itself and then becomes the tool through exec. The limit holds for that process alone; this
  // test can still write files of full size.
  const zt::CmdResult r =
      zt::run_tool(offer({"bls", "--soc", "15-1252", "--offline", "bls_ok.json", "--out", "big.json"}), o);
  // Only a non-zero code is asked for, because the limit can end the process by a signal or show
  // up as a failed write, and the two give different codes.
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string after = zt::read_file(dir.file("big.json"));
  // A plain comparison with sizes in the message keeps a failure readable; EXPECT_EQ would print
  // both texts of more than 8000 bytes.
  EXPECT_TRUE(after == old) << "the bench file changed: " << after.size() << " bytes, was " << old.size();
  // Without the limit the same run adds the benchmark and keeps the rest.
  o.prefix.clear();
  // The arguments and the folder are unchanged, so success here shows that the limit, and not a
  // bad argument or fixture, made the first run fail.
  const zt::CmdResult ok =
      zt::run_tool(offer({"bls", "--soc", "15-1252", "--offline", "bls_ok.json", "--out", "big.json"}), o);
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  const vove::Val now = vove::loads(zt::read_file(dir.file("big.json")));
  EXPECT_EQ(vove::S(now, "note"), std::string(8000, 'n'));
  // The old posting and the new BLS record; a rewrite that dropped the user's own entry would
  // leave one.
  EXPECT_EQ(now.d->at("benchmarks").l->size(), 2u);
}

// Reads the machine form of the counter result: the list below fixes both the names of the
// top-level members and their order.
TEST(Offer, CounterJsonLeavesOutTheOffersAndBenchRecords) {
  zt::TempDir dir;
  ASSERT_TRUE(jobhunt_test::make_fixtures("offer", dir.path));
  zt::CmdOptions o;
  o.cwd = dir.path;
  const zt::CmdResult r = zt::run_tool(offer({"counter", "acme.json", "--bench", "bench.json", "--json"}), o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const vove::Val v = vove::loads(r.out);
  std::vector<std::string> keys;
  for (const auto& kv : v.d->items) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"base", "ask", "middle", "floor", "below_floor", "capped_by", "evidence",
                                            "support", "sign_on_ask", "gaps", "script"}));
  // A search of the raw text finds the member at any depth, while the key list above covers the
  // top level only.
  EXPECT_EQ(r.out.find("\"bench\":"), std::string::npos);
  // The cap of 15% would allow 172,500, but the posted range in bench.json ends at 170,000, and
  // the lower limit wins.
  EXPECT_EQ(v.d->at("ask").f, 170000.0);
  // No --floor is passed, so this number has to come from the input files.
  EXPECT_EQ(v.d->at("floor").f, 155000.0);
}

}  // namespace
