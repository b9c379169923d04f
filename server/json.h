// The server's one JSON value: request and response bodies, event payloads,
// state files and provider answers all pass through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct Json;
using JsonArray = std::vector<Json>;
// Ordered by byte-wise key comparison, so objects are always written sorted.
using JsonObject = std::map<std::string, Json>;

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
  const Json* get(const std::string& key) const;
  std::string string_or(const std::string& fallback) const;
  bool bool_or(bool fallback) const { return is_bool() ? as_bool() : fallback; }
  double number_or(double fallback) const { return is_number() ? as_number() : fallback; }

  // Building: turns a null value into an object (or array) first.
  Json& operator[](const std::string& key);
  void push_back(Json item);

  bool operator==(const Json& o) const { return v == o.v; }
};

// Absent-safe forms of the accessors: a null pointer stands for an absent value.
const Json* json_get(const Json* value, const std::string& key);
std::string json_string_or(const Json* value, const std::string& fallback);

// The member `key` when it exists and is a string, else the fallback.
std::string get_string(const Json& object, const std::string& key, const std::string& fallback = "");
std::string get_string(const Json* object, const std::string& key, const std::string& fallback = "");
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
