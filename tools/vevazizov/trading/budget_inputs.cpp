// The sizing tools' inputs: the configuration over its defaults, target
// weights from a file or the command line, and the prices file.
#include <sys/stat.h>

#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/budget.h"

namespace vevazizov::trader_budget {

using vove::Val;

namespace {

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool exists(const std::string& path, long long* size = nullptr) {
  struct stat st {};
  // Any failure of stat counts as absent here, not only a path that does not exist.
  if (::stat(vove::locked_target(path).c_str(), &st) != 0) return false;
  // Only a regular file has its length reported; anything else gives 0.
  if (size) *size = S_ISREG(st.st_mode) ? st.st_size : 0;
  return true;
}

}  // namespace

std::optional<double> float_of(const Val& v, bool finite_only) {
  try {
    double x = vove::to_float(v);
    if (finite_only && !std::isfinite(x)) return std::nullopt;
    return x;
  } catch (const vove::PyErr&) {
    // Only a PyErr means that the value is no number; other exceptions pass on to the caller.
    return std::nullopt;
  }
}

Val account_defaults() {
  return vove::obj({{"budget", Val()},
                    {"cash_buffer_pct", Val(10)},
                    {"max_position_pct", Val(25)},
                    {"max_order_usd", Val(2000)},
                    {"min_order_usd", Val(5)}});
}

Val defaults() {
  Val cfg = account_defaults();
  update(cfg, vove::obj({{"fractional", Val(true)},
                         {"broker", Val("alpaca")},
                         {"paper", Val(true)},
                         {"blocked", Val::list()},
                         {"allow_options", Val(false)}}));
  return cfg;
}

Val read_json_file(const std::string& path, const std::string& label, bool required, long long max_mib,
                   void (*fail)(const std::string&)) {
  // Filled in by exists. The limit is inclusive: 64 MiB allows up to 67108864 bytes. The code
  // relies on fail throwing; if it returned, an oversized file would still be read and broken JSON
  // would end as None.
  long long size = 0;
  if (!path.empty() && exists(path, &size)) {
    // The files these tools read are small; a huge one is a mistake, and
    // reading it would only exhaust memory.
    if (size > (max_mib << 20)) fail(path + " is larger than " + std::to_string(max_mib) + " MiB");
    std::string text = vove::read_text(path, false, false);
    // Only a parse error is reworded through fail; an error from read_text above keeps its own
    // type.
    try {
      return vove::loads(text);
    } catch (const vove::JSONDecodeError& e) {
      fail(path + " is not valid JSON: " + e.what());
    }
  }
  if (required) fail("no " + label + " at " + path);
  return Val();
}

Val read_json(const std::string& path, const std::string& what) {
  // A lambda without captures is needed here, because fail is a plain function pointer.
  return read_json_file(path, what, true, 64, [](const std::string& m) { throw SizeError(m); });
}

// The merge is shallow: a nested value in overrides replaces the old one whole, unknown keys are
// added, and keys not mentioned keep their defaults. config must already be a dict, as its d is
// used unchecked.
void update(Val& config, const Val& overrides) {
  if (!overrides.is_dict()) throw vove::PyErr("ValueError", "dictionary update sequence element #0 has the wrong length");
  for (const auto& [k, v] : overrides.d->items) config.d->set(k, v);
}

std::set<std::string> blocked_set(const Val& blocked) {
  std::set<std::string> out;
  Val b = vove::orv(blocked, Val::list());
  std::vector<Val> items = b.is_str() ? std::vector<Val>{b} : vove::iter(b);
  // Trimming and upper-casing match what parse_weights does to tickers, so " abc" and "ABC" become
  // one entry that can be compared with a row.
  for (const Val& v : items) out.insert(vove::upper(vove::strip(vove::pystr(v))));
  return out;
}

Val load_config(const std::string& path) {
  Val cfg = defaults();
  // No config file simply means the defaults, but one that exists must be good: broken JSON raises
  // SizeError, and a document that is no object fails in update.
  if (path.empty() || !exists(path)) return cfg;
  update(cfg, read_json(path, "config"));
  return cfg;
}

vove::ODict load_prices(const std::string& path) {
  vove::ODict out;
  if (path.empty()) return out;
  Val doc = read_json(path, "prices");
  if (!doc.is_dict()) return out;
  // Two shapes are accepted: the map under a "prices" key, or the whole document as the map.
  Val map = doc.d->has("prices") ? *doc.d->get("prices") : doc;
  if (!map.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(map) + "' object has no attribute 'items'");
  for (const auto& [k, v] : map.d->items) {
    // A NaN or infinite price would pass every later comparison unseen.
    std::optional<double> p = float_of(v, true);
    // An entry that is no finite number is skipped without an error, so that ticker ends up with
    // no price. Keys are upper-cased to match the rows' tickers.
    if (p) out[vove::upper(k)] = *p;
  }
  return out;
}

// "aaa=40, bbb = 60" gives AAA with "40" and BBB with "60". The weights stay texts, and
// parse_weights converts and checks them.
Val weights_from_arg(const std::string& text) {
  Val d = Val::dict();
  for (const std::string& raw : vove::split(text, ",")) {
    std::string piece = vove::strip(raw);
    // Lets a trailing or doubled comma pass.
    if (piece.empty()) continue;
    // Splits at the first equals sign, so "A=1=2" leaves the weight "1=2", which parse_weights
    // then refuses as no number.
    size_t eq = piece.find('=');
    if (eq == std::string::npos)
      throw SizeError("--weights wants TICKER=WEIGHT pairs, got " + vove::str_repr(piece));
    d.d->set(vove::upper(vove::strip(piece.substr(0, eq))), Val(vove::strip(piece.substr(eq + 1))));
  }
  return d;
}

std::vector<Row> rows_from_args(const Val& args, const std::string& targets_label, Val& source) {
  // --weights wins over the targets file, which is then not read, and source stays as the caller
  // set it.
  if (vove::truthy(vove::get(args, "weights"))) return parse_weights(weights_from_arg(vove::S(args, "weights")));
  Val doc = read_json(vove::S(args, "targets"), targets_label);
  std::vector<Row> rows = parse_weights(doc);
  if (doc.is_dict()) source = doc.d->at("source", Val(""));
  return rows;
}

vove::ODict prices_from_args(const Val& args) {
  vove::ODict prices = load_prices(vove::S(args, "prices"));
  // The default file is tried only when --prices was not given, so a named file that holds no
  // usable price is not silently replaced by another.
  if (prices.items.empty() && !vove::truthy(vove::get(args, "prices")) && exists("trader/prices.json"))
    prices = load_prices("trader/prices.json");
  return prices;
}

// Works in two passes: the accepted shapes are first gathered into raws, then the weights of all
// of them are converted and checked by the same code. data is taken by value, so unwrapping
// "weights" leaves the caller's document with its "source" intact.
std::vector<Row> parse_weights(Val data) {
  struct Raw {
    Val ticker, name, weight;
  };
  std::vector<Raw> raws;
  if (data.is_dict() && data.d->has("weights")) data = *data.d->get("weights");
  if (data.is_dict()) {
    for (const auto& [k, v] : data.d->items) raws.push_back({Val(k), Val(""), v});
  } else if (data.is_list()) {
    size_t i = 0;
    for (const Val& e : *data.l) {
      if (!e.is_dict()) throw SizeError("weights[" + std::to_string(i) + "] is not an object");
      Val ticker = vove::orv(vove::get(e, "ticker"), vove::get(e, "symbol"));
      Val weight;
      // The first key present decides, even if it holds None; a later key is not tried then, and
      // the entry is refused below.
      for (const char* k : {"weight", "weight_pct", "pct"})
        if (e.d->has(k)) {
          weight = *e.d->get(k);
          break;
        }
      // Tests the weight for None only, so an explicit 0 is accepted here.
      if (!vove::truthy(ticker) || weight.is_none())
        throw SizeError("weights[" + std::to_string(i) + "] needs a ticker and a weight");
      raws.push_back({ticker, vove::get(e, "name", Val("")), weight});
      i++;
    }
  } else {
    throw SizeError("weights must be a list or an object");
  }
  std::vector<Row> rows;
  for (const Raw& r : raws) {
    double w;
    try {
      w = vove::to_float(r.weight);
    } catch (const vove::PyErr&) {
      throw SizeError("weight for " + vove::pystr(r.ticker) + " is not a number: " + vove::repr(r.weight));
    }
    // "nan" and "inf" read as floats but size nothing sensible.
    if (!std::isfinite(w))
      throw SizeError("weight for " + vove::pystr(r.ticker) + " is not a number: " + vove::repr(r.weight));
    Row row;
    // A ticker listed twice gives two rows; nothing is merged at this point.
    row.ticker = vove::upper(vove::strip(vove::pystr(r.ticker)));
    row.name = vove::orv(r.name, Val(""));
    row.weight = w;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vevazizov::trader_budget
