// The store listing lint: the character count, emoji and word helpers, each
// rule with its level and message, the per-field report and the exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace {

namespace li = vevazizov::rp_listing;
using vove::Val;
using zt::contains;
using zt::exact;

// Checks the three text helpers that the lint rules build on, apart from the rules themselves.
TEST(ListingRules, CountsEmojiAndWords) {
  // Combining marks, variation selectors, skin tones and joiners add nothing to the count, and a
  // joiner also absorbs the character after it: the family is five code points but counts as 1. A
  // flag has no joiner, so its two regional indicators count as 2.
  const std::vector<std::pair<std::string, int64_t>> counts = {
      {"e\xcc\x81", 1},                                                          // e + combining acute
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},  // family of three
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},                                   // thumbs up, skin tone
      {"1\xef\xb8\x8f\xe2\x83\xa3", 1},                                          // keycap one
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},                                   // a flag
      {"ab\xe2\x80\x8d", 2},                                                     // a trailing joiner
      {"\xe0\xa4\x95\xe0\xa4\xbe", 2},                                           // a spacing mark counts
      {"   ", 3},
      {"", 0},
  };
  for (const auto& [text, n] : counts) EXPECT_EQ(li::length(Val(text)), n) << text;
  // Null and false count as 0, like an empty string, so a field set to null is treated as empty
  // and raises no error.
  EXPECT_EQ(li::length(Val()), 0);
  EXPECT_EQ(li::length(Val(false)), 0);
  // Values that are neither text nor empty raise a TypeError instead of being turned into text;
  // the message names the type of the value given.
  for (const Val& bad : {Val(true), Val(3), vove::loads("[1]")}) {
    try {
      li::length(bad);
      ADD_FAILURE();
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "TypeError");
      EXPECT_EQ(std::string(e.what()), std::string("normalize() argument 2 must be str, not ") + vove::type_name(bad));
    }
  }
  EXPECT_TRUE(li::has_emoji("MyApp\xe2\x84\xa2"));
  EXPECT_TRUE(li::has_emoji("\xc2\xa9 2024"));
  EXPECT_TRUE(li::has_emoji("go \xf0\x9f\x9a\x80"));
  EXPECT_FALSE(li::has_emoji("Plain caf\xc3\xa9"));
  EXPECT_FALSE(li::has_emoji(""));
  // Words come back in lower case, with common ones such as "the", "app", "for" and "you" left
  // out. An apostrophe stays inside a word, but an accented letter splits it, so "cafés2" gives
  // "caf" and "s2".
  EXPECT_EQ(vove::join(li::words("The Photo App for YOU & me, don't caf\xc3\xa9s2"), "|"), "photo|me|don't|caf|s2");
}

// Turns the findings into one line each, as "level store.field: message", in the order lint
// returns them, so a single comparison checks content and order together. An empty result means no
// findings. Leaving avoid out makes lint use the names in the listing itself; passing a list, even
// an empty one, replaces them.
std::string lint_lines(const std::string& json, const std::optional<std::vector<std::string>>& avoid = std::nullopt) {
  std::vector<std::string> out;
  const Val findings = li::lint(vove::loads(json), avoid);
  for (const Val& f : *findings.l)
    out.push_back(vove::S(f, "level") + " " + vove::S(f, "store") + "." + vove::S(f, "field") + ": " +
                  vove::S(f, "message"));
  return vove::join(out, "\n");
}

// Starts with the closing quote of the name, so an expected message is written as "mentions 'Foo"
// followed by this constant. CLAIM below is built the same way.
const std::string MENTION = "'. Another app's name or trademark in your metadata gets the listing rejected and "
                            "invites a takedown. Describe what yours does instead.";
const std::string CLAIM = "' reads as a ranking or price claim. Google Play bans these in the title and short "
                          "description, and Apple rejects claims you cannot back up.";

// Goes through the rules one by one. Most cases fill the fields they are not about with harmless
// single letters, because an empty field would add findings of its own.
TEST(ListingRules, Findings) {
  // Empty fields: errors for the required ones, warnings for the rest; nothing else runs for them.
  EXPECT_EQ(lint_lines(R"({"app_store": {"subtitle": null, "keywords": ""}, "google_play": {"title": "x"}})"),
            "error app_store.name: empty\nwarn app_store.subtitle: empty\nwarn app_store.promotional_text: empty\n"
            "error app_store.description: empty\nwarn app_store.keywords: empty\nwarn app_store.whats_new: empty\n"
            "warn google_play.short_description: empty\nerror google_play.full_description: empty");
  // Limits: 30 is fine, 31 is one over; spaces count.
  const std::string full = R"("short_description": "s", "full_description": "f")";
  // The other two fields come from full, so only the title can cause a finding. The 31 spaces in
  // the next check are not trimmed: the title is too long, not empty.
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": ")" + std::string(30, 'x') + "\", " + full + "}}"), "");
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": ")" + std::string(31, ' ') + "\", " + full + "}}"),
            "error google_play.title: 31 characters, limit is 30 (1 over)");
  // Mentions, whole words in any case, once per name per field.
  for (const auto& [text, hit] : std::vector<std::pair<std::string, bool>>{
           {"foo", true}, {"FOO's app", true}, {"Foo-like", true}, {"Foobar", false}, {"myfoo", false}}) {
    // The name is stripped before matching and the empty entry is skipped, since it could
    // otherwise match anywhere. An apostrophe or hyphen ends a word, so "FOO's" and "Foo-like"
    // match and "Foobar" does not. The message shows the name as the avoid list spells it, not as
    // the title does.
    EXPECT_EQ(lint_lines(R"({"google_play": {"title": ")" + text + "\", " + full + "}, \"avoid\": [\" Foo \", \"\"]}"),
              hit ? "error google_play.title: mentions 'Foo" + MENTION : "")
        << text;
  }
  // Names given by the caller replace the listing's own list; a string list is one name per character.
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": "Bar", )" + full + R"(}, "avoid": ["Bar"]})", std::vector<std::string>{"x", ""}), "");
  // The string "Fo" is walked character by character, giving the names F and o. Both are whole
  // words in the title, and F also matches the full description "f" because case is ignored.
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": "F o", )" + full + R"(}, "avoid": "Fo"})"),
            "error google_play.title: mentions 'F" + MENTION + "\nerror google_play.title: mentions 'o" + MENTION +
                "\nerror google_play.full_description: mentions 'F" + MENTION);
  // Claims, emoji and capitals only in short fields.
  for (const auto& [text, match] : std::vector<std::pair<std::string, std::string>>{
           {"Best Photo App", "Best"}, {"#1 editor", "#1"}, {"the No. 1 pick", "No. 1"}, {"top-rated", "top-rated"},
           {"game of the year", "game of the year"}, {"50% off now", "50% off"}, {"all new!", "new!"},
           {"free trial", "free"}}) {
    // The full description holds two claims of its own, yet the one expected finding is for the
    // short description, which shows that long fields are not searched. The message quotes the
    // text as written, so "Best" keeps its capital.
    EXPECT_EQ(lint_lines(R"({"google_play": {"title": "t", "short_description": ")" + text +
                         R"(", "full_description": "Best FREE deal"}})"),
              "warn google_play.short_description: '" + match + CLAIM)
        << text;
  }
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": "MyApp\u2122", )" + full + "}}"),
            "warn google_play.title: emoji in a short field. Play rejects them in titles; App Store reviewers often "
            "do too.");
  // APP, FOR and YOU are also in capitals but are not reported, while the four-letter FREE further
  // down is.
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": "GREAT APP FOR YOU", )" + full + "}}"),
            "warn google_play.title: all-caps word(s): GREAT");
  // A repeated word is listed once for each time it occurs.
  EXPECT_EQ(lint_lines(R"({"google_play": {"title": "PHOTO PHOTO", )" + full + "}}"),
            "warn google_play.title: all-caps word(s): PHOTO, PHOTO");
  // Keyword rules, in order, after the App Store fields and before Google Play.
  const std::string as = R"("name": "Photo Studio", "subtitle": "s", "promotional_text": "p", "description": "d",
                            "whats_new": "w")";
  // One keyword string sets off all four keyword rules. "Edit" and "edit" are repeats because case
  // is ignored. The name "Photo Studio" makes photo and studio wasted, and photo is found inside
  // the entry "photo editor", so entries are split into words first. The double comma and the
  // trailing comma share one finding. On the Google Play title the claim is reported before the
  // capitals.
  EXPECT_EQ(lint_lines("{\"app_store\": {" + as + R"(, "keywords": "photo editor, studio,Edit,edit,,x,"},
                          "google_play": {"title": "FREE"}})"),
            "warn app_store.keywords: spaces after commas waste characters. Use word1,word2,word3\n"
            "warn app_store.keywords: repeated: edit\n"
            "warn app_store.keywords: already in the name or subtitle, so these characters are wasted: photo, "
            "studio\n"
            "warn app_store.keywords: empty entry (double comma or trailing comma)\n"
            "warn google_play.title: 'FREE" + CLAIM + "\nwarn google_play.title: all-caps word(s): FREE\n"
            "warn google_play.short_description: empty\nerror google_play.full_description: empty");
  // No section at all; an empty section counts as absent.
  EXPECT_EQ(lint_lines(R"({"app_store": {}})"), "error -.-: no app_store or google_play section found");
}

// Input of the wrong shape raises an error worded as Python would word it, instead of producing a
// finding.
TEST(ListingRules, BadInputRaises) {
  // The two avoid cases have no store section, yet they raise and do not return the "no section
  // found" finding. The names are therefore read before the sections are checked, and that order
  // has to stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "AttributeError: 'list' object has no attribute 'get'"},
      {R"({"app_store": "yes"})", "AttributeError: 'str' object has no attribute 'get'"},
      {R"({"app_store": {"name": 5}})", "TypeError: normalize() argument 2 must be str, not int"},
      {R"({"avoid": 3})", "TypeError: 'int' object is not iterable"},
      {R"({"avoid": [1]})", "AttributeError: 'int' object has no attribute 'strip'"},
  };
  for (const auto& [json, want] : cases) {
    try {
      // nullopt makes lint read the avoid entry of the listing itself, which the last two cases
      // depend on.
      li::lint(vove::loads(json), std::nullopt);
      ADD_FAILURE() << json;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type + ": " + e.what(), want) << json;
    }
  }
}

// Made to give exactly one error and one warning: the name is empty, and the keyword "notes"
// repeats a word of the subtitle. The lengths matter as well, because the report prints them: the
// subtitle has 15 characters and the keywords 13. Changing any text here changes the expected
// table.
const char* LISTING = R"({
  "avoid": ["Acme"],
  "app_store": {"name": "", "subtitle": "Notes that stay", "promotional_text": "p", "description": "Write notes.",
                "keywords": "notes,journal", "whats_new": "Fixes"}
})";

// Runs the command itself, for what lint alone does not show: the field table, the JSON output,
// reading the file, and --avoid. That option is split at commas and empty parts are dropped. With
// ",," no names remain, but the empty list still replaces the listing's own, so "Acme" passes;
// with an empty value the option counts as not given and "Acme" is reported.
TEST(ListingTool, CommandLine) {
  const std::string tool = "replica-launch/listing";
  const std::pair<std::string, std::string> l{"l.json", LISTING};
  // At least one error finding gives exit code 1 after the full report, and a listing without
  // findings gives 0. A file that is missing or is not JSON, or a missing argument, gives 2. A
  // list at the top of the file is valid JSON, so it gets past the reading step and ends in the
  // runner with code 1 and no report. In the table a field at its limit, 30 of 30, is "ok", one
  // past it, 81 of 80, is "OVER", and an empty one shows "--".
  zt::run_cli_cases({
      {.name = "the report with its field table",
       .args = {tool, "l.json"},
       .files = {l},
       .out = exact("App Store\n"
                    "  name                   0 / 30    --\n"
                    "  subtitle              15 / 30    ok\n"
                    "  promotional_text       1 / 170   ok\n"
                    "  description           12 / 4000  ok\n"
                    "  keywords              13 / 100   ok\n"
                    "  whats_new              5 / 4000  ok\n"
                    "\n"
                    "ERROR app_store.name: empty\n"
                    "WARN  app_store.keywords: already in the name or subtitle, so these characters are wasted: "
                    "notes\n"
                    "\n"
                    "1 errors, 1 warnings\n"),
       .err = exact(""),
       .exit_code = 1},
      {.name = "warnings only exit 0; OVER and ok at the limit",
       .args = {tool, "g.json", "--avoid", "Zed"},
       .files = {{"g.json", R"({"google_play": {"title": ")" + std::string(30, 'x') + R"(", "short_description": ")" +
                                std::string(81, 'y') + R"(", "full_description": "BEST"}})"}},
       .out = exact("Google Play\n"
                    "  title                 30 / 30    ok\n"
                    "  short_description     81 / 80    OVER\n"
                    "  full_description       4 / 4000  ok\n"
                    "\n"
                    "ERROR google_play.short_description: 81 characters, limit is 80 (1 over)\n"
                    "\n"
                    "1 errors, 0 warnings\n"),
       .exit_code = 1},
      {.name = "command-line names replace the listing's",
       .args = {tool, "m.json", "--avoid", "Zed,,Other", "--json"},
       .files = {{"m.json", R"({"avoid": ["Acme"], "google_play": {"title": "Acme and zed", "short_description": "s",
                                "full_description": "f"}})"}},
       .out = exact("[\n  {\n    \"level\": \"error\",\n    \"store\": \"google_play\",\n    \"field\": \"title\",\n"
                    "    \"message\": \"mentions 'Zed" + MENTION + "\"\n  }\n]\n"),
       .exit_code = 1},
      {.name = "commas alone give no names at all",
       .args = {tool, "m.json", "--avoid", ",,", "--json"},
       .files = {{"m.json", R"({"avoid": ["Acme"], "google_play": {"title": "Acme", "short_description": "s",
                                "full_description": "f"}})"}},
       .out = exact("[]\n"),
       .exit_code = 0},
      {.name = "an empty --avoid reads the listing's names",
       .args = {tool, "m.json", "--avoid", "", "--json"},
       .files = {{"m.json", R"({"avoid": ["Acme"], "google_play": {"title": "Acme", "short_description": "s",
                                "full_description": "f"}})"}},
       .out = contains("mentions 'Acme"),
       .exit_code = 1},
      {.name = "a clean listing",
       .args = {tool, "c.json"},
       .files = {{"c.json", R"({"google_play": {"title": "t", "short_description": "s", "full_description": "f"}})"}},
       .out = contains("\nNo issues.\n\n0 errors, 0 warnings\n")},
      {.name = "no section",
       .args = {tool, "n.json"},
       .files = {{"n.json", "{\"google_play\": null}"}},
       .out = exact("ERROR -.-: no app_store or google_play section found\n\n1 errors, 0 warnings\n"),
       .exit_code = 1},
      {.name = "a byte order mark is not JSON",
       .args = {tool, "b.json"},
       .files = {{"b.json", "\xEF\xBB\xBF{}"}},
       .out = exact(""),
       .err = exact("listing: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"),
       .exit_code = 2},
      {.name = "a missing file",
       .args = {tool, "none.json"},
       .err = exact("listing: [Errno 2] No such file or directory: 'none.json'\n"),
       .exit_code = 2},
      {.name = "a list at the top ends in the runner with no report",
       .args = {tool, "a.json"},
       .files = {{"a.json", "[]"}},
       .out = exact(""),
       .err = exact("replica-launch/listing: AttributeError: 'list' object has no attribute 'get'\n"),
       .exit_code = 1},
      {.name = "no listing named",
       .args = {tool},
       .err = contains("listing: error: the following arguments are required: listing"),
       .exit_code = 2},
  });
}

}  // namespace
