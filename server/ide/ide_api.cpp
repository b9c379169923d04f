// The IDE router's entry checks; its routes land with the IDE services.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "server/api.h"
#include "server/files.h"
#include "server/ide/ide.h"

// Screens POST requests under /api/ide/ and resolves the IDE's home folder once per process.
std::map<std::string, std::shared_ptr<AppProc>> g_procs;
std::mutex g_procs_mutex;

// False means only that the path lies outside the prefix; a failed check also returns true.
bool handle_ide_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/ide/", 0) != 0) return false;
  if (!require_client_and_post(fd, req)) return true;
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  send_error(fd, 404, "Not found.");
  return true;
}

const std::string& ide_home() {
  static const std::string home = [] {
    std::string p = data_path(".zolva_home");
    // Must precede realpath, which fails on a missing folder and leaves the unresolved path.
    mkdir(p.c_str(), 0700);
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return std::string(buf);
    return p;
  }();
  return home;
}
