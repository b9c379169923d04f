// Cleaning of model text and the lenient JSON readers that the reply parser,
// the call normaliser and the tools share. Model text can be megabytes long
// and is written by something we do not control, so every scan here is a
// single forward pass: no regular expressions, no erase-and-rescan loops.
#include <cstdio>
#include <cstring>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace eng {

namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

bool lower_eq(char c, char lower) {
  return c == lower || (lower >= 'a' && lower <= 'z' && c == lower - 'a' + 'A');
}

bool tok_name_byte(char c, bool colon_dash) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c == '_') return true;
  return colon_dash && (c == ':' || c == '-');
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the control token at text[i], or 0. The four forms, compared
// without regard to case: "]<]" name "[>[", "]~" letter "]", "<|" name "|>",
// and "[TOOL_CALLS]".
size_t control_token_at(std::string_view t, size_t i) {
  size_t n = t.size();
  char c = t[i];
  if (c == ']') {
    if (i + 2 < n && t[i + 1] == '<' && t[i + 2] == ']') {
      size_t j = i + 3;
      while (j < n && tok_name_byte(t[j], true)) ++j;
      if (j + 2 < n && t[j] == '[' && t[j + 1] == '>' && t[j + 2] == '[') return j + 3 - i;
      return 0;
    }
    if (i + 3 < n && t[i + 1] == '~' && letter(t[i + 2]) && t[i + 3] == ']') return 4;
    return 0;
  }
  if (c == '<') {
    if (i + 1 < n && t[i + 1] == '|') {
      size_t j = i + 2;
      while (j < n && tok_name_byte(t[j], false)) ++j;
      if (j > i + 2 && j + 1 < n && t[j] == '|' && t[j + 1] == '>') return j + 2 - i;
    }
    return 0;
  }
  if (c == '[') {
    static constexpr char kWord[] = "[tool_calls]";
    size_t len = sizeof(kWord) - 1;
    if (i + len > n) return 0;
    for (size_t k = 0; k < len; ++k)
      if (!lower_eq(t[i + k], kWord[k])) return 0;
    return len;
  }
  return 0;
}

std::string remove_control_tokens(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::string_view t(text);
  size_t i = 0;
  while (i < t.size()) {
    size_t len = control_token_at(t, i);
    if (len) {
      i += len;
    } else {
      out.push_back(t[i]);
      ++i;
    }
  }
  return out;
}

// Removes <think>...</think> blocks as if each removal were followed by a new
// search from the start of the text, in one pass: text before the first
// opening tag holds none, so only a tag straddling the seam of a removal can
// come earlier than the next one in the rest.
std::string remove_think_blocks(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t cur = 0;  // the rest of the text starts here
  for (;;) {
    size_t open_at_out = std::string::npos;  // an opening tag that starts in out
    size_t rest_from = cur;                  // where the tag's remainder ends in t
    // A tag never overlaps itself, so at most one split can match.
    for (size_t k = kThinkOpen.size() - 1; k >= 1; --k) {
      if (out.size() < k) continue;
      if (out.compare(out.size() - k, k, kThinkOpen.data(), k) != 0) continue;
      std::string_view tail = kThinkOpen.substr(k);
      if (t.substr(cur, tail.size()) == tail) {
        open_at_out = out.size() - k;
        rest_from = cur + tail.size();
      }
      break;
    }
    size_t open = std::string::npos;
    if (open_at_out == std::string::npos) {
      open = t.find(kThinkOpen, cur);
      if (open == std::string_view::npos) {
        out.append(t.substr(cur));
        return out;
      }
      out.append(t.substr(cur, open - cur));
      open_at_out = out.size();
      rest_from = open + kThinkOpen.size();
    }
    size_t close = t.find(kThinkClose, rest_from);
    out.resize(open_at_out);
    if (close == std::string_view::npos) return out;  // an unclosed block runs to the end
    cur = close + kThinkClose.size();
  }
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Raw tabs, line feeds and carriage returns inside strings, as models write
// multi-line file contents, made into escapes (a carriage return dropped).
std::string escape_raw_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool in_str = false, esc = false;
  for (char c : text) {
    if (in_str) {
      if (esc) {
        esc = false;
      } else if (c == '\\') {
        esc = true;
      } else if (c == '"') {
        in_str = false;
      } else if (c == '\t') {
        out += "\\t";
        continue;
      } else if (c == '\n') {
        out += "\\n";
        continue;
      } else if (c == '\r') {
        continue;
      }
    } else if (c == '"') {
      in_str = true;
    }
    out.push_back(c);
  }
  return out;
}

std::string drop_trailing_commas(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_str = false, esc = false;
  size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == ',') {
      size_t j = i + 1;
      while (j < n && (json_space(text[j]) || text[j] == '\v' || text[j] == '\f')) ++j;
      if (j < n && (text[j] == '}' || text[j] == ']')) continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string clip_text(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  return cut_utf8_copy(text, n) + "\xE2\x80\xA6";
}

TextMarks text_marks(std::string_view t) {
  // Three memchr streams, one per byte that can start a mark, visited in
  // order: a long reply is read about three times at memory speed instead of
  // once per mark with a comparison at every common letter.
  TextMarks m;
  const char* base = t.data();
  const char* end = base + t.size();
  auto next = [&](const char* from, char c) -> const char* {
    if (from >= end) return end;
    const void* hit = memchr(from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  auto at = [&](const char* p, std::string_view word) {
    return static_cast<size_t>(end - p) >= word.size() && memcmp(p, word.data(), word.size()) == 0;
  };
  const char* lt = next(base, '<');
  const char* rb = next(base, ']');
  const char* lb = next(base, '[');
  while (lt != end || rb != end || lb != end) {
    if (lt <= rb && lt <= lb) {
      if (at(lt, kThinkOpen)) {
        m.think_open = true;
        ++m.opens;
      } else if (at(lt, kThinkClose)) {
        if (!m.think_close) m.first_close = static_cast<size_t>(lt - base);
        m.think_close = true;
        ++m.closes;
      }
      else if (at(lt, "<|")) m.control = true;
      else if (at(lt, "<tool_call>")) m.markup = true;
      lt = next(lt + 1, '<');
    } else if (rb <= lb) {
      if (at(rb, "]<]") || at(rb, "]~")) m.control = true;
      rb = next(rb + 1, ']');
    } else {
      if (at(lb, "[TOOL_CALLS]")) m.control = true;
      lb = next(lb + 1, '[');
    }
  }
  return m;
}

std::string strip_reasoning(std::string text) { return strip_reasoning_view(text); }

std::string strip_reasoning_view(std::string_view input) {
  TextMarks m = text_marks(input);
  return strip_marked(input, m);
}

std::string strip_marked(std::string_view input, TextMarks& m) {
  std::string text;
  if (m.think_open) {
    text = remove_think_blocks(input);
    m = text_marks(text);  // what is left of the marks after the blocks went
  } else {
    text.assign(input);
  }
  if (m.think_close) {
    text.erase(0, text.find(kThinkClose) + kThinkClose.size());
    m = text_marks(text);
  }
  if (m.control) {
    text = remove_control_tokens(text);
    m.control = false;
    m.markup = text.find("<tool_call>") != std::string::npos;
  }
  return text;
}

std::optional<Json> try_parse(const std::string& text) {
  // Model text fails to parse far more often than it parses, and a failed
  // parse costs a thrown exception: texts whose first or last byte no JSON
  // value can have are refused without one.
  size_t b = 0, e = text.size();
  while (b < e && json_space(text[b])) ++b;
  while (e > b && json_space(text[e - 1])) --e;
  if (b == e) return std::nullopt;
  char first = text[b], last = text[e - 1];
  bool first_ok = first == '{' || first == '[' || first == '"' || first == '-' || (first >= '0' && first <= '9') ||
                  first == 't' || first == 'f' || first == 'n';
  bool last_ok = last == '}' || last == ']' || last == '"' || (last >= '0' && last <= '9') || last == 'e' ||
                 last == 'l';
  if (!first_ok || !last_ok) return std::nullopt;
  // Likewise a text whose strings or brackets do not close.
  std::string open;
  bool in_str = false, esc = false;
  for (size_t i = b; i < e; ++i) {
    char c = text[i];
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{' || c == '[') {
      open.push_back(c);
    } else if (c == '}' || c == ']') {
      if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return std::nullopt;
      open.pop_back();
    }
  }
  if (in_str || !open.empty()) return std::nullopt;
  return try_parse_json(text);
}

std::optional<Json> loose_json(const std::string& input) {
  std::string text = trim(input);
  if (text.size() >= 5 && lower_copy(text.substr(0, 5)) == "json\n") text.erase(0, 5);
  if (auto v = try_parse(text)) return v;
  // A repair that changed nothing cannot make the text read.
  std::string fixed = escape_raw_controls(text);
  if (fixed != text) {
    text.swap(fixed);
    if (auto v = try_parse(text)) return v;
  }
  fixed = drop_trailing_commas(text);
  if (fixed != text) {
    text.swap(fixed);
    if (auto v = try_parse(text)) return v;
  }
  size_t last = text.rfind('}');
  size_t first = text.find('{');
  if (first != std::string::npos && last != std::string::npos && first < last &&
      !(first == 0 && last + 1 == text.size()))
    return try_parse(text.substr(first, last + 1 - first));
  return std::nullopt;
}

std::vector<std::pair<size_t, size_t>> object_spans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t depth = 0, start = 0;
  bool in_str = false, esc = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') {
      in_str = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) spans.emplace_back(start, i + 1);
    }
  }
  return spans;
}

std::string sfield(const Call& call, const std::string& key) {
  auto it = call.find(key);
  if (it == call.end()) return "";
  const Json& v = it->second;
  if (v.is_string()) return v.as_string();
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_number()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v.as_number());
    return buf;
  }
  return "";
}

std::string raw_field(const Call& call, const std::string& key) {
  auto it = call.find(key);
  if (it == call.end() || !it->second.is_string()) return "";
  return it->second.as_string();
}

}  // namespace eng
