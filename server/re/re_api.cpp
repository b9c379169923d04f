// The analyser router's entry; its views land with the analyser.
#include "server/api.h"

bool handle_re_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/re/", 0) != 0) return false;
  if (t_remote) {
    send_error(fd, 403, "Zolva RE reads files on the computer, so it is not available from a phone.");
    return true;
  }
  if (req.path != "/api/re/providers" && req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return true;
  }
  send_error(fd, 404, "Not found.");
  return true;
}
