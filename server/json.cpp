/*
 * Reads JSON text into Json values, writes them back, and offers lookups that answer with null or
 * a fallback when a member is absent or of another type. Reading is recursive descent over
 * borrowed text: parse_value chooses a branch by the first byte and calls itself for elements and
 * members, while all steps advance one shared position and nested containers share one depth
 * count. A syntax error leaves through fail as an exception, which try_parse_json turns into an
 * empty result. Writing walks the value recursively and appends every piece to a single output
 * string.
 */
#include "server/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "runtime/text.h"

// Null means that the member is absent or that this is no object. A member whose value is JSON
// null still gives a pointer, so callers must test the two cases apart.
const Json* Json::get(const std::string& key) const {
  if (!is_object()) return nullptr;
  const JsonObject& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

std::string Json::string_or(const std::string& fallback) const {
  return is_string() ? as_string() : fallback;
}

// Only a null value is turned into an object; on a number, string or array std::get throws
// std::bad_variant_access.
Json& Json::operator[](const std::string& key) {
  if (is_null()) v = JsonObject{};
  return std::get<JsonObject>(v)[key];
}

// The same rule as for operator[]: null becomes an array, and another kind throws.
void Json::push_back(Json item) {
  if (is_null()) v = JsonArray{};
  std::get<JsonArray>(v).push_back(std::move(item));
}

const Json* json_get(const Json* value, const std::string& key) {
  return value ? value->get(key) : nullptr;
}

std::string json_string_or(const Json* value, const std::string& fallback) {
  return value ? value->string_or(fallback) : fallback;
}

std::string get_string(const Json& object, const std::string& key, const std::string& fallback) {
  const Json* m = object.get(key);
  // Nothing is converted: for {"n":5} the key "n" gives the fallback, not "5".
  return m && m->is_string() ? m->as_string() : fallback;
}

std::string get_string(const Json* object, const std::string& key, const std::string& fallback) {
  return object ? get_string(*object, key, fallback) : fallback;
}

// Elements of other types are skipped rather than refused, so ["a",1,"b"] gives "a" and "b", and
// positions may differ from the source array.
std::vector<std::string> json_strings(const Json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const Json& e : array->as_array())
    if (e.is_string()) out.push_back(e.as_string());
  return out;
}

std::vector<std::string> json_strings(const Json& array) { return json_strings(&array); }
std::vector<std::string> json_str_list(const Json* array) { return json_strings(array); }
std::vector<std::string> json_str_list(const Json& array) { return json_strings(&array); }

// ---------------------------------------------------------------- reader

void JsonParser::fail(const char* reason) {
  throw std::runtime_error(std::string("Invalid JSON: ") + reason);
}

void JsonParser::skip_ws() {
  while (pos < size) {
    char c = text[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos;
  }
}

Json JsonParser::parse() {
  skip_ws();
  Json v = parse_value();
  skip_ws();
  // One text holds exactly one value: "1 2" stops here, since the 2 is left over.
  if (pos < size) fail("Unexpected trailing data");
  return v;
}

// On return pos stands just past the value. The depth count is restored only on success, so a
// parser that has thrown is not fit for another parse.
Json JsonParser::parse_value() {
  skip_ws();
  if (pos >= size) fail("Unexpected end of input");
  const char c = text[pos];
  if (c == '"') return Json(parse_string());
  if (c == '[') {
    // Raised before the test, so 512 open containers pass and the 513th fails. Each successful
    // exit, the early one for an empty array included, must lower it again.
    if (++depth > kJsonMaxDepth) fail("Nesting too deep");
    ++pos;
    Json out{JsonArray{}};
    JsonArray& arr = out.as_array();
    skip_ws();
    // The empty array needs its own exit because the loop demands a value on each turn. That is
    // also why "[1,]" fails: after the comma parse_value meets the bracket.
    if (pos < size && text[pos] == ']') {
      ++pos;
      --depth;
      return out;
    }
    for (;;) {
      skip_ws();
      arr.push_back(parse_value());
      skip_ws();
      // The end must be ruled out before text[pos] is read, as the borrowed text is bounded by
      // size alone.
      if (pos >= size) fail("Expected comma in array");
      if (text[pos] == ',') {
        ++pos;
        continue;
      }
      if (text[pos] == ']') {
        ++pos;
        break;
      }
      fail("Expected comma in array");
    }
    --depth;
    return out;
  }
  if (c == '{') {
    if (++depth > kJsonMaxDepth) fail("Nesting too deep");
    ++pos;
    Json out{JsonObject{}};
    JsonObject& obj = out.as_object();
    skip_ws();
    if (pos < size && text[pos] == '}') {
      ++pos;
      --depth;
      return out;
    }
    // One key buffer serves all members. It has to be cleared on each turn because
    // parse_string_into appends.
    std::string key;
    for (;;) {
      skip_ws();
      // After a comma another key must follow, so {"a":1,} is refused here.
      if (pos >= size || text[pos] != '"') fail("Expected object key");
      key.clear();
      parse_string_into(key);
      skip_ws();
      if (pos >= size || text[pos] != ':') fail("Expected colon");
      ++pos;
      skip_ws();
      Json value = parse_value();
      // A repeated key overwrites the earlier value: {"a":1,"a":2} ends with a as 2.
      auto it = obj.find(key);
      if (it != obj.end()) it->second = std::move(value);
      else obj.emplace_hint(obj.end(), key, std::move(value));
      skip_ws();
      if (pos >= size) fail("Expected comma in object");
      if (text[pos] == ',') {
        ++pos;
        continue;
      }
      if (text[pos] == '}') {
        ++pos;
        break;
      }
      fail("Expected comma in object");
    }
    --depth;
    return out;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    Json out;
    parse_number(out);
    return out;
  }
  // Four bytes must remain before the comparisons with "true" and "null" may read them; "false"
  // checks for its fifth byte itself. What follows a literal is left to the caller, so "truex"
  // fails there as trailing data.
  if (size - pos < 4) fail("Unexpected value");
  if (std::memcmp(text + pos, "true", 4) == 0) {
    pos += 4;
    return Json(true);
  }
  if (size - pos >= 5 && std::memcmp(text + pos, "false", 5) == 0) {
    pos += 5;
    return Json(false);
  }
  if (std::memcmp(text + pos, "null", 4) == 0) {
    pos += 4;
    return Json();
  }
  fail("Unexpected value");
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The span is checked against the JSON grammar by hand first, because from_chars would also take
// forms that JSON forbids, such as "1." or "inf".
void JsonParser::parse_number(Json& out) {
  const size_t start = pos;
  if (text[pos] == '-') ++pos;
  if (pos >= size || !is_digit(text[pos])) fail("Invalid number");
  // A leading zero ends the integer part, so "01" yields 0 and leaves the 1 for the caller to
  // refuse.
  if (text[pos] == '0') {
    ++pos;
  } else {
    while (pos < size && is_digit(text[pos])) ++pos;
  }
  if (pos < size && text[pos] == '.') {
    ++pos;
    if (pos >= size || !is_digit(text[pos])) fail("Invalid fraction");
    while (pos < size && is_digit(text[pos])) ++pos;
  }
  if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos >= size || !is_digit(text[pos])) fail("Invalid exponent");
    while (pos < size && is_digit(text[pos])) ++pos;
  }
  const char* first = text + start;
  const char* last = text + pos;
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars refuses underflow too; strtod gives zero or a subnormal there
    // and infinity on overflow. The span is copied so strtod cannot read on
    // past the number's end (as in "01").
    std::string span(first, last);
    char* end = nullptr;
    d = std::strtod(span.c_str(), &end);
    if (end != span.c_str() + span.size()) fail("Number is outside supported range");
  } else if (r.ec != std::errc() || r.ptr != last) {
    fail("Number is outside supported range");
  }
  // Overflow such as "1e400" arrives here as infinity and is refused, whereas "1e-400" has become
  // zero and passes.
  if (!std::isfinite(d)) fail("Number is outside supported range");
  out.v = d;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t JsonParser::parse_hex4() {
  if (size - pos < 4) fail("Incomplete unicode escape");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(text[pos + i]);
    if (h < 0) fail("Invalid unicode escape");
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  pos += 4;
  return v;
}

std::string JsonParser::parse_string() {
  std::string out;
  parse_string_into(out);
  return out;
}

// Appends the decoded text to out without clearing it, and leaves pos after the closing quote.
void JsonParser::parse_string_into(std::string& out) {
  if (pos >= size || text[pos] != '"') fail("Expected string");
  ++pos;
  for (;;) {
    // Copy the plain run up to the next quote, backslash or control byte at once.
    size_t run = pos;
    while (run < size) {
      // Without the unsigned cast, bytes from 0x80 up could be negative and be mistaken for
      // control characters.
      unsigned char c = static_cast<unsigned char>(text[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(text + pos, run - pos);
    pos = run;
    if (pos >= size) fail("Unterminated string");
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '"') {
      ++pos;
      return;
    }
    if (c < 0x20) fail("Control character in string");
    // A backslash.
    if (pos + 1 >= size) fail("Incomplete escape");
    char e = text[pos + 1];
    // Both the backslash and the escape letter are passed here, so parse_hex4 starts at the
    // digits.
    pos += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t u = parse_hex4();
        // A high surrogate is only half a character and must be followed at once by an escaped low
        // one.
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (size - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u') fail("Invalid surrogate pair");
          pos += 2;
          uint32_t lo = parse_hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("Invalid surrogate pair");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
          // 0x1F600.
          u = 0x10000 + (u - 0xD800) * 0x400 + (lo - 0xDC00);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          fail("Unpaired low surrogate");
        }
        vove::append_utf8(out, u);
        break;
      }
      default: fail("Unknown string escape");
    }
  }
}

Json parse_json(const std::string& text) {
  JsonParser p{text.data(), text.size()};
  return p.parse();
}

std::optional<Json> try_parse_json(const std::string& text) {
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- writer

void json_escape_to(const std::string& text, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  const char* s = text.data();
  const size_t n = text.size();
  // Start of the plain bytes not yet copied. They are flushed before each escape and once after
  // the loop, so for a"b the "a" goes out at the quote and the "b" at the end.
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(s + run, n - run);
  out += '"';
}

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  json_escape_to(text, out);
  return out;
}

static void dump_number(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The longest form, with sign, 17 digits, point and a three-digit exponent, takes 24 characters,
  // so the conversions below cannot run out of room.
  char buf[40];
  // Whole numbers below 1e17 print as plain integers under "%.17g"; the
  // integer conversion is much cheaper (-0 keeps its sign through the general path).
  if (std::fabs(d) < 1e17 && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    out.append(buf, r.ptr);
    return;
  }
  // General format with 17 significant digits is exactly printf's "%.17g".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
  // Seventeen digits bring back the same double when read again, at the price of longer text: 0.1
  // is written as 0.10000000000000001.
  out.append(buf, r.ptr);
}

void dump_json_to(const Json& value, std::string& out) {
  // kind() is the variant's index, so the enumerators and the variant's alternatives must stay in
  // the same order.
  switch (value.kind()) {
    case Json::Null: out += "null"; break;
    case Json::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Json::Number: dump_number(value.as_number(), out); break;
    case Json::String: json_escape_to(value.as_string(), out); break;
    case Json::Array: {
      out += '[';
      bool first = true;
      for (const Json& e : value.as_array()) {
        if (!first) out += ',';
        first = false;
        dump_json_to(e, out);
      }
      out += ']';
      break;
    }
    case Json::Object: {
      out += '{';
      bool first = true;
      // Members come in key order, so equal objects give the same text however they were built.
      for (const auto& [k, e] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        json_escape_to(k, out);
        out += ':';
        dump_json_to(e, out);
      }
      out += '}';
      break;
    }
  }
}

std::string dump_json(const Json& value) {
  std::string out;
  dump_json_to(value, out);
  return out;
}
