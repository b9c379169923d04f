// A model's reply read into the tool calls to run, the final-answer ("done")
// record and the prose around them. Fenced tool blocks, fenced JSON, fenced
// files with their path on the opening line, markup calls and, as a last
// resort, one bare call object in the prose are all accepted; what cannot be
// read becomes a "_bad" call that asks the model to resend.
//
// The live preview parses every partial reply again while the model writes,
// so the whole parse is a few forward passes over the text: the searches that
// a naive reading would repeat per fence (the end of the opening line, the
// string-aware closing fence) are remembered or bounded.
#include <algorithm>
#include <cstring>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace eng {

namespace {

constexpr std::string_view kFence = "```";

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool tool_kind(const std::string& l) {
  return l == "tool_call" || l == "json tool" || l == "tool" || l.compare(0, 5, "tool ") == 0;
}

bool json_kind(const std::string& l) { return tool_kind(l) || l == "json"; }

bool done_kind(const std::string& l) { return l == "done" || l.compare(0, 5, "done ") == 0; }

Call bad_call(const std::string& raw, bool cut) {
  Call c;
  c["tool"] = Json("_bad");
  c["raw"] = Json(clip_text(raw, 600));
  c["cut"] = Json(cut);
  return c;
}

// Whether the text holds "tool" followed by optional blanks and a colon.
bool has_tool_key(std::string_view body) {
  constexpr std::string_view key = "\"tool\"";
  size_t p = 0;
  while ((p = body.find(key, p)) != std::string_view::npos) {
    size_t j = p + key.size();
    while (j < body.size() && space(body[j])) ++j;
    if (j < body.size() && body[j] == ':') return true;
    p += 1;
  }
  return false;
}

bool ieq_at(std::string_view s, size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// The path of a file block's info string: "path", "file" or "filename",
// blanks, "=" or ":", blanks, an optional quote, then the path up to the
// next blank or quote. The first position where such a run starts wins.
std::optional<std::string> info_path(std::string_view info) {
  auto rest = [&](size_t j) -> std::optional<std::string> {
    while (j < info.size() && space(info[j])) ++j;
    if (j >= info.size() || (info[j] != '=' && info[j] != ':')) return std::nullopt;
    ++j;
    while (j < info.size() && space(info[j])) ++j;
    if (j < info.size() && (info[j] == '"' || info[j] == '\'')) ++j;
    size_t k = j;
    while (k < info.size() && !space(info[k]) && info[k] != '"' && info[k] != '\'') ++k;
    if (k == j) return std::nullopt;
    return std::string(info.substr(j, k - j));
  };
  for (size_t i = 0; i < info.size(); ++i) {
    std::optional<std::string> got;
    if (ieq_at(info, i, "path")) got = rest(i + 4);
    if (!got && ieq_at(info, i, "file")) {
      got = rest(i + 4);
      if (!got && ieq_at(info, i, "filename")) got = rest(i + 8);
    }
    if (got) return got;
  }
  return std::nullopt;
}

// The start of a bare call: "{", blanks, "tool", blanks, ":", blanks and a
// quoted name of lower-case letters and underscores.
bool tool_head(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i >= n || s[i] != '{') return false;
  ++i;
  while (i < n && space(s[i])) ++i;
  if (s.substr(i, 6) != "\"tool\"") return false;
  i += 6;
  while (i < n && space(s[i])) ++i;
  if (i >= n || s[i] != ':') return false;
  ++i;
  while (i < n && space(s[i])) ++i;
  if (i >= n || s[i] != '"') return false;
  size_t j = ++i;
  while (i < n && ((s[i] >= 'a' && s[i] <= 'z') || s[i] == '_')) ++i;
  return i > j && i < n && s[i] == '"';
}

struct FenceScan {
  std::string_view t;
  size_t nl_from = 0, nl_at = std::string_view::npos;  // first line feed at or after nl_from
  bool nl_known = false;
  size_t budget;  // bytes the string-aware fence search may still read

  explicit FenceScan(std::string_view text) : t(text), budget(4 * text.size() + 65536) {}

  size_t line_feed(size_t from) {
    if (!nl_known || from < nl_from || (nl_at != std::string_view::npos && from > nl_at)) {
      nl_at = t.find('\n', from);
      nl_from = from;
      nl_known = true;
    }
    return nl_at;
  }

  // The first fence at or after `from` outside a JSON string. A body whose
  // string never closes would make every such search read to the end of the
  // reply; past the budget the plain fence serves, as when none is found.
  size_t json_fence(size_t from) {
    bool in_str = false, esc = false;
    size_t n = t.size();
    for (size_t i = from; i < n; ++i) {
      if (budget == 0) return std::string_view::npos;
      --budget;
      char c = t[i];
      if (in_str) {
        if (esc) esc = false;
        else if (c == '\\') esc = true;
        else if (c == '"') in_str = false;
      } else if (c == '"') {
        in_str = true;
      } else if (c == '`' && i + 3 <= n && t.compare(i, 3, kFence) == 0) {
        return i;
      }
    }
    return std::string_view::npos;
  }
};

void read_tool_block(const std::string& body, bool cut, std::vector<Call>& calls) {
  std::string b = trim(body);
  if (b.size() >= 5 && lower_copy(b.substr(0, 5)) == "json\n") b.erase(0, 5);
  JsonArray items;
  auto v = loose_json(b);
  if (v && v->is_object()) {
    items.push_back(std::move(*v));
  } else if (v && v->is_array()) {
    for (const Json& e : v->as_array())
      if (e.is_object()) items.push_back(e);
  } else {
    auto spans = object_spans(b);
    if (spans.size() >= 2) {
      for (auto [s, e] : spans) {
        auto one = loose_json(b.substr(s, e - s));
        if (!one || !one->is_object()) {
          items.clear();
          break;
        }
        items.push_back(std::move(*one));
      }
    }
  }
  std::vector<Call> kept;
  for (const Json& item : items)
    if (item.get("tool") || item.get("name")) kept.push_back(norm_call(item));
  if (kept.empty() && !cut) {
    std::string raw = trim(body);
    for (const char* tail : {"}", "}}"}) {
      auto fixed = loose_json(raw + tail);
      if (fixed && fixed->is_object() && (fixed->get("tool") || fixed->get("name"))) {
        kept.push_back(norm_call(*fixed));
        break;
      }
    }
  }
  if (kept.empty()) {
    calls.push_back(bad_call(body, cut));
    return;
  }
  for (Call& c : kept) calls.push_back(std::move(c));
}

// At most two line feeds in a row, then trimmed; in place, since the prose
// of a long reply is most of the reply. Runs are found with memchr and the
// text moves only behind the first run that is cut.
void limit_line_feeds(std::string& s) {
  size_t n = s.size(), r = 0, w = 0;
  while (r < n) {
    const void* hit = memchr(s.data() + r, '\n', n - r);
    size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : n;
    size_t run_end = lf;
    while (run_end < n && s[run_end] == '\n') ++run_end;
    size_t keep_end = std::min(run_end, lf + 2);
    if (w != r) memmove(&s[w], &s[r], keep_end - r);
    w += keep_end - r;
    r = run_end;
  }
  while (w > 0 && space(s[w - 1])) --w;
  s.resize(w);
  size_t b = 0;
  while (b < s.size() && space(s[b])) ++b;
  s.erase(0, b);
}

}  // namespace

Parsed parse_reply(const std::string& reply) {
  Parsed p;
  // Most replies hold no reasoning and no markup: they are read in place
  // rather than copied twice.
  std::string_view t(reply);
  std::string stripped;
  TextMarks marks = text_marks(t);
  // A reply that opens with its one reasoning block is read from behind the
  // block, without a copy.
  if (marks.opens == 1 && marks.closes == 1 && !marks.control && t.compare(0, 7, "<think>") == 0) {
    t = t.substr(marks.first_close + 8);
    marks.think_open = marks.think_close = false;
    // A markup tag inside the block is gone with it; looking again costs a
    // search, taking the block's tag for a call would cost a wrong parse.
    marks.markup = marks.markup && t.find("<tool_call>") != std::string_view::npos;
  }
  if (marks.think_open || marks.think_close || marks.control) {
    stripped = strip_marked(t, marks);
    t = stripped;
  }
  std::string unmarked;
  if (marks.markup) {
    unmarked = take_xml_calls(t, p.calls);
    p.had_markup = unmarked.size() != t.size();
    t = unmarked;
    std::string().swap(stripped);
  }

  FenceScan scan(t);
  // Sized once, so a long reply's prose is not copied through every doubling.
  std::string prose;
  prose.reserve(t.size());
  size_t pos = 0, last_end = 0;
  while (pos + 3 <= t.size()) {
    size_t f = t.find(kFence, pos);
    if (f == std::string_view::npos) break;
    size_t nl = scan.line_feed(f + 3);
    if (nl == std::string_view::npos) break;
    std::string_view info = t.substr(f + 3, nl - f - 3);
    if (!info.empty() && info.find('`') != std::string_view::npos) {
      pos = f + 3;
      continue;
    }
    std::string info_trim = trim(std::string(info));
    std::string l = lower_copy(info_trim);
    size_t body_at = nl + 1;
    size_t close = t.find(kFence, body_at);
    if (json_kind(l)) {
      size_t aware = scan.json_fence(body_at);
      if (aware != std::string_view::npos) close = aware;
    }
    bool cut = close == std::string_view::npos;
    size_t body_end = cut ? t.size() : close;
    size_t block_end = cut ? t.size() : close + 3;
    std::string_view body = t.substr(body_at, body_end - body_at);
    prose.append(t.substr(last_end, f - last_end));
    last_end = pos = block_end;

    if (tool_kind(l)) {
      read_tool_block(std::string(body), cut, p.calls);
      continue;
    }
    if (done_kind(l)) {
      auto v = loose_json(std::string(body));
      if (v && v->is_object()) {
        p.done = std::move(*v);
      } else {
        JsonObject d;
        d["summary"] = Json(clip_text(trim(std::string(body)), 300));
        p.done = Json(std::move(d));
      }
      continue;
    }
    if (auto path = info_path(info_trim)) {
      std::string clean = clean_path(*path);
      Call c;
      if (cut) {
        c["tool"] = Json("_bad");
        c["raw"] = Json("file block for " + clean);
        c["cut"] = Json(true);
      } else {
        c["tool"] = Json("write_file");
        c["path"] = Json(clean);
        c["content"] = Json(std::string(body));
      }
      p.calls.push_back(std::move(c));
      continue;
    }
    size_t lead = 0;
    while (lead < body.size() && space(body[lead])) ++lead;
    if (lead == body.size()) continue;
    bool call_block = false;
    if ((l.empty() || l == "json") && has_tool_key(body)) call_block = true;
    if ((l == "bash" || l == "sh" || l == "shell" || l == "jsonc") && body[lead] == '{' && has_tool_key(body))
      call_block = true;
    if (call_block) {
      std::string text(body);
      auto v = loose_json(text);
      if (v && v->is_object() && v->get("tool")) p.calls.push_back(norm_call(*v));
      else p.calls.push_back(bad_call(text, cut));
      continue;
    }
    prose.append(t.substr(f, block_end - f));
  }
  prose.append(t.substr(last_end));

  if (p.calls.empty() && !p.done) {
    for (auto [s, e] : object_spans(t)) {
      std::string_view span = t.substr(s, e - s);
      if (!tool_head(span)) continue;
      auto v = loose_json(std::string(span));
      if (!v || !v->is_object() || !v->get("tool")) continue;
      p.calls.push_back(norm_call(*v));
      const void* hit = memmem(prose.data(), prose.size(), span.data(), span.size());
      if (hit) prose.erase(static_cast<const char*>(hit) - prose.data(), span.size());
      break;
    }
  }
  limit_line_feeds(prose);
  p.text = std::move(prose);
  return p;
}

}  // namespace eng
