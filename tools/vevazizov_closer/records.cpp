// The only writers of contacts, deals and activities. They change the
// pipeline in memory; the calling tool saves it afterwards. Every step that can
// fail comes before the append, so a failed call leaves the pipeline as it was.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

namespace {

Val contact_template(const Val& id) {
  return vove::obj({{"id", id},
                    {"name", Val()},
                    {"title", Val()},
                    {"company", Val()},
                    {"email", Val()},
                    {"phone", Val()},
                    {"website", Val()},
                    {"source", Val()},
                    {"notes", Val("")},
                    {"do_not_contact", Val(false)}});
}

Val deal_template(const Val& id, std::int64_t today) {
  return vove::obj({{"id", id},
                    {"contact_id", Val()},
                    {"title", Val()},
                    {"stage", Val("lead")},
                    {"value", Val(0)},
                    {"currency", Val("USD")},
                    {"close_date", Val()},
                    {"created", Val(vove::date_iso(today))},
                    {"next_step", Val()},
                    {"lost_reason", Val()}});
}

// Looks the record up by the id of the first pair; a new one from the
// template is appended. Pairs holding None never erase a field.
Val upsert(Val& pipeline, const char* list_name, const Fields& fields, const Val& fresh_template) {
  const Val id = fields.empty() ? Val() : fields.front().second;
  std::optional<Val> found = find(at(pipeline, list_name), id);
  Val record;
  if (found) {
    record = *found;
  } else {
    record = fresh_template;
    lstk(pipeline, list_name).push_back(record);
  }
  for (const auto& [key, value] : fields) {
    if (!value.is_none()) record.d->set(key, value);
  }
  return record;
}

// \d also matches the decimal digits of other scripts, which read as their
// values; every such range of the table is a run of ten starting at zero.
std::string ascii_digits(const std::string& text) {
  std::string out;
  for (std::uint32_t cp : vove::to_u32(text)) {
    if (cp < 0x80) {
      out += char(cp);
      continue;
    }
    for (const auto& range : vove::ucase::DECIMAL) {
      if (cp >= range[0] && cp <= range[1]) {
        out += char('0' + (cp - range[0]) % 10);
        break;
      }
    }
  }
  return out;
}

}  // namespace

Val upsert_contact(Val& pipeline, const Fields& fields) {
  const Val id = fields.empty() ? Val() : fields.front().second;
  return upsert(pipeline, "contacts", fields, contact_template(id));
}

Val upsert_deal(Val& pipeline, std::int64_t today, const Fields& fields) {
  const Val id = fields.empty() ? Val() : fields.front().second;
  return upsert(pipeline, "deals", fields, deal_template(id, today));
}

std::string next_id(const Val& pipeline, const std::string& prefix) {
  const vove::re::Regex& re = vove::re::compile("^" + prefix + "(\\d+)$");
  long long top = 0;
  for (const Val& a : lstk(pipeline, "activities")) {
    vove::re::Match m = re.match_at(vove::to_u32(str_of(g(a, "id", Val("")))), 0, false, false);
    if (!m.matched) continue;
    std::optional<long long> n = vove::parse_int(ascii_digits(m.group(1)));
    if (!n) throw vove::PyErr("OverflowError", "activity number too large: " + m.group(1));
    if (*n > top) top = *n;
  }
  // Unsigned: the largest number an id may carry still has a successor.
  return prefix + std::to_string(static_cast<unsigned long long>(top) + 1);
}

Val add_activity(Val& pipeline, const Fields& fields) {
  const std::string id = next_id(pipeline, "a");
  Val a = vove::obj({{"id", Val(id)},
                     {"date", Val()},
                     {"contact_id", Val()},
                     {"deal_id", Val()},
                     {"channel", Val()},
                     {"type", Val()},
                     {"direction", Val()},
                     {"subject", Val()},
                     {"text", Val("")}});
  for (const auto& [key, value] : fields) a.d->set(key, value);
  std::vector<Val>& acts = lstk(pipeline, "activities");
  acts.push_back(a);
  return a;
}

std::int64_t today_arg(const Val& v) {
  if (vove::truthy(v)) return date_fromiso(v);
  return date_fromiso(vove::today_iso());
}

}  // namespace vevazizov::closer
