// zovedaz-arozavur/gspacket through the real binary on dumps written by
// gen_gspacket.py: DMA chains of every tag kind, VIF1 streams with DIRECT
// blocks, GIF packets with uploads, the JSON documents, the refusals and the
// cap on issues; and the register details, address helpers and the listing
// of kept tags directly.
#include <gtest/gtest.h>

#include <algorithm>

#include "../console_fx.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace {

namespace gp = vevazizov::console_gspacket;
using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const GS = "zovedaz-arozavur/gspacket";

// Runs the Python generator that writes the dumps the tests read. An ASSERT inside a helper leaves
// only the helper, so when the generator fails the calling test still goes on and reports further
// failures.
void make_dumps(const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/console/gen_gspacket.py", dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(Gspacket, AddressesAndRegisterDetails) {
  // The width counts the places after 0x and is a minimum: 0x123456789 is not cut at width 4. A
  // minus sign takes one of the padded places, so -0x1A at width 4 becomes 0x-01A, the way Python
  // pads.
  EXPECT_EQ(gp::hx(0x403C10, 8), "0x00403C10");
  EXPECT_EQ(gp::hx(0x1A, 4), "0x001A");
  EXPECT_EQ(gp::hx(-0x1A, 4), "0x-01A");
  EXPECT_EQ(gp::hx(-1, 8), "0x-0000001");
  EXPECT_EQ(gp::hx(0x123456789LL, 4), "0x123456789");
  EXPECT_EQ(gp::hxu(0, 4), "0x0000");
  EXPECT_EQ(gp::hxu(0x12345, 4), "0x12345");
  // The same RAM is visible through several address windows, and the five aliases here must fold
  // to physical 0x403C10.
  for (long long a : {0x00403C10LL, 0x20403C10LL, 0x30403C10LL, 0x80403C10LL, 0xA0403C10LL})
    EXPECT_EQ(gp::phys(a), 0x403C10) << a;
  // An address that starts with 0x1 is not a RAM alias and stays as it is, so a lookup in a dump
  // fails instead of reading the wrong byte. Negative values pass through too.
  EXPECT_EQ(gp::phys(0x10403C10), 0x10403C10);
  EXPECT_EQ(gp::phys(-16), -16);

  struct R {
    int reg;
    unsigned long long value;
    const char* text;
  };
  // The values are built field by field from shifts. In the first row, size exponents 8 and 7 give
  // 256x128 and format 0x13 is PSMT8; exponent 15 gives 32768. A depth format is stored without
  // its upper bits, so 3 is reported as 0x33. In PRIM 0x54 the low three bits, 4, select a
  // triangle strip, 0x10 adds textured and 0x40 blended. The last three rows have no detail to
  // show and give an empty text.
  const R cases[] = {
      {0x06, 0x100ULL | 4ULL << 14 | 0x13ULL << 20 | 8ULL << 26 | 7ULL << 30 | 0x3FC0ULL << 37,
       "TBP0=0x0100 TBW=4 PSMT8 256x128 CBP=0x3FC0 CPSM=PSMCT32 CSM=0"},
      {0x07, 0x3FULL << 20 | 15ULL << 26 | 15ULL << 30, "TBP0=0x0000 TBW=0 PSM 0x3F? 32768x32768 CBP=0x0000 CPSM=PSMCT32 CSM=0"},
      {0x4E, 0x118ULL | 1ULL << 32, "ZBP=0x118 PSMZ32 ZMSK=1"},
      {0x4F, 0xAULL << 24, "ZBP=0x000 PSMZ16S ZMSK=0"},
      {0x4E, 3ULL << 24, "ZBP=0x000 PSM 0x33? ZMSK=0"},
      {0x00, 0x54, "triangle strip textured blended"},
      {0x00, 7, "PROHIBITED"},
      {0x00, 0x200, "point context 2"},
      {0x40, 639ULL << 16 | 447ULL << 48, "x 0..639 y 0..447"},
      {0x4C, 0x1A0ULL | 10ULL << 16 | 2ULL << 24 | 0xFF000000ULL << 32, "FBP=0x1A0 FBW=10 PSMCT16 FBMSK=0xFF000000"},
      {0x50, 0x0A00ULL << 32 | 2ULL << 48 | 0x14ULL << 56, "SBP=0x0000 SBW=0 PSMCT32 -> DBP=0x0A00 DBW=2 PSMT4"},
      {0x51, 1ULL | 2ULL << 16 | 3ULL << 32 | 4ULL << 48, "src 1,2 dst 3,4"},
      {0x52, 64ULL | 32ULL << 32, "64x32"},
      {0x53, 3, "off"},
      {0x53, 0xFC, "host -> GS (upload)"},
      {0x53, 1, "GS -> host (download)"},
      {0x01, 0x1234, ""},
      {0x3F, 0, ""},
      {0x0B, 1, ""},
  };
  for (const R& c : cases) EXPECT_EQ(gp::reg_detail(c.reg, c.value), c.text) << c.reg;
  EXPECT_EQ(gp::psm_name(0x1B), "PSMT8H");
  EXPECT_EQ(gp::psm_name(0x3F), "PSM 0x3F?");

  // Spaces around the number, underscores between digits and a capital X are accepted; 0x01F2A000
  // equals 32677888.
  EXPECT_EQ(gp::parse_int_arg(" 0x01F2_A000 ").i, 0x01F2A000);
  EXPECT_EQ(gp::parse_int_arg("0X01f2a000").i, 32677888);
  EXPECT_EQ(gp::parse_int_arg("32677888").i, 32677888);
  // Hex digits without 0x are refused rather than guessed at, and so is the empty string. The
  // Refusals test shows the same message reaching the user as a usage error for --tag.
  for (const char* bad : {"01F2A000", "1F2A000", ""}) {
    try {
      gp::parse_int_arg(bad);
      // Reached only when nothing was thrown; without it a silently accepted string would pass.
      ADD_FAILURE() << bad;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "ArgumentTypeError");
      EXPECT_EQ(std::string(e.what()), std::string("not a number: ") + bad + " (use 0x... for hex)");
    }
  }
}

TEST(Gspacket, DumpReadsAndSegments) {
  gp::Dump d;
  d.bytes = std::string(64, '\0');
  // Byte i holds the value i, so the expected strings show directly which offset was read.
  for (int i = 0; i < 64; ++i) d.bytes[i] = char(i);
  EXPECT_EQ(d.read(48, 16), d.bytes.substr(48));
  // A read is given whole or not at all: 49 + 16 is one byte past the 64. Even an empty read at 64
  // is refused, because the start itself must lie inside.
  EXPECT_FALSE(d.read(49, 16));
  EXPECT_FALSE(d.read(64, 0));
  EXPECT_EQ(d.read(0x80000010, 2), std::string("\x10\x11"));
  // The base is folded like the address: 0x20000000 becomes 0, so address 0x10 still reads byte
  // 0x10.
  d.base = 0x20000000;
  EXPECT_EQ(d.read(0x10, 1), std::string("\x10"));
  vove::Val args = vove::Val::dict();
  args.d->set("addr", vove::Val(0x30LL));
  EXPECT_EQ(gp::region(d, args).start, 0x30);
  args.d->set("offset", vove::Val(0x8LL));
  EXPECT_EQ(gp::region(d, args).start, 0x30);  // --addr wins
  args = vove::Val::dict();
  args.d->set("offset", vove::Val(63LL));
  // Without a length the region runs to the end of the dump, here the single byte 63.
  EXPECT_EQ(gp::region(d, args).bytes, std::string("\x3f"));
  args.d->set("offset", vove::Val(10LL));
  args.d->set("length", vove::Val(0LL));
  // A length of 0 is a real length and gives an empty region; it must not be taken as no length
  // given.
  EXPECT_EQ(gp::region(d, args).bytes, "");
  args.d->set("length", vove::Val(1000LL));
  // A length beyond the end is clipped: 64 - 10 leaves 54 bytes.
  EXPECT_EQ(gp::region(d, args).bytes.size(), 54u);

  // Contiguous segments in stream order, found by binary search.
  std::vector<gp::Segment> segs;
  long long off = 0;
  // The lengths vary from 8 to 112 bytes, and adding them up keeps the segments touching, as the
  // binary search requires. Segment 0 covers offsets 0 to 7 and segment 1 begins at 8.
  for (int i = 0; i < 1000; ++i) {
    const long long len = i % 3 == 0 ? 8 : 16 * (i % 7 + 1);
    segs.push_back({off, len, 0x1000LL * i, i});
    off += len;
  }
  EXPECT_EQ(gp::segment_at(segs, 0), 0);
  EXPECT_EQ(gp::segment_at(segs, 7), 0);
  EXPECT_EQ(gp::segment_at(segs, 8), 1);
  EXPECT_EQ(gp::segment_at(segs, off - 1), 999);
  // The end is exclusive, so the first offset after the last segment belongs to none and gives -1,
  // as do a negative offset and an empty list.
  EXPECT_EQ(gp::segment_at(segs, off), -1);
  EXPECT_EQ(gp::segment_at(segs, -1), -1);
  EXPECT_EQ(gp::segment_at({}, 0), -1);
  // A step of 37 shares no factor with the lengths, which are multiples of 8, so the samples fall
  // at changing places within the segments and not just on their edges.
  for (long long o = 0; o < off; o += 37) {
    const long long i = gp::segment_at(segs, o);
    ASSERT_GE(i, 0);
    EXPECT_TRUE(segs[i].off <= o && o < segs[i].off + segs[i].len) << o;
  }
}

// A chain is walked tag by tag, and what its packets send is joined into one stream, which is then
// decoded as VIF1 commands or, on the GIF channel, as GIF packets. Errors make the exit status 1,
// while warnings and notes leave it at 0. A tag reached twice through two calls is no loop, so a
// list of visited addresses alone cannot decide that a chain never ends.
TEST(Gspacket, DmaChains) {
  zt::TempDir t;
  make_dumps(t.path);
  // The command name is padded to nine columns even when no detail follows, so the expected lines
  // end in spaces.
  const std::string nop9 = "NOP      ";
  // With TTE on, the upper 8 bytes of a tag are sent ahead of its data: in the first case five
  // tags give 40 bytes and 5 qwords give 80, the reported 120. The call at 0x1040 jumps to 0x1100,
  // and ret resumes at 0x1050, just after the call. With --max-tags 1 only 8 + 48 = 56 bytes
  // remain. The GIF channel has TTE off, so 25 qwords are exactly 400 bytes, and two IMAGE tags of
  // 8 qwords fill the 256 bytes of an 8x8 PSMCT32 upload.
  zt::run_cli_cases(
      {
          {"cnt, call, ret, ref and end with a DIRECT block",
           {GS, "dma", "chain.bin", "--tag", "0x1000"},
           "",
           {},
           exact("DMA chain from 0x00001000 (VIF1 channel, TTE on): 5 packets, 120 bytes of data\n"
                 "  #0    0x00001000 cnt  qwc=3     data@0x00001010  tag VIF: NOP, NOP\n"
                 "  #1    0x00001040 call qwc=0     data@0x00001050  tag VIF: NOP, NOP\n"
                 "  #2    0x00001100 ret  qwc=1     data@0x00001110  tag VIF: NOP, NOP\n"
                 "  #3    0x00001050 ref  qwc=1     data@0x00002000  tag VIF: NOP, NOP\n"
                 "  #4    0x00001060 end  qwc=0     data@0x00001070  irq  tag VIF: NOP, NOP\n"
                 "\nVIF1 stream: 19 commands (NOP x12, DIRECT x1, STCYCL x1, MSCAL x1, FLUSH x1, FLUSHE x1, MARK x1, "
                 "UNPACK x1)\n"
                 "  0x00001008 " + nop9 + "\n  0x0000100C " + nop9 + "\n  0x00001010 " + nop9 + "\n"
                 "  0x00001014 DIRECT     2 qwords to the GIF (PATH2)\n"
                 "  0x00001038 STCYCL     CL=4 WL=4\n"
                 "  0x0000103C MSCAL      start VU1 microprogram at 0x0080\n"
                 "  0x00001048 " + nop9 + "\n  0x0000104C " + nop9 + "\n  0x00001108 " + nop9 + "\n"
                 "  0x0000110C " + nop9 + "\n"
                 "  0x00001110 FLUSH    \n  0x00001114 FLUSHE   \n  0x00001118 MARK     \n"
                 "  0x0000111C " + nop9 + "\n  0x00001058 " + nop9 + "\n  0x0000105C " + nop9 + "\n"
                 "  0x00002000 UNPACK     S-32 x3 to VU1 0x010 +TOPS\n"
                 "  0x00001068 " + nop9 + "\n  0x0000106C " + nop9 + "\n"
                 "\nGIF tags inside DIRECT blocks: 1\nprimitives set: triangle strip x1\n\nissues: none\n"),
           exact(""), 0},
          {"kseg0 tag addresses; verbose lists the GIF writes within its own line budget",
           {GS, "dma", "chain.bin", "--tag", "0x80001000", "--verbose", "--max-lines", "2"},
           "",
           {},
           exact("DMA chain from 0x80001000 (VIF1 channel, TTE on): 5 packets, 120 bytes of data\n"
                 "  #0    0x80001000 cnt  qwc=3     data@0x80001010  tag VIF: NOP, NOP\n"
                 "  #1    0x80001040 call qwc=0     data@0x80001050  tag VIF: NOP, NOP\n"
                 "  ... 3 more packets\n"
                 "\nVIF1 stream: 19 commands (NOP x12, DIRECT x1, STCYCL x1, MSCAL x1, FLUSH x1, FLUSHE x1, MARK x1, "
                 "UNPACK x1)\n"
                 "  0x80001008 " + nop9 + "\n  0x8000100C " + nop9 + "\n  ... 17 more VIF commands\n"
                 "\nGIF tags inside DIRECT blocks: 1\n"
                 "  GIF PACKED nloop=1 nreg=1 eop=1 regs=A+D  @0x80001018\n"
                 "      PRIM       0x0000000000000054  triangle strip textured blended\n"
                 "\nprimitives set: triangle strip x1\n\nissues: none\n"),
           exact(""), 0},
          {"--max-tags 1 stops at the second tag",
           {GS, "dma", "chain.bin", "--tag", "0x1000", "--max-tags", "1", "--max-lines", "0"},
           "",
           {},
           exact("DMA chain from 0x00001000 (VIF1 channel, TTE on): 1 packets, 56 bytes of data\n"
                 "  ... 1 more packets\n"
                 "\nVIF1 stream: 6 commands (NOP x3, DIRECT x1, STCYCL x1, MSCAL x1)\n"
                 "  ... 6 more VIF commands\n"
                 "\nGIF tags inside DIRECT blocks: 1\nprimitives set: triangle strip x1\n"
                 "\nissues (1):\n"
                 "  warning stopped after 1 tags (--max-tags): the chain may not end  [0x00001040]\n"),
           exact(""), 0},
          {"the GIF channel: an upload in two IMAGE tags, TTE off",
           {GS, "dma", "gifchain.bin", "--tag", "0", "--channel", "gif"},
           "",
           {},
           exact("DMA chain from 0x00000000 (GIF channel, TTE off): 2 packets, 400 bytes of data\n"
                 "  #0    0x00000000 cnt  qwc=25    data@0x00000010\n"
                 "  #1    0x000001A0 end  qwc=0     data@0x000001B0\n"
                 "\nGIF packets: 4\n"
                 "  GIF PACKED nloop=4 nreg=1 eop=0 regs=A+D  @0x00000010\n"
                 "      BITBLTBUF  0x00020A0000000000  SBP=0x0000 SBW=0 PSMCT32 -> DBP=0x0A00 DBW=2 PSMCT32\n"
                 "      TRXPOS     0x0000000000000000  src 0,0 dst 0,0\n"
                 "      TRXREG     0x0000000800000008  8x8\n"
                 "      TRXDIR     0x0000000000000000  host -> GS (upload)\n"
                 "  GIF IMAGE nloop=8 nreg=1 eop=0 regs=PRIM  @0x00000060\n"
                 "  GIF IMAGE nloop=8 nreg=1 eop=0 regs=PRIM  @0x000000F0\n"
                 "  GIF REGLIST nloop=1 nreg=2 eop=0 regs=PRIM,RGBAQ  @0x00000180\n"
                 "      PRIM       0x0000000000000003  triangle\n"
                 "\nprimitives set: triangle x1\n"
                 "image uploads: 8x8 PSMCT32 to DBP 0x0A00 (256 bytes)\n"
                 "\nissues (1):\n"
                 "  note    the last GIF tag has EOP=0: the packet continues past this buffer  [0x00000180]\n"),
           exact(""), 0},
          {"one end tag: its upper words reach the VIF",
           {GS, "dma", "end.bin", "--tag", "0"},
           "",
           {},
           contains("1 packets, 8 bytes of data\n  #0    0x00000000 end  qwc=0     data@0x00000010  tag VIF: NOP, "
                    "DIRECT\n"),
           exact(""), 1},
          {"one end tag on the GIF channel sends nothing", {GS, "dma", "end.bin", "--tag", "0", "--channel", "gif"}, "",
           {}, contains("(GIF channel, TTE off): 1 packets, 0 bytes of data\n"), exact(""), 0},
          {"QWC=0 notes, then the loop", {GS, "dma", "loop.bin", "--tag", "0"}, "", {},
           contains("issues (3):\n  error   the chain loops: tag 0x00000010 was already visited as packet #1  "
                    "[0x00000010]\n  note    packet #0 (cnt) has QWC=0: it moves no data  [0x00000000]\n"),
           exact(""), 1},
          {"a third nested call", {GS, "dma", "calls.bin", "--tag", "0", "--no-tte"}, "", {},
           contains("3 packets, 0 bytes of data\n"
                    "  #0    0x00000000 call qwc=0     data@0x00000010\n"
                    "  #1    0x00000100 call qwc=0     data@0x00000110\n"
                    "  #2    0x00000200 call qwc=0     data@0x00000210\n"
                    "\nVIF1 stream: 0 commands ()\n\nissues (1):\n"
                    "  error   packet #2 is a third nested call: the DMAC only keeps two return addresses  "
                    "[0x00000200]\n"),
           exact(""), 1},
          {"returns are last in, first out", {GS, "dma", "lifo.bin", "--tag", "0", "--no-tte"}, "", {},
           contains("  #2    0x00000200 ret  qwc=0     data@0x00000210\n"
                    "  #3    0x00000110 ret  qwc=0     data@0x00000120\n"
                    "  #4    0x00000010 end  qwc=0     data@0x00000020\n"),
           exact(""), 0},
          {"a tag called twice is no loop", {GS, "dma", "twice.bin", "--tag", "0", "--no-tte"}, "", {},
           contains("5 packets, 0 bytes of data\n"), exact(""), 0},
          {"scratchpad, then data off the end", {GS, "dma", "spr.bin", "--tag", "0"}, "", {},
           contains("  0x00000200 " + nop9 + "\n"
                    "  0x00000204 " + nop9 + "\n"
                    "  0x00000208 " + nop9 + "\n"
                    "  0x0000020C " + nop9 + "\n"
                    "  0x00000018 " + nop9 + "\n"
                    "  0x0000001C " + nop9 + "\n"
                    "\nissues (2):\n"
                    "  error   packet #1 (refs) moves 1 qwords from 0x00007000, outside the dump  [0x00000010]\n"
                    "  warning packet #0 reads from scratchpad 0x00000200 (not in a RAM dump)  [0x00000000]\n"),
           exact(""), 1},
          {"--tie stops at the first IRQ", {GS, "dma", "tie.bin", "--tag", "0", "--tie"}, "", {},
           contains("1 packets, 8 bytes of data\n  #0    0x00000000 cnt  qwc=0     data@0x00000010  irq  tag VIF"),
           exact(""), 0},
          {"without --tie the IRQ is only shown", {GS, "dma", "tie.bin", "--tag", "0"}, "", {},
           contains("3 packets, 24 bytes of data\n"), exact(""), 0},
          {"a tag off the end", {GS, "dma", "offend.bin", "--tag", "0"}, "", {},
           contains("  error   tag at 0x01000000 is outside the dump (the chain points off the end, or --base is "
                    "wrong)  [0x01000000]\n"),
           exact(""), 1},
          {"ret with an empty stack ends quietly", {GS, "dma", "ret.bin", "--tag", "0"}, "", {},
           contains("issues: none\n"), exact(""), 0},
          {"an unaligned first tag", {GS, "dma", "chain.bin", "--tag", "0x1008"}, "", {},
           exact("DMA chain from 0x00001008 (VIF1 channel, TTE on): 0 packets, 0 bytes of data\n"
                 "\nVIF1 stream: 0 commands ()\n\nissues (1):\n"
                 "  error   tag at 0x00001008 is not 16-byte aligned  [0x00001008]\n"),
           exact(""), 1},
          {"--base maps the tags; a call below the base is outside the dump",
           {GS, "dma", "chain.bin", "--tag", "0x00101000", "--base", "0x100000"}, "", {},
           contains("2 packets, 64 bytes of data\n  #0    0x00101000 cnt  qwc=3     data@0x00101010"
                    "  tag VIF: NOP, NOP\n  #1    0x00101040 call qwc=0     data@0x00101050  tag VIF: NOP, NOP\n"),
           exact(""), 1},
      },
      t.path);
}

// The size of a command decides where the next one is read, so a wrong size shows up in the lines
// that follow. The total includes a command that could not be decoded, the counts by name do not:
// 12 commands, but 11 in the brackets. A budget of lines counts register lines too and may end
// inside a tag.
TEST(Gspacket, VifAndGifRegions) {
  zt::TempDir t;
  make_dumps(t.path);
  // With CL=1 and WL=4 the VIF reads one vector for four written, so V4-32 x8 takes 2 x 16 bytes
  // and the next command is at 0x08 + 4 + 32 = 0x2C; V3-8 x3 takes 3 bytes, padded to 4. In
  // gif.bin the first upload needs 64 x 64 / 2 = 2048 bytes and gets 64 qwords, 1024 bytes too
  // few; the second gets 129 qwords, 16 bytes too many. BITBLTBUF and TRXREG keep their values, so
  // TRXDIR alone starts the second.
  zt::run_cli_cases(
      {
          {"UNPACK sizes follow STCYCL; DIRECT unaligned; an invalid format stops",
           {GS, "vif", "vif.bin", "--verbose"},
           "",
           {},
           exact("\nVIF1 stream: 12 commands (NOP x5, UNPACK x2, STCYCL x1, BASE x1, MPG x1, DIRECT x1)\n"
                 "  0x00000000 NOP        (interrupt)\n"
                 "  0x00000004 STCYCL     CL=1 WL=4\n"
                 "  0x00000008 UNPACK     V4-32 x8 to VU1 0x005 unsigned\n"
                 "  0x0000002C UNPACK     V3-8 x3 to VU1 0x000\n"
                 "  0x00000034 NOP      \n"
                 "  0x00000038 NOP      \n"
                 "  0x0000003C BASE       BASE=512\n"
                 "  0x00000040 MPG        upload 1 VU1 instructions to 0x0010\n"
                 "  0x0000004C NOP      \n"
                 "  0x00000050 NOP      \n"
                 "  0x00000054 DIRECT     2 qwords to the GIF (PATH2)\n"
                 "  0x00000078 UNPACK ? \n"
                 "\nGIF tags inside DIRECT blocks: 1\n"
                 "  GIF PACKED nloop=1 nreg=1 eop=1 regs=A+D  @0x00000058\n"
                 "      TEX0_1     0x0007F801E1310100  TBP0=0x0100 TBW=4 PSMT8 256x128 CBP=0x3FC0 CPSM=PSMCT32 CSM=0\n"
                 "\nissues (4):\n"
                 "  error   UNPACK with an invalid format (vn=0 vl=3) at stream offset 120  [0x00000078]\n"
                 "  warning MPG data at stream offset 68 is not 64-bit aligned  [0x00000040]\n"
                 "  warning DIRECT data at stream offset 88 is not 128-bit aligned: real hardware expects NOP padding "
                 "before it, so the stream may be decoded from the wrong place  [0x00000054]\n"
                 "  warning 2 stray bytes at the end of the stream\n"),
           exact(""), 1},
          {"a command cut short", {GS, "vif", "trunc.bin"}, "", {},
           exact("\nVIF1 stream: 1 commands (STCOL x1)\n  0x00000000 STCOL    \n\nissues (1):\n"
                 "  error   STCOL at stream offset 0 needs 16 bytes but only 14 are left: the stream ends in the "
                 "middle of a command  [0x00000000]\n"),
           exact(""), 1},
          {"an unknown code, then stray bytes", {GS, "vif", "unknown.bin", "--max-lines", "1"}, "", {},
           exact("\nVIF1 stream: 4 commands (NOP x3)\n  0x00000000 NOP      \n  ... 3 more VIF commands\n"
                 "\nissues (2):\n"
                 "  error   VIF code 0x08000000 at stream offset 12 is not a command the VIF knows: the stream is "
                 "corrupt, or decoding started in the wrong place  [0x0000000C]\n"
                 "  warning 2 stray bytes at the end of the stream\n"),
           exact(""), 1},
          {"uploads short, overrun and missing; PRIM 7; a disabled tag; a packet cut short",
           {GS, "gif", "gif.bin"},
           "",
           {},
           exact("GIF packets from 0x00000000: 8 tags\n"
                 "  GIF PACKED nloop=3 nreg=1 eop=0 regs=A+D  @0x00000000\n"
                 "      BITBLTBUF  0x1400004000000000  SBP=0x0000 SBW=0 PSMCT32 -> DBP=0x0040 DBW=0 PSMT4\n"
                 "      TRXREG     0x0000004000000040  64x64\n"
                 "      TRXDIR     0x0000000000000000  host -> GS (upload)\n"
                 "  GIF IMAGE nloop=64 nreg=1 eop=0 regs=PRIM  @0x00000040\n"
                 "  GIF PACKED nloop=2 nreg=1 eop=0 regs=A+D  @0x00000450\n"
                 "      reg 0x0B?  0x0000000000000001  \n"
                 "      TRXDIR     0x0000000000000000  host -> GS (upload)\n"
                 "  GIF IMAGE nloop=129 nreg=1 eop=0 regs=PRIM  @0x00000480\n"
                 "  GIF IMAGE nloop=1 nreg=1 eop=0 regs=PRIM  @0x00000CA0\n"
                 "  GIF DISABLED nloop=1 nreg=1 eop=0 regs=PRIM  @0x00000CC0\n"
                 "      PRIM       0x0000000000000007  PROHIBITED\n"
                 "  GIF REGLIST nloop=1 nreg=3 eop=0 regs=PRIM,TEX0_1,TEX0_2  @0x00000CE0\n"
                 "      PRIM       0x0000000000000003  triangle\n"
                 "      TEX0_1     0x0000000000012345  TBP0=0x2345 TBW=4 PSMCT32 1x1 CBP=0x0000 CPSM=PSMCT32 CSM=0\n"
                 "      TEX0_2     0xFFFFFFFFFFFFFFFF  TBP0=0x3FFF TBW=63 PSM 0x3F? 32768x32768 CBP=0x3FFF CPSM=PSM "
                 "0x0F? CSM=1\n"
                 "  GIF PACKED nloop=4 nreg=1 eop=1 regs=RGBAQ  @0x00000D10\n"
                 "\nprimitives set: PROHIBITED x1, triangle x1\n"
                 "image uploads: 64x64 PSMT4 to DBP 0x0040 (2048 bytes); 64x64 PSMT4 to DBP 0x0040 (2048 bytes)\n"
                 "\nissues (9):\n"
                 "  error   PRIM type 7 is prohibited on the GS  [0x00000CC0]\n"
                 "  error   PACKED GIF packet needs 64 bytes but the buffer has 20 left  [0x00000D10]\n"
                 "  warning write to an unknown GS register 0x0B  [0x00000450]\n"
                 "  warning image upload started at 0x00000000 is 1024 bytes short of its TRXREG size: the texture "
                 "will be incomplete  [0x00000000]\n"
                 "  warning IMAGE data overruns the upload set up at 0x00000450 by 16 bytes: the wrong TRXREG or "
                 "pixel format  [0x00000480]\n"
                 "  warning IMAGE data with no upload set up before it (BITBLTBUF, TRXREG, then TRXDIR=0)  "
                 "[0x00000CA0]\n"
                 "  warning GIF tag with FLG=3 (disabled): treated as IMAGE  [0x00000CC0]\n"
                 "  warning IMAGE data with no upload set up before it (BITBLTBUF, TRXREG, then TRXDIR=0)  "
                 "[0x00000CC0]\n"
                 "  warning 20 bytes after the last whole GIF packet\n"),
           exact(""), 1},
          {"a budget of 2 lines stops inside the first tag", {GS, "gif", "gif.bin", "--max-lines", "2"}, "", {},
           contains("  GIF PACKED nloop=3 nreg=1 eop=0 regs=A+D  @0x00000000\n"
                    "      BITBLTBUF  0x1400004000000000  SBP=0x0000 SBW=0 PSMCT32 -> DBP=0x0040 DBW=0 PSMT4\n"
                    "  ... 7 more GIF tags (raise --max-lines)\n\nprimitives set:"),
           exact(""), 1},
          {"the region by guest address, one byte from the end", {GS, "gif", "chain.bin", "--addr", "0xA0002FFF"}, "",
           {},
           exact("GIF packets from 0x00002FFF: 0 tags\n\nissues (1):\n"
                 "  warning 1 bytes after the last whole GIF packet\n"),
           exact(""), 0},
          {"a region of no bytes", {GS, "vif", "chain.bin", "--offset", "16", "--length", "0"}, "", {},
           exact("\nVIF1 stream: 0 commands ()\n\nissues: none\n"), exact(""), 0},
      },
      t.path);
}

TEST(Gspacket, JsonDocuments) {
  zt::TempDir t;
  make_dumps(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({GS, "dma", "chain.bin", "--tag", "0x1000", "--json"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The prefix pins the indent of one space and that the packets open the document.
  EXPECT_EQ(r.out.substr(0, 16), "{\n \"packets\": [\n");
  vove::Val doc = vove::loads(r.out);
  std::vector<std::string> keys;
  for (const auto& kv : doc.d->items) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"packets", "stream_bytes", "vif", "vif_counts", "gif_tags", "issues"}));
  // Addresses are plain integers in JSON: 4096 is the tag at 0x1000 and 4112 its data at 0x1010.
  // The vif field holds the two tag words sent ahead of the data.
  EXPECT_EQ(vove::dumps(doc.d->at("packets").l->at(0)),
            R"({"index": 0, "tag": 4096, "id": "cnt", "qwc": 3, "addr": 0, "spr": 0, "irq": 0, "pce": 0, )"
            R"("data": 4112, "vif": [0, 0]})");
  EXPECT_EQ(doc.d->at("stream_bytes").i, 120);
  const auto& vif = *doc.d->at("vif").l;
  ASSERT_EQ(vif.size(), 19u);
  // off counts bytes in the joined stream, addr is where they lie in memory. The first 8 stream
  // bytes are the tag words at 0x1008, so offset 12 is 4 bytes into the data at 0x1010, which is
  // 0x1014 or 4116.
  EXPECT_EQ(vove::dumps(vif[3]), R"({"off": 12, "addr": 4116, "packet": 0, "code": 1342177282, "irq": 0, )"
                                 R"j("cmd": "DIRECT", "detail": "2 qwords to the GIF (PATH2)"})j");
  // The packets before this one send 56, 8 and 24 bytes and its own tag 8 more, which puts its
  // data at offset 96, while the address jumps to 0x2000 because ref data lies away from the tag.
  EXPECT_EQ(vove::dumps(vif[16]), R"({"off": 96, "addr": 8192, "packet": 3, "code": 1610842128, "irq": 0, )"
                                  R"("cmd": "UNPACK", "detail": "S-32 x3 to VU1 0x010 +TOPS"})");
  EXPECT_EQ(vove::dumps(doc.d->at("vif_counts")),
            R"({"NOP": 12, "DIRECT": 1, "STCYCL": 1, "MSCAL": 1, "FLUSH": 1, "FLUSHE": 1, "MARK": 1, "UNPACK": 1})");
  // The offset of a GIF tag is counted from the start of its DIRECT block, hence 0, while addr is
  // the guest address 0x1018. FRAME_1 is in the JSON form, which has no budget of lines to stop it
  // after PRIM.
  EXPECT_EQ(vove::dumps(doc.d->at("gif_tags")),
            R"([{"off": 0, "addr": 4120, "packet": 0, "nloop": 1, "eop": 1, "flg": "PACKED", "nreg": 1, )"
            R"("regs": ["A+D"], "writes": [{"reg": "PRIM", "value": 84, "detail": "triangle strip textured blended"}, )"
            R"({"reg": "FRAME_1", "value": 655616, "detail": "FBP=0x100 FBW=10 PSMCT32 FBMSK=0x00000000"}], )"
            R"("bytes": 16}])");
  EXPECT_EQ(vove::dumps(doc.d->at("issues")), "[]");

  r = zt::run_tool({GS, "gif", "gif.bin", "--json"}, o);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  // Register values are unsigned 64-bit: 2^64 - 1 must be written in full, not as -1 or a rounded
  // float.
  EXPECT_NE(r.out.find("\"value\": 18446744073709551615,"), std::string::npos);
  doc = vove::loads(r.out);
  keys.clear();
  for (const auto& kv : doc.d->items) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"gif_tags", "prims", "uploads", "issues"}));
  EXPECT_EQ(vove::dumps(doc.d->at("prims")), R"({"PROHIBITED": 1, "triangle": 1})");
  EXPECT_EQ(vove::dumps(doc.d->at("uploads").l->at(0)),
            R"({"dbp": 64, "psm": "PSMT4", "width": 64, "height": 64, "bytes": 2048})");
  const auto& tags = *doc.d->at("gif_tags").l;
  ASSERT_EQ(tags.size(), 8u);
  // A plain region has no DMA packets, so packet is null. The tag asks for 64 bytes and 20 are
  // left; it is still listed, with no writes and marked as truncated.
  EXPECT_EQ(vove::dumps(tags[7]), R"({"off": 3344, "addr": 3344, "packet": null, "nloop": 4, "eop": 1, )"
                                  R"("flg": "PACKED", "nreg": 1, "regs": ["RGBAQ"], "writes": [], "truncated": true})");
  EXPECT_EQ(vove::dumps(tags[2].d->at("writes").l->at(0)), R"({"reg": "reg 0x0B?", "value": 1, "detail": ""})");
  // Bytes after the last packet are tied to no tag, so this issue has a null address.
  EXPECT_EQ(vove::dumps(doc.d->at("issues").l->back()),
            R"({"severity": "warning", "message": "20 bytes after the last whole GIF packet", "addr": null})");

  // With a limit of 0 nothing is walked, yet the document keeps its keys with empty values, and
  // the stop is a warning at the address of the tag that was not read.
  r = zt::run_tool({GS, "dma", "end.bin", "--tag", "0", "--channel", "gif", "--json", "--max-tags", "0"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n \"packets\": [],\n \"stream_bytes\": 0,\n \"vif\": [],\n \"vif_counts\": {},\n"
                   " \"gif_tags\": [],\n \"issues\": [\n  {\n   \"severity\": \"warning\",\n"
                   "   \"message\": \"stopped after 0 tags (--max-tags): the chain may not end\",\n"
                   "   \"addr\": 0\n  }\n ]\n}\n");
}

TEST(Gspacket, Refusals) {
  zt::TempDir t;
  make_dumps(t.path);
  // The help goes to standard output even though the exit status is 2; the refusals with a message
  // use standard error and leave standard output empty.
  zt::CliCase help{"no subcommand prints the help", {GS}, "", {}, contains("usage: gspacket [-h] {dma,vif,gif} ...\n\n"
      "Walk DMA chains, VIF1 streams and GIF packets in a PS2 RAM dump, and flag what breaks rendering.\n"), exact(""), 2};
  // Bounds are exact: the dump holds 12288 bytes, so offset 12288 is already past the end. The
  // negative length is given with a dump that does not exist, yet the message is about the length,
  // so the arguments are checked before the dump is opened. A folder is reported in the same words
  // as a missing file. The address 0x10403C10 is not folded into RAM and is printed unchanged.
  zt::run_cli_cases(
      {
          help,
          {"the examples keep their line breaks", {GS}, "", {},
           contains("examples:\n  gspacket.py dma ram.bin --tag 0x01F2A000                  # VIF1 chain, TTE on\n"
                    "  gspacket.py dma ram.bin --tag 0x00402000 --channel gif\n"),
           exact(""), 2},
          {"dma needs --tag", {GS, "dma", "chain.bin"}, "", {}, exact(""),
           contains("gspacket dma: error: the following arguments are required: --tag\n"), 2},
          {"a decimal with a leading zero", {GS, "dma", "chain.bin", "--tag", "01F2A000"}, "", {}, exact(""),
           contains("gspacket dma: error: argument --tag: not a number: 01F2A000 (use 0x... for hex)\n"), 2},
          {"an unknown channel", {GS, "dma", "chain.bin", "--tag", "0", "--channel", "vif0"}, "", {}, exact(""),
           contains("argument --channel: invalid choice: 'vif0'"), 2},
          {"a missing dump", {GS, "vif", "nothere.bin"}, "", {}, exact(""),
           exact("gspacket: nothere.bin does not exist\n"), 2},
          {"a folder as the dump", {GS, "gif", "."}, "", {}, exact(""), exact("gspacket: . does not exist\n"), 2},
          {"an empty dump", {GS, "dma", "empty.bin", "--tag", "0"}, "", {}, exact(""),
           exact("gspacket: empty.bin is empty\n"), 2},
          {"an address outside the dump", {GS, "vif", "chain.bin", "--addr", "0x10403C10"}, "", {}, exact(""),
           exact("gspacket: 0x10403C10 is not inside the dump (base 0x00000000, 12288 bytes)\n"), 2},
          {"an address below the base", {GS, "vif", "chain.bin", "--addr", "0x10", "--base", "0x100"}, "", {},
           exact(""), exact("gspacket: 0x00000010 is not inside the dump (base 0x00000100, 12288 bytes)\n"), 2},
          {"an offset at the end", {GS, "gif", "chain.bin", "--offset", "12288"}, "", {}, exact(""),
           exact("gspacket: offset 12288 is past the end of the dump (12288 bytes)\n"), 2},
          {"a negative offset", {GS, "gif", "chain.bin", "--offset", "-16"}, "", {}, exact(""),
           exact("gspacket: --offset must be 0 or more\n"), 2},
          {"a negative length", {GS, "vif", "nothere.bin", "--length", "-1"}, "", {}, exact(""),
           exact("gspacket: --length must be 0 or more\n"), 2},
      },
      t.path);
}

// A loop-free chain of ref tags that resend the same megabyte stops at the
// stream cap with an error instead of holding gigabytes.
TEST(Gspacket, StreamCap) {
  zt::TempDir t;
  make_dumps(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({GS, "dma", "refs.bin", "--tag", "0x100000", "--max-lines", "0"}, o);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // A ref packet sends 65535 qwords and its 8 tag bytes, 1048568 bytes. 256 of them make
  // 268433408, and the tag bytes of the 257th bring it to 268433416; its data would pass the limit
  // of 268435456, so the walk stops there, at tag 0x00100000 + 256 x 16 = 0x00101000.
  EXPECT_NE(r.out.find("257 packets, 268433416 bytes of data\n"), std::string::npos) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("  error   the chain sends more than 268435456 bytes: stopped  [0x00101000]\n"), std::string::npos)
      << r.out;
}

// A stream that raises more issues than a decoding keeps: the first
// 100,000 are listed, the rest counted in one closing issue of the most
// severe kind left out, so the exit status is the same; in a region's GIF
// packets and in a VIF stream's DIRECT block alike, text and JSON.
TEST(Gspacket, IssuesPastTheCapAreCounted) {
  zt::TempDir t;
  make_dumps(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  // Both inputs raise 100,012 issues. The kept ones are warnings and the ten errors come too late
  // to be kept, so the closing issue must itself be an error: otherwise the exit status would drop
  // to 0.
  const std::string closing = "  error   12 more issues not kept (10 errors, 2 warnings, 0 notes)\n";
  struct Case {
    std::vector<std::string> args;
    std::string head;
  };
  // The first tag address differs by 16 between the cases: in issues_vif.bin three NOPs and the
  // DIRECT code come before the GIF data.
  const std::vector<Case> cases = {
      {{GS, "gif", "issues.bin", "--max-lines", "0"},
       "GIF packets from 0x00000000: 50011 tags\n  ... 50011 more GIF tags (raise --max-lines)\n\n"
       "primitives set: PROHIBITED x10\n\nissues (100001):\n" +
           closing + "  warning GIF tag with FLG=3 (disabled): treated as IMAGE  [0x00000000]\n"},
      {{GS, "vif", "issues_vif.bin", "--max-lines", "0"},
       "\nVIF1 stream: 4 commands (NOP x3, DIRECT x1)\n  ... 4 more VIF commands\n\n"
       "GIF tags inside DIRECT blocks: 50011\nprimitives set: PROHIBITED x10\n\nissues (100001):\n" +
           closing + "  warning GIF tag with FLG=3 (disabled): treated as IMAGE  [0x00000010]\n"},
  };
  for (const Case& c : cases) {
    zt::CmdResult r = zt::run_tool(c.args, o);
    EXPECT_EQ(r.exit_code, 1) << c.args[1] << r.err;
    EXPECT_EQ(r.out.substr(0, c.head.size()), c.head) << c.args[1];
    // The head holds the closing issue and the first warning; the remaining 99,999 kept issues
    // take one line each, and nothing else may be printed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::count(c.head.begin(), c.head.end(), '\n') + 99999)
        << c.args[1];
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    r = zt::run_tool(json_args, o);
    EXPECT_EQ(r.exit_code, 1) << c.args[1] << r.err;
    const vove::Val doc = vove::loads(r.out);
    const auto& issues = *doc.d->at("issues").l;
    ASSERT_EQ(issues.size(), 100001u) << c.args[1];
    // The text report puts errors at the top, so the closing issue is the first one there, while
    // in JSON it stands last.
    EXPECT_EQ(vove::dumps(issues.back()),
              R"j({"severity": "error", "message": "12 more issues not kept (10 errors, 2 warnings, 0 notes)", )j"
              R"("addr": null})")
        << c.args[1];
    EXPECT_EQ(doc.d->at("gif_tags").l->size(), 50011u) << c.args[1];
  }
}

// A stream that sets up more image uploads than a decoding keeps: the first
// 100,000 are listed and a note counts the rest, after the issues' own cap
// so that it is never left out itself.
TEST(Gspacket, UploadsPastTheCapAreCounted) {
  zt::TempDir t;
  make_dumps(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({GS, "gif", "uploads.bin", "--max-lines", "0"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The leading line break makes sure the match is at the start of a line; the substring then
  // leaves out both breaks.
  const size_t line = r.out.find("\nimage uploads: ");
  ASSERT_NE(line, std::string::npos);
  const std::string uploads = r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
  // A list of n uploads has n - 1 separators, so counting starts at 1. The search resumes two
  // characters on, past the separator just found.
  size_t parts = 1;
  for (size_t at = uploads.find("; "); at != std::string::npos; at = uploads.find("; ", at + 2)) ++parts;
  EXPECT_EQ(parts, 100000u);
  EXPECT_TRUE(uploads.starts_with("image uploads: 8x8 PSMT4 to DBP 0x0040 (32 bytes); ")) << uploads.substr(0, 80);
  // The sum is 100,000 kept issues, the closing one that counts 8 lost warnings, and the note
  // about uploads. None of them is an error, so the exit status stays 0.
  const std::string tail = "\nissues (100002):\n";
  EXPECT_NE(r.out.find(tail), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("  warning 8 more issues not kept (0 errors, 8 warnings, 0 notes)\n"
                              "  note    8 more image uploads than the 100000 listed: not kept\n"))
      << r.out.substr(r.out.size() - 300);
  r = zt::run_tool({GS, "gif", "uploads.bin", "--json"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const vove::Val doc = vove::loads(r.out);
  EXPECT_EQ(doc.d->at("uploads").l->size(), 100000u);
  EXPECT_EQ(vove::dumps(doc.d->at("issues").l->back()),
            R"({"severity": "note", "message": "8 more image uploads than the 100000 listed: not kept", "addr": null})");
}

// A text report keeps only the tags it shows, each with the writes it can
// show, and says how many there were: the same text as the whole list gives,
// for every budget of lines.
TEST(Gspacket, ListedTagsPrintAsTheWholeList) {
  zt::TempDir t;
  make_dumps(t.path);
  const std::string data = zt::read_file(t.file("gif.bin"));
  const gp::Translate at = [](long long o) -> std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> {
    return {o, std::nullopt};
  };
  // The budgets include a negative one, zero, some that end inside the writes of a tag, and 400,
  // more than the 17 lines that gif.bin gives in full.
  for (const long long max_lines : {-3LL, 0LL, 1LL, 2LL, 3LL, 5LL, 9LL, 400LL}) {
    // Decoding writes to the state and the issue list, so the two runs need their own, or the
    // second would start from the result of the first.
    gp::GifState whole_state, listed_state;
    std::vector<gp::Issue> whole_issues, listed_issues;
    const std::vector<gp::GifTag> all = gp::decode_gif(data, at, false, whole_state, whole_issues);
    std::vector<gp::GifTag> kept;
    // decode_gif_each hands the tags to the callback from listed_tags, which fills kept, and
    // returns the number decoded, not the number kept.
    const std::size_t total =
        gp::decode_gif_each(data, at, false, listed_state, listed_issues, gp::listed_tags(kept, max_lines));
    EXPECT_EQ(total, all.size());
    // A tag takes at least one line, so more tags than lines would be kept for nothing. The cast
    // keeps the comparison signed, as max_lines may be negative.
    EXPECT_LE((long long)kept.size(), std::max(0LL, max_lines));
    // The output buffer is shared by the printing functions; clearing it in between separates the
    // two reports.
    vove::outbuf().clear();
    gp::print_gif(all, max_lines, whole_state);
    gp::print_issues(whole_issues);
    const std::string whole = vove::outbuf();
    vove::outbuf().clear();
    // This overload gets the total on its own, since the number of tags left out can no longer be
    // taken from the list.
    gp::print_gif(kept, total, max_lines, listed_state);
    gp::print_issues(listed_issues);
    EXPECT_EQ(vove::outbuf(), whole) << "--max-lines " << max_lines;
    vove::outbuf().clear();
  }
}

}  // namespace

namespace {

// The member-by-member writer gives the text of the whole document, also
// when the commands go out as they are decoded and are never kept.
TEST(Gspacket, DocumentWriterMatchesWholeDump) {
  std::string stream;
  // Appends the bytes as the host stores them, which gives the little-endian words of a VIF stream
  // only on a little-endian host.
  auto w32 = [&](std::uint32_t v) { stream.append(reinterpret_cast<const char*>(&v), 4); };
  w32(0);
  w32(0x01000404);
  w32(0x50000002);  // DIRECT, 2 qwords: a PACKED tag with one A+D write
  // First qword: NLOOP 1, EOP at bit 15, PRE at bit 46 with PRIM 0x54 from bit 47, one register,
  // and 0xE for A+D. Second: a value of 64 set bits for register 0x4C, which tests that it is
  // written unsigned.
  std::uint64_t tag[4] = {1ULL | 1ULL << 15 | 1ULL << 46 | 0x54ULL << 47 | 1ULL << 60, 0xE, 0xFFFFFFFFFFFFFFFFULL, 0x4C};
  stream.append(reinterpret_cast<const char*>(tag), 32);
  // An unknown code, which gives the document an issue to write.
  w32(0x08000000);
  // The empty stream checks how empty lists and counts are written, where the ways of writing
  // could easily differ.
  for (const bool empty : {false, true}) {
    const gp::VifResult res =
        gp::decode_vif(empty ? std::string() : stream, true, [](long long o) -> std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> {
          return {o + 0x1000, 7};
        });
    vove::outbuf().clear();
    // The reference text: the whole document is built in memory and printed at once, and both uses
    // of DocWriter below must match it byte for byte.
    gp::print_doc(vevazizov::console_common::dict_of({{"vif", gp::vif_json(res.cmds)},
                                                      {"vif_counts", gp::counts_json(res.counts)},
                                                      {"gif_tags", gp::gif_json(res.gif)},
                                                      {"issues", gp::issues_json(res.issues)}}));
    const std::string whole = vove::outbuf();
    vove::outbuf().clear();
    // Members appear in the order of the calls, and list asks for its items by index. end closes
    // the document, so it has to come last.
    gp::DocWriter w;
    w.list("vif", res.cmds.size(), [&](std::size_t i) { return gp::vif_cmd_json(res.cmds[i]); });
    w.value("vif_counts", gp::counts_json(res.counts));
    w.list("gif_tags", res.gif.size(), [&](std::size_t i) { return gp::gif_tag_json(res.gif[i]); });
    w.value("issues", gp::issues_json(res.issues));
    w.end();
    EXPECT_EQ(vove::outbuf(), whole);
    vove::outbuf().clear();
    gp::DocWriter s;
    s.open_list("vif");
    // The list must be open before decoding starts, as the callback writes commands into it during
    // the call. The counts, tags and issues are known only afterwards, so they follow once the
    // list is closed.
    const gp::VifResult streamed = gp::decode_vif(
        empty ? std::string() : stream, true,
        [](long long o) -> std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> { return {o + 0x1000, 7}; },
        [&s](const gp::VifCmd& c) { s.item(gp::vif_cmd_json(c)); });
    s.close_list();
    s.value("vif_counts", gp::counts_json(streamed.counts));
    s.list("gif_tags", streamed.gif.size(), [&](std::size_t i) { return gp::gif_tag_json(streamed.gif[i]); });
    s.value("issues", gp::issues_json(streamed.issues));
    s.end();
    EXPECT_EQ(vove::outbuf(), whole);
    // With a callback the commands are handed on and not collected; total still tells how many
    // there were.
    EXPECT_TRUE(streamed.cmds.empty());
    EXPECT_EQ(streamed.total, res.cmds.size());
    vove::outbuf().clear();
    if (!empty) {
      EXPECT_NE(whole.find("\"value\": 18446744073709551615"), std::string::npos) << whole;
    }
  }
}

}  // namespace
