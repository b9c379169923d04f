// The reviews command: one rival's most recent reviews, summed up or as JSON,
// and saved as its reviews file on request.
#include <algorithm>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

// Loads one app's reviews document through load_app, then prints a summary or the document itself
// and saves it if asked. The star counts and the date range are worked out from the document's
// reviews, while the store's own rating is printed separately from them. Printing comes before
// saving, so the output has already been shown if the write fails.
int cmd_reviews(const vove::Val& options) {
  Source source = source_of(options);
  const long long today = today_of(options);
  const std::string argument = vove::S(options, "app");
  const long long pages = I(options, "pages");
  const vove::Val doc = load_app(source, argument, pages, "", today).first;
  const vove::Val reviews = vove::get(doc, "reviews");
  // Indexed by the star value itself, so slot 0 stays unused.
  long long stars[6] = {0, 0, 0, 0, 0, 0};
  long long low = 0;
  std::vector<vove::Val> dates;
  for (const vove::Val& r : *reviews.l) {
    const long long s = vove::get(r, "stars").i;
    // The range check protects the array index. A value outside 1 to 5 appears in no star column,
    // though one below 1 still adds to low.
    if (s >= 1 && s <= 5) ++stars[s];
    if (s < 3) ++low;
    dates.push_back(vove::get(r, "date"));
  }
  // Sorted so that front and back are the earliest and latest dates for the heading; the reviews
  // themselves keep their order.
  std::stable_sort(dates.begin(), dates.end(), [](const vove::Val& a, const vove::Val& b) { return py_lt(a, b); });
  const long long read = vove::get(doc, "pages").i;
  const bool json = vove::B(options, "json");
  std::string text;
  if (json) {
    text = json_text(doc, true);
  } else {
    const size_t n = reviews.l->size();
    text = vove::pystr(vove::get(doc, "app_name")) + " (" + vove::pystr(vove::get(doc, "app_id")) + "): read " +
           std::to_string(n) + " reviews, the most recent first (" + std::to_string(read) + " page" +
           (read == 1 ? "" : "s") + "), " + nice_date(dates.front()) + " to " + nice_date(dates.back()) + "\n";
    const vove::Val rating = vove::get(doc, "rating");
    // With no store rating the whole line is left out.
    if (!rating.is_none())
      text += "  App Store: " + vove::fmt_f(num_f(rating), 1) + " stars from " + fmt_int(vove::get(doc, "ratings")) +
              " ratings\n";
    text += "  Stars:";
    // Runs from 5 down to 1 with one space before the first count and two before the others, as in
    // "Stars: 5: 12  4: 3".
    for (int s = 5; s >= 1; --s) text += (s == 5 ? " " : "  ") + std::to_string(s) + ": " + std::to_string(stars[s]);
    text += "\n  1-2 star reviews: " + std::to_string(low) + " of " + std::to_string(n) + "\n";
  }
  // Reviews are the store's words: printed with their control bytes escaped.
  vove::out(vove::control_escape_text(text));
  if (vove::B(options, "write")) {
    // The file is named after the app_id in the document, not the argument, so asking by name or
    // by id leads to the same file.
    const std::string path = seed::join_path(seed::join_path(seed_investors::seed_dir(options), "reviews"),
                                             vove::pystr(vove::get(doc, "app_id")) + ".json");
    write_json(path, doc);
    if (!json) vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
  }
  // Left out with --json, like the "Wrote" line, so that the output stays a single JSON document.
  if (!json)
    vove::out(vove::control_escape_text("Next: scout themes " + vove::pystr(vove::get(doc, "app_id")) +
              ", then scout compare with the other rivals.\n"));
  return 0;
}

}  // namespace vevazizov::seed_scout
