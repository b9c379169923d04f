// Writing ZIP archives: the exact bytes of each record, in the two forms its
// users ask for (the version needed to extract as "made by", or Unix 3.0 as
// the project export stamps it), with and without ZIP64; and the exact bytes
// of a small archive file. What python3's zipfile reads of the writer's
// archives is checked with the game-modding tools that write them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/digest.h"
#include "runtime/files.h"
#include "runtime/zipfile.h"
#include "support/harness.h"
#include "support/hex_text.h"

namespace {

namespace zip = vove::zip;
using zt_hex::to_hex;

// The CRC, time and date are fixed so their bytes are easy to find in the expected hex: 0x12345678
// appears as 78563412, and 0x6000 with 0x5821, noon on 1 January 1980 + 44 years, as 00602158.
zip::Entry entry(std::string name, std::uint64_t csize, std::uint64_t usize, std::uint64_t offset,
                 std::uint16_t method) {
  zip::Entry e;
  e.name = std::move(name);
  e.crc = 0x12345678;
  e.csize = csize;
  e.usize = usize;
  e.offset = offset;
  e.method = method;
  e.time = 0x6000;
  e.date = 0x5821;
  return e;
}

TEST(ZipWrite, RecordBytes) {
  const zip::Entry small = entry("a.txt", 3, 5, 0x40, 8);
  const zip::Entry big = entry("big", 0x100000010ull, 0x100000020ull, 0x40, 0);
  // Only the offset needs more than 32 bits here. The central record still writes both sizes as
  // ffffffff and moves usize, csize and offset together into the 24-byte ZIP64 field, where 5 and
  // 3 reappear as 64-bit numbers.
  const zip::Entry far = entry("far", 3, 5, 0x100000000ull, 8);
  zip::Entry exported = entry("p/a.txt", 2, 2, 0x40, 0);
  exported.crc = 0x3f;
  struct Case {
    const char* what;
    std::function<void(std::string&)> put;
    const char* hex;
  };
  // Numbers are little-endian, so made-by 0x031E reads 1e03. The flag of put_local_header forces
  // the ZIP64 form even for sizes 3 and 5. A count of 65535 is itself the 16-bit marker for "see
  // ZIP64", so it already brings in the extra end records; the ZIP64 end record then lies right
  // after the directory, at 0x200 + 0x80 = 0x280, which the locator repeats.
  const std::vector<Case> cases{
      {"local header", [&](std::string& o) { zip::put_local_header(o, small, false); },
       "504b03041400000808000060215878563412030000000500000005000000612e747874"},
      {"local header, ZIP64 sizes", [&](std::string& o) { zip::put_local_header(o, small, true); },
       "504b03042d00000808000060215878563412ffffffffffffffff05001400612e7478740100100005000000000000000300000000"
       "000000"},
      {"central record", [&](std::string& o) { zip::put_central_record(o, small); },
       "504b0102140014000008080000602158785634120300000005000000050000000000000000000000a48140000000612e747874"},
      {"central record, sizes past 4 GiB", [&](std::string& o) { zip::put_central_record(o, big); },
       "504b01022d002d00000800000060215878563412ffffffffffffffff03001c000000000000000000a481ffffffff626967010018"
       "00200000000100000010000000010000004000000000000000"},
      {"central record, offset past 4 GiB", [&](std::string& o) { zip::put_central_record(o, far); },
       "504b01022d002d00000808000060215878563412ffffffffffffffff03001c000000000000000000a481ffffffff666172010018"
       "00050000000000000003000000000000000000000001000000"},
      {"export: local header", [&](std::string& o) { zip::put_local_header(o, exported, false); },
       "504b0304140000080000006021583f000000020000000200000007000000702f612e747874"},
      {"export: central record made by Unix 3.0", [&](std::string& o) { zip::put_central_record(o, exported, 0x031E); },
       "504b01021e03140000080000006021583f0000000200000002000000070000000000000000000000a48140000000702f612e747874"},
      {"end record", [&](std::string& o) { zip::put_end_records(o, 2, 0x80, 0x200); },
       "504b0506000000000200020080000000000200000000"},
      {"end records, 65535 members", [&](std::string& o) { zip::put_end_records(o, 65535, 0x80, 0x200); },
       "504b06062c000000000000002d002d000000000000000000ffff000000000000ffff000000000000800000000000000000020000"
       "00000000504b060700000000800200000000000001000000504b050600000000ffffffffffffffffffffffff0000"},
      {"end records, directory past 4 GiB", [&](std::string& o) { zip::put_end_records(o, 3, 0x80, 0x100000000ull); },
       "504b06062c000000000000002d002d000000000000000000030000000000000003000000000000008000000000000000000000000"
       "1000000504b060700000000800000000100000001000000504b050600000000ffffffffffffffffffffffff0000"},
  };
  for (const Case& c : cases) {
    std::string out = "x";  // records are appended to what is there
    c.put(out);
    // Dropping the leading "x" leaves just the record; a put function that overwrote the string
    // instead of appending would lose a byte here and fail.
    EXPECT_EQ(to_hex(out.substr(1)), c.hex) << c.what;
  }
}

TEST(ZipWrite, DosTime) {
  // The expected DOS fields are UTC wall-clock values, so the zone is pinned before any conversion
  // takes place.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    long mtime;
    std::uint16_t time, date;
  };
  // 1700000000 is 2023-11-14 22:13:20: time is 22<<11 | 13<<5 | 20/2 = 0xb1aa, and date is 43<<9 |
  // 11<<5 | 14 = 0x576e. 157766400 lies in 1975, which a DOS date cannot hold, so it becomes
  // 0x0021, 1 January 1980, the same as the last case, which is exactly that day.
  for (const Case& c : std::vector<Case>{{1700000000, 0xb1aa, 0x576e}, {157766400, 0, 0x0021}, {315532800, 0, 0x0021}}) {
    std::uint16_t t = 1, d = 1;
    zip::dos_time(c.mtime, t, d);
    EXPECT_EQ(t, c.time) << c.mtime;
    EXPECT_EQ(d, c.date) << c.mtime;
  }
}

// Deflated, stored because deflating does not shrink it, empty, and dated
// before 1980: the archive byte for byte.
TEST(ZipWrite, ArchiveFileBytes) {
  setenv("TZ", "UTC", 1);
  tzset();
  zt::TempDir t;
  const std::string path = t.file("w.zip");
  zip::ZipWriter w(path);
  w.add("empty", "", 1700000000);
  w.add("a.txt", std::string(200, 'a'), 1700000000);
  // The explicit length 16 is needed because the data holds a zero byte, at which a plain C string
  // would end.
  w.add("n.bin", std::string("\x8f\x01\xd3\x77\x10\xfe\x42\x99\x00\x5a\xc1\x3e\x7b\xe4\x26\x81", 16), 1700000000);
  w.add("old", "x", 157766400);
  // The central directory follows the last member, so the archive can be read back only after this
  // call.
  w.close();
  const std::string bytes = vove::read_text(path, false, true);
  // Headers take 362 bytes: 4 * 30 local, 4 * 46 central, 2 * 18 for the names and 22 for the end
  // record. The other 22 are data: 0 for the empty member, 5 for the deflated run, 16 and 1
  // stored.
  EXPECT_EQ(bytes.size(), 384u);
  EXPECT_EQ(vove::sha1_hex(bytes), "2e0ac79cddf8dd136eafcb0409841f61a4c0ec67");
  EXPECT_EQ(zip::namelist(bytes), (std::vector<std::string>{"empty", "a.txt", "n.bin", "old"}));
  EXPECT_EQ(zip::read(bytes, "a.txt"), std::string(200, 'a'));
}

}  // namespace
