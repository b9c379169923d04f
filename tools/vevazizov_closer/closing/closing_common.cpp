// What the closing tools share beyond the store: the opt-out test before any
// send is recorded, and the keeping of a document someone filled in by hand
// before a new draft takes its place.
#include "runtime/files.h"
#include "runtime/val.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closing {

using vove::Val;

std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = ' ';
  return out;
}

std::string stop_reason(const Val& pipeline, const Val& contact) {
  if (!contact.is_dict()) return "";
  const std::string name = vove::pystr(vove::get(contact, "name"));
  if (vove::truthy(vove::get(contact, "do_not_contact"))) return name + " is do not contact";
  const Val email = vove::get(contact, "email");
  if (email.is_str() && closer::suppressed(pipeline, email)) return name + " is on the suppression list";
  return "";
}

std::string keep_filled(const std::string& path, const std::string& next) {
  if (!vove::exists(path) || vove::is_dir(path)) return "";
  const std::string old = vove::read_text(path, false, true);
  if (old == next) return "";
  // An untouched draft still holds its placeholders and is simply replaced.
  if (old.find("[Zolva:") != std::string::npos || old.find("[Claude:") != std::string::npos) return "";
  const std::string bak = path + ".bak";
  vove::write_text(bak, old);
  return bak;
}

}  // namespace vevazizov::closing
