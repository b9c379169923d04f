// Constant word lists, word sets and name tables that cost nothing at
// start-up: the compiler builds them (sets and tables sorted at compile time),
// so no constructor runs before `main` and no destructor at exit. They replace
// `const std::vector<std::string>`, `const std::set<std::string>` and
// `const std::map<std::string, T>` at namespace scope, which every tool run
// would otherwise build and tear down, whichever tool it runs.
//   constexpr auto CHECKS = vove::str_list({"LENGTH", "STAKES"});  // in order given
//   constexpr auto STOP = vove::word_set({"a", "an", "the"});       // STOP.count(word)
//   constexpr auto RANK = vove::name_table<int>({{"due", 0}, {"later", 1}});
//   if (auto it = RANK.find(key); it != RANK.end()) use(it->second);
// Entries are C strings (no NUL inside), so a loop `for (const std::string& w :
// CHECKS)` and a comparison with a std::string read as they did; sets and
// tables iterate in byte order of their keys, as std::set and std::map do.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vove {

// A view of a constant list of words: what a function takes whatever the
// list's length.
struct StrList {
  const char* const* p = nullptr;
  std::size_t n = 0;
  constexpr StrList() = default;
  constexpr StrList(const char* const* words, std::size_t count) : p(words), n(count) {}
  template <std::size_t N>
  constexpr StrList(const char* const (&words)[N]) : p(words), n(N) {}

  constexpr const char* const* begin() const { return p; }
  constexpr const char* const* end() const { return p + n; }
  constexpr std::size_t size() const { return n; }
  constexpr bool empty() const { return n == 0; }
  constexpr const char* operator[](std::size_t k) const { return p[k]; }
  constexpr bool contains(std::string_view w) const {
    for (const char* x : *this)
      if (w == x) return true;
    return false;
  }
  std::vector<std::string> vec() const { return {begin(), end()}; }
  operator std::vector<std::string>() const { return vec(); }
};

template <std::size_t N>
struct StrArray {
  std::array<const char*, N> words;

  constexpr const char* const* begin() const { return words.data(); }
  constexpr const char* const* end() const { return words.data() + N; }
  constexpr std::size_t size() const { return N; }
  constexpr bool empty() const { return N == 0; }
  constexpr const char* operator[](std::size_t k) const { return words[k]; }
  constexpr const char* front() const { return words[0]; }
  constexpr const char* back() const { return words[N - 1]; }
  constexpr bool contains(std::string_view w) const { return StrList(begin(), N).contains(w); }
  constexpr operator StrList() const { return StrList(begin(), N); }
  std::vector<std::string> vec() const { return {begin(), end()}; }
  operator std::vector<std::string>() const { return vec(); }
};

template <std::size_t N>
consteval StrArray<N> str_list(const char* const (&list)[N]) {
  StrArray<N> a{};
  for (std::size_t k = 0; k < N; ++k) a.words[k] = list[k];
  return a;
}

template <std::size_t N>
struct WordSet {
  std::array<const char*, N> words;

  constexpr const char* const* begin() const { return words.data(); }
  constexpr const char* const* end() const { return words.data() + N; }
  constexpr std::size_t size() const { return N; }
  constexpr const char* const* find(std::string_view w) const {
    const char* const* it =
        std::lower_bound(begin(), end(), w, [](const char* e, std::string_view k) { return std::string_view(e) < k; });
    return it != end() && w == *it ? it : end();
  }
  constexpr std::size_t count(std::string_view w) const { return find(w) != end() ? 1 : 0; }
  constexpr bool contains(std::string_view w) const { return find(w) != end(); }
};

// The words in byte order; a word given twice is refused at compile time.
template <std::size_t N>
consteval WordSet<N> word_set(const char* const (&list)[N]) {
  WordSet<N> s{};
  for (std::size_t k = 0; k < N; ++k) s.words[k] = list[k];
  auto less = [](const char* a, const char* b) { return std::string_view(a) < std::string_view(b); };
  std::sort(s.words.begin(), s.words.end(), less);
  for (std::size_t k = 1; k < N; ++k)
    if (!less(s.words[k - 1], s.words[k])) throw std::logic_error("a word set lists a word twice");
  return s;
}

// A view of a sorted constant name table, whatever its length: what a header
// declares when the table itself lives in one unit.
template <class V>
struct NameView {
  using Entry = std::pair<const char*, V>;
  const Entry* p = nullptr;
  std::size_t n = 0;

  constexpr const Entry* begin() const { return p; }
  constexpr const Entry* end() const { return p + n; }
  constexpr std::size_t size() const { return n; }
  constexpr const Entry* find(std::string_view key) const {
    const Entry* it = std::lower_bound(
        begin(), end(), key, [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
    return it != end() && key == it->first ? it : end();
  }
  constexpr std::size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  constexpr bool contains(std::string_view key) const { return find(key) != end(); }
  // std::map::at: the value of a key that must be there.
  constexpr const V& at(std::string_view key) const {
    const Entry* it = find(key);
    if (it == end()) throw std::out_of_range("map::at");
    return it->second;
  }
};

template <class V, std::size_t N>
struct NameTable {
  using Entry = std::pair<const char*, V>;
  std::array<Entry, N> entries;

  constexpr NameView<V> view() const { return {entries.data(), N}; }
  constexpr operator NameView<V>() const { return view(); }
  constexpr const Entry* begin() const { return entries.data(); }
  constexpr const Entry* end() const { return entries.data() + N; }
  constexpr std::size_t size() const { return N; }
  constexpr const Entry* find(std::string_view key) const { return view().find(key); }
  constexpr std::size_t count(std::string_view key) const { return view().count(key); }
  constexpr bool contains(std::string_view key) const { return view().contains(key); }
  constexpr const V& at(std::string_view key) const { return view().at(key); }
};

// The entries in byte order of the names; a name given twice is refused at
// compile time.
template <class V, std::size_t N>
consteval NameTable<V, N> name_table(const std::pair<const char*, V> (&list)[N]) {
  NameTable<V, N> t{};
  for (std::size_t k = 0; k < N; ++k) t.entries[k] = list[k];
  auto less = [](const auto& a, const auto& b) { return std::string_view(a.first) < std::string_view(b.first); };
  std::sort(t.entries.begin(), t.entries.end(), less);
  for (std::size_t k = 1; k < N; ++k)
    if (!less(t.entries[k - 1], t.entries[k])) throw std::logic_error("a name table lists a name twice");
  return t;
}

}  // namespace vove
