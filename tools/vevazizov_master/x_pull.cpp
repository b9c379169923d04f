// x-viral/pull: X post URLs picked by hand, read one at a time through X's
// oEmbed endpoint into a swipe sheet (13 tab-separated columns) for
// x-viral/swipe. At most --max requests a run, at least a second apart.
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/html.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::x_pull {

using vove::PyErr;
using vove::Val;

// Both the header row and the cells in main follow this order, and parse_embed sets a value under
// each of these names. A column added here needs a matching key there.
constexpr auto COLUMNS = vove::str_list({"url", "account", "name", "date", "format", "lines", "words", "views", "likes",
                                         "replies", "reposts", "hook", "text"});
// Group 1 is the handle, group 2 the numeric post id. The pattern is not anchored, so it finds
// addresses in the middle of prose and leaves out whatever follows the id, such as a query string.
const char* const STATUS_RE =
    "https?://(?:www\\.|mobile\\.)?(?:x|twitter)\\.com/([A-Za-z0-9_]{1,15})/status(?:es)?/(\\d+)";
const char* const UA = "ZolvaSwipe/1.0 (+https://zolva.dev/tools)";

namespace {

// The oEmbed endpoint is a setting so that a private copy (or a test's
// stand-in) can answer instead.
std::string endpoint() {
  // A variable that is set but empty counts as unset and gives the public address.
  const char* v = std::getenv("ZOLVA_X_OEMBED_URL");
  return v && *v ? v : "https://publish.twitter.com/oembed";
}

// An answer that is valid JSON but not an object, such as a list, ends as an exception here. The
// loop in main catches it and counts that URL as skipped.
Val oget(const Val& v, const std::string& key, const Val& def) {
  if (!v.is_dict())
    throw PyErr("AttributeError", "'" + vevazizov::ig::type_of(v) + "' object has no attribute 'get'");
  return v.d->at(key, def);
}

// The result is a reference into v, so v has to outlive its use. parse_embed copies the html
// within the same expression and keeps the address in a named value.
const std::string& need_str(const Val& v) {
  if (!v.is_str())
    throw PyErr("TypeError", "expected string or bytes-like object, got '" + vevazizov::ig::type_of(v) + "'");
  return v.s;
}

// Other people's text reaches the sheet and the terminal: control characters
// other than the line breaks and tabs handled by the sheet's own rules are
// dropped, so an escape sequence in a post cannot drive either.
// The C0 controls of a post are dropped; what is left that a terminal would
// still act on (a carriage return, DEL, a C1 control, bytes that are not
// UTF-8) is escaped.
std::string no_controls(const std::string& s) {
  // The cast to unsigned char matters where char is signed: without it the bytes of accented
  // letters and emoji would compare as negative and be dropped with the controls.
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
  return vove::control_escape_text(out);
}

// The post address travels as one query value, so it is escaped whole. HTTP errors and bad JSON
// are not handled here but pass up to the loop in main.
Val fetch(const std::string& url) {
  const std::string q = "url=" + quote_plus(url) + "&omit_script=true&dnt=true";
  return vove::loads(vevazizov::xs::url_get(endpoint() + "?" + q, UA, 15));
}

// NaN and anything under a second become one second, so --delay 0.2 still waits 1.0. An infinite
// delay throws instead of sleeping.
void pause(double delay) {
  double d = std::isnan(delay) ? 1.0 : std::max(1.0, delay);
  if (std::isinf(d)) throw PyErr("OverflowError", "timestamp too large to convert to C _PyTime_t");
  vove::flush();
  // From 9223372036 seconds up, the nanosecond count could pass the int64 limit, so it is clamped
  // before the conversion. Rounding up keeps the wait from being shorter than asked.
  const int64_t ns = d >= 9223372036.0 ? INT64_MAX : int64_t(std::ceil(d * 1e9));
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  // When a signal interrupts the sleep, nanosleep writes the time left back into ts, so the retry
  // sleeps the remainder and not the whole delay again.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Works byte by byte, so a multi-byte character becomes several escapes. For example ':' is 0x3A,
// giving HEX[3] and HEX[10], or "%3A". The unsigned loop variable keeps both indexes within 0 to
// 15.
std::string quote_plus(const std::string& text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
      out += {'%', HEX[c >> 4], HEX[c & 15]};
  }
  return out;
}

std::vector<std::string> parse_urls(const std::vector<std::string>& texts) {
  std::vector<std::string> urls, ids;
  const vove::re::Regex& rx = vove::re::compile(STATUS_RE);
  for (const std::string& t : texts)
    for (const vove::re::Match& m : rx.finditer(t)) {
      const std::string id = m.group(2);
      bool seen = false;
      for (const std::string& s : ids) seen = seen || s == id;
      if (seen) continue;
      ids.push_back(id);
      urls.push_back("https://x.com/" + m.group(1) + "/status/" + id);
    }
  return urls;
}

// Takes the post apart by successive substitutions on the first paragraph. The order matters: the
// picture and link tests need the anchors that later steps remove. An answer without a paragraph
// gives an empty text, not an error.
Val parse_embed(const Val& answer, const std::string& url) {
  const std::string html = need_str(oget(answer, "html", Val("")));
  const vove::re::Match p = vove::re::compile("<p[^>]*>(.*?)</p>", vove::re::DOTALL).search(vove::to_u32(html));
  std::string body = p.matched ? p.group(1) : "";
  const bool picture = vove::re::compile(">pic\\.(?:x|twitter)\\.com/").search(vove::to_u32(body)).matched;
  // Picture links go, address and all, before the t.co test below, so a picture's own t.co link
  // does not make the post count as a "link" post.
  body = vove::re::compile("<a[^>]*>pic\\.(?:x|twitter)\\.com/[^<]*</a>").sub("", body);
  const bool shortened = !vove::re::compile("<a href=\"https://t\\.co/[^\"]+\"").findall(body).empty();
  body = vove::re::compile("<br\\s*/?>").sub("\n", body);
  // The other anchors are replaced by their visible text, which keeps mentions and hashtags in the
  // post.
  body = vove::re::compile("<a[^>]*>([^<]*)</a>").sub("\\1", body);
  body = vove::re::compile("<[^>]+>").sub("", body);
  // Entities are decoded after the tags are gone. Done earlier, a post that literally says
  // "&lt;b&gt;" would turn into a tag and lose those characters.
  const std::string text = vove::strip(vove::html_unescape(body));
  // The three bytes are the UTF-8 ellipsis; a text that ends in one is taken as cut off and so as
  // a long post. The size test keeps the subtraction from wrapping on shorter texts.
  const bool is_long = text.size() >= 3 && text.compare(text.size() - 3, 3, "\xe2\x80\xa6") == 0;
  const vove::re::Match d =
      vove::re::compile("<a href=\"[^\"]+/status/\\d+[^\"]*\">([^<]+)</a>\\s*</blockquote>").search(vove::to_u32(html));
  const std::string date = d.matched ? vove::html_unescape(d.group(1)) : "";
  // The address in the answer wins over the one asked for, and the account is read from it. If it
  // is not a status address, the throw below makes main skip the post.
  const Val address = oget(answer, "url", Val(url));
  const vove::re::Match who = vove::re::compile(STATUS_RE).search(vove::to_u32(need_str(address)));
  if (!who.matched) throw PyErr("AttributeError", "'NoneType' object has no attribute 'group'");
  std::vector<std::string> lines;
  for (const std::string& l : vove::splitlines(text))
    if (!vove::strip(l).empty()) lines.push_back(l);
  const int64_t words = int64_t(vove::re::compile("\\S+").findall(text).size());
  // The first match wins: a cut-off post with a picture is "long", and a picture post that also
  // has a link is "media".
  const std::string format = is_long ? "long" : picture ? "media" : !shortened ? "text" : "link";
  return yt::dict_of({{"url", address},
                      {"account", "@" + who.group(1)},
                      {"name", oget(answer, "author_name", Val(""))},
                      {"date", date},
                      {"format", format},
                      {"lines", int64_t(lines.size())},
                      {"words", words},
                      {"views", ""},
                      {"likes", ""},
                      {"replies", ""},
                      {"reposts", ""},
                      {"hook", lines.empty() ? "" : vove::strip(lines[0])},
                      {"text", text}});
}

// Tabs and line breaks are replaced before no_controls, which lets them through, so a cell cannot
// split a row or a column. "a\nb" becomes "a ⏎ b", and read_rows in x_swipe.cpp turns the mark
// back into a line break.
std::string tsv_cell(const Val& value) {
  std::string s = vove::replace_all(vove::replace_all(vove::pystr(value), "\t", " "), "\r", "");
  return no_controls(vove::replace_all(s, "\n", " \xe2\x8f\x8e "));
}

int main(const std::vector<std::string>& args) {
  vove::Parser parser;
  parser.prog = "pull";
  parser.description = "X post URLs -> a swipe sheet via X's oEmbed API.";
  vove::Arg& inputs = parser.pos("inputs");
  inputs.nargs = "*";
  inputs.help = "URLs, or a file of URLs, or - for stdin";
  vove::Arg& max = parser.opt({"--max"}).def(100);
  max.type = "int";
  max.help = "hard cap per run (default 100)";
  vove::Arg& delay = parser.opt({"--delay"}).def_float(1.0);
  delay.type = "float";
  delay.help = "seconds between requests (min 1)";
  parser.opt({"--json"}).store_true();
  const Val a = vove::parse_args(parser, args);

  std::vector<std::string> names;
  for (const Val& v : vove::iter(vove::get(a, "inputs"))) names.push_back(v.s);
  if (names.empty()) names.push_back("-");
  std::vector<std::string> texts;
  const vove::re::Regex& rx = vove::re::compile(STATUS_RE);
  for (const std::string& n : names) {
    // An argument that contains a post address is used as text itself; whatever else is not "-" is
    // opened as a file.
    if (n == "-")
      texts.push_back(master::read_stdin_text());
    else if (rx.search(vove::to_u32(n)).matched)
      texts.push_back(n);
    else
      texts.push_back(vove::read_text_utf8(n));
  }
  std::vector<std::string> urls = parse_urls(texts);
  if (urls.empty()) {
    vove::eprint("no post URLs found: give x.com/.../status/... addresses, on the command line, in a file or on stdin");
    return 2;
  }
  const int64_t cap = vove::get(a, "max").i;
  const int64_t total = int64_t(urls.size());
  if (total > cap) {
    vove::eprint(std::to_string(total) + " URLs, capped at " + std::to_string(cap) +
                 ". This reads posts you picked; it is not a crawler. Run it again on the rest if you mean it.");
    // A negative cap drops that many URLs from the end: --max -1 with five URLs keeps four. Since
    // total is above cap here, the resize can shrink the list but not grow it.
    const int64_t keep = cap >= 0 ? cap : std::max<int64_t>(0, total + cap);
    urls.resize(size_t(keep));
  }
  const double wait = vove::to_float(vove::get(a, "delay"));
  const std::string count = std::to_string(urls.size());
  Val rows = Val::list();
  int64_t skipped = 0;
  for (size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) pause(wait);
    const std::string at = "  " + vove::rjust(std::to_string(i + 1), 3) + "/" + count + "  ";
    // A failure costs one URL, not the run. HttpError has its own handler so that its status code
    // can be turned into a readable reason.
    try {
      const Val row = parse_embed(fetch(urls[i]), urls[i]);
      rows.l->push_back(row);
      vove::eprint(no_controls(at + vove::ljust(vove::S(row, "account"), 17) + " " +
                               vove::cpslice(vove::S(row, "hook"), 0, 48)));
    } catch (const vevazizov::xs::HttpError& e) {
      ++skipped;
      const std::string why = e.code == 404 ? "deleted, private, or protected"
                              : e.code == 403 ? "not embeddable"
                                              : "HTTP " + std::to_string(e.code);
      vove::eprint(at + "skipped: " + why + "  " + urls[i]);
    } catch (const std::exception& e) {
      ++skipped;
      vove::eprint(no_controls(at + "skipped: " + vove::cpslice(e.what(), 0, 60) + "  " + urls[i]));
    }
  }
  // JSON carries the rows as parsed, with real line breaks in the text; the replacements of
  // tsv_cell apply to the sheet alone.
  if (vove::B(a, "json")) {
    yt::print_json(rows, 2, true);
  } else {
    vove::print(vove::control_escape_text(vove::join(COLUMNS, "\t")));
    for (const Val& row : *rows.l) {
      std::vector<std::string> cells;
      for (const char* c : COLUMNS) cells.push_back(tsv_cell(row.d->at(c)));
      vove::print(vove::control_escape_text(vove::join(cells, "\t")));
    }
  }
  vove::flush();
  vove::eprint("");
  vove::eprint(std::to_string(rows.l->size()) + " pulled, " + std::to_string(skipped) +
               " skipped. Now fill in the views column from the posts themselves, then run swipe.py.");
  return 0;
}

}  // namespace vevazizov::x_pull

VEVAZIZOV_REG(reg_pull, "x-viral/pull", vevazizov::x_pull::main);
