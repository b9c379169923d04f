// The competitor scout's compare and show commands through the real binary:
// the report of saved reviews files, the competitors.json written, pricing
// notes carried over (and kept in a copy when some would be dropped), and the
// whole road from a search to the saved table, offline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Goes first in the argument list of the commands here. The runner picks the tool by this name, so
// it has to stay the same as the scout's entry in the seed family's registration.
const char* kTool = "radi-dazer/scout";

// Builds one review object in the form a saved reviews file holds. The arguments are pasted in as
// they are, without JSON escaping, so a quote or a backslash in a title would break the document
// around it.
std::string review(const std::string& id, const std::string& day, int stars, const std::string& title,
                   const std::string& text = "") {
  // The stars go in as a bare JSON number, while feed_entry further down writes them as a quoted
  // string, the way the feed does.
  return R"({"id": ")" + id + R"(", "date": ")" + day + R"(", "stars": )" + std::to_string(stars) +
         R"(, "title": ")" + title + R"(", "text": ")" + text + R"("})";
}

// Three rivals whose low reviews touch the built-in themes: Alpha's crash,
// Beta's fees, and Gamma, whose most mentioned complaint (fees) is not what
// sets it apart (support).
const std::string kAlpha =
    R"({"app_id": 111, "name": "Alpha", "app_name": "Alpha Walks - Dog Walker", "rating": 4.25, "ratings": 12345,
        "fetched": "2024-03-06", "source": "saved by hand", "reviews": [)" +
    review("a1", "2024-03-01", 1, "Crashes all the time") + "," + review("a2", "2024-02-20", 2, "Keeps crashing") + "," +
    review("a3", "2024-02-10", 1, "Too expensive") + "," + review("a4", "2024-01-05", 2, "Crash on start") + "," +
    review("a5", "2024-01-02", 1, "meh", "nothing") + "," + review("a6", "2023-12-30", 5, "great") + "]}";
// Beta leaves out rating, ratings, fetched and source, which the table must show as null and the
// report as "?". Review b3 names a fee in its title and a crash in its text, so it counts under
// both themes: fees get 3 of 3 and bugs 1 of 3. That one bugs hit is what Alpha's gap is measured
// against, so changing b3 changes Alpha's numbers too.
const std::string kBeta = R"({"app_id": 222, "name": "Beta", "app_name": "Beta Pets", "reviews": [)" +
                          review("b1", "2024-03-03", 1, "Expensive") + "," + review("b2", "2024-03-02", 2, "The fees went up") +
                          "," + review("b3", "2024-02-01", 1, "Overpriced", "and it crashes") + "," +
                          review("b4", "2024-01-01", 4, "ok") + "]}";
// Fees are mentioned by c1 to c3, 3 of 5 low reviews, and support by c4 and c5, 2 of 5. The long
// name is there to be cut in the report's columns, and the whole number 3 shows that a rating is
// printed with one decimal, as 3.0.
const std::string kGamma =
    R"({"app_id": 333, "name": "Gamma Pet Sitters Plus", "app_name": "Gamma", "rating": 3, "ratings": 7, "reviews": [)" +
    review("c1", "2024-02-05", 1, "Expensive") + "," + review("c2", "2024-02-04", 1, "Pricey") + "," +
    review("c3", "2024-02-03", 2, "Costly") + "," + review("c4", "2024-02-02", 1, "Customer service never replied") + "," +
    review("c5", "2024-02-01", 2, "No response") + "]}";

// The file names are relative to a case's working folder and are what the compare commands take as
// arguments. This vector copies the three strings when it is initialized, so it has to stay below
// them.
const std::vector<std::pair<std::string, std::string>> kDocs = {
    {"a.json", kAlpha}, {"b.json", kBeta}, {"c.json", kGamma}};

// Gives a case the three reviews files plus its own, such as an older competitors.json. It works
// on a copy, so kDocs stays the same for the other cases. Paths are not checked for duplicates.
std::vector<std::pair<std::string, std::string>> docs_and(std::vector<std::pair<std::string, std::string>> more) {
  std::vector<std::pair<std::string, std::string>> all = kDocs;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Expected numbers, worked from the reviews: Alpha has six reviews, of which the five with 1 or 2
// stars are low, hence 5/6. The review "meh" fits no theme but still counts in the total, so
// crashes are 3 of 5, or 60.0%. The rating 4.25 is printed as 4.2, since it lies exactly halfway
// and goes to the even digit, while the JSON table keeps 4.25.
const std::string kHead =
    "Competitors: their most recent App Store reviews, 1-2 star only\n"
    "  app            rating    ratings  low/read   weak point                  evidence\n"
    "  Alpha             4.2     12,345       5/6   bugs and app quality        3 of 5 (60.0%)\n"
    "  Beta                ?          ?       3/4   fees and pricing            3 of 3 (100.0%)\n";
// Worked for Alpha and Beta: bugs are 60.0% of Alpha's low reviews and 33.3% of Beta's, a gap of
// 26.7 points. Fees are 100.0% of Beta's and 20.0% of Alpha's, a gap of 80.0. These are the
// gap_points in kTable. The line is expected where apps are weighed against each other; by count,
// another sentence takes its place.
const std::string kGapRule =
    "Weak point = the complaint that sets each app apart: its share of low reviews minus the others'.\n";
// The quotes are the low reviews that mention the app's weak point, newest first. Alpha's "Too
// expensive" of Feb 10 is therefore skipped between the two crash reviews around it. The spacing
// is part of the exact match: dates are padded to eleven characters, so "Mar 1 2024" is followed
// by one more space than "Feb 20 2024".
const std::string kEvidence =
    "  Alpha  Mar 1 2024   1 star  \"Crashes all the time\"\n"
    "  Alpha  Feb 20 2024  2 stars  \"Keeps crashing\"\n"
    "  Alpha  Jan 5 2024   2 stars  \"Crash on start\"\n"
    "  Beta  Mar 3 2024   1 star  \"Expensive\"\n"
    "  Beta  Mar 2 2024   2 stars  \"The fees went up\"\n"
    "  Beta  Feb 1 2024   1 star  \"Overpriced\"\n";
// Shared by compare and show, which must print the same report for the same two apps. The strings
// it joins have to be defined above it, because globals in one source file are initialized from
// top to bottom.
const std::string kTwo = kHead + kGapRule + kEvidence;
// Ends the text report of compare only. The exact matches for show and for --json leave it out, so
// adding it to either would fail them.
const std::string kNext = "Next: read each rival's pricing page and record it (scout pricing), then /zave-direve.\n";
// Holds for the default folder and for text output. With --json the write happens without this
// line, so that standard output is the table and nothing else.
const std::string kWrote = "Wrote seed/competitors.json.\n";

// competitors.json of Alpha and Beta on 2024-03-06.
const std::string kTable = R"json({
  "created_by": "radi-dazer",
  "generated": "2024-03-06",
  "low_stars": 2,
  "weak_point_by": "gap",
  "theme_labels": {
    "fees": "fees and pricing",
    "cancellations": "cancellations and no-shows",
    "support": "customer support",
    "bugs": "bugs and app quality",
    "trust": "trust and safety",
    "payments": "payments and refunds",
    "availability": "availability"
  },
  "apps": [
    {
      "name": "Alpha",
      "app_name": "Alpha Walks - Dog Walker",
      "app_id": 111,
      "rating": 4.25,
      "ratings": 12345,
      "reviews_read": 6,
      "low_reviews": 5,
      "themes": {
        "fees": 1,
        "cancellations": 0,
        "support": 0,
        "bugs": 3,
        "trust": 0,
        "payments": 0,
        "availability": 0
      },
      "top_theme": "bugs",
      "weak_point": "bugs and app quality",
      "weak_point_count": 3,
      "weak_point_share": 60.0,
      "weak_point_rule": "sets it apart",
      "gap_points": 26.7,
      "most_mentioned": "bugs",
      "weak_point_line": "3 of 5 recent 1-2 star reviews mention bugs and app quality",
      "examples": [
        {
          "title": "Crashes all the time",
          "date": "2024-03-01",
          "stars": 1
        },
        {
          "title": "Keeps crashing",
          "date": "2024-02-20",
          "stars": 2
        },
        {
          "title": "Crash on start",
          "date": "2024-01-05",
          "stars": 2
        }
      ],
      "reviews_from": "2023-12-30",
      "reviews_to": "2024-03-01",
      "fetched": "2024-03-06",
      "source": "saved by hand"
    },
    {
      "name": "Beta",
      "app_name": "Beta Pets",
      "app_id": 222,
      "rating": null,
      "ratings": null,
      "reviews_read": 4,
      "low_reviews": 3,
      "themes": {
        "fees": 3,
        "cancellations": 0,
        "support": 0,
        "bugs": 1,
        "trust": 0,
        "payments": 0,
        "availability": 0
      },
      "top_theme": "fees",
      "weak_point": "fees and pricing",
      "weak_point_count": 3,
      "weak_point_share": 100.0,
      "weak_point_rule": "sets it apart",
      "gap_points": 80.0,
      "most_mentioned": "fees",
      "weak_point_line": "3 of 3 recent 1-2 star reviews mention fees and pricing",
      "examples": [
        {
          "title": "Expensive",
          "date": "2024-03-03",
          "stars": 1
        },
        {
          "title": "The fees went up",
          "date": "2024-03-02",
          "stars": 2
        },
        {
          "title": "Overpriced",
          "date": "2024-02-01",
          "stars": 1
        }
      ],
      "reviews_from": "2024-01-01",
      "reviews_to": "2024-03-03",
      "fetched": null,
      "source": null
    }
  ]
}
)json";
// The same table with Alpha's pricing note carried over: its last key.
std::string with_alpha_pricing(std::string table) {
  // Only Alpha's entry has this line, since Beta's source is null, so the search cannot hit the
  // wrong app. It has no trailing comma because source is the last key of the object.
  const std::string last = "      \"source\": \"saved by hand\"\n";
  // The source line is written back with a comma, and the notes follow as the new last key in the
  // table's own two-space indentation. If kTable were edited so that the searched line is gone,
  // find would return npos and replace would throw while the globals are being initialized, before
  // any test runs.
  table.replace(table.find(last), last.size(),
                "      \"source\": \"saved by hand\",\n      \"pricing\": [\n        {\n"
                "          \"note\": \"Pro is $5 a month.\",\n"
                "          \"source\": \"https://alpha.example/pricing\",\n"
                "          \"read\": \"2024-03-01\"\n        }\n      ]\n");
  return table;
}
// The expected table after a compare that carries Alpha's note over, and also the input file for
// show. Deriving it from kTable keeps the two from drifting apart when a key is added.
const std::string kPriced = with_alpha_pricing(kTable);

// The same note as in with_alpha_pricing, but on one line. The three values must match there and
// here, because the cases put this form into the old file and expect the indented form back in the
// new one.
const std::string kAlphaNote =
    R"({"note": "Pro is $5 a month.", "source": "https://alpha.example/pricing", "read": "2024-03-01"})";
// An older table: Alpha's note, Gamma's note (Gamma is not compared again),
// Beta without notes, and a member the new table does not keep.
const std::string kOld = R"({"created_by": "radi-dazer", "extra": "dropped", "apps": [
  {"app_id": 333, "name": "Gamma Pet Sitters Plus", "pricing": [{"note": "Free.", "source": "https://g.example", "read": "2024-01-01"}]},
  {"app_id": 111.0, "name": "Alpha", "pricing": [)" + kAlphaNote + R"(]},
  {"app_id": 222, "name": "Beta", "pricing": null}]}
)";
// An old table with nothing to lose: its only notes belong to an app that is compared again. It
// has none of the other keys, which shows that carrying notes over needs no more than app_id, name
// and pricing. Against kOld it separates the write without a copy from the write that leaves one.
const std::string kOldAlphaOnly = R"({"apps": [{"app_id": 111, "name": "Alpha", "pricing": [)" + kAlphaNote + "]}]}\n";

// Gamma is the case where the two rules part. By count its weak point is fees, 3 of 5. By gap,
// fees are 60% against Alpha's 20% and Beta's 100%, so they hardly set it apart, while support is
// 40% against none at the others and wins. The report then adds a sentence saying why the most
// mentioned complaint was passed over.
TEST(ScoutCompare, ReportAndTable) {
  // Long names are cut to fit: the table column keeps 14 characters, "Gamma Pet Sitt", and the
  // quotes keep 10, "Gamma Pet " with its space, which is why three spaces come before the date
  // there. The sentence about the most mentioned complaint uses the full name.
  const std::string three =
      "Competitors: their most recent App Store reviews, 1-2 star only\n"
      "  app            rating    ratings  low/read   weak point                  evidence\n"
      "  Alpha             4.2     12,345       5/6   bugs and app quality        3 of 5 (60.0%)\n"
      "  Beta                ?          ?       3/4   fees and pricing            3 of 3 (100.0%)\n"
      "  Gamma Pet Sitt    3.0          7       5/5   customer support            2 of 5 (40.0%)\n" +
      kGapRule + kEvidence +
      "  Gamma Pet Sitters Plus: the most mentioned is fees and pricing (3 of 5), but the other apps get it about as "
      "often.\n"
      "  Gamma Pet   Feb 2 2024   1 star  \"Customer service never replied\"\n"
      "  Gamma Pet   Feb 1 2024   2 stars  \"No response\"\n";
  // The write cases pin what happens to the old file. It is read only when --write is given, and
  // Alpha's note is matched although kOld has the id as 111.0. When Gamma's notes would be lost,
  // the whole old file replaces any earlier .bak, and with --json the message moves to standard
  // error so that standard output stays valid JSON. An old file that cannot be parsed stops the
  // command with exit code 2 before anything is printed or written, because its notes could not be
  // carried over.
  zt::run_cli_cases({
      {.name = "three rivals",
       .args = {kTool, "compare", "a.json", "b.json", "c.json"},
       .files = kDocs,
       .out = exact(three + kNext),
       .files_after = {{"seed/competitors.json", absent()}}},
      {.name = "by count",
       .args = {kTool, "compare", "a.json", "c.json", "--by", "count"},
       .files = kDocs,
       .out = contains("   fees and pricing            3 of 5 (60.0%)\nWeak point = the most mentioned complaint.\n")},
      {.name = "one app is by count whatever --by says",
       .args = {kTool, "compare", "c.json", "--json"},
       .files = kDocs,
       .out = contains("  \"low_stars\": 2,\n  \"weak_point_by\": \"count\",\n")},
      {.name = "the first write",
       .args = {kTool, "compare", "a.json", "b.json", "--write", "--today", "2024-03-06"},
       .files = kDocs,
       .out = exact(kTwo + kWrote + kNext),
       .files_after = {{"seed/competitors.json", exact(kTable)}, {"seed/competitors.json.bak", absent()}}},
      {.name = "JSON and a write",
       .args = {kTool, "compare", "a.json", "b.json", "--write", "--json", "--today", "2024-03-06", "--dir", "s"},
       .files = kDocs,
       .out = exact(kTable),
       .files_after = {{"s/competitors.json", exact(kTable)}}},
      {.name = "without --write the old file is not read",
       .args = {kTool, "compare", "a.json", "b.json", "--json", "--today", "2024-03-06"},
       .files = docs_and({{"seed/competitors.json", kOld}}),
       .out = exact(kTable),
       .files_after = {{"seed/competitors.json", exact(kOld)}}},
      {.name = "notes carried over, nothing dropped",
       .args = {kTool, "compare", "a.json", "b.json", "--write", "--today", "2024-03-06"},
       .files = docs_and({{"seed/competitors.json", kOldAlphaOnly}}),
       .out = exact(kTwo + kWrote + kNext),
       .files_after = {{"seed/competitors.json", exact(kPriced)}, {"seed/competitors.json.bak", absent()}}},
      {.name = "notes that would be dropped are kept in a copy",
       .args = {kTool, "compare", "a.json", "b.json", "--write", "--today", "2024-03-06"},
       .files = docs_and({{"seed/competitors.json", kOld}, {"seed/competitors.json.bak", "an older copy"}}),
       .out = exact(kTwo + kWrote +
                    "Dropped the pricing notes of Gamma Pet Sitters Plus; the old file is kept as competitors.json.bak\n" +
                    kNext),
       .files_after = {{"seed/competitors.json", exact(kPriced)}, {"seed/competitors.json.bak", exact(kOld)}}},
      {.name = "with --json the dropped notes are told on standard error",
       .args = {kTool, "compare", "a.json", "b.json", "--write", "--json", "--today", "2024-03-06"},
       .files = docs_and({{"seed/competitors.json", kOld}}),
       .out = exact(kPriced),
       .err = exact("Dropped the pricing notes of Gamma Pet Sitters Plus; the old file is kept as competitors.json.bak\n"),
       .files_after = {{"seed/competitors.json", exact(kPriced)}, {"seed/competitors.json.bak", exact(kOld)}}},
      {.name = "a broken old file stops the write and stays",
       .args = {kTool, "compare", "a.json", "b.json", "--write"},
       .files = docs_and({{"seed/competitors.json", "{oops"}}),
       .out = exact(""),
       .err = contains("scout: seed/competitors.json is not valid JSON: "),
       .exit_code = 2,
       .files_after = {{"seed/competitors.json", exact("{oops")}, {"seed/competitors.json.bak", absent()}}},
      {.name = "the same app twice",
       .args = {kTool, "compare", "a.json", "b.json", "a.json", "--write"},
       .files = kDocs,
       .err = exact("scout: the same app is in the list twice\n"),
       .exit_code = 2,
       .files_after = {{"seed/competitors.json", absent()}}},
      {.name = "stars out of range",
       .args = {kTool, "compare", "a.json", "--stars", "0"},
       .files = kDocs,
       .err = exact("scout: --stars is 1, 2 or 3 (the low reviews are the ones at or under it)\n"),
       .exit_code = 2},
      {.name = "an unknown rule", .args = {kTool, "compare", "a.json", "--by", "share"}, .err = contains("invalid choice: 'share'"),
       .exit_code = 2},
      {.name = "no apps", .args = {kTool, "compare"}, .err = contains("the following arguments are required: apps"),
       .exit_code = 2},
  });
}

// Show reads the saved table and recomputes no themes, so it needs no reviews files. A missing
// table exits with 1 and a hint, while a file that is not JSON or an unknown option exits with 2.
TEST(ScoutShow, SavedTable) {
  // Expected on standard output, and in the same words with --json, so a caller that wants JSON
  // has to look at the exit code before parsing.
  const std::string hint = "No seed/competitors.json yet. Run: scout compare APP_ID APP_ID --write\n";
  // The cases feed show the same strings that compare is expected to write, which ties the two
  // commands to one format. The pricing lines come after the quotes. In the case of the note
  // without its text, the report has already been printed when the note is reached, so the rule
  // line is on standard output although the exit code is 1.
  zt::run_cli_cases({
      {.name = "no file yet", .args = {kTool, "show"}, .out = exact(hint), .exit_code = 1},
      {.name = "no file yet, as JSON", .args = {kTool, "show", "--json"}, .out = exact(hint), .exit_code = 1},
      {.name = "the table and its pricing notes",
       .args = {kTool, "show", "--dir", "s"},
       .files = {{"s/competitors.json", kPriced}},
       .out = exact(kTwo + "  Alpha pricing: Pro is $5 a month. (https://alpha.example/pricing)\n")},
      {.name = "as JSON", .args = {kTool, "show", "--json"}, .files = {{"seed/competitors.json", kPriced}},
       .out = exact(kPriced)},
      {.name = "a table without notes", .args = {kTool, "show"}, .files = {{"seed/competitors.json", kTable}},
       .out = exact(kTwo)},
      {.name = "a note without its text",
       .args = {kTool, "show"},
       .files = {{"seed/competitors.json",
                  R"({"low_stars": 2, "weak_point_by": "gap", "apps": [{"name": "Z", "rating": null, "ratings": null,
                      "low_reviews": 0, "reviews_read": 0, "weak_point": null, "weak_point_count": 0,
                      "weak_point_share": 0.0, "most_mentioned": null, "top_theme": null, "themes": {}, "examples": [],
                      "pricing": [{"source": "https://z.example"}]}]})"}},
       .out = contains("Weak point = the complaint that sets each app apart"),
       .err = contains("KeyError: 'note'"),
       .exit_code = 1},
      {.name = "not JSON", .args = {kTool, "show"}, .files = {{"seed/competitors.json", "nope"}},
       .err = contains("scout: seed/competitors.json is not valid JSON: "), .exit_code = 2},
      {.name = "show reaches no network",
       .args = {kTool, "show", "--offline", "d"},
       .err = contains("unrecognized arguments: --offline d"),
       .exit_code = 2},
  });
}

// Two parties meet at the table's lock: this test holds it, and a real pricing command runs in a
// second thread. The command has to be seen at the lock with the table still unchanged, and must
// finish its write once the lock is let go.
TEST(ScoutPricing, AWriterWaitsForTheTableLock) {
  zt::TempDir work;
  zt::write_file(work.file("seed/competitors.json"), kTable);
  // Taken before the thread starts. The other way round, the command could finish its write first
  // and there would be nothing to wait for.
  zt::HeldLock held(work.file("seed/competitors.json"));
  // Written by the thread and read here only after the join, which is what makes sharing it
  // without a mutex correct. It is declared before the thread because the lambda captures it by
  // reference.
  zt::CmdResult result;
  zt::CmdOptions opt;
  opt.cwd = work.path;
  // run_tool hands back its result when the command is done, so it would block this thread for as
  // long as the lock is held. In a thread of its own it leaves this one free to watch and then
  // release the lock.
  std::thread pricing([&] {
    result = zt::run_tool({kTool, "pricing", "Beta", "--note", "Free for one pet.", "--source", "https://beta.example",
                           "--write", "--today", "2024-03-07"},
                          opt);
  });
  bool waited = false;
  // Polls up to 3000 times with 10 ms between tries, about 30 seconds, and stops at the first
  // sight of the command. A fixed sleep would be either too short on a loaded machine or slow on a
  // fast one.
  for (int i = 0; i < 3000 && !waited; ++i) {
    // The sign of a waiting command is that it has the .lock file beside the table open, not the
    // table itself.
    waited = zt::tool_has_open(work.file("seed/competitors.json.lock"));
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An EXPECT and not an ASSERT, because an ASSERT would return from the test with the thread
  // still joinable, and destroying such a std::thread ends the whole test program.
  EXPECT_TRUE(waited) << "the pricing command never waited for the lock";
  // Has to come before the release, since after it the command may write at any moment. Comparing
  // inside EXPECT_TRUE means a failure shows the short message and not two full tables.
  EXPECT_TRUE(zt::read_file(work.file("seed/competitors.json")) == kTable) << "written while the lock was held";
  // Must come before the join, which otherwise waits for a command that is itself waiting for this
  // lock.
  held.release();
  pricing.join();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The note is looked up in the file and not in the command's output, so this proves that the
  // delayed write really took place.
  EXPECT_NE(zt::read_file(work.file("seed/competitors.json")).find("\"note\": \"Free for one pet.\""), std::string::npos);
}

// One review as the App Store's feed has it, with each value wrapped in an object under "label"
// and the stars as text. As in review(), the arguments are not escaped.
std::string feed_entry(const std::string& id, int stars, const std::string& day, const std::string& title) {
  // Nine in the morning at seven hours behind UTC is 16:00 UTC on the same day, so the date comes
  // out as the given day whether it is read locally or in UTC.
  return R"({"im:rating": {"label": ")" + std::to_string(stars) + R"("}, "updated": {"label": ")" + day +
         R"(T09:00:00-07:00"}, "id": {"label": ")" + id + R"("}, "title": {"label": ")" + title +
         R"("}, "content": {"label": ""}})";
}

// One folder, the founder's whole road offline: find the rivals, save their
// reviews, read the themes, compare them into competitors.json, record a
// pricing note, show it, compare again (the note stays), then compare one
// rival alone (the other's note is dropped, and kept in the copy).
TEST(ScoutStory, FromSearchToSavedTable) {
  // One folder for the whole story. It is handed to run_cli_cases at the end, so each step finds
  // the files left by the steps before it.
  zt::TempDir work;
  // What the find command reads in place of a network answer: --offline names the folder, and the
  // file inside it is search.json.
  zt::write_file(work.file("saved/search.json"),
                 R"({"results": [{"trackId": 111111, "trackName": "Walkies - Dog Walker", "userRatingCount": 900,
                                  "averageUserRating": 4.4, "sellerName": "W Inc"},
                                 {"trackId": 222222, "trackName": "PetPal: Sitters", "userRatingCount": 80,
                                  "averageUserRating": 3.9, "sellerName": "P Ltd"}]})");
  // The reviews command takes the app's name and rating from this answer, and they come back in
  // the comparison as Walkies, 4.4 and 900. The short names are the part before " - " or ":" in
  // the store name.
  zt::write_file(work.file("saved/lookup-111111.json"),
                 R"({"results": [{"trackId": 111111, "trackName": "Walkies - Dog Walker", "userRatingCount": 900,
                                  "averageUserRating": 4.4, "sellerName": "W Inc"}]})");
  zt::write_file(work.file("saved/lookup-222222.json"),
                 R"({"results": [{"trackId": 222222, "trackName": "PetPal: Sitters", "userRatingCount": 80,
                                  "averageUserRating": 3.9, "sellerName": "P Ltd"}]})");
  // Four reviews, three of them low, and two of those about crashes: this gives the 3/4 and the 2
  // of 3 (66.7%) expected below.
  zt::write_file(work.file("saved/rss-111111-1.json"),
                 R"({"feed": {"entry": [)" + feed_entry("w1", 1, "2024-03-02", "It crashed again") + "," +
                     feed_entry("w2", 2, "2024-03-01", "Crashes on login") + "," +
                     feed_entry("w3", 1, "2024-02-01", "Too expensive") + "," + feed_entry("w4", 5, "2024-01-01", "Love it") +
                     "]}}");
  // Two of three low reviews are about sitters who did not come, a theme Walkies has none of, so
  // its full 66.7% is the gap. The one about fees is matched by one at Walkies, 33.3% each, and
  // sets neither app apart.
  zt::write_file(work.file("saved/rss-222222-1.json"),
                 R"({"feed": {"entry": [)" + feed_entry("p1", 1, "2024-03-03", "Sitter was a no-show") + "," +
                     feed_entry("p2", 1, "2024-03-02", "They cancelled last minute") + "," +
                     feed_entry("p3", 2, "2024-02-02", "fees are high") + "]}}");
  // Passed as --today to the steps that write, so the files do not depend on the clock.
  const std::string day = "2024-03-06";
  const std::string table = "seed/competitors.json";
  // The order of the steps matters. Only the first three use --offline; from themes on, an app id
  // stands for the reviews file saved under seed/reviews. The second compare names the apps in
  // reverse, and PetPal's note must still follow its app. The last one leaves PetPal out, so its
  // note survives only in the .bak, and with a single app the weak point falls back to the most
  // mentioned complaint. A step moved or removed breaks those after it.
  zt::run_cli_cases(
      {
          {.name = "find",
           .args = {kTool, "find", "dog walker", "--offline", "saved"},
           .out = contains("Walkies - Dog Walker")},
          {.name = "reviews of the first",
           .args = {kTool, "reviews", "111111", "--offline", "saved", "--write", "--today", day},
           .out = contains("Wrote seed/reviews/111111.json.\n")},
          {.name = "reviews of the second",
           .args = {kTool, "reviews", "222222", "--offline", "saved", "--write", "--today", day},
           .out = contains("Wrote seed/reviews/222222.json.\n")},
          {.name = "themes from the saved reviews",
           .args = {kTool, "themes", "111111"},
           .out = contains("Most mentioned: bugs and app quality, 2 of 3 low reviews.\n")},
          {.name = "compare into the table",
           .args = {kTool, "compare", "111111", "222222", "--write", "--today", day},
           .out = contains("  Walkies           4.4        900       3/4   bugs and app quality        2 of 3 (66.7%)\n"
                           "  PetPal            3.9         80       3/3   cancellations and no-shows  2 of 3 (66.7%)\n"),
           .files_after = {{table, contains("      \"gap_points\": 66.7,\n")}}},
          {.name = "a pricing note",
           .args = {kTool, "pricing", "petpal", "--note", "Sitters cost $20 a visit.", "--source",
                    "https://petpal.example/pricing", "--write", "--today", day},
           .out = exact("PetPal pricing: Sitters cost $20 a visit. (https://petpal.example/pricing)\n"
                        "Wrote seed/competitors.json.\n")},
          {.name = "show",
           .args = {kTool, "show"},
           .out = contains("  PetPal  Mar 2 2024   1 star  \"They cancelled last minute\"\n"
                           "  PetPal pricing: Sitters cost $20 a visit. (https://petpal.example/pricing)\n")},
          {.name = "compare again keeps the note",
           .args = {kTool, "compare", "222222", "111111", "--write", "--today", day},
           .out = contains(kWrote + kNext),
           .files_after = {{table, contains("\"pricing\": [\n        {\n          \"note\": \"Sitters cost $20 a visit.\",\n")},
                           {table + ".bak", absent()}}},
          {.name = "compare one rival alone",
           .args = {kTool, "compare", "111111", "--write", "--today", day},
           .out = contains(kWrote +
                           "Dropped the pricing notes of PetPal; the old file is kept as competitors.json.bak\n" + kNext),
           .files_after = {{table + ".bak", contains("Sitters cost $20 a visit.")}}},
          {.name = "show after that",
           .args = {kTool, "show"},
           .out = contains("Weak point = the most mentioned complaint.\n  Walkies  Mar 2 2024   1 star  \"It crashed again\"\n")},
      },
      work.path);
  // The copy was checked to hold the note, and this is the other half: the new table must have no
  // pricing key left, not even an empty one for Walkies.
  EXPECT_EQ(zt::read_file(work.file(table)).find("\"pricing\":"), std::string::npos);
}

}  // namespace
