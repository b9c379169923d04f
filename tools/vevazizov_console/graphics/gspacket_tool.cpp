// zovedaz-arozavur/gspacket: what a PS2 game sends to its Graphics
// Synthesizer, read from a RAM dump. The command line, the dump with its
// reads by guest address, regions, and the vif and gif commands.
#include <sys/stat.h>

#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/abdiff.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_gspacket {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

// Loads a raw memory dump, cuts out the region the arguments pick, decodes it as VIF or GIF data
// and prints a listing or streams JSON. main builds the parser and hands the parsed arguments to
// the chosen command. cmd_vif and cmd_gif both begin with load_region, which checks the arguments,
// loads the dump, picks the region and builds the function that turns a region offset into a guest
// address. Addresses pass through phys before they are compared, so different views of the same
// memory meet at one number. Both commands return 1 when an issue is an error.
std::string hx(long long value, int width) {
  // Subtracting from zero in unsigned arithmetic gives the right size even for the most negative
  // value, which a plain minus would overflow.
  const unsigned long long mag = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
  std::string d = cfmt("%llX", mag);
  // The width includes the minus sign: -0x1F at width 4 gets three digits and prints as 0x-01F.
  const int min = std::max(0, value < 0 ? width - 1 : width);
  while (int(d.size()) < min) d.insert(d.begin(), '0');
  return std::string("0x") + (value < 0 ? "-" : "") + d;
}

std::int64_t phys(std::int64_t a) {
  // Matches 0x20000000 to 0x21FFFFFF and 0x30000000 to 0x31FFFFFF and keeps the low 25 bits, so
  // 0x20100000 and 0x30100000 both become 0x00100000. It has to come before the next test, which
  // would return them unchanged.
  if ((a & ~std::int64_t(0x11FFFFFF)) == 0x20000000) return a & 0x1FFFFFF;
  if (a <= 0x7FFFFFFF) return a;
  // Above 0x7FFFFFFF the top three bits are dropped: 0x80100000 and 0xA0100000 both become
  // 0x00100000.
  return a & 0x1FFFFFFF;
}

Val parse_int_arg(const std::string& text) {
  if (auto v = console_abdiff::int0(text)) return Val((long long)*v);
  throw vove::PyErr("ArgumentTypeError", "not a number: " + text + " (use 0x... for hex)");
}

Dump Dump::load(const std::string& path, long long base) {
  struct stat st{};
  // stat follows links, so a link to a regular file is accepted. A directory or a FIFO gets the
  // same message as a missing path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw InputError(path + " does not exist");
  Dump d;
  // Held whole; a RAM dump is 32 MiB, so anything past the console tools'
  // input cap is no dump and is refused before it is read.
  d.bytes = console_common::read_capped(path);
  if (d.bytes.empty()) throw InputError(path + " is empty");
  d.base = base;
  return d;
}

std::optional<std::string> Dump::read(long long addr, long long n) const {
  const long long off = phys(addr) - phys(base), size = (long long)bytes.size();
  // Comparing n with the bytes left avoids adding off and n, which could overflow. A read that
  // does not fit gives no value at all, never a shortened string, while a read of 0 bytes inside
  // the dump gives an empty one.
  if (off < 0 || off >= size || n < 0 || n > size - off) return std::nullopt;
  return bytes.substr(std::size_t(off), std::size_t(n));
}

Region region(const Dump& dump, const Val& args) {
  const long long size = (long long)dump.bytes.size();
  long long start = 0;
  // --addr wins: when it is given, --offset is not looked at.
  const Val addr = vove::get(args, "addr");
  if (!addr.is_none()) {
    const long long off = phys(addr.i) - phys(dump.base);
    if (off < 0 || off >= size)
      throw InputError(hx(addr.i, 8) + " is not inside the dump (base " + hx(dump.base, 8) +
                       cfmt(", %lld bytes)", size));
    start = off;
  } else {
    const Val offset = vove::get(args, "offset");
    start = offset.is_none() ? 0 : offset.i;
    // An offset equal to the size is refused too. Negative offsets do not get this far from
    // load_region, which runs check_region_args first.
    if (start >= size) throw InputError(cfmt("offset %lld is past the end of the dump (%lld bytes)", start, size));
  }
  long long end = size;
  const Val length = vove::get(args, "length");
  // A length that reaches past the dump is cut at its end: size 0x2000, start 0x1800 and length
  // 0x1000 give 0x800 bytes. Comparing before adding also keeps a huge length from overflowing.
  if (!length.is_none() && length.i < size - start) end = start + length.i;
  Region r;
  r.start = start;
  // A length of 0 leaves the region empty, which is not an error.
  if (end > start) r.bytes = dump.bytes.substr(std::size_t(start), std::size_t(end - start));
  return r;
}

namespace {

// Negative offsets and lengths would cut the region by slice rules while its
// start stays negative, so every address in the report would be wrong.
void check_region_args(const Val& args) {
  for (const char* key : {"offset", "length"}) {
    const Val v = vove::get(args, key);
    if (!v.is_none() && v.i < 0) throw InputError(std::string("--") + key + " must be 0 or more");
  }
}

struct Loaded {
  Dump dump;
  Region reg;
  Translate translate;
};

Loaded load_region(const Val& args) {
  check_region_args(args);
  Loaded l;
  l.dump = Dump::load(vove::S(args, "dump"), vove::get(args, "base").i);
  l.reg = region(l.dump, args);
  // The lambda takes this number by value, so it stays valid after l is returned. With base
  // 0x100000 and start 0x40, region offset 8 becomes 0x100048. The second half of the pair, the
  // packet, stays empty for a plain region.
  const long long first = phys(l.dump.base) + l.reg.start;
  l.translate = [first](long long o) -> std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> {
    return {first + o, std::nullopt};
  };
  return l;
}

}  // namespace

int cmd_vif(const Val& args) {
  const Loaded l = load_region(args);
  const bool direct = !vove::B(args, "no_gif");
  if (vove::B(args, "json")) {
    DocWriter w;
    w.open_list("vif");
    // The empty tag sink matters: without a sink decode_vif would store the tags in the result.
    // This pass writes the commands and supplies the counts and issues.
    const VifResult res = decode_vif(
        l.reg.bytes, direct, l.translate, [&w](const VifCmd& c) { w.item(vif_cmd_json(c)); }, [](GifTag&&) {});
    w.close_list();
    w.value("vif_counts", counts_json(res.counts));
    // The tags inside DIRECT blocks come after every command: a second
    // decoding of the same region writes them, so neither list is held.
    w.open_list("gif_tags");
    // Skipped when the first pass found no tags, as with --no-gif. The result of this second pass
    // is dropped, so its issues are not reported twice.
    if (res.gif_total)
      decode_vif(l.reg.bytes, direct, l.translate, [](const VifCmd&) {}, [&w](GifTag&& t) { w.item(gif_tag_json(t)); });
    w.close_list();
    w.value("issues", issues_json(res.issues));
    w.end();
    return has_error(res.issues) ? 1 : 0;
  }
  const long long max_lines = vove::get(args, "max_lines").i;
  // print_vif must get the same max_lines, because the decoder stores no more than that limit will
  // show.
  const VifResult res = decode_vif_listed(l.reg.bytes, direct, l.translate, max_lines);
  print_vif(res, max_lines, vove::B(args, "verbose"));
  print_issues(res.issues);
  return has_error(res.issues) ? 1 : 0;
}

int cmd_gif(const Val& args) {
  const Loaded l = load_region(args);
  GifState state;
  std::vector<Issue> issues;
  if (vove::B(args, "json")) {
    // The tags go out as they are decoded and are never held.
    DocWriter w;
    w.open_list("gif_tags");
    decode_gif_each(l.reg.bytes, l.translate, false, state, issues, [&w](GifTag&& t) { w.item(gif_tag_json(t)); });
    w.close_list();
    // Uploads are collected in state while the tags are decoded, so they can be listed only after
    // decode_gif_each returns.
    Val uploads = Val::list();
    for (const Upload& u : state.uploads)
      uploads.l->push_back(console_common::dict_of({{"dbp", Val((long long)u.dbp)},
                                                    {"psm", Val(u.psm)},
                                                    {"width", Val((long long)u.width)},
                                                    {"height", Val((long long)u.height)},
                                                    {"bytes", Val((long long)u.bytes)}}));
    w.value("prims", counts_json(state.prims));
    w.value("uploads", uploads);
    w.value("issues", issues_json(issues));
    w.end();
  } else {
    const long long max_lines = vove::get(args, "max_lines").i;
    std::vector<GifTag> kept;
    // kept holds the tags to print and total counts all that were decoded. print_gif needs both to
    // say how many were left out.
    const std::size_t total = decode_gif_each(l.reg.bytes, l.translate, false, state, issues, listed_tags(kept, max_lines));
    console_common::say("GIF packets from " + hx(phys(l.dump.base) + l.reg.start, 8) + cfmt(": %zu tags", total));
    print_gif(kept, total, max_lines, state);
    print_issues(issues);
  }
  return has_error(issues) ? 1 : 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "gspacket";
  p.description = "Walk DMA chains, VIF1 streams and GIF packets in a PS2 RAM dump, and flag what breaks rendering.";
  p.epilog =
      "examples:\n"
      "  gspacket.py dma ram.bin --tag 0x01F2A000                  # VIF1 chain, TTE on\n"
      "  gspacket.py dma ram.bin --tag 0x00402000 --channel gif\n"
      "  gspacket.py vif ram.bin --addr 0x00403C10 --length 4096\n"
      "  gspacket.py gif packet.bin --json\n"
      "exit codes: 0 no errors, 1 errors found, 2 bad input";
  p.raw = true;
  // Returns the parser's own argument by reference, so a caller can add a default or help text to
  // it.
  auto int_opt = [](vove::Parser& s, const char* flag) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.type = "custom";
    a.type_name = "parse_int";
    a.convert = parse_int_arg;
    return a;
  };
  auto shared = [&](vove::Parser& s, bool with_region) {
    s.pos("dump").help = "raw guest memory dump (a full 32 MB RDRAM dump needs no --base)";
    int_opt(s, "--base").def(0).help = "guest address of the dump's first byte (default 0)";
    if (with_region) {
      // These three have no default, which lets region tell a missing option from a given 0.
      // --base has one, so load_region can read it without a check.
      int_opt(s, "--offset").help = "start at this file offset";
      int_opt(s, "--addr").help = "start at this guest address";
      int_opt(s, "--length").help = "bytes to read (default: to the end)";
    }
    vove::Arg& ml = s.opt({"--max-lines"}).def(400);
    ml.type = "int";
    ml.help = "cap on listed items (default 400)";
    s.opt({"--json"}).store_true().help = "machine-readable output";
  };
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name, "");
    s.help = help;
    return s;
  };
  vove::Parser& dma = sub("dma", "walk a DMA source chain from its first tag");
  // No region options here: a chain starts at its --tag address.
  shared(dma, false);
  vove::Arg& tag = int_opt(dma, "--tag");
  tag.required = true;
  tag.required_set = true;
  tag.help = "guest address of the first DMA tag";
  vove::Arg& channel = dma.opt({"--channel"}).def("vif1");
  channel.choices = {"vif1", "gif"};
  channel.help = "vif1 (D1, the usual 3D path) or gif (D2, PATH3)";
  dma.opt({"--no-tte"}).store_true().help = "VIF1: the tag's upper 64 bits are NOT sent (Dn_CHCR.TTE=0)";
  dma.opt({"--tie"}).store_true().help = "stop at a tag with IRQ set (Dn_CHCR.TIE=1)";
  vove::Arg& max_tags = dma.opt({"--max-tags"}).def(10000);
  max_tags.type = "int";
  max_tags.help = "give up after this many tags";
  dma.opt({"--no-gif"}).store_true().help = "do not decode GIF packets inside DIRECT";
  dma.opt({"--verbose"}).store_true().help = "list every GIF tag and register write";
  vove::Parser& vif = sub("vif", "decode a VIF1 stream");
  shared(vif, true);
  vif.opt({"--no-gif"}).store_true().help = "do not decode GIF packets inside DIRECT";
  vif.opt({"--verbose"}).store_true().help = "list every GIF tag and register write";
  vove::Parser& gif = sub("gif", "decode GIF packets (PATH2/PATH3 data)");
  shared(gif, true);
  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("gspacket", [&]() -> int {
      if (cmd == "dma") return cmd_dma(args);
      if (cmd == "vif") return cmd_vif(args);
      // gif is the fall-through, so a new subcommand needs its own test above this line as well as
      // a sub call.
      return cmd_gif(args);
    });
  });
}

}  // namespace vevazizov::console_gspacket

VEVAZIZOV_REG(reg_gspacket, "zovedaz-arozavur/gspacket", vevazizov::console_gspacket::main);
