/*
 * Tests project export to ZIP at two levels: crc32_of and build_project_zip called directly on
 * strings and a temporary folder, then the HTTP route of a running server asked for a project that
 * is no more than a folder under its data directory. Archives from both levels go back through
 * read_zip, a small reader built on le16 and le32 that shares only crc32_of with the code under
 * test. That function is in turn held against known values and crc32_reference. The reader's
 * checks are non-fatal, so a test asserts the number of entries before it indexes into them.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <random>
#include <set>

#include "server/base/base.h"
#include "server/ide/search.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its sign
// over the upper bits. Offsets are not checked, so the caller must keep both bytes inside the
// string.
uint32_t le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}
// The lower half comes first: the bytes 50 4B 05 06 give 0x4B50 and 0x0605, together 0x06054B50.
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// Everything but the data comes from the central directory; the data is cut out behind the local
// header that offset points to. Time and date stay in their packed MS-DOS form.
struct Entry {
  std::string name;
  std::string data;
  uint32_t crc = 0;
  uint32_t offset = 0;
  uint32_t time = 0;
  uint32_t date = 0;
};

// Reads an archive back through its end record and central directory and
// checks every fixed field and every local header against its record.
std::vector<Entry> read_zip(const std::string& zip) {
  std::vector<Entry> out;
  EXPECT_GE(zip.size(), 22u);
  // An end record without a comment takes 22 bytes; on anything shorter the subtraction below
  // would wrap around.
  if (zip.size() < 22) return out;
  const size_t end = zip.size() - 22;
  EXPECT_EQ(le32(zip, end), 0x06054B50u);
  EXPECT_EQ(le32(zip, end + 4), 0u);  // disk numbers
  const uint32_t count = le16(zip, end + 8);
  EXPECT_EQ(le16(zip, end + 10), count);
  const uint32_t cd_size = le32(zip, end + 12), cd_at = le32(zip, end + 16);
  EXPECT_EQ(le16(zip, end + 20), 0u);
  // The directory must run right up to the end record, with no gap between them.
  EXPECT_EQ(cd_at + cd_size, end);
  size_t p = cd_at;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le32(zip, p), 0x02014B50u);
    EXPECT_EQ(le16(zip, p + 4), 0x031Eu);
    EXPECT_EQ(le16(zip, p + 6), 20u);
    // Bit 11 marks the name as UTF-8. The zero method after it means the data is stored
    // uncompressed, which is why both sizes must agree further down.
    EXPECT_EQ(le16(zip, p + 8), 0x0800u);
    EXPECT_EQ(le16(zip, p + 10), 0u);
    Entry e;
    e.time = le16(zip, p + 12);
    e.date = le16(zip, p + 14);
    e.crc = le32(zip, p + 16);
    const uint32_t size = le32(zip, p + 20);
    EXPECT_EQ(le32(zip, p + 24), size);
    const uint32_t name_len = le16(zip, p + 28);
    EXPECT_EQ(le16(zip, p + 30), 0u);
    EXPECT_EQ(le32(zip, p + 32), 0u);  // comment length and disk
    EXPECT_EQ(le16(zip, p + 36), 0u);
    // The upper half is the Unix mode 0100644, a regular file its owner can write and others can
    // read.
    EXPECT_EQ(le32(zip, p + 38), 0x81A40000u);
    e.offset = le32(zip, p + 42);
    e.name = zip.substr(p + 46, name_len);
    // Stepping by the name alone is enough because the extra field and comment lengths were
    // checked to be zero.
    p += 46 + name_len;
    // The local header repeats the record.
    const size_t l = e.offset;
    EXPECT_EQ(le32(zip, l), 0x04034B50u);
    EXPECT_EQ(le16(zip, l + 4), 20u);
    EXPECT_EQ(le16(zip, l + 6), 0x0800u);
    EXPECT_EQ(le16(zip, l + 8), 0u);
    EXPECT_EQ(le16(zip, l + 10), e.time);
    EXPECT_EQ(le16(zip, l + 12), e.date);
    EXPECT_EQ(le32(zip, l + 14), e.crc);
    EXPECT_EQ(le32(zip, l + 18), size);
    EXPECT_EQ(le32(zip, l + 22), size);
    EXPECT_EQ(le16(zip, l + 26), name_len);
    EXPECT_EQ(le16(zip, l + 28), 0u);
    EXPECT_EQ(zip.substr(l + 30, name_len), e.name);
    e.data = zip.substr(l + 30 + name_len, size);
    EXPECT_EQ(crc32_of(e.data), e.crc) << e.name;
    out.push_back(std::move(e));
  }
  // Landing exactly here shows that the record count and the directory size agree.
  EXPECT_EQ(p, end);
  return out;
}

// The table-driven CRC-32 of ZIP written out bit by bit: the oracle for
// crc32_of.
uint32_t crc32_reference(const std::string& data) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight steps, one for each bit of the index, lowest bit first, with the polynomial in its
    // reflected form.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  // The unsigned type keeps a high byte from extending its sign. With no data the two inversions
  // cancel out and the result is 0.
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

TEST(ZipExportTest, Crc32IsTheZipChecksum) {
  EXPECT_EQ(crc32_of(""), 0u);
  EXPECT_EQ(crc32_of("abc"), 0x352441C2u);
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  // The fixed seed gives the same bytes on every run. The lengths include multiples of eight and
  // others that leave a tail, such as 100003, which leaves three.
  std::mt19937 rng(7);
  for (size_t len : {1u, 7u, 8u, 63u, 4096u, 100003u}) {
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    EXPECT_EQ(crc32_of(data), crc32_reference(data)) << len;
  }
}

TEST(ZipExportTest, LimitsOnFilesAndBytes) {
  zt::TempDir dir;
  zt::write_file(dir.file("a"), std::string(10, 'a'));
  zt::write_file(dir.file("b"), std::string(11, 'b'));
  zt::write_file(dir.file("sub/c"), std::string(5, 'c'));
  // Limits are the number of files, bytes per file and bytes in total. The files hold 10 + 11 + 5
  // = 26 bytes, so 26 passes and 25 fails: a limit itself is still allowed. With b left out, a and
  // c hold 15, one more than the 14 of the last case.
  struct Case {
    const char* name;
    ZipLimits limits;
    bool ok;
    std::set<std::string> entries;
  } cases[] = {
      {"all", {100, 100, 26}, true, {"p/a", "p/b", "p/sub/c"}},
      {"a file over the per-file limit is left out", {100, 10, 100}, true, {"p/a", "p/sub/c"}},
      {"too many bytes", {100, 100, 25}, false, {}},
      {"too many bytes even when some are left out", {100, 10, 14}, false, {}},
  };
  for (const Case& c : cases) {
    std::string zip;
    ASSERT_EQ(build_project_zip("p", dir.path, c.limits, 0x1234, 0x5678, zip), c.ok) << c.name;
    if (!c.ok) continue;
    std::set<std::string> names;
    for (const Entry& e : read_zip(zip)) {
      names.insert(e.name);
      EXPECT_EQ(e.time, 0x1234u);
      EXPECT_EQ(e.date, 0x5678u);
      EXPECT_EQ(e.data, zt::read_file(dir.path + "/" + e.name.substr(2))) << e.name;
    }
    EXPECT_EQ(names, c.entries) << c.name;
  }
  // The file limit keeps the first files the walk meets.
  std::string zip;
  // Only the number is checked, as which two files are kept depends on the order of the walk.
  ASSERT_TRUE(build_project_zip("p", dir.path, {2, 100, 100}, 0, 0, zip));
  EXPECT_EQ(read_zip(zip).size(), 2u);
}

// ---------------------------------------------------------------- the route

struct ZipRoute : ::testing::Test {
  // Must stay declared before root, whose initializer reads the server's data directory.
  zt::Server srv;
  std::string root = srv.data_dir + "/projects/p";
  zt::TempDir tmp;

  void put(const std::string& rel, const std::string& data) { zt::write_file(root + "/" + rel, data); }
  zt::HttpResponse zip() { return srv.post("/api/ide/zip", R"j({"project":"p"})j"); }
};

TEST_F(ZipRoute, DownloadsTheProjectAsAnArchiveUnzipAccepts) {
  put("a.txt", "abc");
  put("src/main.py", "print('hi')\n");
  put("src/deep/x/y.txt", "");
  put(".env", "KEY=1\n");
  put("docs/\xc3\xa9t\xc3\xa9.md", "# summer\n");
  // Placed below src, so the test shows these names are skipped deeper down and not just at the
  // top. The .env file above shows that a leading dot alone does not exclude a file.
  for (const char* skipped : {"node_modules", ".git", ".venv", ".build", ".cache", "__pycache__", ".zolva"})
    put(std::string("src/") + skipped + "/hidden.txt", "no");
  fs::create_directories(root + "/empty/folder");
  zt::write_file(srv.data_dir + "/projects/other/secret.txt", "secret");
  // One link to a file and one to a folder, both leading out of the project; neither may add an
  // entry.
  fs::create_symlink(srv.data_dir + "/projects/other/secret.txt", root + "/link.txt");
  fs::create_symlink(srv.data_dir + "/projects/other", root + "/linked");

  time_t before = time(nullptr);
  auto r = zip();
  time_t after = time(nullptr);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string head = r.raw.substr(0, r.raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                      std::to_string(r.body.size()) +
                      "\r\nContent-Disposition: attachment; filename=\"p.zip\"\r\nCache-Control: no-store\r\n"
                      "Connection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n");

  const std::string file = tmp.file("p.zip");
  zt::write_file(file, r.body);
  zt::CmdResult test = zt::run({"unzip", "-t", "-q", file});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  zt::CmdResult list = zt::run({"unzip", "-Z1", file});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::set<std::string> names;
  for (size_t at = 0; at < list.out.size();) {
    size_t nl = list.out.find('\n', at);
    names.insert(list.out.substr(at, nl - at));
    at = nl + 1;
  }
  EXPECT_EQ(names, (std::set<std::string>{"p/a.txt", "p/src/main.py", "p/src/deep/x/y.txt", "p/.env",
                                          "p/docs/\xc3\xa9t\xc3\xa9.md"}));

  // Every entry carries the moment of the export in local time.
  std::set<std::pair<uint32_t, uint32_t>> stamps;
  for (const Entry& e : read_zip(r.body)) {
    stamps.insert({e.time, e.date});
    if (e.name == "p/a.txt") {
      EXPECT_EQ(e.crc, 0x352441C2u);
    }
    if (e.name == "p/src/deep/x/y.txt") {
      EXPECT_EQ(e.crc, 0u);
    }
  }
  // A set keeps equal pairs once, so a single element means all entries share one stamp.
  ASSERT_EQ(stamps.size(), 1u);
  auto [dos_time, dos_date] = *stamps.begin();
  struct tm tm {};
  // The date counts years from 1980 and tm_year from 1900, hence the 80; months go from 1-based to
  // 0-based, and seconds are stored halved. For example, date 0x5678 reads as 2023-03-24 and time
  // 0x1234 as 02:17:40.
  tm.tm_year = static_cast<int>(dos_date >> 9) + 80;
  tm.tm_mon = static_cast<int>((dos_date >> 5) & 15) - 1;
  tm.tm_mday = static_cast<int>(dos_date & 31);
  tm.tm_hour = static_cast<int>(dos_time >> 11);
  tm.tm_min = static_cast<int>((dos_time >> 5) & 63);
  tm.tm_sec = static_cast<int>(dos_time & 31) * 2;
  // Lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  time_t stamp = mktime(&tm);
  // Halved seconds lose the odd one, so a stamp can lie just before the request was made.
  EXPECT_GE(stamp, before - 2);
  EXPECT_LE(stamp, after);
}

TEST_F(ZipRoute, OneSmallFileAndAnEmptyProjectHaveTheirExactLayout) {
  fs::create_directories(root);
  auto r = zip();
  ASSERT_EQ(r.status, 200);
  // An empty project gives a bare end record: the signature and 18 zero bytes.
  EXPECT_EQ(r.body, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  put("a.txt", "abc");
  r = zip();
  ASSERT_EQ(r.status, 200);
  std::vector<Entry> entries = read_zip(r.body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "p/a.txt");
  EXPECT_EQ(entries[0].offset, 0u);
  EXPECT_EQ(entries[0].data, "abc");
  // Six bytes from the end is the directory's offset field: a 30-byte local header, the 7-byte
  // name and 3 bytes of data put it at 40.
  EXPECT_EQ(le32(r.body, r.body.size() - 6), 30u + 7 + 3);  // where the central directory starts
  EXPECT_EQ(r.body.size(), 30u + 7 + 3 + 46 + 7 + 22);
}

TEST_F(ZipRoute, BigFilesAreLeftOutAndTooMuchDataIsRefused) {
  // Sparse files: the sizes matter, not the disk they take.
  fs::create_directories(root);
  auto sized = [&](const std::string& rel, uintmax_t size) {
    zt::write_file(root + "/" + rel, "");
    fs::resize_file(root + "/" + rel, size);
  };
  // Exactly at the per-file limit and one byte over it.
  sized("exact.bin", 50000000);
  sized("over.bin", 50000001);
  auto r = zip();
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<Entry> entries = read_zip(r.body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "p/exact.bin");
  EXPECT_EQ(entries[0].data.size(), 50000000u);

  fs::remove(root + "/exact.bin");
  // Each part is below the per-file limit, but together they hold 180 MB, so it is the total that
  // refuses the export.
  for (int i = 0; i < 4; ++i) sized(std::string("part") + std::to_string(i), 45000000);
  r = zip();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, R"j({"error":"The project is too large to download as one ZIP (over 150 MB)."})j");
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
}

TEST_F(ZipRoute, HoldsAtMost20000Files) {
  for (int i = 0; i < 20500; ++i) put(std::string("d/f") + std::to_string(i), "x");
  auto r = zip();
  ASSERT_EQ(r.status, 200);
  // Twelve bytes from the end is the total entry count. The 500 files beyond the limit are dropped
  // while the answer stays 200.
  EXPECT_EQ(le16(r.body, r.body.size() - 12), 20000u);
  EXPECT_EQ(read_zip(r.body).size(), 20000u);
}

}  // namespace
