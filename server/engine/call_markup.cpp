// Tool calls written as <tool_call> markup: JSON inside the tag, key and
// value tags, or a function call such as read_file(path="x"). The blocks are
// cut out of the reply before its fences are read.
//
// A whole file written as one function call is a realistic 1 MB block, so
// the name-and-arguments split and the keyword rewrites are hand-written
// scanners: a backtracking engine recursing once per byte would overflow the
// run thread's stack on such a block and take the server down with it.
#include <cstring>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace eng {

namespace {

constexpr std::string_view kOpen = "<tool_call>";
constexpr std::string_view kClose = "</tool_call>";
constexpr std::string_view kKeyOpen = "<arg_key>";
constexpr std::string_view kKeyClose = "</arg_key>";
constexpr std::string_view kValOpen = "<arg_value>";
constexpr std::string_view kValClose = "</arg_value>";

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool word(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

Call bad_call(const std::string& raw, bool cut) {
  Call c;
  c["tool"] = Json("_bad");
  c["raw"] = Json(clip_text(raw, 600));
  c["cut"] = Json(cut);
  return c;
}

// The whole content as a name followed by an argument text that opens with
// "{" or "(" and closes with "}" or ")", blanks allowed around both.
bool split_name_args(std::string_view s, std::string& name, std::string& args) {
  size_t i = 0, n = s.size();
  while (i < n && space(s[i])) ++i;
  if (i >= n || !ident_start(s[i])) return false;
  size_t name_at = i++;
  while (i < n && (word(s[i]) || s[i] == '-')) ++i;
  size_t name_end = i;
  while (i < n && space(s[i])) ++i;
  if (i >= n || (s[i] != '{' && s[i] != '(')) return false;
  size_t e = n;
  while (e > i && space(s[e - 1])) --e;
  if (e < i + 2 || (s[e - 1] != '}' && s[e - 1] != ')')) return false;
  name.assign(s.substr(name_at, name_end - name_at));
  args.assign(s.substr(i, e - i));
  return true;
}

// Quotes bare keys after "{" or ",": with `equals` the keyword form
// `key =` becomes `"key":`; without it `key:` or `key":` becomes `"key":`.
// Text inside double-quoted strings is left alone, so a value such as
// "a, b=c" reaches the JSON reader as written.
std::string quote_keys(const std::string& text, bool equals) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t n = text.size();
  bool in_str = false, esc = false;
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      in_str = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '{' || c == ',') {
      size_t j = i + 1;
      while (j < n && space(text[j])) ++j;
      if (j < n && ident_start(text[j])) {
        size_t k = j + 1;
        while (k < n && word(text[k])) ++k;
        size_t m = k;
        if (!equals && m < n && text[m] == '"') ++m;
        while (m < n && space(text[m])) ++m;
        if (m < n && text[m] == (equals ? '=' : ':')) {
          out.append(text, i, j - i);
          out.push_back('"');
          out.append(text, j, k - j);
          out += "\":";
          i = m + 1;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

void read_key_values(std::string_view content, bool cut, std::vector<Call>& calls) {
  Call call;
  size_t first = content.find(kKeyOpen);
  call["tool"] = Json(trim(std::string(content.substr(0, first))));
  bool value_cut = false;
  size_t p = 0;
  for (;;) {
    size_t k = content.find(kKeyOpen, p);
    if (k == std::string_view::npos) break;
    size_t ke = content.find(kKeyClose, k + kKeyOpen.size());
    if (ke == std::string_view::npos) break;
    std::string key = trim(std::string(content.substr(k + kKeyOpen.size(), ke - k - kKeyOpen.size())));
    size_t v = content.find(kValOpen, ke + kKeyClose.size());
    if (v == std::string_view::npos) break;
    size_t ve = content.find(kValClose, v + kValOpen.size());
    if (ve == std::string_view::npos) {
      value_cut = true;
      break;
    }
    call[key] = Json(std::string(content.substr(v + kValOpen.size(), ve - v - kValOpen.size())));
    p = ve + kValClose.size();
  }
  if (cut || value_cut) {
    calls.push_back(bad_call(std::string(content), true));
    return;
  }
  calls.push_back(norm_call(Json(std::move(call))));
}

void read_block(std::string_view content, bool cut, std::vector<Call>& calls) {
  if (content.find(kKeyOpen) != std::string_view::npos) {
    read_key_values(content, cut, calls);
    return;
  }
  std::string text(content);
  std::string name, args;
  bool fn_form = split_name_args(text, name, args);
  // skill{"name": "pdf"} is the skill tool with a "name" argument: the JSON
  // reader, cutting to the braces, would take the argument for the tool.
  std::string plain = lower_copy(name);
  for (char& c : plain)
    if (c == '-') c = '_';
  bool known_fn = fn_form && builtin_tool(plain);
  if (!known_fn) {
    if (auto v = loose_json(text); v && v->is_object() && (v->get("name") || v->get("tool"))) {
      calls.push_back(norm_call(*v));
      return;
    }
  }
  if (fn_form) {
    if (args[0] == '(') {
      std::string braced;
      braced.reserve(args.size());
      braced.push_back('{');
      braced.append(args, 1, args.size() - 2);
      braced.push_back('}');
      args = quote_keys(braced, true);
    }
    args = quote_keys(args, false);
    auto v = loose_json(args);
    if (v && v->is_object()) {
      Json call = *v;
      call["tool"] = Json(name);
      calls.push_back(norm_call(call));
    } else {
      calls.push_back(bad_call(text, false));
    }
    return;
  }
  if (!trim(text).empty()) calls.push_back(bad_call(text, cut));
}

}  // namespace

std::string take_xml_calls(std::string_view text, std::vector<Call>& calls) {
  std::string out;
  size_t pos = 0;
  // The next closing tag found so far: reused while the search start has not
  // passed it, so blocks that never close cost one scan in all, not one each.
  size_t close_from = 0, close_at = std::string_view::npos;
  bool close_known = false;
  for (;;) {
    size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(pos, open - pos));
    size_t cs = open + kOpen.size();
    if (!close_known || cs < close_from || (close_at != std::string_view::npos && cs > close_at)) {
      close_at = text.find(kClose, cs);
      close_from = cs;
      close_known = true;
    }
    size_t close = close_at;
    size_t next = text.find(kOpen, cs);
    std::string_view content;
    bool cut = false;
    if (next != std::string_view::npos && (close == std::string_view::npos || next < close)) {
      content = text.substr(cs, next - cs);
      pos = next;
    } else if (close != std::string_view::npos) {
      content = text.substr(cs, close - cs);
      pos = close + kClose.size();
    } else {
      content = text.substr(cs);
      cut = true;
      pos = text.size();
    }
    read_block(content, cut, calls);
  }
}

}  // namespace eng
