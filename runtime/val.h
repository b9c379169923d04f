// The dynamic value of the built-in tools, with Python's rules: None, bool,
// int, float, str, list and dict. A copy shares its list or dict container, as
// Python's references do; the free functions are the counterparts of bool(),
// int(), float(), iteration and dict.get, with Python's exception texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vove {

struct Dict;

struct Val {
  static constexpr int32_t NONE = 0, BOOL = 1, INT = 2, FLOAT = 3, STR = 4, LIST = 5, DICT = 6;

  int32_t kind = NONE;
  bool b = false;
  int64_t i = 0;
  double f = 0.0;
  // The text of a str; for an int outside the 64-bit range its decimal digits
  // (with an optional "-"), `i` then being 0.
  std::string s;
  std::shared_ptr<std::vector<Val>> l;
  std::shared_ptr<Dict> d;

  Val() = default;
  Val(std::nullptr_t) {}
  Val(bool v) : kind(BOOL), b(v) {}
  // One constructor per integer type, so that neither a literal nor a size
  // ever picks the bool constructor or an ambiguous conversion.
  Val(int v) : kind(INT), i(v) {}
  Val(long v) : kind(INT), i(v) {}
  Val(long long v) : kind(INT), i(v) {}
  Val(unsigned v) : kind(INT), i(v) {}
  Val(unsigned long v) { set_unsigned(v); }
  Val(unsigned long long v) { set_unsigned(v); }
  Val(double v) : kind(FLOAT), f(v) {}
  Val(float v) : kind(FLOAT), f(v) {}
  Val(const char* v) {
    if (v) kind = STR, s = v;
  }
  Val(char* v) : Val(static_cast<const char*>(v)) {}
  // Any other pointer would silently become a bool.
  template <class T>
  Val(T*) = delete;
  Val(std::string v) : kind(STR), s(std::move(v)) {}
  Val(std::string_view v) : kind(STR), s(v) {}

  // A list that takes over `items`; a new empty dict.
  static Val list(std::vector<Val> items = {});
  static Val dict();
  // An int from decimal digits of any size (optional leading "-"); values in
  // the 64-bit range are stored in `i`, others as their digits in `s`.
  static Val bigint(const std::string& digits);

  // bool 0/1, int (big ones through their digits), float; 0.0 otherwise.
  double num() const;

  bool is_none() const { return kind == NONE; }
  bool is_bool() const { return kind == BOOL; }
  bool is_int() const { return kind == INT; }
  bool is_float() const { return kind == FLOAT; }
  bool is_str() const { return kind == STR; }
  bool is_list() const { return kind == LIST; }
  bool is_dict() const { return kind == DICT; }

 private:
  void set_unsigned(unsigned long long v);
};

// Insertion-ordered dictionary from text keys to values. Keys compare byte for
// byte. Small dicts are scanned; larger ones keep a hash index beside `items`.
// `items` may be read, reordered or have values changed directly; after
// renaming keys in it directly, call reindex().
struct Dict {
  std::vector<std::pair<std::string, Val>> items;

  Dict();
  Dict(const Dict& o);
  Dict(Dict&& o) noexcept;
  Dict& operator=(const Dict& o);
  Dict& operator=(Dict&& o) noexcept;
  ~Dict();

  // Replaces the value of a present key in place, else appends the pair.
  void set(const std::string& key, Val v);
  Val* get(const std::string& key);
  const Val* get(const std::string& key) const;
  bool has(const std::string& key) const;
  Val at(const std::string& key, const Val& def = Val()) const;
  // Removes the key, later entries moving one place forward; false when absent.
  bool erase(const std::string& key);
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  void clear();
  void reindex();

 private:
  struct Index;
  Index* index_ = nullptr;
  bool index_fresh() const;
  long find(const std::string& key) const;
  void index_add(const std::string& key, size_t pos);
};

// Insertion-ordered text -> double map of the trading tools; linear lookup.
struct ODict {
  std::vector<std::pair<std::string, double>> items;

  double& operator[](const std::string& key);  // a missing key is appended with 0.0
  std::vector<double> values() const;
  void erase(const std::string& key);
  bool has(const std::string& key) const;
};

// "NoneType", "bool", "int", "float", "str", "list" or "dict".
const char* type_name(const Val& v);

bool truthy(const Val& v);
int64_t to_int(const Val& v);
double to_float(const Val& v);
std::optional<double> f_(const Val& v);
std::vector<Val> iter(const Val& v);

// d.get(key, default): the default for anything but a dict; never raises.
Val get(const Val& v, const std::string& key, const Val& def = Val());
// The same, but anything other than a dict raises AttributeError like Python.
Val dget(const Val& v, const std::string& key, const Val& def = Val());
bool has(const Val& v, const std::string& key);
// The entry as text: "" for a missing key or None, str itself, else str(value).
std::string S(const Val& v, const std::string& key);
bool B(const Val& v, const std::string& key);
Val orv(const Val& a, const Val& b);

// A dict value from pairs in order (a repeated key keeps its first place and
// its last value), and a list value of str.
Val obj(std::vector<std::pair<std::string, Val>> pairs);
Val strlist(const std::vector<std::string>& texts);

// Python's repr() and str() of a value.
std::string repr(const Val& v);
std::string pystr(const Val& v);

}  // namespace vove

// Names under which some tool families know the helpers above.
namespace vevazizov::targets {
inline bool flag(const vove::Val& v, const std::string& key) { return vove::B(v, key); }
}  // namespace vevazizov::targets
namespace vevazizov::padmap {
inline bool flag(const vove::Val& v, const std::string& key) { return vove::B(v, key); }
}  // namespace vevazizov::padmap
namespace vevazizov::seed_scout {
inline vove::Val either(const vove::Val& a, const vove::Val& b) { return vove::orv(a, b); }
}  // namespace vevazizov::seed_scout
namespace vevazizov::seed_deck {
inline vove::Val vor(const vove::Val& a, const vove::Val& b) { return vove::orv(a, b); }
}  // namespace vevazizov::seed_deck
namespace vevazizov::seed_plan {
inline vove::Val vor(const vove::Val& a, const vove::Val& b) { return vove::orv(a, b); }
}  // namespace vevazizov::seed_plan
