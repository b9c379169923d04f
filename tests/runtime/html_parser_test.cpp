// The HTML tokenizer: tables of inputs and the events they give, feeding in
// chunks, positions, the tag scans against the reference patterns (run by
// python3's re) and whole documents against python3's html.parser where
// its behaviour is the same.
#include <gtest/gtest.h>

#include <random>

#include "markup_oracle.h"
#include "runtime/html.h"
#include "runtime/text.h"

namespace {

using Events = std::vector<std::string>;
using vove::htmlp::Attr;

// Joins the parts from left to right; living in the unnamed namespace, it stays private to these
// tests.
template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// An attribute without a value prints as its bare name and an empty value as b="", so the tables
// can tell the two apart. Values are not escaped: a value c"d'e prints as b="c"d'e".
std::string fmt_attrs(const std::vector<Attr>& attrs) {
  std::string out;
  for (const Attr& a : attrs) {
    out += ' ';
    out += a.name;
    if (a.value) out += cat("=\"", *a.value, "\"");
  }
  return out;
}

// Records every event as one line; start tags also note the position.
struct Recorder : vove::htmlp::HTMLParser {
  Events events;
  // Off by default so that the tables need not spell out positions.
  bool with_pos = false;
  void handle_starttag(const std::string& tag, const std::vector<Attr>& attrs) override {
    std::string e = cat("start ", tag, fmt_attrs(attrs));
    // The position is read while the handler runs, when it still points at the "<" of the tag: the
    // <a> after one character reports 1:1.
    if (with_pos) e += cat(" @", std::to_string(lineno), ":", std::to_string(offset));
    events.push_back(e);
  }
  // Overriding this keeps "<br/>" as one event; the base class would split it into a start and an
  // end.
  void handle_startendtag(const std::string& tag, const std::vector<Attr>& attrs) override {
    events.push_back(cat("startend ", tag, fmt_attrs(attrs)));
  }
  void handle_endtag(const std::string& tag) override { events.push_back(cat("end ", tag)); }
  // One event per call, so the tables also fix where the parser splits its text.
  void handle_data(const std::string& text) override { events.push_back(cat("data ", text)); }
  void handle_comment(const std::string& text) override { events.push_back(cat("comment ", text)); }
  void handle_decl(const std::string& text) override { events.push_back(cat("decl ", text)); }
  void handle_pi(const std::string& text) override { events.push_back(cat("pi ", text)); }
  void unknown_decl(const std::string& text) override { events.push_back(cat("unknown ", text)); }
};

// close() releases what feed() holds back: for "a&amp" the data arrives only there.
Events parse_all(const std::string& input) {
  Recorder r;
  r.feed(input);
  r.close();
  return r.events;
}

// Adjacent data events joined, the form in which chunking cannot matter.
Events merged(const Events& in) {
  Events out;
  for (const std::string& e : in) {
    // Five is the length of "data ", so {"data a", "data b", "end p"} becomes {"data ab", "end
    // p"}. The empty check has to come first, as back() needs an element.
    if (!out.empty() && e.compare(0, 5, "data ") == 0 && out.back().compare(0, 5, "data ") == 0)
      out.back() += e.substr(5);
    else
      out.push_back(e);
  }
  return out;
}

// The repr form keeps newlines and control characters readable in a failure message.
std::string show(const Events& ev) {
  std::string out;
  for (const auto& e : ev) out += cat("  ", vove::str_repr(e), "\n");
  return out;
}

// The events must match exactly, including the places where text is cut into several data events.
struct Case {
  std::string in;
  Events want;
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Events got = parse_all(c.in);
    // A mismatch does not end the loop, so one run reports every failing row.
    EXPECT_EQ(got, c.want) << vove::str_repr(c.in) << "\n" << show(got);
  }
}

TEST(HtmlParser, CommentsDeclarationsAndInstructions) {
  // "--!>" closes a comment but "--!x" does not, and "<!-->" is already a complete empty one. At
  // the end of input a partly written terminator is dropped, so "<!-- abc--!" gives " abc". Only
  // upper-case "[CDATA[" is a CDATA section; "<![cdata[x]>" ends at the first ">" as a comment.
  check_cases({
      {"<!---->", {"comment "}},
      {"<!-- a -- b -->", {"comment  a -- b "}},
      {"<!-- a --!>", {"comment  a "}},
      {"<!-->", {"comment "}},
      {"<!--->", {"comment "}},
      {"<!-- a --!x -->z", {"comment  a --!x ", "data z"}},
      {"<!--a->-->", {"comment a->"}},
      {"<!DOCTYPE html>", {"decl DOCTYPE html"}},
      {"<!dOcTyPe x y>", {"decl dOcTyPe x y"}},
      {"<!doctype x", {"decl doctype x"}},
      {"<!foo>", {"comment foo"}},
      {"<!>", {"comment "}},
      {"<?xml x?>", {"pi xml x?"}},
      {"<?>", {"pi "}},
      {"<![CDATA[a<b]]>", {"unknown CDATA[a<b"}},
      {"<![CDATA[a<b", {"unknown CDATA[a<b"}},
      {"<![cdata[x]>", {"comment [cdata[x]"}},
      {"<!-- abc-", {"comment  abc"}},
      {"<!-- abc--!", {"comment  abc"}},
      {"<!-- abc--", {"comment  abc"}},
      {"<!--", {"comment "}},
      {"<!---", {"comment "}},
      {"<!--x-", {"comment x"}},
      {"<?pi", {"pi pi"}},
      {"<!x", {"comment x"}},
      {"<!", {"comment "}},
  });
}

TEST(HtmlParser, CharacterDataAndStrayMarkup) {
  // A "<" that can't open a tag becomes its own data event, so "x < y" gives three. At the end of
  // input "a</" keeps its "</" as text, but "<a" and "</a" have begun a tag name and are dropped.
  // "</" followed by neither a letter nor ">" opens a comment.
  check_cases({
      {"", {}},
      {"x < y", {"data x ", "data <", "data  y"}},
      {"a&amp; b", {"data a& b"}},
      {"a&amp", {"data a&"}},
      {"1 &lt; 2 &notit; &#65;", {"data 1 < 2 \xC2\xACit; A"}},
      {"a<", {"data a", "data <"}},
      {"<", {"data <"}},
      {"<3", {"data <", "data 3"}},
      {"a</", {"data a", "data </"}},
      {"</a", {}},
      {"<a", {}},
      {"</ x", {"comment  x"}},
      {"</>x", {"data x"}},
      {"</ x>", {"comment  x"}},
      {"</3>", {"comment 3"}},
      {"a\r\nb", {"data a\r\nb"}},
  });
}

TEST(HtmlParser, StartTagsAndAttributes) {
  // An unquoted value takes a slash with it, so "<img src=a.png/>" is a plain start tag, while in
  // "<a b/>" the slash makes a startend. Repeated attributes are all kept, in order. References
  // are stricter than in text: "&ampx;" and "&copy=" stay as written in a value, though "&#65="
  // still becomes "A=". A quote that is never closed swallows the rest of the input and gives no
  // event.
  check_cases({
      {"<a href=x>", {"start a href=\"x\""}},
      {"<A HREF='X' Checked>", {"start a href=\"X\" checked"}},
      {"<img src=a.png/>", {"start img src=\"a.png/\""}},
      {"<br/>", {"startend br"}},
      {"<br />", {"startend br"}},
      {"<a b='>'>", {"start a b=\">\""}},
      {"<a b='x' c='y'>", {"start a b=\"x\" c=\"y\""}},
      {"<a b=\"x\" c=\"y\">", {"start a b=\"x\" c=\"y\""}},
      {"<a b=''>", {"start a b=\"\""}},
      {"<a b=>", {"start a b=\"\""}},
      {"<a b= 'c>", {"start a b=\"\" 'c"}},
      {"<a b='c", {}},
      {"<a b='c d>x</a>y", {}},
      {"<a =b>", {"start a =b"}},
      {"<a b =c>", {"start a b=\"c\""}},
      {"<a b = \"c d\" >", {"start a b=\"c d\""}},
      {"<a b=/>", {"start a b=\"/\""}},
      {"<a b/>", {"startend a b"}},
      {"<a title='&amp;&ampx;&#65=&copy=&notit;'>", {"start a title=\"&&ampx;A=&copy=&notit;\""}},
      {"<a t='&amp &copy;&#x41;&#X42;&#67&#;&#x;&'>", {"start a t=\"& \xC2\xA9" "ABC&#;&#x;&\""}},
      {"<p/x=1>", {"start p x=\"1\""}},
      {"<div class=a class=b>", {"start div class=\"a\" class=\"b\""}},
      {"<a b='x'c=d>", {"start a b=\"x\" c=\"d\""}},
      {"<a\tb\n=\r'v'\f>", {"start a b=\"v\""}},
      {"<a b='''>", {"start a b=\"\" '"}},
      {"<DIV Class=\"\xC3\x89\">", {"start div class=\"\xC3\x89\""}},
      {"<a b=c\"d'e>", {"start a b=\"c\"d'e\""}},
      {"<x-y:z\xC3\xA9 q>", {"start x-y:z\xC3\xA9 q"}},
      {"<a //>", {"startend a"}},
      {"<a / >", {"start a"}},
  });
}

TEST(HtmlParser, EndTags) {
  // Attributes on an end tag are scanned but not reported; the scan matters because a quoted ">"
  // must not end the tag. An open quote leaves the tag unfinished, and nothing is reported.
  check_cases({
      {"</div >", {"end div"}},
      {"</DIV foo=bar>", {"end div"}},
      {"</div/>", {"end div"}},
      {"</>", {}},
      {"</a b='>'>", {"end a"}},
      {"</a b='x", {}},
  });
}

TEST(HtmlParser, RawTextElements) {
  // Inside title and textarea references are decoded but tags are not; script, style, xmp, iframe,
  // noembed and noframes keep both as text. Only the element's own name ends it, in either case,
  // so "</scripty>" is data. Nothing ends plaintext. "<script/>" does not start raw text, so the
  // "<b>" after it is a tag. An end tag cut off right after its name stays text, but with a space
  // after the name it is dropped.
  check_cases({
      {"<script>if (a<b) x='</scr'+'ipt>'</SCRIPT >z",
       {"start script", "data if (a<b) x='</scr'+'ipt>'", "end script", "data z"}},
      {"<title>a &amp; b</title>", {"start title", "data a & b", "end title"}},
      {"<textarea><b>&lt;</textarea>", {"start textarea", "data <b><", "end textarea"}},
      {"<script>a &amp; b</script>", {"start script", "data a &amp; b", "end script"}},
      {"<style>p{}</style/x>", {"start style", "data p{}", "end style"}},
      {"<xmp><p></xmp>", {"start xmp", "data <p>", "end xmp"}},
      {"<iframe>&amp;</iframe>", {"start iframe", "data &amp;", "end iframe"}},
      {"<noembed>a</noembed><noframes>b</noframes>",
       {"start noembed", "data a", "end noembed", "start noframes", "data b", "end noframes"}},
      {"<noscript><b></noscript>", {"start noscript", "start b", "end noscript"}},
      {"<plaintext>a</plaintext>b", {"start plaintext", "data a</plaintext>b"}},
      {"<script>a</scripty></script>", {"start script", "data a</scripty>", "end script"}},
      {"<script>a</script", {"start script", "data a</script"}},
      {"<script>a</script ", {"start script", "data a"}},
      {"<script>x", {"start script", "data x"}},
      {"<script/>x<b>", {"startend script", "data x", "start b"}},
      {"<title>&amp", {"start title", "data &"}},
  });
}

TEST(HtmlParser, NoscriptIsRawTextOnlyWithScripting) {
  Recorder r;
  // Has to be set before the text is fed. With it off, as in the table above, the same "<b>" is
  // reported as a start tag.
  r.scripting = true;
  r.feed("<noscript><b>&amp;</noscript>");
  r.close();
  EXPECT_EQ(r.events, (Events{"start noscript", "data <b>&amp;", "end noscript"}));
}

TEST(HtmlParser, CdataSupportOff) {
  Recorder r;
  // Without CDATA support the section is read as a comment that runs to the first ">", so both
  // closing brackets stay in its text.
  r.support_cdata = false;
  r.feed("<![CDATA[x]]>");
  r.close();
  EXPECT_EQ(r.events, (Events{"comment [CDATA[x]]"}));
}

TEST(HtmlParser, DefaultHandlersAreQuietAndStartEndSplits) {
  struct Plain : vove::htmlp::HTMLParser {
    Events events;
    void handle_starttag(const std::string& tag, const std::vector<Attr>& attrs) override {
      events.push_back(cat("start ", tag, fmt_attrs(attrs)));
    }
    void handle_endtag(const std::string& tag) override { events.push_back(cat("end ", tag)); }
  } p;
  p.feed("<br a=1/><hr/><!--c-->text<?pi><!DOCTYPE x><![CDATA[y]]>");
  p.close();
  // "<br a=1/>" gives only a start, since the slash belongs to the value "1/", while "<hr/>" goes
  // through the default startend handler and gives a start and an end. Comment, text, instruction,
  // declaration and CDATA leave no trace.
  EXPECT_EQ(p.events, (Events{"start br a=\"1/\"", "start hr", "end hr"}));
  vove::htmlp::HTMLParser base;
  base.feed("<p>a<br/></p>");
  base.close();
  EXPECT_TRUE(base.rawdata.empty());
}

TEST(HtmlParser, FeedWaitsForCutReferencesAndTags) {
  {
    Recorder r;
    // More letters or a ";" could still follow "&amp", so the text waits until close() says that
    // nothing more is coming.
    r.feed("a&amp");
    EXPECT_TRUE(r.events.empty());
    r.close();
    EXPECT_EQ(r.events, (Events{"data a&"}));
  }
  {
    Recorder r;
    // The text before "<" is released at once; only the "<" waits, since a tag name may follow.
    r.feed("x <");
    EXPECT_EQ(r.events, (Events{"data x "}));
    r.close();
    EXPECT_EQ(r.events, (Events{"data x ", "data <"}));
  }
  {
    // An "&" further back than a reference can reach does not hold the text.
    Recorder r;
    r.feed(cat("&", std::string(40, 'a')));
    EXPECT_EQ(r.events.size(), 1u);
    Recorder s;
    // The space after "&b" already ends the reference, so there is nothing to wait for.
    s.feed("a &b c");
    EXPECT_EQ(s.events, (Events{"data a &b c"}));
  }
  {
    // A tag that is not complete is only looked at again once as much text
    // again has arrived.
    Recorder r;
    r.feed("<a href='x'");
    // The unfinished tag is 11 bytes long, and that becomes the amount of new text needed before
    // the next attempt.
    EXPECT_EQ(r.parse_threshold, 11u);
    r.feed(">");
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.pending.size(), 1u);
    // Pending holds ">" with 1 byte; these 10 bring it to 11, which reaches the threshold. The tag
    // is then parsed and the threshold drops back to 1.
    r.feed("0123456789");
    EXPECT_EQ(r.events, (Events{"start a href=\"x\"", "data 0123456789"}));
    EXPECT_EQ(r.parse_threshold, 1u);
  }
  {
    Recorder r;
    r.feed("<a href='x'");
    r.feed(">");
    // close() parses whatever is pending, no matter how far it is below the threshold.
    r.close();
    EXPECT_EQ(r.events, (Events{"start a href=\"x\""}));
    // The parser can be fed again after close.
    r.feed("<b>");
    r.close();
    EXPECT_EQ(r.events.back(), "start b");
  }
  {
    // Empty chunks wait in pending like any other.
    Recorder r;
    // A chunk of no bytes does not reach the threshold, so it is stored and goes in with the next
    // one.
    r.feed("");
    EXPECT_EQ(r.pending.size(), 1u);
    r.feed("<i>");
    EXPECT_TRUE(r.pending.empty());
    EXPECT_EQ(r.events, (Events{"start i"}));
  }
  {
    // Bytes of one character may arrive in two data events.
    Recorder r;
    r.feed("a\xC3");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    r.feed("\xA9" "b");
    EXPECT_EQ(r.events, (Events{"data a\xC3", "data \xA9" "b"}));
  }
}

TEST(HtmlParser, LineAndOffsetCountCodePoints) {
  Recorder r;
  r.feed("ab\ncd\xC3\xA9");
  EXPECT_EQ(r.lineno, 2);
  EXPECT_EQ(r.offset, 3);
  Recorder t;
  t.with_pos = true;
  t.feed("\xE4\xB8\xAD<a>\n\n x <b c='\n'>\xC3\xA9<i>");
  t.close();
  EXPECT_EQ(t.events, (Events{"data \xE4\xB8\xAD", "start a @1:1", "data \n\n x ", "start b c=\"\n\" @3:3",
                              "data \xC3\xA9", "start i @4:3"}));
  EXPECT_EQ(t.lineno, 4);
  EXPECT_EQ(t.offset, 6);
}

// Any split of a document into chunks gives the same events, once adjacent
// data is joined, when no chunk boundary cuts a UTF-8 sequence.
TEST(HtmlParser, ChunkingDoesNotChangeEvents) {
  const std::vector<std::string> docs = {
      "<!DOCTYPE html><html><head><title>T &amp; U</title><script>if (a<b) x='</scr'+'ipt>';</script>"
      "<style>p > a {}</style></head><body class=\"main page\" data-x='1'>\n<p>Caf\xC3\xA9 &eacute;&amp "
      "&notit; &#x41;&#66 x<br/><img src=a.png alt=\"&lt;&gt;\">\n<!-- note -- here --><?pi x?>"
      "<![CDATA[raw < text]]></p><a href=/x?a=1&b=2>link</a>&#128;&#0;</body></html>",
      "text & more &amp; <a b='c' d=e f> &CounterClockwiseContourIntegral; <!-- x --!> </a x=y> "
      "<textarea>&lt;b&gt;</textarea> tail < end</",
  };
  std::mt19937 rng(1410);
  for (const std::string& doc : docs) {
    const Events whole = merged(parse_all(doc));
    for (int round = 0; round < 300; ++round) {
      Recorder r;
      std::size_t at = 0;
      while (at < doc.size()) {
        // Every third round uses chunks of 1 to 3 bytes, which cut nearly every tag and reference;
        // the others go up to 40.
        std::size_t len = 1 + rng() % (round % 3 == 0 ? 3 : 40);
        // The loop below then moves end past UTF-8 continuation bytes, whose top two bits are 10,
        // so a chunk can be longer than len.
        std::size_t end = std::min(doc.size(), at + len);
        while (end < doc.size() && (static_cast<unsigned char>(doc[end]) & 0xC0) == 0x80) ++end;
        r.feed(doc.substr(at, end - at));
        at = end;
      }
      r.close();
      // Both sides are merged, because where a chunk ends also decides where its text is split.
      ASSERT_EQ(merged(r.events), whole) << "round " << round << "\n" << show(merged(r.events));
      EXPECT_TRUE(r.rawdata.empty());
    }
  }
}

// The tag scans against the tolerant tag patterns, run by python3's re.
TEST(HtmlParser, TagScansMatchTheReferencePatterns) {
  // For each tag the script returns the consumed text, a NUL and the event, or "-1" if the tag is
  // incomplete. The lookbehind in the patterns lets an attribute begin only after a quote,
  // whitespace or a slash. rep() decodes references inside values: numeric ones whenever they
  // match, named ones only on an exact entry and without a following "=".
  const char* script = R"PY(
import re
from html import unescape
from html.entities import html5
locatetagend = re.compile(r"""
  [a-zA-Z][^\t\n\r\f />]*
  [\t\n\r\f /]*
  (?:(?<=['"\t\n\r\f /])[^\t\n\r\f />][^\t\n\r\f /=>]*
    (?:[\t\n\r\f ]*=[\t\n\r\f ]*
      (?:'[^']*'
        |"[^"]*"
        |(?!['"])[^>\t\n\r\f ]*
       )
     )?
    [\t\n\r\f /]*
   )*
   >?
""", re.VERBOSE)
tagfind_tolerant = re.compile(r'([a-zA-Z][^\t\n\r\f />]*)(?:[\t\n\r\f ]|/(?!>))*')
attrfind_tolerant = re.compile(r"""
  (
    (?<=['"\t\n\r\f /])[^\t\n\r\f />][^\t\n\r\f /=>]*
   )
  ([\t\n\r\f ]*=[\t\n\r\f ]*
    ('[^']*'
    |"[^"]*"
    |(?!['"])[^>\t\n\r\f ]*
    )
  )?
  (?:[\t\n\r\f ]|/(?!>))*
""", re.VERBOSE)
attr_charref = re.compile(r'&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]*)[;=]?')
def rep(m):
    ref = m.group(0)
    if ref.startswith('&#'): return unescape(ref)
    if not ref.endswith('=') and ref[1:] in html5: return unescape(ref)
    return ref
def fa(attrs):
    return ''.join(' ' + n + ('' if v is None else '="' + v + '"') for n, v in attrs)
def start(raw):
    m = locatetagend.match(raw, 1)
    j = m.end()
    if raw[j-1] != '>': return '-1'
    attrs = []
    m = tagfind_tolerant.match(raw, 1)
    k = m.end()
    tag = m.group(1).lower()
    while k < j:
        m = attrfind_tolerant.match(raw, k)
        if not m: break
        name, rest, value = m.group(1, 2, 3)
        if not rest: value = None
        elif value[:1] == '\'' == value[-1:] or value[:1] == '"' == value[-1:]: value = value[1:-1]
        if value: value = attr_charref.sub(rep, value)
        attrs.append((name.lower(), value))
        k = m.end()
    end = raw[k:j].strip()
    if end not in ('>', '/>'): ev = 'data ' + raw[:j]
    elif end.endswith('/>'): ev = 'startend ' + tag + fa(attrs)
    else: ev = 'start ' + tag + fa(attrs)
    return raw[:j] + '\x00' + ev
def end(raw):
    if raw.find('>', 2) < 0: return '-1'
    if not re.match('[a-zA-Z]', raw[2:3]):
        if raw[2:3] == '>': return '</>\x00'
        p = raw.find('>', 2)
        return raw[:p+1] + '\x00comment ' + raw[2:p]
    m = locatetagend.match(raw, 2)
    j = m.end()
    if raw[j-1] != '>': return '-1'
    return raw[:j] + '\x00end ' + tagfind_tolerant.match(raw, 2).group(1).lower()
for line in sys.stdin:
    raw = D(line).decode()
    E(end(raw) if raw.startswith('</') else start(raw))
)PY";
  // Entries listed twice, such as "=", "/" and ">", come up twice as often. "\x0b" is not in the
  // patterns' whitespace set, so it counts as a name character.
  const std::vector<std::string> atoms = {"a", "b", "B", "=", "=", "'", "\"", " ", " ", "\t", "\n", "/", "/",
                                          ">", ">", "&", "amp", ";", "#", "x", "4", "1", "copy", "\xC3\xA9",
                                          "\r", "\f", "\x0b", "=/", "'x'", "\"y\"", "&#65;"};
  std::mt19937 rng(1420);
  std::vector<std::string> cases;
  for (int i = 0; i < 6000; ++i) {
    std::string s = i % 4 == 0 ? "</" : "<";
    s += "aBz"[rng() % 3];
    // Every eighth case turns into "</ ", "</3" or "</>", the end tags that have no name.
    if (i % 4 == 0 && i % 8 == 0) s.back() = " 3>"[rng() % 3];
    int len = static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) {
      // Half of the pieces are a single atom; the rest are built like attributes below.
      if (rng() % 2) {
        s += atoms[rng() % atoms.size()];
        continue;
      }
      // An attribute-shaped piece with its parts randomly left out.
      static const char* const seps[] = {"", " ", "  ", "/", "\t"};
      static const char* const quotes[] = {"", "'", "\""};
      s += seps[rng() % 5];
      // Picks one character of the string; "=" is included because a name may start with it.
      s += "cd="[rng() % 3];
      s += seps[rng() % 5];
      if (rng() % 4) s += '=';
      s += seps[rng() % 5];
      const char* q = quotes[rng() % 3];
      s += q;
      s += atoms[rng() % atoms.size()];
      // One time in three the closing quote is left out, which gives unbalanced quotes and
      // unfinished tags.
      if (rng() % 3) s += q;
    }
    cases.push_back(s);
  }
  std::vector<std::string> want = zt_markup::py_each(script, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Recorder r;
    // Set directly, and the scan is called at index 0, because feed() would hide the returned end
    // index and hold back incomplete tags.
    r.rawdata = cases[i];
    std::size_t k = cases[i].compare(0, 2, "</") == 0 ? r.parse_endtag(0) : r.parse_starttag(0);
    std::string ours = "-1";
    // NONE means that the tag is incomplete, the script's "-1"; any other value is the index just
    // past the tag.
    if (k != vove::htmlp::HTMLParser::NONE) {
      ours = cases[i].substr(0, k);
      ours += '\0';
      for (const auto& e : r.events) ours += e;
      // "</>" is the one input allowed to give no event; elsewhere the "?" turns a missing event
      // into a mismatch.
      if (r.events.empty() && cases[i].compare(0, 3, "</>") != 0) ours += "?";
    }
    EXPECT_EQ(ours, want[i]) << vove::str_repr(cases[i]);
  }
}

// Generated documents on which python3's html.parser behaves as described
// here: named tags with quoted, bare and empty attributes, complete
// references, comments, declarations, script and style without "<".
struct DocGen {
  // Every choice draws from this one engine, so adding or moving a draw changes all the documents
  // that follow.
  std::mt19937 rng;
  explicit DocGen(unsigned seed) : rng(seed) {}
  // n must not be 0; the result lies in 0 to n - 1.
  std::size_t below(std::size_t n) { return rng() % n; }
  // Taking the array by reference lets N follow its size, so a list can grow without a change
  // here.
  template <std::size_t N>
  const char* pick(const char* const (&xs)[N]) { return xs[below(N)]; }

  std::string text() {
    // "&copy " and "&amp " carry their own space, so the next part can't extend the name. No part
    // contains "<".
    static const char* const parts[] = {"word", " ", "\n", "&amp;", "&lt;", "&gt;", "&quot;", "&eacute;", "&#65;",
                                        "&#x42;", "&#128;", "&copy ", "&amp ", "caf\xC3\xA9", "\xE4\xB8\xAD",
                                        ">", "a & b", "&notin;", "\"'", "5%", "&NotEqualTilde;", "\t"};
    std::string s;
    // Zero to four parts, so the result may be empty.
    for (std::size_t k = below(5); k > 0; --k) s += pick(parts);
    return s;
  }
  std::string attr_value() {
    // Some parts hold ">", "=" or a space, so these values are only ever written in quotes; none
    // holds a quote itself, so either kind can wrap them.
    static const char* const parts[] = {"v", "x y", "&amp;", "&lt;b&gt;", "&#65;", "\xC3\xA9", "/path?a=1", ">", "=", "1.5"};
    std::string v;
    for (std::size_t k = below(3); k > 0; --k) v += pick(parts);
    return v;
  }
  std::string attrs() {
    // "ID" and "Title" check that names are lower-cased. The same name can be drawn twice in one
    // tag.
    static const char* const names[] = {"href", "class", "ID", "data-x", "checked", "alt", "Title"};
    static const char* const seps[] = {" ", "  ", "\n", "\t"};
    std::string s;
    for (std::size_t k = below(4); k > 0; --k) {
      s += pick(seps);
      s += pick(names);
      switch (below(5)) {
        case 0: break;
        case 1: {
          std::string v = attr_value();
          if (v.find('"') == std::string::npos) s += cat("=\"", v, "\"");
          break;
        }
        case 2: s += cat("='", attr_value(), "'"); break;
        case 3: s += cat(" = \"", attr_value(), "\""); break;
        // Bare values come from a short list without spaces, quotes or ">", any of which would
        // change how the value is read.
        default: s += cat("=", std::string(pick({"v", "12", "a.b", "x-y"}))); break;
      }
    }
    return s;
  }
  std::string node(int depth) {
    static const char* const tags[] = {"p", "div", "A", "span", "ul", "li", "b", "table", "td"};
    std::string s;
    for (std::size_t k = 1 + below(4); k > 0; --k) {
      // Below depth 3 the draw stops at 4, which leaves out the recursive default branch and so
      // ends the nesting; script and style drop out with it.
      switch (below(depth > 3 ? 5 : 9)) {
        case 0: case 1: s += text(); break;
        case 2: s += cat("<!--", text().empty() ? std::string("c") : std::string("note"), " -->"); break;
        // After a bare value "/>" gives its slash to the value and makes this a start tag; " />"
        // keeps it a startend. Both sides must agree on either.
        case 3: s += cat("<br", attrs(), below(2) ? "/>" : " />"); break;
        case 4: s += cat("<img", attrs(), ">"); break;
        case 5: s += cat("<script>var a = 1 && b; // x</script>"); break;
        case 6: s += cat("<style>p > a { color: red }</style>"); break;
        default: {
          std::string tag = pick(tags);
          // The order in which these arguments draw random numbers is up to the compiler, so one
          // seed may give other documents elsewhere. The comparison still holds, since Python is
          // given the same documents.
          s += cat("<", tag, attrs(), ">", node(depth + 1), "</", tag, below(3) ? ">" : " >");
        }
      }
    }
    return s;
  }
  std::string doc() {
    std::string s = below(2) ? "<!DOCTYPE html>\n" : "";
    if (below(4) == 0) s += "<?xml version='1.0'?>";
    if (below(4) == 0) s += "<![CDATA[x < y]]>";
    return s + node(0);
  }
};

TEST(HtmlParser, DocumentsMatchPython) {
  // add() joins neighbouring data events just as merged() does, and only plain start tags carry a
  // position, as in Recorder. Events are separated by \x01, which the generator never writes, and
  // the last field is the final position.
  const char* script = R"PY(
from html.parser import HTMLParser
class R(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ev = []
    def add(self, e):
        if e.startswith('data ') and self.ev and self.ev[-1].startswith('data '):
            self.ev[-1] += e[5:]
        else:
            self.ev.append(e)
    def fa(self, attrs):
        return ''.join(' ' + n + ('' if v is None else '="' + v + '"') for n, v in attrs)
    def handle_starttag(self, tag, attrs):
        self.add('start ' + tag + self.fa(attrs) + ' @%d:%d' % self.getpos())
    def handle_startendtag(self, tag, attrs): self.add('startend ' + tag + self.fa(attrs))
    def handle_endtag(self, tag): self.add('end ' + tag)
    def handle_data(self, d): self.add('data ' + d)
    def handle_comment(self, d): self.add('comment ' + d)
    def handle_decl(self, d): self.add('decl ' + d)
    def handle_pi(self, d): self.add('pi ' + d)
    def unknown_decl(self, d): self.add('unknown ' + d)
for line in sys.stdin:
    p = R()
    p.feed(D(line).decode())
    p.close()
    E('\x01'.join(p.ev) + '\x01%d:%d' % p.getpos())
)PY";
  DocGen gen(1430);
  std::vector<std::string> cases;
  for (int i = 0; i < 1500; ++i) cases.push_back(gen.doc());
  std::vector<std::string> want = zt_markup::py_each(script, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Recorder r;
    r.with_pos = true;
    r.feed(cases[i]);
    r.close();
    std::string ours = vove::join(merged(r.events), "\x01");
    // The end position is compared too, which catches miscounted lines or offsets after the last
    // start tag.
    ours += cat("\x01", std::to_string(r.lineno), ":", std::to_string(r.offset));
    EXPECT_EQ(ours, want[i]) << vove::str_repr(cases[i]);
  }
}

}  // namespace
