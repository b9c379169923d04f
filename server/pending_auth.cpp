// Placeholder until password login and the request gate land; it lets only
// in-process calls and ZOLVA_AUTH=off through.
#include <cstdlib>
#include <cstring>

#include "server/api.h"
#include "server/auth.h"

void handle_auth(int fd, const HttpRequest&) { send_error(fd, 404, "Not found."); }

bool auth_disabled() {
  const char* v = std::getenv("ZOLVA_AUTH");
  return v && std::strcmp(v, "off") == 0;
}

bool auth_ok(const HttpRequest&) {
  if (t_internal_call) return true;
  if (t_remote) return false;
  return auth_disabled();
}
