// Regular expressions for the built-in tools: Python's `re` pattern language,
// flags, error texts and match semantics, over code points.
//
// Patterns and subjects are UTF-8; positions in results are code-point
// indexes. A group that did not take part in a match has the span (-1, -1) and
// the text "". Compiled expressions are cached per thread (compile) and never
// change, so one expression serves any number of successive or nested matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vove::re {

// Flag values, as Python's re module numbers them.
constexpr int IGNORECASE = 2;
constexpr int LOCALE = 4;      // accepted, no effect
constexpr int MULTILINE = 8;
constexpr int DOTALL = 16;
constexpr int UNICODE = 32;    // accepted, no effect (Unicode rules are the default)
constexpr int VERBOSE = 64;
constexpr int ASCII = 256;

// Raises vove::PyErr of type "re.error" with the message.
[[noreturn]] void error(const std::string& message);

// Node kinds of the parsed pattern.
enum class Op : std::int32_t {
  Lit, Any, In, Bol, Eol, BeginText, EndText, Boundary, NonBoundary, Group, Repeat, BackRef, Look
};

// A character set: the parsed members and, under ignore case, its folded form.
struct Set {
  bool negated = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // a single c is (c, c)
  std::vector<char> cats;                                       // d D s S w W
  bool icase = false;
  bool folded = false;                  // holds a cased member: test folded
  std::vector<std::uint64_t> bitmap;    // 65,536 bits over folded BMP images
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wide_ranges;
  std::vector<std::uint32_t> wide_chars;
  bool ascii = false;
};

struct Node {
  Op op = Op::Lit;
  std::uint32_t ch = 0;                  // Lit
  std::uint32_t fold[3] = {0, 0, 0};     // Lit: case-insensitive alternatives
  std::int32_t nfold = 0;                // entries of fold in use; 0 = exact
  std::int32_t flags = 0;                // flags in force where the node was made
  std::shared_ptr<Set> set;              // In
  std::int32_t group = 0;                // Group (0 = non-capturing), BackRef
  std::vector<std::vector<Node*>> branches;  // Group, Look
  Node* child = nullptr;                 // Repeat
  std::int32_t min = 0;
  std::int32_t max = -1;                 // -1 = unbounded
  bool lazy = false;
  bool single = false;                   // child is Lit, Any or In
  bool negative = false;                 // Look
  bool behind = false;                   // Look
  std::int32_t width = 0;                // look-behind width
};

// Recursive-descent reader of a pattern (decoded to code points) into nodes.
struct Parser {
  std::vector<std::unique_ptr<Node>> owned;  // every node made
  std::int32_t groups = 0;
  std::map<std::string, std::int32_t> names;
  const std::vector<std::uint32_t>& pat;
  std::size_t pos = 0;
  std::int32_t flags = 0;
  int depth = 0;  // group nesting, bounded so that deep patterns cannot exhaust the stack

  Parser(const std::vector<std::uint32_t>& pattern, int flags_in) : pat(pattern), flags(flags_in) {}

  std::vector<Node*> parse_all(int& flags_out);
  void global_flags();
  std::vector<std::vector<Node*>> alternation();
  std::vector<Node*> sequence();
  Node* atom();
  Node* quantify(Node* item);
  Node* parse_set();
  Node* lit(std::uint32_t c);
  Node* paren();
  bool escape_char(bool in_set, std::uint32_t& cp, char& cat);
  void group_body(Node* node);
  std::string name_until(std::uint32_t terminator);
  static std::int32_t width(const std::vector<Node*>& list);
  std::uint32_t hex(int count);
  void skip_verbose();
  Node* mk(Op op);

 private:
  bool at(std::uint32_t c) const { return pos < pat.size() && pat[pos] == c; }
  bool quantifier_body_at(std::size_t p, std::size_t* end, std::int32_t* lo, std::int32_t* hi) const;
};

// The text behind a match's groups; private to the engine.
struct Subject;

// The result of one match. A failed match has no spans. A group's text is
// built when asked for, from the subject the match keeps (shared by every
// match of one finditer), so a match costs its spans, not its texts.
struct Match {
  bool matched = false;
  std::vector<std::int64_t> spans;  // start, end per group, group 0 first; -1 = unset
  std::shared_ptr<const Subject> subject;

  // Text of group n; "" for a failed match, a group out of range or unset.
  std::string group(int n) const;
  // Every group's text, group 0 first; empty for a failed match.
  std::vector<std::string> texts() const;
  std::int64_t start(int n = 0) const { return n >= 0 && 2u * n + 1 < spans.size() ? spans[2 * n] : -1; }
  std::int64_t end(int n = 0) const { return n >= 0 && 2u * n + 1 < spans.size() ? spans[2 * n + 1] : -1; }
};

// The matches of finditer, found one at a time as a loop advances, as
// Python's iterator finds them: a loop over a million matches holds one. The
// range keeps its own copy of the text (one byte per code point when every
// one is below 256), which the matches share. A single pass: the match an
// iterator shows is replaced by the next one when it advances, so keep a copy
// of any match needed later.
class Matches {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Match;
    using difference_type = std::ptrdiff_t;
    using pointer = const Match*;
    using reference = const Match&;

    iterator() = default;
    reference operator*() const { return owner_->current_; }
    pointer operator->() const { return &owner_->current_; }
    iterator& operator++() {
      owner_->advance();
      if (owner_->done_) owner_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.owner_ == b.owner_; }

   private:
    friend class Matches;
    explicit iterator(Matches* owner) : owner_(owner) {}
    Matches* owner_ = nullptr;
  };

  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;
  ~Matches();

  iterator begin();
  iterator end() { return iterator(); }
  // Every match not yet passed, as a list.
  operator std::vector<Match>() &&;

 private:
  friend struct Regex;
  struct Walk;  // the matcher over the kept text, private to the engine
  explicit Matches(std::unique_ptr<Walk> walk);
  void advance();

  std::unique_ptr<Walk> walk_;
  Match current_;
  bool started_ = false;
  bool done_ = false;
};

// One item of a parsed replacement template: literal text, or a group number.
struct TemplateItem {
  std::string literal;
  std::int32_t group = -1;  // -1 = literal item
};

struct Prog;  // the executable form, private to the engine

// A compiled expression; immutable after construction.
struct Regex {
  std::vector<std::uint32_t> pattern;
  std::vector<Node*> top;
  std::vector<std::unique_ptr<Node>> nodes;
  std::int32_t groups = 0;
  std::int32_t flags = 0;  // caller's flags plus the global inline flags
  std::map<std::string, std::int32_t> names;
  bool lit_first = false;  // starts with a literal compared exactly
  std::uint32_t first = 0;
  std::unique_ptr<const Prog> prog;

  Regex(const std::string& pattern, int flags = 0);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Anchored at pos; no_empty refuses an empty match, must_end requires the
  // match to reach the end of the text.
  Match match_at(const std::vector<std::uint32_t>& text, std::size_t pos = 0, bool no_empty = false,
                 bool must_end = false) const;
  // The first match starting at start or later; no_empty_at_start refuses an
  // empty match at start only.
  Match search(const std::vector<std::uint32_t>& text, std::size_t start = 0,
               bool no_empty_at_start = false) const;
  // Successive non-overlapping matches, found as the loop advances. The
  // expression must outlive the range (a temporary one is refused); the text
  // need not.
  Matches finditer(const std::string& text) const&;
  Matches finditer(const std::vector<std::uint32_t>& text) const&;
  Matches finditer(const std::string& text) const&& = delete;
  Matches finditer(const std::vector<std::uint32_t>& text) const&& = delete;
  // Per match: group 0 when the expression has no groups, else group 1.
  std::vector<std::string> findall(const std::string& text) const;
  // Per match: the texts of groups 1..groups.
  std::vector<std::vector<std::string>> findall_groups(const std::string& text) const;
  // re.split; maxsplit below 1 means no limit.
  std::vector<std::string> split(const std::string& text, int maxsplit = 0) const;

  std::vector<TemplateItem> parse_template(const std::string& repl) const;
  // re.sub with a template; count <= 0 replaces every match.
  std::string sub(const std::string& repl, const std::string& text, int count = 0) const;
  // re.subn: the new text and the number of replacements made.
  std::pair<std::string, int> subn(const std::string& repl, const std::string& text, int count = 0) const;
  // Substitution by a function of the match (const Match& -> UTF-8 text).
  template <typename F>
  std::string sub_fn(F&& fn, const std::string& text, int count = 0) const {
    using Fn = std::remove_reference_t<F>;
    return sub_call(text, count, &call_fn<Fn>, const_cast<void*>(static_cast<const void*>(&fn)));
  }
  // The scanning behind sub and sub_fn, with the function behind a plain pointer.
  std::string sub_call(const std::string& text, int count, std::string (*call)(void*, const Match&),
                       void* obj) const;

 private:
  template <typename Fn>
  static std::string call_fn(void* obj, const Match& m) {
    return (*static_cast<Fn*>(obj))(m);
  }
};

// The calling thread's cached compiled expression for (pattern, flags).
const Regex& compile(const std::string& pattern, int flags = 0);

// Fills the case-insensitive part of a set.
void compile_set(Set& set);
bool set_test(const Set& set, std::uint32_t c);
bool cat_test(char cat, std::uint32_t c, bool ascii);

// Backslashes before the bytes that have a meaning in patterns.
std::string escape(const std::string& text);

// Compile through the cache, decode the text and match from position 0.
Match match(const std::string& pattern, const std::string& text, int flags = 0);
Match fullmatch(const std::string& pattern, const std::string& text, int flags = 0);
Match search(const std::string& pattern, const std::string& text, int flags = 0);

namespace detail {
// The engine's case folding: ASCII letters only with ascii, else the simple
// lowercase.
std::uint32_t fold(std::uint32_t c, bool ascii);
std::uint32_t simple_lower(std::uint32_t c);
std::uint32_t simple_upper(std::uint32_t c);
// The one or two extra case equivalents of c (0 = none); false when c has none.
bool extra_cases(std::uint32_t c, std::uint32_t out[2]);
// Per-thread bound on matcher steps; 0 (the default) means none. A match that
// passes it raises RuntimeError rather than run on. Used by the fuzz target.
void set_step_limit(std::uint64_t steps);
// Per-thread bound on backtracking records; 0 restores the built-in bound of
// about 1.5 GiB. A match that needs more raises MemoryError.
void set_stack_limit(std::size_t records);
}  // namespace detail

}  // namespace vove::re
