// E-mail headers and messages: folding and encoded words, decoding, address
// lists, the writer and the reader; messages written here parse back with
// python3's email package, and messages python3 writes are read here.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/base64.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_seed/outreach.h"

namespace {

namespace sc = vevazizov::seed_closer;

// Builds the complete header as the folder emits it: field name, folds at 78 columns and the
// closing CRLF are all part of the string. The expected values below therefore count the nine
// columns of "Subject: " against the limit.
std::string subject(const std::string& s) { return sc::fold_header("Subject", sc::unstructured_tree(s), 78); }

TEST(OutreachHeaders, FoldingCases) {
  EXPECT_EQ(subject("Quick intro"), "Subject: Quick intro\r\n");
  // The first line ends at column 76. Adding " company," would make it 85, so the break goes
  // before that blank, which then serves as the leading blank of the continuation line.
  EXPECT_EQ(subject("Intro: Acme x Example Ventures - seed round for our developer tools company, closing soon"),
            "Subject: Intro: Acme x Example Ventures - seed round for our developer tools\r\n company, closing soon\r\n");
  EXPECT_EQ(subject("Caf\xC3\xA9 meeting next week?"), "Subject: =?utf-8?q?Caf=C3=A9?= meeting next week?\r\n");
  // The plain word between two non-ASCII words is pulled into one encoded word, with its blanks
  // written as underscores. The outer x and z stay plain.
  EXPECT_EQ(subject("x \xC3\xA9 y \xC3\xA9 z"), "Subject: x =?utf-8?q?=C3=A9_y_=C3=A9?= z\r\n");
  // A word with no blank to fold at is cut into encoded words even though it is ASCII. The first
  // line is exactly full: 9 for the name, 10 for the opening, 57 letters and 2 for the close make
  // 78; the other 43 letters follow.
  EXPECT_EQ(subject(std::string(100, 'x')), "Subject: =?utf-8?q?" + std::string(57, 'x') + "?=\r\n =?utf-8?q?" +
                                                std::string(43, 'x') + "?=\r\n");
  // The line break is carried as =0A inside an encoded word, so it can't end the header.
  EXPECT_EQ(subject("abc\n"), "Subject: =?utf-8?q?abc=0A?=\r\n");
  // After 65 columns an empty encoded word needs 12 more, giving 77, and the six characters of
  // =C3=A9 no longer fit. An empty encoded word is therefore left on the first line. The literal
  // is split before "?=" because two question marks and an equals sign in a row form a trigraph in
  // older C++ standards.
  EXPECT_EQ(subject(std::string(55, 'a') + " \xC3\xA9"),
            "Subject: " + std::string(55, 'a') + " =?utf-8?q?" "?=\r\n =?utf-8?q?=C3=A9?=\r\n");
  // Name and letters fill all 78 columns, so even the blank moves to the next line. There it is
  // encoded as an underscore in a word of its own.
  EXPECT_EQ(subject(std::string(69, 'a') + " \xC3\xA9"),
            "Subject: " + std::string(69, 'a') + "\r\n =?utf-8?q?_?==?utf-8?q?=C3=A9?=\r\n");
  std::string e30;
  // Thirty two-byte characters make 60 bytes. With 70 columns already used, the 12 columns of
  // encoded-word wrapping no longer fit on the first line.
  for (int i = 0; i < 30; ++i) e30 += "\xC3\xA9";
  std::string folded = subject(std::string(60, 'a') + " " + e30);
  std::vector<std::string> lines = vove::split(folded, "\r\n");
  // Three header lines plus the empty piece after the last CRLF give four. The assertion stops the
  // test before the indexed checks below.
  ASSERT_EQ(lines.size(), 4u) << folded;
  EXPECT_EQ(lines[0], "Subject: " + std::string(60, 'a') + " ");
  EXPECT_EQ(lines[1].substr(0, 11), " =?utf-8?b?");
  // 64 base64 characters hold 48 bytes, which is 24 whole characters, for 77 columns in total. One
  // more character would need 68 and reach 81, so the remaining six go to the next line.
  EXPECT_EQ(lines[1].size(), 11u + 64 + 2);
  EXPECT_EQ(lines[2].substr(0, 11), " =?utf-8?b?");

  // The comma shares a word with the non-ASCII letter, so it is encoded as =2C with it instead of
  // putting the name in quotes.
  EXPECT_EQ(sc::fold_header("From", sc::address_tree("\xC3\x89lan, Fund", "f@x.io"), 78),
            "From: =?utf-8?q?=C3=89lan=2C?= Fund <f@x.io>\r\n");
  EXPECT_EQ(sc::fold_header("From", sc::address_tree("Ana Lee", "ana@acme.io"), 78), "From: Ana Lee <ana@acme.io>\r\n");
  EXPECT_EQ(sc::fold_header("To", sc::address_tree("", "bo@x.io"), 78), "To: bo@x.io\r\n");
  // This id is 69 characters long. After "Message-ID: " it would end at column 81, but on a line
  // of its own it takes 70, so it moves down whole.
  const std::string id70 = "<" + std::string(60, 'i') + "@dom.io>";
  EXPECT_EQ(sc::fold_header("Message-ID", sc::msgid_tree(id70), 78), "Message-ID:\r\n " + id70 + "\r\n");
  // At 79 characters plus the leading blank, this id would be too long on its own line as well. It
  // stays on the first line, since moving it gains nothing.
  const std::string id80 = "<" + std::string(70, 'i') + "@dom.io>";
  EXPECT_EQ(sc::fold_header("Message-ID", sc::msgid_tree(id80), 78), "Message-ID: " + id80 + "\r\n");
  // The address has 94 characters and fits nowhere, yet unlike the over-long message id it is
  // still moved to its own line.
  const std::string long_to = std::string(80, 'l') + "@" + std::string(13, 'd');
  EXPECT_EQ(sc::fold_header("To", sc::address_tree("", long_to), 78), "To:\r\n " + long_to + "\r\n");

  // A long run of blanks carried to a new line before a non-ASCII word: the
  // folding ends, as python3's does, without writing the blanks twice.
  EXPECT_EQ(subject("a" + std::string(70, ' ') + "\xC3\xA9"),
            "Subject: a\r\n" + std::string(70, ' ') + "\r\n =?utf-8?q?=C3=A9?=\r\n");
  // Long runs of blanks and tabs between encoded words must not keep the folder looping. The size
  // check shows that it finished and kept the bulk of the 305 input bytes.
  EXPECT_EQ(subject("a" + std::string(200, ' ') + "\xC3\xA9" + std::string(100, '\t') + "\xC3\xA9").size() > 300, true);

  // Base64 would take 4 characters here against 6, but so small a gain keeps the readable q form.
  // Twelve such characters cost 72 against 32, and the b form wins.
  EXPECT_EQ(sc::ew_encode("\xC3\xA9", "utf-8"), "=?utf-8?q?=C3=A9?=");
  std::string e12;
  for (int i = 0; i < 12; ++i) e12 += "\xC3\xA9";
  EXPECT_EQ(sc::ew_encode(e12, "utf-8").substr(0, 10), "=?utf-8?b?");
  EXPECT_EQ(vove::b64::encode("abc"), "YWJj");
  EXPECT_EQ(vove::b64::encode("ab"), "YWI=");
  EXPECT_EQ(vove::b64::encode("a"), "YQ==");
  EXPECT_EQ(sc::quote_string("a\"\\"), "\"a\\\"\\\\\"");
  // A line break with text after it is refused, and U+2028 counts as one. The last literal is
  // split because a hex escape would otherwise take the b as another digit.
  for (const char* bad : {"a\nb", "a\rb", "a\xE2\x80\xA8" "b"})
    EXPECT_THROW(sc::header_value_check(bad), vove::PyErr) << bad;
  // One line ending at the very end is accepted, since no text follows it.
  for (const char* ok : {"abc", "", "abc\n", "abc\r\n"}) EXPECT_NO_THROW(sc::header_value_check(ok));
}

TEST(OutreachHeaders, DecodingAndAddresses) {
  struct Case {
    std::string in, out;
  };
  // Blanks between two neighbouring encoded words vanish, but those next to plain text stay. A
  // word whose base64 can't be decoded, such as a lone S, is kept as written. An unknown encoding
  // letter leaves the rest of that value undecoded, even a later well-formed word. An unsupported
  // charset gives a replacement character rather than an error.
  for (const Case& c : std::vector<Case>{
           {"=?utf-8?q?caf=C3=A9?=", "caf\xC3\xA9"},
           {"=?ISO-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
           {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
           {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
           {"=?utf-8?q?a?= b", "a b"},
           {"=?utf-8?q?a_b?=", "a b"},
           {"=?utf-8?q?a=5Fb?=", "a_b"},
           {"=?utf-8?q?=41?=", "A"},
           {"=?utf-8*en?q?hi?=", "hi"},
           {"=?UTF-8?B?SGk=?=", "Hi"},
           {"=?utf-8?b?SGk?=", "Hi"},
           {"=?utf-8?b?S?=", "=?utf-8?b?S?="},
           {"=?windows-1252?q?=E9?=", "\xEF\xBF\xBD"},
           {"=?us-ascii?q?=C3=A9?=", "\xC3\xA9"},
           {"abc=?utf-8?q?x?=", "abcx"},
           {"=?utf-8?x?abc?= d=?utf-8?q?e?=", "=?utf-8?x?abc?= d=?utf-8?q?e?="},
           {"  hi  there", "  hi  there"},
           {"", ""}})
    EXPECT_EQ(sc::decode_unstructured(c.in), c.out) << c.in;
  EXPECT_EQ(sc::norm_charset("UTF-8"), "utf-8");
  EXPECT_EQ(sc::norm_charset("utf 8"), "utf-8");
  // A blank inside the name is read as a hyphen, but a leading one makes the name unknown. Unknown
  // names come back as an empty string.
  EXPECT_EQ(sc::norm_charset(" utf-8"), "");
  EXPECT_EQ(sc::norm_charset("iso-8859-15"), "");
  EXPECT_EQ(vove::b64::decode("SGVs bG8=\n").value_or("?"), "Hello");
  // A single left-over base64 character holds six bits, less than a byte, so decoding fails. Five
  // characters leave the same remainder.
  EXPECT_FALSE(vove::b64::decode("A"));
  EXPECT_FALSE(vove::b64::decode("AAAAA"));
  // Padding alone decodes successfully to nothing; a failure would show the "?" fallback instead.
  EXPECT_EQ(vove::b64::decode("====").value_or("?"), "");

  // Results are written back as text, so these rows also fix the quoting: a display name with dots
  // is put in quotes and its inner quotes are dropped. Comments and source routes disappear, and
  // an unterminated quote is closed at the end of the input. Without a comma after a group's
  // semicolon, the next token is consumed, so "b@y" leaves "@y".
  for (const Case& c : std::vector<Case>{
           {"Team Lead <lead@x>", "Team Lead <lead@x>"},
           {"lead@x (Team Lead)", "lead@x"},
           {"\"Last, First\" <f@x>", "\"Last, First\" <f@x>"},
           {"Last, First <f@x>", "Last, First <f@x>"},
           {"A. B. \"C\" D <d@x>", "\"A. B. C D\" <d@x>"},
           {"Caf\xC3\xA9 Team <cafe@x>", "Caf\xC3\xA9 Team <cafe@x>"},
           {"Team: a@x, B <b@y>;", "Team: a@x, B <b@y>;"},
           {"undisclosed-recipients:;", "undisclosed-recipients:;"},
           {"Team: a@x; b@y", "Team: a@x;, @y"},
           {"A: a@x; B: b@y;", "A: a@x;, : b@y;"},
           {"<>", "<>"},
           {"Team <>", "Team <>"},
           {"=?utf-8?q?Caf=C3=A9?= <c@x>", "Caf\xC3\xA9 <c@x>"},
           {"=?utf-8?q?a?= =?utf-8?q?b?= <c@x>", "ab <c@x>"},
           {"\"first last\"@x", "\"first last\"@x"},
           {"<@r,@s:j@x>", "j@x"},
           {"a@b@c", "a@b@c"},
           {",, j@x ,", "j@x"},
           {"a@b; c@d", "a@b;c@d"},
           {"<a@b> <c@d>", "a@b"},
           {"x (a (b) c) <d@e>", "x <d@e>"},
           {"\"unterminated <a@b>", "\"unterminated <a@b>\""}})
    EXPECT_EQ(sc::groups_str(sc::parse_address_list(c.in)), c.out) << c.in;
  // This parser returns one bare address and is not the list parser above. Two addresses give an
  // empty string, as do unpaired parentheses, even inside quotes. A missing closing bracket is
  // tolerated, and blanks inside an address are removed, so text before an address without
  // brackets is joined to it.
  for (const Case& c : std::vector<Case>{{"Lead <Lead.One@Dom> (sales)", "Lead.One@Dom"},
                                         {"\"Last, First\" <f@x>", "f@x"},
                                         {"a@b, c@d", ""},
                                         {"(broken <a@b>", ""},
                                         {"\"a)b\" <c@d>", ""},
                                         {"x@[b]", ""},
                                         {"< j o h n @ x >", "john@x"},
                                         {"Name <a@b", "a@b"},
                                         {"<@r,@s:j@x>", "j@x"},
                                         {"Team Lead", "Team"},
                                         {"\"First Last\" f@x", "FirstLastf@x"},
                                         {"  ", ""}})
    EXPECT_EQ(sc::parseaddr_email(c.in), c.out) << c.in;
}

TEST(OutreachEml, WriterCases) {
  sc::Sender me{"Ana Lee", "ana@Acme.IO", "Ana", "CEO", ""};
  // The date argument is a day count from 1 January 1970; 20759 is 2 November 2026.
  const std::string id = sc::message_id("sequoia", 1, "Intro", 20759, me);
  EXPECT_EQ(id.substr(0, 11), "<sequoia-1.");
  EXPECT_EQ(id.substr(id.size() - 9), "@acme.io>");
  // The first 11 characters already differ by the step number, so only the rest is compared: the
  // part after the dot must depend on the step too.
  EXPECT_NE(sc::message_id("sequoia", 2, "Intro", 20759, me).substr(11), id.substr(11));
  // Equal inputs give an equal id, so it can't draw on a clock or on random numbers.
  EXPECT_EQ(sc::message_id("sequoia", 1, "Intro", 20759, me), id);

  // Day 0 shows the fixed sending time of 13:00 UTC. An empty reply id leaves out both threading
  // headers, and an empty body still becomes one line break after the blank line.
  std::string m = sc::build_eml("Ana Lee", "ana@acme.io", "", "bo@x.io", "Intro", "", 0, "<a@b>", "");
  EXPECT_EQ(m, "From: Ana Lee <ana@acme.io>\r\nTo: bo@x.io\r\nSubject: Intro\r\nDate: Thu, 01 Jan 1970 13:00:00 +0000\r\n"
               "Message-ID: <a@b>\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n"
               "MIME-Version: 1.0\r\n\r\n\r\n");
  // Day -1 checks that dates before 1970 work. The two newlines at the end of the body come out as
  // a single CRLF.
  m = sc::build_eml("A", "a@x", "B", "b@y", "Re: Intro", "Hi\n\n", -1, "<c@d>", "<a@b>");
  EXPECT_NE(m.find("Date: Wed, 31 Dec 1969 13:00:00 +0000\r\n"), std::string::npos);
  EXPECT_NE(m.find("In-Reply-To: <a@b>\r\nReferences: <a@b>\r\n"), std::string::npos);
  EXPECT_EQ(m.substr(m.size() - 8), "\r\n\r\nHi\r\n");
  // Only bare newlines are trimmed from the end. The carriage return before the last one stops the
  // trimming, so this body keeps its blank line.
  m = sc::build_eml("A", "a@x", "B", "b@y", "S", "Hi\r\n\r\n", 0, "<c@d>", "");
  EXPECT_EQ(m.substr(m.size() - 13), "1.0\r\n\r\nHi\r\n\r\n");
  // Line breaks in the subject or the reply id raise PyErr, while bad names and addresses raise
  // CloserError below. Callers have to expect both types.
  EXPECT_THROW(sc::build_eml("A", "a@x", "B", "b@y", "two\nlines", "", 0, "<c@d>", ""), vove::PyErr);
  EXPECT_THROW(sc::build_eml("A", "a@x", "B", "b@y", "S", "", 0, "<c@d>", "<x@y>\r\nBcc: z@q"), vove::PyErr);
  // No text from the user reaches the header block with a line break or a
  // control character of its own.
  for (const char* bad : {"Bo\r\nBcc: evil@x.io", "Bo\x1b[2J", "Bo\x7f"}) {
    try {
      sc::build_eml("A", "a@x", bad, "b@y", "S", "", 0, "<c@d>", "");
      ADD_FAILURE() << bad;
    } catch (const sc::CloserError& e) {
      // Only the first 60 characters are compared, which is exactly this phrase, so the message
      // may go on after it.
      EXPECT_EQ(std::string(e.what()).substr(0, 60), "the recipient's name of the e-mail holds a control character");
    }
  }
  EXPECT_THROW(sc::build_eml("A", "a@x", "B", "b\r\n@y", "S", "", 0, "<c@d>", ""), sc::CloserError);
  // A non-ASCII name can be carried in an encoded word, but a non-ASCII address is refused.
  EXPECT_THROW(sc::build_eml("A", "a@x", "B", "zo\xC3\xAB@y", "S", "", 0, "<c@d>", ""), sc::CloserError);

  EXPECT_EQ(sc::qp_body_encode("\xC3\xA9=\n", 78), "=C3=A9=3D\n");
  EXPECT_EQ(sc::qp_body_encode("abc \n", 78), "abc=20\n");
  // A blank at the end of a line must be protected. With 75 letters, =20 ends exactly at column
  // 78.
  EXPECT_EQ(sc::qp_body_encode(std::string(75, 'a') + " \n", 78), std::string(75, 'a') + "=20\n");
  // With 76 letters, =20 would end at column 79. The blank stays as it is and a soft break follows
  // it at column 78, leaving an empty line.
  EXPECT_EQ(sc::qp_body_encode(std::string(76, 'a') + " \n", 78), std::string(76, 'a') + " =\n\n");
  // Here the soft break takes column 78 itself, so the blank moves to the next line and is written
  // there as =20.
  EXPECT_EQ(sc::qp_body_encode(std::string(77, 'a') + " \n", 78), std::string(77, 'a') + "=\n=20\n");
  EXPECT_EQ(sc::qp_body_encode(std::string(79, 'a') + "\n", 78), std::string(77, 'a') + "=\naa\n");
  // The final newline ends the second line and does not start an empty third one.
  EXPECT_EQ(sc::bytes_splitlines("a\n\n").size(), 2u);
  EXPECT_EQ(sc::crlf("a\rb\nc\r\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(sc::domain_of("Bo@EXAMPLE.com"), "example.com");
  // Without an at sign the whole string is returned in lower case.
  EXPECT_EQ(sc::domain_of("NoAt"), "noat");
  EXPECT_EQ(sc::ws_join("  a \t b\n "), "a b");
}

// Messages of every shape the writer makes, read back by python3's email.
TEST(OutreachEml, PythonReadsWhatWeWrite) {
  struct Msg {
    std::string from_name, to_name, to_addr, subject, body, reply;
  };
  std::string e30;
  for (int i = 0; i < 30; ++i) e30 += "\xC3\xA9";
  // The bodies are chosen to need different transfer forms: plain ASCII, non-ASCII, lines over 78
  // columns, a run of equals signs that each grow to three characters, and mixed line endings.
  const std::vector<Msg> msgs = {
      {"Ana Lee", "Bo Chen", "bo@fund.vc", "Quick intro", "Hi Bo,\n\nShort note.\n", ""},
      {"\xC3\x89lan, Fund", "", "bo@fund.vc", "Caf\xC3\xA9 meeting next week?", "Caf\xC3\xA9 = good.\n", "<x-1.a@b.c>"},
      {"Ana \"AJ\" Lee", "O'Brien, Pat", "pat@fund.vc",
       "Intro: Acme x Example Ventures - seed round for our developer tools company, closing soon",
       std::string(100, 'x') + "\nline with trailing space \n\tand a tab\n", ""},
      {"Ana", "Zo\xC3\xAB", "zoe@fund.vc", std::string(60, 'a') + " " + e30, e30 + "\n" + std::string(80, '=') + "\n",
       ""},
      {"Ana", "Bo", "bo@fund.vc", "x \xC3\xA9 y \xC3\xA9 z  spaced   out", "first\r\nsecond\rthird\n\n\n", ""},
  };
  std::string input;
  for (const Msg& m : msgs) {
    std::string text = sc::build_eml(m.from_name, "ana@acme.io", m.to_name, m.to_addr, m.subject, m.body, 20759,
                                     "<sequoia-1.abc@acme.io>", m.reply);
    for (const std::string& line : vove::split(text, "\r\n"))
      EXPECT_LE(vove::cplen(line), 78u) << line;
    // Base64 puts each message on one input line, so its own line breaks can't be taken for the
    // end of a message by the script's split.
    input += vove::b64::encode(text) + "\n";
  }
  // One JSON array is printed per message, and the checks below read it by position, so the order
  // here and the indexes there must change together. The last item adds the defects of the message
  // to those of its headers.
  const std::string script = R"(
import sys, base64, email, email.policy, json
for line in sys.stdin.read().split():
    m = email.message_from_bytes(base64.b64decode(line), policy=email.policy.default)
    print(json.dumps([str(m["From"]), str(m["To"]), [a.addr_spec for a in m["To"].addresses],
                      [a.display_name for a in m["From"].addresses], str(m["Subject"]), m.get_content(),
                      str(m["In-Reply-To"]), m["Date"].datetime.isoformat(), str(m["Message-ID"]),
                      len(m.defects) + sum(len(m[h].defects) for h in m.keys())]))
)";
  zt::PythonRun py = zt::python_lines(script, input);
  // A script that fails early prints fewer lines. Stopping here avoids indexing past them and
  // shows python3's error output.
  ASSERT_EQ(py.lines.size(), msgs.size()) << py.err;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const Msg& m = msgs[i];
    vove::Val got = vove::loads(py.lines[i]);
    std::vector<vove::Val> v = *got.l;
    EXPECT_EQ(v[2].l->at(0).s, m.to_addr);
    EXPECT_EQ(v[3].l->at(0).s, m.from_name);
    // Folding may leave one more blank where a line was broken.
    EXPECT_EQ(sc::ws_join(v[4].s), sc::ws_join(m.subject)) << i;
    // Repeats the writer's own rule for the end of a body: trim the newlines, then add exactly
    // one.
    std::string body = m.body;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    // CRLF has to be replaced before the lone carriage return, or each CRLF would turn into two
    // newlines.
    body = vove::replace_all(vove::replace_all(body, "\r\n", "\n"), "\r", "\n") + "\n";
    EXPECT_EQ(vove::replace_all(v[5].s, "\r\n", "\n"), body) << i;
    // A missing header is None in python3, and the script's str() turns that into the text "None".
    EXPECT_EQ(v[6].s, m.reply.empty() ? "None" : m.reply);
    EXPECT_EQ(v[7].s, "2026-11-02T13:00:00+00:00");
    EXPECT_EQ(v[8].s, "<sequoia-1.abc@acme.io>");
    EXPECT_EQ(v[9].i, 0) << "defects in message " << i;
  }
}

// Messages that python3 writes (an investor's reply, a forwarded note), read
// by our reader.
TEST(OutreachEml, WeReadWhatPythonWrites) {
  const std::string script = R"(
import sys, email.message, email.policy, base64
cases = [
  ("Bo Chen <bo@fund.vc>", "Ana Lee <ana@acme.io>", "Re: Caf\u00e9 meeting next week?", "Sounds good \u2014 Tuesday?\n\n> earlier\n"),
  ('"Last, First" <f@x.vc>', "ana@acme.io", "Long " + "word " * 30, "plain ascii\n" + "y" * 120 + "\n"),
  ("=?utf-8?q?Zo=C3=AB?= <zoe@x.vc>", "ana@acme.io, bo@x.vc", "\u00e9" * 40, "\u00e9\n"),
]
for frm, to, subj, body in cases:
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"] = frm
    m["To"] = to
    m["Subject"] = subj
    m.set_content(body)
    print(base64.b64encode(m.as_bytes()).decode())
)";
  zt::PythonRun py = zt::python_lines(script, "");
  ASSERT_EQ(py.lines.size(), 3u) << py.err;
  struct Want {
    std::string from, to_first, subject, body;
    size_t to_count;
  };
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";
  // The blank after the last word is part of the expected subject. It is compared exactly, so
  // unfolding may neither drop nor add one.
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word ";
  // Entries match the script's cases by position. The bodies have no final newline because
  // eml_body drops it.
  const std::vector<Want> wants = {
      {"Bo Chen <bo@fund.vc>", "ana@acme.io", "Re: Caf\xC3\xA9 meeting next week?",
       "Sounds good \xE2\x80\x94 Tuesday?\n\n> earlier", 1},
      {"\"Last, First\" <f@x.vc>", "ana@acme.io", "Long " + words,
       "plain ascii\n" + std::string(120, 'y'), 1},
      {"Zo\xC3\xAB <zoe@x.vc>", "ana@acme.io", e40, "\xC3\xA9", 2},
  };
  for (size_t i = 0; i < wants.size(); ++i) {
    sc::Eml e = sc::parse_eml(*vove::b64::decode(py.lines[i]));
    // Header names are looked up without regard to case: "from" here, "To" below.
    EXPECT_EQ(e.str("from"), wants[i].from) << i;
    std::vector<sc::Addr> to = e.addresses("To");
    ASSERT_EQ(to.size(), wants[i].to_count) << i;
    EXPECT_EQ(to[0].addr_spec(), wants[i].to_first);
    EXPECT_EQ(e.str("Subject"), wants[i].subject) << i;
    EXPECT_EQ(sc::eml_body(e), wants[i].body) << i;
  }
}

TEST(OutreachEml, ReaderCases) {
  sc::Eml e = sc::parse_eml("Subject: Hi\r\nX-Id: 7\r\n\r\nBody\r\n");
  ASSERT_EQ(e.headers.size(), 2u);
  EXPECT_EQ(e.headers[1].second, "7");
  EXPECT_EQ(e.body, "Body\r\n");
  EXPECT_EQ(sc::eml_body(e), "Body");
  // When a header is repeated, the first one wins. The raw value keeps its fold, while str removes
  // the line break and leaves the blank that followed it.
  e = sc::parse_eml("Subject: one\r\n two\r\nSUBJECT: second\r\n\r\n");
  EXPECT_EQ(*e.raw("subject"), "one\r\n two");
  EXPECT_EQ(e.str("Subject"), "one two");
  EXPECT_EQ(e.str("Cc"), "None");
  // The input ends without a blank line, so everything is header and the body is empty. The value
  // starts on the continuation line and keeps that line's leading blank.
  e = sc::parse_eml("Subject:\r\n hello\r\n");
  EXPECT_EQ(*e.raw("Subject"), "\r\n hello");
  EXPECT_EQ(e.str("subject"), " hello");
  EXPECT_EQ(e.body, "");
  // An opening "From " line without a colon is skipped as an envelope line. The blank in the next
  // line's name makes it no header, so the body starts with that line and loses nothing.
  e = sc::parse_eml("From someone\r\nX-Bad Header: v\r\nrest\r\n");
  EXPECT_TRUE(e.headers.empty());
  EXPECT_EQ(e.body, "X-Bad Header: v\r\nrest\r\n");

  // Errors are turned into "type: message" text, so good and failing cases compare in the same
  // way. The blank line is added here, which means each non-empty header block must end in CRLF.
  auto content = [](const std::string& headers, const std::string& body) {
    try {
      return sc::parse_eml(headers + "\r\n" + body).content();
    } catch (const vove::PyErr& err) {
      return err.type + ": " + err.what();
    }
  };
  EXPECT_EQ(content("Content-Type: text/plain; charset=\"UTF-8\"\r\n", "\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(content("Content-Type: Text/Plain; Charset=utf-8\r\n", "\xC3\xA9"), "\xC3\xA9");
  // Without a charset the body is read as ASCII, and each of the two bytes becomes its own
  // replacement character.
  EXPECT_EQ(content("", "\xC3\xA9"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(content("Content-Type: text/plain; charset=windows-1252\r\n", "x"),
            "LookupError: unknown encoding: windows-1252");
  EXPECT_EQ(content("Content-Type: multipart/alternative; boundary=x\r\n", "x"), "KeyError: 'multipart/alternative'");
  EXPECT_EQ(content("Content-Type: application/pdf\r\n", "x"), "TypeError: a bytes-like object is required, not 'str'");
  // A content type without a slash falls back to plain text instead of failing.
  EXPECT_EQ(content("Content-Type: textplain\r\n", "x"), "x");
  EXPECT_EQ(content("Content-Transfer-Encoding: BASE64\r\n", "SGk=\r\n"), "Hi");
  // Case doesn't matter in the encoding name, but a trailing blank does: the name is then unknown
  // and the body is returned undecoded.
  EXPECT_EQ(content("Content-Transfer-Encoding: base64 \r\n", "SGk=\r\n"), "SGk=\r\n");
  // The transfer encoding is undone first, giving the byte E9, and only then is the charset
  // applied to turn it into UTF-8.
  EXPECT_EQ(content("Content-Type: text/plain; charset=latin-1\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                    "caf=E9"),
            "caf\xC3\xA9");
  EXPECT_EQ(sc::qp_decode("a=3Db=\r\nc"), "a=bc");
  // An equals sign at the very end counts as a soft break and is dropped. Incomplete or non-hex
  // escapes, as in the next two checks, stay as they are.
  EXPECT_EQ(sc::qp_decode("a="), "a");
  EXPECT_EQ(sc::qp_decode("=4"), "=4");
  EXPECT_EQ(sc::qp_decode("=zz"), "=zz");
  // The semicolon inside the quotes must not end the parameter; splitting at every semicolon would
  // cut the name short.
  const std::string ct = "text/plain; name=\"a;b\"; charset=utf-8";
  EXPECT_EQ(sc::param_of(ct, "charset"), "utf-8");
  EXPECT_EQ(sc::param_of(ct, "name"), "a;b");

  zt::TempDir dir;
  zt::write_file(dir.file("d.eml"), "To: a@b\r\n\r\nx");
  sc::ReadEml r = sc::read_eml(dir.path, vove::Val("d.eml"));
  EXPECT_EQ(r.text, "To: a@b\r\n\r\nx");
  EXPECT_EQ(r.addresses("to").at(0).addr_spec(), "a@b");
  try {
    sc::read_eml(dir.path, vove::Val("none.eml"));
    ADD_FAILURE();
  } catch (const sc::CloserError& err) {
    // The message names the full path and the command to run again, so its exact wording is part
    // of what users rely on.
    EXPECT_EQ(std::string(err.what()), "the draft " + dir.path + "/none.eml is missing: run draft (or followup) again");
  }
}

}  // namespace
