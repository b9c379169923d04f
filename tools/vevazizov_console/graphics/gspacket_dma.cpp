// The DMA source-chain walk as the DMAC does it for VIF1 and GIF, and the dma
// command that decodes what the chain sends.
#include <algorithm>
#include <map>

#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_gspacket {

using console_common::cfmt;
using vove::Val;

// Follows the chain one tag at a time from tag. Each pass decodes a tag, records it as a packet,
// appends what it sends to ch.stream, then picks the next tag by id. ch.segments maps stream
// offsets back to dump addresses for segment_at. Nothing is thrown for a bad chain here: the walk
// adds an issue and returns what it gathered so far, so a caller must look at ch.issues to tell a
// whole chain from a cut one.
Chain walk_dma(const Dump& dump, long long tag, bool tte, bool tie, long long max_tags) {
  Chain ch;
  auto issue = [&](const char* sev, std::string msg, long long at) { ch.issues.push_back({sev, std::move(msg), at}); };
  if (max_tags <= 0) {
    issue("warning", cfmt("stopped after %lld tags (--max-tags): the chain may not end", max_tags), tag);
    return ch;
  }
  long long a = tag, counter = 0;
  std::vector<long long> stack;
  std::map<std::pair<long long, std::vector<long long>>, long long> visited;
  // Makes room for n more bytes in the stream unless that passes the cap;
  // false then. Past 16 MiB the stream takes room for the whole cap at once,
  // which the system only provides as it is written: growing by doubling
  // would copy a stream of nearly 256 MiB into a buffer of 512 MiB for the
  // last few bytes of a chain, and hold both at once while it copies.
  auto room = [&](long long n, long long at) {
    // The cap is tested before anything is appended, so callers must call room ahead of both the
    // segment and the bytes. When it returns false the stream is left unchanged.
    const long long want = (long long)ch.stream.size() + n;
    if (want > kMaxStream) {
      issue("error", cfmt("the chain sends more than %lld bytes: stopped", kMaxStream), at);
      return false;
    }
    const long long have = (long long)ch.stream.capacity();
    if (want > have) ch.stream.reserve(std::size_t(want > (16LL << 20) ? kMaxStream : std::max(want, 2 * have)));
    return true;
  };
  for (;;) {
    if (a % 16 != 0) {
      issue("error", "tag at " + hx(a, 8) + " is not 16-byte aligned", a);
      return ch;
    }
    std::optional<std::string> raw = dump.read(a, 16);
    if (!raw) {
      issue("error", "tag at " + hx(a, 8) + " is outside the dump (the chain points off the end, or --base is wrong)",
            a);
      return ch;
    }
    const std::uint32_t w0 = console_common::le32(*raw, 0), w1 = console_common::le32(*raw, 4);
    // A first word of 0x30000004 gives qwc 4 and id 3, a ref that moves 64 bytes from addr.
    const long long qwc = w0 & 0xFFFF, pce = (w0 >> 26) & 3, irq = w0 >> 31;
    const int id = int((w0 >> 28) & 7);
    const long long addr = w1 & 0x7FFFFFFF, spr = w1 >> 31;
    const std::string name = dma_id_name(id);
    // The return stack is part of the key because the same tag may be reached rightly more than
    // once: a subroutine called from two places has a different return address each time. Only the
    // same tag with the same stack means the walk would repeat itself forever.
    auto key = std::make_pair(a, stack);
    auto seen = visited.find(key);
    if (seen != visited.end()) {
      issue("error", "the chain loops: tag " + hx(a, 8) + cfmt(" was already visited as packet #%lld", seen->second), a);
      return ch;
    }
    visited.emplace(std::move(key), counter);
    // refe, ref and refs (0, 3, 4) fetch their data from addr; the other ids have it right behind
    // the 16-byte tag.
    const long long data = (id == 0 || id == 3 || id == 4) ? addr : a + 16;
    Packet p;
    p.index = counter;
    p.tag = a;
    p.id = name;
    p.qwc = qwc;
    p.addr = addr;
    p.spr = spr;
    p.irq = irq;
    p.pce = pce;
    p.data = data;
    p.vif[0] = console_common::le32(*raw, 8);
    p.vif[1] = console_common::le32(*raw, 12);
    // The packet is stored before its data is read, so one whose data lies outside the dump still
    // shows in the listing.
    ch.packets.push_back(p);
    if (spr && (id == 0 || id == 3 || id == 4))
      issue("warning", cfmt("packet #%lld reads from scratchpad ", counter) + hx(addr, 8) + " (not in a RAM dump)", a);
    if (tte) {
      // With TTE on, the upper 8 bytes of the tag are sent ahead of its data, and VIF1 takes them
      // as two VIF codes. They get a segment of their own since their address, a + 8, does not
      // join up with the data of a ref.
      if (!room(8, a)) return ch;
      ch.segments.push_back({(long long)ch.stream.size(), 8, a + 8, counter});
      ch.stream.append(*raw, 8, 8);
    }
    if (qwc != 0) {
      std::optional<std::string> bytes = dump.read(data, qwc * 16);
      if (!bytes) {
        issue("error",
              cfmt("packet #%lld (%s) moves %lld qwords from ", counter, name.c_str(), qwc) + hx(data, 8) +
                  ", outside the dump",
              a);
        return ch;
      }
      if (!room(qwc * 16, a)) return ch;
      // The offset is taken before the append, so it is where these bytes begin. Segments are
      // added in stream order and never empty, which the binary search in segment_at needs.
      ch.segments.push_back({(long long)ch.stream.size(), qwc * 16, data, counter});
      ch.stream += *bytes;
    } else if (id >= 1 && id <= 4) {
      issue("note", cfmt("packet #%lld (%s) has QWC=0: it moves no data", counter, name.c_str()), a);
    }
    // The test comes after the data is appended, as the packet carrying the IRQ bit is still sent
    // in full.
    if (irq && tie) {
      issue("note", cfmt("packet #%lld has IRQ set and TIE is on: the transfer stops here", counter), a);
      return ch;
    }
    long long next = 0;
    switch (id) {
      case 1:
        // cnt goes on right after its data: a tag at 0x1000 with qwc 4 has data at 0x1010 and the
        // next tag at 0x1050.
        next = data + qwc * 16;
        break;
      case 2:
        next = addr;
        break;
      case 3:
      case 4:
        // The data of ref and refs is elsewhere, so the next tag directly follows this one.
        next = a + 16;
        break;
      case 5:
        if (stack.size() >= 2) {
          issue("error",
                cfmt("packet #%lld is a third nested call: the DMAC only keeps two return addresses", counter), a);
          return ch;
        }
        // The return address is the end of the call's own data, not of the tag, so a later ret
        // resumes behind that data.
        stack.push_back(data + qwc * 16);
        next = addr;
        break;
      case 6:
        // A ret with no call pending ends the transfer normally, hence no issue.
        if (stack.empty()) return ch;
        next = stack.back();
        stack.pop_back();
        break;
      default:  // refe and end
        return ch;
    }
    ++counter;
    // With max_tags 3, packets 0 to 2 are kept and the walk stops before reading a fourth tag. A
    // chain whose third tag ends it has already returned from the switch, so it gets no warning.
    if (counter == max_tags) {
      issue("warning", cfmt("stopped after %lld tags (--max-tags): the chain may not end", max_tags), next);
      return ch;
    }
    a = next;
  }
}

// Finds the first segment that starts after o and steps back one. With segments of 8 bytes at 0
// and 64 bytes at 8, offset 8 gives index 1, while 72 lies past the end and gives -1. The segments
// must be sorted by off.
long long segment_at(const std::vector<Segment>& segments, long long o) {
  auto it = std::upper_bound(segments.begin(), segments.end(), o,
                             [](long long v, const Segment& s) { return v < s.off; });
  if (it == segments.begin()) return -1;
  --it;
  return o < it->off + it->len ? (long long)(it - segments.begin()) : -1;
}

namespace {

// The VIF code name of a tag's upper word, as the packet lines show it.
std::string word_name(std::uint32_t w) {
  // The mask drops bit 31, the interrupt flag of a VIF code, so a command with it set keeps its
  // name. UNPACK takes up all of 0x60 to 0x7F, its low bits being the data format and mask flag:
  // 0x6C & 0x60 is 0x60.
  const int cmd = int((w >> 24) & 0x7F);
  if (const char* n = vif_name(cmd)) return n;
  if ((cmd & 0x60) == 0x60) return "UNPACK";
  return cfmt("UNKNOWN 0x%02X", cmd);
}

}  // namespace

// Walks the chain, then decodes the joined stream as VIF or GIF data. JSON is written while
// decoding runs, so the order of the calls on w is the order of the document: packets,
// stream_bytes, vif, vif_counts, gif_tags, issues.
int cmd_dma(const Val& args) {
  const Dump dump = Dump::load(vove::S(args, "dump"), vove::get(args, "base").i);
  const std::string channel = vove::S(args, "channel");
  const bool vif1 = channel == "vif1";
  const bool tte = vif1 && !vove::B(args, "no_tte");
  const long long tag = vove::get(args, "tag").i, max_lines = vove::get(args, "max_lines").i;
  const long long max_tags = vove::get(args, "max_tags").i;
  const Chain chain = walk_dma(dump, tag, tte, vove::B(args, "tie"), max_tags);
  // Turns a stream offset into a dump address and packet number, so that issues can point into the
  // dump. With a segment at offset 8 read from 0x1010, offset 24 gives 0x1020. Both parts are
  // empty when no segment holds the offset. It refers to chain, which must outlive it.
  const Translate translate = [&chain](long long o) -> std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> {
    const long long i = segment_at(chain.segments, o);
    if (i < 0) return {};
    const Segment& s = chain.segments[std::size_t(i)];
    return {s.addr + (o - s.off), s.packet};
  };
  const bool json = vove::B(args, "json");
  const bool direct = !vove::B(args, "no_gif");
  VifResult result;
  GifState state;
  DocWriter w;
  if (json) {
    // The document goes out as the stream is decoded: its VIF commands are
    // written one by one and never held, whatever the chain sends.
    w.list("packets", chain.packets.size(), [&](std::size_t i) {
      const Packet& p = chain.packets[i];
      return console_common::dict_of({{"index", Val((long long)p.index)},
                                      {"tag", Val((long long)p.tag)},
                                      {"id", Val(p.id)},
                                      {"qwc", Val((long long)p.qwc)},
                                      {"addr", Val((long long)p.addr)},
                                      {"spr", Val((long long)p.spr)},
                                      {"irq", Val((long long)p.irq)},
                                      {"pce", Val((long long)p.pce)},
                                      {"data", Val((long long)p.data)},
                                      {"vif", Val::list({Val((long long)p.vif[0]), Val((long long)p.vif[1])})}});
    });
    w.value("stream_bytes", Val((long long)chain.stream.size()));
    w.open_list("vif");
  }
  // The JSON document's lists go out as the stream is decoded and are never
  // held; a text report keeps only the commands and tags it shows.
  std::size_t gif_total = 0;
  if (vif1 && json) {
    result = decode_vif(chain.stream, direct, translate, [&w](const VifCmd& c) { w.item(vif_cmd_json(c)); },
                        [](GifTag&&) {});
  } else if (vif1) {
    result = decode_vif_listed(chain.stream, direct, translate, max_lines);
  } else if (json) {
    // On the GIF channel the vif list opened above closes empty, so both channels give a document
    // with the same keys.
    w.close_list();
    w.value("vif_counts", counts_json(result.counts));
    w.open_list("gif_tags");
    gif_total = decode_gif_each(chain.stream, translate, false, state, result.issues,
                                [&w](GifTag&& t) { w.item(gif_tag_json(t)); });
  } else {
    gif_total = decode_gif_each(chain.stream, translate, false, state, result.issues, listed_tags(result.gif, max_lines));
  }
  // Chain issues come first, since a chain that was cut short can be the cause of decoding issues
  // further on.
  std::vector<Issue> issues = chain.issues;
  issues.insert(issues.end(), result.issues.begin(), result.issues.end());
  if (json) {
    if (vif1) {
      w.close_list();
      w.value("vif_counts", counts_json(result.counts));
      // The tags inside DIRECT blocks come after every command: a second
      // decoding of the same stream writes them.
      w.open_list("gif_tags");
      // The result of this second pass is dropped: its issues are the ones the first pass already
      // gave, and adding them would list each twice.
      if (result.gif_total)
        decode_vif(chain.stream, direct, translate, [](const VifCmd&) {}, [&w](GifTag&& t) { w.item(gif_tag_json(t)); });
    }
    w.close_list();
    w.value("issues", issues_json(issues));
    w.end();
    return has_error(issues) ? 1 : 0;
  }
  console_common::say("DMA chain from " + hx(tag, 8) + " (" + (vif1 ? "VIF1" : "GIF") + " channel, TTE " +
                      (tte ? "on" : "off") +
                      cfmt("): %zu packets, %zu bytes of data", chain.packets.size(), chain.stream.size()));
  const long long n = (long long)chain.packets.size();
  // A negative max_lines leaves that many off the end: of 10 packets, 3 shows 3 and -3 shows 7.
  // For -20 the count is held at 0.
  const long long shown = max_lines >= 0 ? std::min(max_lines, n) : std::max(0LL, n + max_lines);
  for (long long i = 0; i < shown; ++i) {
    const Packet& p = chain.packets[std::size_t(i)];
    std::string line = "  #" + vove::ljust(std::to_string(p.index), 4) + " " + hx(p.tag, 8) + " " +
                       vove::ljust(p.id, 4) + " qwc=" + vove::ljust(std::to_string(p.qwc), 5) + " data@" +
                       hx(p.data, 8);
    if (p.irq) line += "  irq";
    // Without TTE these two words are not part of the stream, so naming them as VIF codes would
    // mislead.
    if (tte) line += "  tag VIF: " + word_name(p.vif[0]) + ", " + word_name(p.vif[1]);
    console_common::say(line);
  }
  if (n > max_lines) vove::print(cfmt("  ... %lld more packets", n - max_lines));
  if (vif1) {
    print_vif(result, max_lines, vove::B(args, "verbose"));
  } else {
    vove::print(cfmt("\nGIF packets: %zu", gif_total));
    print_gif(result.gif, gif_total, max_lines, state);
  }
  print_issues(issues);
  return has_error(issues) ? 1 : 0;
}

}  // namespace vevazizov::console_gspacket
