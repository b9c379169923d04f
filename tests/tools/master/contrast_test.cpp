// The page contrast checker: every CSS colour form, the OKLCH gamut mapping,
// hex rounding, WCAG ratios and the same-hue suggestion as functions; the
// command line, style-sheet tokens, dark overrides and reports through the
// real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "tools/vevazizov_master/contrast/contrast.h"

namespace {

using namespace vevazizov::master_contrast;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Channels are fractions from 0 to 1 in the order red, green, blue, alpha. EXPECT_NEAR does not
// stop the test, so one bad input reports each wrong channel, and the message names the input
// because the callers run this in loops.
void expect_color(const std::string& input, const Rgba& want) {
  const Rgba got = parse_color(input);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << input << " channel " << i;
}

// The table rows compare against channels worked out by hand. The checks after it compare two
// spellings of one colour with each other, so they prove agreement between the forms and not the
// absolute value.
TEST(ContrastColor, ReadsEveryForm) {
  struct Case {
    std::string input;
    Rgba want;
  };
  // The keyword grey is 0x80 in each channel, 128/255 or about 0.50196, while hsl(0 0% 50%) in the
  // last row is exactly 0.5. The 1e-9 tolerance keeps the two apart, so they can't share a
  // constant.
  const double h = 0x80 / 255.0;
  // Short hex doubles each digit, so #abc equals #aabbcc and the fourth digit of #ABCD gives alpha
  // 0xdd/255. Out-of-range numbers are clamped, not refused: rgb(300, -5, 0) is pure red and an
  // alpha of 7 becomes 1. Hues wrap, so -240 degrees is 120, plain green. For hsl(120 100% 25%)
  // the green channel is 0.25 * (1 + 1) = 0.5.
  const std::vector<Case> cases = {
      {"white", {1, 1, 1, 1}},
      {"WHITE", {1, 1, 1, 1}},
      {"  white\t", {1, 1, 1, 1}},
      {"transparent", {0, 0, 0, 0}},
      {"grey", {h, h, h, 1}},
      {"#abc", {0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1}},
      {"#aabbcc", {0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1}},
      {"#ABCD", {0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 0xdd / 255.0}},
      {"rgb(255 0 0 / 50%)", {1, 0, 0, 0.5}},
      {"rgba(255,0,0,0.5)", {1, 0, 0, 0.5}},
      {"rgb(100%, 0%, 0%, .5)", {1, 0, 0, 0.5}},
      {"rgb(300, -5, 0)", {1, 0, 0, 1}},
      {"rgba(1,2,3)", {1 / 255.0, 2 / 255.0, 3 / 255.0, 1}},
      {"rgb(0 0 0 / 7)", {0, 0, 0, 1}},
      {"hsl(120 100% 25%)", {0, 0.5, 0, 1}},
      {"hsl(120, 100, 25)", {0, 0.5, 0, 1}},
      {"hsl(-240 100% 50%)", {0, 1, 0, 1}},
      {"hsl(0 0% 50%)", {0.5, 0.5, 0.5, 1}},
  };
  for (const Case& c : cases) expect_color(c.input, c.want);

  // Hue units and spellings that name one colour.
  for (const char* same : {"hsl(0.5turn 50% 50%)", "hsl(200grad 50% 50%)", "hsl(180deg, 50%, 50%)"})
    expect_color(same, parse_color("hsl(180 50% 50%)"));
  // 3.14159 falls about 0.0000027 short of pi, which is roughly 0.00015 degrees of hue and shifts
  // a channel by about 0.000001. That is more than expect_color allows, so this pair gets its own
  // loop with a tolerance of 1e-4.
  const Rgba rad = parse_color("hsl(3.14159rad 50% 50%)"), deg = parse_color("hsl(180 50% 50%)");
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rad[i], deg[i], 1e-4);
  // A chroma percentage is taken of 0.4, so 50% equals 0.2, while a lightness percentage is taken
  // of 1, so 62% equals 0.62.
  expect_color("oklch(0.62 50% 250)", parse_color("oklch(62% 0.2 250)"));
  // The word none counts as 0 for an oklch hue. The hsl form refuses the same word, as the refusal
  // table below shows.
  expect_color("oklch(0.5 0.1 none)", parse_color("oklch(0.5 0.1 0)"));
  // Far outside sRGB: the chroma is reduced until the colour fits.
  const Rgba wide = parse_color("oklch(0.7 0.4 30)");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(wide[i] >= 0 && wide[i] <= 1);
  // The parsed colour has four channels and to_hex takes three, so alpha is dropped by hand. The
  // comparison ties the parser's oklch branch to the direct conversion at the precision of a hex
  // colour.
  EXPECT_EQ(to_hex({wide[0], wide[1], wide[2]}), to_hex(oklch_to_srgb(0.7, 0.4, 30)));
}

// The message must repeat the input exactly as typed, capitals included, because the command line
// prints it after its own prefix.
TEST(ContrastColor, RefusalsQuoteTheInput) {
  // The rows separate the stages of a refusal: wrong hex length or digit, unknown function name,
  // too few channels, an unreadable number, and a number that is not finite. A space before the
  // bracket already makes the name unknown. 1e400 overflows while it is read, whereas 1e308turn
  // reads as a finite number and overflows only when multiplied by 360.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#12", "bad hex color: #12"},
      {"#12345", "bad hex color: #12345"},
      {"#ggg", "bad hex color: #ggg"},
      {"hwb(0 0% 0%)", "unsupported color: hwb(0 0% 0%)"},
      {"rgb (1,2,3)", "unsupported color: rgb (1,2,3)"},
      {"var(--a)", "unsupported color: var(--a)"},
      {"rgb(1,2)", "expected 3 channels in rgb(1,2)"},
      {"rgb(a,b,c)", "could not read color 'rgb(a,b,c)' (could not convert string to float: 'a')"},
      {"hsl(none 1% 1%)", "could not read color 'hsl(none 1% 1%)' (could not convert string to float: 'none')"},
      // Non-finite numbers would poison every later step (a NaN ratio in the
      // JSON report, a NaN turned into a hex digit).
      {"rgb(nan 0 0)", "could not read color 'rgb(nan 0 0)' (not a finite number)"},
      {"RGB(0 0 0 / INF)", "could not read color 'RGB(0 0 0 / INF)' (not a finite number)"},
      {"hsl(inf 50% 50%)", "could not read color 'hsl(inf 50% 50%)' (not a finite number)"},
      {"hsl(1e308turn 50% 50%)", "could not read color 'hsl(1e308turn 50% 50%)' (not a finite number)"},
      {"oklch(0.5 0.1 inf)", "could not read color 'oklch(0.5 0.1 inf)' (not a finite number)"},
      {"rgb(1e400 0 0)", "could not read color 'rgb(1e400 0 0)' (not a finite number)"},
  };
  for (const auto& [input, message] : cases) {
    try {
      // The result is dropped on purpose, since only the exception matters. If the call returns,
      // the next line records a failure and the loop goes on to the remaining inputs. An exception
      // of another type is not caught here and fails the whole test.
      parse_color(input);
      ADD_FAILURE() << input << " was accepted";
    } catch (const ColorError& e) {
      EXPECT_EQ(std::string(e.what()), message);
      // The type name is kept apart from the message, so what() must not contain it; both are
      // compared in full.
      EXPECT_EQ(e.type, "ColorError");
    }
  }
}

// This runs from small to large: hex rounding first, then ratios, then suggestions, which depend
// on both. A rounding fault therefore shows in the first lines before it disturbs the suggested
// colours.
TEST(ContrastColor, HexRatiosAndSuggestions) {
  EXPECT_EQ(to_hex({0.5, 0.5, 0.5}), "#808080");  // 127.5 rounds to the even 128
  // Channels are clamped before they are scaled: 1.2 gives ff and -0.1 gives 00. The last one is
  // 0.25 * 255 = 63.75, which rounds to 64, or 40 in hex.
  EXPECT_EQ(to_hex({1.2, -0.1, 0.25}), "#ff0040");
  // NaN fails ordinary comparisons, so a plain clamp could let it through to the digit step. The
  // rule is that it comes out as 00.
  EXPECT_EQ(to_hex({NAN, 0, 1}), "#0000ff");
  const Rgba white = parse_color("white"), black = parse_color("black");
  // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so black and white give
  // 1.05 / 0.05 = 21, the largest value possible. Equal colours give 1, the smallest.
  EXPECT_DOUBLE_EQ(pair_ratio(black, white), 21.0);
  EXPECT_DOUBLE_EQ(pair_ratio(white, white), 1.0);
  // This pair sits just below the 4.5 limit for text and shows as 4.48 in the reports, so a small
  // drift in the luminance formula is easy to notice. The command-line cases below reuse it as
  // their standard failure.
  EXPECT_NEAR(pair_ratio(parse_color("#777"), white), 4.478089453577214, 1e-12);
  EXPECT_NEAR(pair_ratio(parse_color("#2563EB"), parse_color("#F8FAFC")), 4.939955162140827, 1e-12);
  // Here the foreground is the lighter colour, while in the pair above it is the darker one. The
  // lighter side must go on top of the fraction in both cases, or this would come out below 1.
  EXPECT_NEAR(pair_ratio(parse_color("#60A5FA"), parse_color("#0F172A")), 7.021859543278343, 1e-12);
  // Half-transparent black on white is the grey it composites to.
  const Rgba half = parse_color("rgba(0,0,0,0.5)");
  // Black at alpha 0.5 over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in each channel. The mixing is
  // done on the sRGB values, before they are turned into luminance.
  EXPECT_DOUBLE_EQ(pair_ratio(half, white), pair_ratio({0.5, 0.5, 0.5, 1}, white));
  // A translucent background lies on white.
  EXPECT_DOUBLE_EQ(pair_ratio(black, parse_color("rgba(255,255,255,0.2)")), 21.0);

  // #777 on white: the bisection lands on #777777 again (4.48), one step
  // darker passes.
  const auto s = suggest(parse_color("#777"), white, 4.5);
  // The result is optional, so the test has to stop here when it is empty; the next lines
  // dereference it.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->color, "#757575");
  // The ratio belongs to the rounded hex colour that is handed out, not to the unrounded point the
  // search found. A user who pastes #757575 gets this same 4.6075.
  EXPECT_NEAR(s->ratio, 4.607518093747377, 1e-12);
  // On #777777 neither white (4.48) nor black (4.69) reaches 7.
  EXPECT_FALSE(suggest(parse_color("#333"), parse_color("#777777"), 7.0));
  // A dark background looks lighter first.
  const auto up = suggest(parse_color("#111111"), parse_color("#0F172A"), 4.5);
  ASSERT_TRUE(up);
  // No exact colour is fixed here, only the promise: the suggested hex, parsed again as a user
  // would do, meets the requested ratio.
  EXPECT_GE(pair_ratio(parse_color(up->color), parse_color("#0F172A")), 4.5);
  // The starting colour is a grey, so comparing the red channel is enough to show that the
  // suggestion went lighter and not darker.
  EXPECT_GT(parse_color(up->color)[0], parse_color("#111111")[0]);
}

// Two literal tokens are enough for the lookup cases. They are asked for both with and without the
// leading dashes, as in ink:paper and --paper.
const std::string ROOT_CSS = ":root { --ink: #222; --paper: #fff; }\n";
// Light values first, then overrides of both kinds; a class named .dark is no
// override, a comment defines nothing, and a hover rule's selector reads as a
// definition of --primary.
const std::string THEME_CSS =
    "/* --ghost: red; */\n"
    ":root { --fg: #777; --bg: #fff; --accent: #333; }\n"
    ".dark { --fg: #000; }\n"
    "@media (prefers-color-scheme: dark) {\n  :root { --fg: #eee; --bg: #111; --accent: #444; --only-dark: #abc; }\n}\n"
    "[data-theme=\"dark\"] { --accent: #fafafa; }\n"
    ".btn--primary:hover { color: red; }\n";

// The cases run the real binary, and the first argument selects the tool. Exit code 0 means that
// each pair met the level, 1 that at least one fell short, and 2 that the arguments, the sheet or
// a colour could not be used; with 2 the message goes to stderr.
TEST(PageContrast, CommandLine) {
  // The rule is left open here, and the two strings below close it in different ways. The loop
  // writes nine links, --p0: var(--p1) up to --p8: var(--p9), and leaves --p9 undefined.
  std::string chain = ":root {";
  for (int i = 0; i < 9; ++i) chain += " --p" + std::to_string(i) + ": var(--p" + std::to_string(i + 1) + ");";
  // With --p9 as a literal, resolving --p0 reads --p0 to --p9, which is ten lookups and still
  // allowed.
  const std::string chain9 = chain + " --p9: #123; }\n";
  // One more link makes eleven lookups. The chain does end in a colour, but the limit counts steps
  // and does not look for a repeated name, so the message speaks of a loop and quotes #123, the
  // value held when the count ran out.
  const std::string chain10 = chain + " --p9: var(--p10); --p10: #123; }\n";
  // In the dark case --accent starts as #333, becomes #444 in the media block and ends as #fafafa
  // from the data-theme rule, while --fg stays #eee because the .dark class is passed over. In "a
  // on b:c" the error names a, which shows the split at " on "; a split at the colon would have
  // named "a on b". A "try" line or JSON "suggest" entry appears only for a failing pair that has
  // a reachable colour.
  zt::run_cli_cases({
      {.name = "black on white passes",
       .args = {"razeru-vidor/contrast", "black", "white"},
       .out = exact("PASS  21.00:1  black on white  [AA text yes, AA large yes, AAA yes]\n"
                    "1 of 1 pairs meet 4.5:1 (text).\n")},
      {.name = "a failing pair gets a same-hue suggestion",
       .args = {"razeru-vidor/contrast", "#777", "white"},
       .out = exact("FAIL   4.48:1  #777 on white  [AA text no, AA large yes, AAA no]\n"
                    "        try #757575 for the foreground (4.61:1, same hue)\n"
                    "0 of 1 pairs meet 4.5:1 (text).\n"),
       .exit_code = 1},
      {.name = "large level",
       .args = {"razeru-vidor/contrast", "--min", "large", "#777", "white"},
       .out = exact("PASS   4.48:1  #777 on white  [AA text no, AA large yes, AAA no]\n"
                    "1 of 1 pairs meet 3.0:1 (large).\n")},
      {.name = "ui level", .args = {"razeru-vidor/contrast", "--min", "ui", "#777", "white"},
       .out = contains("1 of 1 pairs meet 3.0:1 (ui).\n")},
      {.name = "aaa level without a reachable suggestion",
       .args = {"razeru-vidor/contrast", "--min", "aaa", "#333", "#777777"},
       .out = exact("FAIL   2.82:1  #333 on #777777  [AA text no, AA large no, AAA no]\n"
                    "0 of 1 pairs meet 7.0:1 (aaa).\n"),
       .exit_code = 1},
      {.name = "unknown level", .args = {"razeru-vidor/contrast", "--min", "AA", "a", "b"},
       .err = contains("contrast: error: argument --min: invalid choice: 'AA'"), .exit_code = 2},
      {.name = "odd colours are refused before the sheet is read",
       .args = {"razeru-vidor/contrast", "--css", "missing.css", "a", "b", "c"},
       .err = exact("contrast: colors must come in FG BG pairs\n"), .exit_code = 2},
      {.name = "no pair at all", .args = {"razeru-vidor/contrast"}, .out = exact(""),
       .err = contains("usage: contrast [-h] [--css FILE] [--pair FG:BG] [--dark]"), .exit_code = 2},
      {.name = "no pair message", .args = {"razeru-vidor/contrast", "--dark"},
       .err = contains("]\ncontrast: give FG BG colors or --pair (with --css for token names)\n"), .exit_code = 2},
      {.name = "missing sheet", .args = {"razeru-vidor/contrast", "--css", "missing.css", "--pair", "a:b"},
       .err = exact("contrast: [Errno 2] No such file or directory: 'missing.css'\n"), .exit_code = 2},
      {.name = "tokens through the sheet",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "--pair", "ink:paper"},
       .files = {{"s.css", ROOT_CSS}},
       .out = exact("PASS  15.91:1  ink (#222) on paper (#fff)  [AA text yes, AA large yes, AAA yes]\n"
                    "1 of 1 pairs meet 4.5:1 (text).\n")},
      {.name = "a token without a sheet is no colour",
       .args = {"razeru-vidor/contrast", "--pair", "--muted on white"},
       .err = contains("contrast: unsupported color: --muted\n"), .exit_code = 2},
      {.name = "a token the sheet lacks",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "--pair", "--muted on --paper"},
       .files = {{"s.css", ROOT_CSS}},
       .err = exact("contrast: undefined variable --muted\n"), .exit_code = 2},
      {.name = "a bare word the sheet lacks stays a word",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "ink2", "paper"},
       .files = {{"s.css", ROOT_CSS}},
       .err = exact("contrast: unsupported color: ink2\n"), .exit_code = 2},
      {.name = "a self-referencing property",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "--pair", "--a on white"},
       .files = {{"s.css", ":root { --a: var(--a); }"}},
       .err = exact("contrast: var() loop at var(--a)\n"), .exit_code = 2},
      {.name = "ten lookups resolve",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "--pair", "--p0 on white"},
       .files = {{"s.css", chain9}},
       .out = contains("--p0 (#123) on white"), .exit_code = 0},
      {.name = "eleven lookups are a loop",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "--pair", "--p0 on white"},
       .files = {{"s.css", chain10}},
       .err = exact("contrast: var() loop at #123\n"), .exit_code = 2},
      {.name = "var() fallback without a sheet",
       .args = {"razeru-vidor/contrast", "var(--missing, #333)", "white"},
       .out = contains("var(--missing, #333) (#333) on white")},
      {.name = "nested fallback with a sheet",
       .args = {"razeru-vidor/contrast", "--css", "s.css", "var(--nope, var(--ink, red))", "white"},
       .files = {{"s.css", ROOT_CSS}},
       .out = contains("var(--nope, var(--ink, red)) (#222) on white")},
      {.name = "a definition inside a comment is ignored",
       .args = {"razeru-vidor/contrast", "--css", "t.css", "--pair", "fg:bg", "--pair", "only-dark:bg",
                "--pair", "ghost:bg"},
       .files = {{"t.css", THEME_CSS}},
       .err = exact("contrast: unsupported color: ghost\n"), .exit_code = 2},
      {.name = "light values",
       .args = {"razeru-vidor/contrast", "--css", "t.css", "--pair", "fg:bg", "--pair", "only-dark/bg"},
       .files = {{"t.css", THEME_CSS}},
       .out = exact("FAIL   4.48:1  fg (#777) on bg (#fff)  [AA text no, AA large yes, AAA no]\n"
                    "        try #757575 for the foreground (4.61:1, same hue)\n"
                    "FAIL   1.96:1  only-dark (#abc) on bg (#fff)  [AA text no, AA large no, AAA no]\n"
                    "        try #677787 for the foreground (4.60:1, same hue)\n"
                    "0 of 2 pairs meet 4.5:1 (text).\n"),
       .exit_code = 1},
      {.name = "dark values: the media block, then the data-theme rule wins",
       .args = {"razeru-vidor/contrast", "--css", "t.css", "--dark", "--pair", "fg on bg", "--pair",
                "accent on bg"},
       .files = {{"t.css", THEME_CSS}},
       .out = exact("PASS  16.28:1  fg (#eee) on bg (#111)  [AA text yes, AA large yes, AAA yes]\n"
                    "PASS  18.09:1  accent (#fafafa) on bg (#111)  [AA text yes, AA large yes, AAA yes]\n"
                    "2 of 2 pairs meet 4.5:1 (text).\n")},
      {.name = "a hover selector defines --primary",
       .args = {"razeru-vidor/contrast", "--css", "t.css", "--pair", "primary:bg"},
       .files = {{"t.css", THEME_CSS}},
       .err = exact("contrast: unsupported color: hover\n"), .exit_code = 2},
      {.name = "colour functions only as positional colours",
       .args = {"razeru-vidor/contrast", "--pair", "rgb(0 0 0) on white"},
       .err = exact("contrast: pair must look like fg:bg, fg/bg or 'fg on bg': rgb(0 0 0) on white\n"),
       .exit_code = 2},
      {.name = "' on ' is tried before ':'",
       .args = {"razeru-vidor/contrast", "--pair", "a on b:c"},
       .err = exact("contrast: unsupported color: a\n"), .exit_code = 2},
      {.name = "a slash pair", .args = {"razeru-vidor/contrast", "--pair", "#000 / #fff"},
       .out = contains("PASS  21.00:1  #000 on #fff")},
      {.name = "a non-finite channel is bad input",
       .args = {"razeru-vidor/contrast", "rgb(nan 0 0)", "white"}, .out = exact(""),
       .err = exact("contrast: could not read color 'rgb(nan 0 0)' (not a finite number)\n"), .exit_code = 2},
      {.name = "json with a suggestion",
       .args = {"razeru-vidor/contrast", "--json", "#777", "white", "black", "white"},
       .out = exact("{\n  \"tool\": \"contrast\",\n  \"version\": \"1.0.0\",\n  \"min\": \"text\",\n  \"pairs\": [\n"
                    "    {\n      \"fg\": \"#777\",\n      \"bg\": \"white\",\n      \"fg_color\": \"#777\",\n"
                    "      \"bg_color\": \"white\",\n      \"ratio\": 4.48,\n      \"aa_text\": false,\n"
                    "      \"aa_large\": true,\n      \"aaa_text\": false,\n      \"pass\": false,\n"
                    "      \"required\": 4.5,\n      \"suggest\": {\n        \"color\": \"#757575\",\n"
                    "        \"ratio\": 4.61\n      }\n    },\n"
                    "    {\n      \"fg\": \"black\",\n      \"bg\": \"white\",\n      \"fg_color\": \"black\",\n"
                    "      \"bg_color\": \"white\",\n      \"ratio\": 21.0,\n      \"aa_text\": true,\n"
                    "      \"aa_large\": true,\n      \"aaa_text\": true,\n      \"pass\": true,\n"
                    "      \"required\": 4.5\n    }\n  ]\n}\n"),
       .exit_code = 1},
      {.name = "version", .args = {"razeru-vidor/contrast", "--version"}, .out = exact("contrast 1.0.0\n")},
  });
}

}  // namespace
