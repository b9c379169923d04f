// Word timings in and out: transcripts read into clean words, the words file,
// the safe JSON writer and the caption-line formatters.
#include "tools/vevazizov_edit/words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "runtime/consttab.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

using vove::Val;

namespace {

// Reads word timings from JSON transcripts or subtitle files into sorted, tidy Word lists, and
// writes them back as JSON or as text lines. load_words picks the route: subtitles go to
// words_from_subtitles, other files through find_word_list and the key lists here, and both routes
// end in clean_words. save_words builds a document with words_val and hands it to write_json,
// which replaces the target by renaming a finished temporary file. The one piece of shared mutable
// state is the counter used in temporary names.
constexpr auto TEXT_KEYS = vove::str_list({"punctuated_word", "text", "word", "token"});
// Order is preference in these lists: first_of returns the first key that holds a value, so moving
// a name changes which one wins when an item has several.
constexpr auto START_KEYS = vove::str_list({"start", "start_time", "startTime", "t0", "begin"});
constexpr auto END_KEYS = vove::str_list({"end", "end_time", "endTime", "t1", "stop"});
constexpr auto PROB_KEYS = vove::str_list({"probability", "confidence", "prob", "logprob"});

// Keeps temporary names distinct within the process even when two threads read the same clock
// value.
std::atomic<uint32_t> g_json_counter{0};

// stat follows symbolic links, so a link to a regular file counts; any stat error counts as no
// file.
bool regular_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks at no more than the first n items and returns true for an empty list, so callers test for
// emptiness themselves.
bool all_wordish(const std::vector<Val>& l, size_t n) {
  for (size_t k = 0; k < l.size() && k < n; ++k)
    if (!wordish(l[k])) return false;
  return true;
}

// Digits as a double: never overflows, whatever a file claims.
double digits_value(const std::string& d) {
  // An hours group that did not match gives an empty string and so 0. Other scripts' digits are
  // converted first, because strtod reads only ASCII ones.
  const std::string a = vevazizov::master::ascii_digits(d);
  return a.empty() ? 0.0 : std::strtod(a.c_str(), nullptr);
}

void oserr_cleanup(const std::string& tmp, int fd) {
  if (fd >= 0) close(fd);
  unlink(tmp.c_str());
}

}  // namespace

// Rounds by printing three decimals and reading them back, so the result is the double nearest to
// that decimal text. Infinities and NaN pass through unchanged.
double round3(double x) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, 3).c_str(), nullptr);
}

// A null value counts as absent, so {"start": null, "t0": 1} gives 1 for the start keys. Zero and
// the empty string count as present.
Val first_of(const Val& item, vove::StrList keys) {
  if (!item.is_dict()) return Val();
  for (const auto& k : keys) {
    const Val* v = item.d->get(k);
    if (v && !v->is_none()) return *v;
  }
  return Val();
}

// Checks only that a text and a start key, or an offsets object, are present. The values may still
// be unreadable, which load_words handles item by item.
bool wordish(const Val& v) {
  if (!v.is_dict()) return false;
  const Val* off = v.d->get("offsets");
  const bool timed = !first_of(v, START_KEYS).is_none() || (off && off->is_dict());
  return timed && !first_of(v, TEXT_KEYS).is_none();
}

// Tries the known transcript layouts in a fixed order and returns at the first that fits, then
// falls back to searching the whole tree. The result may still hold unusable items; load_words
// filters them.
std::vector<Val> find_word_list(const Val& root) {
  if (root.is_list()) {
    // Only the first 50 entries are sampled. A root list that fails the test still goes to the
    // general search below.
    if (!root.l->empty() && all_wordish(*root.l, 50)) return *root.l;
  } else if (root.is_dict()) {
    const Val words = vove::get(root, "words", Val());
    if (words.is_list() && !words.l->empty() && wordish(words.l->front())) return *words.l;
    const Val segs = vove::get(root, "segments", Val());
    if (segs.is_list()) {
      bool any = false;
      for (const Val& s : *segs.l)
        if (s.is_dict() && vove::truthy(vove::get(s, "words", Val()))) any = true;
      // Without this flag, segments that carry no words would return an empty list and hide the
      // later layouts and the search.
      if (any) {
        std::vector<Val> out;
        for (const Val& s : *segs.l) {
          if (!s.is_dict()) continue;
          const Val w = vove::get(s, "words", Val());
          if (w.is_list() || w.is_dict() || w.is_str())
            for (const Val& x : vove::iter(w)) out.push_back(x);
        }
        return out;
      }
    }
    const Val res = vove::get(root, "results", Val());
    if (res.is_dict()) {
      const Val ch = vove::get(res, "channels", Val());
      if (ch.is_list() && !ch.l->empty()) {
        const Val alts = vove::get(ch.l->front(), "alternatives", Val());
        if (alts.is_list() && !alts.l->empty()) {
          const Val w = vove::get(alts.l->front(), "words", Val());
          if (w.is_list()) return *w.l;
        }
      }
    }
    const Val tr = vove::get(root, "transcription", Val());
    if (tr.is_list()) return *tr.l;
  }
  // Depth-first search with an explicit stack, so deeply nested input cannot
  // exhaust the call stack.
  const std::vector<Val>* best = nullptr;
  // The stack and best point into root, which must stay unmodified during the search; the chosen
  // list is copied only on return.
  std::vector<const Val*> stack = {&root};
  while (!stack.empty()) {
    const Val* v = stack.back();
    stack.pop_back();
    if (v->is_list()) {
      const auto& l = *v->l;
      // Only a strictly longer list replaces the best one, so on equal length the first in
      // document order stays.
      if (!l.empty() && (!best || l.size() > best->size()) && all_wordish(l, 20)) best = &l;
      // Children are pushed in reverse so that they are popped in document order.
      for (size_t k = l.size(); k-- > 0;) stack.push_back(&l[k]);
    } else if (v->is_dict()) {
      const auto& items = v->d->items;
      for (size_t k = items.size(); k-- > 0;) stack.push_back(&items[k].second);
    }
  }
  if (!best) throw EditError("no word timings found in that JSON (expected a list of {text, start, end})", 2);
  return *best;
}

// g is the hours group; minutes, seconds and fraction follow it. The fraction is scaled by its
// digit count, so "00:01:02,5" gives 62.5 and a fraction of "250" gives 0.25.
double ts_seconds(const vove::re::Match& m, int g) {
  return digits_value(m.group(g)) * 3600 + digits_value(m.group(g + 1)) * 60 + digits_value(m.group(g + 2)) +
         digits_value(m.group(g + 3)) / std::pow(10.0, double(vove::cplen(m.group(g + 3))));
}

std::vector<Word> words_from_subtitles(const std::string& input) {
  // CRLF must be replaced first: turning each CR into a newline on its own would leave a blank
  // line after every line and split the cues apart.
  std::string text = vove::replace_all(vove::replace_all(input, "\r\n", "\n"), "\r", "\n");
  // Hours are optional and the fraction may follow a comma or a dot. Each timestamp has four
  // groups, hence group 1 for the start and 5 for the end.
  const std::string ts = "(?:(\\d+):)?(\\d{1,2}):(\\d{2})[,.](\\d{1,3})";
  const vove::re::Regex& cue = vove::re::compile(ts + "\\s*-->\\s*" + ts);
  const vove::re::Regex& tags = vove::re::compile("<[^>]+>|\\{[^}]*\\}");
  std::vector<RawWord> raws;
  for (const std::string& block : vove::re::compile("\\n\\s*\\n").split(text)) {
    std::vector<std::string> lines;
    for (const std::string& l : vove::split(block, "\n"))
      if (!vove::strip(l).empty()) lines.push_back(l);
    // Searches for the first timing line, so a cue number or identifier above it is ignored, and a
    // block without one, such as a header, adds nothing.
    for (size_t i = 0; i < lines.size(); ++i) {
      vove::re::Match m = cue.search(vove::to_u32(lines[i]), 0, false);
      if (!m.matched) continue;
      const double start = ts_seconds(m, 1), end = ts_seconds(m, 5);
      std::vector<std::string> rest(lines.begin() + long(i) + 1, lines.end());
      // The lines are joined before tags are removed, so a tag that spans two lines goes as well.
      std::vector<std::string> words = vove::split_ws(tags.sub("", vove::join(rest, " ")));
      if (!words.empty() && start < end) {
        double total = 0;
        for (const auto& w : words) total += double(vove::cplen(w)) + 1;
        double t = start;
        for (const auto& w : words) {
          // Time is shared by word length plus one. For "hi there" from 0 to 2 s the weights are 3
          // and 6 of 9, so "hi" gets 0.667 s and ends at 0.613, leaving a small gap before "there"
          // at 0.667.
          const double share = (double(vove::cplen(w)) + 1) * (end - start) / total;
          raws.push_back({Val(w), t, t + 0.92 * share, std::nullopt});
          t += share;
        }
      }
      break;
    }
  }
  if (raws.empty()) throw EditError("no cues found in that subtitle file", 2);
  return clean_words(std::move(raws));
}

std::vector<Word> clean_words(std::vector<RawWord> raws) {
  // Orders by start, then end; the stable sort keeps words with identical times in their input
  // order.
  std::stable_sort(raws.begin(), raws.end(), [](const RawWord& a, const RawWord& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  const vove::re::Regex& ws = vove::re::compile("\\s+");
  std::vector<Word> out;
  for (const RawWord& r : raws) {
    std::string t = vove::strip(ws.sub(" ", r.text.is_str() ? r.text.s : vove::pystr(r.text)));
    if (t.empty()) continue;
    Word w;
    w.text = t;
    const double start = std::max(r.start, 0.0);
    // The floor is taken from the clamped start, so a word always lasts at least 0.01 s: 5 to 5
    // becomes 5 to 5.01, and -0.2 to -0.1 becomes 0 to 0.01.
    const double floor = start + 0.01;
    w.start = round3(start);
    w.end = round3(std::max(r.end, floor));
    if (r.probability) w.probability = round3(*r.probability);
    out.push_back(std::move(w));
  }
  return out;
}

// The optional duration is in seconds and serves only to judge whether the file's times are in
// milliseconds.
std::vector<Word> load_words(const std::string& path, std::optional<double> duration) {
  if (!regular_file(path)) throw EditError("transcript not found: " + path, 2);
  const std::string ext = vove::lower(vevazizov::master::splitext(path).second);
  const std::string text = vove::read_text(path, true, false);
  if (ext == ".srt" || ext == ".vtt") return words_from_subtitles(text);
  Val root;
  try {
    root = vove::loads(text);
  } catch (const vove::PyErr& e) {
    // Only a JSON syntax error is reworded with the path; other runtime errors are rethrown as
    // they are.
    if (e.type.find("JSONDecodeError") == std::string::npos) throw;
    throw EditError(path + " is not valid JSON: " + e.what(), 2);
  }
  std::vector<Val> items = find_word_list(root);
  std::vector<RawWord> raws;
  double max_end = 0;
  bool all_whole = true;
  for (const Val& item : items) {
    if (!item.is_dict()) continue;
    const Val type = vove::get(item, "type", Val());
    if (type.is_str() && (type.s == "audio_event" || type.s == "spacing")) continue;
    const Val text_v = first_of(item, TEXT_KEYS);
    std::optional<double> start, end;
    const Val off = vove::get(item, "offsets", Val());
    const bool from_offsets = off.is_dict();
    if (from_offsets) {
      auto from = num_of(vove::get(off, "from", Val())), to = num_of(vove::get(off, "to", Val()));
      // Offsets are in milliseconds and become seconds here. With no "to", the end equals the
      // start and clean_words later gives the word its minimum length.
      if (from) start = *from / 1000;
      if (to)
        end = *to / 1000;
      else if (from)
        end = *from / 1000;
    } else {
      start = num_of(first_of(item, START_KEYS));
      end = num_of(first_of(item, END_KEYS));
    }
    if (text_v.is_none() || !start) continue;
    if (!end) end = start;
    // Offsets are already converted, so a whole number among them must not count as a sign of
    // milliseconds in the test below.
    if (from_offsets)
      all_whole = false;
    else if (!(std::floor(*start) == *start && std::floor(*end) == *end))
      all_whole = false;
    std::optional<double> prob = num_of(first_of(item, PROB_KEYS));
    // Values outside 0 to 1, such as negative log probabilities, are dropped, but the word itself
    // is kept.
    if (prob && !(*prob >= 0 && *prob <= 1)) prob.reset();
    raws.push_back({text_v, *start, *end, prob});
    max_end = std::max(max_end, *end);
  }
  if (raws.empty()) throw EditError(path + " has no usable word timings", 2);
  // An end past 36000 would mean over ten hours in seconds, so it is read as milliseconds. Between
  // 1000 and 36000 every time must also be whole: a last end of 5400 becomes 5.4 s, while 5400.5
  // stays as it is.
  bool ms = max_end > 36000 || (max_end > 1000 && all_whole);
  // A known duration can settle unclear cases. With 10 s of media and a last end of 9500.5, the
  // end exceeds 20 and 9.5005 fits within 15, so the times are milliseconds.
  if (duration && *duration != 0 && !std::isnan(*duration) && max_end > 2 * *duration &&
      1.5 * *duration >= max_end / 1000)
    ms = true;
  if (ms)
    for (RawWord& r : raws) r.start /= 1000, r.end /= 1000;
  return clean_words(std::move(raws));
}

// The keys written here also appear in the lists that load_words searches, so a saved file can be
// read back.
Val words_val(const std::vector<Word>& words, bool typed) {
  Val list = Val::list();
  for (const Word& w : words) {
    Val o = Val::dict();
    o.d->set("text", Val(w.text));
    o.d->set("start", Val(round3(w.start)));
    o.d->set("end", Val(round3(w.end)));
    if (typed) o.d->set("type", Val("word"));
    if (w.probability) o.d->set("prob", Val(round3(*w.probability)));
    list.l->push_back(o);
  }
  return list;
}

Val save_words(const std::string& path, const std::vector<Word>& words, const std::string& source,
               const std::string& engine, const std::string& language, const Val& extra) {
  Val doc = Val::dict();
  vove::Dict& d = *doc.d;
  std::vector<std::string> texts;
  for (const Word& w : words) texts.push_back(w.text);
  d.set("version", Val(1));
  d.set("kind", Val("words"));
  d.set("text", Val(vove::join(texts, " ")));
  d.set("language_code", Val(language.empty() ? "en" : language));
  d.set("engine", Val(engine.empty() ? "unknown" : engine));
  if (!source.empty() && regular_file(source)) {
    struct stat st;
    Val src = Val::dict();
    src.d->set("path", Val(abspath(source)));
    // The file may vanish after the check above, so a failed stat records zeros instead of failing
    // the save.
    const bool ok = stat(source.c_str(), &st) == 0;
    src.d->set("size", Val(int64_t(ok ? st.st_size : 0)));
    src.d->set("mtime", Val(ok ? round3(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9) : 0.0));
    d.set("source", src);
  }
  if (extra.is_dict())
    for (const auto& [k, v] : extra.d->items) d.set(k, v);
  d.set("words", words_val(words, true));
  write_json(path, doc);
  return doc;
}

void write_json(const std::string& path, const Val& value) {
  const std::string a = abspath(path);
  const size_t sep = a.find_last_of("/\\");
  // The temporary file goes in the target's own folder, because a rename cannot cross file
  // systems. A target directly under the root keeps "/" as its folder.
  const std::string folder = sep == std::string::npos ? "" : sep == 0 ? "/" : a.substr(0, sep);
  if (!folder.empty()) vove::makedirs(folder);
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = true;
  // The text is complete before any file is created, so a failure while building it leaves nothing
  // behind.
  const std::string text = vove::dumps(value, o) + "\n";
  // The temporary file is created exclusively (never an existing file or a
  // planted link), written and synced in full, and only then renamed over the
  // target: a short write or full disk leaves the old file whole.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const uint64_t ns = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    tmp = vove::path_join(folder, ".tmp-" + std::to_string(ns % 1000000007ULL) + "-" +
                                      std::to_string(g_json_counter.fetch_add(1)) + ".json");
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Only a name that is already taken leads to another try, up to 100; any other error is thrown
    // at once.
    if (fd < 0 && errno != EEXIST) throw vove::OSError(errno, tmp);
  }
  if (fd < 0) throw vove::OSError(EEXIST, tmp);
  size_t done = 0;
  // write may accept only part of the data, so done tracks the position and the loop continues
  // from there. An interrupted call is simply repeated.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before the cleanup, whose close and unlink may overwrite it. A return of
      // zero sets no errno, so it is reported as a full disk.
      const int e = n < 0 ? errno : ENOSPC;
      oserr_cleanup(tmp, fd);
      throw vove::OSError(e, path);
    }
    done += size_t(n);
  }
  // EINVAL is tolerated because it means that the file does not support syncing, not that data was
  // lost.
  if (fsync(fd) != 0 && errno != EINVAL) {
    const int e = errno;
    oserr_cleanup(tmp, fd);
    throw vove::OSError(e, path);
  }
  // close can report a late write error. The descriptor must not be closed a second time, so this
  // path only removes the file.
  if (close(fd) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    throw vove::OSError(e, path);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    throw vove::OSError(e, path);
  }
}

std::string fmt_time(double t) {
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
  // negative times.
  if (!(t > 0)) t = 0;
  if (t > 1e12) t = 1e12;  // a damaged words file's 1e300 or inf stays printable
  const double s = std::fmod(t, 60.0);
  // t - s is a multiple of 60 up to floating-point error, and the ceil of the value less 0.5
  // rounds to the nearest whole minute. 65.2 gives s = 5.2 and m = 1, printed as "1:05.20".
  const double m = std::ceil((t - s) / 60.0 - 0.5);
  return std::to_string(int64_t(m)) + ":" + zpad(vove::fmt_f(s, 2), 5);
}

// A given extension must bring its own dot: "clip.mp4" with "-words" and ".json" gives
// "clip-words.json". Without one, the original extension is kept.
std::string default_output(const std::string& path, const std::string& suffix,
                           const std::optional<std::string>& extension) {
  auto [root, ext] = vevazizov::master::splitext(path);
  return root + suffix + (extension ? *extension : ext);
}

std::vector<std::string> phrase_lines(const std::vector<Word>& words, double max_gap, uint64_t max_words) {
  std::vector<std::string> out;
  // Holds pointers into the caller's vector, which stays unchanged while the lines are built.
  std::vector<const Word*> line;
  auto close_line = [&] {
    if (line.empty()) return;
    std::vector<std::string> texts;
    for (const Word* w : line) texts.push_back(w->text);
    // Times are zero-padded to seven characters, so 3.2 prints as 0003.20 and the columns line up.
    out.push_back("[" + zpad(vove::fmt_f(line.front()->start, 2), 7) + "-" + zpad(vove::fmt_f(line.back()->end, 2), 7) +
                  "] " + vove::join(texts, " "));
    line.clear();
  };
  for (const Word& w : words) {
    if (!line.empty()) {
      const Word& last = *line.back();
      const double gap = w.start - last.end;
      // An empty text counts as a sentence end, which also keeps cps.back() from being called on
      // an empty list.
      bool sentence = last.text.empty();
      if (!sentence) {
        const std::vector<std::string> cps = vove::cps(last.text);
        const std::string& c = cps.back();
        sentence = c == "." || c == "!" || c == "?";
      }
      // The decision falls before the new word is added, so that word opens the next line. A
      // sentence end closes the line only once it has eight words, which keeps short sentences
      // together.
      if (gap >= max_gap || line.size() >= max_words || (sentence && line.size() >= 8)) close_line();
    }
    line.push_back(&w);
  }
  // Writes out the last line, which no following word has closed; close_line does nothing if there
  // were no words.
  close_line();
  return out;
}

}  // namespace vevazizov::master_mk
