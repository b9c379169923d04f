// The pipeline's fixed vocabulary. Order matters: messages list the words and
// reports count and export in table order.
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

const Table STAGES = {"saved", "applied", "screen", "interview", "onsite", "offer", "rejected", "withdrawn"};
const Table ACTIVE = {"saved", "applied", "screen", "interview", "onsite", "offer"};
const Table CLOSED = {"rejected", "withdrawn"};
const Table NEEDS_APPLIED = {"applied", "screen", "interview", "onsite", "offer"};
const Table THREAD_STATUSES = {"drafted", "sent", "replied", "booked", "declined", "closed"};
const Table CHANNELS = {"email", "linkedin", "phone", "in-person", "other"};
const Table DIRECTIONS = {"out", "in"};
const Table ROLE_FIELDS = {"id", "company", "title", "url", "stage", "applied", "next_step", "next_date", "notes"};
const Table CONTACT_FIELDS = {"id",    "name",   "role",  "company", "linkedin",
                              "email", "email_confidence", "source", "notes"};
const Table THREAD_FIELDS = {"contact_id", "role_id", "channel", "messages", "status", "next_followup"};
const Table MESSAGE_FIELDS = {"date", "direction", "text"};
const Table THREAD_OPTIONAL = {"invite", "draft", "approval", "booked"};
const Table CONTACT_OPTIONAL = {"do_not_contact"};
const Table CONFIDENCE_WORDS = {"published", "high", "medium", "low", "unknown"};

bool in(const Table& t, const std::string& word) {
  for (const std::string& w : t)
    if (w == word) return true;
  return false;
}

bool in(const Table& t, const vove::Val& v) { return v.is_str() && in(t, v.s); }

}  // namespace vevazizov::roduvi_tracker
