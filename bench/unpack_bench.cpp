// Verifying and unpacking a downloaded tool archive (SHA-256 of the file,
// then the extraction of tools_extract_zip / tools_extract_targz) against
// `sha256sum` followed by `unzip` or `tar xzf` on the same archive.
// Archives come from bench/unpack_bench.py (about 200 MB unpacked).
//
//   unpack_bench ARCHIVE_DIR [ROUNDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/base/base.h"
#include "server/install/install.h"

namespace {

// The steady clock does not follow changes to the system time, so a clock adjustment during a run
// cannot distort an interval. Its zero point is arbitrary, and just the difference of two readings
// means anything.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Any nonzero shell status ends the whole benchmark, so a step that failed early cannot be
// recorded as a fast time.
void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

double ours(const std::string& archive, const std::string& dir, bool zip) {
  // Clearing the folder and syncing happen before the clock starts, so neither the deletion nor
  // the write-back of an earlier run's data is charged to this one.
  sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && sync");
  const double t0 = now_s();
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string digest = sha256_fd_hex(fd);
  ::close(fd);
  // SHA-256 in hex is 64 characters. Any other length means there is no digest, and the time would
  // not be comparable.
  if (digest.size() != 64) std::exit(1);
  if (zip) tools_extract_zip(archive, dir);
  else tools_extract_targz(archive, dir);
  return now_s() - t0;
}

double peer(const std::string& archive, const std::string& dir, bool zip) {
  sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && sync");
  const double t0 = now_s();
  sh("sha256sum '" + archive + "' >/dev/null && " +
     (zip ? "unzip -qo '" + archive + "' -d '" + dir + "'" : "tar xzf '" + archive + "' -C '" + dir + "'"));
  return now_s() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: unpack_bench ARCHIVE_DIR [ROUNDS]\n");
    return 2;
  }
  const std::string in = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string dir = in + "/out";
  for (bool zip : {true, false}) {
    const std::string archive = in + (zip ? "/tool.zip" : "/tool.tar.gz");
    double best_ours = 1e9, best_peer = 1e9;
    for (int r = 0; r < rounds; ++r) {
      best_peer = std::min(best_peer, peer(archive, dir, zip));
      // Taking the minimum over the rounds drops those slowed by other work on the machine. A
      // ratio below 1 means our side is faster: 1.2 s against 2.4 s prints 0.50.
      best_ours = std::min(best_ours, ours(archive, dir, zip));
    }
    std::printf("%-7s ours %.3f s   %s %.3f s   ratio %.2f\n", zip ? "zip" : "tar.gz", best_ours,
                zip ? "sha256sum+unzip" : "sha256sum+tar  ", best_peer, best_ours / best_peer);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in KiB, hence the division. RUSAGE_SELF leaves out child processes, so
  // the memory of unzip and tar is not in this figure.
  std::printf("peak RSS of this process: %ld MB\n", ru.ru_maxrss / 1024);
  sh("rm -rf '" + dir + "'");
  return 0;
}
