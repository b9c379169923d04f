// The report scrubber. Each rule is a scanner written by hand for its one
// fixed pattern: it finds the same leftmost, greedy matches the pattern would,
// but walks the text a bounded number of times, never recursing, so a 10 MB
// run of letters costs a few milliseconds instead of a stack overflow.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/quality/quality.h"

namespace {

bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// [-_A-Za-z0-9]
bool is_tok(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_'; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Whether text at i starts with word, ASCII case ignored.
bool starts_icase(std::string_view text, size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lower(text[i + k]) != lower(word[k])) return false;
  return true;
}

// The end of the run of characters of a class from i. A template, so the
// class test is inlined: this loop is where the scrubber spends its time.
template <typename Class>
size_t run_end(std::string_view t, size_t i, Class cls) {
  while (i < t.size() && cls(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

// Every rule writes its result into `out` and swaps it with the text, so the
// two buffers of one scrub take turns and a 10 MB report is never copied
// into fresh memory nine times over.
void begin_output(std::string& out, size_t size) {
  out.clear();
  out.reserve(size);
}

// ---------------------------------------------------------------- added rules

// "-----BEGIN <words> PRIVATE KEY-----" through the matching END line. A
// block whose END line is missing (a report cut inside the key) is redacted
// to the end of the text: half a key is still a secret.
bool key_marker(std::string_view t, size_t i, const char* head, size_t& end) {
  const size_t hl = strlen(head);
  if (t.compare(i, hl, head) != 0) return false;
  size_t j = i + hl;
  while (j < t.size() && ((t[j] >= 'A' && t[j] <= 'Z') || t[j] == ' ')) ++j;
  // [A-Z ]* then "PRIVATE KEY-----": the words end with "PRIVATE KEY".
  if (t.compare(j, 5, "-----") != 0) return false;
  if (j - (i + hl) < 11 || t.compare(j - 11, 11, "PRIVATE KEY") != 0) return false;
  end = j + 5;
  return true;
}

void rule_private_keys(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, i = 0;
  bool any = false;
  while ((i = t.find("-----BEGIN ", i)) != std::string_view::npos) {
    size_t head_end = 0;
    if (!key_marker(t, i, "-----BEGIN ", head_end)) {
      ++i;
      continue;
    }
    size_t j = head_end, stop = t.size();
    while ((j = t.find("-----END ", j)) != std::string_view::npos) {
      size_t e = 0;
      if (key_marker(t, j, "-----END ", e)) {
        stop = e;
        break;
      }
      ++j;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, i - from));
    out += "[redacted-key]";
    from = i = stop;
    if (stop == t.size()) break;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

// "://user:password@" -> "://[redacted]@".
void rule_url_userinfo(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, i = 0;
  bool any = false;
  while ((i = t.find("://", i)) != std::string_view::npos) {
    size_t u = i + 3;
    size_t j = u;
    while (j < t.size() && t[j] != '/' && t[j] != ':' && t[j] != '@' && !is_space(t[j])) ++j;
    if (j == u || j >= t.size() || t[j] != ':') {
      i = u;
      continue;
    }
    size_t p = j + 1, k = p;
    while (k < t.size() && t[k] != '/' && t[k] != '@' && !is_space(t[k])) ++k;
    if (k == p || k >= t.size() || t[k] != '@') {
      i = u;
      continue;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, i - from));
    out += "://[redacted]@";
    from = i = k + 1;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

// ---------------------------------------------------------------- the seven rules

// eyJ[-_A-Za-z0-9]{10,}\.[-_A-Za-z0-9]{10,}\.[-_A-Za-z0-9]{10,}
void rule_jwt(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, i = 0;
  bool any = false;
  while ((i = t.find("eyJ", i)) != std::string_view::npos) {
    const size_t r1 = run_end(t, i + 3, is_tok);
    bool ok = r1 - (i + 3) >= 10 && r1 < t.size() && t[r1] == '.';
    size_t r2 = 0, r3 = 0;
    if (ok) {
      r2 = run_end(t, r1 + 1, is_tok);
      ok = r2 - (r1 + 1) >= 10 && r2 < t.size() && t[r2] == '.';
    }
    if (ok) {
      r3 = run_end(t, r2 + 1, is_tok);
      ok = r3 - (r2 + 1) >= 10;
    }
    if (!ok) {
      // Every later "eyJ" inside the same run ends its first part at the same
      // place with fewer characters, so it fails the same way.
      i = r1 > i + 3 ? r1 : i + 1;
      continue;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, i - from));
    out += "[redacted-token]";
    from = i = r3;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

// The vendors' published key prefixes: model providers (secret, public,
// restricted), the hosted back end (secret, publishable), code hosting
// (personal, OAuth, user-to-server, server-to-server, refresh, fine-grained
// personal), chat workspace tokens (one letter varies), a cloud API key,
// the model hub, three inference providers and a model router.
const char* const kKeyPrefixes[] = {"sk",  "pk",  "rk",  "sb_secret", "sb_publishable", "ghp", "gho",
                                    "ghu", "ghs", "ghr", "github_pat", "xox?",           "dop", "hf",
                                    "gsk", "r8",  "pplx", "sk-or"};

bool prefix_at(std::string_view t, size_t i, const char* p) {
  size_t k = 0;
  for (; p[k]; ++k) {
    if (i + k >= t.size()) return false;
    const char c = t[i + k];
    if (p[k] == '?') {
      if (!strchr("baprs", c)) return false;
    } else if (c != p[k]) {
      return false;
    }
  }
  return true;
}

// prefix, [-_], then [-_A-Za-z0-9]{10,}. Prefix, separator and value are all
// of the token class, so any match runs to the end of the class run it
// starts in; the run's end is found once per run.
void rule_keys(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, run_to = 0;
  bool any = false;
  static const auto first = [] {
    std::array<bool, 256> f{};
    for (const char* p : kKeyPrefixes) f[static_cast<unsigned char>(p[0])] = true;
    return f;
  }();
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = t[i];
    if (!first[c]) continue;
    if (i >= run_to) run_to = run_end(t, i, is_tok);
    bool hit = false;
    for (const char* p : kKeyPrefixes) {
      if (p[0] != static_cast<char>(c) || !prefix_at(t, i, p)) continue;
      const size_t sep = i + strlen(p);
      if (sep < run_to && (t[sep] == '-' || t[sep] == '_') && run_to - (sep + 1) >= 10) {
        hit = true;
        break;
      }
    }
    if (!hit) continue;
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, i - from));
    out += "[redacted-key]";
    from = run_to;
    i = run_to - 1;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

bool is_sep(unsigned char c) { return c == '"' || c == '\'' || c == ':' || c == '=' || is_space(c); }
bool is_val(unsigned char c) { return !(is_space(c) || c == '"' || c == '\'' || c == ',' || c == ';'); }

// (authorization|bearer|api[-_ ]?key|token|password|secret)(["'\s:=]+)
// (bearer\s+|basic\s+)?[^\s"',;]{6,}, case ignored -> "$1$2[redacted]".
// The separators may give back characters to the value, as the backtracking
// pattern would: the value then begins at a ":" or "=" among them and runs to
// the next blank or quote, so "token:====== x" keeps "token:" and redacts
// the six "=".
// A blank or quote given back starts no value, and a value tried from one
// place reads at most six characters before it is long enough, so the work
// stays linear in the separators.
void rule_bearer(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0;
  bool any = false;
  size_t i = 0;
  while (i < t.size()) {
    const unsigned char c = lower(t[i]);
    if (c != 'a' && c != 'b' && c != 't' && c != 'p' && c != 's') {
      ++i;
      continue;
    }
    // The keyword alternatives in order; "api" has its optional separator.
    size_t kw_ends[3];
    int n_kw = 0;
    if (starts_icase(t, i, "authorization")) kw_ends[n_kw++] = i + 13;
    else if (starts_icase(t, i, "bearer")) kw_ends[n_kw++] = i + 6;
    else if (starts_icase(t, i, "api")) {
      const size_t a = i + 3;
      if (a < t.size() && (t[a] == '-' || t[a] == '_' || t[a] == ' ') && starts_icase(t, a + 1, "key"))
        kw_ends[n_kw++] = a + 4;
      if (starts_icase(t, a, "key")) kw_ends[n_kw++] = a + 3;
    } else if (starts_icase(t, i, "token")) kw_ends[n_kw++] = i + 5;
    else if (starts_icase(t, i, "password")) kw_ends[n_kw++] = i + 8;
    else if (starts_icase(t, i, "secret")) kw_ends[n_kw++] = i + 6;
    size_t m_sep_from = 0, m_sep_to = 0, m_end = 0;
    bool hit = false;
    for (int k = 0; k < n_kw && !hit; ++k) {
      const size_t q = kw_ends[k];
      const size_t g = run_end(t, q, is_sep);
      for (size_t e = g; e > q && !hit; --e) {
        if (e < g && !is_val(static_cast<unsigned char>(t[e]))) continue;
        if (e == g) {
          // With the scheme word first, then without it.
          for (const char* scheme : {"bearer", "basic"}) {
            if (!starts_icase(t, e, scheme)) continue;
            const size_t w = e + strlen(scheme);
            const size_t ws = run_end(t, w, is_space);
            if (ws == w) continue;
            const size_t v = run_end(t, ws, is_val);
            if (v - ws >= 6) {
              hit = true;
              m_end = v;
            }
            break;
          }
        }
        if (!hit) {
          const size_t v = run_end(t, e, is_val);
          if (v - e >= 6) {
            hit = true;
            m_end = v;
          }
        }
        if (hit) {
          m_sep_from = q;
          m_sep_to = e;
        }
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, m_sep_to - from));  // text before, keyword and separators
    (void)m_sep_from;
    out += "[redacted]";
    from = i = m_end;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

// [A-Za-z0-9_\-]{40,}
void rule_longtok(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0;
  bool any = false;
  for (size_t i = 0; i < t.size();) {
    if (!is_tok(t[i])) {
      ++i;
      continue;
    }
    const size_t e = run_end(t, i, is_tok);
    if (e - i >= 40) {
      if (!any) begin_output(out, s.size());
    any = true;
      out.append(t.substr(from, i - from));
      out += "[redacted]";
      from = e;
    }
    i = e;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

bool is_local(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool is_domain(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '-'; }
bool is_alpha_c(unsigned char c) { return is_alpha(c); }

// [A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}
void rule_email(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, i = 0;
  bool any = false;
  while ((i = t.find('@', i)) != std::string_view::npos) {
    size_t start = i;
    while (start > from && is_local(t[start - 1])) --start;
    const size_t d_end = run_end(t, i + 1, is_domain);
    size_t m_end = 0;
    if (start < i) {
      // The greedy domain part backs off to the last dot that still leaves
      // at least one character before it and two letters after it.
      for (size_t k = d_end; k > i + 2; --k) {
        const size_t dot = k - 1;
        if (t[dot] != '.') continue;
        const size_t l = run_end(t, dot + 1, is_alpha_c);
        if (l - (dot + 1) >= 2) {
          m_end = l;
          break;
        }
      }
    }
    if (!m_end) {
      ++i;
      continue;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, start - from));
    out += "[email]";
    from = i = m_end;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

bool is_user(unsigned char c) { return c != '/' && c != '"' && c != '\'' && !is_space(c); }
bool is_win_user(unsigned char c) { return c != '\\' && c != '"' && c != '\'' && !is_space(c); }

// /(home|Users)/[^/\s"']+ -> "~"
void rule_home_nix(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, i = 0;
  bool any = false;
  while ((i = t.find('/', i)) != std::string_view::npos) {
    size_t u = 0;
    if (t.compare(i, 6, "/home/") == 0) u = i + 6;
    else if (t.compare(i, 7, "/Users/") == 0) u = i + 7;
    const size_t e = u ? run_end(t, u, is_user) : 0;
    if (!u || e == u) {
      ++i;
      continue;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, i - from));
    out += "~";
    from = i = e;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

// [A-Za-z]:\\(Users|Documents and Settings)\\[^\\\s"']+, case ignored -> "~"
void rule_home_win(std::string& s, std::string& out) {
  std::string_view t(s);
  size_t from = 0, i = 0;
  bool any = false;
  while ((i = t.find(":\\", i)) != std::string_view::npos) {
    if (i == 0 || i - 1 < from || !is_alpha(t[i - 1])) {
      ++i;
      continue;
    }
    size_t u = 0;
    if (starts_icase(t, i + 2, "users\\")) u = i + 8;
    else if (starts_icase(t, i + 2, "documents and settings\\")) u = i + 25;
    const size_t e = u ? run_end(t, u, is_win_user) : 0;
    if (!u || e == u) {
      ++i;
      continue;
    }
    if (!any) begin_output(out, s.size());
    any = true;
    out.append(t.substr(from, i - 1 - from));
    out += "~";
    from = i = e;
  }
  if (!any) return;
  out.append(t.substr(from));
  s.swap(out);
}

}  // namespace

std::string scrub_report(std::string text) {
  if (text.empty()) return text;
  // Each rule rewrites the text only when it found something.
  std::string out;
  rule_private_keys(text, out);
  rule_url_userinfo(text, out);
  rule_jwt(text, out);
  rule_keys(text, out);
  rule_bearer(text, out);
  rule_longtok(text, out);
  rule_email(text, out);
  rule_home_nix(text, out);
  rule_home_win(text, out);
  return text;
}

bool reports_disabled() {
  const char* v = getenv("ZOLVA_REPORTS");
  return v && (strcmp(v, "off") == 0 || strcmp(v, "0") == 0);
}
