// The server's one JSON value: request and response bodies, event payloads,
// state files and provider answers all pass through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct Json;
using JsonArray = std::vector<Json>;

// An object's members, kept in byte order of their keys, so an object always
// enumerates and is written sorted. It reads like the ordered map it replaced
// (find, operator[], insert, erase, iteration over key/value pairs), but the
// members lie in one flat vector: a map paid one allocation and a tree
// rebalance per member, which made reading a large state file several times
// slower than reading its text.
//
// Unlike a map, inserting or erasing a member moves the others: references
// and iterators into an object do not survive a change of its member set.
//
// Small objects keep the vector itself sorted. A large object (more than
// kIndexFrom members) that grows through an insertion in its middle, or is
// read out of order, gets an index instead: the members then stay where they
// were appended and a sorted list of their positions gives the order, so
// building a large object in any order costs a shift of small integers per
// member rather than a move of every later member.
class JsonObject {
 public:
  using key_type = std::string;
  using mapped_type = Json;
  using value_type = std::pair<std::string, Json>;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  static constexpr size_t kIndexFrom = 32;

  template <bool Const>
  class Iter {
    using Member = std::conditional_t<Const, const JsonObject::value_type, JsonObject::value_type>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = JsonObject::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = Member*;
    using reference = Member&;

    Iter() = default;
    Iter(Member* base, const uint32_t* order, size_t at) : base_(base), order_(order), at_(at) {}
    operator Iter<true>() const { return Iter<true>(base_, order_, at_); }

    reference operator*() const { return order_ ? base_[order_[at_]] : base_[at_]; }
    pointer operator->() const { return &**this; }
    Iter& operator++() { ++at_; return *this; }
    Iter operator++(int) { Iter old = *this; ++at_; return old; }
    Iter& operator--() { --at_; return *this; }
    Iter operator--(int) { Iter old = *this; --at_; return old; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
    // The rank of the member in key order.
    size_t rank() const { return at_; }

   private:
    Member* base_ = nullptr;
    const uint32_t* order_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  JsonObject() = default;
  // Like a map's: of two equal keys the first one stays.
  JsonObject(std::initializer_list<std::pair<const std::string, Json>> members);
  template <class It>
  JsonObject(It first, It last);
  JsonObject(const JsonObject& o);
  JsonObject(JsonObject&& o) noexcept = default;
  JsonObject& operator=(const JsonObject& o);
  JsonObject& operator=(JsonObject&& o) noexcept = default;
  ~JsonObject();

  size_t size() const;
  bool empty() const;
  void clear();
  void reserve(size_t n);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin();
  reverse_iterator rend();
  const_reverse_iterator rbegin() const;
  const_reverse_iterator rend() const;

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The member's value, or null when there is none.
  const Json* get(std::string_view key) const;
  Json* get(std::string_view key);
  Json& at(std::string_view key);
  const Json& at(std::string_view key) const;
  Json& operator[](std::string_view key);

  std::pair<iterator, bool> insert(value_type member);
  template <class It>
  void insert(It first, It last);
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value);
  template <class V>
  std::pair<iterator, bool> try_emplace(std::string_view key, V&& value);
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& value);

  size_t erase(std::string_view key);
  iterator erase(const_iterator at);
  iterator erase(iterator at) { return erase(const_iterator(at)); }
  iterator erase(const_iterator first, const_iterator last);
  void swap(JsonObject& o) noexcept;

  bool operator==(const JsonObject& o) const;

 private:
  friend struct JsonParser;
  template <class MakeKey, class MakeValue>
  std::pair<iterator, bool> try_emplace_impl(std::string_view key, MakeKey make_key, MakeValue make_value);
  iterator iter_at(size_t rank);
  const_iterator iter_at(size_t rank) const;
  const std::string& key_at(size_t rank) const;
  size_t rank_of(std::string_view key) const;
  Json& insert_at(size_t rank, std::string key, Json value);
  // Takes the members the reader gathered in the text's order: sorted, the
  // last of equal keys kept. With take_list the list's storage itself may be
  // taken over.
  void adopt_read_members(std::vector<value_type>& read, bool take_list);

  std::vector<value_type> members_;
  // Set only for large objects that grew out of order: members_[(*order_)[r]]
  // is the member of rank r.
  std::unique_ptr<std::vector<uint32_t>> order_;
};

struct Json {
  enum Kind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;

  Json() : v(nullptr) {}
  Json(std::nullptr_t) : v(nullptr) {}
  Json(bool b) : v(b) {}
  Json(double d) : v(d) {}
  Json(int n) : v(static_cast<double>(n)) {}
  Json(long n) : v(static_cast<double>(n)) {}
  Json(long long n) : v(static_cast<double>(n)) {}
  Json(unsigned n) : v(static_cast<double>(n)) {}
  Json(unsigned long n) : v(static_cast<double>(n)) {}
  Json(unsigned long long n) : v(static_cast<double>(n)) {}
  Json(const char* s) : v(std::string(s)) {}
  Json(std::string s) : v(std::move(s)) {}
  Json(JsonArray a) : v(std::move(a)) {}
  Json(JsonObject o) : v(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v.index()); }
  bool is_null() const { return v.index() == Null; }
  bool is_bool() const { return v.index() == Bool; }
  bool is_number() const { return v.index() == Number; }
  bool is_string() const { return v.index() == String; }
  bool is_array() const { return v.index() == Array; }
  bool is_object() const { return v.index() == Object; }

  // Unchecked access: only after the matching is_...() test.
  bool as_bool() const { return std::get<bool>(v); }
  double as_number() const { return std::get<double>(v); }
  const std::string& as_string() const { return std::get<std::string>(v); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v); }
  JsonArray& as_array() { return std::get<JsonArray>(v); }
  JsonObject& as_object() { return std::get<JsonObject>(v); }

  // The member `key` of an object, or null (also when this is not an object).
  // To chain through a member that may be absent use json_get(p, key).
  const Json* get(std::string_view key) const;
  std::string string_or(const std::string& fallback) const;
  bool bool_or(bool fallback) const { return is_bool() ? as_bool() : fallback; }
  double number_or(double fallback) const { return is_number() ? as_number() : fallback; }

  // Building: turns a null value into an object (or array) first.
  Json& operator[](std::string_view key);
  void push_back(Json item);

  bool operator==(const Json& o) const { return v == o.v; }
};

// JsonObject's members that need a whole Json.

inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline void JsonObject::reserve(size_t n) { members_.reserve(n); }
inline JsonObject::iterator JsonObject::iter_at(size_t rank) {
  return iterator(members_.data(), order_ ? order_->data() : nullptr, rank);
}
inline JsonObject::const_iterator JsonObject::iter_at(size_t rank) const {
  return const_iterator(members_.data(), order_ ? order_->data() : nullptr, rank);
}
inline JsonObject::iterator JsonObject::begin() { return iter_at(0); }
inline JsonObject::iterator JsonObject::end() { return iter_at(members_.size()); }
inline JsonObject::const_iterator JsonObject::begin() const { return iter_at(0); }
inline JsonObject::const_iterator JsonObject::end() const { return iter_at(members_.size()); }
inline const std::string& JsonObject::key_at(size_t rank) const {
  return (order_ ? members_[(*order_)[rank]] : members_[rank]).first;
}

inline JsonObject::reverse_iterator JsonObject::rbegin() { return reverse_iterator(end()); }
inline JsonObject::reverse_iterator JsonObject::rend() { return reverse_iterator(begin()); }
inline JsonObject::const_reverse_iterator JsonObject::rbegin() const { return const_reverse_iterator(end()); }
inline JsonObject::const_reverse_iterator JsonObject::rend() const { return const_reverse_iterator(begin()); }

template <class It>
JsonObject::JsonObject(It first, It last) {
  insert(first, last);
}

template <class It>
void JsonObject::insert(It first, It last) {
  for (; first != last; ++first) emplace(first->first, first->second);
}

template <class K, class V>
std::pair<JsonObject::iterator, bool> JsonObject::emplace(K&& key, V&& value) {
  return try_emplace_impl(
      std::string_view(key), [&] { return std::string(std::forward<K>(key)); },
      [&] { return Json(std::forward<V>(value)); });
}

template <class V>
std::pair<JsonObject::iterator, bool> JsonObject::try_emplace(std::string_view key, V&& value) {
  return try_emplace_impl(
      key, [&] { return std::string(key); }, [&] { return Json(std::forward<V>(value)); });
}

template <class MakeKey, class MakeValue>
std::pair<JsonObject::iterator, bool> JsonObject::try_emplace_impl(std::string_view key, MakeKey make_key,
                                                                   MakeValue make_value) {
  const size_t r = rank_of(key);
  if (r < members_.size() && key_at(r) == key) return {iter_at(r), false};
  insert_at(r, make_key(), make_value());
  return {iter_at(r), true};
}

template <class V>
std::pair<JsonObject::iterator, bool> JsonObject::insert_or_assign(std::string_view key, V&& value) {
  const size_t r = rank_of(key);
  if (r < members_.size() && key_at(r) == key) {
    iterator it = iter_at(r);
    it->second = Json(std::forward<V>(value));
    return {it, false};
  }
  insert_at(r, std::string(key), Json(std::forward<V>(value)));
  return {iter_at(r), true};
}

// Absent-safe forms of the accessors: a null pointer stands for an absent value.
const Json* json_get(const Json* value, std::string_view key);
std::string json_string_or(const Json* value, const std::string& fallback);

// The member `key` when it exists and is a string, else the fallback.
std::string get_string(const Json& object, std::string_view key, const std::string& fallback = "");
std::string get_string(const Json* object, std::string_view key, const std::string& fallback = "");
// The string elements of an array, in order; anything else gives an empty list.
std::vector<std::string> json_strings(const Json* array);
std::vector<std::string> json_strings(const Json& array);
std::vector<std::string> json_str_list(const Json* array);
std::vector<std::string> json_str_list(const Json& array);

// Deeper nesting than this is refused with "Invalid JSON: Nesting too deep",
// so a body of twelve million '[' cannot exhaust a connection thread's stack.
constexpr int kJsonMaxDepth = 512;

// The strict reader over borrowed text. Throws std::runtime_error whose message
// is "Invalid JSON: " + reason.
struct JsonParser {
  const char* text = nullptr;
  size_t size = 0;
  size_t pos = 0;
  int depth = 0;

  Json parse();
  Json parse_value();
  std::string parse_string();
  uint32_t parse_hex4();
  [[noreturn]] void fail(const char* reason);

 private:
  void skip_ws();
  void parse_into(Json& out);
  void parse_array_into(Json& out);
  void parse_object_into(Json& out);
  void parse_number(Json& out);
  void parse_string_into(std::string& out);
};

// Parses a whole text; throws like JsonParser::parse.
Json parse_json(const std::string& text);
// The value of a whole text, or nothing when it is not JSON: for state files
// and peer answers where a damaged text counts as a missing one.
std::optional<Json> try_parse_json(const std::string& text);

// The compact text of a value. A number that is not finite is written as null,
// since JSON has no form for it.
std::string dump_json(const Json& value);
void dump_json_to(const Json& value, std::string& out);
// The text as one JSON string literal, surrounding quotes included.
std::string json_escape(const std::string& text);
void json_escape_to(const std::string& text, std::string& out);
