// The schema check of the pipeline file: every record is walked and every
// problem reported, errors (the file is invalid) apart from warnings.
#include <unordered_map>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using roduvi_followup::peq;
using roduvi_followup::phash;
using vove::Val;

// Stored without a slash so the warning can print it as it stands. The contact check adds "/" and
// looks for the result anywhere in the text, so a profile URL on a www or country host passes,
// while the bare domain with no path draws the warning.
const char* const linkedin_domain = "linkedin.com";

// Lists and dicts are refused as keys with the TypeError Python would raise. This is an exception,
// not an entry in the error list, so a caller that looks up such a value leaves by the throw.
void hashable(const Val& v) {
  if (v.is_list() || v.is_dict())
    throw vove::PyErr("TypeError", std::string("unhashable type: '") + vove::type_name(v) + "'");
}

// The sets and maps of the checks look values up through a hash that agrees
// with Python's equality, so a pipeline of tens of thousands of records is
// checked in linear time.
bool PySet::contains(const Val& v) const {
  // The type check comes before the hash, so phash is not asked for the hash of a list or dict.
  hashable(v);
  auto [b, e] = index.equal_range(phash(v));
  // Equal hashes only make candidates. peq decides, so two different values that share a hash stay
  // separate members.
  for (auto it = b; it != e; ++it)
    if (peq(items[it->second], v)) return true;
  return false;
}

// The first of several equal values is the one kept, and items stays in order of first insertion.
// The unhashable check happens inside contains, before anything is changed.
void PySet::add(const Val& v) {
  if (contains(v)) return;
  // The index holds positions in items, not pointers, so growth of the vector does not upset it.
  // The size is read before the push_back because it is then exactly the slot the new value will
  // take.
  index.emplace(phash(v), items.size());
  items.push_back(v);
}

// Returns a position in pairs, or -1 when the key is absent. It does not check for unhashable keys
// itself: set and get do that before they call it.
long PyMap::find(const Val& k) const {
  auto [b, e] = index.equal_range(phash(k));
  // The lowest matching position wins, whatever order the hash bucket is walked in, so the answer
  // does not depend on the layout of the index.
  long best = -1;
  for (auto it = b; it != e; ++it)
    if (peq(pairs[it->second].first, k) && (best < 0 || static_cast<long>(it->second) < best))
      best = static_cast<long>(it->second);
  return best;
}

void PyMap::set(const Val& k, const Val& v) {
  hashable(k);
  long i = find(k);
  // An equal key keeps its place and its first spelling, and just the value is replaced, as in a
  // Python dict: setting 1 and then 1.0 leaves one pair under the key 1.
  if (i >= 0) {
    pairs[static_cast<size_t>(i)].second = v;
    return;
  }
  index.emplace(phash(k), pairs.size());
  pairs.emplace_back(k, v);
}

Val PyMap::get(const Val& k, const Val& fallback) const {
  hashable(k);
  long i = find(k);
  return i >= 0 ? pairs[static_cast<size_t>(i)].second : fallback;
}

// Missing, null and empty text are treated alike: an error when the field is required, otherwise
// nothing. A value of another type is an error even for an optional field, so a numeric id is
// reported with its repr instead of being converted.
void text_field(std::vector<std::string>& errors, const std::string& label, const Val& record,
                const std::string& key, bool required) {
  const Val v = vove::dget(record, key, Val());
  if (v.is_none()) {
    if (required) errors.push_back(label + ": " + key + " is required");
  } else if (v.is_str()) {
    if (v.s.empty() && required) errors.push_back(label + ": " + key + " is required");
  } else {
    errors.push_back(label + ": " + key + " must be text, got " + vove::repr(v));
  }
}

// An absent, null or empty date passes here, so a caller that needs one must report that itself,
// as validate does for messages. Anything else has to pass both stamp_match on its text and
// day_or_none on the value. The allow_time flag is handed to stamp_match and is set just for
// message dates.
void date_field(std::vector<std::string>& errors, const std::string& label, const Val& record,
                const std::string& key, bool allow_time) {
  const Val v = vove::dget(record, key, Val());
  if (v.is_none() || (v.is_str() && v.s.empty())) return;
  if (stamp_match(vove::pystr(v), allow_time) && day_or_none(v)) return;
  errors.push_back(label + ": " + key + " must be YYYY-MM-DD, got " + vove::repr(v));
}

namespace {
// These are the code points Python counts as whitespace. They include the separators 0x1C to 0x1F,
// which C's isspace leaves out, and the Unicode spaces, so an address with a no-break space in it
// is refused.
bool py_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

bool email_ok(const std::string& text) {
  std::vector<std::uint32_t> c = vove::ucase_detail::u32(text);
  // One closing newline is forgiven, as "$" does in a Python regular expression. A second one
  // stays in the text and fails the whitespace test.
  if (!c.empty() && c.back() == '\n') c.pop_back();
  size_t at = std::string::npos;
  for (size_t i = 0; i < c.size(); ++i) {
    if (py_space(c[i])) return false;
    if (c[i] == '@') {
      // npos means no "@" seen yet, so a second one ends the check at once.
      if (at != std::string::npos) return false;
      at = i;
    }
  }
  if (at == std::string::npos || at == 0 || at + 1 >= c.size()) return false;
  size_t dot = std::string::npos;
  for (size_t i = at + 1; i < c.size(); ++i)
    if (c[i] == '.') dot = i;
  // A last dot directly after the "@" would leave the domain without a name, so "a@.com" fails.
  if (dot == std::string::npos || dot == at + 1 || c.size() - dot - 1 < 2) return false;
  for (size_t i = dot + 1; i < c.size(); ++i)
    if (!((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) return false;
  return true;
}

// The first half of the pair is an error and the second a warning; at most one is set, and both
// are empty for an acceptable value. An absent value is acceptable here, and validate adds its own
// warning when an email has no confidence.
std::pair<std::optional<std::string>, std::optional<std::string>> check_confidence(const Val& value,
                                                                                   const Val& source) {
  if (value.is_none()) return {};
  // Booleans are turned down ahead of the number branch, so true cannot pass as 1.
  if (value.is_bool())
    return {"email_confidence must be a word or a number from 0 to 1, got " + vove::repr(value), std::nullopt};
  if (value.is_int() || value.is_float()) {
    // 0.85 passes, 85 gets the percent warning, and 101 or -0.1 is an error. So 1 itself is full
    // confidence, while 1.5 is already taken for a percent. NaN fails both comparisons and ends as
    // an error.
    const double x = value.num();
    if (x >= 0 && x <= 1) return {};
    if (x > 1 && x <= 100)
      return {std::nullopt, "email_confidence " + vove::repr(value) + " looks like a percent; use 0 to 1"};
    return {"email_confidence must be from 0 to 1, got " + vove::repr(value), std::nullopt};
  }
  if (value.is_str() && value.s.empty()) return {};
  // The word is trimmed and lowered before the lookup, so " High " matches "high". Text made of
  // blanks alone is not the empty string accepted above: it trims to nothing and is refused as an
  // unknown word.
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(vove::strip(vove::pystr(value)));
  std::string word;
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(word, cps, i);
  // "verified" is accepted as another spelling of "published" and so falls under the same demand
  // for a source. The messages still quote the value as the user wrote it.
  if (word == "verified") word = "published";
  if (!in(CONFIDENCE_WORDS, word))
    return {"email_confidence must be one of " + vove::join(CONFIDENCE_WORDS, ", ") +
                " or a number from 0 to 1, got " + vove::repr(value),
            std::nullopt};
  // The source needs to contain "http" somewhere, which lets a note with a URL in the middle of it
  // count. A null source is swapped for empty text first, so it fails the search like a missing
  // one.
  if (word == "published" && vove::pystr(vove::orv(source, Val(""))).find("http") == std::string::npos)
    return {"email_confidence " + vove::repr(value) +
                " needs the public page where the address is published in 'source' (a URL); otherwise it is a guess",
            std::nullopt};
  return {};
}

namespace {

// Names a record in messages by its id when it has one, such as "role r1", and otherwise by its
// place, such as "roles[2]". It accepts records that are not objects because validate asks for the
// label before it checks the type.
std::string label_of(const Val& rec, const char* kind, const char* list, size_t i) {
  if (rec.is_dict()) {
    const Val id = vove::dget(rec, "id", Val());
    if (vove::truthy(id)) return std::string(kind) + " " + vove::pystr(id);
  }
  return std::string(list) + "[" + std::to_string(i) + "]";
}

// The record must already be known to be a dict, since its items are read directly. A second table
// can be given for fields that are allowed but kept in a list of their own.
void extra_fields(std::vector<std::string>& warnings, const std::string& label, const Val& rec, const Table& a,
                  const Table* b = nullptr) {
  for (const auto& kv : rec.d->items)
    if (!in(a, kv.first) && !(b && in(*b, kv.first)))
      warnings.push_back(label + ": extra field " + vove::str_repr(kv.first) + " (kept)");
}

// What identifies a thread: its contact_id, role_id and channel, in that order.
struct TripleKey {
  Val c, r, ch;
};

}  // namespace

// Works from the outside in: the top level first, then roles and contacts, whose ids are
// collected, and then threads, which refer to those ids. Problems are gathered and not thrown, so
// one run reports them together. A record that is not an object is reported and skipped.
Checked validate(const Val& pipeline_in) {
  Checked out;
  auto& E = out.errors;
  auto& W = out.warnings;
  if (!pipeline_in.is_dict()) {
    E.push_back("the file must hold a JSON object");
    return out;
  }
  Val pipeline = pipeline_in;
  for (const char* k : {"roles", "contacts", "threads"})
    if (!pipeline.d->at(k).is_list()) E.push_back(std::string(k) + " must be a list");
  for (const auto& kv : pipeline.d->items) {
    const std::string& k = kv.first;
    // Top-level names that begin with an underscore pass without a warning.
    if (k == "roles" || k == "contacts" || k == "threads" || vove::starts(k, "_")) continue;
    W.push_back("extra top-level field " + vove::str_repr(k) + " (kept)");
  }
  // The walks below take the three lists for granted, so a wrong top level ends the check here,
  // with the warnings found so far included.
  if (!E.empty()) return out;

  PySet role_ids, contact_ids;
  const Val& roles = L(pipeline, "roles");
  for (size_t i = 0; i < roles.l->size(); ++i) {
    const Val& r = (*roles.l)[i];
    const std::string lb = label_of(r, "role", "roles", i);
    if (!r.is_dict()) {
      E.push_back(lb + " must be an object");
      continue;
    }
    text_field(E, lb, r, "id", true);
    text_field(E, lb, r, "company", true);
    text_field(E, lb, r, "title", true);
    text_field(E, lb, r, "url", false);
    text_field(E, lb, r, "next_step", false);
    text_field(E, lb, r, "notes", false);
    const Val id = vove::dget(r, "id", Val());
    // The lookup must come before the add, or each id would be reported as a duplicate of itself.
    if (role_ids.contains(id)) E.push_back(lb + ": duplicate id");
    role_ids.add(id);
    const Val stage = vove::dget(r, "stage", Val());
    if (!in(STAGES, stage))
      E.push_back(lb + ": stage must be one of " + vove::join(STAGES, ", ") + ", got " + vove::repr(stage));
    date_field(E, lb, r, "applied", false);
    date_field(E, lb, r, "next_date", false);
    const Val url = vove::dget(r, "url", Val());
    if (url.is_str() && !url.s.empty() && !vove::starts(url.s, "http://") && !vove::starts(url.s, "https://"))
      W.push_back(lb + ": url should start with https://");
    if (vove::B(r, "next_date") && !vove::B(r, "next_step")) W.push_back(lb + ": next_date without a next_step");
    // stage.s can be used here because in() is true for text values alone.
    if (in(NEEDS_APPLIED, stage) && !vove::B(r, "applied"))
      W.push_back(lb + ": stage " + stage.s + " but no applied date");
    extra_fields(W, lb, r, ROLE_FIELDS);
  }

  const Val& contacts = L(pipeline, "contacts");
  for (size_t i = 0; i < contacts.l->size(); ++i) {
    const Val& c = (*contacts.l)[i];
    const std::string lb = label_of(c, "contact", "contacts", i);
    if (!c.is_dict()) {
      E.push_back(lb + " must be an object");
      continue;
    }
    text_field(E, lb, c, "id", true);
    text_field(E, lb, c, "name", true);
    text_field(E, lb, c, "company", true);
    for (const char* k : {"role", "linkedin", "email", "source", "notes"}) text_field(E, lb, c, k, false);
    const Val id = vove::dget(c, "id", Val());
    if (contact_ids.contains(id)) E.push_back(lb + ": duplicate id");
    contact_ids.add(id);
    const Val email = vove::dget(c, "email", Val());
    if (email.is_str() && !email.s.empty() && !email_ok(email.s))
      E.push_back(lb + ": email " + vove::repr(email) + " is not an email address");
    const Val conf = vove::dget(c, "email_confidence", Val());
    auto [err, warn] = check_confidence(conf, vove::dget(c, "source", Val()));
    if (err) E.push_back(lb + ": " + *err);
    if (warn) W.push_back(lb + ": " + *warn);
    if (vove::truthy(email) && (conf.is_none() || (conf.is_str() && conf.s.empty())))
      W.push_back(lb + ": email without email_confidence (a guess unless it was found published)");
    const Val li = vove::dget(c, "linkedin", Val());
    if (li.is_str() && !li.s.empty() && li.s.find(std::string(linkedin_domain) + "/") == std::string::npos)
      W.push_back(lb + ": linkedin should be a " + linkedin_domain + " URL");
    // The key is fetched by pointer to tell absent from present: leaving do_not_contact out is
    // fine, but a null there is an error.
    const Val* dnc = c.d->get("do_not_contact");
    if (dnc && !dnc->is_bool()) E.push_back(lb + ": do_not_contact must be true or false");
    extra_fields(W, lb, c, CONTACT_FIELDS, &CONTACT_OPTIONAL);
  }

  // Earlier (contact_id, role_id, channel) triples, hashed by all three.
  std::vector<TripleKey> triples;
  std::unordered_multimap<std::size_t, std::size_t> triple_index;
  const Val& threads = L(pipeline, "threads");
  for (size_t i = 0; i < threads.l->size(); ++i) {
    const Val& t = (*threads.l)[i];
    const std::string lb = "threads[" + std::to_string(i) + "]";
    if (!t.is_dict()) {
      E.push_back(lb + " must be an object");
      continue;
    }
    const Val cid = vove::dget(t, "contact_id", Val());
    if (!contact_ids.contains(cid)) E.push_back(lb + ": contact_id " + vove::repr(cid) + " is not in contacts");
    const Val rid = vove::dget(t, "role_id", Val());
    // role_id may be missing, null or empty, since a thread need not belong to a role. contact_id
    // has no such exemption.
    if (!rid.is_none() && !(rid.is_str() && rid.s.empty()) && !role_ids.contains(rid))
      E.push_back(lb + ": role_id " + vove::repr(rid) + " is not in roles");
    const Val ch = vove::dget(t, "channel", Val());
    if (ch.is_str() && !ch.s.empty()) {
      // An unfamiliar channel is just a warning, unlike an unknown stage or status, so a pipeline
      // may use other channels. A missing or empty one is an error.
      if (!in(CHANNELS, ch.s))
        W.push_back(lb + ": channel " + vove::repr(ch) + " is not one of " + vove::join(CHANNELS, ", "));
    } else {
      E.push_back(lb + ": channel is required (email, linkedin, ...)");
    }
    // These three are about to be hashed, and not all of them have been through a set lookup: the
    // channel never has, and an empty role_id skips it.
    hashable(cid);
    hashable(rid);
    hashable(ch);
    // Different multipliers make the position of a value count, so swapping contact and role
    // normally gives another hash. A clash does no harm, because the stored triple is compared in
    // full below.
    const std::size_t h = phash(cid) * 1000003u ^ phash(rid) * 10007u ^ phash(ch);
    bool twin = false;
    auto [b, e] = triple_index.equal_range(h);
    for (auto it = b; it != e && !twin; ++it) {
      const TripleKey& k = triples[it->second];
      twin = peq(k.c, cid) && peq(k.r, rid) && peq(k.ch, ch);
    }
    // A repeated triple is not stored again, so a third copy is still matched against the first
    // and gets its own warning.
    if (twin) {
      W.push_back(lb + ": a second thread for the same contact, role and channel");
    } else {
      triple_index.emplace(h, triples.size());
      triples.push_back({cid, rid, ch});
    }
    const Val status = vove::dget(t, "status", Val());
    if (!in(THREAD_STATUSES, status))
      E.push_back(lb + ": status must be one of " + vove::join(THREAD_STATUSES, ", ") + ", got " +
                  vove::repr(status));
    date_field(E, lb, t, "next_followup", false);
    Val msgs = vove::dget(t, "messages", Val());
    if (!msgs.is_list()) {
      E.push_back(lb + ": messages must be a list");
      // An empty list stands in for the bad value, so the rest of the thread's checks still run.
      msgs = Val::list();
    }
    bool saw_in = false, saw_out = false;
    // Holds the day of the previous message that had a readable date. Messages of the same day are
    // in order, and an undated one leaves it unchanged. The comparison is with the neighbour, not
    // the latest day so far: days 5, 1, 2 give one warning, at 1.
    std::optional<int64_t> last;
    for (size_t j = 0; j < msgs.l->size(); ++j) {
      const Val& m = (*msgs.l)[j];
      const std::string M = lb + ".messages[" + std::to_string(j) + "]";
      if (!m.is_dict()) {
        E.push_back(M + " must be an object");
        continue;
      }
      date_field(E, M, m, "date", true);
      const Val date = vove::dget(m, "date", Val());
      if (date.is_none() || (date.is_str() && date.s.empty())) E.push_back(M + ": date is required");
      const Val dir = vove::dget(m, "direction", Val());
      if (!in(DIRECTIONS, dir)) E.push_back(M + ": direction must be out or in, got " + vove::repr(dir));
      if (!vove::dget(m, "text", Val()).is_str()) E.push_back(M + ": text is required");
      if (auto d = day_or_none(date)) {
        if (last && *d < *last) W.push_back(M + ": messages are out of date order");
        last = d;
      }
      extra_fields(W, M, m, MESSAGE_FIELDS);
      if (dir.is_str() && dir.s == "in") saw_in = true;
      if (dir.is_str() && dir.s == "out") saw_out = true;
    }
    // A status that is not text becomes empty and matches none of the rules below; it has already
    // been reported above.
    const std::string s = status.is_str() ? status.s : "";
    if ((s == "sent" || s == "replied" || s == "booked") && !saw_out)
      W.push_back(lb + ": status " + s + " but no outgoing message");
    if ((s == "replied" || s == "booked") && !saw_in) W.push_back(lb + ": status " + s + " but no reply logged");
    if ((s == "closed" || s == "booked" || s == "declined") && vove::B(t, "next_followup"))
      W.push_back(lb + ": next_followup on a " + s + " thread (stop rules: nothing more is sent)");
    const Val* inv = t.d->get("invite");
    if (inv && !inv->is_bool()) E.push_back(lb + ": invite must be true or false");
    for (const char* k : {"draft", "approval", "booked"}) {
      const Val v = vove::dget(t, k, Val());
      if (!v.is_none() && !v.is_dict()) E.push_back(lb + ": " + k + " must be an object");
    }
    const Val draft = vove::dget(t, "draft", Val());
    // The text must be a string, but an empty one is accepted.
    if (draft.is_dict() && !vove::dget(draft, "text", Val()).is_str()) E.push_back(lb + ": draft.text is required");
    if (vove::B(t, "approval") && !vove::B(t, "draft"))
      W.push_back(lb + ": an approval with no draft (it went out or was dropped)");
    extra_fields(W, lb, t, THREAD_FIELDS, &THREAD_OPTIONAL);
  }
  return out;
}

// Turns the list of errors into one exception that names them all, for callers about to save a
// change. Warnings are dropped here and do not block.
void require_valid(const Val& pipeline) {
  Checked c = validate(pipeline);
  if (!c.errors.empty())
    throw PipelineError("the change would leave the pipeline invalid:\n  " + vove::join(c.errors, "\n  "));
}

}  // namespace vevazizov::roduvi_tracker
