// "zip": the whole project as one download. Entries are stored, not
// deflated: the archive must be complete before the first byte goes out
// (its exact length leads the answer), and storing keeps that assembly one
// read and one CRC pass per byte. Every file's local header, name and bytes
// form one piece that is sent as it is, so the file data is held once and
// never copied into a single growing buffer.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/zipfile.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"

namespace {

// Exports assembled at the same time; each may hold 150 MB of file data, so
// a burst of downloads would otherwise take the server's memory with it.
constexpr int kMaxBuilds = 2;
constexpr auto kBuildWait = std::chrono::seconds(120);

std::mutex g_zip_mutex;
std::condition_variable g_zip_cv;
int g_zip_builds = 0;

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct ZipPieces {
  std::vector<std::string> entries;  // local header + name + bytes, per file
  std::string central;               // central directory records
  std::string end;                   // end of central directory record
  size_t size() const {
    size_t n = central.size() + end.size();
    for (const std::string& e : entries) n += e.size();
    return n;
  }
};

// False when the files come to more than the byte limit.
bool collect_zip(const std::string& project, const std::string& dir, const ZipLimits& limits, uint16_t dos_time,
                 uint16_t dos_date, ZipPieces& zip) {
  uint64_t total = 0;
  uint64_t offset = 0;
  bool too_large = false;
  std::string data;
  walk_project_files(dir, limits.max_files, [&](const WalkFile& f) {
    // A file over the per-file limit, or one that cannot be read, is left out.
    if (!read_walk_file(f.dir_fd, f.name, limits.max_file_bytes, data)) return true;
    if (total + data.size() > limits.max_total_bytes) {
      too_large = true;
      return false;
    }
    const std::string name = project + "/" + f.rel;
    const uint32_t crc = crc32_of(data);
    const uint32_t size = static_cast<uint32_t>(data.size());
    std::string entry;
    entry.reserve(30 + name.size() + data.size());
    put32(entry, 0x04034B50);
    put16(entry, 20);      // version needed to extract
    put16(entry, 0x0800);  // names in UTF-8
    put16(entry, 0);       // stored
    put16(entry, dos_time);
    put16(entry, dos_date);
    put32(entry, crc);
    put32(entry, size);
    put32(entry, size);
    put16(entry, static_cast<uint32_t>(name.size()));
    put16(entry, 0);
    entry += name;
    entry += data;

    std::string& cd = zip.central;
    put32(cd, 0x02014B50);
    put16(cd, 0x031E);  // made by Unix, version 3.0
    put16(cd, 20);
    put16(cd, 0x0800);
    put16(cd, 0);
    put16(cd, dos_time);
    put16(cd, dos_date);
    put32(cd, crc);
    put32(cd, size);
    put32(cd, size);
    put16(cd, static_cast<uint32_t>(name.size()));
    put16(cd, 0);  // extra field
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk number
    put16(cd, 0);  // internal attributes
    put32(cd, 0x81A40000);  // a regular file, mode 0644
    put32(cd, static_cast<uint32_t>(offset));
    cd += name;

    offset += entry.size();
    total += data.size();
    zip.entries.push_back(std::move(entry));
    return true;
  });
  if (too_large) return false;
  const uint32_t count = static_cast<uint32_t>(zip.entries.size());
  put32(zip.end, 0x06054B50);
  put16(zip.end, 0);
  put16(zip.end, 0);
  put16(zip.end, count);
  put16(zip.end, count);
  put32(zip.end, static_cast<uint32_t>(zip.central.size()));
  put32(zip.end, static_cast<uint32_t>(offset));
  put16(zip.end, 0);
  return true;
}

// The export moment in local time, in the two-second DOS form.
void dos_now(uint16_t& dos_time, uint16_t& dos_date) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  dos_time = static_cast<uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  dos_date = static_cast<uint16_t>((tm.tm_year + 1900 - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
}

}  // namespace

uint32_t crc32_of(std::string_view data) {
  // The runtime's CRC-32 is the ZIP one (reflected 0xEDB88320, inverted in and out).
  return vove::zip::crc32(data.data(), data.size());
}

bool build_project_zip(const std::string& project, const std::string& dir, const ZipLimits& limits,
                       uint16_t dos_time, uint16_t dos_date, std::string& archive) {
  ZipPieces zip;
  if (!collect_zip(project, dir, limits, dos_time, dos_date, zip)) return false;
  archive.clear();
  archive.reserve(zip.size());
  for (const std::string& e : zip.entries) archive += e;
  archive += zip.central;
  archive += zip.end;
  return true;
}

void ide_zip(int sock, const std::string& project, const std::string& dir) {
  uint16_t dos_time = 0, dos_date = 0;
  dos_now(dos_time, dos_date);
  {
    std::unique_lock<std::mutex> lock(g_zip_mutex);
    if (!g_zip_cv.wait_for(lock, kBuildWait, [] { return g_zip_builds < kMaxBuilds; })) {
      lock.unlock();
      send_error(sock, 429, "Other downloads are being packed right now. Try again in a moment.");
      return;
    }
    ++g_zip_builds;
  }
  struct Release {
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(g_zip_mutex);
        --g_zip_builds;
      }
      g_zip_cv.notify_one();
    }
  } release;

  ZipPieces zip;
  if (!collect_zip(project, dir, ZipLimits{}, dos_time, dos_date, zip)) {
    send_error(sock, 413, "The project is too large to download as one ZIP (over 150 MB).");
    return;
  }
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                     std::to_string(zip.size()) + "\r\nContent-Disposition: attachment; filename=\"" + project +
                     ".zip\"\r\nCache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";
  if (!send_all(sock, head)) return;
  for (std::string& e : zip.entries) {
    if (!send_all(sock, e)) return;
    // Sent data need not stay in memory while the rest goes out.
    std::string().swap(e);
  }
  if (!send_all(sock, zip.central)) return;
  send_all(sock, zip.end);
}
