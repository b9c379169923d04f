// Fuzzes the installer's archive extraction (downloaded tools, editor
// extensions): ZIP, gzip-compressed tar and single gzip files. The first
// byte chooses the reader and how the rest is read:
//   0  the rest is a ZIP archive
//   1  the rest is a tar stream, wrapped here in a gzip member
//   2  the rest is a gzip stream, unpacked as one file
//   3  the rest is a list of entries made into a valid ZIP here
//   4  the same list made into a valid tar.gz here
// The list form reaches what a valid archive holds (climbing names, links
// between entries, folders over links): fields end at NUL bytes, three per
// entry: the name, a kind ("l" link, "d" folder, "x" program, "z" compressed
// file, else a stored file) and the content (a link's target).
// Whatever an archive holds, nothing may be written outside the folder and no
// link left in it may lead out; a damaged archive ends with a runtime_error.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/zipfile.h"
#include "server/install/install.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxBytes = 1 << 20;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "archive: %s\n", why.c_str());
  std::abort();
}

std::string g_top;  // this process's scratch folder, removed at exit

void remove_top() {
  std::error_code ec;
  if (!g_top.empty()) fs::remove_all(g_top, ec);
}

const std::string& top() {
  if (g_top.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolva-fuzz-archive-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("no scratch folder");
    g_top = pattern;
    std::atexit(remove_top);
  }
  return g_top;
}

void put16(std::string& o, uint32_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// Raw DEFLATE of stored blocks: the compressor itself would cost more than
// the whole extraction, and the readers after the inflater see the same bytes.
std::string stored_deflate(const std::string& data) {
  std::string o;
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 65535);
    o += static_cast<char>(at + n == data.size() ? 1 : 0);
    put16(o, static_cast<uint32_t>(n));
    put16(o, static_cast<uint32_t>(~n & 0xFFFF));
    o.append(data, at, n);
    at += n;
  } while (at < data.size());
  return o;
}

std::string gzip_of(const std::string& data) {
  std::string o("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  o += stored_deflate(data);
  put32(o, vove::zip::crc32(data));
  put32(o, static_cast<uint32_t>(data.size()));
  return o;
}

struct Entry {
  std::string name;
  char kind = 'f';
  std::string content;
};

std::vector<Entry> entries_of(const std::string& list) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at <= list.size()) {
    size_t nul = list.find('\0', at);
    if (nul == std::string::npos) nul = list.size();
    fields.push_back(list.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<Entry> out;
  for (size_t i = 0; i + 1 < fields.size() && out.size() < 64; i += 3) {
    Entry e;
    e.name = fields[i];
    e.kind = fields[i + 1].empty() ? 'f' : fields[i + 1][0];
    if (i + 2 < fields.size()) e.content = fields[i + 2];
    out.push_back(std::move(e));
  }
  return out;
}

std::string zip_of(const std::vector<Entry>& entries) {
  std::string body, dir;
  for (const Entry& e : entries) {
    std::string name = e.name;
    if (e.kind == 'd' && (name.empty() || name.back() != '/')) name += '/';
    const bool deflated = e.kind == 'z';
    const std::string data = deflated ? stored_deflate(e.content) : e.content;
    const uint32_t crc = vove::zip::crc32(e.content);
    const uint32_t mode = e.kind == 'l' ? 0120777 : e.kind == 'd' ? 040755 : e.kind == 'x' ? 0100755 : 0100644;
    const uint32_t offset = static_cast<uint32_t>(body.size());
    body += std::string("PK\x03\x04", 4);
    put16(body, 20);
    put16(body, 0);
    put16(body, deflated ? 8 : 0);
    put32(body, 0);
    put32(body, crc);
    put32(body, static_cast<uint32_t>(data.size()));
    put32(body, static_cast<uint32_t>(e.content.size()));
    put16(body, static_cast<uint32_t>(name.size()));
    put16(body, 0);
    body += name;
    body += data;
    dir += std::string("PK\x01\x02", 4);
    put16(dir, 0x0314);
    put16(dir, 20);
    put16(dir, 0);
    put16(dir, deflated ? 8 : 0);
    put32(dir, 0);
    put32(dir, crc);
    put32(dir, static_cast<uint32_t>(data.size()));
    put32(dir, static_cast<uint32_t>(e.content.size()));
    put16(dir, static_cast<uint32_t>(name.size()));
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, mode << 16);
    put32(dir, offset);
    dir += name;
  }
  std::string out = body + dir;
  out += std::string("PK\x05\x06", 4);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(dir.size()));
  put32(out, static_cast<uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

std::string tar_of(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    const char type = e.kind == 'l' ? '2' : e.kind == 'd' ? '5' : '0';
    const std::string& data = type == '0' ? e.content : std::string();
    auto header = [&](const std::string& name, char t, const std::string& link, size_t size) {
      std::string h(512, '\0');
      h.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
      std::snprintf(h.data() + 100, 8, "%07o", e.kind == 'x' ? 0755u : 0644u);
      std::snprintf(h.data() + 124, 12, "%011zo", size);
      h[156] = t;
      h.replace(157, std::min<size_t>(link.size(), 100), link.substr(0, 100));
      h.replace(257, 6, std::string("ustar\0", 6));
      out += h;
    };
    // Long names and link targets go in a GNU record first, as tar writes them.
    if (e.name.size() > 100) {
      header("././@LongLink", 'L', "", e.name.size() + 1);
      out += e.name + '\0';
      out.append((512 - (e.name.size() + 1) % 512) % 512, '\0');
    }
    if (type == '2' && e.content.size() > 100) {
      header("././@LongLink", 'K', "", e.content.size() + 1);
      out += e.content + '\0';
      out.append((512 - (e.content.size() + 1) % 512) % 512, '\0');
    }
    header(e.name, type, type == '2' ? e.content : std::string(), data.size());
    out += data;
    out.append((512 - data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

bool write_whole(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Every link below folder resolves inside it (or nowhere), and the scratch
// folder holds nothing but the archive and the unpack folder.
void check_contained(const std::string& folder, const std::string& archive) {
  char real_folder[PATH_MAX];
  if (!realpath(folder.c_str(), real_folder)) fail("the unpack folder is gone");
  const std::string fence = std::string(real_folder) + "/";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    char real[PATH_MAX];
    if (!realpath(it->path().c_str(), real)) continue;  // dangling: leads nowhere
    const std::string r = real;
    if (r != real_folder && r.compare(0, fence.size(), fence) != 0)
      fail("a link leads out: " + it->path().string() + " -> " + r);
  }
  size_t others = 0;
  for (fs::directory_iterator it(top(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p != folder && p != archive) ++others;
  }
  if (others) fail("something was written beside the unpack folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const int mode = data[0] % 5;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes;
  switch (mode) {
    case 0: bytes = rest; break;
    case 1: bytes = gzip_of(rest); break;
    case 2: bytes = rest; break;
    case 3: bytes = zip_of(entries_of(rest)); break;
    default: bytes = gzip_of(tar_of(entries_of(rest))); break;
  }
  const std::string archive = top() + "/archive";
  const std::string folder = top() + "/unpack";
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (::mkdir(folder.c_str(), 0755) != 0 || !write_whole(archive, bytes)) fail("cannot prepare the scratch folder");
  try {
    if (mode == 0 || mode == 3) {
      size_t refused = 0;
      tools_extract_zip(archive, folder, kMaxBytes, &refused);
    } else if (mode == 2) {
      tools_extract_gz_single(archive, folder + "/tool", kMaxBytes);
    } else {
      tools_extract_targz(archive, folder, kMaxBytes);
    }
  } catch (const std::runtime_error&) {
    // A damaged archive, or one past the byte budget.
  }
  check_contained(folder, archive);
  fs::remove_all(folder, ec);
  ::unlink(archive.c_str());
  return 0;
}
