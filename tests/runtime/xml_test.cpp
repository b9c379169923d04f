// The XML reader and element tree: error texts and positions, trees,
// namespaces and encodings, python3's ElementTree as the oracle on generated
// documents and on broken ones, and safety on deep or hostile input.
#include <gtest/gtest.h>

#include <random>

#include "markup_oracle.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/xml.h"

namespace {

using vove::xml::Node;

// The comma fold appends the parts from left to right. Each part must be something
// std::string::append takes as its sole argument, so numbers go through std::to_string and a
// single char through std::string(1, c).
template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// The error text, or "" when the document parses.
std::string error_of(const std::string& doc) {
  // Just ParseError becomes text. Another exception type escapes and fails the test, so it cannot
  // be mistaken for a document that parses.
  try {
    vove::xml::fromstring(doc);
  } catch (const vove::xml::ParseError& e) {
    return e.what();
  }
  return "";
}

// A length-prefixed dump of a tree: tag, attributes, text, tail, children.
std::string lp(const std::string& s) { return cat(std::to_string(s.size()), ":", s); }
// The length prefixes, counted in bytes, keep text from imitating structure, so different trees
// give different dumps. An element a with text x, an empty child b and then y gives
// E1:a0;1:x0:1;E1:b0;0:1:y0; in full. The function recurses once per level and suits shallow
// trees; the deep nesting test walks with iter instead.
std::string dump(const Node& n) {
  std::string out = cat("E", lp(n.tag), std::to_string(n.attrib.size()), ";");
  for (const auto& kv : n.attrib) out += cat(lp(kv.first), lp(kv.second));
  out += cat(lp(n.text), lp(n.tail), std::to_string(n.children.size()), ";");
  for (const auto& c : n.children) out += dump(*c);
  return out;
}

// The same dump of ElementTree's result, or its error text.
const char* kPyTree = R"PY(
import xml.etree.ElementTree as ET
def lp(s): return '%d:%s' % (len(s.encode()), s)
def dump(e):
    out = 'E' + lp(e.tag) + '%d;' % len(e.attrib)
    for k, v in e.attrib.items(): out += lp(k) + lp(v)
    out += lp(e.text or '') + lp(e.tail or '') + '%d;' % len(e)
    for c in e: out += dump(c)
    return out
for line in sys.stdin:
    try: E('T' + dump(ET.fromstring(D(line))))
    except ET.ParseError as err: E('X' + str(err))
)PY";

// The leading T or X matches what the Python script emits, so a tree and an error compare as one
// string and cannot be confused.
std::string ours_tree(const std::string& doc) {
  try {
    return cat("T", dump(*vove::xml::fromstring(doc)));
  } catch (const vove::xml::ParseError& e) {
    return cat("X", e.what());
  }
}

// Lines count from 1 and columns from 0, in characters and not bytes: after the three-character
// start tag, two non-ASCII characters of five bytes put the bad reference at column 5, not 8. A
// mismatched tag is reported at the name behind the slash, a duplicate attribute at its second
// name, and an unbound prefix at the start of the tag.
TEST(Xml, ErrorsAsElementTreeReportsThem) {
  struct Case { std::string doc, want; };
  const Case cases[] = {
      {"", "no element found: line 1, column 0"},
      {"   ", "no element found: line 1, column 3"},
      {"abc", "syntax error: line 1, column 0"},
      {"<a/>x", "junk after document element: line 1, column 4"},
      {"<a/><b/>", "junk after document element: line 1, column 4"},
      {"<a>", "no element found: line 1, column 3"},
      {"<a></b>", "mismatched tag: line 1, column 5"},
      {"<a>\n<b>\n</c></a>", "mismatched tag: line 3, column 2"},
      {"<a b='1' b='2'/>", "duplicate attribute: line 1, column 9"},
      {"<a x='1'y='2'/>", "not well-formed (invalid token): line 1, column 8"},
      {"<a x=1/>", "not well-formed (invalid token): line 1, column 5"},
      {"<a b='<'/>", "not well-formed (invalid token): line 1, column 6"},
      {"<1a/>", "not well-formed (invalid token): line 1, column 1"},
      {"<a:b/>", "unbound prefix: line 1, column 0"},
      {"<a p:x='1'/>", "unbound prefix: line 1, column 0"},
      {"<a>&foo;</a>", "undefined entity: line 1, column 3"},
      {"<a>&#0;</a>", "reference to invalid character number: line 1, column 3"},
      {"<a>&#xD800;</a>", "reference to invalid character number: line 1, column 3"},
      {"<a>&#x110000;</a>", "reference to invalid character number: line 1, column 3"},
      {"<a b='&#1;'/>", "reference to invalid character number: line 1, column 6"},
      {"<!-- x", "unclosed token: line 1, column 0"},
      {"<?pi", "unclosed token: line 1, column 0"},
      {"<a><!-- x</a>", "unclosed token: line 1, column 3"},
      {"<a b='1", "unclosed token: line 1, column 0"},
      {"<a ", "unclosed token: line 1, column 0"},
      {"<a>\xC3\xA9\xE4\xB8\xAD&x;</a>", "undefined entity: line 1, column 5"},
      {"<a>\r\n\r\n<b></c></a>", "mismatched tag: line 3, column 5"},
  };
  std::vector<std::string> docs;
  for (const auto& c : cases) docs.push_back(c.doc);
  // The documents go to Python as one list, and python[i] is the answer to docs[i].
  std::vector<std::string> python = zt_markup::py_each(kPyTree, docs);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The table is checked from both sides: this reader against the wanted text, then the wanted
    // text against ElementTree. A wrong row therefore fails even when the reader agrees with it.
    EXPECT_EQ(error_of(cases[i].doc), cases[i].want) << vove::str_repr(cases[i].doc);
    EXPECT_EQ(cat("X", cases[i].want), python[i]) << vove::str_repr(cases[i].doc);
  }
}

// These rows hold this reader's own answers and are not sent to Python. When one of them changes,
// the generators further down may need to change too, since they steer around these same
// differences.
TEST(Xml, ErrorsWhereThisReaderDepartsFromExpat) {
  struct Case { std::string doc, want; };
  // Entities declared in the DOCTYPE stay undefined. A reference is recognised up to a limited
  // length: eleven characters between the ampersand and the semicolon give an undefined entity,
  // thirteen an invalid token. A lone carriage return does not start a new line in positions, and
  // a byte-order mark takes no column. An empty wanted text means the document parses, as the one
  // with a truncated UTF-8 sequence does.
  const Case cases[] = {
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "undefined entity: line 1, column 33"},
      {"<a>& b;</a>", "undefined entity: line 1, column 3"},
      {"<a>&;</a>", "undefined entity: line 1, column 3"},
      {"<a>&abcdefghijklm;</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>&abcdefghijk;</a>", "undefined entity: line 1, column 3"},
      {"<a>&#12345678901;</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>&#X41;</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>&#x;</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>&#;</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>&#12a;</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>&amp</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a><![CDATA[x</a>", "unclosed CDATA section: line 1, column 3"},
      {"<a></a x>", "mismatched tag: line 1, column 5"},
      {"<a></a", "mismatched tag: line 1, column 5"},
      {"<a></ a>", "not well-formed (invalid token): line 1, column 5"},
      {"<a b", "not well-formed (invalid token): line 1, column 4"},
      {"<a b=", "not well-formed (invalid token): line 1, column 5"},
      {"<a/", "not well-formed (invalid token): line 1, column 2"},
      {"<a><!foo></a>", "not well-formed (invalid token): line 1, column 4"},
      {"<!foo><a/>", "not well-formed (invalid token): line 1, column 1"},
      {"<a>\rx&e;</a>", "undefined entity: line 1, column 5"},
      {"\xEF\xBB\xBF<a>&e;</a>", "undefined entity: line 1, column 3"},
      {"t<a/>", "syntax error: line 1, column 0"},
      {"<a/>t<", "junk after document element: line 1, column 4"},
      {"<a/>&amp;", "junk after document element: line 1, column 4"},
      {"<a>\xC3</a>", ""},
      {"<!DOCTYPE r [<!", "unclosed token: line 1, column 0"},
      {"<a><!DOC", "not well-formed (invalid token): line 1, column 4"},
      {"<a><", "not well-formed (invalid token): line 1, column 4"},
      {"<!DOCTYPE a [ <!ENTITY e '>'> ", "unclosed token: line 1, column 0"},
      {"<a><?pi</a>", "unclosed token: line 1, column 3"},
      {"\xC3\xA9\xE4\xB8\xAD<a/>", "syntax error: line 1, column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.doc), c.want) << vove::str_repr(c.doc);
}

TEST(Xml, AcceptsWhatExpatRejects) {
  auto root = vove::xml::fromstring("<a>x]]>y<!-- a -- b --><b c='1' xmlns:p='u' xmlns:q='u' p:z='1' q:z='2'/>"
                                    "\x01\xFF<?xml version='1.0'?>&#xFFFE;&#xFFFF;</a>");
  EXPECT_EQ(root->text, "x]]>y");
  ASSERT_EQ(root->children.size(), 1u);
  const Node& b = *root->children[0];
  // p and q are bound to the same URI, so p:z and q:z both expand to {u}z. Both entries stay, in
  // document order, because attributes are a list of pairs and these two names differ as written.
  EXPECT_EQ(b.attrib, (std::vector<std::pair<std::string, std::string>>{{"c", "1"}, {"{u}z", "1"}, {"{u}z", "2"}}));
  // The processing instruction in between does not split the tail. U+FFFE and U+FFFF arrive as
  // their three-byte UTF-8 forms.
  EXPECT_EQ(b.tail, "\x01\xFF\xEF\xBF\xBE\xEF\xBF\xBF");
}

TEST(Xml, TextTailsAndReferences) {
  struct Case { std::string doc, want; };
  // Comments and processing instructions vanish and the text around them joins, so y, z and w form
  // the single tail yzw. In text, CRLF and a lone CR become LF. In attribute values raw white
  // space becomes a blank, one for a CRLF, while tabs and line ends written as character
  // references survive. CDATA content is taken literally, and the default value in the ATTLIST is
  // not added to the element.
  const Case cases[] = {
      {"<a>x<b/>y<!--c-->z<?p?>w</a>", "E1:a0;1:x0:1;E1:b0;0:3:yzw0;"},
      {"<a>\r\n\rb</a>", "E1:a0;3:\n\nb0:0;"},
      {"<a v='x\ty\r\nz\rw\n.'/>", "E1:a1;1:v9:x y z w .0:0:0;"},
      {"<a v='&#9;&#10;&#13;'/>", "E1:a1;1:v3:\t\n\r0:0:0;"},
      {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;</a>", "E1:a0;11:<>&'\"AB\xF0\x9F\x98\x80" "0:0;"},
      {"<a><![CDATA[<b>&amp;]]>t<![CDATA[]]></a>", "E1:a0;9:<b>&amp;t0:0;"},
      {"<a><![CDATA[]]></a>", "E1:a0;0:0:0;"},
      {"<?xml version='1.0'?>\n<!DOCTYPE a [<!ELEMENT a ANY> <!ATTLIST a x CDATA 'd'>]>\n<a/>\n<!--end-->\n",
       "E1:a0;0:0:0;"},
      {"\xEF\xBB\xBF<r>\xC3\xA9</r>", "E1:r0;2:\xC3\xA9" "0:0;"},
      {"<a\n  b = \"1\"\n></a >", "E1:a1;1:b1:10:0:0;"},
      {"<_x.y-z \xC3\xA9='1'/>", "E6:_x.y-z1;2:\xC3\xA9" "1:10:0:0;"},
  };
  for (const auto& c : cases) {
    auto root = vove::xml::fromstring(c.doc);
    EXPECT_EQ(dump(*root), c.want) << vove::str_repr(c.doc);
  }
}

TEST(Xml, Namespaces) {
  struct Case { std::string doc, want; };
  // The xml prefix is bound to this URI by the namespace standard, so it works without a
  // declaration.
  const std::string xmlns = "{http://www.w3.org/XML/1998/namespace}";
  // The default namespace covers elements but not unprefixed attributes: with xmlns='u' the tag
  // becomes {u}a while x stays x. An empty xmlns switches it off for b and its child c, and it is
  // back for the sibling d. The declarations themselves do not appear among the attributes.
  const Case cases[] = {
      {"<a xmlns='u'><b/></a>", "E4:{u}a0;0:0:1;E4:{u}b0;0:0:0;"},
      {"<a xmlns:p='u' p:x='1'/>", "E1:a1;4:{u}x1:10:0:0;"},
      {"<a xmlns='u' x='1'/>", "E4:{u}a1;1:x1:10:0:0;"},
      {"<xml:a/>", cat("E", lp(cat(xmlns, "a")), "0;0:0:0;")},
      {"<a xml:lang='en'/>", cat("E1:a1;", lp(cat(xmlns, "lang")), "2:en0:0:0;")},
      {"<p:a xmlns:p='u'><p:b xmlns:p='v'/><p:c/></p:a>",
       "E4:{u}a0;0:0:2;E4:{v}b0;0:0:0;E4:{u}c0;0:0:0;"},
      {"<a xmlns='u'><b xmlns=''><c/></b><d/></a>",
       "E4:{u}a0;0:0:2;E1:b0;0:0:1;E1:c0;0:0:0;E4:{u}d0;0:0:0;"},
      {"<a xmlns:p='u'><p:b/></a>", "E1:a0;0:0:1;E4:{u}b0;0:0:0;"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(*vove::xml::fromstring(c.doc)), c.want) << c.doc;
  // A binding ends with the element that declares it. The second child starts at column 21, after
  // p has gone out of scope.
  EXPECT_EQ(error_of("<a><p:b xmlns:p='u'/><p:c/></a>"), "unbound prefix: line 1, column 21");
}

TEST(Xml, DeclaredEncodings) {
  struct Case { std::string doc, text; };
  // An encoding the reader does not know, such as koi8-r here, leaves the bytes as they are. A
  // blank before the declaration means that it is not read, while a byte-order mark before it does
  // no harm. Byte 0x81 has no character in Windows-1252 and comes out as U+0081.
  const Case cases[] = {
      {"<?xml version='1.0' encoding='iso-8859-1'?><a>\xE9</a>", "\xC3\xA9"},
      {"<?xml version='1.0' encoding=\"Latin-1\"?><a>\xE9\xFF</a>", "\xC3\xA9\xC3\xBF"},
      {"<?xml encoding='L1'?><a>\xA0</a>", "\xC2\xA0"},
      {"<?xml version='1.0' encoding='windows-1252'?><a>\x80\x81\x9F\xE9</a>",
       "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9"},
      {"<?xml version='1.0' encoding='CP1252'?><a>\x93q\x94</a>", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"<?xml version='1.0' encoding='utf-8'?><a>\xC3\xA9</a>", "\xC3\xA9"},
      {"<?xml version='1.0' encoding='koi8-r'?><a>\xC3\xA9</a>", "\xC3\xA9"},
      {"<?xml version='1.0'?><a encoding='latin1'>\xC3\xA9</a>", "\xC3\xA9"},  // only the declaration counts
      {"<?xml encoding='latin1?><a>\xE9</a>", "\xE9"},  // no closing quote in the declaration
      {" <?xml version='1.0' encoding='latin1'?><a>\xC3\xA9</a>", "\xC3\xA9"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a>\xE9</a>", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::xml::fromstring(c.doc)->text, c.text) << vove::str_repr(c.doc);
  // In Latin-1 byte 0x80 is U+0080 and not the euro sign of Windows-1252. For a name that needs no
  // conversion, like ascii, the bytes pass through even when they are not ASCII.
  EXPECT_EQ(vove::xml::detail::to_utf8("a\x80\xFF", "latin-1"), "a\xC2\x80\xC3\xBF");
  EXPECT_EQ(vove::xml::detail::to_utf8("a\x80\xFF", "ascii"), "a\x80\xFF");
}

// The PyErr handler stands first so that a ParseError which became a PyErr would be caught there
// and fail the test, before the wider handler could accept it.
TEST(Xml, ParseErrorIsARuntimeErrorNotAPythonError) {
  try {
    vove::xml::fromstring("<a>");
    FAIL() << "no error";
  } catch (const vove::PyErr&) {
    FAIL() << "caught as PyErr";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no element found: line 1, column 3");
  }
}

TEST(XmlTree, GetLocalAndIter) {
  auto root = vove::xml::fromstring("<a xmlns:p='u' p:x='1' x='2' e=''><b><c/></b><d/></a>");
  EXPECT_EQ(root->get("x", "dflt"), "2");
  // Keys are looked up in expanded form, so {u}x is found and the written p:x is not. The default
  // replaces a missing attribute but not an empty one.
  EXPECT_EQ(root->get("{u}x", "dflt"), "1");
  EXPECT_EQ(root->get("p:x", "dflt"), "dflt");
  EXPECT_EQ(root->get("e", "dflt"), "");
  EXPECT_EQ(root->get("missing", "dflt"), "dflt");
  EXPECT_EQ(root->get("xmlns:p", "none"), "none");
  struct Local { std::string in, want; };
  // The cut falls behind the last closing brace, and a name without one comes back whole.
  for (const Local& l : {Local{"{u}item", "item"}, Local{"item", "item"}, Local{"}", ""}, Local{"{a}{b}c", "c"},
                         Local{"", ""}})
    EXPECT_EQ(vove::xml::local(l.in), l.want) << l.in;
  std::string order;
  // iter visits the node itself first and then its descendants in document order. Started at b
  // below, it stays inside that subtree and does not reach the sibling d.
  root->iter([&](const Node& n) { order += n.tag; });
  EXPECT_EQ(order, "abcd");
  std::string sub;
  root->children[0]->iter([&](const Node& n) { sub += n.tag; });
  EXPECT_EQ(sub, "bc");
}

TEST(XmlTree, SharedSubtreesOutliveTheRoot) {
  std::shared_ptr<Node> kept;
  {
    auto root = vove::xml::fromstring("<a><b><c>t</c></b></a>");
    // Children are shared pointers, so this copy keeps b and everything under it. Releasing the
    // root must not strip the children from a node that somebody still holds.
    kept = root->children[0];
  }
  ASSERT_EQ(kept->children.size(), 1u);
  EXPECT_EQ(kept->children[0]->text, "t");
}

// Nesting far deeper than any C++ stack would take one frame per level.
TEST(XmlTree, DeepNestingParsesWalksAndReleases) {
  const std::size_t depth = 1000000;
  std::string doc;
  // Each level takes three bytes to open and four to close, which makes seven; the eight cover the
  // text and some slack.
  doc.reserve(depth * 7 + 8);
  for (std::size_t i = 0; i < depth; ++i) doc += "<a>";
  doc += "x";
  for (std::size_t i = 0; i < depth; ++i) doc += "</a>";
  auto root = vove::xml::fromstring(doc);
  std::size_t count = 0;
  std::string text;
  root->iter([&](const Node& n) {
    ++count;
    if (!n.text.empty()) text = n.text;
  });
  EXPECT_EQ(count, depth);
  EXPECT_EQ(text, "x");
  // Released here so that the teardown of a million nested nodes is part of what is tested.
  root.reset();
  // Keeps the start tags and the x, three bytes per level plus one. The wrong end tag then fails
  // the parse with a million elements open, so the error path has to release them without deep
  // recursion too.
  doc.resize(depth * 3 + 1);
  doc += "\n</b>";
  EXPECT_EQ(error_of(doc), "mismatched tag: line 2, column 2");
  std::string ns = "<a xmlns:p='u'>";
  // Each level adds a binding for q, while p is bound on the outermost element alone. Scanning
  // outward through the bindings for p would cost about 2 * 10^10 steps over the whole document.
  for (std::size_t i = 0; i < 200000; ++i) ns += "<p:b xmlns:q='v'>";
  EXPECT_EQ(error_of(ns), cat("no element found: line 1, column ", std::to_string(ns.size())));
}

// Entity expansion attacks find nothing to expand, and nothing is fetched.
TEST(Xml, HostileDocumentTypesAreNotExpanded) {
  // Each entity refers ten times to the one before it, so expanding lol9 would yield 10^9 copies
  // of the first.
  std::string laughs = "<?xml version='1.0'?>\n<!DOCTYPE lolz [\n <!ENTITY lol 'lol'>\n";
  for (int i = 1; i < 10; ++i)
    laughs += cat(" <!ENTITY lol", std::to_string(i), " '", [&] {
      std::string s;
      // The base entity carries no number, so lol1 refers to lol and lol2 to lol1.
      for (int k = 0; k < 10; ++k) s += cat("&lol", i == 1 ? "" : std::to_string(i - 1), ";");
      return s;
    }(), "'>\n");
  laughs += "]>\n<lolz>&lol9;</lolz>";
  EXPECT_EQ(error_of(laughs), "undefined entity: line 14, column 6");
  const std::string external = "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>";
  EXPECT_EQ(error_of(external), cat("undefined entity: line 1, column ", std::to_string(external.find('&'))));
  // An external DTD is passed over: the document parses without error and without what the DTD
  // would declare.
  EXPECT_EQ(error_of("<!DOCTYPE a SYSTEM 'http://127.0.0.1:1/x.dtd'><a>ok</a>"), "");
}

// Generated well-formed documents: the trees equal ElementTree's.
struct XmlGen {
  // One seed gives the same documents on each run of a build, so a failure can be repeated.
  std::mt19937 rng;
  std::vector<std::string> prefixes;  // declared so far on the open path
  // Broken documents leave out what expat counts differently: a lone
  // carriage return (a line end to expat) and the byte-order mark.
  // They also keep ">" out of attribute values.
  bool broken = false;
  explicit XmlGen(unsigned seed, bool for_errors = false) : rng(seed), broken(for_errors) {}
  // n must not be zero. A plain remainder is used because the standard distributions may give
  // different results in different libraries.
  std::size_t below(std::size_t n) { return rng() % n; }
  template <std::size_t N>
  const char* pick(const char* const (&xs)[N]) { return xs[below(N)]; }

  // Joins up to four random pieces. For an attribute value, quote is the delimiter that will
  // surround it; for element text it is 0 and is not consulted.
  std::string text(bool attr, char quote) {
    static const char* const parts[] = {"w", " ", "\n", "\r\n", "\r", "\t", "&lt;", "&gt;", "&amp;", "&apos;",
                                        "&quot;", "&#65;", "&#x42;", "&#x1F600;", "&#10;", "&#13;", "&#9;",
                                        "\xC3\xA9", "\xE4\xB8\xAD", ">", "]", "'", "\"", "x y", "12"};
    std::string s;
    for (std::size_t k = below(5); k > 0; --k) {
      std::string p = pick(parts);
      // A piece starting with the delimiter would end the value early. The reference &quot; starts
      // with an ampersand and may stay.
      if (attr && p[0] == quote) continue;
      if (broken && (p == "\r" || (attr && p == ">"))) continue;  // ">" would hide where a cut tag starts
      if (!attr && p == "]") continue;  // "]]>" in text is accepted here, refused by expat
      s += p;
    }
    return s;
  }
  std::string name() {
    static const char* const names[] = {"a", "item", "B", "_x", "x.y", "n-1", "\xC3\xA9l", "Title"};
    return pick(names);
  }
  std::string element(int depth, std::string& out_tail_space) {
    std::string qname = name();
    std::string attrs;
    std::size_t declared = 0;
    if (below(4) == 0) {
      std::string p = std::string("p") + static_cast<char>('0' + below(3));
      // The URI is derived from the prefix, so two different prefixes do not expand to the same
      // name. That matters because expat refuses two attributes with equal expanded names, while
      // this reader accepts them.
      attrs += cat(" xmlns:", p, "='urn:", p, "'");
      // Pushed before the tag and attribute names are drawn, so an element may use the prefix it
      // declares itself.
      prefixes.push_back(p);
      ++declared;
    }
    if (below(6) == 0) attrs += below(2) ? " xmlns='urn:d'" : " xmlns=''";
    // Prefixes are drawn from those in scope, which keeps unbound ones out of the generated
    // documents.
    if (!prefixes.empty() && below(3) == 0) qname = cat(prefixes[below(prefixes.size())], ":", qname);
    static const char* const anames[] = {"id", "href", "x", "lang"};
    std::vector<std::string> used;
    for (std::size_t k = below(4); k > 0; --k) {
      std::string an = pick(anames);
      if (!prefixes.empty() && below(3) == 0) an = cat(prefixes[below(prefixes.size())], ":", an);
      if (below(8) == 0) an = "xml:lang";
      bool dup = false;
      for (const auto& u : used) dup = dup || u == an;
      // Comparing names as written is enough here, since each prefix has its own URI.
      if (dup) continue;
      used.push_back(an);
      char q = below(2) ? '"' : '\'';
      attrs += cat(below(3) ? " " : "\n\t", an, below(4) ? "=" : " = ", std::string(1, q), text(true, q),
                   std::string(1, q));
    }
    std::string s = cat("<", qname, attrs);
    // An element at depth 5 is forced to be empty, so with the root at depth 0 nesting ends at six
    // levels.
    if (depth > 4 || below(4) == 0) {
      s += below(2) ? "/>" : " />";
    } else {
      s += ">";
      for (std::size_t k = below(5); k > 0; --k) {
        // Three of the seven draws nest another element; the depth limit above keeps that from
        // running away.
        switch (below(7)) {
          case 0: case 1: s += text(false, 0); break;
          case 2: s += cat("<![CDATA[", below(2) ? "<b>&amp;" : "", "]]>"); break;
          case 3: s += below(2) ? "<!-- c - c -->" : "<?pi data?>"; break;
          default: s += element(depth + 1, out_tail_space);
        }
      }
      s += cat("</", qname, below(3) ? ">" : " >");
    }
    // Takes back this element's own prefix so that later siblings cannot draw it. The children
    // have already taken back theirs.
    prefixes.resize(prefixes.size() - declared);
    return s;
  }
  std::string doc() {
    std::string s;
    switch (below(4)) {
      case 0: s += "<?xml version='1.0' encoding='UTF-8'?>\n"; break;
      case 1: s += broken ? "<?xml version='1.0'?>" : "\xEF\xBB\xBF<?xml version=\"1.0\"?>"; break;
      default: break;
    }
    // Comes after the XML declaration, which must be first in a document. The generated root is
    // not named r, which expat accepts because it does not validate.
    if (below(4) == 0) s += "<!DOCTYPE r [<!ELEMENT r ANY>]>\n<!-- lead -->";
    std::string unused;
    s += element(0, unused);
    if (below(3) == 0) s += "\n<!-- end --><?pi?>\n";
    return s;
  }
};

TEST(Xml, GeneratedDocumentsMatchElementTree) {
  XmlGen gen(1450);
  std::vector<std::string> cases;
  for (int i = 0; i < 1500; ++i) cases.push_back(gen.doc());
  // The same documents in Latin-1 and Windows-1252 where their text fits.
  for (int i = 0; i < 200; ++i) {
    std::string d = gen.doc();
    // The mark and the old declaration both have to go, because the new declaration must come
    // first and a UTF-8 mark would contradict the encoding it names.
    if (d.compare(0, 3, "\xEF\xBB\xBF") == 0) d.erase(0, 3);
    if (d.compare(0, 5, "<?xml") == 0) d.erase(0, d.find("?>") + 2);
    std::string latin;
    bool fits = true;
    for (std::uint32_t cp : vove::to_u32(d)) {
      if (cp > 0xFF) fits = false;
      // Latin-1 byte values equal the code points up to 0xFF, so the cast is the whole conversion.
      // Larger code points are cut off here, but fits is then false and the text is dropped.
      latin += static_cast<char>(cp);
    }
    if (!fits) continue;
    cases.push_back(cat("<?xml version='1.0' encoding='", i % 2 ? "ISO-8859-1" : "latin-1", "'?>", latin));
    // The two encodings differ in the bytes 0x80 to 0x9F. Text without them means the same in
    // both, and the comment added at the end brings in three such bytes that Windows-1252 defines.
    if (latin.find_first_of("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93"
                            "\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f") == std::string::npos)
      cases.push_back(cat("<?xml version='1.0' encoding='windows-1252'?>", latin, "<!-- \x80\x93\x99 -->"));
  }
  std::vector<std::string> want = zt_markup::py_each(kPyTree, cases);
  std::size_t trees = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours_tree(cases[i]), want[i]) << vove::str_repr(cases[i]);
    trees += want[i][0] == 'T';
  }
  // Each document must yield a tree on the Python side. Otherwise a faulty generator could match
  // error for error and leave the trees untested.
  EXPECT_EQ(trees, cases.size());
}

// Broken documents: one fault put into a generated document, or the
// document cut short. Only faults whose report this reader shares with
// expat are made (see ErrorsWhereThisReaderDepartsFromExpat for the rest).
TEST(Xml, BrokenDocumentsMatchElementTree) {
  XmlGen gen(1451, true);
  std::mt19937 rng(1452);
  std::vector<std::string> cases;
  // Gives a random occurrence of the text, or npos when there is none.
  auto any_of = [&](const std::string& d, const std::string& what) {
    std::vector<std::size_t> at;
    // Nothing goes into the XML declaration, which expat checks and this reader skips.
    std::size_t from = d.compare(0, 5, "<?xml") == 0 ? d.find("?>") + 2 : 0;
    for (std::size_t p = d.find(what, from); p != std::string::npos; p = d.find(what, p + 1)) at.push_back(p);
    return at.empty() ? std::string::npos : at[rng() % at.size()];
  };
  // A continue inside the switch drops the document and draws a new one, because not each document
  // has a place for the chosen fault. The loop ends once 2500 cases are kept.
  while (cases.size() < 2500) {
    std::string d = gen.doc();
    switch (rng() % 9) {
      case 0: {  // a mismatched end tag
        std::size_t p = any_of(d, "</");
        if (p == std::string::npos) continue;
        // No generated name starts with z, so the changed end tag cannot match the open element.
        d.insert(p + 2, "z");
        break;
      }
      case 1: {  // a duplicate attribute
        std::size_t p = any_of(d, "<");
        if (p == std::string::npos || d[p + 1] == '/' || d[p + 1] == '!' || d[p + 1] == '?') continue;
        std::size_t e = d.find_first_of(" />", p);
        d.insert(e, " k='1' k='2'");
        break;
      }
      case 2: {  // attributes without space, or without quotes
        std::size_t p = any_of(d, "='");
        if (p == std::string::npos) continue;
        // The letter goes between the equals sign and the quote: id='w' becomes id=v'w' or id=v
        // 'w'.
        d.insert(p + 1, rng() % 2 ? "v " : "v");
        break;
      }
      case 3: {  // "<" inside a value
        std::size_t p = any_of(d, "=\"");
        if (p == std::string::npos) continue;
        d.insert(p + 2, "<");
        break;
      }
      case 4: {  // an unknown entity or a bad character number in text
        std::size_t p = any_of(d, "</");
        if (p == std::string::npos) continue;
        static const char* const bad[] = {"&nbsp;", "&e;", "&#0;", "&#1;", "&#xD800;", "&#x110000;", "&#31;"};
        // Placed right before an end tag, so it falls in element content. The 7 must follow the
        // length of the list.
        d.insert(p, bad[rng() % 7]);
        break;
      }
      case 5: {  // an unbound prefix
        std::size_t p = any_of(d, "<");
        // These first letters pick unprefixed elements. A prefixed name starts with p and would
        // end up with two colons, which is another fault, and the lowercase b occurs in CDATA,
        // where the change would be mere text.
        if (p == std::string::npos || !(d[p + 1] == 'a' || d[p + 1] == 'i' || d[p + 1] == 'B')) continue;
        d.insert(p + 1, "zz:");
        break;
      }
      case 6: {  // text or an element after the root
        // A comment is allowed after the root, so the last entry goes wrong at its y.
        static const char* const junk[] = {"x", "<b/>", "\n<b>x</b>", "<!-- c --> y"};
        d += junk[rng() % 4];
        break;
      }
      case 7: {  // a name that cannot start a name
        std::size_t p = any_of(d, "<");
        if (p == std::string::npos || d[p + 1] == '/' || d[p + 1] == '!' || d[p + 1] == '?') continue;
        // A digit or a hyphen may continue a name but not begin one.
        d.insert(p + 1, rng() % 2 ? "1" : "-");
        break;
      }
      default: {  // cut short where expat reports what this reader reports
        // The cut may equal the size, which keeps the document whole; the next line therefore
        // tests the bound before it reads d[cut].
        std::size_t cut = rng() % (d.size() + 1);
        if (cut < d.size() && (static_cast<unsigned char>(d[cut]) & 0xC0) == 0x80) continue;  // mid-character
        std::string head = d.substr(0, cut);
        if (!head.empty() && head.back() == '\r') continue;  // a final carriage return is a line end to expat
        // This closes the generated DOCTYPE, so without it the cut lies inside, where the two
        // readers may report different errors.
        std::size_t prolog = head.rfind("]>");
        if (head.find("<!DOCTYPE") != std::string::npos && prolog == std::string::npos) continue;
        if (head.compare(0, 5, "<?xml") == 0 && head.find("?>") == std::string::npos) continue;
        std::size_t amp = head.rfind('&');
        if (amp != std::string::npos && head.find(';', amp) == std::string::npos) continue;
        // An unclosed CDATA section has an error text of its own in this reader, as the table of
        // departures shows.
        std::size_t cd = head.rfind("<![CDATA[");
        if (cd != std::string::npos && head.find("]]>", cd) == std::string::npos) continue;
        std::size_t lt = head.rfind('<');
        // No closing bracket behind the last opening one means that the cut fell inside a tag,
        // comment or processing instruction.
        if (lt != std::string::npos && head.find('>', lt) == std::string::npos) {
          std::string open = head.substr(lt);
          bool comment = open.compare(0, 4, "<!--") == 0, pi = open.compare(0, 2, "<?") == 0;
          // Inside a start tag only a partly written name is reported alike.
          bool name_only = open.size() > 1 && open.find_first_of(" \t\n/='\"!", 1) == std::string::npos;
          // Unfinished comments and processing instructions are unclosed tokens to both readers. A
          // cut end tag or a lone opening bracket is dropped here, since their reports differ.
          if (!comment && !pi && !name_only) continue;
        }
        d = head;
      }
    }
    cases.push_back(d);
  }
  std::vector<std::string> want = zt_markup::py_each(kPyTree, cases);
  std::size_t errors = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours_tree(cases[i]), want[i]) << vove::str_repr(cases[i]);
    errors += want[i][0] == 'X';
  }
  // Some cases stay well-formed, for instance when a fault lands in CDATA text or the cut falls
  // behind the root. Requiring more than three quarters to be errors keeps this test about broken
  // input.
  EXPECT_GT(errors, cases.size() * 3 / 4);
}

}  // namespace
