// The "/api/dev/" router: entry checks, the folder picker's two tails first,
// then the tails of the families that add dev routes; the rest is 404.
#include <cstdio>
#include <exception>

#include "server/api.h"
#include "server/ext/ext.h"
#include "server/install/install.h"
#include "server/workspace/workspace.h"

bool handle_dev_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/dev/", 0) != 0) return false;
  if (!require_client_and_post(fd, req)) return true;
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  const std::string tail = req.path.substr(9);
  try {
    if (tail == "fs/open") {
      dev_open_folder(fd, *body);
      return true;
    }
    if (tail == "fs/browse") {
      dev_browse(fd, *body);
      return true;
    }
    // Families that add "/api/dev/" routes are asked here, one line each.
    if (tail.rfind("library/", 0) == 0) {
      dev_library(fd, tail.substr(8), *body);
      return true;
    }
    if (tail.rfind("tts/", 0) == 0) {
      dev_tts(fd, tail.substr(4), *body);
      return true;
    }
    if (tail.rfind("tools/", 0) == 0) {
      dev_tools(fd, tail.substr(6), *body);
      return true;
    }
  } catch (const std::exception& e) {
    if (!response_started()) send_error(fd, 500, e.what());
    return true;
  }
  send_error(fd, 404, "Not found.");
  return true;
}
