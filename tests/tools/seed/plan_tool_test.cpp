// doze-vodu/plan through the real binary: a founder's whole road (init, hand
// edits, the other seed tools' files, check, build) with the exact plan.md,
// and the refusals that must leave every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Puts the tool's name in front of the given words, so the cases below read like the command line
// a founder types.
std::vector<std::string> plan(std::vector<std::string> words) {
  return zt::tool_args("doze-vodu/plan", std::move(words));
}

// A 36-month model: month i sells 100 i orders at $20, keeps 15%, pays a 3%
// fee, spends $10,000 a month and starts with $500,000.
std::string model_json() {
  std::string months;
  for (int i = 1; i <= 36; ++i) {
    // Each order brings $3.00 and costs a $0.60 fee, leaving $2.40, so month i earns 240 i. Summed
    // over the months that is 120 i (i + 1), which together with the opex so far gives the cash in
    // closed form. For i = 36: 500,000 + 159,840 - 360,000 = 299,840, the cash_end of the summary.
    long long orders = 100LL * i, cash = 500000 + 120LL * i * (i + 1) - 10000LL * i;
    // Room for exactly seven characters such as "2027-01" and the closing null.
    char date[8];
    // Month 1 is January 2027, and the division moves the year on after every twelve: i = 13 gives
    // 2028-01.
    snprintf(date, sizeof date, "%04d-%02d", 2027 + (i - 1) / 12, (i - 1) % 12 + 1);
    // The comma goes in front of each month but the first, so the list needs no trimming at the
    // end. Customers are 50 i because each of them places two of the 100 i orders.
    months += std::string(i > 1 ? ",\n" : "") + "{\"date\": \"" + date + "\", \"orders\": " + std::to_string(orders) +
              ", \"gmv\": " + std::to_string(orders * 20) + ", \"revenue\": " + std::to_string(orders * 3) +
              ", \"gross_profit\": " + std::to_string(240LL * i) + ", \"opex\": 10000, \"net\": " +
              std::to_string(240LL * i - 10000) + ", \"cash\": " + std::to_string(cash) +
              ", \"customers\": " + std::to_string(50 * i) + "}";
  }
  // The summary is typed by hand and must agree with the loop above, since the tool checks yearly
  // revenue against the months. Year 1 has 100 x 78 = 7,800 orders, so $156,000 GMV and $23,400
  // revenue. LTV is 2.40 x 2 / 0.05 = 96, payback 30 / 4.80 = 6.25 months. Month 36 still nets
  // -1,360, hence the null breakeven. Changing the formula means changing these figures and
  // PLAN_MD too.
  return R"({"summary": {"currency": "USD", "raise": 500000, "use_of_funds": {"Hiring": 300000, "Marketing": 200000},
  "months": 36, "start_month": "2027-01", "end_month": "2029-12",
  "revenue_y1": 23400, "revenue_y2": 66600, "revenue_y3": 109800,
  "gmv_y1": 156000, "gmv_y2": 444000, "gmv_y3": 732000,
  "breakeven_month": null, "breakeven_date": null, "peak_burn": 9760, "peak_burn_month": 1,
  "runway_months": null, "cash_out_month": null, "cash_low": 299840, "cash_low_month": 36,
  "cash_end": 299840, "customers_end": 1800},
 "assumptions": {"price": 20, "take_rate_pct": 15, "cac": 30, "unit": "order",
  "customers": {"orders_per_customer_month": 2, "churn_monthly_pct": 5},
  "cost_per_order": [{"label": "payment fee", "pct_of_price": 3}]},
 "unit_economics": {"revenue_per_order": 3, "contribution_per_order": 2.4, "ltv": 96, "ltv_cac": 3.2,
  "cac_payback_months": 6.25},
 "months": [)" + months + "]}\n";
}

// The three sizes come in three shapes the tool has to accept: an object with a source, a text
// with dollar sign and commas, and a plain number. The empty source must turn into a visible
// reminder in the plan, the empty note must vanish, and the pipe in a name must be escaped or it
// would split the table cell.
const char* const MARKET = R"({"method": "bottom-up", "currency": "USD",
 "tam": {"value": 2000000000, "source": "industry report"}, "sam": "$120,000,000", "som": 6000000,
 "inputs": [{"name": "Cat owners online", "value": 1500000, "unit": "customers", "source": "Pet survey 2025",
             "_note": "rough"},
            {"name": "Average basket", "value": 12.5, "unit": "usd", "source": ""},
            {"name": "Share|reachable", "value": 2.5, "unit": "%", "source": "own guess"}],
 "notes": ["Sizes are yearly.", "", "Bottom-up from cat owners."]}
)";

// The first app has just counts by theme, so the tool has to work out its weak point: price with
// 14 beats ads with 7, and theme_labels turns it into "Pricing". The second app names its theme
// itself but has no reviews read, so its review and evidence cells stay blank.
const char* const COMPETITORS = R"({"generated": "2026-11-30", "low_stars": 2,
 "theme_labels": {"price": "Pricing", "sync": "slow sync"},
 "apps": [{"name": "Alpha", "rating": 4.5, "ratings": 12000, "reviews_read": 120, "low_reviews": 40,
           "themes": {"price": 14, "ads": 7}, "source": "App Store"},
          {"name": "Be|ta", "rating": 3.0, "ratings": 830.0, "reviews_read": 0, "low_reviews": 0,
           "top_theme": "sync", "weak_point": "slow sync", "source": "Play Store"}]}
)";

// plan.json as the founder leaves it after writing the sections by hand.
const char* const PLAN = R"({
  "created_by": "doze-vodu",
  "tagline": "Warm paws, happy cats.",
  "investor_notes": "keep me",
  "sections": [
    {"key": "problem", "title": "Problem", "text": "Cat shoes slip off.", "pitch": "Shoes slip.",
     "points": ["Shoes slip", "", "Paws get cold"]},
    {"key": "executive_summary", "title": "", "text": "Whiskerly sells shoes for cats. We raise $500K to reach 36,600 orders in year 3.",
     "pitch": "Shoes for cats."},
    {"key": "solution", "text": "  A sock-shoe that stays on.  ", "pitch": "It stays on."},
    {"key": "market", "text": "Cat owners spend $120M a year online.", "pitch": "Big enough."},
    {"key": "competition", "text": "Two apps, both weak.", "pitch": "Weak rivals."},
    {"key": "business_model", "text": "We keep 15% of every $20 order.", "pitch": "Take rate."},
    {"key": "go_to_market", "text": "Vets first.", "pitch": "Vets.", "points": ["Reach 250 vets"]},
    {"key": "financial_plan", "text": "Revenue reaches $109,800 in year 3.", "pitch": "Growing."},
    {"key": "use_of_funds", "text": "60% goes to hiring.", "pitch": "People."},
    {"key": "Problem", "text": "ignored: the key differs in case"}
  ],
  "team": [{"name": "Ana Lee", "role": "CEO", "line": "Ran growth at a marketplace."}, {"name": "Bo"}, "x"],
  "numbers": {},
  "flags": [],
  "notes": [],
  "built": null
}
)";

// Sections come out in the plan's fixed order, not that of plan.json, where the problem stands
// before the executive summary. Missing titles are filled in, and the section whose key is
// "Problem" with a capital is left out. The team entry without a role becomes "founder", and the
// bare "x" is dropped. Yearly rows are summed from the months: gross profit in year 1 is 240 x 78
// = 18,720, less 120,000 opex gives -101,280, and 500,000 less that loss leaves 398,720 in cash.
const char* const PLAN_MD = R"(# Whiskerly: business plan

**Shoes for cats.**

Raising a $500,000 pre-seed round on a post-money SAFE. Built Dec 5, 2026 from the files in seed/.

| Key number | |
| --- | ---: |
| The raise | $500,000 pre-seed |
| Market (TAM / SAM / SOM) | $2B / $120M / $6M |
| Take rate | 15% of a $20.00 order |
| Contribution per order | $2.40 |
| LTV:CAC | 3.2x (LTV $96.00, CAC $30.00) |
| CAC payback | 6.25 months |
| Revenue, years 1 to 3 | $23,400 / $66,600 / $109,800 |
| Breakeven | not inside the model |
| Peak burn | $9,760 a month (month 1) |
| Runway | the cash lasts all 36 months (low point $299,840 in month 36) |

## Checks

- Note: No breakeven inside the 36 months of the model.
- Note: Go-to-market points: 250 is in none of the seed/ files. Check it.

## 1. Executive summary

Whiskerly sells shoes for cats. We raise $500K to reach 36,600 orders in year 3.

**Team.** Ana Lee, CEO. Ran growth at a marketplace. Bo, founder.

## 2. Problem

Cat shoes slip off.

- Shoes slip
- Paws get cold

What the competitors' own reviews say (seed/competitors.json, 2026-11-30):

- Alpha: 14 of 40 recent 1 and 2 star reviews mention Pricing.

## 3. Solution

A sock-shoe that stays on.

## 4. Market

Cat owners spend $120M a year online.

| | Size (USD) |
| --- | ---: |
| TAM, the whole market | $2,000,000,000 ($2B) |
| SAM, the part you can serve | $120,000,000 ($120M) |
| SOM, the part you can win | $6,000,000 ($6M) |

Method: bottom-up. The inputs and where each comes from:

| Input | Value | Source |
| --- | ---: | --- |
| Cat owners online | 1,500,000 customers | Pet survey 2025 |
| Average basket | $12.50 | MISSING: add a source |
| Share\|reachable | 2.5% | own guess |

- Sizes are yearly.
- Bottom-up from cat owners.

## 5. Competition

Two apps, both weak.

| App | Rating | Ratings | Low reviews | Weak point | Evidence |
| --- | ---: | ---: | ---: | --- | --- |
| Alpha | 4.5 | 12,000 | 40 of 120 read | Pricing | 14 of 40 mention Pricing |
| Be\|ta | 3.0 |  |  | Slow sync |  |

Sources: App Store, Play Store

## 6. Business model

We keep 15% of every $20 order.

| Per order | |
| --- | ---: |
| Price | $20.00 |
| You keep (15% take rate) | $3.00 |
| Costs of one order | $0.60 (payment fee $0.60) |
| **Contribution per order** | **$2.40** |
| Orders per customer a month | 2 |
| Contribution per customer a month | $4.80 |
| CAC (cost to win one customer) | $30.00 |
| CAC payback | 6.25 months (CAC / contribution per customer a month) |
| Monthly churn | 5% |
| LTV | $96.00 (contribution per customer a month / churn) |
| **LTV:CAC** | **3.2x** |

## 7. Go-to-market

Vets first.

- Reach 250 vets

## 8. Financial plan

Revenue reaches $109,800 in year 3.

| | Year 1 | Year 2 | Year 3 |
| --- | ---: | ---: | ---: |
| Orders | 7,800 | 22,200 | 36,600 |
| GMV | $156,000 | $444,000 | $732,000 |
| Revenue | $23,400 | $66,600 | $109,800 |
| Gross profit | $18,720 | $53,280 | $87,840 |
| Opex | $120,000 | $120,000 | $120,000 |
| Net | -$101,280 | -$66,720 | -$32,160 |
| Cash at year end | $398,720 | $332,000 | $299,840 |

- Breakeven: not inside the model.
- Peak burn: $9,760 in month 1.
- Runway: the cash lasts all 36 months (low point $299,840 in month 36).

_From seed/model.json, Jan 2027 to Dec 2029: projections from your own assumptions, not a forecast._

## 9. Use of funds

60% goes to hiring.

| Use | Amount | Share |
| --- | ---: | ---: |
| Hiring | $300,000 | 60% |
| Marketing | $200,000 | 40% |
| **Total** | **$500,000** | **100%** |

Adds up to the $500,000 raise.

---

_Every number in this plan comes from the files in seed/. Projections come from your own assumptions in seed/model.json: a plan, not a promise. Raising money depends on the business, and investors decide. Not investment advice._
)";

// The closing hint of a successful init, shared by the init cases that compare the whole output.
const char* const NEXT =
    "Next: write the nine sections into seed/plan.json with the founder (text, a one-line pitch, up to 3 points), "
    "run /radi-dazer, /zave-direve and /didu-duviz, then plan.py build.\n";

// The startup as init writes it to config.json; build copies it into plan.json.
const std::string STARTUP = R"(  "startup": {
    "name": "Whiskerly",
    "one_liner": "Shoes for cats...",
    "sector": "",
    "stage": "pre-seed",
    "geography": "",
    "raise": 500000,
    "instrument": "post-money SAFE"
  },
)";

// The files of the folder, for cases that must change nothing.
std::vector<std::pair<std::string, zt::Expect>> unchanged(const zt::TempDir& dir) {
  // A list of expectations for run_cli_cases, taken from the folder as it is at this moment. It
  // has to be called before the command runs, or it would compare the result with itself.
  std::vector<std::pair<std::string, zt::Expect>> out;
  for (const char* f : {"seed/config.json", "seed/plan.json", "seed/plan.md"}) {
    std::string p = dir.file(f);
    // A file that exists must keep its exact bytes, and one that does not must still be missing
    // afterwards, so a refused command can't leave a half-made folder unnoticed.
    out.emplace_back(f, zt::file_exists(p) ? exact(zt::read_file(p)) : zt::absent());
  }
  return out;
}

// The steps share one folder and build on each other: init writes config.json, the founder's files
// replace the skeleton, check reads them, and build writes plan.md and plan.json. Moving a step
// changes what the later ones find.
TEST(PlanTool, FoundersRoadEndToEnd) {
  zt::TempDir dir;
  // The raise "500k" is stored as the number 500000, and the SEC user agent is joined from the
  // founder's name and e-mail. Just the accent colour was given, so the other two keep their
  // defaults. The second case relies on the first: a fresh skeleton has empty sections, and check
  // must report them with exit code 1.
  zt::run_cli_cases(
      {{.name = "init",
        .args = plan({"init", "--name", "Whiskerly", "--one-liner", "Shoes for cats...", "--stage", "pre-seed",
                      "--raise", "500k", "--instrument", "post-money SAFE", "--founder", "Ana Lee", "--email",
                      "ana@acme.io", "--address", "1 Cat Lane", "--accent", "#ff0000"}),
        .out = exact(std::string("Wrote seed/config.json.\nWrote seed/plan.json.\n") + NEXT),
        .err = exact(""),
        .files_after = {{"seed/config.json", exact("{\n" + STARTUP + R"(  "founder": {
    "name": "Ana Lee",
    "email": "ana@acme.io",
    "company_address": "1 Cat Lane"
  },
  "sec_user_agent": "Ana Lee ana@acme.io",
  "outreach": {
    "daily_cap": 20,
    "followup_days": [
      3,
      7
    ],
    "max_touches": 3,
    "business_days": true
  }
}
)")},
                        {"seed/plan.json", contains(R"(  "brand": {
    "brand": "#2F6FEB",
    "ink": "#0E1B33",
    "accent": "#ff0000"
  },
  "sections": [
    {
      "key": "executive_summary",
      "title": "Executive summary",
      "text": "",
      "pitch": "",
      "points": []
    },)")}}},
       {.name = "the skeleton fails its checks",
        .args = plan({"check"}),
        .out = contains("  FIX   Executive summary is empty: write it in seed/plan.json (sections[0].text).\n"),
        .exit_code = 1}},
      dir.path);
  // The founder becomes the first team member, and built stays null until a build has run. The
  // searched text runs to the closing brace, so it also proves that these keys end the object in
  // this order.
  EXPECT_NE(zt::read_file(dir.file("seed/plan.json")).find(R"(  "team": [
    {
      "name": "Ana Lee",
      "role": "Founder",
      "line": ""
    }
  ],
  "numbers": {},
  "flags": [],
  "notes": [],
  "built": null
})"),
            std::string::npos);

  // Stands in for the hand edits and the other tools' output. config.json stays as init wrote it,
  // and its raise of 500,000 has to match the model's for check to come back with no flags.
  zt::write_file(dir.file("seed/plan.json"), PLAN);
  zt::write_file(dir.file("seed/model.json"), model_json());
  zt::write_file(dir.file("seed/market.json"), MARKET);
  zt::write_file(dir.file("seed/competitors.json"), COMPETITORS);
  // The same two lines are expected from check and from build. The plan's other figures raise no
  // note even when they are worked out and not written down anywhere: 36,600 is the sum of the
  // year 3 orders, and 60% is 300,000 of 500,000.
  const std::string notes =
      "  note  No breakeven inside the 36 months of the model.\n"
      "  note  Go-to-market points: 250 is in none of the seed/ files. Check it.\n";
  // Notes alone do not fail a check: ok is true and the flags are empty while two notes are
  // listed. The build gets a fixed --today, because the date is printed in plan.md and the exact
  // comparison would otherwise break the next day.
  zt::run_cli_cases(
      {{.name = "check passes with notes", .args = plan({"check"}), .out = exact(notes), .err = exact("")},
       {.name = "check as JSON",
        .args = plan({"check", "--json"}),
        .out = exact("{\n  \"ok\": true,\n  \"flags\": [],\n  \"notes\": [\n"
                     "    \"No breakeven inside the 36 months of the model.\",\n"
                     "    \"Go-to-market points: 250 is in none of the seed/ files. Check it.\"\n  ]\n}\n")},
       {.name = "build",
        .args = plan({"build", "--today", "2026-12-05"}),
        .out = exact("Whiskerly: business plan, 9 of 9 sections written.\n"
                     "  Per order    price $20.00, take 15% = $3.00, contribution $2.40\n"
                     "  LTV:CAC      3.2x, CAC payback 6.25 months\n" +
                     notes +
                     "Wrote seed/plan.md and seed/plan.json.\n"
                     "Next: /riru-didi turns plan.json into the 10-slide deck.\n"),
        .err = exact(""),
        .files_after = {{"seed/plan.md", exact(PLAN_MD)}}}},
      dir.path);

  // The build keeps the founder's own keys in place and appends the copies
  // of the configuration at the end.
  const std::string written = zt::read_file(dir.file("seed/plan.json"));
  // The unknown key investor_notes must survive at its old place in front of the sections, so the
  // tool may not rebuild the object from the keys it knows.
  EXPECT_NE(written.find("  \"investor_notes\": \"keep me\",\n  \"sections\": ["), std::string::npos);
  // The founder copied into plan.json has a name and an e-mail but not the postal address, which
  // config.json does hold. The text ends with the closing brace, which pins the copies as the last
  // keys.
  EXPECT_NE(written.find("  \"built\": \"2026-12-05\",\n" + STARTUP + R"(  "founder": {
    "name": "Ana Lee",
    "email": "ana@acme.io"
  }
}
)"),
            std::string::npos);
  // Shares are taken of the total: 300,000 of 500,000 is 60. On a mismatch the whole file is
  // printed, since a search that finds nothing would not show what was written.
  EXPECT_NE(written.find(R"(    "use_of_funds_pct": {
      "Hiring": 60,
      "Marketing": 40
    },)"),
            std::string::npos)
      << written;
  // The top_ fields are not in competitors.json for this app; they are worked out from its theme
  // counts and stored beside the copied ones.
  EXPECT_NE(written.find(R"(      {
        "name": "Alpha",
        "rating": 4.5,
        "ratings": 12000,
        "reviews_read": 120,
        "low_reviews": 40,
        "top_theme": "price",
        "top_label": "Pricing",
        "top_count": 14,
        "weak_point": "Pricing",
        "source": "App Store"
      },)"),
            std::string::npos);
  // The founder's e-mail stays readable by its owner only.
  struct stat st;
  // An ASSERT, because st holds nothing usable if the call fails. The mask below keeps the
  // permission bits and drops the file type, which st_mode also carries.
  ASSERT_EQ(::stat(dir.file("seed/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside the written ones (the build's lock
  // file stays, for the next run to take).
  EXPECT_EQ(zt::run({"ls", "-A", dir.file("seed")}).out,
            "competitors.json\nconfig.json\nmarket.json\nmodel.json\nplan.json\nplan.json.lock\nplan.md\n");

  // --json prints only the report; a second build gives the same plan.md.
  zt::run_cli_cases({{.name = "build --json",
                      .args = plan({"build", "--json", "--today", "2026-12-05"}),
                      .out = contains("{\n  \"wrote\": [\n    \"seed/plan.md\",\n    \"seed/plan.json\"\n  ],\n"
                                      "  \"sections_written\": 9,\n  \"flags\": [],\n"),
                      .files_after = {{"seed/plan.md", exact(PLAN_MD)}}}},
                    dir.path);

  // Hand edits that break the numbers come back as flags; build still exits 0.
  zt::write_file(dir.file("seed/market.json"), R"({"tam": 1000000, "sam": 5000000, "som": 6000000, "currency": "EUR"})");
  // The new sizes are in the wrong order, 1, 5 and 6 million from TAM to SOM, so two comparisons
  // fail, and the euro disagrees with the model's dollars. check ends with exit code 1, while
  // build still writes its files and changes its last line from the next tool to the list of
  // fixes.
  zt::run_cli_cases({{.name = "market flags",
                      .args = plan({"check"}),
                      .out = contains("  FIX   The SOM ($6M) is bigger than the SAM ($5M).\n"
                                      "  FIX   The SAM ($5M) is bigger than the TAM ($1M).\n"
                                      "  FIX   market.json is in EUR but model.json is in USD.\n"),
                      .exit_code = 1},
                     {.name = "build with flags", .args = plan({"build", "--today", "2026-12-05"}),
                      .out = contains("Next: fix the items marked FIX, build again, then /riru-didi.\n")}},
                    dir.path);
}

// Three runs of init in a row: on an empty folder, over existing files without and with --force,
// and then with just config.json left. Each case needs the files of the one before.
TEST(PlanTool, InitOptionsAndForce) {
  zt::TempDir dir;
  // An empty --stage counts as not given and falls back to "seed". Without --raise the amount is
  // null and a note asks for it; without an e-mail the user agent stays empty, even though a
  // founder is named. config.json is listed twice because each entry looks for one piece of text.
  zt::run_cli_cases(
      {{.name = "defaults",
        .args = plan({"init", "--name", "A", "--one-liner", "B", "--stage", "", "--founder", "Solo"}),
        .out = exact("Wrote seed/config.json.\nWrote seed/plan.json.\n"
                     "Note: config.json has no raise yet. Set startup.raise (a number in dollars).\n" +
                     std::string(NEXT)),
        .files_after = {{"seed/config.json", contains("    \"stage\": \"seed\",\n    \"geography\": \"\",\n"
                                                      "    \"raise\": null,\n")},
                        {"seed/config.json", contains("  \"sec_user_agent\": \"\",\n")}}}},
      dir.path);
  // Taken after the first init and before the second, so it holds the files that the refusal has
  // to leave alone.
  const auto before = unchanged(dir);
  // The refusal rests on plan.json, which holds the founder's written sections. It goes to the
  // error stream with exit code 1, and standard output stays empty.
  zt::run_cli_cases({{.name = "second init refused",
                      .args = plan({"init", "--name", "Other", "--one-liner", "x"}),
                      .out = exact(""),
                      .err = exact("plan.py: seed/plan.json already exists. Edit it, or use --force to start again "
                                   "(that erases its sections).\n"),
                      .exit_code = 1,
                      .files_after = before}},
                    dir.path);
  // --force rebuilds both files and says which hand edits it threw away.
  zt::run_cli_cases(
      {{.name = "force",
        .args = plan({"init", "--force", "--name", "New", "--one-liner", "y", "--raise", "1,250,000"}),
        .out = exact("Wrote seed/config.json.\nWrote seed/plan.json.\n"
                     "Replaced seed/config.json: its hand edits (startup, raise, founder, e-mail and outreach rules) "
                     "now come only from this run's options.\n"
                     "Replaced seed/plan.json: its sections, team, tagline, brand colours and built numbers are back "
                     "to the empty skeleton.\n" +
                     std::string(NEXT)),
        .files_after = {{"seed/config.json", contains("\"raise\": 1250000,")}}}},
      dir.path);
  // With plan.json gone and config.json kept, init needs no name.
  ASSERT_EQ(::unlink(dir.file("seed/plan.json").c_str()), 0);
  // config.json alone does not stop init. The new skeleton is written beside it, and the output
  // says that the old configuration was kept, so a founder who expected new settings learns about
  // --force.
  zt::run_cli_cases({{.name = "keep config",
                      .args = plan({"init"}),
                      .out = exact("Wrote seed/plan.json.\nKept the existing seed/config.json (use --force to "
                                   "replace it).\n" +
                                   std::string(NEXT))}},
                    dir.path);
}

// First come refusals in a folder without seed/, then broken files in two small folders of their
// own. Most are wrong usage and exit with 2; the last is a failure inside the tool and exits with
// 1.
TEST(PlanTool, RefusalsTouchNothing) {
  zt::TempDir dir;
  // The shared start of the amount errors. Each case adds the rejected text in quotes, exactly as
  // it was typed.
  const std::string amount = "plan.py: --raise wants an amount like 1500000, $1.5M or 750k (got ";
  // Commas may group thousands but not mark decimals, so 1,5M and 15,00 are refused, whereas
  // 1,250,000 is accepted in the --force case above. An exponent is refused too. The date case
  // runs without a seed/ folder and still gets the date message, so options are checked before the
  // folder is looked for. Colours need their leading #.
  std::vector<CliCase> cases = {
      {.name = "decimal comma", .args = plan({"init", "--name", "A", "--one-liner", "B", "--raise", "1,5M"}),
       .err = exact(amount + "'1,5M')\n"), .exit_code = 2},
      {.name = "misplaced comma", .args = plan({"init", "--name", "A", "--one-liner", "B", "--raise", "15,00"}),
       .err = exact(amount + "'15,00')\n"), .exit_code = 2},
      {.name = "word", .args = plan({"init", "--name", "A", "--one-liner", "B", "--raise", "ten"}),
       .err = exact(amount + "'ten')\n"), .exit_code = 2},
      {.name = "exponent", .args = plan({"init", "--name", "A", "--one-liner", "B", "--raise", "1e6"}),
       .err = exact(amount + "'1e6')\n"), .exit_code = 2},
      {.name = "colour", .args = plan({"init", "--name", "A", "--one-liner", "B", "--ink", "2F6FEB"}),
       .err = exact("plan.py: --ink wants a colour like #2F6FEB (got '2F6FEB')\n"), .exit_code = 2},
      {.name = "no name", .args = plan({"init", "--one-liner", "B"}),
       .err = exact("plan.py: init needs --name and --one-liner (the startup's name and what it does, in one "
                    "line)\n"),
       .exit_code = 2},
      {.name = "no folder", .args = plan({"check"}),
       .err = exact("plan.py: no seed/ folder here: run plan.py init first\n"), .exit_code = 2},
      {.name = "empty dir option", .args = plan({"--dir", "", "build"}),
       .err = exact("plan.py: no / folder here: run plan.py init first\n"), .exit_code = 2},
      {.name = "bad today", .args = plan({"build", "--today", "2024-02-30"}),
       .err = exact("plan.py: --today wants YYYY-MM-DD (got '2024-02-30')\n"), .exit_code = 2},
      {.name = "unknown option", .args = plan({"check", "--nope"}), .err = contains("plan.py: error: "),
       .exit_code = 2},
  };
  // The folder is still empty here, so each case expects all three seed/ files to be missing after
  // it.
  for (CliCase& c : cases) c.files_after = unchanged(dir);
  zt::run_cli_cases(cases, dir.path);

  // A file of any name makes the folder exist. That gets the command past the missing-folder
  // refusal and on to the missing config.json.
  zt::write_file(dir.file("x/keep"), "");
  // The three bytes before {} are a UTF-8 byte-order mark. It is reported as invalid JSON, not
  // skipped, in the words of Python's json module. plan.json is unusable as well, so the message
  // also shows that config.json is read first.
  zt::write_file(dir.file("y/config.json"), "\xEF\xBB\xBF{}");
  zt::write_file(dir.file("y/plan.json"), "[]");
  zt::run_cli_cases(
      {{.name = "missing config", .args = plan({"check", "--dir", "x"}),
        .err = exact("plan.py: no config (run plan.py init first) at x/config.json\n"), .exit_code = 2},
       {.name = "byte-order mark", .args = plan({"--dir", "y", "build"}),
        .err = exact("plan.py: y/config.json is not valid JSON: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 "
                     "column 1 (char 0)\n"),
        .exit_code = 2, .files_after = {{"y/plan.md", zt::absent()}}}},
      dir.path);
  // With a readable config the run gets as far as plan.json, which is valid JSON but a list where
  // an object is needed.
  zt::write_file(dir.file("y/config.json"), "{}");
  // This error comes from inside the tool, hence the other prefix and exit code 1 in place of 2.
  // It must strike before anything is written: plan.md stays missing and plan.json keeps its two
  // bytes.
  zt::run_cli_cases({{.name = "plan is a list", .args = plan({"build", "--dir", "y"}),
                      .err = exact("doze-vodu/plan: AttributeError: 'list' object has no attribute 'get'\n"),
                      .exit_code = 1, .files_after = {{"y/plan.md", zt::absent()}, {"y/plan.json", exact("[]")}}}},
                    dir.path);
}

// One folder holds as many contradictions as possible, and one check has to report them all and
// not stop at the first.
TEST(PlanTool, ModelProblemsBecomeFlags) {
  zt::TempDir dir;
  // The raise is text here, yet it is read as 1,500,000 and compared with the model's 1,000,000.
  // An empty name counts as missing, just like the absent one_liner.
  zt::write_file(dir.file("s/config.json"), R"({"startup": {"name": "", "raise": "$1.5M"}})");
  // The repeated $4M is listed twice in the note, once for each point, while the year 2027 beside
  // it is not reported. The empty pitch gives a note, not a flag.
  zt::write_file(dir.file("s/plan.json"), R"({"sections": [{"key": "market", "text": "Big.", "pitch": "",
      "points": ["$4M by 2027", "$4M"]}], "team": []})");
  // Each figure is wrong in a way that can be worked out. The first twelve months sum to 1 + 2 = 3
  // against a stated 5, with the empty months counting as zero. A price of 10 at 10% gives 1.00 an
  // order, not 2, and the fixed cost of 1 leaves 0.00, not 7; zero already counts as losing money.
  // Month 2 is the second entry, dated 2027-02, so the note says Feb 2027.
  zt::write_file(dir.file("s/model.json"), R"({"summary": {"raise": 1000000, "revenue_y1": 5, "cash_out_month": 2,
      "runway_months": 2, "use_of_funds": {"Build": "$600,000"}},
    "assumptions": {"price": 10, "take_rate_pct": 10, "cac": 50,
      "customers": {"orders_per_customer_month": 1, "churn_monthly_pct": 0},
      "cost_per_order": [{"label": "ship", "fixed": 1}]},
    "unit_economics": {"revenue_per_order": 2, "contribution_per_order": 7, "ltv": null},
    "months": [{"date": "2027-01", "revenue": 1}, {"date": "2027-02", "revenue": 2}, {}, {}, {}, {}, {}, {}, {},
      {}, {}, {}]})");
  // The expected text is one unbroken piece, so it pins the order as well: missing files first,
  // then the configuration, then the model, and flags before notes. The funds are measured against
  // the model's raise of $1,000,000, not the one in config.json. One flag is enough for exit code
  // 1.
  zt::run_cli_cases(
      {{.name = "check",
        .args = plan({"check", "--dir", "s"}),
        .out = contains(
            "  FIX   No s/market.json: run /zave-direve first, then build again.\n"
            "  FIX   No s/competitors.json: run /radi-dazer first, then build again.\n"
            "  FIX   config.json has no startup.name.\n"
            "  FIX   config.json has no startup.one_liner.\n"
            "  FIX   The raise disagrees: config.json says $1,500,000, model.json says $1,000,000.\n"
            "  FIX   The use of funds adds up to $600,000, not the $1,000,000 raise.\n"
            "  FIX   model.json says year 1 revenue is $5 but its months add up to $3: run model.py run --write "
            "again.\n"
            "  FIX   model.json's unit economics (revenue_per_order, contribution_per_order) no longer match its "
            "assumptions: run model.py run --write again.\n"
            "  FIX   Each order loses money before opex: contribution is $0.00. Raise the price or the take rate, or "
            "cut the cost per order.\n"
            "  note  Market has no pitch line: the deck will use its first sentence.\n"
            "  note  The cash runs out in month 2 (Feb 2027): the raise covers 2 months. Say what it buys by then, "
            "or raise more.\n"
            "  note  No breakeven inside the 36 months of the model.\n"
            "  note  Market points: $4M, $4M are in none of the seed/ files. Check them.\n"
            "  note  No tagline in plan.json: the deck's title slide will use the one-liner.\n"
            "  note  No team in plan.json: the deck's team slide needs at least the founder.\n"),
        .exit_code = 1}},
      dir.path);
}

}  // namespace
