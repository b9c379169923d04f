// The outreach tool (roduvi-connector/outreach): contacts and threads in the
// pipeline file, drafts and their linter, the user's yes, sending, replies,
// bookings and the due and contact views. It never sends anything. Private to
// this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_outreach {

// Carries only its message text, so callers can tell failures apart by type or wording but not by
// a code.
struct OutreachError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Day = std::int64_t;
using Lint = std::pair<std::vector<std::string>, std::vector<std::string>>;

// Two separate flags, because turning down one request and asking for no more contact are
// different answers. Both are false unless set.
struct ReplyOut {
  vove::Val thread;
  bool declined = false;
  bool stopped = false;
};

// Shared values.
vove::Val load(const std::string& path);
Day today_of(const vove::Val& value);
// The result is a bare integer with no spare value for "no date"; where a day may be absent, this
// header uses std::optional<Day>, as silence_start does.
Day day(const vove::Val& value);
std::string slug(const std::string& text);
vove::Val contact(vove::Val& doc, const std::string& id);
// Here the id is a Val, not a string as in contact, so a None can be handed over without
// converting it first.
vove::Val role(vove::Val& doc, const vove::Val& id);
std::vector<vove::Val> msgs_of(const vove::Val& thread);
// Asked to stop in either tool: the flag, or a "do not contact" line that the
// follow-up tool writes into the notes.
bool stopped(const vove::Val& contact);
// Typographic apostrophes read as "'" for the consent and stop patterns.
std::string plain_apostrophes(const std::string& text);

// Contacts.
std::pair<vove::Val, std::vector<std::string>> add_contact(vove::Val& doc, const std::string& name, const vove::Val& role,
                                                           const vove::Val& company, const vove::Val& linkedin,
                                                           const vove::Val& email, const vove::Val& confidence,
                                                           const vove::Val& source, const vove::Val& notes,
                                                           const std::vector<std::string>& research);
vove::Val stop_contact(vove::Val& doc, const std::string& id, const vove::Val& reason, Day today);

// Drafts.
std::pair<vove::Val, std::vector<std::string>> make_draft(vove::Val& doc, const std::string& contact_id,
                                                          const std::string& channel, const vove::Val& text,
                                                          const vove::Val& subject, const vove::Val& role,
                                                          std::optional<Day> today, bool connected, bool early);
// Both halves of a Lint are lists of strings without names, so code that mixes up first and second
// still compiles. Keep to the order when unpacking it.
Lint lint(const std::string& channel, const std::string& kind, const std::string& text, const vove::Val& subject,
          bool connected);
// The subject must be a string here, while lint takes a Val. A caller holding a None subject has
// to settle on a text for it, and use the same text each time, or the hashes of one draft will
// differ.
std::string draft_hash(const std::string& channel, const std::string& subject, const std::string& text);
Lint research_problems(const std::string& fact);
std::int64_t word_count(const std::string& text);
std::string collapse_ws(const std::string& text);

// Consent, sending, replies, booking.
std::pair<bool, std::string> is_yes(const std::string& reply);
// The contact id, channel and reply are all strings, so the compiler does not notice swapped
// arguments.
vove::Val approve(vove::Val& doc, const std::string& contact_id, const std::string& channel, const std::string& reply,
                  Day today);
// Takes no file path, so a caller that wants the change kept has to write the pipeline itself.
vove::Val mark_sent(vove::Val& doc, const std::string& contact_id, const std::string& channel, Day d);
// The day and the two flags convert into each other silently: a flag passed one place too early is
// read as day 0 or 1.
ReplyOut log_reply(vove::Val& doc, const std::string& contact_id, const std::string& channel, const std::string& text,
                   Day d, bool declined, bool stop);
// The time of the meeting comes as text and not as a Day, and the user's agreement is passed as
// their own words rather than as a flag.
vove::Val book(vove::Val& doc, const std::string& contact_id, const std::string& channel, const std::string& when,
               std::int64_t minutes, const vove::Val& where, const std::string& yes, const vove::Val& role_id);
vove::Val reopen(vove::Val& doc, const std::string& contact_id, const std::string& channel);
// As in reopen, the contact and the channel alone pick the thread; unlike thread and book, neither
// takes a role.
vove::Val close_thread(vove::Val& doc, const std::string& contact_id, const std::string& channel);

// Thread state.
vove::Val thread(vove::Val& doc, const std::string& contact_id, const std::string& channel, bool create,
                 const vove::Val& role_id);
std::vector<vove::Val> outbound(const vove::Val& thread);
vove::Val last_inbound(const vove::Val& thread);
std::int64_t followups_sent(const vove::Val& thread);
// An empty optional keeps "no such day" apart from day 0, which is a valid Day. Test it before
// doing arithmetic with it.
std::optional<Day> silence_start(const vove::Val& thread);
bool approved(const vove::Val& thread);
vove::Val compute_next(const vove::Val& thread);
std::string kind_of(const vove::Val& thread);
// The day is an argument, so the list can be worked out for a chosen date, as a test needs.
vove::Val due(vove::Val& doc, Day today);

// Views.
std::string render_due(const vove::Val& result, Day today);
std::string show(vove::Val& doc, const std::string& contact_id);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_outreach
