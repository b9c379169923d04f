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

// Made by Unix, version 3.0: unzip then gives every file the mode its record
// names (0644).
constexpr uint16_t kMadeByUnix = 0x031E;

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
    vove::zip::Entry e;
    e.name = project + "/" + f.rel;
    e.crc = crc32_of(data);
    e.csize = e.usize = data.size();
    e.offset = offset;
    e.time = dos_time;
    e.date = dos_date;
    std::string entry;
    entry.reserve(30 + e.name.size() + data.size());
    vove::zip::put_local_header(entry, e, false);
    entry += data;
    vove::zip::put_central_record(zip.central, e, kMadeByUnix);

    offset += entry.size();
    total += data.size();
    zip.entries.push_back(std::move(entry));
    return true;
  });
  if (too_large) return false;
  vove::zip::put_end_records(zip.end, zip.entries.size(), zip.central.size(), offset);
  return true;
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
  // The export moment in local time, in the two-second DOS form.
  uint16_t dos_time = 0, dos_date = 0;
  vove::zip::dos_time(time(nullptr), dos_time, dos_date);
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
