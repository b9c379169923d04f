// The "/api/dev/" router: entry checks, the folder picker's two tails first,
// then the tails of the families that add dev routes; the rest is 404.
#include <cstdio>
#include <string>
#include <exception>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"
#include "server/install/install.h"
#include "server/quality/quality.h"
#include "server/workspace/workspace.h"

// Answers one request by the rest of its path, passing the connection and the parsed JSON body to
// one handler. False comes back only for a path outside the prefix, so the caller may try
// elsewhere; after that each way out returns true, failed checks and errors included. The client
// check runs before the body is parsed.
bool handle_dev_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/dev/", 0) != 0) return false;
  if (!require_client_and_post(fd, req)) return true;
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  // 9 is the length of "/api/dev/", so "/api/dev/ext/list" leaves "ext/list".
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
    // With "ext/list" and "ext/", n is 4 and the handler gets "list"; the slash keeps "exthost/"
    // from matching.
    auto prefixed = [&](const char* prefix, void (*handler)(int, const std::string&, const Json&)) {
      const size_t n = std::char_traits<char>::length(prefix);
      if (tail.compare(0, n, prefix) != 0) return false;
      handler(fd, tail.substr(n), *body);
      return true;
    };
    if (prefixed("mcp/", dev_mcp)) return true;
    if (prefixed("lsp/", dev_lsp)) return true;
    if (prefixed("exthost/", dev_exthost)) return true;
    if (tail == "scan") {
      dev_scan(fd, *body);
      return true;
    }
    if (prefixed("ext/", dev_ext)) return true;
    if (tail == "fetch") {
      dev_fetch(fd, *body);
      return true;
    }
    if (tail == "diagnostics") {
      dev_diagnostics(fd, *body);
      return true;
    }
    if (prefixed("library/", dev_library)) return true;
    if (prefixed("tts/", dev_tts)) return true;
    if (prefixed("tools/", dev_tools)) return true;
  } catch (const std::exception& e) {
    // Once a handler has begun its response, a second one would corrupt it, so the error is
    // dropped.
    if (!response_started()) send_error(fd, 500, e.what());
    return true;
  }
  send_error(fd, 404, "Not found.");
  return true;
}
