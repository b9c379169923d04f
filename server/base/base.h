// The server's shared helpers, what every other folder of the server may
// call: the JSON value, files and the data directory, the one-step opener of
// paths below a folder, child processes, cryptography and random bytes, the
// lazily loaded libraries with the part of libcurl the server uses, and
// outgoing HTTP with the tool runtime's network hooks. One section per source
// file of this folder.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/beneath.h"
#include "runtime/serving.h"

// ---------------------------------------------------------------------------
// JSON (json.cpp; its blocks and the process's small blocks: blocks.cpp)

// The server's one JSON value: request and response bodies, event payloads,
// state files and provider answers all pass through it.

struct Json;

// The storage of arrays and member lists comes from a cache of freed blocks
// kept by each thread (blocks.cpp, where the process's operator new draws its
// small blocks from the same cache): a document's arrays and objects are mostly
// small and are freed together, and the allocator's own path for blocks of a
// few hundred bytes (too large for its fast lists: sorted into bins one by
// one) was a large part of the time spent reading and freeing a tree of small
// records. Large blocks are kept too, a few per thread: freeing one through
// the allocator merged every small block freed before it back into its bins,
// and the next document's strings then had to be split out of them again.
void* json_block(size_t bytes);
void json_free_block(void* block, size_t bytes) noexcept;

template <class T>
struct JsonAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;
  JsonAllocator() noexcept = default;
  template <class U>
  JsonAllocator(const JsonAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(json_block(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { json_free_block(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const JsonAllocator<U>&) const noexcept { return true; }
};

using JsonArray = std::vector<Json, JsonAllocator<Json>>;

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

  // For the reader: a member's place in the sort of a large object, the first
  // 24 bytes of its key as big-endian words (zero-padded) and its position in
  // the order read.
  struct KeySlot {
    uint64_t head[3];
    uint64_t at;
  };
  using KeySlots = std::vector<KeySlot, JsonAllocator<KeySlot>>;
  static KeySlot key_slot(const std::string& key, size_t at);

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
  using MemberList = std::vector<value_type, JsonAllocator<value_type>>;
  // With slots (one per member read, in the order read, as the reader makes
  // them while each key is at hand) a large object is sorted without reading
  // its keys again; the slots are used up.
  void adopt_read_members(MemberList& read, bool take_list, KeySlots* slots = nullptr);
  // Puts the members the reader appended in the text's order into key order,
  // the last of equal keys kept.
  void order_read_members(KeySlots* slots = nullptr);

  MemberList members_;
  // Set only for large objects that grew out of order: members_[(*order_)[r]]
  // is the member of rank r.
  using Order = std::vector<uint32_t, JsonAllocator<uint32_t>>;
  std::unique_ptr<Order> order_;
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
  void parse_number_rest(Json& out);
  void parse_string_into(std::string& out);
  void parse_string_value(Json& out);
  void parse_string_rest(std::string& out, const char* p);
};

// Parses a whole text; throws like JsonParser::parse.
Json parse_json(const std::string& text);
// The value of a whole text, or nothing when it is not JSON: for state files
// and peer answers where a damaged text counts as a missing one.
std::optional<Json> try_parse_json(const std::string& text);
// Forgets what the reader keeps on this thread from the documents read before
// (its scratch lists and the shapes of the last objects it read), so the next
// document is read as on a new thread. Reading never needs it: a document
// reads the same either way, which the JSON fuzz target checks with it.
void json_reset_thread_state();

// The compact text of a value. A number that is not finite is written as null,
// since JSON has no form for it.
std::string dump_json(const Json& value);
void dump_json_to(const Json& value, std::string& out);
// The text as one JSON string literal, surrounding quotes included.
std::string json_escape(const std::string& text);
void json_escape_to(const std::string& text, std::string& out);

// ---------------------------------------------------------------------------
// Files, the data directory and small text helpers (files.cpp)

// The data directory, private state files, whole-file reads, the two text
// helpers and the wall clock every part of the server uses.

// ZOLVA_DATA_DIR when set and not empty, else "."; read on every call.
std::string data_dir();
// data_dir() + "/" + name.
std::string data_path(const std::string& name);

// Writes the whole content to path + ".tmp" (mode 0600 forced, even on a
// temporary file left behind with a wider mode), flushes it to disk and
// renames it over path. True when the content is on disk under path; on
// failure the previous file is untouched. Callers that may write one target
// from several threads serialise under their store's mutex.
bool write_file_private(const std::string& path, const std::string& content);

// Writes all of data to fd, going on after short writes and signals. False on
// the first real error (errno tells it).
bool write_fd_all(int fd, const std::string& data);

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> read_file_text(const std::string& path);
// The whole file when it is a regular file of at most max_bytes, else nothing.
std::optional<std::string> read_small(const std::string& path, size_t max_bytes);

// Without leading and trailing C-locale white space (space, \t \n \v \f \r).
std::string trim(const std::string& text);
// Every ASCII capital lower-cased; other bytes unchanged.
std::string lower_copy(const std::string& text);
// Cuts to at most n bytes without leaving half a UTF-8 character at the end
// (the cut backs off to the character's first byte), so a cut text stays valid
// UTF-8 for the JSON answers and model requests that carry it.
void cut_utf8(std::string& s, size_t n);
// The same cut on a copy.
std::string cut_utf8_copy(std::string s, size_t n);

// Milliseconds since the epoch on the wall clock: the time stamps stored in
// state files and compared across restarts.
int64_t now_ms();

// ---------------------------------------------------------------------------
// Paths below a folder, opened in one step (beneath.cpp)

// The lookups (BeneathRoot, beneath_root, beneath_open, beneath_parent,
// beneath_stat, beneath_inside) are the runtime's, runtime/beneath.h, which
// the tools share; the changes below are made through them.
using vove::BeneathRoot;
using vove::beneath_allow_openat2;
using vove::beneath_inside;
using vove::beneath_open;
using vove::beneath_parent;
using vove::beneath_root;
using vove::beneath_stat;

// Creates rel and every missing folder above it, like "mkdir -p".
bool beneath_mkdirs(const BeneathRoot& root, const std::string& rel, mode_t mode = 0755);

// Removes rel with everything below it, like "rm -rf": a final link is
// removed itself, never what it points at, and every folder is entered
// relative to its parent without following links. Nothing there is success.
bool beneath_remove_all(const BeneathRoot& root, const std::string& rel);

// Renames `from` (a final link moves itself) to `to`, which must not exist:
// EEXIST otherwise.
bool beneath_rename(const BeneathRoot& root, const std::string& from, const std::string& to);

// Replaces (or creates) the file rel with data without ever leaving it
// truncated: the bytes go to a temporary file ".zolva-write-<hex>.tmp" in the
// same folder, flushed to disk and renamed over the file, which keeps its
// permission bits. A final link is written through while it stays below the
// root. Temporary files that earlier writes left behind in that folder (a
// crash mid-write) are removed first. On failure the old file is untouched,
// the temporary file is gone, errno is kept and error holds its sentence.
bool beneath_write_file(const BeneathRoot& root, const std::string& rel, const std::string& data,
                        std::string& error);

// True for the names of those temporary files, which listings leave out.
bool is_write_temp_name(const char* name);

// ---------------------------------------------------------------------------
// Child processes (child.cpp)

// Helpers for the child side of fork, between fork and exec.

// Closes every descriptor from `first` up, so a child inherits nothing of the
// server but what it was handed (descriptors opened by libraries without
// close-on-exec included). Async-signal-safe; call it after the dup2 calls.
void close_child_fds(int first = 3);
// Gives the child the n descriptors of fds as first, first + 1, ... (in
// that order, whatever numbers they have now, one of those included) and
// closes every other from 3 up. False when a descriptor could not be
// placed. Async-signal-safe; call it after the dup2 calls of the standard
// streams. At most 8.
bool hand_child_fds(const int* fds, int n, int first);

// fork() without the fork handlers libraries registered, async-signal-safe:
// for a process forked from a copy of the threaded server that never runs
// exec (a keeper, a sandbox's network holder).
pid_t plain_fork();

// The decimal digits of v, with a leading '-' when negative, into out (room
// for 21 bytes; no NUL); their count. Async-signal-safe.
size_t put_decimal(char* out, long long v);

// fork() for a child that is signalled before it has run exec: in the child
// every signal has its default action and none is blocked, so a signal sent
// to it right after the fork ends it instead of running one of the server's
// handlers (a termination handler there would end the server). Signals are
// held back in the calling thread only across the fork itself.
// The child also gets the open-file limit set below, if any.
pid_t fork_child();

// The open-file limit (soft, hard) every fork_child child starts with: the one
// the server was started with, before it raised its own.
void set_child_open_file_limit(unsigned long soft, unsigned long hard);

// Whether the child has ended, without reaping it: while it stays a zombie its
// id (and so its process group's id) cannot be reused, so signalling the group
// still reaches only what it left behind. True also when there is nothing left
// to wait for.
bool child_ended(pid_t pid);

// Blocks until the child has ended, without reaping it (see child_ended).
void wait_child_ended(pid_t pid);

// Children whose whole process tree ends with them and with the server.
//
// A command's descendants can leave its process group (a shell's background
// job under job control, setsid, a daemon's double fork), and a server that
// is killed gets no chance to end anything. So such a child runs below a
// small keeper process of its own, forked from the server: the keeper is a
// child subreaper, so every orphan of the tree becomes its child instead of
// leaving it; it holds one end of a pipe whose other end only the server
// holds, so it learns of the server's end however that comes (SIGKILL
// included) without depending on the thread that forked it; and it exits
// only once nothing of the tree is left, with the command's own exit status
// (or by the command's own signal). The command itself dies with the keeper
// (parent-death signal), and the keeper runs no exec and calls only
// async-signal-safe functions. Its kill rounds read only its own children
// and stop each before killing it, so a process that forks the next and
// exits cannot stay ahead of them; they repeat until nothing is left, for at
// most 10 seconds (a note on the server's standard error tells of that end).
//
// The server sees the keeper as the child: waitpid, child_ended and
// wait_child_ended work on its id as on the command's. Signals are never sent
// to it or its group directly: end_kept_child asks it to end the tree.

// How long the rest of the tree may live on once the command has ended by
// itself, before the keeper kills it: kKeepTreeUntilEmpty waits for it (and
// for a request to end it) instead.
constexpr int kKeepTreeUntilEmpty = -1;

// fork() for a kept child: 0 in the command's process (which has what
// fork_child gives a child: default signal actions, nothing blocked, the
// open-file limit), the keeper's id in the server, -1 when no process could
// be made. A command that could not be forked below the keeper shows as an
// exit with 127.
pid_t fork_kept_child(int linger_ms);

// Asks the keeper to end the tree: `first` (SIGTERM, SIGHUP, SIGKILL) to every
// process of it at once, then SIGKILL to whatever is left after grace_ms.
// Only while the keeper is not yet reaped, as for any signal to a child.
void end_kept_child(pid_t keeper, int first, int grace_ms);

// Reaps a keeper that was asked to end: waits up to wait_ms for it to end,
// then leaves the reaping to a thread of its own that waits as long as it
// takes, so the caller is not held up and no zombie is left.
void reap_kept_child(pid_t keeper, int wait_ms);

// At shutdown: every keeper ends its tree (SIGTERM, a short grace, SIGKILL)
// and this waits up to wait_ms until all of them have gone. Later kept
// children end at once. Once per process; further calls return at once.
void end_kept_children(int wait_ms);

// ---------------------------------------------------------------------------
// Random bytes (random.cpp)

// Cryptographic random bytes for tokens, codes and temporary names.

// Fills buf with n bytes from the kernel's random source (getrandom). Never
// returns weak bytes: the process aborts when no random source works at all.
void random_bytes(void* buf, size_t n);

// ---------------------------------------------------------------------------
// Cryptography (crypto.cpp)

// Small cryptographic helpers shared by the whole server: random tokens,
// SHA-256, PBKDF2 and constant-time comparison of secrets. Hashes come from
// OpenSSL's libcrypto (opened on first use), random bytes from the kernel
// (getrandom).

// n random bytes from the kernel's cryptographic source (random_bytes) as 2n
// lower-case hexadecimal characters.
std::string random_hex(size_t n);

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string hex_encode(const unsigned char* data, size_t n);

// Empty once libcrypto is loaded, else the sentence saying why it could not
// be (then sha256_hex throws and pbkdf2_hex gives the empty text). Loads the
// library on the first call.
const std::string& crypto_load_error();

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(const std::string& data);

// SHA-256 of what can be read from fd up to its end, piece by piece, so a
// large file is never held in memory whole; "" when a read fails.
std::string sha256_fd_hex(int fd);

// PBKDF2 with HMAC-SHA256 and a 32-byte derived key, as 64 lower-case
// hexadecimal characters. The salt's bytes are used as given (a stored salt is
// itself hexadecimal text). An iteration count below 1 gives the empty text,
// which matches no stored hash.
std::string pbkdf2_hex(const std::string& password, const std::string& salt, int iterations);

// True when both texts have the same length and the same bytes. Looks at every
// byte whatever the first difference, so timing does not reveal how much of a
// secret was right. Two empty texts are equal.
bool same_secret(const std::string& a, const std::string& b);

// ---------------------------------------------------------------------------
// Lazily loaded libraries (lazy_lib.cpp)

// Shared libraries that only some of the server's paths need (libcurl,
// libcrypto, libpcre2), opened with dlopen when first used instead of by the
// dynamic loader at every start: a tool run, which needs none of them, then
// starts without relocating their long chains of dependencies. The server
// itself opens them all at start (load_server_libraries), so it fails early,
// with a clear message, when one is missing.

class LazyLib {
 public:
  // soname: the versioned name the program was built against ("libcurl.so.4").
  constexpr explicit LazyLib(const char* soname) : soname_(soname) {}
  LazyLib(const LazyLib&) = delete;
  LazyLib& operator=(const LazyLib&) = delete;

  // Opens the library and runs bind(*this), which resolves its symbols with
  // sym(), once for the life of the process whatever the number of threads.
  // True when the library opened and every symbol was found.
  template <class Bind>
  bool load(Bind bind) {
    std::call_once(once_, [&] {
      if (open()) bind(*this);
    });
    return error_.empty();
  }

  // Sets fn to the library's function `name`; a missing one makes load fail.
  template <class F>
  void sym(const char* name, F& fn) {
    fn = reinterpret_cast<F>(lookup(name));
  }

  // Why load failed, as a sentence naming the library; empty after success.
  // Only meaningful once load has returned.
  const std::string& error() const { return error_; }
  const char* soname() const { return soname_; }

 private:
  bool open();
  void* lookup(const char* name);

  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

// Opens every library above; false, with the first failure's sentence in
// error, when one cannot be loaded.
bool load_server_libraries(std::string& error);

// ---------------------------------------------------------------------------
// libcurl, opened on first use (libcurl.cpp)

// The part of libcurl the server uses, declared here and forwarded to the
// library, which is opened with dlopen when first called (the lazily loaded libraries above).
// Linking libcurl directly made the dynamic loader map and relocate its ~30
// dependencies at every start, which was nearly all of a tool run's time.
//
// Only what the server calls is declared. The types the server never looks
// into are opaque; the constants keep libcurl's names and values, which
// libcurl.cpp checks against the installed headers when it is compiled.
// Files that make requests say `using namespace zcurl;` and read like plain
// libcurl code.

namespace zcurl {

struct CURL;        // one easy handle
struct curl_slist;  // a list of header lines
struct CURLU;       // one parsed URL

using curl_off_t = int64_t;
using curl_socket_t = int;
inline constexpr curl_socket_t CURL_SOCKET_BAD = -1;

enum CURLcode : int {
  CURLE_OK = 0,
  CURLE_UNSUPPORTED_PROTOCOL = 1,
  CURLE_FAILED_INIT = 2,
  CURLE_COULDNT_RESOLVE_HOST = 6,
  CURLE_COULDNT_CONNECT = 7,
  CURLE_WRITE_ERROR = 23,
  CURLE_OPERATION_TIMEDOUT = 28,
  CURLE_ABORTED_BY_CALLBACK = 42,
  CURLE_BAD_FUNCTION_ARGUMENT = 43,
  CURLE_TOO_MANY_REDIRECTS = 47,
  CURLE_PEER_FAILED_VERIFICATION = 60,
  CURLE_FILESIZE_EXCEEDED = 63,
};

// An option's number tells the type of its value: below 10000 a long, then
// a pointer to data, a function, and from 30000 a curl_off_t.
enum CURLoption : int {
  CURLOPT_TIMEOUT = 13,
  CURLOPT_LOW_SPEED_LIMIT = 19,
  CURLOPT_LOW_SPEED_TIME = 20,
  CURLOPT_NOPROGRESS = 43,
  CURLOPT_NOBODY = 44,
  CURLOPT_POST = 47,
  CURLOPT_FOLLOWLOCATION = 52,
  CURLOPT_POSTFIELDSIZE = 60,
  CURLOPT_SSL_VERIFYPEER = 64,
  CURLOPT_MAXREDIRS = 68,
  CURLOPT_CONNECTTIMEOUT = 78,
  CURLOPT_HTTPGET = 80,
  CURLOPT_SSL_VERIFYHOST = 81,
  CURLOPT_NOSIGNAL = 99,
  CURLOPT_HTTPAUTH = 107,
  CURLOPT_TIMEOUT_MS = 155,
  CURLOPT_CONNECTTIMEOUT_MS = 156,
  CURLOPT_WRITEDATA = 10001,
  CURLOPT_URL = 10002,
  CURLOPT_POSTFIELDS = 10015,
  CURLOPT_USERAGENT = 10018,
  CURLOPT_HTTPHEADER = 10023,
  CURLOPT_HEADERDATA = 10029,
  CURLOPT_CUSTOMREQUEST = 10036,
  CURLOPT_XFERINFODATA = 10057,
  CURLOPT_ACCEPT_ENCODING = 10102,
  CURLOPT_OPENSOCKETDATA = 10164,
  CURLOPT_USERNAME = 10173,
  CURLOPT_PASSWORD = 10174,
  CURLOPT_NOPROXY = 10177,
  CURLOPT_PROTOCOLS_STR = 10318,
  CURLOPT_REDIR_PROTOCOLS_STR = 10319,
  CURLOPT_WRITEFUNCTION = 20011,
  CURLOPT_HEADERFUNCTION = 20079,
  CURLOPT_OPENSOCKETFUNCTION = 20163,
  CURLOPT_XFERINFOFUNCTION = 20219,
  CURLOPT_MAXFILESIZE_LARGE = 30117,
  CURLOPT_POSTFIELDSIZE_LARGE = 30120,
};

// Likewise an item's number tells what it gives: 0x100000 a text, 0x200000 a long.
enum CURLINFO : int {
  CURLINFO_EFFECTIVE_URL = 0x100001,
  CURLINFO_CONTENT_TYPE = 0x100012,
  CURLINFO_REDIRECT_URL = 0x10001F,
  CURLINFO_RESPONSE_CODE = 0x200002,
};

enum curlsocktype : int { CURLSOCKTYPE_IPCXN = 0 };

// What libcurl hands the open-socket callback.
struct curl_sockaddr {
  int family;
  int socktype;
  int protocol;
  unsigned int addrlen;
  struct sockaddr addr;
};

// The URL parser's results and the parts it hands out.
enum CURLUcode : int {
  CURLUE_OK = 0,
  CURLUE_BAD_HANDLE = 1,
};

enum CURLUPart : int {
  CURLUPART_URL = 0,
  CURLUPART_SCHEME = 1,
  CURLUPART_HOST = 5,
  CURLUPART_PORT = 6,
};

// curl_url_get gives the scheme's port when the URL names none.
inline constexpr unsigned int CURLU_DEFAULT_PORT = 1;

inline constexpr long CURLAUTH_BASIC = 1;
inline constexpr long CURL_GLOBAL_ALL = 3;

using curl_write_callback = size_t (*)(char* data, size_t size, size_t count, void* user);
using curl_xferinfo_callback = int (*)(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                       curl_off_t ulnow);
using curl_opensocket_callback = curl_socket_t (*)(void* user, curlsocktype purpose, curl_sockaddr* address);

// Empty once libcurl is loaded; else the sentence saying why it could not
// be, and every call below fails as libcurl itself fails (a null handle,
// CURLE_FAILED_INIT). Loads the library on the first call.
const std::string& curl_load_error();

CURLcode curl_global_init(long flags);
CURL* curl_easy_init();
void curl_easy_cleanup(CURL* handle);
CURLcode curl_easy_perform(CURL* handle);
const char* curl_easy_strerror(CURLcode code);

// One overload per kind of value, so a value of the wrong kind does not
// compile (a double, a plain 0) or is refused with CURLE_BAD_FUNCTION_ARGUMENT
// when the option's number asks for another kind, where the C function
// would read whatever lay in the argument's place.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, long value);  // also curl_off_t options
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, const void* value);
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_write_callback value);
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_xferinfo_callback value);
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_opensocket_callback value);
template <class T>
  requires std::is_floating_point_v<T>
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, T value) = delete;

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, long* value);
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, const char** value);

curl_slist* curl_slist_append(curl_slist* list, const char* line);
void curl_slist_free_all(curl_slist* list);

char* curl_easy_escape(CURL* handle, const char* text, int length);
char* curl_easy_unescape(CURL* handle, const char* text, int length, int* out_length);
void curl_free(void* p);

// libcurl's own URL parser, so that a URL is read exactly as the transfers
// read it. Without the library curl_url gives null and the others
// CURLUE_BAD_HANDLE. Texts from curl_url_get are freed with curl_free.
CURLU* curl_url();
void curl_url_cleanup(CURLU* handle);
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags);

}  // namespace zcurl

// ---------------------------------------------------------------------------
// Outgoing HTTP and the tool runtime's network hooks (fetch.cpp, tool_hooks.cpp)

// Outgoing HTTP(S) through libcurl (the section above), with an optional guard that refuses every
// connection to a non-public address, and the two write callbacks that other
// libcurl requests of the server reuse. Also declares the network hooks that
// the built-in tools reach the network through.

struct sockaddr;

struct FetchResult {
  long long status = 0;      // HTTP status of the last response; 0 without one
  std::string body;          // decoded body, at most max_bytes bytes
  std::string content_type;  // of the last response, lower-cased
  std::string final_url;     // after redirects
  std::string error;         // empty on success
  bool truncated = false;    // the body reached max_bytes and the transfer stopped there
};

// Sink of capped_write.
struct CappedSink {
  std::string data;
  size_t cap = 0;
  bool truncated = false;
};

// GET (body absent) or POST of exactly `body`. `headers` are complete header
// lines ("Name: value"). HTTP error statuses are not failures: callers judge
// `status`. With `guard`, loopback, private, link-local, carrier-grade NAT,
// multicast and unspecified addresses are refused on every connection,
// redirects included, after name resolution.
// With https_redirects, a redirect may lead only to another https address
// (for bodies whose integrity rests on the transport, such as a catalogue
// that carries the checksums of what it lists).
FetchResult http_fetch(const std::string& url, const std::vector<std::string>& headers,
                       const std::optional<std::string>& body, double timeout_seconds,
                       size_t max_bytes, bool guard, bool https_redirects = false);

// Percent-escapes every byte but letters, digits and "-._~" (libcurl's
// escape); the text unchanged when libcurl is not there.
std::string url_escape(const std::string& text);
// Percent-decodes "%" and two hexadecimal digits ("+" stays "+"); the result
// may hold any byte. Unchanged text when decoding fails.
std::string url_unescape(const std::string& text);

// libcurl write callbacks: `sink` is a std::string for curl_write and a
// CappedSink for capped_write. capped_write keeps up to the cap and then stops
// the transfer (returns 0) with the truncated flag set.
size_t curl_write(char* data, size_t size, size_t count, void* sink);
size_t capped_write(char* data, size_t size, size_t count, void* sink);

// libcurl open-socket callback of the guard: refuses connection sockets to
// addresses for which public_address is false.
zcurl::curl_socket_t safe_open_socket(void* client, zcurl::curlsocktype purpose,
                                      zcurl::curl_sockaddr* address);
// Open-socket callback without a guard; like safe_open_socket it makes the
// socket close-on-exec, which libcurl's own sockets are not.
zcurl::curl_socket_t cloexec_open_socket(void* client, zcurl::curlsocktype purpose,
                                         zcurl::curl_sockaddr* address);

// True when an IPv4 or IPv6 socket address may be contacted under the guard:
// the runtime's rule, which the tools that fetch share.
using vove::public_address;

// Puts the guard on a handle (safe_open_socket, and no proxy for any host,
// so that proxy settings in the environment cannot route around it) or the
// plain close-on-exec callback, and clears the calling thread's refusal
// mark: guard_refused then tells whether the guard refused an address during
// that handle's transfer (libcurl calls back on the thread that performs).
void set_socket_guard(zcurl::CURL* h, bool guard);
bool guard_refused();

extern const char* const k_blocked_address_error;  // "Could not connect (private or blocked address)."
// The browser-like User-Agent of every outgoing request: some providers and
// sites refuse clients that do not look like a browser.
extern const char* const k_user_agent;

// The tool runtime's network hooks, installed by start-up before anything
// else (types in runtime/net.h).
namespace vevazizov {
struct HttpResp;
struct HttpExReq;
struct HttpExResp;
}  // namespace vevazizov

// Plain GET hook: http_fetch with the guard on and a 256 MiB cap; `body`
// null means GET.
vevazizov::HttpResp vevazizov_http_plain(const std::string& url, const std::vector<std::string>& headers,
                                         long timeout_seconds, const std::string* body);
// Extended hook: any method, body, redirects, time-out, certificate and
// header control; the address guard only when the request asks for public
// addresses alone. A body cap of 0 keeps no body. Both hooks refuse every
// request while the tools' offline switch is on.
vevazizov::HttpExResp vevazizov_http_ex(const vevazizov::HttpExReq& request);
// Header callback: collects "name: value" pairs of the last response into a
// std::vector<std::pair<std::string, std::string>>.
size_t vevazizov_header_line(char* data, size_t size, size_t count, void* pairs);
