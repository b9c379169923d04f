// The pipeline's fixed vocabulary. Order matters: messages list the words and
// reports count and export in table order.
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

// The full set of role stages. ACTIVE and CLOSED below split it, 6 + 2 = 8 words, but nothing in
// the code ties them together, so a new stage has to be added to STAGES and to the right half by
// hand.
constexpr const char* STAGES_WORDS[] = {"saved",  "applied", "screen",   "interview",
                                        "onsite", "offer",   "rejected", "withdrawn"};
const Table STAGES = STAGES_WORDS;
constexpr const char* ACTIVE_WORDS[] = {"saved", "applied", "screen", "interview", "onsite", "offer"};
const Table ACTIVE = ACTIVE_WORDS;
constexpr const char* CLOSED_WORDS[] = {"rejected", "withdrawn"};
const Table CLOSED = CLOSED_WORDS;
// The active stages except "saved". The closed ones are left out, so validate accepts a rejected
// or withdrawn role without an applied date.
constexpr const char* NEEDS_APPLIED_WORDS[] = {"applied", "screen", "interview", "onsite", "offer"};
const Table NEEDS_APPLIED = NEEDS_APPLIED_WORDS;
// validate also compares against several of these words as literals, so a renamed status must be
// changed there too.
constexpr const char* THREAD_STATUSES_WORDS[] = {"drafted", "sent", "replied", "booked", "declined", "closed"};
const Table THREAD_STATUSES = THREAD_STATUSES_WORDS;
constexpr const char* CHANNELS_WORDS[] = {"email", "linkedin", "phone", "in-person", "other"};
const Table CHANNELS = CHANNELS_WORDS;
constexpr const char* DIRECTIONS_WORDS[] = {"out", "in"};
const Table DIRECTIONS = DIRECTIONS_WORDS;
// Known names, not required ones: a field outside its table draws an "extra field" warning.
constexpr const char* ROLE_FIELDS_WORDS[] = {"id",      "company",   "title",     "url",  "stage",
                                             "applied", "next_step", "next_date", "notes"};
const Table ROLE_FIELDS = ROLE_FIELDS_WORDS;
constexpr const char* CONTACT_FIELDS_WORDS[] = {
    "id", "name", "role", "company", "linkedin", "email", "email_confidence", "source", "notes"};
const Table CONTACT_FIELDS = CONTACT_FIELDS_WORDS;
constexpr const char* THREAD_FIELDS_WORDS[] = {"contact_id", "role_id", "channel",
                                               "messages",   "status",  "next_followup"};
const Table THREAD_FIELDS = THREAD_FIELDS_WORDS;
constexpr const char* MESSAGE_FIELDS_WORDS[] = {"date", "direction", "text"};
const Table MESSAGE_FIELDS = MESSAGE_FIELDS_WORDS;
// Allowed on some threads. validate passes this as the second table, so these names draw no
// warning.
constexpr const char* THREAD_OPTIONAL_WORDS[] = {"invite", "draft", "approval", "booked"};
const Table THREAD_OPTIONAL = THREAD_OPTIONAL_WORDS;
constexpr const char* CONTACT_OPTIONAL_WORDS[] = {"do_not_contact"};
const Table CONTACT_OPTIONAL = CONTACT_OPTIONAL_WORDS;
// "verified" is absent because check_confidence rewrites it to "published" before looking here.
constexpr const char* CONFIDENCE_WORDS_WORDS[] = {"published", "high", "medium", "low", "unknown"};
const Table CONFIDENCE_WORDS = CONFIDENCE_WORDS_WORDS;

bool in(const Table& t, const std::string& word) { return t.contains(word); }

// A value that is not text, null included, is in no table, so callers need no type check first.
bool in(const Table& t, const vove::Val& v) { return v.is_str() && in(t, v.s); }

}  // namespace vevazizov::roduvi_tracker
