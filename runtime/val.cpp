// Dynamic values and dictionaries.
#include "runtime/val.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"

namespace vove {

// Values up to INT64_MAX go into `i`. Larger ones, from 9223372036854775808 up, are kept as digits
// in `s` with `i` left 0, so a non-empty `s` is what marks a big int.
void Val::set_unsigned(unsigned long long v) {
  kind = INT;
  if (v <= static_cast<unsigned long long>(INT64_MAX)) {
    i = static_cast<int64_t>(v);
  } else {
    s = std::to_string(v);
  }
}

Val Val::list(std::vector<Val> items) {
  Val v;
  v.kind = LIST;
  v.l = std::make_shared<std::vector<Val>>(std::move(items));
  return v;
}

Val Val::dict() {
  Val v;
  v.kind = DICT;
  v.d = std::make_shared<Dict>();
  return v;
}

// Strips the sign and leading zeros but keeps one last digit, so "-007" becomes -7 and "000"
// becomes 0. Without this, padded zeros could push a small number past the length test below and
// store it as text.
Val Val::bigint(const std::string& digits) {
  Val v;
  v.kind = INT;
  size_t p = 0;
  bool neg = false;
  if (p < digits.size() && (digits[p] == '-' || digits[p] == '+')) neg = digits[p++] == '-';
  while (p + 1 < digits.size() && digits[p] == '0') ++p;
  std::string mag = digits.substr(p);
  // 19 digits may still fit; anything longer cannot.
  if (mag.size() <= 19) {
    // strtoll reports overflow through errno and does not reset it, so it is cleared first.
    // 9223372036854775808 has 19 digits yet overflows, and so falls through to the text form.
    errno = 0;
    // The sign is joined before converting because the negative range reaches one further:
    // -9223372036854775808 still fits in `i`.
    std::string text = (neg ? "-" : "") + mag;
    char* end = nullptr;
    long long x = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') {
      v.i = x;
      return v;
    }
  }
  v.s = (neg ? "-" : "") + mag;
  return v;
}

double Val::num() const {
  switch (kind) {
    case BOOL: return b ? 1.0 : 0.0;
    case INT: return s.empty() ? static_cast<double>(i) : std::strtod(s.c_str(), nullptr);
    case FLOAT: return f;
    default: return 0.0;
  }
}

// ---- Dict ----------------------------------------------------------------

namespace {
// Below this many keys a scan beats hashing; above it the index keeps
// lookups constant-time however large the dict grows.
constexpr size_t kIndexMin = 12;
}  // namespace

// Maps a key to its position in `items`. It is a cache beside the vector, which stays the
// authority on content and order.
struct Dict::Index {
  std::unordered_map<std::string, size_t> pos;
  size_t synced = 0;  // items.size() when the index last matched `items`
};

Dict::Dict() = default;

// The copy builds its own index, since each Dict deletes the one it points to. The values are
// copied as Val, so nested lists and dicts remain shared with the source.
Dict::Dict(const Dict& o) : items(o.items) {
  if (items.size() >= kIndexMin) reindex();
}

// The positions stay right because the whole vector moves along with the index. The source gives
// up its pointer, which prevents a double delete, and is left as an empty dict that can be used
// again.
Dict::Dict(Dict&& o) noexcept : items(std::move(o.items)), index_(o.index_) {
  o.index_ = nullptr;
  o.items.clear();
}

Dict& Dict::operator=(const Dict& o) {
  if (this != &o) {
    items = o.items;
    // The old index describes the replaced entries, so it goes even when the new content is too
    // small to need one.
    delete index_;
    index_ = nullptr;
    if (items.size() >= kIndexMin) reindex();
  }
  return *this;
}

Dict& Dict::operator=(Dict&& o) noexcept {
  if (this != &o) {
    items = std::move(o.items);
    delete index_;
    index_ = o.index_;
    o.index_ = nullptr;
    o.items.clear();
  }
  return *this;
}

Dict::~Dict() { delete index_; }

void Dict::clear() {
  items.clear();
  delete index_;
  index_ = nullptr;
}

void Dict::reindex() {
  if (!index_) index_ = new Index;
  index_->pos.clear();
  index_->pos.reserve(items.size());
  // emplace keeps the first of repeated keys, the one a scan would find.
  for (size_t k = 0; k < items.size(); ++k) index_->pos.emplace(items[k].first, k);
  index_->synced = items.size();
}

// Must run after the pair is appended, because `synced` takes the new size. Without an index, the
// append that brings the dict to 12 entries builds the first one.
void Dict::index_add(const std::string& key, size_t pos) {
  if (index_) {
    index_->pos.emplace(key, pos);
    index_->synced = items.size();
  } else if (items.size() >= kIndexMin) {
    reindex();
  }
}

// Position of the key, or -1. When `items` was changed behind the index's back
// (its size or its last entry no longer match), a const lookup falls back to
// a scan rather than writing to the index, so concurrent readers stay safe.
bool Dict::index_fresh() const {
  // A cheap check, not a proof: swapping two middle entries passes it. find() therefore compares
  // the key at the position it was given.
  if (!index_ || index_->synced != items.size()) return false;
  if (items.empty()) return true;
  auto last = index_->pos.find(items.back().first);
  return last != index_->pos.end() && last->second == items.size() - 1;
}

long Dict::find(const std::string& key) const {
  if (index_) {
    const auto& m = index_->pos;
    if (index_fresh()) {
      auto it = m.find(key);
      // A miss in an index that looks fresh is final and no scan follows. This is why renaming a
      // key directly in `items` calls for reindex().
      if (it == m.end()) return -1;
      if (it->second < items.size() && items[it->second].first == key) return static_cast<long>(it->second);
    }
  }
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k].first == key) return static_cast<long>(k);
  return -1;
}

// A stale index is rebuilt first, which a non-const method may do, so the lookup and the later
// index_add() work from correct positions. Replacing a value leaves positions alone and needs no
// index update.
void Dict::set(const std::string& key, Val v) {
  if (index_ && !index_fresh()) reindex();
  long p = find(key);
  if (p >= 0) {
    items[p].second = std::move(v);
    return;
  }
  items.emplace_back(key, std::move(v));
  index_add(key, items.size() - 1);
}

// The pointer aims into `items`, so a later append or erase may invalidate it. Unlike the const
// overload, this one may rebuild the index and so counts as a write when threads share the dict.
Val* Dict::get(const std::string& key) {
  if (index_ && !index_fresh()) reindex();
  long p = find(key);
  return p >= 0 ? &items[p].second : nullptr;
}

const Val* Dict::get(const std::string& key) const {
  long p = find(key);
  return p >= 0 ? &items[p].second : nullptr;
}

bool Dict::has(const std::string& key) const { return find(key) >= 0; }

// Returns a copy, but a list or dict value still shares its container with the entry.
Val Dict::at(const std::string& key, const Val& def) const {
  long p = find(key);
  return p >= 0 ? items[p].second : def;
}

bool Dict::erase(const std::string& key) {
  long p = find(key);
  if (p < 0) return false;
  items.erase(items.begin() + p);
  // Entries behind the removed one moved down a place, so their indexed positions are off by one.
  // Going from 12 to 11 entries drops the index; otherwise it is rebuilt, which makes erasing
  // linear in the size.
  if (index_) {
    if (items.size() < kIndexMin) {
      delete index_;
      index_ = nullptr;
    } else {
      reindex();
    }
  }
  return true;
}

// ---- ODict ---------------------------------------------------------------

double& ODict::operator[](const std::string& key) {
  // The returned reference points into the vector and may dangle once another key is appended or
  // erased.
  for (auto& kv : items)
    if (kv.first == key) return kv.second;
  items.emplace_back(key, 0.0);
  return items.back().second;
}

std::vector<double> ODict::values() const {
  std::vector<double> r;
  r.reserve(items.size());
  for (const auto& kv : items) r.push_back(kv.second);
  return r;
}

void ODict::erase(const std::string& key) {
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].first == key) {
      items.erase(items.begin() + k);
      return;
    }
  }
}

bool ODict::has(const std::string& key) const {
  for (const auto& kv : items)
    if (kv.first == key) return true;
  return false;
}

// ---- Python-like helpers ---------------------------------------------------

const char* type_name(const Val& v) {
  switch (v.kind) {
    case Val::BOOL: return "bool";
    case Val::INT: return "int";
    case Val::FLOAT: return "float";
    case Val::STR: return "str";
    case Val::LIST: return "list";
    case Val::DICT: return "dict";
    default: return "NoneType";
  }
}

bool truthy(const Val& v) {
  switch (v.kind) {
    case Val::BOOL: return v.b;
    // Digit text stands for a value outside the 64-bit range, which cannot be zero.
    case Val::INT: return !v.s.empty() || v.i != 0;
    case Val::FLOAT: return v.f != 0.0;  // NaN compares unequal, so it is true
    case Val::STR: return !v.s.empty();
    case Val::LIST: return v.l && !v.l->empty();
    case Val::DICT: return v.d && !v.d->empty();
    default: return false;
  }
}

namespace {

[[noreturn]] void int_too_large() {
  throw PyErr("OverflowError", "Python int too large to convert to C long");
}

}  // namespace

// Converts by kind: floats are cut toward zero, so -2.7 gives -2, and text goes through parse_int.
// None, lists and dicts raise TypeError.
int64_t to_int(const Val& v) {
  switch (v.kind) {
    case Val::BOOL: return v.b ? 1 : 0;
    case Val::INT: {
      if (v.s.empty()) return v.i;
      // Digit text is kept only for values beyond 64 bits; converting such a
      // value through a double would be undefined, so refuse it as Python's
      // C-long conversions do.
      std::optional<long long> x = parse_int(v.s);
      if (!x) int_too_large();
      return *x;
    }
    case Val::FLOAT: {
      if (std::isnan(v.f)) throw PyErr("ValueError", "cannot convert float NaN to integer");
      if (std::isinf(v.f)) throw PyErr("OverflowError", "cannot convert float infinity to integer");
      double t = std::trunc(v.f);
      // Both bounds are powers of two and exact as doubles. The upper one is excluded because 2^63
      // itself does not fit, and casting it would be undefined.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) int_too_large();
      return static_cast<int64_t>(t);
    }
    case Val::STR: {
      std::optional<long long> x = parse_int(v.s);
      if (!x) throw PyErr("ValueError", "invalid literal for int() with base 10: " + str_repr(v.s));
      return *x;
    }
    default:
      throw PyErr("TypeError", std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                                   type_name(v) + "'");
  }
}

double to_float(const Val& v) {
  switch (v.kind) {
    case Val::BOOL:
    case Val::INT:
    case Val::FLOAT: return v.num();
    case Val::STR: {
      std::optional<double> x = parse_float(v.s);
      if (!x) throw PyErr("ValueError", "could not convert string to float: " + str_repr(v.s));
      return *x;
    }
    default:
      throw PyErr("TypeError",
                  std::string("float() argument must be a string or a real number, not '") + type_name(v) + "'");
  }
}

// Turns the exceptions of to_float() into an empty result, so None, containers and unparsable text
// all give nullopt.
std::optional<double> f_(const Val& v) {
  try {
    return to_float(v);
  } catch (const PyErr&) {
    return std::nullopt;
  }
}

// Returns a snapshot, so the source container may be changed while the result is walked. None
// yields nothing instead of raising, unlike Python; a dict yields its keys in order.
std::vector<Val> iter(const Val& v) {
  std::vector<Val> r;
  switch (v.kind) {
    case Val::NONE: break;
    case Val::LIST:
      if (v.l) r = *v.l;
      break;
    case Val::STR:
      for (auto& piece : cps(v.s)) r.emplace_back(std::move(piece));
      break;
    case Val::DICT:
      if (v.d) {
        r.reserve(v.d->items.size());
        for (const auto& kv : v.d->items) r.emplace_back(kv.first);
      }
      break;
    default:
      throw PyErr("TypeError", std::string("'") + type_name(v) + "' object is not iterable");
  }
  return r;
}

std::string S(const Val& v, const std::string& key) {
  Val x = get(v, key);
  if (x.kind == Val::NONE) return "";
  if (x.kind == Val::STR) return x.s;
  return pystr(x);
}

Val get(const Val& v, const std::string& key, const Val& def) {
  if (v.kind == Val::DICT && v.d) return v.d->at(key, def);
  return def;
}

// A DICT value with no container behaves as an empty dict.
Val dget(const Val& v, const std::string& key, const Val& def) {
  if (v.kind != Val::DICT) throw PyErr("AttributeError", std::string("'") + type_name(v) + "' object has no attribute 'get'");
  return v.d ? v.d->at(key, def) : def;
}

bool has(const Val& v, const std::string& key) { return v.kind == Val::DICT && v.d && v.d->has(key); }

bool B(const Val& v, const std::string& key) { return truthy(get(v, key)); }

// Returns the chosen operand itself, not a bool: orv(0, "x") is "x" and orv(0, "") is "". Unlike
// Python's "or", both arguments are evaluated before the call.
Val orv(const Val& a, const Val& b) { return truthy(a) ? a : b; }

Val obj(std::vector<std::pair<std::string, Val>> pairs) {
  Val v = Val::dict();
  // `pairs` was taken by value, so its values can be moved out. Going through set() is what merges
  // repeated keys.
  for (auto& kv : pairs) v.d->set(kv.first, std::move(kv.second));
  return v;
}

Val strlist(const std::vector<std::string>& texts) {
  std::vector<Val> items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.emplace_back(t);
  return Val::list(std::move(items));
}

}  // namespace vove
