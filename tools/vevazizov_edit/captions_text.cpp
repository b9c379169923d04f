// Caption words grouped into short cues, and the cues as an ASS script and as
// SRT text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/captions.h"
#include "tools/vevazizov_edit/deadspace.h"
#include "tools/vevazizov_edit/proc.h"

namespace vevazizov::master_captions {

namespace {

// Groups timed words into short cues and formats them as SRT text or an ASS script. chunk_words
// decides the breaks from the raw text and sets the cue times, rounded to milliseconds;
// display_text prepares what is shown. build_ass takes placement from layout and colours from
// ass_color, and the two time formatters share clamp_time so that damaged times cannot overflow.
// The functions keep no state and write no files; their text is returned to the caller.
double round3(double x) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, 3).c_str(), nullptr);
}

// Counts UTF-8 code points by skipping continuation bytes, so "é" counts as 1 and not 2 against
// the line limit.
int64_t cp_count(const std::string& s) {
  int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string last_cp(const std::string& s) { return s.empty() ? "" : vove::cpslice(s, -1, int64_t(vove::cplen(s))); }

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t round_half_even(double x) { return int64_t(std::nearbyint(x)); }

// Times far beyond any recording (a damaged words file) are clamped before
// they become integers.
double clamp_time(double t) {
  // Written as a negation so that NaN becomes 0 along with negative times.
  if (!(t > 0)) return 0;
  return t > 1e12 ? 1e12 : t;
}

std::string two(int64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(v));
  return b;
}

}  // namespace

std::string norm(const std::string& text) { return vevazizov::master_deadspace::norm_token(text); }

// A substring search, meant for a single code point. An empty string counts as found.
bool in_set(const std::string& s, const char* chars) { return std::strstr(chars, s.c_str()) != nullptr; }

// Strips trailing commas, semicolons and colons, then one final period if it is the only one:
// "end." becomes "end", but "U.S." and "..." stay. Question and exclamation marks are kept.
std::string display_text(std::string text, const std::string& text_case, bool keep_punct) {
  if (!keep_punct) {
    text = vove::re::compile("[,;:]+$").sub("", text);
    if (!text.empty() && text.back() == '.' && std::count(text.begin(), text.end(), '.') == 1) text.pop_back();
  }
  if (text_case == "upper") return vove::upper(text);
  if (text_case == "lower") return vove::lower(text);
  return text;
}

// Adds words to an open group and decides after each one whether to close it. Every word lands in
// exactly one cue, in order, and no closed group is empty, which the timing loop relies on.
std::vector<Cue> chunk_words(const std::vector<CWord>& words, size_t max_words, int64_t max_chars, double pause,
                             double min_dur) {
  std::vector<std::vector<CWord>> closed;
  std::vector<CWord> open;
  const size_t n = words.size();
  for (size_t i = 0; i < n; ++i) {
    const CWord& w = words[i];
    const CWord* next = i + 1 < n ? &words[i + 1] : nullptr;
    open.push_back(w);
    std::vector<std::string> texts;
    for (const CWord& x : open) texts.push_back(x.text);
    const int64_t L = cp_count(vove::join(texts, " "));
    const std::string last = last_cp(w.text);
    // Hard breaks are the last word, the end of a sentence or a long enough pause; none of the
    // exceptions below can override them. A comma breaks softly, and only after two words, so that
    // "Well," does not stand alone.
    const bool hard = !next || in_set(last, ".!?") || next->start - w.end >= pause;
    const bool soft = in_set(last, ",;:") && open.size() >= 2;
    // Length of the line if the next word joined it, with its space: 12 characters plus a word of
    // 6 make 19, over a limit of 18.
    const int64_t P = next ? L + 1 + cp_count(next->text) : 0;
    const bool full = open.size() >= max_words || (next && P > max_chars);
    if (!hard && !soft && !full) continue;
    // Keeps a cue open that would flash by in less than min_dur. The next word may then exceed the
    // limit by up to 4 characters, provided the word count allows it and the whole stays under 1.2
    // s.
    if (!hard && next && open.size() < max_words && P <= max_chars + 4 && next->end - open.front().start < 1.2 &&
        w.end - open.front().start < min_dur)
      continue;
    // A full cue should not end on a weak word, so that word opens the next cue instead. At least
    // two words are needed, or the closed group would be empty.
    if (!hard && full && open.size() >= 2 && WEAK_ENDINGS.count(norm(w.text))) {
      open.pop_back();
      closed.push_back(open);
      open = {w};
      continue;
    }
    closed.push_back(open);
    open.clear();
  }
  std::vector<Cue> cues;
  for (size_t k = 0; k < closed.size(); ++k) {
    const double s = closed[k].front().start, e = closed[k].back().end;
    double end;
    if (k + 1 < closed.size()) {
      const double nxt = closed[k + 1].front().start;
      // A gap of up to 0.5 s is bridged to avoid flicker; otherwise the cue lingers 0.25 s. With s
      // 1.0, e 1.2 and the next start at 2.0, it ends at 1.45. min_dur may extend it, but never
      // past the next start.
      const double cand = nxt - e <= 0.5 ? nxt : e + 0.25;
      const double big = s + min_dur > cand ? s + min_dur : cand;
      end = nxt < big ? nxt : big;
    } else {
      end = s + min_dur > e + 0.25 ? s + min_dur : e + 0.25;
    }
    cues.push_back({round3(s), round3(end), closed[k]});
  }
  return cues;
}

// Ratios differ for portrait and other canvases. At 1080x1920, "lower" gives side margins of 140,
// an anchor at 1440 and a bottom margin of 480. Positions other than "lower" and "top" are
// centred.
Layout layout(int64_t width, int64_t height, const std::string& position, std::optional<int64_t> anchor_y) {
  const bool portrait = height > width;
  Layout l;
  l.margin_h = round_half_even(double(width) * (portrait ? 0.13 : 0.08));
  if (position == "lower") {
    l.anchor_y = anchor_y ? *anchor_y : round_half_even(double(height) * (portrait ? 0.75 : 0.92));
    l.align = 2;
    // ASS measures this margin from the bottom edge for bottom alignment, and from the top edge
    // for top alignment.
    l.margin_v = height - l.anchor_y;
  } else if (position == "top") {
    l.anchor_y = anchor_y ? *anchor_y : round_half_even(double(height) * (portrait ? 0.135 : 0.06));
    l.align = 8;
    l.margin_v = l.anchor_y;
  } else {
    l.anchor_y = anchor_y ? *anchor_y : height / 2;
    l.align = 5;
    l.margin_v = 0;
    l.use_pos = true;
  }
  return l;
}

// ASS stores colours as alpha, blue, green, red, with alpha 0 opaque: "#FFD400" becomes
// "&H0000D4FF". Anything but six hex digits after the leading # throws.
std::string ass_color(const std::string& colour, int alpha) {
  size_t k = 0;
  while (k < colour.size() && colour[k] == '#') ++k;
  const std::string rest = colour.substr(k);
  if (!vove::re::fullmatch("[0-9a-fA-F]{6}", rest).matched)
    throw master_mk::EditError("bad colour " + vove::str_repr(colour) + ", use #RRGGBB", 2);
  char a[8];
  std::snprintf(a, sizeof a, "%02X", alpha & 0xFF);
  return vove::upper("&H" + std::string(a) + rest.substr(4, 2) + rest.substr(2, 2) + rest.substr(0, 2));
}

// Works in whole centiseconds, so rounding carries into seconds and minutes: 3661.5 gives
// 1:01:01.50.
std::string ass_time(double seconds) {
  const int64_t cs = round_half_even(clamp_time(seconds) * 100);
  return std::to_string(cs / 360000) + ":" + two((cs / 6000) % 60) + ":" + two((cs / 100) % 60) + "." + two(cs % 100);
}

std::string build_ass(const std::vector<Cue>& cues, int64_t width, int64_t height, const Style& st) {
  const Layout l = layout(width, height, st.position, st.anchor_y);
  const bool portrait = height > width;
  // A height of 1920 gives a font size of 84 and, from that, an outline of 6. The outline never
  // drops below 2, so small text stays readable.
  const int64_t size = st.font_size != 0 ? st.font_size : round_half_even(double(height) * (portrait ? 0.044 : 0.06));
  int64_t outline = round_half_even(double(size) * 0.075);
  if (outline < 2) outline = 2;
  const std::string primary = ass_color(st.color, 0);
  const std::string accent = ass_color(st.accent, 0);
  std::vector<std::string> lines = {"[Script Info]",
                                    "; made by master edit/captions",
                                    "ScriptType: v4.00+",
                                    "PlayResX: " + std::to_string(width),
                                    "PlayResY: " + std::to_string(height),
                                    "WrapStyle: 0",
                                    "ScaledBorderAndShadow: yes",
                                    "YCbCr Matrix: TV.709",
                                    "",
                                    "[V4+ Styles]",
                                    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                                    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
                                    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding"};
  // The values must follow the order of the Format line above; -1 means bold is on.
  lines.push_back("Style: Caption," + st.font + "," + std::to_string(size) + "," + primary + "," + primary +
                  ",&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1," + std::to_string(outline) + ",2," +
                  std::to_string(l.align) + "," + std::to_string(l.margin_h) + "," + std::to_string(l.margin_h) + "," +
                  std::to_string(l.margin_v) + ",1");
  lines.push_back("");
  lines.push_back("[Events]");
  lines.push_back("Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text");
  // Margins cannot centre text on a chosen height, so this position is pinned with \pos instead.
  const std::string tag =
      l.use_pos ? "{\\an5\\pos(" + std::to_string(width / 2) + "," + std::to_string(l.anchor_y) + ")}" : "";
  auto event = [&](double s, double e, const std::string& text) {
    lines.push_back("Dialogue: 0," + ass_time(s) + "," + ass_time(e) + ",Caption,,0,0,0,," + text);
  };
  for (const Cue& c : cues) {
    std::vector<std::string> texts;
    for (const CWord& w : c.words) texts.push_back(w.display);
    if (st.no_highlight) {
      event(c.start, c.end, tag + vove::join(texts, " "));
      continue;
    }
    // Repeats the whole line once per word with that word lit. Each event lasts until the next
    // word starts, so the caption stays up through small gaps, and the first and last take the
    // cue's own limits.
    for (size_t i = 0; i < c.words.size(); ++i) {
      const double s = i == 0 ? c.start : c.words[i].start;
      const double e = i + 1 == c.words.size() ? c.end : c.words[i + 1].start;
      // Words with equal or reversed times would give an empty event and are not lit.
      if (!(s < e)) continue;
      std::vector<std::string> lit = texts;
      // {\r} returns to the plain style, so the accent does not run on into the following words.
      lit[i] = "{\\c" + accent + "&}" + texts[i] + "{\\r}";
      event(s, e, tag + vove::join(lit, " "));
    }
  }
  return vove::join(lines, "\n") + "\n";
}

// Rounds to milliseconds with ties to even: 0.0625 s gives 62 and 0.1875 s gives 188.
std::string srt_time(double seconds) {
  const double p = clamp_time(seconds) * 1000;
  double fl = std::floor(p);
  const double rem = p - fl;
  int64_t ms = int64_t(fl);
  if (rem > 0.5 || (rem == 0.5 && (ms % 2) != 0)) ++ms;
  char b[64];
  std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>((ms / 60000) % 60), static_cast<long long>((ms / 1000) % 60),
                static_cast<long long>(ms % 1000));
  return b;
}

// SRT numbers entries from 1 and ends each with a blank line.
std::string srt_text(const std::vector<Cue>& cues) {
  std::string out;
  for (size_t k = 0; k < cues.size(); ++k) {
    std::vector<std::string> texts;
    for (const CWord& w : cues[k].words) texts.push_back(w.display);
    out += std::to_string(k + 1) + "\n" + srt_time(cues[k].start) + " --> " + srt_time(cues[k].end) + "\n" +
           vove::join(texts, " ") + "\n\n";
  }
  return out;
}

}  // namespace vevazizov::master_captions
