// Random patterns and texts for the regular-expression tests.
//
// In Python mode the patterns stay inside the common ground of this engine and
// python3's re: no quantifier on an item that can match empty (the engines
// part ways on what an empty iteration leaves in its groups), no reference to
// a group that is still open, no class before a hyphen in a set, no possessive
// or atomic forms, group names that are identifiers. Without it, every form
// this engine accepts may appear.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zt_re {

inline std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

struct Piece {
  std::string text;
  bool nullable = false;
  int width = 0;  // -1: varies
  bool quantifiable = true;
};

struct Gen {
  std::mt19937_64 rng;
  bool python = true;
  int groups = 0;
  std::vector<int> closed;
  std::vector<std::string> closed_names;
  int depth = 0;

  explicit Gen(std::uint64_t seed) : rng(seed) {}
  int below(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

  std::string lit_char() {
    static const char* const lits[] = {"a", "b", "c", "A", "B", "1", "_", " ", "\xC3\xA9", "\xC3\x89",
                                       "\\.", "\\-", "\\n", "\\x41", "\\u00e9", "\xC5\xBF", "k", "s"};
    return lits[below(static_cast<int>(std::size(lits)))];
  }

  std::string set_member() {
    static const char* const m[] = {"a", "b", "c", "A", "Z", "1", "_", " ", "\xC3\xA9", "a-c", "A-C", "0-9",
                                    "\\d", "\\w", "\\s", "\\W", "\\n", "-", ".", "k", "s-t", "\\x00-\\x1f"};
    return m[below(static_cast<int>(std::size(m)))];
  }

  Piece single() {
    switch (below(8)) {
      case 0: return {".", false, 1};
      case 1: {
        static const char* const cl[] = {"\\d", "\\w", "\\s", "\\D", "\\W", "\\S"};
        return {cl[below(6)], false, 1};
      }
      case 2:
      case 3: {
        std::string s = "[";
        if (below(4) == 0) s += "^";
        int k = 1 + below(3);
        // Python refuses a class before "-" ("[\\d-z]"); this engine reads the
        // hyphen as a member there.
        bool after_class = false;
        for (int i = 0; i < k; ++i) {
          std::string m = set_member();
          while (python && after_class && m[0] == '-') m = set_member();
          after_class = m.size() == 2 && m[0] == '\\' && m[1] != 'n';
          s += m;
        }
        return {s + "]", false, 1};
      }
      default:
        return {lit_char(), false, 1};
    }
  }

  Piece fixed_seq(int w) {
    Piece p{"", w == 0, w};
    for (int i = 0; i < w; ++i) p.text += single().text;
    return p;
  }

  Piece item() {
    int pick = below(depth >= 3 ? 10 : 18);
    if (pick < 10) return single();
    switch (pick) {
      case 10: {
        static const char* const an[] = {"^", "$", "\\b", "\\B", "\\A", "\\Z"};
        return {an[below(6)], true, 0, false};
      }
      case 11:
      case 12:
      case 13: {
        ++depth;
        int kind = below(4);
        std::string open;
        int num = 0;
        std::string name;
        if (kind <= 1) {
          num = ++groups;
          open = "(";
        } else if (kind == 2) {
          open = "(?:";
        } else {
          num = ++groups;
          name = "g" + std::to_string(num);
          open = "(?P<" + name + ">";
        }
        if (below(6) == 0 && kind == 2) {
          static const char* const scoped[] = {"(?i:", "(?s:", "(?-i:", "(?m:", "(?a:"};
          open = scoped[below(python ? 1 : 5)];
        }
        Piece body = alt();
        --depth;
        if (num) {
          closed.push_back(num);
          if (!name.empty()) closed_names.push_back(name);
        }
        return {open + body.text + ")", body.nullable, body.width};
      }
      case 14:
        // A reference to a group that may still be open.
        if (!python && groups > 0 && below(2) == 0)
          return {"\\" + std::to_string(1 + below(std::min(groups, 9))), true, -1, true};
        if (!closed.empty()) {
          if (!closed_names.empty() && below(3) == 0)
            return {"(?P=" + closed_names[below(static_cast<int>(closed_names.size()))] + ")", true, -1, false};
          int g = closed[below(static_cast<int>(closed.size()))];
          if (g < 10) return {"\\" + std::to_string(g), true, -1, false};
        }
        return single();
      case 15: {
        ++depth;
        Piece body = alt();
        --depth;
        return {std::string(below(2) ? "(?=" : "(?!") + body.text + ")", true, 0, !python};
      }
      case 16: {
        // Look-behind: branches of one fixed width, captures allowed.
        int w = below(3);
        int k = 1 + below(2);
        std::string s = below(2) ? "(?<=" : "(?<!";
        for (int i = 0; i < k; ++i) {
          if (i) s += "|";
          Piece f = fixed_seq(w);
          if (w > 0 && below(3) == 0) {
            ++groups;  // not referable: a reference inside would not be fixed width
            s += "(" + f.text + ")";
          } else {
            s += f.text;
          }
        }
        return {s + ")", true, 0, false};
      }
      default:
        return single();
    }
  }

  // A quantifier and its bounds (max -1 = unbounded).
  std::string quantifier(int* min, int* max) {
    struct Q { const char* text; int min, max; };
    static const Q q[] = {{"*", 0, -1},    {"+", 1, -1},    {"?", 0, 1},     {"{2}", 2, 2},  {"{1,3}", 1, 3},
                          {"{,2}", 0, 2},  {"{2,}", 2, -1}, {"{0,1}", 0, 1}, {"{3}", 3, 3}};
    const Q& c = q[below(static_cast<int>(std::size(q)))];
    *min = c.min;
    *max = c.max;
    return std::string(c.text) + (below(3) == 0 ? "?" : "");
  }

  Piece seq(int n) {
    Piece out{"", true, 0};
    for (int i = 0; i < n; ++i) {
      Piece p = item();
      if (p.quantifiable && (!python || !p.nullable) && below(3) == 0) {
        int lo, hi;
        p.text += quantifier(&lo, &hi);
        p.width = (lo == hi && p.width >= 0) ? p.width * lo : -1;
        p.nullable = lo == 0;
      }
      out.text += p.text;
      out.nullable = out.nullable && p.nullable;
      out.width = (out.width < 0 || p.width < 0) ? -1 : out.width + p.width;
    }
    return out;
  }

  int seq_length() { return below(8) == 0 ? 0 : 1 + below(4); }

  Piece alt() {
    Piece out = seq(seq_length());
    int extra = below(4) == 0 ? 1 + below(2) : 0;
    for (int i = 0; i < extra; ++i) {
      Piece b = seq(seq_length());
      out.text += "|" + b.text;
      out.nullable = out.nullable || b.nullable;
      if (b.width != out.width) out.width = -1;
    }
    return out;
  }

  std::string pattern() {
    groups = 0;
    closed.clear();
    closed_names.clear();
    depth = 0;
    std::string p = seq(2 + below(5)).text;
    if (below(5) == 0) p += "|" + seq(1 + below(3)).text;
    return p;
  }

  // A long alternation, as a list of words or phrases is: n short branches,
  // each drawn again until ok(branch, groups before it) holds.
  template <typename Ok>
  std::string many_branches(int n, Ok&& ok) {
    groups = 0;
    closed.clear();
    closed_names.clear();
    depth = 0;
    std::string p;
    for (int i = 0; i < n; ++i) {
      const int groups_before = groups;
      const std::size_t closed_before = closed.size(), names_before = closed_names.size();
      for (;;) {
        std::string b = seq(1 + below(3)).text;
        if (ok(b, groups_before)) {
          p += (i ? "|" : "") + b;
          break;
        }
        groups = groups_before;
        closed.resize(closed_before);
        closed_names.resize(names_before);
      }
    }
    return p;
  }

  std::string text() {
    static const char* const chars[] = {"a", "b", "c", "a", "b", "A", "B", "1", "2", "_", " ", "\n", ".", "-",
                                        "\xC3\xA9", "\xC3\x89", "\xC5\xBF", "\xE2\x84\xAA", "k", "s", "S"};
    int n = below(5) == 0 ? below(3) : below(16);
    std::string s;
    for (int i = 0; i < n; ++i) s += chars[below(static_cast<int>(std::size(chars)))];
    return s;
  }
};

}  // namespace zt_re
