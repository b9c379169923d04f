// The transcript reader of master-virality/speech: SubRip and WebVTT (rolling
// captions folded), speech-to-text JSON, YouTube's timed-text events, or plain
// words. The kind comes from the extension, else from the first character.
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::master_speech {

using vove::PyErr;
using vove::Val;

// Takes the non-space runs on both sides of the arrow. Anything after the second one, such as
// WebVTT cue settings, is left out of the match.
const char* const CUE_RE = "^\\s*(\\S+)\\s*-->\\s*(\\S+)";
const char* const VTT_TAG_RE = "<[^>]+>";
// Hours and the fraction are optional, and the fraction may follow a dot or a comma, which covers
// both the WebVTT and the SubRip style.
const char* const TS_RE = "(?:(\\d+):)?(\\d{1,2}):(\\d{2})(?:[.,](\\d{1,3}))?";

namespace {

std::string type_of(const Val& v) { return vove::type_name(v); }

// A missing key comes back as null, the same as a key that holds null. Use holds where the two
// must be told apart.
Val entry(const Val& d, const std::string& key) {
  const Val* v = master::as_dict(d).get(key);
  return v ? *v : Val();
}

bool holds(const Val& d, const std::string& key) { return master::as_dict(d).has(key); }

// Events without segments are filtered out first, so the "next event" used for a missing duration
// is the next one that carries segments.
std::vector<Cue> load_events(const Val& data) {
  std::vector<Val> events;
  for (const Val& e : master::iterate(entry(data, "events")))
    if (vove::truthy(entry(e, "segs"))) events.push_back(e);
  std::vector<Cue> cues;
  for (size_t i = 0; i < events.size(); ++i) {
    const Val& ev = events[i];
    std::string text;
    for (const Val& seg : master::iterate(entry(ev, "segs"))) {
      const vove::Dict& sd = master::as_dict(seg);
      const Val* u = sd.get("utf8");
      if (!u) continue;
      if (!u->is_str())
        throw PyErr("TypeError", "sequence item: expected str instance, " + type_of(*u) + " found");
      text += u->s;
    }
    text = vove::strip(vove::replace_all(text, "\n", " "));
    if (text.empty()) continue;
    // A missing start counts as 0, while a start that is present but null goes to div1000 and
    // throws a TypeError.
    const double start = holds(ev, "tStartMs") ? div1000(entry(ev, "tStartMs")) : 0.0;
    double end = start;
    const Val dur = entry(ev, "dDurationMs");
    // The end is the start plus the duration, else the start of the next event, else the start
    // itself. With tStartMs 1000 and dDurationMs 2500 the cue runs from 1.0 to 3.5.
    if (holds(ev, "dDurationMs") && !dur.is_none()) {
      end = start + div1000(dur);
    } else if (i + 1 < events.size()) {
      const Val next = entry(events[i + 1], "tStartMs");
      if (holds(events[i + 1], "tStartMs") && !next.is_none()) end = div1000(next);
    }
    cues.push_back({true, start, end, text});
  }
  return cues;
}

}  // namespace

// Milliseconds to seconds, with Python's rules for division: true counts as 1, and a value that is
// not a number throws a TypeError. An integer with text in s is read from that text instead of
// from i.
double div1000(const Val& v) {
  if (v.is_bool()) return v.b ? 0.001 : 0.0;
  if (v.is_int()) return (v.s.empty() ? double(v.i) : std::strtod(v.s.c_str(), nullptr)) / 1000.0;
  if (v.is_float()) return v.f / 1000.0;
  throw PyErr("TypeError", "unsupported operand type(s) for /: '" + type_of(v) + "' and 'float'");
}

std::vector<Cue> load_json(const Val& data) {
  // The "events" key decides the format. Without it, the segments come from the "segments" key of
  // an object or from a top-level array.
  if (data.is_dict() && data.d->has("events")) return load_events(data);
  Val segs = data;
  if (data.is_dict()) segs = data.d->at("segments", Val::list());
  std::vector<Cue> cues;
  if (vove::truthy(segs)) {
    for (const Val& item : master::iterate(segs)) {
      if (!item.is_dict()) continue;
      // Missing or empty text becomes "" and the segment is skipped below; other text that is not
      // a string is an error.
      const Val t = vove::orv(item.d->at("text"), Val(""));
      if (!t.is_str())
        throw PyErr("AttributeError", "'" + type_of(t) + "' object has no attribute 'strip'");
      const std::string text = vove::strip(t.s);
      if (text.empty()) continue;
      const double start = vove::to_float(item.d->at("start", Val(0)));
      // A segment without an end gets zero length, so it adds words but no time of its own.
      const double end = item.d->has("end") ? vove::to_float(item.d->at("end")) : start;
      cues.push_back({true, start, end, text});
    }
  }
  // With no usable segments, the top-level text becomes one untimed cue: its words can be counted,
  // but no pace can be measured.
  if (cues.empty() && data.is_dict()) {
    const Val t = data.d->at("text");
    if (t.is_str()) cues.push_back({false, 0.0, 0.0, vove::strip(t.s)});
  }
  return cues;
}

// Seconds from a timestamp found anywhere in the string: "1:02:03.5" gives 3600 + 120 + 3 + 0.5 =
// 3723.5. Without a match it throws a ValueError, the one error type load_subtitles handles.
double parse_ts(const std::string& s) {
  const vove::re::Match m = vove::re::compile(TS_RE).search(vove::to_u32(s));
  if (!m.matched) throw PyErr("ValueError", "bad timestamp: " + vove::str_repr(s));
  auto num = [](const std::string& t) { return std::strtod(master::ascii_digits(t).c_str(), nullptr); };
  const double h = m.start(1) < 0 ? 0.0 : num(m.group(1));
  const double mi = num(m.group(2));
  const double sec = num(m.group(3));
  // The fraction is padded on the right to three digits, so ".5" means 500 milliseconds and not 5.
  std::string frac = m.start(4) < 0 ? "0" : m.group(4);
  while (vove::cplen(frac) < 3) frac += "0";
  return ((h * 3600 + mi * 60) + sec) + num(frac) / 1000;
}

// Works in two passes: the first gathers the text lines under each timing line, the second drops
// lines that the cue before already showed.
std::vector<Cue> load_subtitles(const std::string& text) {
  struct C {
    double start, end;
    std::vector<std::string> lines;
  };
  std::vector<C> recs;
  // Index of the cue that is taking text, or -1 for none. Counters and headers outside a cue
  // arrive while it is -1 and are ignored. An index stays valid when recs grows, where a pointer
  // might not.
  int64_t open = -1;
  const vove::re::Regex& cue_re = vove::re::compile(CUE_RE);
  const vove::re::Regex& tag_re = vove::re::compile(VTT_TAG_RE);
  for (const std::string& line : vove::splitlines(text)) {
    const vove::re::Match m = cue_re.match_at(vove::to_u32(line));
    if (m.matched) {
      try {
        const double start = parse_ts(m.group(1));
        const double end = parse_ts(m.group(2));
        recs.push_back({start, end, {}});
        open = int64_t(recs.size()) - 1;
      } catch (const PyErr& e) {
        // An unreadable timestamp closes the current cue, so the text below it is dropped instead
        // of joining the previous cue. Other errors go on to the caller.
        if (e.type != "ValueError") throw;
        open = -1;
      }
      continue;
    }
    if (master::strip_chars(line, "\r").empty()) {
      open = -1;
      continue;
    }
    if (open >= 0) {
      const std::string clean = vove::strip(tag_re.sub("", line));
      if (!clean.empty()) recs[size_t(open)].lines.push_back(clean);
    }
  }
  std::vector<Cue> cues;
  // Points at the full lines of the previous cue, not just its new ones. Cues showing [a], [a, b]
  // and [b, c] therefore yield "a", "b" and "c". The pointer stays valid because recs no longer
  // changes.
  const std::vector<std::string>* prev = nullptr;
  for (const C& r : recs) {
    std::vector<std::string> fresh;
    for (const std::string& l : r.lines) {
      bool seen = false;
      if (prev)
        for (const std::string& p : *prev) seen = seen || p == l;
      if (!seen) fresh.push_back(l);
    }
    if (!fresh.empty()) cues.push_back({true, r.start, r.end, vove::join(fresh, " ")});
    // Moves on even when the cue added nothing. A cue without text thus clears the comparison, and
    // a line repeated after it counts again.
    prev = &r.lines;
  }
  return cues;
}

std::vector<Cue> load_transcript(const std::string& path) {
  std::string text;
  if (path == "-")
    text = master::read_stdin_text();
  else
    text = vove::decode_utf8_replace(vove::read_text(path, true));
  // Standard input has no extension, so its kind is judged by the first character that is not
  // whitespace.
  const std::string ext = path == "-" ? "" : vove::lower(master::splitext(path).second);
  const std::string rest = master::lstrip_ws(text);
  const std::string head = rest.empty() ? "" : vove::cpslice(rest, 0, 1);
  bool try_json;
  if (ext == ".md" || ext == ".srt" || ext == ".vtt" || ext == ".txt")
    try_json = false;
  else if (ext == ".json" || ext == ".json3")
    try_json = true;
  else
    try_json = head == "{" || head == "[" || head.empty();
  if (try_json) {
    Val data;
    // Text that fails to parse as JSON is not fatal: it falls through to the subtitle and
    // plain-word checks below, and so does a bare JSON null.
    try {
      data = vove::loads(text);
    } catch (const PyErr& e) {
      if (e.type.find("JSONDecodeError") == std::string::npos) throw;
    }
    if (!data.is_none()) return load_json(data);
  }
  // The arrow decides here, whatever the extension, so a .txt file with cue timings is still read
  // as subtitles.
  if (text.find("-->") != std::string::npos) return load_subtitles(text);
  const std::string words = vove::join(vove::split_ws(text), " ");
  if (words.empty()) return {};
  return {{false, 0.0, 0.0, words}};
}

}  // namespace vevazizov::master_speech
