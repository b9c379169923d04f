// The text formats of investor outreach: the template engine and format
// codes, e-mail header token trees, folding and encoded words, the
// message writer and reader, address lists, calendar invitations and meeting
// times with their time zones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/bigint.h"
#include "runtime/text.h"
#include "runtime/val.h"

namespace vevazizov::seed_closer {

// Declares the plain data types and free functions that the outreach commands share: text goes in
// as UTF-8 strings or vove::Val values and comes out as finished message, header or calendar text.
// On the writing side a header becomes a Tok tree and is then folded to a line limit; on the
// reading side a file becomes an Eml, whose accessors give headers, addresses and content. Times
// travel as 64-bit second counts, with the zone offset kept beside them in minutes. The batch,
// approve and book commands raise CloserError when they refuse a request, with a message that
// tells the user what to do next.
struct CloserError : std::runtime_error {
  explicit CloserError(const std::string& message) : std::runtime_error(message) {}
};

// The e-mail is compared with the From line of every draft and its domain ends the calendar UID.
// The name may be empty, in which case check_draft skips its signature test.
struct Sender {
  std::string name, email, first, title, company_address;
};

long long parse_day(const vove::Val& value, const std::string& option);

// Format codes and the template engine.
struct Spec {
  std::string fill = " ";
  char align = 0;
  char sign = 0;
  bool no_neg_zero = false;
  bool alternate = false;
  bool fill_given = false;
  bool align_given = false;
  // The default of -1 is outside the range of a real width or precision, so a number that was not
  // given stays distinct from an explicit 0.
  std::int64_t width = -1;
  std::int64_t precision = -1;
  char grouping = 0;
  std::uint32_t type = 0;
};
std::string char_name(std::uint32_t cp);
Spec parse_spec(const std::string& spec, std::uint32_t default_type, char default_align, const std::string& type_name);
// Reads at pos, which is passed by reference so that the caller can go on from where the number
// stopped; found tells a missing number from a parsed 0.
std::int64_t spec_int(const std::vector<std::string>& cps, size_t& pos, bool& found);
std::string pad(const std::string& text, const Spec& spec, char default_align);
std::string group_digits(const std::string& digits, char sep, int size);
std::string num_layout(bool negative, const std::string& prefix, const std::string& digits, const std::string& rest,
                       const Spec& spec, int size);
std::string format_int(const vove::BigInt& n, const Spec& spec, const std::string& type_name);
std::string format_float(double x, const Spec& spec, bool from_int);
std::string format_value(const vove::Val& value, const std::string& spec);

struct FmtPiece {
  std::string literal;
  bool has_field = false;
  std::string field_name;
  std::string format_spec;
  std::string conversion;
  bool has_conversion = false;
  bool spec_nested = false;
};
std::vector<FmtPiece> fmt_parse(const std::string& text);
std::string format_map(const std::string& text, const vove::Val& mapping, int budget);
std::string ascii_of(const std::string& text);
std::string tidy(const std::string& text);

// Header token trees.
struct Tok {
  bool terminal = false;
  std::string value;
  std::string type;
  bool allow_ew = true;
  bool merge_ew = true;
  bool major_break = true;
  bool quoted = false;
  // Children are held by value, so copying a Tok copies its whole subtree.
  std::vector<Tok> children;
  std::string str() const;
};
std::string quote_string(const std::string& text);
void header_value_check(const std::string& value);
Tok unstructured_tree(const std::string& value);
Tok msgid_tree(const std::string& id);
Tok address_tree(const std::string& name, const std::string& address);

// Folding and encoded words.
std::string fold_header(const std::string& name, const Tok& value, std::int64_t limit);
// The tokens are borrowed pointers: the trees they point into must stay alive and unmoved until
// the call returns.
std::vector<std::string> refold_lines(const std::vector<const Tok*>& tokens, std::int64_t limit);
std::string ew_encode(const std::string& text, const std::string& charset);

// Header decoding and character sets.
std::string decode_unstructured(const std::string& value);
std::optional<std::string> ew_decode(const std::string& word);
std::string norm_charset(std::string name);
std::string latin1_to_utf8(const std::string& bytes);

// The message writer.
std::string build_eml(const std::string& from_name, const std::string& from_addr, const std::string& to_name,
                      const std::string& to_addr, const std::string& subject, const std::string& body, long long day,
                      const std::string& message_id, const std::string& in_reply_to);
std::string message_id(const std::string& investor, std::int64_t touch, const std::string& subject, long long day,
                       const Sender& sender);
std::string qp_body_encode(const std::string& text, size_t limit);
std::string crlf(const std::string& text);
using vove::bytes_splitlines;
std::string after_at(const std::string& text);
std::string domain_of(const std::string& address);
std::string ws_join(const std::string& text);

// Address lists.
struct Addr {
  std::string display_name, local, domain;
  std::string addr_spec() const;
  std::string str() const;
};
struct Group {
  std::optional<std::string> name;
  std::vector<Addr> addresses;
};
std::vector<Group> parse_address_list(const std::string& text);
std::string groups_str(const std::vector<Group>& groups);
std::string parseaddr_email(const std::string& text);

// The message reader.
struct Eml {
  // A list of pairs instead of a map, so repeated headers survive parsing. The draft check depends
  // on this to count To and From lines and refuse a second one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Gives null when the header is absent, which callers use as a presence test. The pointer is a
  // borrowed one, to be used while the Eml lives.
  const std::string* raw(const std::string& name) const;
  std::string str(const std::string& name) const;
  std::vector<Addr> addresses(const std::string& name) const;
  std::string content() const;
};
struct ReadEml : Eml {
  // The text the file was read as. Batch ids and approval hashes are computed over this and not
  // over the parsed parts, so an edit to any header also changes them.
  std::string text;
};
ReadEml read_eml(const std::string& folder, const vove::Val& name);
Eml parse_eml(const std::string& text);
std::string eml_body(const Eml& eml);
std::string qp_decode(const std::string& text);
std::string param_of(const std::string& ct, const std::string& name);

// Calendar invitations.
struct Person {
  std::string name, email;
};
// Stamp, start and end are neighbours of the same type, and so are organizer and attendee, so a
// swapped pair still compiles. Check the order at each call.
std::string build_ics(const std::string& uid, std::int64_t sequence, std::int64_t stamp, std::int64_t start,
                      std::int64_t end, const std::string& summary, const std::string& description,
                      const std::string& location, const std::string& url, const Person& organizer,
                      const Person& attendee, const std::string& zone_label);
std::string ics_text(const std::string& text);
std::string ics_param(const std::string& text);
std::string ics_fold(const std::string& line);
std::string utc_stamp(std::int64_t t);
// The pattern is a printf format, so its conversions must agree in type and order with the date
// parts. The booking code passes "%04lld-%02u-%02u %02d:%02d" for year, month, day, hour and
// minute.
std::string dt_str(std::int64_t t, const char* pattern);
std::string human_time(std::int64_t t);
std::int64_t parse_stamp(const vove::Val& value);

// Meeting times and time zones.
struct Zone {
  std::int32_t standard = 0;
  // A view that owns nothing: the text behind it must outlive the Zone.
  std::string_view rule;
};
extern const vove::NameView<Zone> ZONES;                // name -> zone, in byte order of the names
extern const vove::NameView<const char*> ZONE_ALIASES;  // upper-case alias -> zone name
// One instant in two forms. The field utc goes into the invitation, while local is the wall clock
// as a second count, so dividing it by 86400 gives the local calendar day. The offset is in
// minutes: 120 prints as +02:00.
struct StartTime {
  std::int64_t utc = 0;
  std::string label;
  std::int32_t offset = 0;
  std::int64_t local = 0;
};
StartTime parse_start(const vove::Val& value, const std::string& tz);
long long parse_day_s(const std::string& text, const std::string& option);
std::string zone_name(const std::string& text);
std::pair<std::int64_t, std::int32_t> local_to_utc(std::int64_t local, const std::string& zone);
std::int32_t zone_offset(const std::string& zone, std::int64_t t);

}  // namespace vevazizov::seed_closer
