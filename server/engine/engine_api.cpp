// The engine router's entry checks; its session routes land with the engine.
#include "server/api.h"

bool handle_engine_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/agent/", 0) != 0) return false;
  if (!require_client_and_post(fd, req)) return true;
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  send_error(fd, 404, "Not found.");
  return true;
}
