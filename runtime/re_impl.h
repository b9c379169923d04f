// Private to the regular-expression units (re_*.cpp): the executable form of a
// compiled expression and the matcher that runs it.
//
// The node tree is translated into a flat program for a backtracking machine
// whose choice points, undo records and loop states live on a heap stack, so a
// match as deep as the text is long needs memory, not native stack. The
// program keeps the exact priority order of the tree walk it stands for:
// earlier alternatives first, greedy repeats longest first, lazy repeats
// shortest first, captures set when a group's body ends and undone when the
// rest fails, look-around bodies matched once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/re.h"
#include "runtime/text.h"

namespace vove::re {

enum InstOp : std::uint8_t {
  I_TEST,    // one code point through tests[a]
  I_BOL,     // ^ without multi-line
  I_BOLM,    // ^ with multi-line
  I_EOL,     // $ without multi-line
  I_EOLM,    // $ with multi-line
  I_BEGIN,   // \A
  I_END,     // \Z
  I_BOUND,   // \b (f = ascii)
  I_NBOUND,  // \B (f = ascii)
  I_ALT,     // try pc + 1, on failure a (see Inst::b)
  I_JMP,     // go to a
  I_OPEN,    // group a starts here
  I_CLOSE,   // group a ends here
  I_REP1,    // a repeat of a fixed run of single-code-point tests: reps[a]
  I_RSTART,  // a general repeat starts: reps[a]
  I_RSTEP,   // one iteration of reps[a] ended
  I_BREF,    // back-reference to group a (f: bit 0 ignore case, bit 1 ascii)
  I_LSTART,  // look-around looks[a] starts
  I_LEND,    // the innermost look-around's body matched
  I_MATCH,   // the final continuation
};

struct Inst {
  InstOp op;
  std::uint8_t f = 0;
  std::uint32_t a = 0;
  std::uint32_t b = UINT32_MAX;  // I_ALT: test that the code point at hand must pass for the choice to be kept
};

enum TestKind : std::uint8_t { T_CHAR, T_FOLD, T_ANY, T_ANYNL, T_SET, T_UNION };

// The part of a single-code-point test that answers for any code point.
struct Leaf {
  TestKind kind = T_CHAR;
  bool ascii = false;
  std::uint32_t ch = 0;
  std::uint32_t alt[3] = {0, 0, 0};
  int nalt = 0;
  const Set* set = nullptr;
};

// A single-code-point test (a Lit, Any or In node, or a non-capturing group of
// such alternatives, which all consume one code point and leave no captures,
// so trying them in turn is the same as testing their union) with its answers
// for the first 256 code points precomputed.
//
// A union keeps only the members that can pass a code point of 256 or above.
// The unions that filter choices and start positions (never the ones that
// match) may give up and pass every such code point: a filter that lets too
// much through only costs a try.
struct Test : Leaf {
  std::vector<Leaf> subs;  // T_UNION
  bool wide_any = false;   // T_UNION: every code point from 256 on passes
  // The test passes every code point but this one (below 256): a run of it
  // ends at the next occurrence, which memchr finds.
  bool all_but = false;
  std::uint8_t but = 0;
  bool tbl[256] = {};
};

struct Rep {
  std::int32_t min = 0;
  std::int32_t max = -1;
  bool lazy = false;
  std::uint32_t body = 0;  // first instruction of an iteration (general repeats)
  std::uint32_t exit = 0;  // instruction after the repeat
  // I_REP1: each iteration is tests[t0 .. t0 + w) in turn; cap is the group
  // that wraps the run (0 = none), which keeps the span of the last iteration.
  std::uint32_t t0 = 0;
  std::uint32_t w = 1;
  std::int32_t cap = 0;
  // The instruction after the repeat needs this exact code point: repeat
  // counts that leave another one next are skipped without trying the rest.
  bool has_follow = false;
  std::uint32_t follow = 0;
};

struct Look {
  bool negative = false;
  bool behind = false;
  std::int32_t width = 0;
  std::uint32_t body = 0;
  std::uint32_t exit = 0;
  bool captures = false;  // the body holds a capturing group
};

struct Prog {
  std::vector<Inst> code;
  std::vector<Test> tests;
  std::vector<Rep> reps;
  std::vector<Look> looks;
  bool has_bref = false;
  // Search aids; each only skips start positions where no match can begin.
  int anchor = 0;                      // 1: only at 0; 2: at 0 or after a line feed
  std::vector<std::uint32_t> prefix;   // every match starts with these code points
  std::string prefix8;                 //   as bytes, when each is below 256
  std::string prefix_utf8;             //   as UTF-8
  bool has_filter = false;             // every match starts with a code point that
  std::uint32_t first_test = 0;        //   passes this test
  // With the filter, when every match is two code points or longer: for a
  // first code point c below 256, row c of second_tbl (256 rows of 256 bits)
  // holds the code points below 256 that can come second. A page of text
  // passes a first-code-point filter at most letters; few pairs pass both.
  bool has_pairs = false;
  std::vector<std::uint64_t> second_tbl;
  // When not empty: every match is three code points or longer, and row c2
  // holds what can come third after a second code point c2 below 256 (the
  // union over every way the second can be taken).
  std::vector<std::uint64_t> third_tbl;
  // The ASCII members of the first-code-point filter and of every row of
  // second_tbl together, by low nibble: bit h of entry l is set when the
  // byte h * 16 + l is one. A byte subject is scanned sixteen starts at a
  // time by these two (bytes from 0x80 on always pass).
  std::uint8_t first_nib[16] = {};
  std::uint8_t second_nib[16] = {};
  // The program begins (after group openings) with an unbounded, capture-free
  // repeat of one test, and has no back-reference: a failed attempt at i rules
  // out every start inside the run of code points that test accepts from i.
  bool lead_run = false;
  std::uint32_t lead_test = 0;
  std::int32_t lead_min = 0;
};

bool test_wide(const Test& t, std::uint32_t c);
inline bool test_char(const Test& t, std::uint32_t c) { return c < 256 ? t.tbl[c] : test_wide(t, c); }
bool word_char(std::uint32_t c, bool ascii);
namespace detail {
std::uint64_t step_limit();
std::size_t stack_limit();  // 0 = the built-in bound
}

// The text that matches take their group texts from: a whole subject, or
// the part of it one match's groups span; one element per code point, from
// code point `base` on.
struct Subject {
  std::int64_t base = 0;
  std::int64_t size = 0;
  std::unique_ptr<std::uint8_t[]> bytes;  // when every code point is below 256
  std::size_t cap = 0;                    //   (room in bytes)
  bool ascii = false;                     //   and below 128: texts are plain copies
  std::vector<std::uint32_t> wide;        // otherwise

  Subject() = default;
  // The bytes become the thread's spare for its next subject.
  ~Subject();
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // UTF-8 of code points [s, e) of the whole subject.
  std::string text(std::int64_t s, std::int64_t e) const;
};

// UTF-8 of code points that are each one byte (ascii: all below 128).
std::string narrow_text(const std::uint8_t* p, std::int64_t count, bool ascii);

// Builds the program of a parsed expression.
std::unique_ptr<const Prog> build_prog(const Regex& re);

// One undo record or choice point of the backtracking stack.
struct Bt {
  std::uint32_t ka;  // kind in the low 8 bits, an index above them
  std::uint32_t b;
  std::int64_t p;
  std::int64_t q;
};

// The matcher over one subject, reusable for any number of attempts. The
// subject holds one element per code point: bytes when every code point is
// below 256 (so plain ASCII text is matched in place, without decoding), else
// 32-bit values.
template <typename Ch>
struct MatcherT {
  const Regex& re;
  const Prog& pg;
  const Ch* t;
  std::int64_t n;
  const std::vector<std::uint32_t>* wide = nullptr;  // the subject, when it is 32-bit
  bool ascii = false;  // every element is below 0x80: texts are plain copies
  bool never = false;  // no match can occur: every attempt fails at once
  std::vector<std::int64_t> spans;  // 2 x (groups + 1)
  std::vector<std::int64_t> open;   // per group: where its current body began
  std::vector<std::int64_t> rcount, rstart;  // per repeat: finished iterations, iteration start
  std::vector<Bt> bt;
  std::vector<std::int64_t> arena;  // span copies of look-arounds
  std::uint32_t cur_look = UINT32_MAX;
  std::int64_t end = 0;
  std::uint64_t steps = 0;
  mutable bool pair_search = false;  // the prefix's first byte is common here: search pairs

  MatcherT(const Regex& r, const Ch* text, std::int64_t size);
  MatcherT(const Regex& r, const std::vector<std::uint32_t>& text);
  ~MatcherT();
  MatcherT(const MatcherT&) = delete;
  MatcherT& operator=(const MatcherT&) = delete;

  // Anchored attempt; on success spans hold the captures, group 0 included.
  bool match_at(std::int64_t pos, bool no_empty, bool must_end);
  // First start at or after start that matches; spans as above.
  bool search(std::int64_t start, bool no_empty_at_start);
  // UTF-8 of the subject's code points [s, e).
  std::string text_of(std::int64_t s, std::int64_t e) const;
  // The current spans as a Match that keeps its own copy of the code points
  // they cover.
  Match result() const;

 private:
  bool run(std::int64_t pos, bool no_empty, bool must_end);
  std::int64_t next_candidate(std::int64_t i) const;
};

using Matcher = MatcherT<std::uint32_t>;
using Matcher8 = MatcherT<std::uint8_t>;

template <>
MatcherT<std::uint32_t>::MatcherT(const Regex& r, const std::vector<std::uint32_t>& text);
template <>
std::string MatcherT<std::uint32_t>::text_of(std::int64_t s, std::int64_t e) const;
template <>
std::string MatcherT<std::uint8_t>::text_of(std::int64_t s, std::int64_t e) const;

extern template struct MatcherT<std::uint8_t>;
extern template struct MatcherT<std::uint32_t>;

// Room for a one-byte copy of a subject. The memory goes back to the thread
// for its next subject: tools run several patterns over one large text, and a
// fresh buffer each time would cost a page fault per 4 KiB.
struct NarrowBuf {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t cap = 0;
  NarrowBuf();
  ~NarrowBuf();
  NarrowBuf(const NarrowBuf&) = delete;
  NarrowBuf& operator=(const NarrowBuf&) = delete;
  std::uint8_t* get(std::size_t n);  // at least n bytes, contents unspecified
};

// Keeps a buffer as the thread's spare when it is larger than the one kept.
void keep_spare(std::unique_ptr<std::uint8_t[]> data, std::size_t cap);

// The one-byte form of a UTF-8 text (the code points of to_u32, each below
// 256), or false when some code point is 256 or above. ASCII text needs no
// copy: *view then points into the text itself.
bool narrow_subject(const std::string& text, NarrowBuf& buf, const std::uint8_t** view, std::int64_t* size);

// True when the expression cannot match anywhere in the text: its matches
// all begin with a run of code points whose UTF-8 form is absent from a
// well-formed text. Two reads of the text, where decoding it would also
// write a copy.
bool cannot_match(const Prog& pg, const std::string& text);

// Runs fn(matcher) over a UTF-8 subject in the narrowest form that holds it.
template <typename Fn>
decltype(auto) with_subject(const Regex& re, const std::string& text, Fn&& fn) {
  if (cannot_match(*re.prog, text)) {
    // Nothing to decode: the only text asked for is the subject's own, from
    // its start to its end, and a well-formed text is its own UTF-8.
    Matcher8 m(re, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int64_t>(text.size()));
    m.ascii = true;
    m.never = true;
    return fn(m);
  }
  NarrowBuf buf;
  const std::uint8_t* view = nullptr;
  std::int64_t size = 0;
  if (narrow_subject(text, buf, &view, &size)) {
    Matcher8 m(re, view, size);
    m.ascii = view == reinterpret_cast<const std::uint8_t*>(text.data());
    return fn(m);
  }
  std::vector<std::uint32_t> cps = to_u32(text);
  Matcher m(re, cps);
  return fn(m);
}

}  // namespace vove::re
