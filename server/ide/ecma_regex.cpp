// User patterns and the index's language rules run on PCRE2 rather than
// std::regex: libstdc++'s engine recurses per character and backtracks
// without bound, so one pattern on one long line can freeze a request for
// hours or overflow the thread's stack and take the whole server down.
// PCRE2 keeps its backtracking on the heap (or a bounded JIT stack) and stops
// at a step limit.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"

namespace {

// libpcre2 is opened when the first pattern is compiled (server/base/base.h).
// The names are pcre2.h's own, which stand for their 8-bit functions.
struct Pcre2 {
  decltype(&pcre2_code_free) code_free;
  decltype(&pcre2_compile_context_create) compile_context_create;
  decltype(&pcre2_compile_context_free) compile_context_free;
  decltype(&pcre2_set_newline) set_newline;
  decltype(&pcre2_compile) compile;
  decltype(&pcre2_jit_compile) jit_compile;
  decltype(&pcre2_match_data_create) match_data_create;
  decltype(&pcre2_match_data_free) match_data_free;
  decltype(&pcre2_match_context_create) match_context_create;
  decltype(&pcre2_match_context_free) match_context_free;
  decltype(&pcre2_set_match_limit) set_match_limit;
  decltype(&pcre2_set_depth_limit) set_depth_limit;
  decltype(&pcre2_set_heap_limit) set_heap_limit;
  decltype(&pcre2_jit_stack_create) jit_stack_create;
  decltype(&pcre2_jit_stack_free) jit_stack_free;
  decltype(&pcre2_jit_stack_assign) jit_stack_assign;
  decltype(&pcre2_match) match;
  decltype(&pcre2_get_ovector_pointer) get_ovector_pointer;
  decltype(&pcre2_get_error_message) get_error_message;
};

LazyLib g_lib("libpcre2-8.so.0");
Pcre2 g_pcre2;

// The 8-bit name a pcre2.h name stands for ("pcre2_match" -> "pcre2_match_8").
#define ZOLVA_PCRE2_NAME(fn) ZOLVA_PCRE2_TEXT(fn)
#define ZOLVA_PCRE2_TEXT(fn) #fn
#define ZOLVA_PCRE2_BIND(field, fn) lib.sym(ZOLVA_PCRE2_NAME(fn), g_pcre2.field)

const Pcre2* pcre2() {
  const bool ok = g_lib.load([](LazyLib& lib) {
    ZOLVA_PCRE2_BIND(code_free, pcre2_code_free);
    ZOLVA_PCRE2_BIND(compile_context_create, pcre2_compile_context_create);
    ZOLVA_PCRE2_BIND(compile_context_free, pcre2_compile_context_free);
    ZOLVA_PCRE2_BIND(set_newline, pcre2_set_newline);
    ZOLVA_PCRE2_BIND(compile, pcre2_compile);
    ZOLVA_PCRE2_BIND(jit_compile, pcre2_jit_compile);
    ZOLVA_PCRE2_BIND(match_data_create, pcre2_match_data_create);
    ZOLVA_PCRE2_BIND(match_data_free, pcre2_match_data_free);
    ZOLVA_PCRE2_BIND(match_context_create, pcre2_match_context_create);
    ZOLVA_PCRE2_BIND(match_context_free, pcre2_match_context_free);
    ZOLVA_PCRE2_BIND(set_match_limit, pcre2_set_match_limit);
    ZOLVA_PCRE2_BIND(set_depth_limit, pcre2_set_depth_limit);
    ZOLVA_PCRE2_BIND(set_heap_limit, pcre2_set_heap_limit);
    ZOLVA_PCRE2_BIND(jit_stack_create, pcre2_jit_stack_create);
    ZOLVA_PCRE2_BIND(jit_stack_free, pcre2_jit_stack_free);
    ZOLVA_PCRE2_BIND(jit_stack_assign, pcre2_jit_stack_assign);
    ZOLVA_PCRE2_BIND(match, pcre2_match);
    ZOLVA_PCRE2_BIND(get_ovector_pointer, pcre2_get_ovector_pointer);
    ZOLVA_PCRE2_BIND(get_error_message, pcre2_get_error_message);
  });
  return ok ? &g_pcre2 : nullptr;
}

#undef ZOLVA_PCRE2_BIND
#undef ZOLVA_PCRE2_TEXT
#undef ZOLVA_PCRE2_NAME

// Options that make PCRE2 read and match a pattern the way an ECMAScript
// engine does for the constructs both share. Bytes are code units (no UTF
// mode, which a pattern may not switch on), so case folding stays on ASCII.
constexpr uint32_t kEcmaOptions = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS |
                                  PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_NEVER_UTF |
                                  PCRE2_NEVER_UCP;

// Interpreter limits for when the JIT is unavailable: nested backtracking
// depth and the heap its frames may take (KiB).
constexpr uint32_t kDepthLimit = 10000;
constexpr uint32_t kHeapLimitKiB = 20000;
// The JIT's own stack; running out of it ends the match with an error.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;
// Capture pairs kept per match; the language rules use two groups, a user
// pattern only the whole match, and more groups still report the match.
constexpr uint32_t kPairs = 10;

}  // namespace

const std::string& ecma_load_error() {
  pcre2();
  return g_lib.error();
}

// Compiled code, match data and contexts exist only once the library is
// loaded, so whoever frees one may take the table as it stands.
EcmaRegex::~EcmaRegex() {
  if (code) g_pcre2.code_free(code);
}

EcmaRegex& EcmaRegex::operator=(EcmaRegex&& o) noexcept {
  if (this != &o) {
    if (code) g_pcre2.code_free(code);
    code = o.code;
    o.code = nullptr;
  }
  return *this;
}

bool ecma_compile(EcmaRegex& out, std::string_view pattern, bool icase, std::string* error) {
  const Pcre2* p = pcre2();
  if (error) *error = "The regular-expression library could not be loaded.";
  if (!p) return false;
  pcre2_compile_context* cc = p->compile_context_create(nullptr);
  if (!cc) return false;
  // CR and LF both end a line for ".", as the ECMAScript line terminators do.
  p->set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
  int err = 0;
  PCRE2_SIZE err_at = 0;
  pcre2_code* code = p->compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                kEcmaOptions | (icase ? PCRE2_CASELESS : 0u), &err, &err_at, cc);
  p->compile_context_free(cc);
  if (!code) {
    if (error) {
      PCRE2_UCHAR text[256];
      const int n = p->get_error_message(err, text, sizeof text);
      *error = n > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n))
                     : "invalid regular expression";
      *error += " at offset " + std::to_string(err_at);
    }
    return false;
  }
  if (error) error->clear();
  // Without the JIT the interpreter still honours every limit, only slower.
  p->jit_compile(code, PCRE2_JIT_COMPLETE);
  out = EcmaRegex();
  out.code = code;
  return true;
}

EcmaRegex ecma_compiled(std::string_view pattern, bool icase) {
  EcmaRegex r;
  ecma_compile(r, pattern, icase);
  return r;
}

RxMatcher::RxMatcher() {
  const Pcre2* p = pcre2();
  if (!p) return;
  data_ = p->match_data_create(kPairs, nullptr);
  ctx_ = p->match_context_create(nullptr);
  if (ctx_) {
    p->set_match_limit(ctx_, kMatchLimit);
    p->set_depth_limit(ctx_, kDepthLimit);
    p->set_heap_limit(ctx_, kHeapLimitKiB);
    stack_ = p->jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (stack_) p->jit_stack_assign(ctx_, nullptr, stack_);
  }
}

RxMatcher::~RxMatcher() {
  if (stack_) g_pcre2.jit_stack_free(stack_);
  if (ctx_) g_pcre2.match_context_free(ctx_);
  if (data_) g_pcre2.match_data_free(data_);
}

RxResult RxMatcher::search(const EcmaRegex& re, std::string_view subject, size_t from) {
  groups_ = 0;
  // Without its limits a match may not run at all: report it as stopped.
  if (!re.code || !data_ || !ctx_) return RxResult::Limit;
  if (from > subject.size()) return RxResult::NoMatch;
  int rc = g_pcre2.match(re.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                         data_, ctx_);
  if (rc == PCRE2_ERROR_NOMATCH) return RxResult::NoMatch;
  if (rc == 0) {
    // More groups than kept pairs: the kept ones are filled.
    groups_ = static_cast<int>(kPairs);
    return RxResult::Match;
  }
  if (rc > 0) {
    groups_ = rc;
    return RxResult::Match;
  }
  // Match, depth, heap or JIT-stack limit, or a failed allocation: all of them
  // mean the pattern is too costly on this subject.
  return RxResult::Limit;
}

bool RxMatcher::has(int g) const {
  if (g < 0 || g >= groups_) return false;
  PCRE2_SIZE* ov = g_pcre2.get_ovector_pointer(data_);
  return ov[2 * g] != PCRE2_UNSET;
}

size_t RxMatcher::start(int g) const { return has(g) ? g_pcre2.get_ovector_pointer(data_)[2 * g] : 0; }

size_t RxMatcher::end(int g) const { return has(g) ? g_pcre2.get_ovector_pointer(data_)[2 * g + 1] : 0; }

std::string_view RxMatcher::group(std::string_view subject, int g) const {
  if (!has(g)) return {};
  size_t s = start(g), e = end(g);
  if (e < s || e > subject.size()) return {};
  return subject.substr(s, e - s);
}

bool rx_found(const EcmaRegex& re, std::string_view subject) {
  thread_local RxMatcher m;
  return m.search(re, subject) == RxResult::Match;
}
