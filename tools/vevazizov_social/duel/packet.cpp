// The duel packet: at most 128 KiB of strict JSON with exact key sets, the
// round and its history, and at most 100000 characters of text. Nothing is
// sent unless the packet passes every check.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

namespace {

constexpr size_t kMaxPacket = 131072;
constexpr uint64_t kMaxChars = 100000;

bool nonblank_str(const vove::Val& v) { return v.is_str() && !vove::strip(v.s).empty(); }
bool plain_int(const vove::Val& v) { return v.is_int() && v.s.empty(); }

// An unpaired surrogate escape is stored as 0xED followed by 0xA0..0xBF.
bool has_surrogate(const std::string& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0 &&
        static_cast<unsigned char>(s[i + 1]) <= 0xBF)
      return true;
  return false;
}

[[noreturn]] void unreadable() { throw DuelError("Packet file could not be read."); }

}  // namespace

bool same_keys(const vove::Val& value, const std::vector<std::string>& keys) {
  if (!value.is_dict() || value.d->size() != keys.size()) return false;
  for (const std::string& k : keys)
    if (!value.d->has(k)) return false;
  return true;
}

void validate_packet(const vove::Val& p) {
  if (!p.is_dict()) throw DuelError("Packet must be a JSON object.");
  for (const char* k : {"task", "answer", "round", "history"})
    if (!p.d->has(k)) throw DuelError("Packet has missing required fields or unknown fields.");
  for (const auto& kv : p.d->items)
    if (kv.first != "task" && kv.first != "answer" && kv.first != "round" && kv.first != "history" &&
        kv.first != "claims" && kv.first != "context")
      throw DuelError("Packet has missing required fields or unknown fields.");
  std::vector<const std::string*> texts;
  for (const char* k : {"task", "answer"}) {
    const vove::Val& v = *p.d->get(k);
    if (!nonblank_str(v)) throw DuelError("Packet task and answer must be nonempty strings.");
  }
  const vove::Val& round = *p.d->get("round");
  if (!plain_int(round) || round.i < 1 || round.i > 3)
    throw DuelError("Packet round must be an integer from 1 through 3.");
  const vove::Val& history = *p.d->get("history");
  if (!history.is_list() || static_cast<int64_t>(history.l->size()) != round.i - 1)
    throw DuelError("Packet history must contain every prior completed round.");
  texts.push_back(&p.d->get("task")->s);
  texts.push_back(&p.d->get("answer")->s);
  int64_t counter = 1;
  for (const vove::Val& h : *history.l) {
    if (!same_keys(h, {"round", "critic", "response"}))
      throw DuelError("Each history entry must contain round, critic, and response.");
    const vove::Val& r = *h.d->get("round");
    if (!plain_int(r) || r.i != counter) throw DuelError("History rounds must progress consecutively from round 1.");
    for (const char* k : {"critic", "response"}) {
      const vove::Val& v = *h.d->get(k);
      if (!nonblank_str(v)) throw DuelError("History critic and response must be nonempty strings.");
      texts.push_back(&v.s);
    }
    ++counter;
  }
  if (const vove::Val* context = p.d->get("context")) {
    if (!context->is_str()) throw DuelError("Packet context must be a string.");
    texts.push_back(&context->s);
  }
  if (const vove::Val* claims = p.d->get("claims")) {
    if (!claims->is_list()) throw DuelError("Packet claims must be a list.");
    // A packet of 128 KiB holds a few thousand claims: their ids are checked
    // for repeats through a hash set, not against every earlier id.
    std::unordered_set<std::string> ids;
    for (const vove::Val& c : *claims->l) {
      if (!same_keys(c, {"id", "text"})) throw DuelError("Each claim must contain id and text.");
      const vove::Val& id = *c.d->get("id");
      const vove::Val& text = *c.d->get("text");
      if (!nonblank_str(id) || !nonblank_str(text)) throw DuelError("Claim IDs and text must be nonempty strings.");
      if (!ids.insert(id.s).second) throw DuelError("Claim IDs must be unique within the packet.");
      texts.push_back(&id.s);
      texts.push_back(&text.s);
    }
  }
  uint64_t chars = 0;
  for (const std::string* t : texts) chars += vove::cplen(*t);
  if (chars > kMaxChars) throw DuelError("Packet text exceeds the 100000-character limit; nothing was sent.");
  for (const std::string* t : texts)
    if (has_surrogate(*t)) throw DuelError("Packet contains invalid Unicode text.");
}

vove::Val read_packet(const std::string& path) {
  // Only a regular file, opened without waiting for a FIFO's writer.
  int fd = -1;
  try {
    fd = vove::open_read(path);
  } catch (const vove::OSError&) {
    unreadable();
  }
  // One byte more than the limit tells a full packet from a longer one
  // without reading the rest of a large file.
  std::string data(kMaxPacket + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, &data[got], data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      unreadable();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kMaxPacket) throw DuelError("Packet exceeds the 128 KiB file limit; nothing was sent.");
  data.resize(got);
  vove::Val packet;
  try {
    packet = decode_json(data);
  } catch (const JsonBad&) {
    throw DuelError("Packet must contain valid UTF-8 JSON with unique object keys.");
  }
  validate_packet(packet);
  return packet;
}

}  // namespace vevazizov::duel
