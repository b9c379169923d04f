// Outreach e-mail messages: the .eml writer with its Message-ID and
// quoted-printable body, the reader of drafts and replies, and address lists.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "runtime/base64.h"
#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Builds the text of one message and takes such text apart again. On the way out, build_eml
// rejects bad fields before writing, folds each header, picks a plain or quoted-printable body and
// turns line ends into CRLF last. On the way in, parse_eml stores header values still folded and
// the body still encoded; decoding happens later, when str, addresses or content is called.
// Address headers pass through addr_tokens, parse_address_list, read_element and spec_of, while
// parseaddr_email is a separate scanner that uses none of these.
const char* const DAY_ABBR[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const MON_ABBR[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Unfolds a header value by deleting only the line breaks. The blank that begins a continuation
// line stays and separates the words: "a\r\n b" becomes "a b".
std::string remove_crlf(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// An address or name with a control character would reach the file raw
// (line breaks are encoded by the folding, but not NUL, ESC or DEL), and a
// non-ASCII address would become an encoded word that no mail server routes.
void check_field(const std::string& field, const std::string& value, bool ascii_only) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F || (ascii_only && c >= 0x80))
      throw CloserError("the " + field + " of the e-mail holds " +
                        (c >= 0x80 ? std::string("a non-ASCII character") : std::string("a control character")) +
                        ": " + vove::str_repr(value));
}

}  // namespace

// Digits are brought to ASCII before matching, and the pattern is anchored, so surrounding blanks
// are accepted but other extra text is not. An empty or falsy value becomes "" and fails the
// match. The pattern alone would let 2026-02-30 through, so valid_ymd checks the calendar
// afterwards.
long long parse_day(const vove::Val& value, const std::string& option) {
  std::string text = vove::strip(vove::truthy(value) ? vove::pystr(value) : "");
  const vove::re::Regex& rx = vove::re::compile("^(\\d{4})-(\\d{2})-(\\d{2})$");
  std::string ascii = seed::ascii_digits(text);
  vove::re::Match m = rx.search(vove::to_u32(ascii));
  if (!m.matched) throw CloserError(option + " wants a date like 2026-10-26, got " + vove::repr(value));
  long long y = std::stoll(m.group(1)), mo = std::stoll(m.group(2)), d = std::stoll(m.group(3));
  if (!vove::valid_ymd(y, mo, d)) throw CloserError(option + ": " + vove::pystr(value) + " is not a real date");
  return seed::make_day(y, mo, d);
}

// A lone CR, a lone LF and a CRLF pair each become one CRLF, so running it on text that already
// has CRLF changes nothing.
std::string crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // Steps over the LF of a pair, which would otherwise be written as a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Cuts at the last '@', because a quoted local part may hold one too: "a@b"@c.org gives c.org.
// Text without '@' comes back whole.
std::string after_at(const std::string& text) {
  size_t at = text.rfind('@');
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string domain_of(const std::string& address) { return vove::lower(after_at(address)); }

std::string ws_join(const std::string& text) { return vove::join(vove::split_ws(text), " "); }

// Escapes bytes first and wraps afterwards, so line lengths are counted on the escaped text. Line
// breaks stay unescaped here because they separate the lines below. The result uses bare LF;
// build_eml makes it CRLF. The limit includes the soft break '=' and must be at least 4, or start
// would not advance after a cut inside an escape.
std::string qp_body_encode(const std::string& text, size_t limit) {
  if (text.empty()) return "";
  std::string q;
  for (unsigned char c : text) {
    if ((c >= 0x20 && c <= 0x7E && c != '=') || c == '\t' || c == '\n' || c == '\r') {
      q += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "=%02X", c);
      q += buf;
    }
  }
  const long long L = static_cast<long long>(limit);
  std::vector<std::string> out;
  for (const std::string& line : bytes_splitlines(q)) {
    // While start <= last, more than limit characters remain and the line needs another cut.
    long long start = 0, last = static_cast<long long>(line.size()) - 1 - L;
    while (start <= last) {
      long long stop = start + L - 1;
      // An escape "=XX" must not be split over two lines. Its own '=' is kept as the soft break
      // and the next piece starts at that same '=' again. With limit 78 and start 0, stop is 77:
      // an '=' at index 75 ends a 76-character piece, and the next piece begins at 75.
      if (line[stop - 2] == '=') {
        out.push_back(line.substr(start, stop - 1 - start));
        start = stop - 2;
      } else if (line[stop - 1] == '=') {
        out.push_back(line.substr(start, stop - start));
        start = stop - 1;
      } else {
        out.push_back(line.substr(start, stop - start) + "=");
        start = stop;
      }
    }
    // A blank at the end of a line may be lost in transport, so it is escaped or protected by a
    // soft break. Here room is limit + 1 minus the remaining length: 3 or more fits "=20" in place
    // of the blank, 2 fits the blank plus '=', and 1 leaves space only for '=', so the escape
    // moves to the next line.
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      long long room = start - last;
      char quoted[4];
      snprintf(quoted, sizeof quoted, "=%02X", static_cast<unsigned char>(line.back()));
      std::string body = line.substr(start, line.size() - 1 - start);
      if (room >= 3)
        out.push_back(body + quoted);
      else if (room == 2)
        out.push_back(body + line.back() + "=\n");
      else
        out.push_back(body + "=\n" + quoted);
    } else {
      out.push_back(line.substr(start));
    }
  }
  // Joining puts LF only between pieces; the empty last piece restores the final line break.
  if (q.back() == '\r' || q.back() == '\n') out.push_back("");
  return vove::join(out, "\n");
}

// The id is computed only from its arguments, so the same investor, touch, subject, day and sender
// domain give the same id again, and a change of subject or day changes the hash part. Twelve hex
// digits of the SHA-1 are kept.
std::string message_id(const std::string& investor, std::int64_t touch, const std::string& subject, long long day,
                       const Sender& sender) {
  std::string seed_text = investor + "|" + std::to_string(touch) + "|" + subject + "|" + vove::date_iso(day);
  std::string hash = vove::sha1_hex(seed_text).substr(0, 12);
  return "<" + investor + "-" + std::to_string(touch) + "." + hash + "@" + domain_of(sender.email) + ">";
}

// All five fields are checked before any header is built, so a bad one throws without partial
// output. The subject and in_reply_to get their own check just before use. An empty in_reply_to
// leaves out both reply headers.
std::string build_eml(const std::string& from_name, const std::string& from_addr, const std::string& to_name,
                      const std::string& to_addr, const std::string& subject, const std::string& body, long long day,
                      const std::string& msg_id, const std::string& in_reply_to) {
  check_field("sender's name", from_name, false);
  check_field("sender's address", from_addr, true);
  check_field("recipient's name", to_name, false);
  check_field("recipient's address", to_addr, true);
  check_field("Message-ID", msg_id, true);
  std::string out = fold_header("From", address_tree(from_name, from_addr), 78);
  out += fold_header("To", address_tree(to_name, to_addr), 78);
  header_value_check(subject);
  out += fold_header("Subject", unstructured_tree(subject), 78);
  long long y;
  unsigned m, d;
  vove::civil_from_days(day, y, m, d);
  char date[64];
  // Day 0 is 1970-01-01, a Thursday: (0 + 3) % 7 is 3, "Thu". The second +7 and %7 keep the index
  // in range for days before 1970, where % gives a negative result: day -4 gives -1, then 6,
  // "Sun". The hour is fixed, so the header depends on the day alone.
  snprintf(date, sizeof date, "Date: %s, %02u %s %04lld 13:00:00 +0000\r\n", DAY_ABBR[((day + 3) % 7 + 7) % 7], d,
           MON_ABBR[m - 1], y);
  out += date;
  out += fold_header("Message-ID", msgid_tree(msg_id), 78);
  if (!in_reply_to.empty()) {
    header_value_check(in_reply_to);
    out += fold_header("In-Reply-To", unstructured_tree(in_reply_to), 78);
    out += fold_header("References", unstructured_tree(in_reply_to), 78);
  }
  std::string b = body;
  while (!b.empty() && b.back() == '\n') b.pop_back();
  // Trailing line feeds collapse to exactly one, so an empty body still yields one empty line.
  b += "\n";
  // The body goes out as 7bit only if it has no byte from 0x80 up and no line over 78 bytes; one
  // long line or one accented letter puts the whole body in quoted-printable.
  bool plain = true;
  for (unsigned char c : b)
    if (c >= 0x80) plain = false;
  if (plain)
    for (const std::string& piece : vove::split(b, "\n"))
      if (piece.size() > 78) plain = false;
  std::string rebuilt;
  for (const std::string& line : bytes_splitlines(b)) rebuilt += line + "\n";
  std::string encoded = plain ? rebuilt : qp_body_encode(rebuilt, 78);
  out += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  out += std::string("Content-Transfer-Encoding: ") + (plain ? "7bit" : "quoted-printable") + "\r\n";
  out += "MIME-Version: 1.0\r\n\r\n";
  // CRLF conversion comes after encoding, because qp_body_encode adds soft breaks ending in bare
  // LF.
  out += crlf(encoded);
  return out;
}

// Address lists.

namespace {

enum AKind { ATOM = 0, QUOTED = 1, SPECIAL = 2, WSP = 3, COMMENT = 4, ANGLE = 5 };
// What text holds depends on kind: QUOTED is without its quotes and escapes, ANGLE is the raw
// inside of <...>, and any run of blanks is a single space as WSP.
struct ATok {
  int kind;
  std::string text;
};

std::vector<ATok> addr_tokens(const std::string& t) {
  std::vector<ATok> out;
  size_t i = 0, n = t.size();
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < n) {
    char c = t[i];
    if (is_ws(c)) {
      while (i < n && is_ws(t[i])) ++i;
      out.push_back({WSP, " "});
    } else if (c == '"') {
      std::string s;
      ++i;
      while (i < n && t[i] != '"') {
        if (t[i] == '\\') {
          if (i + 1 < n) {
            s += t[i + 1];
            i += 2;
          } else {
            s += '\\';
            ++i;
          }
        } else {
          s += t[i++];
        }
      }
      if (i < n) ++i;
      out.push_back({QUOTED, s});
    } else if (c == '(') {
      // Comments nest, so the depth is counted and only the matching ')' ends the token.
      int depth = 1;
      size_t start = ++i;
      while (i < n && depth > 0) {
        if (t[i] == '\\') {
          i += 2;
          continue;
        }
        if (t[i] == '(') ++depth;
        if (t[i] == ')') --depth;
        ++i;
      }
      // Skipping a backslash with the byte after it can step one past the end when the backslash
      // is last; this brings i back before the substr.
      if (i > n) i = n;
      out.push_back({COMMENT, t.substr(start, i - start)});
    } else if (c == '<') {
      std::string s;
      // A '>' inside quotes does not close the bracket. Quotes and escapes are kept in the text
      // because spec_of tokenises it again.
      bool inq = false;
      ++i;
      while (i < n && (inq || t[i] != '>')) {
        if (t[i] == '"') inq = !inq;
        s += t[i++];
      }
      if (i < n) ++i;
      out.push_back({ANGLE, s});
    } else if (c == ',' || c == ':' || c == ';' || c == '>' || c == '@') {
      out.push_back({SPECIAL, std::string(1, c)});
      ++i;
    } else {
      size_t start = i;
      while (i < n && !is_ws(t[i]) && std::string("\"(<,;:@>").find(t[i]) == std::string::npos) ++i;
      out.push_back({ATOM, t.substr(start, i - start)});
    }
  }
  return out;
}

// Words are joined by one space whatever stood between them. Two encoded words in a row are joined
// without a space, since a long name may be split over several of them. Blanks, comments and
// commas add nothing.
std::string phrase_of(const std::vector<ATok>& toks) {
  std::string out;
  bool have = false, prev_ew = false;
  for (const ATok& t : toks) {
    std::string word;
    bool ew = false;
    if (t.kind == ATOM) {
      word = decode_unstructured(t.text);
      ew = word != t.text && vove::starts(t.text, "=?");
    } else if (t.kind == QUOTED) {
      word = t.text;
    } else if (t.kind == SPECIAL && t.text != ",") {
      word = t.text;
    } else {
      continue;
    }
    if (have && !(prev_ew && ew)) out += " ";
    out += word;
    have = true;
    prev_ew = ew;
  }
  return out;
}

Addr spec_of(std::string text, std::string name) {
  if (!text.empty() && text[0] == '@' && text.find(':') != std::string::npos) text = text.substr(text.find(':') + 1);
  std::string running, local;
  bool at = false;
  for (const ATok& t : addr_tokens(text)) {
    if (t.kind == WSP || t.kind == COMMENT) continue;
    if (t.kind == SPECIAL && t.text == "@" && !at) {
      at = true;
      local = running;
      running.clear();
      continue;
    }
    running += t.text;
  }
  Addr a;
  a.display_name = std::move(name);
  if (at) {
    a.local = local;
    a.domain = running;
  } else {
    a.local = running;
  }
  return a;
}

std::optional<Addr> read_element(const std::vector<ATok>& el) {
  bool any = false;
  for (const ATok& t : el)
    if (t.kind != WSP && t.kind != COMMENT) any = true;
  if (!any) return std::nullopt;
  for (size_t i = 0; i < el.size(); ++i)
    if (el[i].kind == ANGLE) {
      std::vector<ATok> before(el.begin(), el.begin() + static_cast<std::ptrdiff_t>(i));
      return spec_of(el[i].text, vove::decode_utf8_replace(phrase_of(before)));
    }
  std::string text;
  for (const ATok& t : el) {
    if (t.kind == WSP || t.kind == COMMENT) continue;
    // Quoted parts are quoted again because spec_of tokenises this text once more; a bare '@' or
    // comma from inside the quotes would otherwise act as a separator.
    text += t.kind == QUOTED ? quote_string(t.text) : t.text;
  }
  Addr a = spec_of(text, "");
  if (a.local.size() >= 2 && a.local.front() == '"' && a.local.back() == '"') a.local = a.local.substr(1, a.local.size() - 2);
  return a;
}

bool is_special(const ATok& t, const char* s) { return t.kind == SPECIAL && t.text == s; }

std::string quote_if(const std::string& s, const char* specials) {
  return s.find_first_of(specials) != std::string::npos ? quote_string(s) : s;
}

}  // namespace

std::vector<Group> parse_address_list(const std::string& text) {
  std::vector<ATok> toks = addr_tokens(text);
  std::vector<Group> out;
  size_t i = 0, n = toks.size();
  while (i < n) {
    std::vector<ATok> el;
    while (i < n && !is_special(toks[i], ",") && !is_special(toks[i], ":")) el.push_back(toks[i++]);
    if (i >= n || is_special(toks[i], ",")) {
      if (std::optional<Addr> a = read_element(el)) out.push_back({std::nullopt, {*a}});
      if (i < n) ++i;
      continue;
    }
    Group g;
    g.name = vove::decode_utf8_replace(phrase_of(el));
    ++i;
    std::vector<ATok> member;
    while (i < n && !is_special(toks[i], ";")) {
      if (is_special(toks[i], ",")) {
        if (std::optional<Addr> a = read_element(member)) g.addresses.push_back(*a);
        member.clear();
      } else {
        member.push_back(toks[i]);
      }
      ++i;
    }
    // The last member has no comma after it, so it is read once the loop ends.
    if (std::optional<Addr> a = read_element(member)) g.addresses.push_back(*a);
    out.push_back(std::move(g));
    if (i < n) ++i;
    while (i < n && toks[i].kind != SPECIAL) ++i;
    if (i < n && is_special(toks[i], ",")) ++i;
  }
  return out;
}

// Quotes a local part that holds a blank or special character, which the parser had stored without
// quotes. With neither part present the result is "<>", which str() turns into an empty bracket
// after the name.
std::string Addr::addr_spec() const {
  std::string l = local.find_first_of("\t \"(),:;<>@[]\\") != std::string::npos ? quote_string(local) : local;
  if (!domain.empty()) return l + "@" + domain;
  return l.empty() ? "<>" : l;
}

std::string Addr::str() const {
  if (display_name.empty()) return addr_spec();
  std::string spec = addr_spec();
  return quote_if(display_name, "\"(),.:;<>@[]\\") + " <" + (spec == "<>" ? "" : spec) + ">";
}

// An unnamed group prints only its first address, as parse_address_list puts exactly one in it. A
// named group prints as "Name: a, b;", or "Name:;" when empty.
std::string groups_str(const std::vector<Group>& groups) {
  std::vector<std::string> parts;
  for (const Group& g : groups) {
    if (!g.name) {
      parts.push_back(g.addresses.empty() ? "" : g.addresses[0].str());
      continue;
    }
    std::vector<std::string> addrs;
    for (const Addr& a : g.addresses) addrs.push_back(a.str());
    parts.push_back(quote_if(*g.name, "\"(),.:;<>@[]\\") + ":" + (addrs.empty() ? "" : " " + vove::join(addrs, ", ")) +
                    ";");
  }
  return vove::join(parts, ", ");
}

// Gives the bare address if the text holds exactly one, otherwise "". Three passes do it:
// parentheses must balance (quoted ones count too), commas outside quotes, comments and angle
// brackets split the text, and comments are then removed from the one part left. Blank parts are
// ignored, so a trailing comma does no harm.
std::string parseaddr_email(const std::string& text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '(') ++depth;
    if (text[i] == ')') {
      if (depth == 0) return "";
      --depth;
    }
  }
  if (depth != 0) return "";
  std::vector<std::string> parts{""};
  bool inq = false;
  int paren = 0, angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      parts.back() += c;
      if (i + 1 < text.size()) parts.back() += text[++i];
      continue;
    }
    if (c == '"' && paren == 0) {
      inq = !inq;
    } else if (!inq && c == '(') {
      ++paren;
    } else if (!inq && c == ')') {
      --paren;
    } else if (!inq && paren == 0 && c == '<') {
      ++angle;
    } else if (!inq && paren == 0 && c == '>') {
      --angle;
    } else if (c == ',' && !inq && paren == 0 && angle <= 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  std::vector<std::string> kept;
  for (const std::string& p : parts)
    if (!vove::strip(p).empty()) kept.push_back(p);
  if (kept.size() != 1) return "";
  std::string rest;
  inq = false;
  depth = 0;
  for (char c : kept[0]) {
    if (c == '"' && depth == 0) {
      inq = !inq;
      rest += c;
    } else if (!inq && c == '(') {
      ++depth;
    } else if (!inq && c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      rest += c;
    }
  }
  std::string addr;
  auto drop = [](std::string s, const char* chars) {
    std::string out;
    for (char c : s)
      if (!std::strchr(chars, c)) out += c;
    return out;
  };
  size_t lt = rest.find('<');
  if (lt != std::string::npos) {
    size_t gt = rest.find('>', lt + 1);
    addr = rest.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
    if (!addr.empty() && addr.find(':') != std::string::npos && vove::starts(vove::strip(addr), "@"))
      addr = addr.substr(addr.find(':') + 1);
    addr = drop(addr, " \t");
  } else if (rest.find('@') != std::string::npos) {
    addr = drop(rest, " \t\"");
  } else {
    std::vector<std::string> words = vove::split_ws(rest);
    addr = words.empty() ? "" : words[0];
  }
  if (addr.find('[') != std::string::npos) return "";
  return addr;
}

// The reader.

ReadEml read_eml(const std::string& folder, const vove::Val& name) {
  std::string path = vove::path_join(folder, vove::pystr(name));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw CloserError("the draft " + path + " is missing: run draft (or followup) again");
  ReadEml r;
  r.text = vove::read_text(path, false, true);
  static_cast<Eml&>(r) = parse_eml(r.text);
  return r;
}

// Lines keep their endings and their offsets, so the body is an exact slice of the input. Headers
// stop at the first blank line, or at the first line that is neither a header nor a continuation;
// that line then already belongs to the body.
Eml parse_eml(const std::string& text) {
  Eml e;
  std::vector<std::pair<size_t, std::string>> lines;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    if (j < text.size()) j += (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ? 2 : 1;
    lines.emplace_back(i, text.substr(i, j - i));
    i = j;
  }
  std::optional<std::pair<std::string, std::vector<std::string>>> cur;
  // Closes the open header, and does nothing when there is none. Blanks before the value and line
  // breaks after it go, but folds inside it stay, which is why str, addresses and content call
  // remove_crlf.
  auto commit = [&] {
    if (!cur) return;
    const std::string& first = cur->second[0];
    std::string v = first.substr(first.find(':') + 1);
    v.erase(0, v.find_first_not_of(" \t") == std::string::npos ? v.size() : v.find_first_not_of(" \t"));
    for (size_t k = 1; k < cur->second.size(); ++k) v += cur->second[k];
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    e.headers.emplace_back(cur->first, v);
    cur.reset();
  };
  size_t body_start = text.size();
  for (const auto& [off, line] : lines) {
    if (line == "\r" || line == "\n" || line == "\r\n") {
      commit();
      body_start = off + line.size();
      break;
    }
    // This test comes before the search for a colon, since a continuation line may contain one. A
    // continuation with no open header is dropped.
    if (line[0] == ' ' || line[0] == '\t') {
      if (cur) cur->second.push_back(line);
      continue;
    }
    if (vove::starts(line, "From ")) {
      commit();
      continue;
    }
    size_t k = 0;
    while (k < line.size() && static_cast<unsigned char>(line[k]) >= 0x21 && static_cast<unsigned char>(line[k]) <= 0x7E &&
           line[k] != ':')
      ++k;
    if (k < line.size() && line[k] == ':') {
      commit();
      // A line that starts with the colon has no field name and is skipped without ending the
      // headers.
      if (k > 0) cur = std::make_pair(line.substr(0, k), std::vector<std::string>{line});
      continue;
    }
    commit();
    body_start = off;
    break;
  }
  // Stores the last header when the text ends without a blank line.
  commit();
  e.body = body_start < text.size() ? text.substr(body_start) : "";
  return e;
}

// Names match in any letter case, and the first of several equal headers wins. The pointer refers
// into headers and must not be used after that vector changes; it is null when the header is
// absent.
const std::string* Eml::raw(const std::string& name) const {
  const std::string want = vove::lower(name);
  for (const auto& h : headers)
    if (vove::lower(h.first) == want) return &h.second;
  return nullptr;
}

// A missing header gives the text "None", not an empty string; use raw to tell the two apart.
// Address headers are split before their encoded words are decoded, so a comma encoded inside a
// name cannot break the list.
std::string Eml::str(const std::string& name) const {
  const std::string* r = raw(name);
  if (!r) return "None";
  std::string v = remove_crlf(*r);
  std::string low = vove::lower(name);
  if (low == "to" || low == "cc" || low == "bcc" || low == "from" || low == "sender" || low == "reply-to" ||
      vove::starts(low, "resent-"))
    return groups_str(parse_address_list(v));
  return decode_unstructured(v);
}

std::vector<Addr> Eml::addresses(const std::string& name) const {
  std::vector<Addr> out;
  const std::string* r = raw(name);
  if (!r) return out;
  for (const Group& g : parse_address_list(remove_crlf(*r)))
    for (const Addr& a : g.addresses) out.push_back(a);
  return out;
}

// Malformed input does not throw: an '=' without two hex digits is kept as text, and one at the
// very end is dropped. "=C3" becomes 12 * 16 + 3 = 195.
std::string qp_decode(const std::string& t) {
  std::string out;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '=') {
      out += t[i];
      continue;
    }
    if (i + 1 >= t.size()) break;
    char n = t[i + 1];
    if (n == '\n') {
      ++i;
    } else if (n == '\r') {
      // A soft break with CR skips everything up to and including the next LF, or to the end if
      // there is none.
      size_t nl = t.find('\n', i + 2);
      i = nl == std::string::npos ? t.size() : nl;
    } else if (n == '=') {
      out += '=';
      ++i;
    } else if (i + 2 < t.size() && hex(n) && hex(t[i + 2])) {
      out += static_cast<char>(val(n) * 16 + val(t[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// Splits at semicolons outside quotes and skips the first piece, which is the type itself. Quoted
// values lose their quotes and backslashes. A missing parameter and an empty one both give "".
std::string param_of(const std::string& ct, const std::string& name) {
  std::vector<std::string> pieces{""};
  bool inq = false;
  for (size_t i = 0; i < ct.size(); ++i) {
    char c = ct[i];
    if (inq && c == '\\' && i + 1 < ct.size()) {
      pieces.back() += c;
      pieces.back() += ct[++i];
      continue;
    }
    if (c == '"') inq = !inq;
    if (c == ';' && !inq) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += c;
  }
  for (size_t k = 1; k < pieces.size(); ++k) {
    const std::string& p = pieces[k];
    size_t eq = p.find('=');
    if (p.empty() || eq == std::string::npos) continue;
    if (vove::lower(vove::strip(p.substr(0, eq))) != vove::lower(name)) continue;
    std::string v = vove::strip(p.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      std::string inner = v.substr(1, v.size() - 2), out;
      for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        out += inner[i];
      }
      return out;
    }
    return v;
  }
  return "";
}

// Undoes the transfer encoding first and the charset second, giving UTF-8. Only text types are
// accepted; multipart and other types throw, as does an unknown charset. An unrecognised transfer
// encoding leaves the body as it is, and undecodable base64 gives an empty one.
std::string Eml::content() const {
  std::string ctype = "text/plain";
  const std::string* ctr = raw("content-type");
  std::string ct;
  if (ctr) {
    ct = remove_crlf(*ctr);
    std::string main = vove::lower(vove::strip(vove::split(ct, ";")[0]));
    size_t slashes = 0;
    for (char c : main) slashes += c == '/';
    // A type without exactly one slash is malformed and counts as text/plain.
    if (slashes == 1) ctype = main;
  }
  std::string maintype = ctype.substr(0, ctype.find('/'));
  if (maintype == "multipart") throw vove::PyErr("KeyError", vove::str_repr(ctype));
  if (maintype != "text") throw vove::PyErr("TypeError", "a bytes-like object is required, not 'str'");
  const std::string* cter = raw("content-transfer-encoding");
  std::string cte = cter ? vove::lower(remove_crlf(*cter)) : "";
  std::string payload;
  if (cte == "quoted-printable") {
    payload = qp_decode(body);
  } else if (cte == "base64") {
    std::string joined;
    for (const std::string& l : bytes_splitlines(body)) joined += l;
    payload = vove::b64::decode(joined).value_or("");
  } else {
    payload = body;
  }
  std::string charset = ctr ? param_of(ct, "charset") : "";
  if (charset.empty()) charset = "ASCII";
  std::string norm = norm_charset(charset);
  if (norm == "latin-1") return latin1_to_utf8(payload);
  if (norm == "utf-8") return vove::decode_utf8_replace(payload);
  if (norm == "ascii") {
    std::string out;
    // Each byte outside ASCII becomes its own replacement character, so a two-byte UTF-8 letter in
    // a body with no charset shows as two.
    for (unsigned char c : payload) out += c >= 0x80 ? std::string("\xEF\xBF\xBD") : std::string(1, static_cast<char>(c));
    return out;
  }
  throw vove::PyErr("LookupError", "unknown encoding: " + charset);
}

// Reverses the line ends and the closing newline of build_eml: a body "Hi\n\n" is written as
// "Hi\r\n" and read back as "Hi".
std::string eml_body(const Eml& eml) {
  std::string s = vove::replace_all(eml.content(), "\r\n", "\n");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace vevazizov::seed_closer
