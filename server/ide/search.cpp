// "search": the matching lines of a project's text files, grouped by file.
// Every dimension is bounded (files walked, file size, line length, hits per
// file and in all), and so is the matching itself: plain and whole-word
// queries never reach a regular-expression engine, and a pattern that would
// backtrack without end, or a search that runs too long, stops with what it
// has found and "truncated" set.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"

namespace {

constexpr size_t kMaxQuery = 500;
constexpr size_t kMaxFiles = 20000;
constexpr size_t kMaxFileBytes = 1000000;
constexpr size_t kMaxLine = 4000;
constexpr size_t kFileHits = 200;
constexpr size_t kTotalHits = 2000;
constexpr size_t kTextBytes = 300;
constexpr size_t kBinaryProbe = 8192;
// Wall-clock budget of one search; patterns below the step limit can still be
// slow on every line of 20,000 files.
constexpr int64_t kTimeBudgetMs = 20000;

// Whether "\b" holds before and after the occurrence [at, at + len) of line.
bool whole_word(std::string_view line, size_t at, size_t len) {
  auto is_word = [&](size_t i) { return i < line.size() && word_byte(static_cast<unsigned char>(line[i])); };
  bool before = at > 0 && is_word(at - 1);
  bool after = is_word(at + len);
  return before != is_word(at) && is_word(at + len - 1) != after;
}

// Plain search over the whole content at once: most files hold no occurrence
// at all, and memmem finds that far faster than a line-by-line scan. Each
// occurrence is then placed in its line and checked against the line rules.
ScanEnd search_plain(const TextQuery& q, std::string_view content, size_t max_hits, std::string& scratch,
                     std::vector<TextHit>& hits) {
  std::string_view hay = content;
  if (q.icase) {
    scratch.assign(content);
    fold_ascii(scratch);
    hay = scratch;
  }
  const size_t n = content.size();
  const size_t nlen = q.needle.size();
  if (nlen == 0) return ScanEnd::Done;
  size_t pos = 0;
  size_t line_start = 0;
  size_t line_no = 1;
  while (pos < n) {
    const void* p = memmem(hay.data() + pos, n - pos, q.needle.data(), nlen);
    if (!p) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(p) - hay.data());
    // Move the line counter up to the occurrence's line.
    for (;;) {
      const void* nl = std::memchr(content.data() + line_start, '\n', at - line_start);
      if (!nl) break;
      line_start = static_cast<size_t>(static_cast<const char*>(nl) - content.data()) + 1;
      ++line_no;
    }
    const void* nl = std::memchr(content.data() + line_start, '\n', n - line_start);
    const size_t line_end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - content.data()) : n;
    size_t text_end = line_end;
    if (text_end > line_start && content[text_end - 1] == '\r') --text_end;
    const size_t next_line = line_end + 1;
    // Too long a line is not searched; an occurrence that runs past the text
    // of its line (into the dropped CR or the line break) is no hit, and
    // every later one in the same line runs past it too.
    if (text_end - line_start > kMaxLine || at + nlen > text_end) {
      pos = next_line;
      continue;
    }
    std::string_view line = content.substr(line_start, text_end - line_start);
    const size_t col = at - line_start;
    if (q.word && !whole_word(line, col, nlen)) {
      pos = at + 1;
      continue;
    }
    hits.push_back(TextHit{line_no, col, nlen, line_start, text_end - line_start});
    if (hits.size() >= max_hits) return ScanEnd::Full;
    pos = next_line;
  }
  return ScanEnd::Done;
}

ScanEnd search_pattern(const TextQuery& q, std::string_view content, size_t max_hits, int64_t deadline_ms,
                       RxMatcher& matcher, std::vector<TextHit>& hits) {
  const size_t n = content.size();
  size_t line_start = 0;
  size_t line_no = 0;
  while (line_start < n) {
    const void* nl = std::memchr(content.data() + line_start, '\n', n - line_start);
    const size_t line_end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - content.data()) : n;
    size_t text_end = line_end;
    if (text_end > line_start && content[text_end - 1] == '\r') --text_end;
    ++line_no;
    if (deadline_ms > 0 && (line_no & 255) == 0 && mono_millis() >= deadline_ms) return ScanEnd::Stopped;
    if (text_end - line_start <= kMaxLine) {
      std::string_view line = content.substr(line_start, text_end - line_start);
      RxResult r = matcher.search(q.re, line);
      if (r == RxResult::Limit) return ScanEnd::Stopped;
      if (r == RxResult::Match) {
        size_t s = matcher.start(0), e = matcher.end(0);
        hits.push_back(TextHit{line_no, s, e > s ? e - s : 0, line_start, text_end - line_start});
        if (hits.size() >= max_hits) return ScanEnd::Full;
      }
    }
    line_start = line_end + 1;
  }
  return ScanEnd::Done;
}

// What one worker keeps between files.
struct SearchWorker {
  RxMatcher matcher;
  std::string content, scratch;
  std::vector<TextHit> hits;
};

// The hits of one file as the answer lists them: its JSON object, where each
// hit's text ends in it, and where the part after the hits begins, so that
// the object can be cut to fewer hits.
struct FileHits : WalkResult {
  bool late = false;  // the time budget was spent before the file was read
  ScanEnd end = ScanEnd::Done;
  std::string json;
  std::vector<size_t> hit_ends;
  size_t tail_at = 0;
};

void append_number(std::string& out, size_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// {"hits":[{"col":..,"len":..,"line":..,"text":".."},...],"path":".."}: the
// object dump_json writes for the file, keys in byte order.
void file_hits_json(const std::string& rel, std::string_view content, const std::vector<TextHit>& hits,
                    FileHits& out) {
  std::string& j = out.json;
  std::string text;
  j.reserve(hits.size() * 64 + rel.size() + 32);
  j += "{\"hits\":[";
  out.hit_ends.reserve(hits.size());
  for (const TextHit& h : hits) {
    if (!out.hit_ends.empty()) j += ',';
    j += "{\"col\":";
    append_number(j, h.col + 1);
    j += ",\"len\":";
    append_number(j, h.len);
    j += ",\"line\":";
    append_number(j, h.line);
    j += ",\"text\":";
    text.assign(content.substr(h.text_at, std::min(h.text_len, kTextBytes)));
    json_escape_to(text, j);
    j += '}';
    out.hit_ends.push_back(j.size());
  }
  out.tail_at = j.size();
  j += "],\"path\":";
  json_escape_to(rel, j);
  j += '}';
  out.weight = j.capacity() + out.hit_ends.capacity() * sizeof(size_t);
}

bool body_flag(const Json& body, const char* key) {
  const Json* v = body.get(key);
  return v && v->is_bool() && v->as_bool();
}

}  // namespace

int64_t mono_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool is_binary_blob(const std::string& data) {
  return std::memchr(data.data(), 0, std::min(data.size(), kBinaryProbe)) != nullptr;
}

void fold_ascii(std::string& text) {
  // Branch-free, so the compiler can fold many bytes per instruction.
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(u + ((static_cast<unsigned char>(u - 'A') < 26) << 5));
  }
}

std::string escape_query(std::string_view query) {
  static constexpr std::string_view kSpecial = ".^$|()[]{}*+?\\";
  std::string out;
  out.reserve(query.size() * 2);
  for (char c : query) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

bool make_text_query(TextQuery& q, const std::string& query, bool regex, bool icase, bool word) {
  q.regex = regex;
  q.icase = icase;
  q.word = word;
  if (regex) return ecma_compile(q.re, word ? "\\b(?:" + query + ")\\b" : query, icase);
  q.needle = query;
  if (icase) fold_ascii(q.needle);
  return true;
}

ScanEnd search_text(const TextQuery& q, std::string_view content, size_t max_hits, int64_t deadline_ms,
                    RxMatcher& matcher, std::string& scratch, std::vector<TextHit>& hits) {
  if (hits.size() >= max_hits) return ScanEnd::Full;
  if (q.regex) return search_pattern(q, content, max_hits, deadline_ms, matcher, hits);
  return search_plain(q, content, max_hits, scratch, hits);
}

void ide_search(int sock, const std::string& dir, const Json& body) {
  const std::string query = get_string(body, "query");
  if (query.empty() || query.size() > kMaxQuery) {
    send_error(sock, 400, "Type something to search for.");
    return;
  }
  TextQuery q;
  if (!make_text_query(q, query, body_flag(body, "regex"), !body_flag(body, "case"), body_flag(body, "word"))) {
    send_error(sock, 400, "That regular expression is not valid.");
    return;
  }

  const int64_t deadline = mono_millis() + kTimeBudgetMs;
  WalkThreads threads;
  std::vector<SearchWorker> workers(threads.count);
  // Each file is searched for as many hits as any file may give; how many
  // of them it may keep depends on the files before it, and is settled in
  // walk order below. Its first n hits are the hits a search for n finds.
  auto work = [&](const WalkFile& f, unsigned worker) -> std::unique_ptr<WalkResult> {
    if (mono_millis() >= deadline) {
      auto late = std::make_unique<FileHits>();
      late->late = true;
      return late;
    }
    // A file that adds nothing and does not end the search needs no turn.
    SearchWorker& w = workers[worker];
    if (!read_walk_file(f.dir_fd, f.name, kMaxFileBytes, w.content)) return nullptr;
    if (is_binary_blob(w.content)) return nullptr;
    w.hits.clear();
    const ScanEnd end = search_text(q, w.content, kFileHits, deadline, w.matcher, w.scratch, w.hits);
    if (w.hits.empty() && end != ScanEnd::Stopped) return nullptr;
    auto r = std::make_unique<FileHits>();
    r->end = end;
    if (!w.hits.empty()) file_hits_json(f.rel, w.content, w.hits, *r);
    return r;
  };

  std::string files;
  size_t matches = 0;
  bool truncated = false;
  auto take = [&](WalkResult& result) {
    FileHits& r = static_cast<FileHits&>(result);
    if (r.late || mono_millis() >= deadline) {
      truncated = true;
      return false;
    }
    // The file takes at most 200 hits, and never more than the search has left.
    const size_t room = std::min(kFileHits, kTotalHits - matches);
    size_t kept = r.hit_ends.size();
    ScanEnd end = r.end;
    if (kept >= room) {
      kept = room;
      end = ScanEnd::Full;
    }
    if (kept > 0) {
      if (!files.empty()) files += ',';
      if (kept == r.hit_ends.size()) {
        files += r.json;
      } else {
        files.append(r.json, 0, r.hit_ends[kept - 1]);
        files.append(r.json, r.tail_at, std::string::npos);
      }
      matches += kept;
    }
    if (end == ScanEnd::Stopped || matches >= kTotalHits) {
      truncated = true;
      return false;
    }
    return true;
  };
  walk_project_parallel(dir, kMaxFiles, threads, work, take);

  // The answer as dump_json writes it: keys in byte order, no spaces.
  Json rest{JsonObject{}};
  rest["matches"] = static_cast<double>(matches);
  rest["truncated"] = truncated;
  std::string answer = "{\"files\":[";
  answer += files;
  answer += "],";
  answer += dump_json(rest).substr(1);
  send_response(sock, 200, "application/json; charset=utf-8", answer, false);
}
