#include "server/base/base.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "runtime/text.h"

// ---------------------------------------------------------------- objects

// Byte-wise three-way comparison of keys, as std::string compares them, eight
// bytes at a time: keys are short and a call to memcmp per comparison was a
// seventh of the time spent reading a large object.
static inline int compare_keys(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

static inline bool key_less(std::string_view a, std::string_view b) { return compare_keys(a, b) < 0; }

JsonObject::JsonObject(std::initializer_list<std::pair<const std::string, Json>> members) {
  members_.reserve(members.size());
  for (const auto& m : members) emplace(m.first, m.second);
}

JsonObject::JsonObject(const JsonObject& o) {
  // A copy of an indexed object is laid out sorted and needs no index.
  members_.reserve(o.members_.size());
  for (const value_type& m : o) members_.push_back(m);
}

JsonObject& JsonObject::operator=(const JsonObject& o) {
  if (this != &o) {
    JsonObject copy(o);
    swap(copy);
  }
  return *this;
}

JsonObject::~JsonObject() = default;

void JsonObject::clear() {
  members_.clear();
  order_.reset();
}

void JsonObject::swap(JsonObject& o) noexcept {
  members_.swap(o.members_);
  order_.swap(o.order_);
}

size_t JsonObject::rank_of(std::string_view key) const {
  // Appending in key order is the common way objects are built and read.
  size_t lo = 0, hi = members_.size();
  if (hi != 0 && key_less(key_at(hi - 1), key)) return hi;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (key_less(key_at(mid), key)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

JsonObject::iterator JsonObject::lower_bound(std::string_view key) { return iter_at(rank_of(key)); }
JsonObject::const_iterator JsonObject::lower_bound(std::string_view key) const { return iter_at(rank_of(key)); }

JsonObject::iterator JsonObject::find(std::string_view key) {
  const size_t r = rank_of(key);
  return r < members_.size() && key_at(r) == key ? iter_at(r) : end();
}

JsonObject::const_iterator JsonObject::find(std::string_view key) const {
  const size_t r = rank_of(key);
  return r < members_.size() && key_at(r) == key ? iter_at(r) : end();
}

const Json* JsonObject::get(std::string_view key) const {
  const size_t r = rank_of(key);
  return r < members_.size() && key_at(r) == key ? &iter_at(r)->second : nullptr;
}

Json* JsonObject::get(std::string_view key) {
  const size_t r = rank_of(key);
  return r < members_.size() && key_at(r) == key ? &iter_at(r)->second : nullptr;
}

Json& JsonObject::at(std::string_view key) {
  Json* m = get(key);
  if (!m) throw std::out_of_range("JSON object has no member " + std::string(key));
  return *m;
}

const Json& JsonObject::at(std::string_view key) const {
  const Json* m = get(key);
  if (!m) throw std::out_of_range("JSON object has no member " + std::string(key));
  return *m;
}

Json& JsonObject::operator[](std::string_view key) {
  const size_t r = rank_of(key);
  if (r < members_.size() && key_at(r) == key) return iter_at(r)->second;
  return insert_at(r, std::string(key), Json());
}

Json& JsonObject::insert_at(size_t rank, std::string key, Json value) {
  const size_t n = members_.size();
  if (!order_ && rank != n && n >= kIndexFrom) {
    // A large object growing out of order: from now on the order is kept in
    // an index instead of by moving members.
    order_ = std::make_unique<Order>(n);
    for (size_t i = 0; i < n; ++i) (*order_)[i] = static_cast<uint32_t>(i);
  }
  if (!order_) {
    auto it = members_.emplace(members_.begin() + static_cast<difference_type>(rank), std::move(key),
                               std::move(value));
    return it->second;
  }
  members_.emplace_back(std::move(key), std::move(value));
  order_->insert(order_->begin() + static_cast<difference_type>(rank), static_cast<uint32_t>(n));
  return members_.back().second;
}

std::pair<JsonObject::iterator, bool> JsonObject::insert(value_type member) {
  const size_t r = rank_of(member.first);
  if (r < members_.size() && key_at(r) == member.first) return {iter_at(r), false};
  insert_at(r, std::move(member.first), std::move(member.second));
  return {iter_at(r), true};
}

JsonObject::iterator JsonObject::erase(const_iterator at) {
  const size_t r = at.rank();
  if (!order_) {
    members_.erase(members_.begin() + static_cast<difference_type>(r));
    return iter_at(r);
  }
  // Move the last appended member into the hole and point its rank there.
  const uint32_t hole = (*order_)[r];
  const uint32_t last = static_cast<uint32_t>(members_.size() - 1);
  if (hole != last) {
    members_[hole] = std::move(members_[last]);
    for (uint32_t& p : *order_)
      if (p == last) {
        p = hole;
        break;
      }
  }
  members_.pop_back();
  order_->erase(order_->begin() + static_cast<difference_type>(r));
  return iter_at(r);
}

JsonObject::iterator JsonObject::erase(const_iterator first, const_iterator last) {
  const size_t r = first.rank();
  for (size_t n = last.rank() - r; n > 0; --n) erase(iter_at(r));
  return iter_at(r);
}

size_t JsonObject::erase(std::string_view key) {
  const size_t r = rank_of(key);
  if (r >= members_.size() || key_at(r) != key) return 0;
  erase(iter_at(r));
  return 1;
}

bool JsonObject::operator==(const JsonObject& o) const {
  if (size() != o.size()) return false;
  auto a = begin();
  auto b = o.begin();
  for (; a != end(); ++a, ++b)
    if (a->first != b->first || !(a->second == b->second)) return false;
  return true;
}

// Every key before the next one, none repeated.
template <class List>
static bool strictly_sorted(const List& members) {
  for (size_t i = 1; i < members.size(); ++i)
    if (!key_less(members[i - 1].first, members[i].first)) return false;
  return true;
}

JsonObject::KeySlot JsonObject::key_slot(const std::string& key, size_t at) {
  KeySlot slot;
  const char* const data = key.data();
  const size_t n = key.size();
  for (size_t w = 0; w < 3; ++w) {
    uint64_t x = 0;
    if (n >= 8 * w + 8) {
      std::memcpy(&x, data + 8 * w, 8);
    } else if (n > 8 * w && n >= 8) {
      // The key's last eight bytes, shifted down to those of this word.
      std::memcpy(&x, data + n - 8, 8);
      x >>= 8 * (8 * w + 8 - n);
    } else {
      for (size_t i = 8 * w; i < n; ++i) x |= uint64_t{static_cast<unsigned char>(data[i])} << (8 * (i - 8 * w));
    }
    slot.head[w] = __builtin_bswap64(x);
  }
  slot.at = at;
  return slot;
}

// Slots with different heads are ordered by them alone; equal heads mean the
// keys agree on their first 24 bytes (or one is the other with trailing zero
// bytes), and the whole keys decide.
static inline int compare_heads(const JsonObject::KeySlot& a, const JsonObject::KeySlot& b) {
  for (int w = 0; w < 3; ++w)
    if (a.head[w] != b.head[w]) return a.head[w] < b.head[w] ? -1 : 1;
  return 0;
}

// From this many members on, a large object's slots are sorted by a radix
// sort of their heads: a comparison sort of tens of thousands of keys mostly
// waited on mispredicted branches.
constexpr size_t kRadixFrom = 256;

// Sorts slots by their head words from `from` on, a byte at a time from the
// last byte (a stable LSD radix sort, so slots with equal heads keep the
// order read). Bytes that are the same in every head are skipped, as one
// pass over the slots counting all byte positions at once shows.
static void sort_by_heads(JsonObject::KeySlots& slots, size_t from) {
  const size_t n = slots.size();
  const size_t digits = (3 - from) * 8;
  // counts[d * 256 + b]: how many heads have byte b at digit d, digit 0
  // being the last byte of the last word.
  std::vector<uint32_t, JsonAllocator<uint32_t>> counts(digits * 256);
  for (const JsonObject::KeySlot& slot : slots)
    for (size_t d = 0; d < digits; ++d) ++counts[d * 256 + ((slot.head[2 - d / 8] >> (8 * (d % 8))) & 0xff)];
  JsonObject::KeySlots other(n);
  JsonObject::KeySlots* source = &slots;
  JsonObject::KeySlots* target = &other;
  for (size_t d = 0; d < digits; ++d) {
    uint32_t* count = &counts[d * 256];
    const size_t word = 2 - d / 8, shift = 8 * (d % 8);
    if (count[(slots[0].head[word] >> shift) & 0xff] == n) continue;
    uint32_t at = 0;
    for (size_t b = 0; b < 256; ++b) {
      const uint32_t c = count[b];
      count[b] = at;
      at += c;
    }
    for (const JsonObject::KeySlot& slot : *source) (*target)[count[(slot.head[word] >> shift) & 0xff]++] = slot;
    std::swap(source, target);
  }
  if (source != &slots) slots.swap(other);
}

void JsonObject::adopt_read_members(MemberList& read, bool take_list, KeySlots* given) {
  const size_t n = read.size();
  // The members themselves, in the order read: a large list is taken whole
  // instead of being moved member by member.
  auto take_in_read_order = [&] {
    if (take_list) members_.swap(read);
    else members_.assign(std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  };
  // Sort positions rather than members (a member is several words to move).
  // Equal keys stay in the order read, so the last of them is the one kept.
  auto take_sorted = [&](auto order_at) {
    members_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n && read[order_at(i + 1)].first == read[order_at(i)].first) continue;
      members_.push_back(std::move(read[order_at(i)]));
    }
  };
  if (n <= kIndexFrom) {
    if (strictly_sorted(read)) return take_in_read_order();
    // Small objects, the common case: an insertion sort on the stack.
    uint32_t order[kIndexFrom];
    for (size_t i = 0; i < n; ++i) {
      size_t j = i;
      while (j > 0 && key_less(read[i].first, read[order[j - 1]].first)) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = static_cast<uint32_t>(i);
    }
    return take_sorted([&](size_t i) { return order[i]; });
  }
  // Large objects: the first 24 bytes of each key sit in its slot, so keys
  // that differ there (most keys are shorter) are ordered without reaching
  // into the members' strings at all, which lie all over the heap: reading
  // them again was most of the time the sort took.
  KeySlots made;
  if (!given) {
    made.reserve(n);
    for (size_t i = 0; i < n; ++i) made.push_back(key_slot(read[i].first, i));
    given = &made;
  }
  KeySlots& slots = *given;
  // Head words that every key shares (a common prefix: "provider" in front
  // of every statistics key) are left out of the comparisons.
  size_t from = 0;
  while (from < 3 && std::all_of(slots.begin(), slots.end(),
                                 [&](const KeySlot& s) { return s.head[from] == slots[0].head[from]; }))
    ++from;
  auto slot_less = [&](const KeySlot& a, const KeySlot& b) {
    for (size_t w = from; w < 3; ++w)
      if (a.head[w] != b.head[w]) return a.head[w] < b.head[w];
    const int c = compare_keys(read[a.at].first, read[b.at].first);
    return c != 0 ? c < 0 : a.at < b.at;
  };
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) {
    const int h = compare_heads(slots[i - 1], slots[i]);
    sorted = h < 0 || (h == 0 && key_less(read[i - 1].first, read[i].first));
  }
  if (sorted) return take_in_read_order();
  if (n < kRadixFrom) {
    std::sort(slots.begin(), slots.end(), slot_less);
  } else {
    sort_by_heads(slots, from);
    // Heads alike: the whole keys decide, then the order read.
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && compare_heads(slots[i], slots[j]) == 0) ++j;
      if (j - i > 1) std::sort(slots.begin() + static_cast<ptrdiff_t>(i), slots.begin() + static_cast<ptrdiff_t>(j), slot_less);
      i = j;
    }
  }
  bool repeats = false;
  for (size_t i = 1; i < n && !repeats; ++i)
    repeats = compare_heads(slots[i - 1], slots[i]) == 0 && read[slots[i - 1].at].first == read[slots[i].at].first;
  if (repeats) return take_sorted([&](size_t i) { return slots[i].at; });
  // Without repeated keys the members stay where they were read and the
  // sorted positions become the object's index, as for a large object built
  // out of order: moving every member to its rank cost more than the sort.
  auto order = std::make_unique<Order>(n);
  for (size_t i = 0; i < n; ++i) (*order)[i] = static_cast<uint32_t>(slots[i].at);
  take_in_read_order();
  order_ = std::move(order);
}

void JsonObject::order_read_members(KeySlots* slots) {
  const size_t n = members_.size();
  if (n > kIndexFrom) {
    // Large objects check their order by the slots, without the keys.
    MemberList read;
    read.swap(members_);
    adopt_read_members(read, true, slots);
  } else if (!strictly_sorted(members_)) {
    // Small objects, the common case: an insertion sort of positions on the
    // stack, then the members are put in place along the permutation's
    // cycles, one move per member plus one per cycle.
    uint32_t order[kIndexFrom];
    for (size_t i = 0; i < n; ++i) {
      size_t j = i;
      while (j > 0 && key_less(members_[i].first, members_[order[j - 1]].first)) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = static_cast<uint32_t>(i);
    }
    bool repeats = false;
    for (size_t i = 1; i < n && !repeats; ++i) repeats = members_[order[i - 1]].first == members_[order[i]].first;
    if (repeats) {
      MemberList read;
      read.swap(members_);
      adopt_read_members(read, false);
      return;
    }
    bool placed[kIndexFrom] = {};
    for (size_t start = 0; start < n; ++start) {
      if (placed[start] || order[start] == start) continue;
      value_type held = std::move(members_[start]);
      size_t at = start;
      while (order[at] != start) {
        members_[at] = std::move(members_[order[at]]);
        placed[at] = true;
        at = order[at];
      }
      members_[at] = std::move(held);
      placed[at] = true;
    }
  }
  // A list that grew past its members is cut to them; only a large one keeps
  // its spare room, as copying it would cost more than the room.
  if (members_.capacity() != members_.size() && members_.size() <= 256) members_.shrink_to_fit();
}

// ---------------------------------------------------------------- values

const Json* Json::get(std::string_view key) const {
  return is_object() ? as_object().get(key) : nullptr;
}

std::string Json::string_or(const std::string& fallback) const {
  return is_string() ? as_string() : fallback;
}

Json& Json::operator[](std::string_view key) {
  if (is_null()) v = JsonObject{};
  return std::get<JsonObject>(v)[key];
}

void Json::push_back(Json item) {
  if (is_null()) v = JsonArray{};
  std::get<JsonArray>(v).push_back(std::move(item));
}

const Json* json_get(const Json* value, std::string_view key) {
  return value ? value->get(key) : nullptr;
}

std::string json_string_or(const Json* value, const std::string& fallback) {
  return value ? value->string_or(fallback) : fallback;
}

std::string get_string(const Json& object, std::string_view key, const std::string& fallback) {
  const Json* m = object.get(key);
  return m && m->is_string() ? m->as_string() : fallback;
}

std::string get_string(const Json* object, std::string_view key, const std::string& fallback) {
  return object ? get_string(*object, key, fallback) : fallback;
}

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

__attribute__((always_inline)) inline void JsonParser::skip_ws() {
  // Most calls find a value's first byte at once.
  if (pos < size && static_cast<unsigned char>(text[pos]) > ' ') return;
  while (pos < size) {
    char c = text[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos;
  }
}

// Skips white space and tells whether the next byte is c. Compact text (all
// the server writes) has c right there, which one test finds.
__attribute__((always_inline)) static inline bool next_is(JsonParser& p, char c) {
  if (p.pos < p.size && p.text[p.pos] == c) return true;
  size_t at = p.pos;
  while (at < p.size && (p.text[at] == ' ' || p.text[at] == '\t' || p.text[at] == '\n' || p.text[at] == '\r')) ++at;
  p.pos = at;
  return at < p.size && p.text[at] == c;
}

Json JsonParser::parse() {
  skip_ws();
  Json v = parse_value();
  skip_ws();
  if (pos < size) fail("Unexpected trailing data");
  return v;
}

Json JsonParser::parse_value() {
  Json out;
  parse_into(out);
  return out;
}

// Gives a value that holds null its new kind. Null needs no destruction, so
// the variant is built anew in place: an assignment or emplace would first
// dispatch on the old kind to destroy it, once for every value read.
template <class T, class... Args>
static inline T& become(Json& out, Args&&... args) {
  std::construct_at(&out.v, std::in_place_type<T>, std::forward<Args>(args)...);
  return *std::get_if<T>(&out.v);
}

// Values are read in place into their final slot (an array element or an
// object member already appended), so no value is moved after it is read.
__attribute__((always_inline)) inline void JsonParser::parse_into(Json& out) {
  // Slots are fresh (null); anything else is cleared the ordinary way.
  if (out.v.index() != Json::Null) out.v = nullptr;
  skip_ws();
  if (pos >= size) fail("Unexpected end of input");
  const char c = text[pos];
  if (c == '"') return parse_string_value(out);
  if (c == '[') return parse_array_into(out);
  if (c == '{') return parse_object_into(out);
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
  if (size - pos < 4) fail("Unexpected value");
  if (std::memcmp(text + pos, "true", 4) == 0) {
    pos += 4;
    become<bool>(out, true);
    return;
  }
  if (size - pos >= 5 && std::memcmp(text + pos, "false", 5) == 0) {
    pos += 5;
    become<bool>(out, false);
    return;
  }
  if (std::memcmp(text + pos, "null", 4) == 0) {
    pos += 4;
    return;
  }
  fail("Unexpected value");
}

// Members and elements are gathered in one scratch list per nesting level,
// kept by the thread from one document to the next, and moved into a list of
// exactly their number when the object or array closes: growing each list in
// place cost several allocations and moves per small object.
namespace {

// The keys of the last small object read at one depth, in the order read,
// and the rank of each in key order.
struct ObjectShape {
  std::vector<std::string> keys;
  uint32_t rank[JsonObject::kIndexFrom];
  // The position in keys of the key of each rank.
  uint32_t at_rank[JsonObject::kIndexFrom];
  // Keys written without escapes: the text of such a key is its bytes.
  bool plain[JsonObject::kIndexFrom];
  size_t size = 0;  // 0: no shape to follow
};

bool is_plain_key(const std::string& key) {
  for (const char c : key)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Equality of two short byte runs without a call to memcmp. Runs shorter
// than a word (most keys) are compared as two overlapping halves.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n < 8) {
    if (n >= 4) {
      uint32_t x0, y0, x1, y1;
      std::memcpy(&x0, a, 4);
      std::memcpy(&y0, b, 4);
      std::memcpy(&x1, a + n - 4, 4);
      std::memcpy(&y1, b + n - 4, 4);
      return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    // One to three bytes: the first, middle and last cover them all.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
  }
  size_t i = 0;
  for (; n - i > 8; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  // The last word, overlapping the one before where n is not a multiple of 8.
  uint64_t x, y;
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

// Objects deeper than this are read without a shape.
constexpr int kShapeDepth = 32;

// Larger arrays say little about the next one.
constexpr size_t kArrayExpectedMost = size_t{1} << 20;

// json_reset_thread_state() puts every member back as made here.
struct ReadScratch {
  std::vector<JsonArray> elements;
  // The length of the last large array read at each depth (0: none).
  std::vector<size_t> array_size;
  // The same for large objects.
  std::vector<size_t> object_size;
  // The key slots of the large object being read at each depth.
  std::vector<JsonObject::KeySlots> key_slots;
  std::vector<ObjectShape> shapes;
  ReadScratch()
      : elements(kJsonMaxDepth + 1),
        array_size(kJsonMaxDepth + 1),
        object_size(kJsonMaxDepth + 1),
        key_slots(kJsonMaxDepth + 1),
        shapes(kShapeDepth + 1) {}
};

ReadScratch& read_scratch() {
  thread_local ReadScratch scratch;
  return scratch;
}

// A thread keeps the lists of ordinary documents (at most a few hundred KiB);
// after a huge or deeply nested one it gives the memory back.
constexpr size_t kScratchKept = 256;
constexpr int kScratchDepth = 32;

template <class List>
void release_scratch(List& list, int depth) {
  list.clear();
  if (list.capacity() > kScratchKept || depth > kScratchDepth) List().swap(list);
}

}  // namespace

// Not traced for coverage in fuzz builds: its loops over every depth say
// nothing about the documents and took a fifth of the fuzz target's time.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void json_reset_thread_state() {
  // Each member as a new thread's scratch has it: lists empty and without
  // storage, no length remembered, no shape. In place, and only the lists
  // that hold storage: a whole new scratch (lists of hundreds of lists) cost
  // more than the documents read after it.
  ReadScratch& s = read_scratch();
  for (JsonArray& list : s.elements)
    if (list.capacity() != 0) JsonArray().swap(list);
  for (JsonObject::KeySlots& slots : s.key_slots)
    if (slots.capacity() != 0) JsonObject::KeySlots().swap(slots);
  std::fill(s.array_size.begin(), s.array_size.end(), 0);
  std::fill(s.object_size.begin(), s.object_size.end(), 0);
  for (ObjectShape& shape : s.shapes) shape = ObjectShape();
}

void JsonParser::parse_array_into(Json& out) {
  if (++depth > kJsonMaxDepth) fail("Nesting too deep");
  ++pos;
  JsonArray& arr = become<JsonArray>(out);
  skip_ws();
  if (pos < size && text[pos] == ']') {
    ++pos;
    --depth;
    return;
  }
  ReadScratch& scratch = read_scratch();
  JsonArray& list = scratch.elements[static_cast<size_t>(depth)];
  size_t& expected = scratch.array_size[static_cast<size_t>(depth)];
  list.clear();
  // A large list is given away with its array, so the next one at this depth
  // starts empty: sized like the last, it is allocated once instead of
  // growing (and moving every element) a dozen times.
  if (list.capacity() < expected) list.reserve(expected);
  for (;;) {
    parse_into(list.emplace_back());
    if (next_is(*this, ',')) {
      ++pos;
      continue;
    }
    if (pos < size && text[pos] == ']') {
      ++pos;
      break;
    }
    fail("Expected comma in array");
  }
  // A large list becomes the array itself (it grew by doubling, so at most
  // half of it is spare): a copy of exactly its size was a second large
  // allocation, fresh pages to fault in, and a move of every element.
  expected = list.size() > kScratchKept && list.size() <= kArrayExpectedMost ? list.size() : 0;
  if (list.size() > kScratchKept) arr.swap(list);
  else arr.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  release_scratch(list, depth);
  --depth;
}

void JsonParser::parse_object_into(Json& out) {
  if (++depth > kJsonMaxDepth) fail("Nesting too deep");
  ++pos;
  JsonObject& obj = become<JsonObject>(out);
  skip_ws();
  if (pos < size && text[pos] == '}') {
    ++pos;
    --depth;
    return;
  }
  ReadScratch& scratch = read_scratch();
  JsonObject::MemberList& list = obj.members_;
  // Neighbouring objects mostly share their shape (records of one kind), so
  // each member is first read straight into the place the last object at
  // this depth had for the same key at the same position. While the keys
  // match, the object ends up sorted with no member moved or sorted.
  ObjectShape* shape =
      depth <= kShapeDepth ? &scratch.shapes[static_cast<size_t>(depth)] : nullptr;
  size_t on_shape = shape ? shape->size : 0;  // members the shape predicts; 0: none
  size_t read = 0;                            // members read so far
  JsonObject::KeySlots* slots = nullptr;      // once the object is large: a slot per member read
  if (on_shape != 0) {
    // The members are built with a copy of the key expected at their rank,
    // in one pass, rather than built empty and given their key once it
    // matched; a key that matches is then left as it is.
    list.reserve(on_shape);
    for (size_t r = 0; r < on_shape; ++r)
      list.emplace_back(std::piecewise_construct, std::forward_as_tuple(shape->keys[shape->at_rank[r]]),
                        std::forward_as_tuple());
  }
  // Leaves the shape: the members read so far are put back in the order read.
  auto leave_shape = [&](size_t count) {
    JsonObject::MemberList in_order;
    in_order.reserve(std::max<size_t>(8, count + 4));
    for (size_t i = 0; i < count; ++i) in_order.push_back(std::move(list[shape->rank[i]]));
    list.swap(in_order);
    on_shape = 0;
  };
  for (;;) {
    if (!next_is(*this, '"')) fail("Expected object key");
    JsonObject::value_type* m;
    if (on_shape != 0 && read < on_shape) {
      m = &list[shape->rank[read]];
      const std::string& expected = shape->keys[read];
      const size_t n = expected.size();
      if (shape->plain[read] && size - pos >= n + 2 && text[pos + 1 + n] == '"' &&
          same_bytes(text + pos + 1, expected.data(), n)) {
        // The key as written is the expected key's bytes between quotes.
        pos += n + 2;
      } else {
        m->first.clear();
        parse_string_into(m->first);
        if (m->first != expected) {
          leave_shape(read + 1);
          m = &list.back();
        }
      }
    } else {
      if (on_shape != 0) leave_shape(read);
      if (list.size() == list.capacity()) {
        // A large object starts at the last large one's length at this
        // depth, rather than growing through a dozen larger lists.
        const size_t expected = scratch.object_size[static_cast<size_t>(depth)];
        list.reserve(std::max<size_t>(list.capacity() == 0 ? std::max<size_t>(4, expected) : 0,
                                      list.capacity() * 2));
      }
      m = &list.emplace_back();
      parse_string_into(m->first);
      // A large object notes the head of each key while it is at hand, for
      // the sort at the end.
      if (slots) {
        slots->push_back(JsonObject::key_slot(m->first, list.size() - 1));
      } else if (list.size() > JsonObject::kIndexFrom) {
        slots = &scratch.key_slots[static_cast<size_t>(depth)];
        slots->clear();
        slots->reserve(std::max(list.capacity(), scratch.object_size[static_cast<size_t>(depth)]));
        for (size_t i = 0; i < list.size(); ++i) slots->push_back(JsonObject::key_slot(list[i].first, i));
      }
    }
    ++read;
    if (!next_is(*this, ':')) fail("Expected colon");
    ++pos;
    parse_into(m->second);
    if (next_is(*this, ',')) {
      ++pos;
      continue;
    }
    if (pos < size && text[pos] == '}') {
      ++pos;
      break;
    }
    fail("Expected comma in object");
  }
  if (on_shape != 0 && read == on_shape) {
    --depth;
    return;
  }
  if (on_shape != 0) leave_shape(read);
  scratch.object_size[static_cast<size_t>(depth)] =
      list.size() > kScratchKept && list.size() <= kArrayExpectedMost ? list.size() : 0;
  // Off the shape: the keys in the order read become the shape for the next
  // object, the members are sorted (the last of equal keys winning), and each
  // key's rank is noted.
  // A shape is only ever made of the keys of this object: a larger object
  // leaves the keys of an earlier one behind, and ranking those in this
  // object would place the next object's members at ranks it does not have.
  bool keys_from_this = false;
  if (shape) {
    shape->size = 0;
    if (list.size() <= JsonObject::kIndexFrom) {
      keys_from_this = true;
      shape->keys.resize(list.size());
      for (size_t i = 0; i < list.size(); ++i) {
        shape->keys[i] = list[i].first;
        shape->plain[i] = is_plain_key(list[i].first);
      }
    }
  }
  obj.order_read_members(slots);
  // The slots' storage goes back to the thread's cache of blocks, which
  // hands it out again for the next large object of about that size.
  if (slots) JsonObject::KeySlots().swap(*slots);
  if (keys_from_this && list.size() == shape->keys.size()) {
    // Without repeated keys every key read has its own rank.
    for (size_t i = 0; i < list.size(); ++i) {
      shape->rank[i] = static_cast<uint32_t>(obj.rank_of(shape->keys[i]));
      shape->at_rank[shape->rank[i]] = static_cast<uint32_t>(i);
    }
    shape->size = list.size();
  }
  --depth;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exact powers of ten: every one up to 1e22 is a double without rounding.
static constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The count of leading digits in the eight bytes of x (0 to 8). Adding 0x46
// sets the top bit of a byte above '9', subtracting 0x30 that of a byte below
// '0'; carries and borrows only reach the bytes after the first such byte.
static inline int leading_digits(uint64_t x) {
  const uint64_t other = ((x + 0x4646464646464646ULL) | (x - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
  return other != 0 ? __builtin_ctzll(other) / 8 : 8;
}

// The value of the first count (1 to 8) bytes of x, all digits: the other
// bytes are shifted out and the usual SWAR products sum the rest.
static inline uint64_t digits_value(uint64_t x, int count) {
  uint64_t t = (x - 0x3030303030303030ULL) << (64 - 8 * count);
  t = t * 10 + (t >> 8);
  return (((t & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((t >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
}

// Eight ASCII digits at once: false when any of the eight bytes is not a
// digit.
static inline bool read_eight_digits(const char* p, uint64_t& value) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if (leading_digits(x) != 8) return false;
  value = digits_value(x, 8);
  return true;
}

static constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Reads up to sixteen digits at p into digits (multiplied up to make room),
// two words at most, and gives the first byte after them; `more` tells that
// further digits may follow (sixteen were read, or fewer than eight bytes
// were left to read a word from: those are left to the caller).
static inline const char* read_digit_words(const char* p, const char* end, uint64_t& digits, bool& more) {
  more = true;
  if (end - p < 8) return p;
  uint64_t x;
  std::memcpy(&x, p, 8);
  int count = leading_digits(x);
  more = false;
  if (count == 0) return p;
  digits = digits * kPowersOfTen[count] + digits_value(x, count);
  p += count;
  more = true;
  if (count < 8 || end - p < 8) {
    more = count == 8;
    return p;
  }
  std::memcpy(&x, p, 8);
  count = leading_digits(x);
  if (count == 0) {
    more = false;
    return p;
  }
  digits = digits * kPowersOfTen[count] + digits_value(x, count);
  more = count == 8;
  return p + count;
}

// Any further digits, eight at a time while they last, then one by one.
static void read_more_digits(const char*& p, const char* end, uint64_t& digits) {
  uint64_t eight;
  while (end - p >= 8 && read_eight_digits(p, eight)) {
    digits = digits * 100000000 + eight;
    p += 8;
  }
  for (; p < end && is_digit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
}

// The common numbers are read here, a word at a time and inlined into the
// loops: whole numbers of up to fifteen digits (counts, sizes, times) and
// fractions with up to seven digits on each side of the point (durations,
// averages), which are exact as an integer divided by an exact power of ten.
// Anything else, and the last few bytes of a text, go on to the general
// reader.
__attribute__((always_inline)) inline void JsonParser::parse_number(Json& out) {
  if (size - pos >= 18) {
    const char* p = text + pos;
    const bool negative = *p == '-';
    p += negative;
    uint64_t x;
    std::memcpy(&x, p, 8);
    const int count = leading_digits(x);
    // A leading zero stands alone.
    if (count != 0 && (*p != '0' || count == 1)) {
      uint64_t value = digits_value(x, count);
      const char* q = p + count;
      if (count == 8) {
        std::memcpy(&x, q, 8);
        const int more = leading_digits(x);
        if (more == 8) return parse_number_rest(out);
        if (more != 0) value = value * kPowersOfTen[more] + digits_value(x, more);
        q += more;
      }
      if (*q == '.' && count < 8) {
        std::memcpy(&x, q + 1, 8);
        const int fraction = leading_digits(x);
        if (fraction != 0 && fraction != 8 && (q[1 + fraction] | 0x20) != 'e') {
          pos = static_cast<size_t>(q + 1 + fraction - text);
          const double d = static_cast<double>(value * kPowersOfTen[fraction] + digits_value(x, fraction)) /
                           kExactPowersOfTen[fraction];
          become<double>(out, negative ? -d : d);
          return;
        }
      } else if (*q != '.' && (*q | 0x20) != 'e') {
        pos = static_cast<size_t>(q - text);
        const double d = static_cast<double>(value);
        become<double>(out, negative ? -d : d);
        return;
      }
    }
  }
  parse_number_rest(out);
}

void JsonParser::parse_number_rest(Json& out) {
  // A local cursor: the loops then keep it in a register.
  const char* const first = text + pos;
  const char* const end = text + size;
  const char* p = first;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p >= end || !is_digit(*p)) fail("Invalid number");
  // The significant digits as an integer while they fit, for the fast path.
  uint64_t digits = 0;
  int digit_count = 0;
  int exponent10 = 0;
  if (*p == '0') {
    ++p;
  } else {
    const char* digits_start = p;
    // The digits a word at a time (counts, sizes, times: most numbers the
    // server reads are whole and shorter than sixteen digits).
    bool more;
    p = read_digit_words(p, end, digits, more);
    if (!more && (p == end || (*p != '.' && *p != 'e' && *p != 'E')) && digits <= (uint64_t{1} << 53)) {
      pos = static_cast<size_t>(p - text);
      const double d = static_cast<double>(digits);
      become<double>(out, negative ? -d : d);
      return;
    }
    if (more) read_more_digits(p, end, digits);
    digit_count = static_cast<int>(std::min<ptrdiff_t>(p - digits_start, 1000));
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) fail("Invalid fraction");
    const char* fraction_start = p;
    bool more;
    p = read_digit_words(p, end, digits, more);
    if (more) read_more_digits(p, end, digits);
    const int fraction_digits = static_cast<int>(std::min<ptrdiff_t>(p - fraction_start, 1000));
    digit_count += fraction_digits;
    exponent10 = -fraction_digits;
  }
  bool long_exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (p >= end || !is_digit(*p)) fail("Invalid exponent");
    int e = 0;
    for (; p < end && is_digit(*p); ++p) {
      if (e > 100000) long_exponent = true;
      else e = e * 10 + (*p - '0');
    }
    exponent10 += exponent_negative ? -e : e;
  }
  pos = static_cast<size_t>(p - text);
  // Clinger's fast path: an integer of at most 53 bits times or divided by an
  // exact power of ten is one correctly rounded operation, the same double the
  // general conversion gives. Leading zeros of a fraction count as digits
  // here, so a long "0.000..." simply takes the general path.
  if (digit_count <= 19 && !long_exponent && digits <= (uint64_t{1} << 53) && exponent10 >= -22 &&
      exponent10 <= 22) {
    double d = static_cast<double>(digits);
    if (exponent10 < 0) d /= kExactPowersOfTen[-exponent10];
    else d *= kExactPowersOfTen[exponent10];
    become<double>(out, negative ? -d : d);
    return;
  }
  const char* last = p;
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
  if (!std::isfinite(d)) fail("Number is outside supported range");
  become<double>(out, d);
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

// The first quote, backslash or control byte at or after p (end when there
// is none), sixteen bytes per step where the machine allows.
static inline const char* find_string_special(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_top = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned "chunk <= 0x1f" is "max(chunk, 0x1f) == 0x1f".
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(chunk, control_top), control_top));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
  }
  return p;
}

void JsonParser::parse_string_into(std::string& out) {
  const char* const end = text + size;
  const char* p = text + pos;
  if (p >= end || *p != '"') fail("Expected string");
  // Keys are found whole first, like string values: a key longer than the
  // string's room is then made at its exact size (appended, it was given
  // twice the inline room, a larger block for every long key).
  const char* const run = find_string_special(p + 1, end);
  if (run < end && *run == '"') {
    const size_t n = static_cast<size_t>(run - p - 1);
    if (n > out.capacity()) out = std::string(p + 1, n);
    else out.assign(p + 1, n);
    pos = static_cast<size_t>(run + 1 - text);
    return;
  }
  out.clear();
  out.append(p + 1, static_cast<size_t>(run - p - 1));
  parse_string_rest(out, run);
}

void JsonParser::parse_string_value(Json& out) {
  // Most strings have no escape: their bytes are found first and the string
  // is made at its exact size at once. Appending them to an empty string
  // allocated twice the inline room instead, a larger block for every path
  // and name longer than fifteen bytes.
  const char* const start = text + pos + 1;
  const char* const run = find_string_special(start, text + size);
  if (run < text + size && *run == '"') {
    become<std::string>(out, start, static_cast<size_t>(run - start));
    pos = static_cast<size_t>(run + 1 - text);
    return;
  }
  // With escapes the string grows as it is decoded, from empty: started at
  // the size of its first run it grew through smaller steps and ended larger
  // (a fifth more for a long escaped message).
  std::string& s = become<std::string>(out);
  s.append(start, static_cast<size_t>(run - start));
  parse_string_rest(s, run);
}

void JsonParser::parse_string_rest(std::string& out, const char* p) {
  const char* const end = text + size;
  for (;;) {
    // Copy the plain run up to the next quote, backslash or control byte at once.
    const char* run = find_string_special(p, end);
    out.append(p, static_cast<size_t>(run - p));
    p = run;
    if (p >= end) fail("Unterminated string");
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      pos = static_cast<size_t>(p + 1 - text);
      return;
    }
    if (c < 0x20) fail("Control character in string");
    // A backslash.
    if (p + 1 >= end) fail("Incomplete escape");
    const char e = p[1];
    p += 2;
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
        pos = static_cast<size_t>(p - text);
        uint32_t u = parse_hex4();
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (size - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u') fail("Invalid surrogate pair");
          pos += 2;
          uint32_t lo = parse_hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("Invalid surrogate pair");
          u = 0x10000 + (u - 0xD800) * 0x400 + (lo - 0xDC00);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          fail("Unpaired low surrogate");
        }
        vove::append_utf8(out, u);
        p = text + pos;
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
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    // Plain runs are copied whole, found by the reader's own scan.
    const char* const run = find_string_special(p, end);
    out.append(p, static_cast<size_t>(run - p));
    if (run == end) break;
    const unsigned char c = static_cast<unsigned char>(*run);
    p = run + 1;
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
  out.append(buf, r.ptr);
}

void dump_json_to(const Json& value, std::string& out) {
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
