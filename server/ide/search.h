// Text search, the symbol index and the ZIP export share a walk over a
// project's files and a bounded regular-expression matcher; this header is
// their common ground inside server/ide (the routes themselves are in ide.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

// ---------------------------------------------------------------- patterns

// One compiled pattern in the ECMAScript flavour the search and the index
// promise: "$" only at the end of the subject, "." stops at CR and LF, an
// unset back-reference matches the empty text, \uHHHH escapes, "[]" and
// "[^]" as in JavaScript, case folding only on ASCII letters, bytes matched
// one by one. Immutable once compiled, so one pattern may serve many threads.
struct EcmaRegex {
  pcre2_real_code_8* code = nullptr;

  EcmaRegex() = default;
  ~EcmaRegex();
  EcmaRegex(EcmaRegex&& o) noexcept : code(o.code) { o.code = nullptr; }
  EcmaRegex& operator=(EcmaRegex&& o) noexcept;
  EcmaRegex(const EcmaRegex&) = delete;
  EcmaRegex& operator=(const EcmaRegex&) = delete;

  explicit operator bool() const { return code != nullptr; }
};

// Compiles pattern (any bytes, NUL included); false when it is not valid,
// with the library's reason in *error when one is given.
bool ecma_compile(EcmaRegex& out, std::string_view pattern, bool icase, std::string* error = nullptr);
// The same for a fixed pattern of the server's own, kept in a static: an
// invalid one comes back empty and matches nothing.
EcmaRegex ecma_compiled(std::string_view pattern, bool icase);

enum class RxResult { NoMatch, Match, Limit };

// The matching state of one thread: match data, the backtracking limits and
// the JIT stack. A search that would backtrack past the limits ends with
// Limit instead of pinning a CPU or overflowing a stack.
struct RxMatcher {
  // Backtracking steps one search may take; about 50 ms of work at most.
  static constexpr uint32_t kMatchLimit = 10000000;

  RxMatcher();
  ~RxMatcher();
  RxMatcher(const RxMatcher&) = delete;
  RxMatcher& operator=(const RxMatcher&) = delete;

  // The first match in subject at or after byte offset `from`; "^" and "\b"
  // still see the whole subject.
  RxResult search(const EcmaRegex& re, std::string_view subject, size_t from = 0);
  // After Match: whether group g took part, and its byte range.
  bool has(int g) const;
  size_t start(int g) const;
  size_t end(int g) const;
  // The text of group g, empty when it took no part.
  std::string_view group(std::string_view subject, int g) const;

 private:
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* ctx_ = nullptr;
  pcre2_real_jit_stack_8* stack_ = nullptr;
  int groups_ = 0;  // groups set by the last match
};

// One search with this thread's own matcher, for checks of outside data of
// any length: only a finished match counts, so a search cut short by the
// limits finds nothing (and a check built on it refuses). A pattern written
// "^...$" matches the whole subject, "$" being the end of the subject only.
bool rx_found(const EcmaRegex& re, std::string_view subject);

// ---------------------------------------------------------------- project walk

// One regular file met by the walk: its folder (an open descriptor, valid only
// during the visit), its name in that folder and its path below the root with
// "/" between folders.
struct WalkFile {
  int dir_fd;
  const char* name;
  const std::string& rel;
};

// Visits the regular files below root depth first in the order the file
// system lists each folder, as every project walk does: the folders skip_dir
// names and ".zolva" are not entered, symbolic links and special files are
// passed over, folders that may not be read are skipped. The walk ends after
// max_files files, at the first other error, or when visit returns false.
// A root that is not a folder gives no files.
void walk_project_files(const std::string& root, size_t max_files,
                        const std::function<bool(const WalkFile&)>& visit);

// ---------------------------------------------------------------- parallel walk

// What the work on one file leaves for the walk's caller. `weight` is about
// the bytes it holds: results waiting for their turn are bounded by it, so
// workers that run ahead of a slow file cannot fill the memory.
struct WalkResult {
  virtual ~WalkResult() = default;
  size_t weight = 0;
};

// The worker threads of one parallel walk, reserved from a process-wide
// limit so that many searches at once do not start a thread per core each:
// the machine's cores, at most 16, or 1 (the walk of walk_project_files on
// the calling thread) when the limit is spent.
struct WalkThreads {
  unsigned count = 1;
  WalkThreads();
  ~WalkThreads();
  WalkThreads(const WalkThreads&) = delete;
  WalkThreads& operator=(const WalkThreads&) = delete;
};

// The threads a walk asks for: 0 (the default) lets the machine decide; 1
// forces the single-threaded walk, which tests and benchmarks compare with.
void set_walk_threads(unsigned n);

using WalkWork = std::function<std::unique_ptr<WalkResult>(const WalkFile&, unsigned worker)>;
using WalkTake = std::function<bool(WalkResult&)>;

// The walk of walk_project_files with the reading and matching spread over
// threads.count threads: work(file, worker) runs on one of them (worker is
// below threads.count, and one worker runs one file at a time) for the files
// in any order, and may return null for a file to pass over; take(result)
// runs on the calling thread for every file in exactly the order, and with
// exactly the files, that walk_project_files visits, and ends the walk by
// returning false. Folders are listed ahead and files read ahead of take, but
// never far: work is picked in walk order, and results waiting for take are
// bounded. With one thread this is walk_project_files calling work then take.
void walk_project_parallel(const std::string& root, size_t max_files, const WalkThreads& threads,
                           const WalkWork& work, const WalkTake& take);

// Reads the file `name` of folder dir_fd whole when it is a regular file of at
// most max_bytes; never follows a symbolic link, so a link swapped in during
// the walk cannot lead outside the project. size_out (may be null) gets the
// size found.
bool read_walk_file(int dir_fd, const char* name, size_t max_bytes, std::string& out,
                    uint64_t* size_out = nullptr);

// ---------------------------------------------------------------- search

// ASCII capitals lower-cased, other bytes kept.
void fold_ascii(std::string& text);
// Whether a byte counts as a word character for "\b".
inline bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// The query as the regular expression it stands for when "regex" is off:
// a backslash before every character of . ^ $ | ( ) [ ] { } * + ? and "\".
std::string escape_query(std::string_view query);

// A prepared query. Plain and whole-word queries are matched as bytes (with
// ASCII case folding), which finds the same first match as the escaped
// pattern would; only "regex" queries are compiled.
struct TextQuery {
  bool regex = false;
  bool icase = true;
  bool word = false;
  std::string needle;  // plain mode: the query, folded when icase
  EcmaRegex re;        // regex mode: the pattern, wrapped in \b(?:...)\b for word
};

// False when a regex query does not compile.
bool make_text_query(TextQuery& q, const std::string& query, bool regex, bool icase, bool word);

// One hit: its line (from 1), the match's byte offset in the line (from 0)
// and length, and where the line's text lies in the searched content.
struct TextHit {
  size_t line = 0;
  size_t col = 0;
  size_t len = 0;
  size_t text_at = 0;
  size_t text_len = 0;  // the line without its CR and LF
};

enum class ScanEnd { Done, Full, Stopped };

// The first match of each line of content (lines split at LF, one trailing CR
// dropped, lines over 4,000 bytes passed over), appended to hits until they
// number max_hits (Full). Stopped when the matcher hit its limit or the clock
// passed deadline_ms of mono_millis (0: no deadline).
ScanEnd search_text(const TextQuery& q, std::string_view content, size_t max_hits, int64_t deadline_ms,
                    RxMatcher& matcher, std::string& scratch, std::vector<TextHit>& hits);

// Monotonic clock in milliseconds.
int64_t mono_millis();

// ---------------------------------------------------------------- zip

// CRC-32 of ZIP (reflected polynomial 0xEDB88320); 0 for no bytes.
uint32_t crc32_of(std::string_view data);

struct ZipLimits {
  size_t max_files = 20000;
  size_t max_file_bytes = 50000000;
  uint64_t max_total_bytes = 150000000;
};

// Packs every regular file below dir into a stored ZIP whose entry names
// begin with project + "/"; false (archive unspecified) when the files come to
// more than max_total_bytes. dos_time and dos_date stamp every entry.
bool build_project_zip(const std::string& project, const std::string& dir, const ZipLimits& limits,
                       uint16_t dos_time, uint16_t dos_date, std::string& archive);
