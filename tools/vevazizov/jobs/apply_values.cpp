// The small value rules of the form answers: reading a saved yes/no and
// choosing the form's option for a saved value. Both refuse to guess: an
// unclear saved text, or one that only begins with the letters of "no" (Not
// sure, Norfolk, November), selects nothing, so the question is asked.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"

namespace vevazizov::roduvi_apply {

using vove::Val;

Val yes_no(const Val& value) {
  if (value.is_none()) return Val();
  if (value.is_str()) {
    const std::string t = vove::lower(vove::strip(value.s));
    if (t == "yes" || t == "y" || t == "true" || t == "1") return Val("Yes");
    if (t == "no" || t == "n" || t == "false" || t == "0" || t.empty()) return Val("No");
    return Val();
  }
  return Val(vove::truthy(value) ? "Yes" : "No");
}

namespace {

std::string option_text(const Val& v) { return vove::lower(vove::strip(vove::pystr(v))); }

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The text starts with word and no letter follows it.
bool starts_word(const std::string& s, const std::string& word) {
  if (!starts(s, word)) return false;
  const std::vector<std::uint32_t> rest = vove::ucase_detail::u32(s.substr(word.size()));
  return rest.empty() || vove::uni::category(rest[0])[0] != 'L';
}

}  // namespace

Val pick_option(const Val& value, const Val& options) {
  if (!vove::truthy(options) || value.is_none()) return value;
  const std::string want = option_text(value);
  const std::vector<Val> opts = vove::iter(options);
  for (const Val& o : opts)
    if (option_text(o) == want) return o;
  if (want == "yes" || want == "no")
    for (const Val& o : opts) {
      const std::string t = option_text(o);
      if (t == want || starts(t, want + " ") || starts(t, want + ",")) return o;
    }
  for (const char* word : {"yes", "no"}) {
    if (!starts(want, word)) continue;
    if (!starts_word(want, word)) return Val();
    for (const Val& o : opts)
      if (starts(option_text(o), word)) return o;
    return Val();
  }
  return Val();
}

const std::string& text_of(const Val& value, const std::string& method) {
  if (!value.is_str())
    throw vove::PyErr("AttributeError",
                      std::string("'") + vove::type_name(value) + "' object has no attribute '" + method + "'");
  return value.s;
}

Val or_dict(const Val& value) { return vove::truthy(value) ? value : Val::dict(); }

}  // namespace vevazizov::roduvi_apply
