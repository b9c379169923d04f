// The find command: the store's apps for the words a customer would type, as
// app rows, a text table or JSON.
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

// Searches the store for a term and shapes the answer into rows for a table or JSON. cmd_find
// builds the Source and calls find_apps, which filters the raw results and passes the ones it
// keeps to app_row. Both output forms use the same rows, and an empty result gives exit code 1 in
// either form.
vove::Val app_row(const vove::Val& r) {
  const vove::Val id = oget(r, "trackId");
  const vove::Val name_v = oget(r, "trackName");
  const vove::Val app_name = vove::truthy(name_v) ? name_v : vove::Val("");
  const std::string name = short_name(str_of(app_name, "object is not a string"));
  const vove::Val url_v = oget(r, "trackViewUrl");
  const vove::Val seller = vove::orv(oget(r, "sellerName"), oget(r, "artistName"));
  const vove::Val rating = rating1(oget(r, "averageUserRating"));
  const vove::Val ratings = oget(r, "userRatingCount");
  const vove::Val genre = oget(r, "primaryGenreName");
  const vove::Val price = vove::orv(oget(r, "formattedPrice"), oget(r, "price"));
  const std::string url = str_of(vove::truthy(url_v) ? url_v : vove::Val(""), "object has no attribute 'split'");
  return seed::obj({{"app_id", seed::int_val(py_int_val(id))},
                    {"app_name", app_name},
                    {"name", vove::Val(name)},
                    {"seller", seller},
                    {"rating", rating},
                    {"ratings", ratings},
                    {"genre", genre},
                    {"price", price},
                    {"url", vove::Val(url.substr(0, url.find('?')))}});
}

// Rows keep the order of the store's answer; nothing here sorts them.
std::vector<vove::Val> find_apps(Source& source, const std::string& term, long long limit) {
  const vove::Val answer = source.search(term, limit);
  // A missing or null "results" becomes an empty list, so the loop below needs no special case.
  const vove::Val candidates =
      vove::truthy(answer) ? vove::orv(oget(answer, "results"), vove::Val::list()) : vove::Val::list();
  std::vector<vove::Val> rows;
  for (const vove::Val& c : seed::items_of(candidates)) {
    // app_row converts trackId to an integer, so a result without one has to be dropped before
    // that call.
    if (!vove::truthy(oget(c, "trackId"))) continue;
    const vove::Val kind = oget(c, "kind"), wrapper = oget(c, "wrapperType");
    // A result with no kind counts as software. One with another kind passes only if its
    // wrapperType is "software": kind "song" with wrapper "track" is dropped.
    const bool software = kind.is_none() || (kind.is_str() && kind.s == "software") ||
                          (wrapper.is_str() && wrapper.s == "software");
    if (software) rows.push_back(app_row(c));
  }
  // The limit is applied again after filtering, because an offline search returns the whole saved
  // answer whatever limit was asked for.
  return head(rows, limit);
}

int cmd_find(const vove::Val& options) {
  Source source = source_of(options);
  const std::string term = vove::S(options, "term");
  const std::vector<vove::Val> apps = find_apps(source, term, I(options, "limit"));
  if (vove::B(options, "json")) {
    vove::out(json_text(seed::obj({{"term", vove::Val(term)}, {"apps", vove::Val::list(apps)}}), true));
    // The JSON is printed even when the list is empty, so a script gets a valid document along
    // with the exit code 1.
    return apps.empty() ? 1 : 0;
  }
  if (apps.empty()) {
    vove::out(vove::control_escape_text("No App Store apps for " + vove::str_repr(term) + ". Try the words a customer would type.\n"));
    return 1;
  }
  const std::string country_up = vove::upper(vove::S(options, "country"));
  // The heading and the rows share this layout, which keeps the columns aligned. The seller is the
  // last column, unpadded, and brings its own two leading spaces.
  auto line = [](const std::string& id, const std::string& app, const std::string& rating,
                 const std::string& ratings, const std::string& seller) {
    return "  " + vove::ljust(id, 11) + " " + vove::ljust(app, 34) + " " + vove::rjust(rating, 6) + " " +
           vove::rjust(ratings, 10) + seller + "\n";
  };
  std::string text = "App Store search " + vove::str_repr(term) + " (" + country_up + "), in the store's own order:\n";
  text += line("app id", "app", "rating", "ratings", "  seller");
  for (const vove::Val& a : apps) {
    const vove::Val rating = vove::get(a, "rating");
    const vove::Val seller = vove::get(a, "seller");
    // The name is cut to 34 code points, the width of its column, because padding alone would let
    // a longer name push the later columns to the right. A missing rating prints as "?".
    text += line(vove::pystr(vove::get(a, "app_id")), vove::cpslice(vove::S(a, "app_name"), 0, 34),
                 rating.is_none() ? "?" : vove::fmt_f(num_f(rating), 1), fmt_int(vove::get(a, "ratings")),
                 "  " + (vove::truthy(seller) ? vove::pystr(seller) : std::string()));
  }
  text += "Next: scout reviews APP_ID --write for the ones that are real rivals (most ratings first).\n";
  // Names and sellers are the store's words: printed with their control bytes escaped.
  vove::out(vove::control_escape_text(text));
  return 0;
}

}  // namespace vevazizov::seed_scout
