// Match operations on a compiled expression: anchored match, search, all
// matches, find-all, split, escape and the one-call forms.
#include <algorithm>
#include <cstring>

#include "runtime/re_impl.h"
#include "runtime/text.h"

namespace vove::re {

// Spans hold start and end pairs, so group n sits at 2n and 2n+1: four entries cover groups 0 and
// 1, and n = 2 needs index 5 and gives "". A group that took no part has a negative start and also
// gives "", so callers cannot tell it from one that matched empty text.
std::string Match::group(int n) const {
  if (!matched || !subject || n < 0 || 2 * static_cast<std::size_t>(n) + 1 >= spans.size()) return "";
  const std::int64_t s = spans[2 * static_cast<std::size_t>(n)];
  return s < 0 ? std::string() : subject->text(s, spans[2 * static_cast<std::size_t>(n) + 1]);
}

// Entry 0 is the whole match and the rest follow in group order. Unset groups keep their place as
// "", so an index here equals the group number.
std::vector<std::string> Match::texts() const {
  std::vector<std::string> out;
  if (!matched) return out;
  out.reserve(spans.size() / 2);
  for (std::size_t g = 0; 2 * g + 1 < spans.size(); ++g) out.push_back(group(static_cast<int>(g)));
  return out;
}

Match Regex::match_at(const std::vector<std::uint32_t>& text, std::size_t pos, bool no_empty, bool must_end) const {
  Matcher m(*this, text);
  if (!m.match_at(static_cast<std::int64_t>(pos), no_empty, must_end)) return {};
  return m.result();
}

Match Regex::search(const std::vector<std::uint32_t>& text, std::size_t start, bool no_empty_at_start) const {
  // A start equal to the size is let through, because an empty match can still lie at the end of
  // the text.
  if (start > text.size()) return {};
  Matcher m(*this, text);
  if (!m.search(static_cast<std::int64_t>(start), no_empty_at_start)) return {};
  return m.result();
}

namespace {

// Walks successive non-overlapping matches; fn sees the matcher after each.
template <typename M, typename Fn>
void each_match(M& m, int limit, Fn&& fn) {
  std::int64_t pos = 0;
  bool no_empty = false;
  int count = 0;
  while (pos <= m.n && (limit < 1 || count < limit)) {
    if (!m.search(pos, no_empty)) break;
    fn();
    ++count;
    // The next search starts where this match ended, so after an empty match a second empty one
    // there must be barred or the loop would never move. With x* on "axbc" the matches are (0,0),
    // (1,2), (2,2), (3,3) and (4,4), and the search from 4 then fails.
    no_empty = m.spans[0] == m.spans[1];
    pos = m.spans[1];
  }
}

template <typename M>
std::string group_text(const M& m, std::size_t g) {
  std::int64_t s = m.spans[2 * g];
  return s < 0 ? std::string() : m.text_of(s, m.spans[2 * g + 1]);
}

}  // namespace

// The matcher of a Matches range over the text it keeps.
struct Matches::Walk {
  // The matchers read the text held here, so it must live as long as they do. Members are
  // destroyed in reverse order, which puts the matchers first.
  std::shared_ptr<Subject> subject;
  // finditer sets exactly one of narrow and wide, and next(Match&) picks by testing narrow.
  std::unique_ptr<Matcher8> narrow;
  std::unique_ptr<Matcher> wide;
  std::int64_t pos = 0;
  bool no_empty = false;

  // The next match into out (its spans replaced); false after the last.
  template <typename M>
  bool next(M& m, Match& out) {
    if (pos > m.n || !m.search(pos, no_empty)) return false;
    // Only the spans change from match to match. The matched flag and the subject were set once by
    // the Matches constructor.
    out.spans.assign(m.spans.begin(), m.spans.end());
    no_empty = m.spans[0] == m.spans[1];
    pos = m.spans[1];
    return true;
  }
  bool next(Match& out) { return narrow ? next(*narrow, out) : next(*wide, out); }
};

// A null walk stands for a range without matches; the first advance() then ends it.
Matches::Matches(std::unique_ptr<Walk> walk) : walk_(std::move(walk)) {
  current_.matched = true;
  if (walk_) current_.subject = walk_->subject;
}
// The moves and the destructor are defaulted here because the unique_ptr needs the complete Walk
// type to delete it.
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

void Matches::advance() {
  if (done_) return;
  if (!walk_ || !walk_->next(current_)) {
    done_ = true;
    // Clearing current_ drops its share of the subject, and resetting the walk drops the other one
    // held by the range. Matches copied out earlier keep their own share.
    current_ = Match{};
    walk_.reset();  // the text goes back to the thread's spare once no match holds it
  }
}

Matches::iterator Matches::begin() {
  // The first match is found on the first begin(), not on construction. A later begin() must not
  // advance again, or it would skip the current match.
  if (!started_) {
    started_ = true;
    advance();
  }
  return iterator(done_ ? nullptr : this);
}

// Uses up the range: it starts at the current match, so those already stepped past are not in the
// result.
Matches::operator std::vector<Match>() && {
  std::vector<Match> out;
  for (iterator it = begin(); it != end(); ++it) out.push_back(*it);
  return out;
}

Matches Regex::finditer(const std::string& text) const& {
  if (cannot_match(*prog, text)) return Matches(nullptr);
  auto walk = std::make_unique<Matches::Walk>();
  auto subject = std::make_shared<Subject>();
  NarrowBuf buf;
  const std::uint8_t* view = nullptr;
  std::int64_t size = 0;
  if (narrow_subject(text, buf, &view, &size)) {
    // ASCII text is matched where it lies elsewhere; here it is copied, so
    // that the range and its matches outlive the caller's string. The
    // thread's spare buffer takes the copy, and gets it back at the end.
    subject->ascii = view == reinterpret_cast<const std::uint8_t*>(text.data());
    // When the view lies in the caller's string the buffer is still unused, so the bytes are
    // copied into it. Otherwise narrow_subject has already filled the buffer.
    if (subject->ascii) std::memcpy(buf.get(static_cast<std::size_t>(size) + 1), view, static_cast<std::size_t>(size));
    subject->bytes = std::move(buf.data);
    subject->cap = buf.cap;
    // The storage now belongs to the subject, so buf must not go on claiming its capacity.
    buf.cap = 0;
    subject->size = size;
    // The matcher takes a raw pointer, so it is built only after the bytes have reached their
    // final owner.
    walk->narrow = std::make_unique<Matcher8>(*this, subject->bytes.get(), size);
    walk->narrow->ascii = subject->ascii;
  } else {
    subject->wide = to_u32(text);
    subject->size = static_cast<std::int64_t>(subject->wide.size());
    walk->wide = std::make_unique<Matcher>(*this, subject->wide);
  }
  walk->subject = std::move(subject);
  return Matches(std::move(walk));
}

Matches Regex::finditer(const std::vector<std::uint32_t>& text) const& {
  auto walk = std::make_unique<Matches::Walk>();
  auto subject = std::make_shared<Subject>();
  std::uint32_t top = 0;
  // OR-ing all code points gives a value below 256 exactly when each one is below 256, and the
  // same holds for 128. So 0x41 | 0xE9 = 0xE9 selects bytes, but not ASCII.
  for (std::uint32_t c : text) top |= c;
  subject->size = static_cast<std::int64_t>(text.size());
  if (top < 256) {
    NarrowBuf buf;
    std::uint8_t* o = buf.get(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) o[i] = static_cast<std::uint8_t>(text[i]);
    subject->ascii = top < 128;
    subject->bytes = std::move(buf.data);
    subject->cap = buf.cap;
    buf.cap = 0;
    walk->narrow = std::make_unique<Matcher8>(*this, subject->bytes.get(), subject->size);
    walk->narrow->ascii = subject->ascii;
  } else {
    subject->wide = text;
    walk->wide = std::make_unique<Matcher>(*this, subject->wide);
  }
  walk->subject = std::move(subject);
  return Matches(std::move(walk));
}

std::vector<std::string> Regex::findall(const std::string& text) const {
  return with_subject(*this, text, [&](auto& m) {
    std::vector<std::string> out;
    // With groups, each entry is the text of group 1, whatever the number of groups; without them
    // it is the whole match.
    const std::size_t g = groups > 0 ? 1 : 0;
    each_match(m, 0, [&] { out.push_back(group_text(m, g)); });
    return out;
  });
}

// One row per match, holding groups 1 and up but not the whole match. A pattern without groups
// gives empty rows.
std::vector<std::vector<std::string>> Regex::findall_groups(const std::string& text) const {
  return with_subject(*this, text, [&](auto& m) {
    std::vector<std::vector<std::string>> out;
    each_match(m, 0, [&] {
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(groups));
      for (std::size_t g = 1; g <= static_cast<std::size_t>(groups); ++g) row.push_back(group_text(m, g));
      out.push_back(std::move(row));
    });
    return out;
  });
}

// Group texts go between the pieces: (,) on "a,b" gives "a", ",", "b". A maxsplit below 1 splits
// at every match, and the text after the last match is always added, even when empty.
std::vector<std::string> Regex::split(const std::string& text, int maxsplit) const {
  return with_subject(*this, text, [&](auto& m) {
    std::vector<std::string> pieces;
    std::int64_t last = 0;
    each_match(m, maxsplit, [&] {
      pieces.push_back(m.text_of(last, m.spans[0]));
      for (std::size_t g = 1; g <= static_cast<std::size_t>(groups); ++g) pieces.push_back(group_text(m, g));
      last = m.spans[1];
    });
    pieces.push_back(m.text_of(last, m.n));
    return pieces;
  });
}

std::string escape(const std::string& text) {
  // Space, # and the line breaks are here so that the result also stays literal under VERBOSE.
  // Every entry is ASCII, so the bytes of a multi-byte UTF-8 character pass through unchanged.
  static const std::string special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The one-call forms match the text in its narrowest form; the spans and
// texts are those of the decoded code points either way.
Match match(const std::string& pattern, const std::string& text, int flags) {
  return with_subject(compile(pattern, flags), text,
                      [](auto& m) { return m.match_at(0, false, false) ? m.result() : Match{}; });
}

Match fullmatch(const std::string& pattern, const std::string& text, int flags) {
  return with_subject(compile(pattern, flags), text,
                      [](auto& m) { return m.match_at(0, false, true) ? m.result() : Match{}; });
}

Match search(const std::string& pattern, const std::string& text, int flags) {
  return with_subject(compile(pattern, flags), text, [](auto& m) { return m.search(0, false) ? m.result() : Match{}; });
}

}  // namespace vove::re
